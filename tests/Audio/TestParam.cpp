/*
 * Exercises a single audio parameter on its own: its values and defaults, saved blocks, undo
 * records, filters, strings, name remaps and locking. A recording owner turns the parameter's
 * calls into short lines of text, and the tests compare whole lists of them, so the order counts
 * as much as the content. The fixture binds a parameter to the owner and its description, then
 * clears the record, so that a test sees only its own operations. Filters, registries and undo
 * data are small made-up pointers used for identity, which the recorder never follows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CLog.h"
#include "ParamTestSupport.h"
#include "ParamTreeSupport.h"

using namespace qrvtest;

namespace
{

/// Records what a parameter asks of its owner; the lock depth shows that listeners run inside the
/// operation's one lock.
class CRecordingOwner : public CAudioParamOwner
{
public:
    // depth is the current nesting and must be back at 0 after each operation; locks counts every
    // entry, so an operation that locks twice shows even when it is balanced.
    void paramLockEnter() override
    {
        ++depth;
        ++locks;
    }
    void paramLockLeave() override { --depth; }
    void recordChange(CAudioParam*, const CAudioParamValueSpan& span, uint8_t applyNow) override
    {
        audio.push_back(spanText(span) + (applyNow ? " now" : ""));
        // The audio side follows at once in these tests.
    }
    // Runs for each event in every test, so the id, which is the parameter's address, and the
    // sender are checked throughout and not in a test of their own.
    void notifyChange(SParamChangeEvent& event) override
    {
        events.push_back(spanText(*event.span) + " depth " + std::to_string(depth));
        EXPECT_EQ(event.id, uint64_t(reinterpret_cast<uintptr_t>(event.param)));
        EXPECT_EQ(event.sender, event.span->source);
    }
    // The filter is printed as a number, so the made-up pointer 1 reads as "1" at the start of the
    // line.
    void runFilter(CAudioParamFilter* filter, SParamLock*, const CAudioParamValueSpan& span,
                   SParamChangeContext* context) override
    {
        filters.push_back(std::to_string(reinterpret_cast<uintptr_t>(filter)) + " " + spanText(span) +
                          (context->applyNow ? " now" : ""));
    }
    CAudioParamRegistry* findRegistry(const CString& name) override
    {
        registryLookups.push_back(qrvStringToUtf8(name));
        return registry;
    }
    void applyEnumeratedPreset(CAudioParamRegistry*, const CAudioParamValueSpan& span,
                               SParamChangeContext*) override
    {
        presets.push_back(spanText(span));
    }
    CAudioParam* getPresetNameParam(CAudioParamRegistry*, bool* globalStorable) override
    {
        *globalStorable = true;
        return presetName;
    }
    // before is null when there is no earlier content to keep, which is recorded as "none". The
    // line is built at once, because the storage goes on to change.
    void addGroupState(CAudioParamUndoData*, CAudioParam*, uint32_t group,
                       const CAudioParamStorage* before) override
    {
        undo.push_back("add " + std::to_string(group) + (before ? " " + groupText(*before, group) : " none"));
    }
    // after is null when the group no longer exists once the operation is done.
    void updateGroupState(CAudioParamUndoData*, CAudioParam*, uint32_t group,
                          const CAudioParamStorage* after) override
    {
        undo.push_back("update " + std::to_string(group) +
                       (after ? " " + groupText(*after, group) : " none"));
    }

    static std::string groupText(const CAudioParamStorage& s, uint32_t g)
    {
        std::string out = "[";
        // out already holds the bracket, so a size above 1 means that a value was written and a
        // space is due.
        for (double v : groupValues(s, int32_t(g)))
            out += (out.size() > 1 ? " " : "") + number(v);
        return out + "]";
    }
    // std::to_string writes six decimals: 0.5 gives "0.500000" and then "0.5", while 100 gives
    // "100.000000", then "100." and then "100". The point stops the trimming, so zeros of the
    // whole part stay. Values closer together than six decimals look the same.
    static std::string number(double v)
    {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }
    // Writes group, first element, values and a "t" for truncate, as in "g0 @2 [0.7 0.7 9]". A
    // span holds elementCount * elementSize numbers. The group that stands for all groups, where
    // the defaults live, appears as g9999.
    static std::string spanText(const CAudioParamValueSpan& s)
    {
        std::string out = "g" + std::to_string(s.group) + " @" + std::to_string(s.firstElement) + " [";
        for (int32_t i = 0; i < s.elementCount * s.elementSize; ++i)
            out += (i ? " " : "") + number(s.values[i]);
        return out + "]" + (s.truncate ? " t" : "");
    }
    // Leaves depth, locks and registryLookups alone, so a test that counts locks resets that
    // number itself.
    void clear()
    {
        audio.clear();
        events.clear();
        filters.clear();
        undo.clear();
        presets.clear();
    }

    int depth = 0;
    int locks = 0;
    std::vector<std::string> audio, events, filters, undo, presets, registryLookups;
    CAudioParamRegistry* registry = nullptr;
    CAudioParam* presetName = nullptr;
};

/// Keeps log lines while installed.
class CLines : public CConsole
{
public:
    // Installs itself as the one global console and clears the pointer when it goes, so only one
    // may be alive at a time.
    CLines() { qrvConsole = this; }
    ~CLines() override { qrvConsole = nullptr; }
    void clear() override { lines.clear(); }
    void writeLine(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// Describes a float parameter with the range -100 to 100. In defValues a semicolon separates
// groups and a comma separates elements: "0.5;1,2" gives the defaults {0.5} and {1, 2} for group
// 1. The element size and the range are filled in first, because the parser is given the
// description.
CAudioParamInfo makeInfo(const char* name, const char* defValues, bool storable = false)
{
    CAudioParamInfo info;
    info.elementSize = 1;
    info.name = CString(name);
    info.isStorable = storable;
    info.isGlobal = storable;
    info.minValues.add(-100);
    info.maxValues.add(100);
    CError* e = info.defValues.parseDefValues(CString(defValues), info);
    EXPECT_EQ(e, nullptr) << message(e);
    return info;
}

class ParamTest : public ::testing::Test
{
protected:
    // The owner has to be set before the description, since setting the description already fills
    // the values and reports them. Those reports are then cleared.
    void bind(CAudioParam& p, const CAudioParamInfo& info, const CString& name)
    {
        p.setOwner(&owner, &name);
        p.setInfo(&info, nullptr, nullptr);
        owner.clear();
    }
    void set(CAudioParam& p, uint32_t group, uint32_t first, const std::vector<double>& values, bool truncate)
    {
        p.setValue(floatSpan(group, first, values, truncate), nullptr, nullptr);
    }
    // Saves one group, or all of them when group is -1.
    Bytes state(CAudioParam& p, int32_t group)
    {
        CArray<uint8_t> out;
        p.saveState(out, nullptr, group);
        return Bytes(out.begin(), out.end());
    }
    // group ~0u loads the whole block, kParamAllGroups addresses the default values, and another
    // number is the group to write to. Element -1 takes the whole group; otherwise only the first
    // stored element is used and goes to that index.
    CError* load(CAudioParam& p, const Bytes& block, uint8_t toDefault, uint32_t group, int32_t element,
                 uint8_t truncate = 1, SParamChangeContext* context = nullptr)
    {
        CArray<uint8_t> b;
        for (uint8_t c : block)
            b.add(c);
        return p.loadState(b, nullptr, toDefault, context, group, element, truncate);
    }

    CRecordingOwner owner;
    const CString name{"audio.p"};
};

using Groups = std::vector<std::vector<double>>;

// Lists the held groups only; a group the parameter does not hold is left out, though reading it
// would give the defaults.
Groups groupsOf(const CAudioParamStorage& s)
{
    Groups out;
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
        out.push_back(groupValues(s, g));
    return out;
}

} // namespace

TEST_F(ParamTest, SetInfoFillsTheThreeCopiesOnce)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0.5;1,2");
    CAudioParam p;
    p.setOwner(&owner, &name);
    p.setInfo(&info, nullptr, nullptr);
    EXPECT_EQ(groupsOf(p.getValues()), (Groups{{0.5}, {1, 2}}));
    EXPECT_EQ(groupsOf(p.getDefaultState()), (Groups{{0.5}, {1, 2}}));
    // The audio side is the third copy, after the values and the default state. It receives the
    // values for all groups first and then group 1, which has its own.
    EXPECT_EQ(owner.audio, (std::vector<std::string>{"g9999 @0 [0.5] t", "g1 @0 [1 2] t"}));
    // Filling all copies is one operation: the lock is taken once and given back.
    EXPECT_EQ(owner.locks, 1);
    EXPECT_EQ(owner.depth, 0);
    owner.clear();
    p.setInfo(&info, nullptr, nullptr);
    EXPECT_TRUE(owner.events.empty()) << "the same description again changes nothing";
}

TEST_F(ParamTest, SetValueGapsAndSingleValues)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0.7");
    CAudioParam p;
    bind(p, info, name);
    set(p, 0, 0, {1, 2}, true);
    // Without this the event of the first write would stand in the list compared below.
    owner.clear();
    set(p, 0, 4, {9}, false);
    // Writing element 4 of a group of two leaves elements 2 and 3 open, and they take the default
    // 0.7. The event therefore starts at element 2 and covers the gap together with the new value.
    EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{1, 2, 0.7, 0.7, 9}));
    EXPECT_EQ(owner.events, (std::vector<std::string>{"g0 @2 [0.7 0.7 9] depth 1"})) << "one extended change";

    p.setValueSingle(0, nullptr, nullptr, 3);
    // A single value replaces the group: the other four elements are gone.
    EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{3}));

    // A string value on a float parameter changes nothing and reads empty.
    owner.clear();
    p.setStringValue(0, 0, CString("x"), nullptr, nullptr, nullptr);
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(p.getStringValue(0, 0), "");
}

TEST_F(ParamTest, ChangesRecordUndoAndReachFiltersInOrder)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0", true);
    CAudioParam p;
    bind(p, info, name);
    auto* filter = reinterpret_cast<CAudioParamFilter*>(uintptr_t(1));
    p.addFilter(filter, nullptr);
    // The filter is run for the default values and for group 0. Both lines end in "now", as
    // attaching applies the filter at once.
    EXPECT_EQ(owner.filters, (std::vector<std::string>{"1 g9999 @0 [0] t now", "1 g0 @0 [0] t now"}))
        << "attaching runs the filter over the whole content";
    owner.clear();
    SParamChangeContext context;
    // Undo is recorded when the context carries undo data. The pointer only has to be other than
    // null here.
    context.undoData = reinterpret_cast<CAudioParamUndoData*>(uintptr_t(2));
    p.setValue(floatSpan(0, 0, {5}, true), nullptr, &context);
    // The old content has to be saved before the write and the new one after it, hence "add" with
    // 0 and then "update" with 5.
    EXPECT_EQ(owner.undo, (std::vector<std::string>{"add 0 [0]", "update 0 [5]"}));
    EXPECT_EQ(owner.filters, (std::vector<std::string>{"1 g0 @0 [5] t"}));
}

TEST_F(ParamTest, ResetToDefault)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0.5,0.6");
    CAudioParam p;
    bind(p, info, name);
    set(p, 1, 0, {7, 7, 7}, true);
    set(p, 2, 0, {8}, true);
    // Group -1 resets every group. Only group 0 has defaults to copy; groups 1 and 2 stay in place
    // but empty.
    p.resetToDefault(-1, -1, nullptr, nullptr, 0);
    EXPECT_EQ(groupsOf(p.getValues()), (Groups{{0.5, 0.6}, {}, {}}))
        << "groups the default state lacks become empty";
    // An empty group reads through to the defaults, so element 1 of group 2 gives 0.6.
    EXPECT_EQ(p.getValues().readValue(2, 1), 0.6);

    set(p, 0, 0, {1}, true);
    owner.clear();
    p.resetToDefault(0, 3, nullptr, nullptr, 0);
    // Resets element 3 of a group that holds only {1}. Element 1 has the default 0.6, while
    // elements 2 and 3 lie past the two defaults and take the first one, 0.5.
    EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{1, 0.6, 0.5, 0.5}));
    EXPECT_EQ(owner.events.size(), 3u) << "elements 1 and 2 one change each, then element 3";

    set(p, 0, 0, {9, 9}, true);
    // With the last argument at 1 the element takes default element 0, which is 0.5, instead of
    // its own default of 0.6.
    p.resetToDefault(0, 1, nullptr, nullptr, 1);
    EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{9, 0.5}))
        << "fromFirst takes element 0 of group 0";
    owner.clear();
    // Three groups are held, so group 5 does not exist. Resetting must not create it.
    p.resetToDefault(5, -1, nullptr, nullptr, 0);
    EXPECT_TRUE(owner.events.empty()) << "a group past the held ones is left alone";
}

TEST_F(ParamTest, StateBlocks)
{
    const CAudioParamInfo info = makeInfo("audio.modMain.bypass-enable", "0");
    CAudioParam p;
    bind(p, info, name);
    const Bytes block = state(p, -1);
    // 4 bytes of name length, 27 of name, five 4-byte fields and one 8-byte value: 4 + 27 + 20 + 8
    // = 59.
    EXPECT_EQ(block.size(), 59u);
    EXPECT_EQ(
        block,
        RecordBuilder().str("audio.modMain.bypass-enable").u32(1).u32(1).u32(0).u32(1).u32(1).f64(0).bytes);

    // A single group saved from group 2 lands on group 5; with an element only its first element.
    set(p, 2, 0, {4, 5, 6}, true);
    const Bytes group2 = state(p, 2);
    EXPECT_EQ(message(load(p, group2, 0, 5, -1)), "");
    EXPECT_EQ(groupValues(p.getValues(), 5), (std::vector<double>{4, 5, 6}));
    // Only the 4 of {4, 5, 6} is used and goes to element 4 of group 1. The group was empty, so
    // elements 0 to 3 are filled with the default 0.
    EXPECT_EQ(message(load(p, group2, 0, 1, 4, 0)), "");
    EXPECT_EQ(groupValues(p.getValues(), 1), (std::vector<double>{0, 0, 0, 0, 4}));

    // All groups: replaces the content, dropped groups are announced as empty.
    set(p, 0, 0, {1}, true);
    // Saved while groups 0 to 5 exist; the write to group 7 below brings the count to 8. Loading
    // has to go back to 6 groups and report groups 6 and 7 as empty.
    const Bytes all = state(p, -1);
    set(p, 7, 0, {3}, true);
    owner.clear();
    EXPECT_EQ(message(load(p, all, 0, ~0u, -1)), "");
    EXPECT_EQ(p.getValues().getGroupCount(), 6);
    EXPECT_EQ(owner.events.back(), "g7 @0 [] t depth 1");

    // To the default state: neither the values nor the audio side move until a reset.
    set(p, 0, 0, {42}, true);
    const Bytes fortyTwo = state(p, -1);
    set(p, 0, 0, {1}, true);
    owner.clear();
    // With toDefault set, the block replaces the default state only. The value stays 1 and nothing
    // reaches the audio side; the reset below then brings in 42.
    EXPECT_EQ(message(load(p, fortyTwo, 1, ~0u, -1)), "");
    EXPECT_TRUE(owner.audio.empty());
    EXPECT_EQ(p.getValues().readValue(0, 0), 1);
    p.resetToDefault(0, -1, nullptr, nullptr, 0);
    EXPECT_EQ(p.getValues().readValue(0, 0), 42);
}

TEST_F(ParamTest, StateBlockMismatchesAreLogLines)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0.1,0.2");
    CAudioParam p;
    bind(p, info, name);
    const Bytes block = state(p, 0);
    // Installed after the binding, so that it catches only what the loads write.
    CLines log;
    owner.clear();
    // The defaults hold elements 0 and 1, so only index 2 can be appended. Index 3 would leave a
    // gap: the load writes a log line, returns no error and changes nothing.
    EXPECT_EQ(message(load(p, block, 0, kParamAllGroups, 3)), "");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Unexpected LoadElement 3 (expected 2). // audio.p"}));
    EXPECT_TRUE(owner.events.empty());
    log.lines.clear();
    // The same rule when the defaults are loaded without a block: element 5 is refused because 2
    // is expected.
    p.loadDefaultState(kParamAllGroups, 5, 1, nullptr, nullptr);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Unexpected Element 5 (expected 2), param 'audio.p'. // audio.p"}));
    // A matching element count appends the stored first element after the defaults.
    EXPECT_EQ(message(load(p, block, 0, kParamAllGroups, 2)), "");
    EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{0.1, 0.2, 0.1}));
    // The appended element belongs to the defaults, so their number has grown from 2 to 3.
    EXPECT_EQ(p.getValues().getDefaultCount(), 3);
}

TEST_F(ParamTest, FailedStateLoadsChangeNothing)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0");
    CAudioParam p;
    bind(p, info, name);
    set(p, 0, 0, {1, 2}, true);
    set(p, 1, 0, {3}, true);
    // 11 bytes of name, 12 of format, 4 for the group count, 20 for group 0 and 12 for group 1
    // make 59 bytes. Each length from 0 to 58 is tried as a cut.
    const Bytes block = state(p, -1);
    // Values of another shape than the block's, and of its own (which a whole load reads over in
    // place).
    for (const std::vector<double>& first : {std::vector<double>{5}, std::vector<double>{5, 6}})
    {
        set(p, 0, 0, first, true);
        // Describes the whole storage, so a change that is not visible in a single value is caught
        // as well.
        const std::string before = describeStorage(p.getValues());
        for (size_t n = 0; n < block.size(); ++n)
            for (uint32_t group : {~0u, 0u})
            {
                // The undo data is there so that a load that saved the old groups before it found
                // the block too short would leave a line.
                owner.clear();
                SParamChangeContext context;
                context.undoData = reinterpret_cast<CAudioParamUndoData*>(uintptr_t(2));
                CError* e = load(p, Bytes(block.begin(), block.begin() + long(n)), 0, group, -1, 1, &context);
                ASSERT_NE(e, nullptr) << n;
                // The last line of the error has to name the parameter, because the reader's own
                // message does not say whose block was bad.
                EXPECT_NE(qrvStringToUtf8(*e->lines[e->lines.count() - 1]).find("audio.p"),
                          std::string::npos);
                qrvFreeError(e);
                EXPECT_EQ(describeStorage(p.getValues()), before) << n;
                EXPECT_TRUE(owner.events.empty() && owner.undo.empty()) << n;
            }
    }
}

TEST_F(ParamTest, AWholeStateLoadClampsAndRecordsTheValuesItReplaces)
{
    // A block of two groups, the first out of range on both sides; loaded over values of its own
    // shape (read in place) and of others.
    const CAudioParamInfo info = makeInfo("audio.p", "0");
    // 500 and -300 lie outside the range and must arrive as 100 and -100, while -2 is inside and
    // stays.
    const Bytes block = RecordBuilder()
                            .str("audio.p")
                            .u32(1)
                            .u32(1)
                            .u32(0)
                            .u32(2)
                            .u32(2)
                            .f64(500)
                            .f64(-2)
                            .u32(1)
                            .f64(-300)
                            .bytes;
    // Contents before the load, and the lines that loading the same block must then give. All old
    // groups are saved before the first new one is recorded. In the last case group 2 is missing
    // from the block, so its update is "none" and its event is empty.
    struct Case
    {
        std::vector<std::vector<double>> before;
        std::vector<std::string> undo;
        std::vector<std::string> events;
    } cases[] = {
        {{{7, 8}, {9}},
         {"add 0 [7 8]", "add 1 [9]", "update 0 [100 -2]", "update 1 [-100]"},
         {"g0 @0 [100 -2] t depth 1", "g1 @0 [-100] t depth 1"}},
        {{{7}, {9}},
         {"add 0 [7]", "add 1 [9]", "update 0 [100 -2]", "update 1 [-100]"},
         {"g0 @0 [100 -2] t depth 1", "g1 @0 [-100] t depth 1"}},
        {{{7, 8}, {9}, {4}},
         {"add 0 [7 8]", "add 1 [9]", "add 2 [4]", "update 0 [100 -2]", "update 1 [-100]", "update 2 none"},
         {"g0 @0 [100 -2] t depth 1", "g1 @0 [-100] t depth 1", "g2 @0 [] t depth 1"}},
    };
    for (const Case& c : cases)
    {
        CAudioParam p;
        bind(p, info, name);
        for (size_t g = 0; g < c.before.size(); ++g)
            set(p, uint32_t(g), 0, c.before[g], true);
        // Forgets the writes that built the starting content.
        owner.clear();
        SParamChangeContext context;
        context.undoData = reinterpret_cast<CAudioParamUndoData*>(uintptr_t(2));
        EXPECT_EQ(message(load(p, block, 0, ~0u, -1, 1, &context)), "");
        EXPECT_EQ(p.getValues().getGroupCount(), 2);
        EXPECT_EQ(groupValues(p.getValues(), 0), (std::vector<double>{100, -2}));
        EXPECT_EQ(groupValues(p.getValues(), 1), (std::vector<double>{-100}));
        EXPECT_EQ(owner.undo, c.undo);
        EXPECT_EQ(owner.events, c.events);
        // Every event has its counterpart on the audio side, including the one that empties a
        // group.
        EXPECT_EQ(owner.audio.size(), c.events.size());
    }
}

TEST_F(ParamTest, StringValuesAndThePresetName)
{
    const CAudioParamInfo& names = treeInfo("defs.names");
    const CString presetNameName("audio.preset-name");
    CAudioParam presetName;
    bind(presetName, names, presetNameName);
    const CAudioParamInfo info = makeInfo("audio.p", "0", true);
    CAudioParam p;
    bind(p, info, name);
    auto* registry = reinterpret_cast<CAudioParamRegistry*>(uintptr_t(3));
    // Added twice on purpose: a parameter keeps each registry once.
    p.addRegistry(registry);
    p.addRegistry(registry);
    CArray<CAudioParamRegistry*> registries;
    p.getRegistries(registries);
    EXPECT_EQ(registries.count(), 1);
    // From here on the owner names this parameter as the one holding the preset name, and
    // markPresetNameUser on p writes to it.
    owner.presetName = &presetName;

    presetName.setStringValue(0, 3, CString("late"), nullptr, nullptr, nullptr);
    // As with numbers, writing element 3 fills the open elements before it, and here the filler is
    // the text of the first default item.
    EXPECT_EQ(presetName.getStringValue(0, 2), "a") << "the gap copies default item 0";
    EXPECT_EQ(presetName.getStringValue(0, 3), "late");
    CArray<uint8_t> raw;
    // A raw block does not fit a string parameter, so the value stays "a". The caller's array is
    // emptied all the same and must not be used afterwards.
    raw.add(1);
    presetName.setRawValue(0, 0, raw, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw.count(), 0) << "the block moves into the value even when it is refused";
    EXPECT_EQ(presetName.getStringValue(0, 0), "a");

    owner.clear();
    // The call is made on p, but the text changes in the preset name parameter: element 0 goes
    // from "a" to "User".
    p.markPresetNameUser(nullptr, 0, nullptr);
    EXPECT_EQ(presetName.getStringValue(0, 0), "User");
    owner.clear();
    p.markPresetNameUser(nullptr, 0, nullptr);
    EXPECT_TRUE(owner.events.empty()) << "an unchanged name makes no change";
}

TEST_F(ParamTest, BindByRemapAndThePresetSelector)
{
    // The description is looked up in the shared tree, which therefore has to exist before the
    // binding.
    paramTree();
    CAudioParamRegistry* registry = reinterpret_cast<CAudioParamRegistry*>(uintptr_t(4));
    owner.registry = registry;
    const CString remapped("inst.gain");
    CAudioParam p;
    p.setOwner(&owner, &remapped);
    // The remaps are tried in order. "other." does not fit the name, "nothing.gain" has no
    // description, and the third gives "defs.gain", which exists. A prefix that fits but leads
    // nowhere must not end the search.
    const SParamNameRemap remaps[] = {{CString("other."), CString("defs.")},
                                      {CString("inst."), CString("nothing.")},
                                      {CString("inst."), CString("defs.")}};
    EXPECT_TRUE(p.bindInfoByRemap(remaps, 3, nullptr, nullptr));
    ASSERT_NE(p.getInfo(), nullptr);
    EXPECT_EQ(qrvStringToUtf8(p.getInfo()->name), "defs.gain");
    EXPECT_EQ(p.getPresetSelectorRegistry(), registry);
    // Checked before the clear below, although clear() leaves this list alone. A single lookup has
    // to be enough.
    EXPECT_EQ(owner.registryLookups, (std::vector<std::string>{"reg"}));
    owner.clear();
    set(p, 0, 0, {1}, true);
    // Once a registry is bound as selector, each change of the value is also passed on as a choice
    // of preset.
    EXPECT_EQ(owner.presets, (std::vector<std::string>{"g0 @0 [1] t"}));
    CAudioParam unbound;
    const CString other("zzz.gain");
    unbound.setOwner(&owner, &other);
    // No remap starts with "zzz.", so the call reports that nothing was bound.
    EXPECT_FALSE(unbound.bindInfoByRemap(remaps, 3, nullptr, nullptr));
}

TEST_F(ParamTest, NestedOperationsTakeOneLock)
{
    const CAudioParamInfo info = makeInfo("audio.p", "0");
    CAudioParam p;
    bind(p, info, name);
    // Binding has taken locks of its own, and the count must start at the lock below.
    owner.locks = 0;
    SParamLock outer;
    qrvParamLock(outer, &p, nullptr);
    EXPECT_EQ(owner.depth, 1);
    // An operation that is handed a lock joins it instead of entering the owner again, so the
    // owner sees a single entry for everything up to the last unlock.
    p.setValue(floatSpan(0, 0, {1}, true), &outer, nullptr);
    p.resetToDefault(0, 0, &outer, nullptr, 0);
    SParamLock inner;
    qrvParamLock(inner, &p, &outer);
    EXPECT_EQ(inner.holder, &outer);
    SParamLock innermost;
    qrvParamLock(innermost, &p, &inner);
    // A nested lock points at the outermost one and not at its direct parent, so joining takes one
    // step at any depth.
    EXPECT_EQ(innermost.holder, &outer);
    qrvParamUnlock(innermost);
    qrvParamUnlock(inner);
    // Releasing the two inner locks leaves the owner locked. Only the release of the outer one
    // brings the depth back to 0.
    EXPECT_EQ(owner.locks, 1);
    qrvParamUnlock(outer);
    EXPECT_EQ(owner.depth, 0);
}

TEST_F(ParamTest, AStateBlockLoadsWhicheverNameItWasSavedUnder)
{
    // The name a block starts with is passed over: the parameter's own, another of any length, and
    // one the block is too short for fails as reading a name does.
    const CAudioParamInfo info = makeInfo("audio.p", "0.1,0.2", true);
    CAudioParam source;
    bind(source, info, name);
    set(source, 0, 0, {1, 2}, true);
    set(source, 1, 0, {3}, true);
    const Bytes own = state(source, -1);
    uint32_t length = 0;
    // The block starts with the length of the name, 7 for "audio.p". It is copied out because the
    // byte buffer need not be aligned for a 32-bit read.
    std::memcpy(&length, own.data(), 4);
    ASSERT_EQ(length, 7u);
    // Puts another name in front of the same record: the new length, the new text, and then
    // everything after the first 4 + 7 bytes of the block.
    auto renamed = [&](const std::string& text, uint32_t written)
    {
        Bytes block(4);
        std::memcpy(block.data(), &written, 4);
        block.insert(block.end(), text.begin(), text.end());
        block.insert(block.end(), own.begin() + 4 + length, own.end());
        return block;
    };
    struct SCase
    {
        Bytes block;
        const char* error; // "" when it loads
    };
    const SCase cases[] = {
        {own, ""},
        {renamed("audio.q", 7), ""},
        {renamed("audio.pp", 8), ""},
        {renamed("", 0), ""},
        {Bytes(own.begin(), own.begin() + 8), "Premature end of memory resource while reading"},
    };
    for (const uint32_t group : {~0u, 1u})
    {
        // Loads into a new parameter each time, so nothing is left over from the case before.
        auto loaded = [&](const Bytes& block, std::string& values)
        {
            CAudioParam p;
            bind(p, info, name);
            const std::string got = message(load(p, block, 0, group, -1));
            values = describeStorage(p.getValues());
            return got;
        };
        std::string expected;
        // The parameter's own block sets the result that every other name has to reproduce, once
        // as a whole load and once into group 1.
        ASSERT_EQ(loaded(own, expected), "");
        for (const SCase& c : cases)
        {
            std::string values;
            const std::string got = loaded(c.block, values);
            if (*c.error != 0)
            {
                EXPECT_NE(got.find(c.error), std::string::npos) << got;
                continue;
            }
            EXPECT_EQ(got, "");
            EXPECT_EQ(values, expected) << "group " << group;
        }
    }
}

TEST_F(ParamTest, AStateBlockReadAheadStandsForTheBlock)
{
    // What the registry hands over after checking a block: its record read in the description's
    // format. Loading with it must do exactly what loading the block does (values, item numbering
    // shown by the defaults' ids, events, audio side, undo); one of another format is not used. The
    // record's offset alone, the name left unread, must do the same.
    CAudioParamInfo texts;
    texts.elementSize = 1;
    texts.dataType = kParamDataString;
    texts.name = CString("audio.t");
    texts.isStorable = true;
    ASSERT_EQ(message(texts.defValues.parseDefValues(CString("a,b c"), texts)), "");
    const CAudioParamInfo floats = makeInfo("audio.p", "0.1,0.2", true);
    struct SCase
    {
        uint32_t group;
        int32_t element;
        int32_t savedGroup;
    };
    // Target group, element and saved group: a whole load, group 2 loaded into group 1, the first
    // element of group 2 into group 1, and one element into the defaults.
    const SCase cases[] = {{~0u, -1, -1}, {1, -1, 2}, {1, 0, 2}, {kParamAllGroups, 0, 0}};
    for (const CAudioParamInfo* info : {&floats, static_cast<const CAudioParamInfo*>(&texts)})
        for (const SCase& c : cases)
        {
            const bool items = info->dataType != kParamDataFloat;
            // The content depends on k, so that the saved state (k = 1) and the state loaded over
            // (k = 2) differ. The strings are written past the first element in groups 0 and 2, so
            // gaps filled from the defaults are part of the comparison.
            auto fill = [&](CAudioParam& p, int k)
            {
                const std::string n = std::to_string(k);
                if (!items)
                {
                    set(p, 0, 0, {1.0 * k, 2.0 * k}, true);
                    set(p, 1, 0, {3.0 * k}, true);
                    set(p, 2, 0, {4.0 * k, 5.0 * k, 6.0 * k}, true);
                    return;
                }
                p.setStringValue(0, 1, CString(("x" + n).c_str()), nullptr, nullptr, nullptr);
                p.setStringValue(1, 0, CString(("y" + n).c_str()), nullptr, nullptr, nullptr);
                p.setStringValue(2, 2, CString(("z" + n).c_str()), nullptr, nullptr, nullptr);
            };
            // All four go through the same steps, since their item numbering depends on their
            // history and is compared too. They also yield the same block, so the last one saved
            // serves for all.
            CAudioParam plain, ahead, other, skipped;
            Bytes block;
            for (CAudioParam* p : {&plain, &ahead, &other, &skipped})
            {
                bind(*p, *info, name);
                fill(*p, 1);
                block = state(*p, c.savedGroup);
                fill(*p, 2);
            }
            CMemoryReader reader(block.data(), int32_t(block.size()));
            CString storedName;
            ASSERT_EQ(message(reader.readString(storedName)), "");
            // The record begins where the name ends: the size of the block less what is left after
            // reading the name.
            const int32_t nameEnd = int32_t(block.size()) - reader.bytesLeft();
            CAudioParamStorage read;
            // The format has to match the description before the load, or the record would not be
            // accepted in place of the block.
            read.setFormat(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
            ASSERT_EQ(message(read.load(reader)), "");
            CAudioParamStorage wrong;
            // Differs from the description either way: a float format when the parameter holds
            // strings, and the single-group flag when it holds floats. Its values are all 9, so
            // using it by mistake would show.
            wrong.setFormat(1, kParamDataFloat, items ? 0 : 1, 0);
            wrong.setValues(floatSpan(0, 0, {9, 9, 9, 9}, true));

            // -1 means that the offset is not known. loadWith refers to this variable, so setting
            // it further down affects only the last load.
            int32_t recordAt = -1;
            // Joins the message, the resulting storage, the events, the audio side and the undo
            // lines into one text, so one comparison covers everything a load does.
            auto loadWith = [&](CAudioParam& p, CAudioParamStorage* given)
            {
                owner.clear();
                SParamChangeContext context;
                context.undoData = reinterpret_cast<CAudioParamUndoData*>(uintptr_t(2));
                CArray<uint8_t> b;
                for (uint8_t byte : block)
                    b.add(byte);
                std::string out =
                    message(p.loadState(b, nullptr, 0, &context, c.group, c.element, 1, given, recordAt));
                out += "\n" + describeStorage(p.getValues());
                for (const auto* list : {&owner.events, &owner.audio, &owner.undo})
                    for (const std::string& line : *list)
                        out += "\n" + line;
                return out;
            };
            const std::string before = describeStorage(plain.getValues());
            // Loading from the block alone is the reference for the three other ways.
            const std::string expected = loadWith(plain, nullptr);
            const std::string where = std::string(items ? "string" : "float") + " group " +
                                      std::to_string(c.group) + " element " + std::to_string(c.element);
            EXPECT_EQ(loadWith(ahead, &read), expected) << where;
            EXPECT_EQ(loadWith(other, &wrong), expected) << where;
            // Where the record starts, as the registry's check found it: the name is not read again.
            recordAt = nameEnd;
            EXPECT_EQ(loadWith(skipped, nullptr), expected) << where;
            // If the load had changed nothing, all four results would agree without proving
            // anything.
            EXPECT_EQ(expected.find(before), std::string::npos) << where << ": the block changes the values";
        }
}
