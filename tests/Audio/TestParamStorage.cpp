/*
 * Exercises parameter storages and value spans by writing small groups of numbers, text items or
 * raw items and comparing what is read back, saved or refused. The usual path is to set a format
 * and defaults, send spans through setValues, then compare the groups, a described state or a byte
 * record built by hand with RecordBuilder. The format has to come first, since a storage without
 * one ignores spans. Loading runs the other way: bytes go through a CMemoryReader into a storage,
 * or into a span whose values and items live in a separate holder. Failures come back as a CError
 * that the tests turn into text, where an empty text means success.
 */
#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "ParamTestSupport.h"

using namespace qrvtest;

namespace
{

using Groups = std::vector<std::vector<double>>;

// Writes group g with a truncating span starting at element 0, so its stored length becomes
// exactly that of groups[g], and an empty entry still creates an empty group. Groups already
// stored past the end of the list stay as they are.
void fill(CAudioParamStorage& s, const Groups& groups)
{
    for (size_t g = 0; g < groups.size(); ++g)
        s.setValues(floatSpan(uint32_t(g), 0, groups[g], true));
}

// Collects the stored groups only. Elements that would be read from the defaults do not appear, so
// a missing group and an empty one can be told apart by the length of the result.
Groups allGroups(const CAudioParamStorage& s)
{
    Groups out;
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        out.push_back(groupValues(s, g));
    return out;
}

// With group -1 the record holds all the groups. With an index it holds that one group, written as
// if it were the only one.
Bytes storageRecord(const CAudioParamStorage& s, int32_t group = -1)
{
    return record([&](COutputStream& out) { return s.save(out, group); });
}

// The reader is given a pointer and a length, so the bytes must stay alive during the call.
// Callers pass the result straight to message(), which gives "" for a successful load.
CError* loadStorage(CAudioParamStorage& s, const Bytes& bytes)
{
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return s.load(reader);
}

// Makes a description with just a format and no limits. Despite the name, callers also pass the
// string and raw data types.
CAudioParamInfo floatInfo(int32_t elementSize, uint32_t dataType = kParamDataFloat)
{
    CAudioParamInfo info;
    info.elementSize = elementSize;
    info.dataType = dataType;
    return info;
}

} // namespace

// Runs one span against a known starting state per row. In the row with defaults {0.1, 0.2}, group
// {1} and a span at element 4, element 1 is filled from default 1 (0.2), elements 2 and 3 lie past
// the two defaults and take default 0 (0.1), and element 4 becomes 9.
TEST(ParamStorage, SetValuesCases)
{
    struct Case
    {
        const char* what;
        Groups before;
        std::vector<double> defaults;
        // kParamAllGroups here replaces the whole content: three stored groups become the single
        // group {4, 5}.
        uint32_t group;
        uint32_t first;
        std::vector<double> values;
        // When set, the group ends right after the span's last value: writing {8, 9} at element 1
        // of five leaves three elements. Otherwise the tail beyond the span is kept.
        bool truncate;
        Groups after;
    } cases[] = {
        {"gap takes default elements", {{}}, {0.5}, 0, 3, {9}, false, {{0.5, 0.5, 0.5, 9}}},
        {"gap past the defaults takes default 0",
         {{1}},
         {0.1, 0.2},
         0,
         4,
         {9},
         false,
         {{1, 0.2, 0.1, 0.1, 9}}},
        {"gap without defaults reads 0.0", {{}}, {}, 0, 2, {9}, false, {{0, 0, 9}}},
        {"empty truncating span empties the group", {{1, 2, 3}}, {0.5}, 0, 0, {}, true, {{}}},
        {"non-truncating span keeps the length",
         {{1, 2, 3, 4, 5}},
         {},
         0,
         1,
         {8, 9},
         false,
         {{1, 8, 9, 4, 5}}},
        {"truncating span ends the group", {{1, 2, 3, 4, 5}}, {}, 0, 1, {8, 9}, true, {{1, 8, 9}}},
        {"span past the end grows the group", {{1}}, {}, 0, 1, {2, 3}, false, {{1, 2, 3}}},
        {"new group grows the group list", {{1}}, {}, 2, 0, {7}, false, {{1}, {}, {7}}},
        {"whole content drops other groups",
         {{1}, {2}, {3}},
         {},
         kParamAllGroups,
         0,
         {4, 5},
         false,
         {{4, 5}}},
    };
    for (const auto& c : cases)
    {
        CAudioParamStorage s;
        // Format and defaults must be in place before any span is sent, because a gap is filled
        // from the defaults at the moment the span is written.
        initFloat(s, c.defaults);
        fill(s, c.before);
        s.setValues(floatSpan(c.group, c.first, c.values, c.truncate));
        EXPECT_EQ(allGroups(s), c.after) << c.what;
    }
    // An empty group reads its default elements.
    CAudioParamStorage s;
    // Reads fall back in two steps: the default at the same element index, then default 0 when the
    // index is past the defaults. Element 5 therefore gives 0.25, and group 3, which does not
    // exist, follows the same rule.
    initFloat(s, {0.25, 0.75});
    fill(s, {{}});
    EXPECT_EQ(s.readValue(0, 0), 0.25);
    EXPECT_EQ(s.readValue(0, 1), 0.75);
    EXPECT_EQ(s.readValue(0, 5), 0.25);
    EXPECT_EQ(s.readValue(3, 1), 0.75);
    // The whole-content span also gives the new defaults.
    s.setValues(floatSpan(kParamAllGroups, 0, {6, 7}));
    EXPECT_EQ(s.getDefaultCount(), 2);
    // Element 9 is past both the stored group and the two new defaults, so the read ends at
    // default 0, now 6.
    EXPECT_EQ(s.readValue(0, 9), 6.0);
}

