/*
 * Exercises CAudioParamData, a pool of string and raw items keyed by numeric id, through its calls
 * and through its saved bytes. The tests build a pool by adding items or by loading a hand-built
 * record, then compare lookups, the next id handed out, or the record that save writes. Two
 * helpers carry most of that traffic: one turns a pool into bytes, the other reads bytes back into
 * a pool. Some tests reuse one pool across several steps, so the expected ids and texts depend on
 * the order of the statements.
 */
#include <gtest/gtest.h>

#include "Audio/CAudioParamData.h"
#include "ParamTestSupport.h"

using namespace qrvtest;

namespace
{

Bytes poolRecord(const CAudioParamData& pool)
{
    return record([&](COutputStream& s) { return pool.save(s); });
}

// Flattens a pool into one comparable line. A pool holding "hi" and a one-byte block gives "last=2
// 1:'hi' 2:#1". Raw items show their size but not their bytes, and the cap at id 64 bounds the
// loop when the last id is large, so items from 64 up don't appear.
std::string describePool(const CAudioParamData& pool)
{
    std::string out = "last=" + std::to_string(pool.getLastId());
    for (uint32_t id = 0; id <= pool.getLastId() && id < 64; ++id)
        if (const CAudioParamDataItem* item = pool.findItem(id))
            out += " " + std::to_string(id) +
                   (item->getType() == kParamDataString ? ":'" + qrvStringToUtf8(pool.getStringItem(id)) + "'"
                                                        : ":#" + std::to_string(pool.getRawItem(id).count()));
    return out;
}

CError* loadPool(CAudioParamData& pool, const Bytes& bytes)
{
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return pool.load(reader);
}

} // namespace

