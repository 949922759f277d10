// Undo snapshots and the undo history: one table of push, merge, trim and goto, and the snapshot
// rules for groups that appear or vanish.
#include "RegistryTestSupport.h"

namespace qrvtest
{
namespace
{

class Undo : public RegistryTest
{
public:
    void SetUp() override
    {
        RegistryTest::SetUp();
        buildRegistries(factoryPath);
        bindAll();
    }

    /// A snapshot of one change of gain group 0 to v.
    CAudioParamUndoData* change(const char* name, double v, uint8_t mergeable = 0, int32_t key = -1)
    {
        auto* s = qrvNew<CAudioParamUndoData>(CString(name), mergeable, key);
        set("gain", {v}, 0, s);
        return s;
    }
    std::vector<std::string> names()
    {
        CStringList list;
        undo->getHistory(list);
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.count(); ++i)
            out.push_back(utf8(*list[i]));
        return out;
    }
};

TEST_F(Undo, HistoryTable)
{
    enum Op
    {
        kPush,
        kPushEmpty,
        kGoto
    };
    struct Step
    {
        Op op;
        const char* name;
        double value; // push: the new gain; goto: the target position
        uint8_t mergeable;
        int32_t key;
        int32_t count, position;
        double gain;
        int notified; // history notifications this step sends
    };
    // undo-count-max is 32 in the fixture; a trimming run follows below.
    const Step steps[] = {
        {kPush, "a", 2, 0, -1, 1, 1, 2, 1},
        {kPush, "b", 3, 0, -1, 2, 2, 3, 1},
        {kPushEmpty, "none", 0, 0, -1, 2, 2, 3, 0},
        {kPush, "m1", 4, 1, 7, 3, 3, 4, 1},
        {kPush, "m2", 5, 1, 7, 3, 3, 5, 0}, // merged into m1
        {kPush, "m3", 6, 1, 8, 4, 4, 6, 1}, // another key: a new entry
        {kGoto, "", 2, 0, 0, 4, 2, 3, 1},
        {kGoto, "", 5, 0, 0, 4, 2, 3, 0}, // past count + 0: ignored
        {kGoto, "", -1, 0, 0, 4, 2, 3, 0},
        {kGoto, "", 2, 0, 0, 4, 2, 3, 0}, // already there
        {kGoto, "", 3, 0, 0, 4, 3, 5, 1}, // redo of the merged entry gives the second one's after value
        {kGoto, "", 2, 0, 0, 4, 2, 3, 1},
        {kPush, "c", 9, 0, -1, 3, 3, 9, 1}, // the undone entries are dropped
        {kGoto, "", 0, 0, 0, 3, 0, 1, 1},
        {kGoto, "", 3, 0, 0, 3, 3, 9, 1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        const int before = undo->changes.load();
        if (s.op == kPush)
            undo->push(change(s.name, s.value, s.mergeable, s.key));
        else if (s.op == kPushEmpty)
            undo->push(qrvNew<CAudioParamUndoData>(CString(s.name)));
        else
            undo->gotoPosition(int32_t(s.value), true);
        EXPECT_EQ(undo->getCount(), s.count);
        EXPECT_EQ(undo->getPosition(), s.position);
        EXPECT_EQ(value("gain"), s.gain);
        EXPECT_EQ(undo->changes.load() - before, s.notified);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Undo history start", "a", "b", "c"}));
}

TEST_F(Undo, CountMaxAndTrimming)
{
    struct Case
    {
        const char* attr;
        int32_t max;
    };
    for (const Case& c : {Case{"", 4}, Case{"0", 4}, Case{"4", 4}, Case{"5", 5}, Case{"32", 32}})
    {
        auto* u = static_cast<CAudioParamUndo*>(build(
            (std::string("u") + c.attr).c_str(), "test:counting-undo",
            c.attr[0]
                ? std::vector<std::pair<const char*, std::string>>{{"param-collector", "^param-collector"},
                                                                   {"undo-count-max", c.attr}}
                : std::vector<std::pair<const char*, std::string>>{{"param-collector", "^param-collector"}}));
        EXPECT_EQ(u->getUndoCountMax(), c.max) << c.attr;
    }
    for (int i = 0; i < 34; ++i)
        undo->push(change((std::string("e") + std::to_string(i)).c_str(), i));
    EXPECT_EQ(undo->getCount(), 32);
    EXPECT_EQ(undo->getPosition(), 32);
    const auto list = names();
    ASSERT_EQ(list.size(), 33u);
    EXPECT_EQ(list[1], "e2");
    undo->gotoPosition(0, false);
    EXPECT_EQ(value("gain"), 1.0);
}

TEST_F(Undo, SnapshotKeepsFirstBeforeAndLastAfterAndGroupsThatAppear)
{
    CAudioParamUndoData s(CString("three"));
    set("gain", {2}, 0, &s);
    set("gain", {3}, 0, &s);
    set("gain", {4}, 0, &s);
    set("gain", {8}, 2, &s); // group 2 did not exist before
    const auto* entry = s.findParam(CString("plugin.modMain.gain"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->states.size(), 2u);
    EXPECT_EQ(entry->states[0]->before[0], 1.0);
    EXPECT_EQ(entry->states[0]->after[0], 4.0);
    EXPECT_EQ(entry->states[1]->beforeCount, 0);
    s.applyBefore(collector);
    EXPECT_EQ(value("gain"), 1.0);
    EXPECT_EQ(param("gain")->getValues().getElementCount(2), 0);
    s.applyAfter(collector);
    EXPECT_EQ(value("gain", 2), 8.0);

    // Merging needs the same structure.
    CAudioParamUndoData older(CString("older"));
    set("gain", {5}, 0, &older);
    CAudioParamUndoData wider(CString("wider"));
    set("gain", {6}, 0, &wider);
    set("drive", {1}, 0, &wider);
    EXPECT_FALSE(older.takeAfterStates(wider));
    EXPECT_EQ(older.findParam(CString("plugin.modMain.gain"))->states[0]->after[0], 5.0);
    CAudioParamUndoData longer(CString("longer"));
    set("gain", {6, 7}, 0, &longer);
    EXPECT_FALSE(older.takeAfterStates(longer));

    CAudioParamUndoData copy(s);
    EXPECT_EQ(copy.getGroupStateCount(), 2);
}

} // namespace
} // namespace qrvtest