// A span must agree with the storage in element size, data type and flags. The three refused spans
// below each depart in one of these, and each would truncate group 0 to other values if it were
// accepted, so a wrongly taken span shows in the final comparison.
TEST(ParamStorage, SpansOfAnotherFormatAreIgnored)
{
    CAudioParamStorage unset;
    unset.setValues(floatSpan(0, 0, {1}));
    EXPECT_EQ(unset.getGroupCount(), 0) << "before the format is set";
    EXPECT_EQ(unset.readValue(0, 0), 0.0);

    CAudioParamStorage s;
    initFloat(s, {0});
    fill(s, {{1, 2}});
    // Kept in a named vector because a span only points at its values, and the spans built from it
    // are used in later statements.
    const std::vector<double> five = {5, 6};
    CAudioParamValueSpan wide = floatSpan(0, 0, five, true, 2);
    s.setValues(wide);
    CAudioParamValueSpan flagged = floatSpan(0, 0, five, true);
    // The storage was set up without the single-group flag, so this span's flag alone makes the
    // formats differ.
    flagged.isSingleGroup = 1;
    s.setValues(flagged);
    CAudioParamValueSpan text = floatSpan(0, 0, five, true);
    text.dataType = kParamDataString;
    s.setValues(text);
    EXPECT_EQ(allGroups(s), (Groups{{1, 2}}));
}

// resizeGroups returns the count that holds afterwards. A request below 0 or above kParamMaxGroups
// changes nothing and returns the old count, as in 2 -> -1 giving 2, while 0 is a valid request
// that removes all groups.
TEST(ParamStorage, ResizeGroups)
{
    struct Case
    {
        int32_t from;
        int32_t to;
        int32_t result;
    } cases[] = {{0, 3, 3}, {3, 1, 1}, {2, 2, 2}, {2, -1, 2}, {1, int32_t(kParamMaxGroups) + 1, 1},
                 {2, 0, 0}};
    for (const auto& c : cases)
    {
        CAudioParamStorage s;
        initFloat(s, {0});
        for (int32_t g = 0; g < c.from; ++g)
            s.setValues(floatSpan(uint32_t(g), 0, {double(g)}));
        EXPECT_EQ(s.resizeGroups(c.to), c.result) << c.from << " -> " << c.to;
        EXPECT_EQ(s.getGroupCount(), c.result);
        // Runs only for rows that grow: 0 -> 3 checks groups 0, 1 and 2. When the count shrinks or
        // stays, the loop body is skipped.
        for (int32_t g = c.from; g < c.result; ++g)
            EXPECT_EQ(s.getElementCount(g), 0) << "new groups are empty";
    }
    // Dropped string groups take their items with them.
    CAudioParamStorage s;
    s.setFormat(1, kParamDataString, 0, 0);
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("a"))),
                                     double(pool.addString(CString("b")))};
    // The span goes to group 1, which leaves group 0 empty. Cutting back to one group then removes
    // the only user of both items, and the storage's pool count drops from 2 to 0.
    const CAudioParamValueSpan span = stringSpan(1, 0, ids, pool, true);
    s.setValues(span);
    EXPECT_EQ(s.getData().getCount(), 2);
    s.resizeGroups(1);
    EXPECT_EQ(s.getData().getCount(), 0);
}

// Compares reads with the single-group and single-element flags set against reads without them.
// With the flags, any index pair is read as group 0, element 0; without them, the indices count
// and missing places fall back to the defaults.
TEST(ParamStorage, ReadingRuleWithFlags)
{
    CAudioParamStorage s;
    // The last two arguments are the single-group flag and the single-element flag, in that order.
    s.setFormat(1, kParamDataFloat, 1, 1);
    const double d[] = {0.5, 0.6};
    s.setDefaults(d, 2, nullptr);
    const std::vector<double> values = {1, 2};
    CAudioParamValueSpan span = floatSpan(0, 0, values, true);
    // The span has to carry the same two flags as the storage, or setValues would ignore it and
    // the read below would give the default 0.5.
    span.isSingleGroup = span.isSingleElement = 1;
    s.setValues(span);
    EXPECT_EQ(s.getValue(5, 1), 1.0) << "single group and element read group 0, element 0";
    CAudioParamStorage plain;
    initFloat(plain, {0.5, 0.6});
    plain.setValues(floatSpan(0, 0, {1, 2}, true));
    EXPECT_EQ(plain.getValue(0, 1), 2.0);
    // Group 1 is not stored, so element 1 comes from default 1 (0.6), and element 7, past both
    // defaults, comes from default 0 (0.5).
    EXPECT_EQ(plain.getValue(1, 1), 0.6);
    EXPECT_EQ(plain.getValue(1, 7), 0.5);
}