TEST(ParamData, IdRoundingHalfAwayFromZero)
{
    struct Case
    {
        double value;
        // Negative results are kept as wrapped unsigned values: -0.5 rounds away from zero to -1,
        // which is 0xFFFFFFFF. A value too large for an id (1e300) and NaN (0.0 / 0.0) both give
        // 0.
        uint32_t id;
    } cases[] = {
        {0.0, 0},   {0.49, 0},     {0.5, 1}, {2.5, 3}, {7.0, 7}, {-0.5, uint32_t(-1)}, {-1.49, uint32_t(-1)},
        {1e300, 0}, {0.0 / 0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qrvParamValueToId(c.value), c.id) << c.value;
}

TEST(ParamData, AddCopyRemoveAndLookups)
{
    CAudioParamData pool;
    EXPECT_EQ(pool.addString(CString("a")), 1u);
    CArray<uint8_t> block;
    block.add(7);
    block.add(8);
    EXPECT_EQ(pool.addRawCopy(block), 2u);
    EXPECT_EQ(block.count(), 2) << "addRawCopy leaves the caller's block";
    EXPECT_EQ(pool.addRaw(block), 3u);
    EXPECT_EQ(block.count(), 0) << "addRaw takes the bytes";
    EXPECT_EQ(pool.getRawItem(3).count(), 2);
    EXPECT_EQ(pool.addEmptyRaw(), 4u);

    // Lookups of the wrong type or an absent id give the empty value.
    EXPECT_EQ(pool.getStringItem(2), "");
    EXPECT_EQ(pool.getStringItem(99), "");
    EXPECT_EQ(pool.getRawItem(1).count(), 0);
    EXPECT_EQ(pool.getRawItem(99).count(), 0);

    pool.removeItem(1);
    // The second removal finds nothing and must leave the pool as it was.
    pool.removeItem(1);
    EXPECT_EQ(pool.findItem(1), nullptr);
    // The highest id so far is 4, so the next is 5 even though 1 is free again.
    EXPECT_EQ(pool.addString(CString("b")), 5u) << "ids are not reused after a removal";

    // copyItem of id 5 into a pool whose last id is 2 gives 3, with an equal item on both sides.
    CAudioParamData other;
    other.addString(CString("x"));
    other.addString(CString("y"));
    EXPECT_EQ(other.copyItem(5, pool), 3u);
    EXPECT_EQ(other.getStringItem(3), "b");
    EXPECT_EQ(pool.getStringItem(5), "b");
    // An absent id gives an empty item of the asked type.
    EXPECT_EQ(other.findItem(other.copyItem(77, pool, kParamDataRaw))->getType(), kParamDataRaw);
    // Without a type argument the empty item is a string.
    EXPECT_EQ(other.findItem(other.copyItem(77, pool))->getType(), kParamDataString);

    CAudioParamData copy;
    // This item must vanish: assign replaces the contents rather than merging, and the comparison
    // covers the last id too.
    copy.addString(CString("gone"));
    copy.assign(pool);
    EXPECT_EQ(describePool(copy), describePool(pool));
    pool.clear();
    EXPECT_EQ(pool.getCount(), 0);
    // Clearing drops the items but keeps the id counter, whereas loading an empty record sets it
    // back to 0.
    EXPECT_EQ(pool.getLastId(), 5u);
}

TEST(ParamData, RecordsAndTheirWorkedExamples)
{
    CAudioParamData empty;
    EXPECT_EQ(poolRecord(empty), RecordBuilder().u32(0).bytes);
    CAudioParamData loaded;
    loaded.addString(CString("old"));
    EXPECT_EQ(message(loadPool(loaded, poolRecord(empty))), "");
    EXPECT_EQ(loaded.getCount(), 0);
    EXPECT_EQ(loaded.getLastId(), 0u);

    CAudioParamData one;
    one.addString(CString());
    // Four little-endian words: count 1, id 1, type 1 (string), length 0. An empty string still
    // takes up an item.
    EXPECT_EQ(poolRecord(one), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    CAudioParamData mixed;
    mixed.addString(CString("hi"));
    CArray<uint8_t> block;
    block.add(9);
    mixed.addRaw(block);
    const Bytes bytes = poolRecord(mixed);
    // A raw block is stored like a string, as a length and then its bytes; the type word, 1 or 2,
    // tells them apart.
    EXPECT_EQ(bytes, RecordBuilder().u32(2).u32(1).u32(1).str("hi").u32(2).u32(2).str("\x09").bytes);
    CAudioParamData back;
    EXPECT_EQ(message(loadPool(back, bytes)), "");
    EXPECT_EQ(describePool(back), describePool(mixed));
}

TEST(ParamData, LoadRules)
{
    // Ids 3 and 7: the next id is 8. The same id twice keeps the later item. " " reads as "", "  " stays.
    const Bytes bytes = RecordBuilder()
                            .u32(4)
                            .u32(3)
                            .u32(1)
                            .str(" ")
                            .u32(7)
                            .u32(1)
                            .str("  ")
                            .u32(7)
                            .u32(1)
                            .str("late")
                            .u32(5)
                            .u32(1)
                            .str("x")
                            .bytes;
    CAudioParamData pool;
    EXPECT_EQ(message(loadPool(pool, bytes)), "");
    EXPECT_EQ(pool.getStringItem(3), "");
    EXPECT_EQ(pool.getStringItem(7), "late");
    // The record ends with id 5, so the next id follows the highest one loaded, 7, and not the
    // last one read.
    EXPECT_EQ(pool.addString(CString("next")), 8u);

    const Bytes twoBlanks = RecordBuilder().u32(1).u32(1).u32(1).str("  ").bytes;
    // The pool still holds ids 3, 5 and 7 here; a successful load replaces them.
    EXPECT_EQ(message(loadPool(pool, twoBlanks)), "");
    EXPECT_EQ(pool.getStringItem(1), "  ");

    const Bytes badType = RecordBuilder().u32(1).u32(1).u32(3).str("x").bytes;
    EXPECT_EQ(message(loadPool(pool, badType)), "Unknown data type 3 encountered");
    EXPECT_EQ(pool.getStringItem(1), "  ") << "a failed load keeps the pool";

    // The record claims 0x7FFFFFFF items and then ends, so the load must report an error; its
    // wording is left open.
    const Bytes huge = RecordBuilder().u32(0x7FFFFFFF).bytes;
    EXPECT_NE(message(loadPool(pool, huge)), "");
}

TEST(ParamData, DamagedRecordsLoadWholeOrChangeNothing)
{
    CAudioParamData sample;
    sample.addString(CString("ab"));
    CArray<uint8_t> block;
    block.add(1);
    block.add(2);
    sample.addRaw(block);
    checkDamage<CAudioParamData>(
        poolRecord(sample), [](CAudioParamData& p) { p.addString(CString("kept")); },
        [](CAudioParamData& p, CInputStream& s) { return p.load(s); }, describePool);
}

// Ids arrive in rising order almost always; these come out of order, repeat, sit above 2^31 and go
// in and out at the start, middle and end. A pool must still find each by id and save in id order.
TEST(ParamData, ItemsKeepIdOrderWhateverOrderTheyCameIn)
{
    // Reads the ids straight from the saved bytes, so the order checked is that of the record and
    // not of a lookup. Each item is an id word, a type word and a length-prefixed text, which must
    // be read to reach the next header.
    auto savedIds = [](const CAudioParamData& pool)
    {
        const Bytes bytes = poolRecord(pool);
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        std::vector<uint32_t> ids;
        uint32_t n = 0;
        EXPECT_EQ(message(reader.read(&n, 4)), "");
        for (uint32_t i = 0; i < n; ++i)
        {
            uint32_t header[2] = {0, 0};
            CString text;
            EXPECT_EQ(message(reader.read(header, 8)), "");
            EXPECT_EQ(message(reader.readString(text)), "");
            ids.push_back(header[0]);
        }
        return ids;
    };
    // Gives "-" for an absent id, because getStringItem returns "" both for that and for an empty
    // string.
    auto textOf = [](const CAudioParamData& pool, uint32_t id)
    { return pool.findItem(id) != nullptr ? qrvStringToUtf8(pool.getStringItem(id)) : std::string("-"); };

    RecordBuilder builder;
    const std::vector<std::pair<uint32_t, std::string>> items = {
        {9, "nine"}, {3, "three"}, {0xFFFFFFF0u, "high"}, {7, "seven"}, {3, "three again"}, {1, "one"}};
    builder.u32(uint32_t(items.size()));
    for (const auto& [id, text] : items)
        builder.u32(id).u32(kParamDataString).str(text);
    CAudioParamData pool;
    ASSERT_EQ(message(loadPool(pool, builder.bytes)), "");
    // Six items went in but id 3 came twice, leaving five. Ids order as unsigned: compared as
    // signed, 0xFFFFFFF0 would be negative and come first.
    EXPECT_EQ(savedIds(pool), (std::vector<uint32_t>{1, 3, 7, 9, 0xFFFFFFF0u}));
    EXPECT_EQ(pool.getCount(), 5);
    const struct
    {
        uint32_t id;
        // The absent ids probe below the first item, in the gaps, and above the last.
        const char* text;
    } lookups[] = {{0, "-"}, {1, "one"},  {2, "-"},  {3, "three again"},    {7, "seven"},
                   {8, "-"}, {9, "nine"}, {10, "-"}, {0xFFFFFFF0u, "high"}, {0xFFFFFFFFu, "-"}};
    for (const auto& c : lookups)
        EXPECT_EQ(textOf(pool, c.id), c.text) << c.id;

    // Takes out a middle item, an absent id, the first item and the last, leaving 3 and 9.
    pool.removeItem(7);
    pool.removeItem(8);
    pool.removeItem(1);
    pool.removeItem(0xFFFFFFF0u);
    EXPECT_EQ(savedIds(pool), (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(textOf(pool, 3), "three again");
    EXPECT_EQ(textOf(pool, 9), "nine");
    // The next id follows the remaining 9, although 0xFFFFFFF0 had been loaded before its removal.
    EXPECT_EQ(pool.addString(CString("ten")), 10u);
    EXPECT_EQ(savedIds(pool), (std::vector<uint32_t>{3, 9, 10}));

    // Forty items saved from the highest id down: every one found, saved rising, copied alike.
    RecordBuilder falling;
    falling.u32(40);
    // Runs 80, 78, down to 2, which is forty ids; the unsigned counter then reaches exactly 0 and
    // stops.
    for (uint32_t id = 80; id > 0; id -= 2)
        falling.u32(id).u32(kParamDataString).str(std::to_string(id));
    ASSERT_EQ(message(loadPool(pool, falling.bytes)), "");
    std::vector<uint32_t> rising;
    for (uint32_t id = 2; id <= 80; id += 2)
    {
        rising.push_back(id);
        EXPECT_EQ(textOf(pool, id), std::to_string(id));
        EXPECT_EQ(textOf(pool, id - 1), "-");
    }
    EXPECT_EQ(savedIds(pool), rising);
    CAudioParamData copy;
    copy.assign(pool);
    EXPECT_EQ(poolRecord(copy), poolRecord(pool));
    CAudioParamData moved(std::move(copy));
    // The moved-from pool is read on purpose: a move must leave it with no items.
    EXPECT_EQ(copy.getCount(), 0);
    EXPECT_EQ(poolRecord(moved), poolRecord(pool));
}