// Pins the byte layout of a storage record. Four 32-bit words come first: version, element size,
// data type and group count. Item types then have their pool, and after it every group follows as
// an element count and its values. Floats are written as 64-bit values, item references as 32-bit
// ids. Defaults are not written for the float storage.
TEST(ParamStorage, RecordsMatchTheWorkedExamples)
{
    CAudioParamStorage f;
    initFloat(f, {0});
    fill(f, {{0.0}});
    const Bytes floatRecord = storageRecord(f);
    EXPECT_EQ(floatRecord, RecordBuilder().u32(1).u32(1).u32(0).u32(1).u32(1).f64(0.0).bytes);

    CAudioParamStorage s;
    s.setFormat(1, kParamDataString, 0, 0);
    CAudioParamData pool;
    // Even an empty text is a real item with an id: the record below holds one pool entry with
    // text length 0 and a group whose single value is id 1.
    const std::vector<double> id = {double(pool.addString(CString()))};
    const CAudioParamValueSpan span = stringSpan(kParamAllGroups, 0, id, pool, true);
    s.setValues(span);
    EXPECT_EQ(storageRecord(s),
              RecordBuilder().u32(1).u32(1).u32(1).u32(1).u32(1).u32(1).u32(1).u32(0).u32(1).u32(1).bytes);

    // No groups: the 16 header bytes (and the empty pool for items).
    CAudioParamStorage none;
    initFloat(none, {0});
    EXPECT_EQ(storageRecord(none), RecordBuilder().u32(1).u32(1).u32(0).u32(0).bytes);
    CAudioParamStorage noText;
    noText.setFormat(1, kParamDataString, 0, 0);
    EXPECT_EQ(storageRecord(noText), RecordBuilder().u32(1).u32(1).u32(1).u32(0).u32(0).bytes);

    // One group saves as the record's only group; a group past the stored ones as an empty group.
    CAudioParamStorage three;
    initFloat(three, {0});
    fill(three, {{1}, {2, 3}});
    // Group 1 is written with a group count of 1 and two elements, so its original index is lost;
    // whoever loads this record gets it as group 0.
    EXPECT_EQ(storageRecord(three, 1),
              RecordBuilder().u32(1).u32(1).u32(0).u32(1).u32(2).f64(2).f64(3).bytes);
    EXPECT_EQ(storageRecord(three, 5), RecordBuilder().u32(1).u32(1).u32(0).u32(1).u32(0).bytes);
}

// Saves a storage and loads it into another, first with floats and an empty group in the middle,
// then with text items whose ids differ between the saving storage, the record and the loading
// storage.
TEST(ParamStorage, LoadRoundTripsAndRenumbersItems)
{
    CAudioParamStorage f;
    initFloat(f, {0.5});
    fill(f, {{1, 2}, {}, {3}});
    CAudioParamStorage back;
    // The record does not bring the defaults along, so the target is given the same ones before
    // loading.
    initFloat(back, {0.5});
    EXPECT_EQ(message(loadStorage(back, storageRecord(f))), "");
    EXPECT_EQ(describeStorage(back), describeStorage(f));

    // Saved texts come back under new ids of the loading storage; the record numbers them 1, 2, ...
    CAudioParamStorage s;
    s.setFormat(1, kParamDataString, 0, 0);
    // These items are used by no group. They occupy the pool before x and y arrive, and the record
    // leaves them out: its pool count is 2.
    for (int i = 0; i < 5; ++i)
        s.getData().addString(CString("burn"));
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("x"))),
                                     double(pool.addString(CString("y")))};
    const CAudioParamValueSpan span = stringSpan(0, 0, ids, pool, true);
    s.setValues(span);
    const Bytes bytes = storageRecord(s);
    // Read in order: version 1, element size 1, data type 1, one group, then a pool of two items
    // with ids 1 and 2, then an element count of 2 and the ids 1 and 2. The pool precedes the
    // groups that refer to it.
    EXPECT_EQ(bytes, RecordBuilder()
                         .u32(1)
                         .u32(1)
                         .u32(1)
                         .u32(1)
                         .u32(2)
                         .u32(1)
                         .u32(1)
                         .str("x")
                         .u32(2)
                         .u32(1)
                         .str("y")
                         .u32(2)
                         .u32(1)
                         .u32(2)
                         .bytes);
    CAudioParamStorage t;
    t.setFormat(1, kParamDataString, 0, 0);
    // An item already in the target's pool must not get mixed up with the record's id 1. The texts
    // are compared, not the ids, since loading gives new ids.
    t.getData().addString(CString("burn"));
    EXPECT_EQ(message(loadStorage(t, bytes)), "");
    EXPECT_EQ(groupTexts(t, 0), (std::vector<std::string>{"x", "y"}));
}

// Checks the refusals of load, with exact texts where the wording matters and otherwise only that
// some error is given. The same storage f goes through all the float failures, so the last line
// can show that none of them touched its values.
TEST(ParamStorage, LoadMessages)
{
    CAudioParamStorage f;
    initFloat(f, {0});
    fill(f, {{1}});
    CAudioParamStorage wide;
    initFloat(wide, {0, 0}, 2);
    wide.setValues(floatSpan(0, 0, {1, 2}, true, 2));
    // The first pair of numbers in the message is the record's format, the second that of the
    // storage being loaded.
    EXPECT_EQ(message(loadStorage(f, storageRecord(wide))),
              "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0).");
    EXPECT_EQ(message(loadStorage(f, RecordBuilder().u32(2).u32(1).u32(0).u32(0).bytes)),
              "Unsupported data set version 2.");
    // Counts that the record cannot hold are refused before anything is sized.
    EXPECT_NE(message(loadStorage(f, RecordBuilder().u32(1).u32(1).u32(0).u32(0xFFFFFFFF).bytes)), "");
    // The claimed 0x10000000 elements would need 2147483648 bytes at eight bytes each, one more
    // than an int32_t can hold, while the record ends right after the count.
    EXPECT_NE(message(loadStorage(f, RecordBuilder().u32(1).u32(1).u32(0).u32(1).u32(0x10000000).bytes)), "");
    // An id the record's pool lacks is refused.
    CAudioParamStorage s;
    s.setFormat(1, kParamDataString, 0, 0);
    // The words say one group, an empty pool, one element and the id 4, so the id has nothing to
    // refer to.
    EXPECT_EQ(message(loadStorage(s, RecordBuilder().u32(1).u32(1).u32(1).u32(1).u32(0).u32(1).u32(4).bytes)),
              "Value item 4 missing in data set.");
    EXPECT_EQ(allGroups(f), (Groups{{1}})) << "failed loads keep the values";
}

// Gives checkDamage a good record together with lambdas that prepare a target, load into it and
// describe its state. Three kinds of target are covered: one with a float group, one with defaults
// but no groups, and one with a text item.
TEST(ParamStorage, DamagedRecordsLoadWholeOrChangeNothing)
{
    CAudioParamStorage f;
    initFloat(f, {0});
    fill(f, {{1, 2}, {3}});
    checkDamage<CAudioParamStorage>(
        storageRecord(f),
        [](CAudioParamStorage& s)
        {
            initFloat(s, {0.5});
            // The target holds a value that the record does not contain, so a load that stops
            // halfway cannot pass for the old state.
            s.setValues(floatSpan(0, 0, {9}, true));
        },
        [](CAudioParamStorage& s, CInputStream& in) { return s.load(in); }, describeStorage);
    // A float storage holding no groups is read into directly: a damaged record must still leave
    // it with none.
    checkDamage<CAudioParamStorage>(
        storageRecord(f),
        [](CAudioParamStorage& s) {
            initFloat(s, {0.5, 0.25});
        },
        [](CAudioParamStorage& s, CInputStream& in) { return s.load(in); }, describeStorage);

    CAudioParamStorage text;
    text.setFormat(1, kParamDataString, 0, 0);
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("ab"))),
                                     double(pool.addString(CString("c")))};
    const CAudioParamValueSpan span = stringSpan(0, 0, ids, pool, true);
    text.setValues(span);
    checkDamage<CAudioParamStorage>(
        storageRecord(text),
        [](CAudioParamStorage& s)
        {
            s.setFormat(1, kParamDataString, 0, 0);
            s.getData().addString(CString("kept"));
            // The first id a fresh pool gives out is 1, which is the id of the text added just
            // above.
            const double id = 1;
            CAudioParamValueSpan one = floatSpan(0, 0, {}, true);
            one.dataType = kParamDataString;
            one.elementCount = 1;
            one.values = &id;
            // The span refers to an item in the storage's own pool, so setValues has to cope with
            // source and target pools being the same object. The local id only needs to live until
            // that call returns.
            one.data = &s.getData();
            s.setValues(one);
        },
        [](CAudioParamStorage& s, CInputStream& in) { return s.load(in); }, describeStorage);
}

// Covers the path that writes a record straight over existing values. It works only for a float
// storage whose element size, group count and element counts all equal those of the record; then
// no group changes its length. Anything else is refused and leaves the storage as it was.
TEST(ParamStorage, ARecordIsReadOverTheValuesOnlyInTheirOwnShape)
{
    auto floats = [](const Groups& groups)
    {
        CAudioParamStorage s;
        initFloat(s, {0.5});
        fill(s, groups);
        return s;
    };
    // The empty last group lets the rows test a zero element count too, including a record in
    // which that group has grown to one element.
    const Groups held = {{1, 2}, {3}, {}};
    CAudioParamStorage text;
    text.setFormat(1, kParamDataString, 0, 0);
    CAudioParamData pool;
    text.setValues(stringSpan(0, 0, {double(pool.addString(CString("ab")))}, pool, true));
    // The version row equals the same-shape record except for its first word, so its refusal can
    // come from that word alone.
    struct Case
    {
        const char* what;
        Bytes record;
        bool taken;
    } cases[] = {
        {"the same shape", storageRecord(floats({{4, 5}, {6}, {}})), true},
        {"a shorter group", storageRecord(floats({{4}, {6}, {}})), false},
        {"a longer group", storageRecord(floats({{4, 5}, {6}, {7}})), false},
        {"a group more", storageRecord(floats({{4, 5}, {6}, {}, {}})), false},
        {"a group less", storageRecord(floats({{4, 5}, {6}})), false},
        {"another element size",
         RecordBuilder().u32(1).u32(2).u32(0).u32(3).u32(1).f64(4).f64(5).u32(0).u32(0).bytes, false},
        {"another version",
         RecordBuilder().u32(2).u32(1).u32(0).u32(3).u32(2).f64(4).f64(5).u32(1).f64(6).u32(0).bytes, false},
        {"string data", storageRecord(text), false},
    };
    for (const Case& c : cases)
    {
        CAudioParamStorage s = floats(held);
        // Bytes after the record are not part of it.
        Bytes bytes = c.record;
        bytes.push_back(0xEE);
        // The size excludes the extra byte. The matching record has 16 header bytes, then 4 + 16,
        // 4 + 8 and 4 for the groups: 52 is returned although 53 bytes are passed. A record of
        // another shape gives -1.
        EXPECT_EQ(s.sameShapeRecordSize(bytes.data(), int64_t(bytes.size())),
                  c.taken ? int64_t(c.record.size()) : -1)
            << c.what;
        // Must agree with sameShapeRecordSize in every row: true exactly where that returned a
        // size.
        EXPECT_EQ(s.overwriteFromRecord(bytes.data(), int64_t(bytes.size())), c.taken) << c.what;
        EXPECT_EQ(allGroups(s), c.taken ? (Groups{{4, 5}, {6}, {}}) : held) << c.what;
        EXPECT_EQ(groupValues(s, 2).size(), 0u) << c.what;
        // Overwriting replaces stored values only; the one default remains.
        EXPECT_EQ(s.getDefaultCount(), 1) << c.what;
    }
    // A record cut anywhere is refused whole.
    const Bytes same = cases[0].record;
    // Tries each length from 0 up to one byte short, with a new storage per round, so values
    // copied before the end was noticed would show up.
    for (size_t n = 0; n < same.size(); ++n)
    {
        CAudioParamStorage s = floats(held);
        EXPECT_FALSE(s.overwriteFromRecord(same.data(), int64_t(n))) << n;
        EXPECT_EQ(allGroups(s), held) << n;
    }
    // Neither a string storage nor one without format takes any record, even its own.
    CAudioParamStorage unset;
    // Picks the string record by its position in the table, so a row inserted before it must shift
    // this index. The same goes for cases[0] above.
    EXPECT_EQ(text.sameShapeRecordSize(cases[7].record.data(), int64_t(cases[7].record.size())), -1);
    // A header with zero groups matches the unset storage's own group count, yet the answer is
    // still -1 because no format has been set.
    EXPECT_EQ(unset.sameShapeRecordSize(RecordBuilder().u32(1).u32(1).u32(0).u32(0).bytes.data(), 16), -1);
}

// Pins the byte layout of a single span and reads it back. Eight words come first: group, first
// element, element count, truncate, element size, data type and two flag words. The values follow,
// and for text the item pool comes last.
TEST(ParamStorage, SpanRecords)
{
    const std::vector<double> values = {1.5, 2.5};
    CAudioParamValueSpan f = floatSpan(3, 1, values, true);
    const Bytes bytes = record([&](COutputStream& s) { return f.save(s); });
    EXPECT_EQ(
        bytes,
        RecordBuilder().u32(3).u32(1).u32(2).u32(1).u32(1).u32(0).u32(0).u32(0).f64(1.5).f64(2.5).bytes);
    // The loaded span points into this holder for its values and items, so the holder must live at
    // least as long as the span is used.
    CAudioParamValueSpan::SHolder holder;
    CAudioParamValueSpan back;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // The source pointer is not in the record. load simply stores the argument in the span, and
    // only its address is compared here.
    int source = 0;
    EXPECT_EQ(message(back.load(reader, holder, &source)), "");
    EXPECT_EQ(back.group, 3u);
    EXPECT_EQ(back.source, &source);
    EXPECT_EQ(std::vector<double>(back.values, back.values + 2), values);

    // String spans renumber their items 1..n in element order.
    CAudioParamData pool;
    // Takes the first id, so p and q have later ids in the pool and the 1 and 2 in the record must
    // come from renumbering.
    pool.addString(CString("skip"));
    const std::vector<double> ids = {double(pool.addString(CString("p"))),
                                     double(pool.addString(CString("q")))};
    const CAudioParamValueSpan t = stringSpan(0, 0, ids, pool, false);
    const Bytes textBytes = record([&](COutputStream& s) { return t.save(s); });
    // After the eight header words come the ids 1 and 2, and only then the pool with its count.
    // This is the reverse of a storage record, where the pool stands before the ids.
    EXPECT_EQ(textBytes, RecordBuilder()
                             .u32(0)
                             .u32(0)
                             .u32(2)
                             .u32(0)
                             .u32(1)
                             .u32(1)
                             .u32(0)
                             .u32(0)
                             .u32(1)
                             .u32(2)
                             .u32(2)
                             .u32(1)
                             .u32(1)
                             .str("p")
                             .u32(2)
                             .u32(1)
                             .str("q")
                             .bytes);
    checkDamage<std::pair<CAudioParamValueSpan, CAudioParamValueSpan::SHolder>>(
        textBytes, [](auto&) {},
        [](auto& p, CInputStream& in) { return p.first.load(in, p.second, nullptr); },
        [](const auto& p)
        {
            std::string out =
                std::to_string(p.first.group) + "/" + std::to_string(p.first.elementCount) + ":";
            // Looks up the text behind each id in the holder's pool, so the description depends on
            // the ids and the items fitting together, not just on the numbers.
            for (int32_t i = 0; i < p.first.elementCount; ++i)
                out +=
                    " " + qrvStringToUtf8(p.second.data.getStringItem(qrvParamValueToId(p.first.values[i])));
            return out;
        });
    // Element size 0 and data type 3 are refused.
    for (const Bytes& bad :
         {RecordBuilder().u32(0).u32(0).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).f64(1).bytes,
          RecordBuilder().u32(0).u32(0).u32(0).u32(0).u32(1).u32(3).u32(0).u32(0).bytes})
    {
        // The first record has 0 in its fifth word, the element size; the second has 3 in its
        // sixth, the data type. The other header words hold ordinary values.
        CMemoryReader r(bad.data(), int32_t(bad.size()));
        EXPECT_NE(message(back.load(r, holder, nullptr)), "");
    }
}

TEST(ParamStorage, AFloatSpanLoadedIntoAUsedHolder)
{
    // A holder that last held a string span: its items must not outlive it, and a float record that
    // fails to read leaves it as it was.
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("p"))),
                                     double(pool.addString(CString("q")))};
    const CAudioParamValueSpan t = stringSpan(0, 0, ids, pool, false);
    const Bytes textBytes = record([&](COutputStream& s) { return t.save(s); });
    const std::vector<double> values = {0.25, 0.75};
    const CAudioParamValueSpan f = floatSpan(1, 0, values, true);
    const Bytes floatBytes = record([&](COutputStream& s) { return f.save(s); });
    using Loaded = std::pair<CAudioParamValueSpan, CAudioParamValueSpan::SHolder>;
    // Brings the holder to the state with the two text items p and q. An ASSERT inside a lambda
    // leaves only the lambda, so a failure here is recorded but does not stop the calling test by
    // itself.
    const auto prepare = [&](Loaded& p)
    {
        CMemoryReader r(textBytes.data(), int32_t(textBytes.size()));
        ASSERT_EQ(message(p.first.load(r, p.second, nullptr)), "");
    };
    // Shows the pool's item count and last id before the values, so leftover items or an id
    // counter that was not reset become visible. std::to_string prints a double with six decimals,
    // hence 0.25 as 0.250000.
    const auto describe = [](const Loaded& p)
    {
        std::string out =
            std::to_string(p.second.data.getCount()) + "/" + std::to_string(p.second.data.getLastId()) + ":";
        for (int32_t i = 0; i < p.second.values.count(); ++i)
            out += " " + std::to_string(p.second.values[i]);
        return out;
    };
    Loaded loaded;
    prepare(loaded);
    CMemoryReader reader(floatBytes.data(), int32_t(floatBytes.size()));
    ASSERT_EQ(message(loaded.first.load(reader, loaded.second, nullptr)), "");
    EXPECT_EQ(describe(loaded), "0/0: 0.250000 0.750000");
    // Even a float span refers to the holder's pool, which is empty at this point.
    EXPECT_EQ(loaded.first.data, &loaded.second.data);
    EXPECT_EQ(std::vector<double>(loaded.first.values, loaded.first.values + 2), values);
    checkDamage<Loaded>(
        floatBytes, prepare, [](Loaded& p, CInputStream& in) { return p.first.load(in, p.second, nullptr); },
        describe);
}

TEST(ParamStorage, FloatSpansLoadedInTurnIntoOneHolder)
{
    // The spans of one update message share a holder: each load gives exactly its own values,
    // whether the holder held more or fewer before, and a record cut short leaves the last one.
    std::vector<double> many(24);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = 0.5 + double(i);
    using Loaded = std::pair<CAudioParamValueSpan, CAudioParamValueSpan::SHolder>;
    Loaded loaded;
    // The lengths go up and down on purpose, with an empty span in between. The largest, 20, must
    // stay within the 24 prepared values.
    for (int32_t n : {3, 1, 20, 2, 0, 16, 17, 16})
    {
        const std::vector<double> values(many.begin(), many.begin() + n);
        const Bytes bytes = record([&](COutputStream& s) { return floatSpan(2, 1, values, false).save(s); });
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(message(loaded.first.load(reader, loaded.second, nullptr)), "") << n;
        EXPECT_EQ(loaded.first.elementCount, n);
        // Checks the holder's own count besides the span's: after 20 values, a span of 2 must
        // leave 2 in the holder, not 20 with only the first two replaced.
        EXPECT_EQ(loaded.second.values.count(), n);
        EXPECT_EQ(std::vector<double>(loaded.first.values, loaded.first.values + n), values) << n;
    }
    // The earlier span differs from the later one in group, length and values. Whatever part a
    // failed load replaced too soon, the description built from span and holder would change.
    const Bytes three = record(
        [&](COutputStream& s) {
            return floatSpan(0, 0, {many[0], many[1], many[2]}, true).save(s);
        });
    const Bytes two = record([&](COutputStream& s) { return floatSpan(1, 0, {7.0, 8.0}, true).save(s); });
    checkDamage<Loaded>(
        two,
        [&](Loaded& p)
        {
            CMemoryReader r(three.data(), int32_t(three.size()));
            ASSERT_EQ(message(p.first.load(r, p.second, nullptr)), "");
        },
        [](Loaded& p, CInputStream& in) { return p.first.load(in, p.second, nullptr); },
        [](const Loaded& p)
        {
            std::string out =
                std::to_string(p.first.group) + "/" + std::to_string(p.first.elementCount) + ":";
            for (int32_t i = 0; i < p.second.values.count(); ++i)
                out += " " + std::to_string(p.second.values[i]);
            return out;
        });
}

// In the text, a semicolon separates groups, a comma separates elements and, for numbers, a blank
// separates the values inside one element. With element size 2, "1 2,3 4" is one group of two
// elements, while "1,2" fails at position 1, where the comma arrives after a single value.
TEST(ParamStorage, ParseDefValues)
{
    struct Case
    {
        const char* text;
        int32_t elementSize;
        uint32_t dataType;
        const char* error;
        Groups groups;
    } cases[] = {
        {"0", 1, kParamDataFloat, "", {{0}}},
        {"12,12", 1, kParamDataFloat, "", {{12, 12}}},
        {"1,2,0,0,0,0,0,0", 1, kParamDataFloat, "", {{1, 2, 0, 0, 0, 0, 0, 0}}},
        {"1;2", 1, kParamDataFloat, "", {{1}, {2}}},
        {"1 2,3 4", 2, kParamDataFloat, "", {{1, 2, 3, 4}}},
        {"1,2", 2, kParamDataFloat, "Not enough default elements at pos 1.", {}},
        {"1 2", 2, kParamDataFloat, "", {{1, 2}}},
        {"1 2 3", 2, kParamDataFloat, "Default values parsing error.", {}},
        {"1;", 1, kParamDataFloat, "Default values parsing error.", {}},
        {"1 2", 1, kParamDataFloat, "Default values parsing error.", {}},
        {"x", 1, kParamDataFloat, "Default values parsing error.", {}},
        {"", 1, kParamDataFloat, "Default values parsing error.", {}},
    };
    for (const auto& c : cases)
    {
        CAudioParamStorage s;
        const CAudioParamInfo info = floatInfo(c.elementSize, c.dataType);
        EXPECT_EQ(message(s.parseDefValues(CString(c.text), info)), c.error) << c.text;
        // Rows that expect an error have an empty groups list, so groups[0] below may be read only
        // on success.
        if (*c.error == 0)
        {
            EXPECT_EQ(allGroups(s), c.groups) << c.text;
            // The default count is in values, not elements: "1 2,3 4" with element size 2 has two
            // elements and a default count of 4. The defaults come from the first group.
            EXPECT_EQ(s.getDefaultCount(), int32_t(c.groups[0].size())) << c.text;
        }
    }
    // Texts: an empty text gives one empty text; blanks belong to the token.
    CAudioParamStorage s;
    EXPECT_EQ(message(s.parseDefValues(CString(""), floatInfo(1, kParamDataString))), "");
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{""}));
    CAudioParamStorage t;
    // The final semicolon opens a second group with one empty text. The same ending is an error
    // for numbers, since an empty text is a valid item but an empty number is not.
    EXPECT_EQ(message(t.parseDefValues(CString("a b,c;"), floatInfo(1, kParamDataString))), "");
    EXPECT_EQ(groupTexts(t, 0), (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(groupTexts(t, 1), (std::vector<std::string>{""}));
    CAudioParamStorage r;
    // For raw data the text's content is not used: the result is a single item of zero bytes.
    EXPECT_EQ(message(r.parseDefValues(CString("anything"), floatInfo(1, kParamDataRaw))), "");
    EXPECT_EQ(r.getData().getRawItem(qrvParamValueToId(groupValues(r, 0)[0])).count(), 0);
}

// Limits are given per position within an element, and the smaller of the two counts as the lower
// bound. Position 0 has 10 and 2, so its range is 2 to 10; position 1 has -1 to 1. The pairs (0,
// -5), (5, 0.5) and (20, 5) become (2, -1), (5, 0.5) and (10, 1).
TEST(ParamStorage, ClampToLimitsTakesEitherOrder)
{
    CAudioParamInfo info = floatInfo(2);
    info.minValues.add(10);
    info.maxValues.add(2);
    info.minValues.add(-1);
    info.maxValues.add(1);
    CAudioParamStorage s;
    initFloat(s, {0, 0}, 2);
    s.setValues(floatSpan(0, 0, {0, -5, 5, 0.5, 20, 5}, true, 2));
    s.setValues(floatSpan(1, 0, {30, -30}, true, 2));
    s.clampToLimits(info);
    EXPECT_EQ(groupValues(s, 0), (std::vector<double>{2, -1, 5, 0.5, 10, 1}));
    EXPECT_EQ(groupValues(s, 1), (std::vector<double>{10, -1})) << "every group";
    // Positions past the shorter limit list keep their values.
    struct Case
    {
        std::vector<double> mins, maxs, expected;
    };
    // A position is limited only if both lists have an entry for it. With one minimum 0 and one
    // maximum 1, the pairs (5, 9) and (-5, -9) become (1, 9) and (0, -9); without any minimum
    // nothing changes.
    const Case cases[] = {
        {{0}, {1}, {1, 9, 0, -9}},
        {{0, 0}, {1}, {1, 9, 0, -9}},
        {{0}, {1, 1}, {1, 9, 0, -9}},
        {{}, {1, 1}, {5, 9, -5, -9}},
    };
    for (const Case& c : cases)
    {
        CAudioParamInfo partial = floatInfo(2);
        for (double v : c.mins)
            partial.minValues.add(v);
        for (double v : c.maxs)
            partial.maxValues.add(v);
        CAudioParamStorage t;
        initFloat(t, {0, 0}, 2);
        t.setValues(floatSpan(0, 0, {5, 9, -5, -9}, true, 2));
        t.clampToLimits(partial);
        EXPECT_EQ(groupValues(t, 0), c.expected) << c.mins.size() << " " << c.maxs.size();
    }
}

TEST(ParamStorage, SwapExchangesEveryPart)
{
    // A string storage with flags, defaults and an item pool against a float one: each side ends
    // with all of the other's parts, and a pool's next id goes with it.
    auto describe = [](const CAudioParamStorage& s)
    {
        return describeStorage(s) + " flags=" + std::to_string(s.isSingleGroup()) +
               std::to_string(s.isSingleElement()) + " items=" + std::to_string(s.getData().getCount()) +
               " last=" + std::to_string(s.getData().getLastId()) +
               " ids=" + (s.getGroupCount() > 0 ? ::testing::PrintToString(groupValues(s, 0)) : "");
    };
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("a"))),
                                     double(pool.addString(CString("b")))};
    CAudioParamStorage texts;
    texts.setFormat(1, kParamDataString, 1, 0);
    // The default gets its own copy of "a" in the storage's pool, separate from the items that the
    // span brings. The pool thus reaches id 3: one for the default, two for the group. That is why
    // "c" gets id 4 after the swap.
    texts.setDefaults(ids.data(), 1, &pool);
    CAudioParamValueSpan single = stringSpan(0, 0, ids, pool, true);
    // Has to match the single-group flag given to setFormat, or the span would be ignored.
    single.isSingleGroup = 1;
    texts.setValues(single);
    CAudioParamStorage floats;
    floats.setFormat(2, kParamDataFloat, 0, 1);
    floats.setDefaults(std::vector<double>{0.5, 0.25}.data(), 2, nullptr);
    const Groups pairs = {{1, 2}, {}, {3, 4}};
    for (size_t g = 0; g < pairs.size(); ++g)
    {
        CAudioParamValueSpan span = floatSpan(uint32_t(g), 0, pairs[g], true, 2);
        span.isSingleElement = 1;
        floats.setValues(span);
    }
    // A span that does not fit the format is dropped without an error, so the setup is confirmed
    // before the swap is judged.
    ASSERT_EQ(texts.getGroupCount(), 1);
    ASSERT_EQ(floats.getGroupCount(), 3);
    const std::string t = describe(texts), f = describe(floats);
    texts.swap(floats);
    EXPECT_EQ(describe(texts), f);
    EXPECT_EQ(describe(floats), t);
    EXPECT_EQ(floats.getData().addString(CString("c")), 4u) << "the pool's ids go on from its own last one";
    // Swapping a storage with itself must leave its items and groups intact.
    floats.swap(floats);
    EXPECT_EQ(groupTexts(floats, 0), (std::vector<std::string>{"a", "b"}));
    CAudioParamStorage empty;
    empty.swap(texts);
    EXPECT_EQ(describe(empty), f);
    // After trading places with a newly constructed storage, nothing of the old format, defaults
    // or groups may remain on this side.
    EXPECT_EQ(describe(texts), describe(CAudioParamStorage()));
}

// Copies groups out of a description's default values into a storage that has no format yet. The
// second argument selects one group, or all with -1; the third is the last element index to copy,
// or no limit with -1.
TEST(ParamStorage, CopyGroupsFromADescription)
{
    CAudioParamInfo info = floatInfo(1);
    ASSERT_EQ(message(info.defValues.parseDefValues(CString("1,2,3;4,5"), info)), "");
    CAudioParamStorage s;
    s.copyGroupsFrom(info, -1, 1);
    // Index 1 is included, so elements 0 and 1 of each group are copied and the 3 is cut off. The
    // defaults are not cut: all three values of the first group remain as defaults.
    EXPECT_EQ(allGroups(s), (Groups{{1, 2}, {4, 5}}));
    EXPECT_EQ(s.getDefaultCount(), 3);
    CAudioParamStorage one;
    one.copyGroupsFrom(info, 1, -1);
    // A selected group keeps its index, which is why an empty group 0 stands before it.
    EXPECT_EQ(allGroups(one), (Groups{{}, {4, 5}}));
}

// copyGroupsOf needs a target with the source's format and no groups of its own. The loop takes a
// float source and a text source through the same steps, including a second copy that must be
// refused.
TEST(ParamStorage, CopyGroupsOfAnotherStorage)
{
    // A float source with an empty group between, and a string source whose items the copy clones
    // after the target's own defaults.
    CAudioParamStorage floats;
    initFloat(floats, {0.5});
    fill(floats, {{1, 2}, {}, {3}});
    CAudioParamData pool;
    const std::vector<double> ids = {double(pool.addString(CString("x"))),
                                     double(pool.addString(CString("y")))};
    CAudioParamStorage texts;
    texts.setFormat(1, kParamDataString, 0, 0);
    texts.setValues(stringSpan(0, 0, ids, pool, true));
    // Writing to group 2 leaves group 1 empty, so the copy has to keep a gap here as well.
    texts.setValues(stringSpan(2, 0, {ids[1]}, pool, true));
    CAudioParamData defaults;
    const std::vector<double> defaultIds = {double(defaults.addString(CString("d")))};

    for (const CAudioParamStorage* from : {&floats, &texts})
    {
        const bool items = from->getDataType() != kParamDataFloat;
        CAudioParamStorage copy;
        copy.setFormat(from->getElementSize(), from->getDataType(), 0, 0);
        copy.setDefaults(items ? defaultIds.data() : from->getDefaultValues(),
                         items ? 1 : from->getDefaultCount(), &defaults);
        const std::string before = describeStorage(*from);
        ASSERT_TRUE(copy.copyGroupsOf(*from));
        EXPECT_EQ(describeStorage(*from), before) << "the source keeps its groups";
        if (items)
        {
            EXPECT_EQ(groupTexts(copy, 0), (std::vector<std::string>{"x", "y"}));
            EXPECT_EQ(groupTexts(copy, 1), std::vector<std::string>{});
            EXPECT_EQ(groupTexts(copy, 2), std::vector<std::string>{"y"});
            // Numbered as a read of the source's record numbers them: the default first.
            EXPECT_EQ(groupValues(copy, 0), (std::vector<double>{2, 3}));
            EXPECT_EQ(copy.getData().getStringItem(qrvParamValueToId(copy.getDefaultValues()[0])), "d");
            // Sets up a second target in the same way and fills it from the source's record. The
            // direct copy must give the same state as this longer route, ids in the groups
            // included.
            CAudioParamStorage read;
            read.setFormat(1, kParamDataString, 0, 0);
            read.setDefaults(defaultIds.data(), 1, &defaults);
            ASSERT_EQ(message(loadStorage(read, storageRecord(*from))), "");
            EXPECT_EQ(describeStorage(copy), describeStorage(read));
        }
        else
            EXPECT_EQ(describeStorage(copy), before);

        // A target that holds groups, or of another format, takes nothing.
        const std::string held = describeStorage(copy);
        // By now the copy holds groups, so repeating the call fails and must not add to them or
        // replace them.
        EXPECT_FALSE(copy.copyGroupsOf(*from));
        EXPECT_EQ(describeStorage(copy), held);
        CAudioParamStorage other;
        // Element size 2 differs from both sources, so this empty target is refused in either
        // round.
        other.setFormat(2, kParamDataFloat, 0, 0);
        EXPECT_FALSE(other.copyGroupsOf(*from));
        EXPECT_EQ(other.getGroupCount(), 0);
    }
}
