// Export slots: the process-wide table, labels, and records shared between two collectors.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizSlotManager.h"
#include "CollectorTestSupport.h"
#include "ParamTreeSupport.h"
#include "VizTestSupport.h"

namespace qrvtest
{
namespace
{

// Writes the manager's slot names into memory and returns the raw bytes. The tests compare them
// with a record built by hand: a u32 count, then a u32 index and the label text for each labelled
// slot.
Bytes slotNames(CAudioVizSlotManager& manager)
{
    return record([&manager](COutputStream& s) { return manager.writeSlotNames(s); });
}

TEST(VizSlotManager, NamesListTheFirstLabelOfEachLabelledSlotAndTheCounterFollowsFirstLabels)
{
    // A manager of its own rather than the process-wide one, so the table is empty and labels left
    // by other tests cannot change the expected bytes.
    CAudioVizSlotManager manager;
    EXPECT_EQ(slotNames(manager), RecordBuilder().u32(0).bytes);
    CTreeMap<uint32_t, CString> one;
    one.set(0, CString("zero"));
    one.set(7, CString("seven"));
    // Only whether the counter moves is checked, not by how much, so it is read afresh before each
    // setLabels call.
    uint32_t counter = manager.getChangeCounter();
    manager.setLabels(one, 1);
    EXPECT_NE(manager.getChangeCounter(), counter);
    EXPECT_EQ(slotNames(manager), RecordBuilder().u32(2).u32(0).str("zero").u32(7).str("seven").bytes);

    struct Step
    {
        const char* what;
        uint32_t instance;
        std::vector<std::pair<uint32_t, const char*>> labels;
        // True when the step changes the first label of some slot. That is what pollers watch, so
        // changes to a label further back must leave the counter alone.
        bool moves;
    };
    // The steps build on each other and on the labels set above, so their order matters. Slot 0
    // goes from "zero" to "zero, other", "ZERO, other", "ZERO, OTHER" and at last "OTHER", when
    // instance 1 withdraws its label.
    const Step steps[] = {
        {"same labels again", 1, {{0, "zero"}, {7, "seven"}}, false},
        {"a second label behind the first", 2, {{0, "other"}}, false},
        {"the first label's text changes", 1, {{0, "ZERO"}, {7, "seven"}}, true},
        {"the second label's text changes", 2, {{0, "OTHER"}}, false},
        {"the first label goes, the second becomes first", 1, {{7, "seven"}}, true},
        {"an index outside the table is ignored", 1, {{7, "seven"}, {48, "x"}}, false},
    };
    for (const Step& s : steps)
    {
        // The map is the complete label set of one instance. An index left out of it removes that
        // instance's label, as the fifth step does with slot 0.
        CTreeMap<uint32_t, CString> map;
        for (const auto& [index, text] : s.labels)
            map.set(index, CString(text));
        counter = manager.getChangeCounter();
        manager.setLabels(map, s.instance);
        EXPECT_EQ(manager.getChangeCounter() != counter, s.moves) << s.what;
    }
    // The count is still 2, which shows that index 48 of the last step left no entry behind.
    EXPECT_EQ(slotNames(manager), RecordBuilder().u32(2).u32(0).str("OTHER").u32(7).str("seven").bytes);
}

TEST(VizSlotManager, SlotsAreOwnedOnceAndExpireTheirOldRecords)
{
    CAudioVizSlotManager manager;
    // Indexes run from 0 to 47, so 48 is the first one outside the table.
    EXPECT_EQ(manager.acquireSlot(48, 1), nullptr);
    CAudioVizExportSlot* slot = manager.acquireSlot(5, 1);
    ASSERT_NE(slot, nullptr);
    // Even the owner gets null when it asks again, so a collector has to remember the slot it
    // holds.
    EXPECT_EQ(manager.acquireSlot(5, 1), nullptr);
    EXPECT_EQ(manager.acquireSlot(5, 2), nullptr);

    const CString name("m");
    for (double t : {0.0, 0.5, 1.0})
        manager.postData(slot, name, makeMeter(t, 0), 1, t);
    // Records live for 0.75 s: 1.3 - 0.75 = 0.55, so those of 0.0 and 0.5 go and the one of 1.0
    // stays.
    manager.expireData(slot, 1.3); // drops what was posted before 0.55
    auto* chain = slot->posted.find(name);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->value.oldest, nullptr);
    EXPECT_EQ(chain->value.oldest->postTime, 1.0);
    // With one record left, both ends of the chain must name it and no link may lead to a dropped
    // record.
    EXPECT_EQ(chain->value.oldest->prev, nullptr);
    EXPECT_EQ(chain->value.newest, chain->value.oldest);

    manager.releaseSlot(5, 2); // not the owner: nothing changes
    EXPECT_EQ(slot->owner, 1u);
    manager.releaseSlot(5, 1);
    EXPECT_EQ(slot->owner, kVizNoOwner);
    // Releasing empties the chain, but the entry for the name stays in the map, which is why the
    // lookup can be dereferenced here.
    EXPECT_EQ(slot->posted.find(name)->value.oldest, nullptr);
    // The next owner gets the same slot object, because the table keeps its slots and only the
    // owner changes.
    EXPECT_EQ(manager.acquireSlot(5, 2), slot);
}

/// Two or three plug-in instances in one process, each with an environment, a parameter collector
/// and a viz collector that exports through "slot-param".
class VizExportTest : public TreeTest
{
protected:
    // Plain pointers to objects that live in the tree under root. instance() fills them in.
    struct Instance
    {
        CAudioEnv* env = nullptr;
        CAudioParamCollector* params = nullptr;
        CAudioVizCollector* viz = nullptr;
    };

    // Registers the audio creators before the base set-up, and so before build() asks for tags
    // such as "audio:viz-collector".
    void SetUp() override
    {
        paramTree();
        registerAudioCreators();
        TreeTest::SetUp();
    }

    // Adds a child, sets its attributes and only then calls init, so that init finds every
    // attribute in place. Errors from adding and from init are reported as test failures.
    CObject* build(CObject* parent, const char* tag, const char* name,
                   std::vector<std::pair<const char*, const char*>> attributes)
    {
        CObject* made = nullptr;
        CError* e = parent->addChild(CString(tag), CString(name), &made);
        EXPECT_EQ(e, nullptr) << message(e);
        // An error from setting an attribute is freed without being reported.
        for (const auto& [key, value] : attributes)
            qrvFreeError(made->setAttributeText(CString(key), CString(value), true));
        e = made->init();
        EXPECT_EQ(e, nullptr) << message(e);
        return made;
    }

    // Builds one plug-in instance. The environment comes first because the parameter collector
    // refers to it, and the viz collector comes last because it refers to both. The instance and
    // track names are set at the end and are empty by default.
    Instance instance(const char* name, const char* instanceName = "", const char* trackName = "")
    {
        Instance i;
        // Each instance has a parent of its own, so the child names can be the same in all of
        // them.
        CObject* top = add(root, name);
        i.env = static_cast<CAudioEnv*>(build(top, "audio:audio-env", "audio-env", {}));
        i.params = static_cast<CAudioParamCollector*>(
            build(top, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
        i.viz = static_cast<CAudioVizCollector*>(build(top, "audio:viz-collector", "viz-collector",
                                                       {{"env", "^audio-env"},
                                                        {"param-collector", "^param-collector"},
                                                        {"export-slot-param", "slot-param"},
                                                        {"export-opt-param1", "opt1"},
                                                        {"export-opt-param2", "opt2"}}));
        for (const char* p : {"slot-param", "opt1", "opt2"})
            i.params->getParam(CString(p))->setInfo(&treeInfo("audio.viz-number"), nullptr, nullptr);
        for (const char* p : {"plugin.modMain.instance-name", "plugin.modMain.host-track-name",
                              "plugin.modMain.io-params.group-names"})
            i.params->getParam(CString(p))->setInfo(&treeInfo("audio.viz-text"), nullptr, nullptr);
        setText(i, "plugin.modMain.instance-name", 0, instanceName);
        setText(i, "plugin.modMain.host-track-name", 0, trackName);
        return i;
    }

    // Group selects which viz group the value belongs to: "slot-param" for group 1 sets the export
    // slot of that group alone.
    static void setNumber(Instance& i, const char* param, uint32_t group, double value)
    {
        i.params->getParam(CString(param))->setValueSingle(group, nullptr, nullptr, value);
    }
    // The group is fixed at 0 and element picks one string inside it. Element 0 of the group names
    // is the text that labels show in brackets for group 0.
    static void setText(Instance& i, const char* param, uint32_t element, const char* text)
    {
        SParamChangeContext context;
        i.params->getParam(CString(param))
            ->setStringValue(0, element, CString(text), nullptr, nullptr, &context);
    }

    /// The first label of an export slot index, "" when it has none.
    static std::string firstLabel(uint32_t index)
    {
        // existing() can return null while there is no manager in the process. That counts as
        // having no label.
        CAudioVizSlotManager* manager = CAudioVizSlotManager::existing();
        if (manager == nullptr) return "";
        const auto& labels = manager->getSlot(index)->labels;
        return labels.empty() ? "" : qrvStringToUtf8(labels[0]->label);
    }

    // Looks up the parameter named after the slot, "m-enable" for "m". A missing parameter gives
    // -1.0, which cannot be mistaken for disabled (0.0) or enabled (1.0).
    static double enableValue(Instance& i, const char* slotName)
    {
        CAudioParam* p = i.params->findParam(qrvStringConcatC(CString(slotName), "-enable"));
        return p != nullptr ? p->getValues().getValue(0, 0) : -1.0;
    }

    // Writes one poll of the instance and parses it back. A poll has effects of its own: it uses
    // up the exported records this instance has yet to read, and it may announce slot names.
    static VizBody poll(Instance& i)
    {
        const Bytes bytes = record([&i](COutputStream& s) { return i.viz->writeVizData(s, 30.0); });
        return readVizBody(bytes);
    }

    // Flattens the blocks into pairs of meter value and export slot, in the order in which the
    // records were written.
    static std::vector<std::pair<double, uint32_t>> valuesAndSlots(const VizBody& body)
    {
        std::vector<std::pair<double, uint32_t>> out;
        for (const VizBlock& b : body.blocks)
            for (const Bytes& r : b.records)
            {
                double v = 0;
                uint32_t slot = 0;
                // Eight bytes come before the common body. The value follows that body and the
                // slot lies 20 bytes into it, at offset 28. Copying with memcpy avoids reading
                // through a misaligned pointer.
                std::memcpy(&v, r.data() + 8 + kVizCommonBodyBytes, 8);
                std::memcpy(&slot, r.data() + 8 + 20, 4);
                out.emplace_back(v, slot);
            }
        return out;
    }
};

// The instance name wins over the track name, which is used only when the first is empty. A
// backtick separates the options, so one in the track name becomes an apostrophe, while one in the
// instance name is kept.
TEST_F(VizExportTest, LabelsJoinSlotNameGroupNameAndOptions)
{
    struct Case
    {
        const char* instanceName;
        const char* trackName;
        double slot;
        const char* expected;
    };
    // Each case exports to its own slot: the table is process-wide.
    const Case cases[] = {
        {"Bus", "Track", 3, "3: Bus (1)`opt1=2`opt2=0"},
        {"", "Tr`ack", 4, "4: Tr'ack (1)`opt1=2`opt2=0"},
        {"B`us", "Track", 5, "5: B`us (1)`opt1=2`opt2=0"},
    };
    // Instances of earlier cases stay in the tree, so the number gives each one a different name.
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "label" + std::to_string(n++);
        Instance i = instance(name.c_str(), c.instanceName, c.trackName);
        setText(i, "plugin.modMain.io-params.group-names", 0, "1");
        // Option values are rounded to whole numbers: 2.4 becomes 2, and -0.4 becomes 0 without a
        // minus sign.
        setNumber(i, "opt1", 0, 2.4);
        setNumber(i, "opt2", 0, -0.4);
        setNumber(i, "slot-param", 0, c.slot);
        // Slot numbers count from 1 and table indexes from 0, so number 3 is found at index 2. The
        // label is there right after the parameter change, without a pending update being run.
        EXPECT_EQ(firstLabel(uint32_t(c.slot) - 1), c.expected);
    }
}

TEST_F(VizExportTest, SlotNumbersOutsideTheTableExportNothing)
{
    Instance a = instance("a", "A");
    // 49 is one past the last slot number and 1e12 does not fit 32 bits. NaN fails every
    // comparison, so a check that only asks "too low or too high" would let it through.
    for (double v : {49.0, 1e12, -3.0, std::nan("")})
    {
        setNumber(a, "slot-param", 0, v);
        a.viz->runPendingUpdate();
        EXPECT_EQ(a.viz->getExportSlotIndex(0), kVizNoOwner) << v;
    }
    a.viz->addExportListener(48, CString("m")); // ignored
    a.viz->addExportListener(0xFFFFFFFFu, CString("m"));
    EXPECT_EQ(poll(a).error, "");
}

TEST_F(VizExportTest, AContestedSlotGoesToTheFirstAndPassesWithItsListensWhenReleased)
{
    Instance a = instance("a", "A");
    Instance b = instance("b", "B");
    Instance editor = instance("editor", "E");
    // Both ask for number 12, which is index 11. The instance that runs its update first takes the
    // slot and the other is left without one.
    setNumber(a, "slot-param", 0, 12);
    setNumber(b, "slot-param", 0, 12);
    a.viz->runPendingUpdate();
    b.viz->runPendingUpdate();
    EXPECT_EQ(a.viz->getExportSlotIndex(0), 11u);
    EXPECT_EQ(b.viz->getExportSlotIndex(0), kVizNoOwner);
    EXPECT_EQ(firstLabel(11), "12: A ()`opt1=0`opt2=0");

    // The listen is stored with the slot. The owner learns of it in its next update and then
    // switches on "m-enable".
    editor.viz->addExportListener(11, CString("m"));
    a.viz->runPendingUpdate();
    EXPECT_EQ(enableValue(a, "m"), 1.0);
    b.viz->runPendingUpdate(); // the counter has not moved: no retry
    EXPECT_EQ(b.viz->getExportSlotIndex(0), kVizNoOwner);

    // Number 0 means no export. The next update gives the slot back and turns "m-enable" off.
    setNumber(a, "slot-param", 0, 0);
    a.viz->runPendingUpdate();
    EXPECT_EQ(a.viz->getExportSlotIndex(0), kVizNoOwner);
    EXPECT_EQ(enableValue(a, "m"), 0.0);
    // With A's label gone, B's label became the first of the slot. That moves the change counter,
    // so this update tries again and gets the slot.
    b.viz->runPendingUpdate();
    EXPECT_EQ(b.viz->getExportSlotIndex(0), 11u);
    EXPECT_EQ(enableValue(b, "m"), 1.0) << "the listens stay with the slot";
    EXPECT_EQ(firstLabel(11), "12: B ()`opt1=0`opt2=0");
}

TEST_F(VizExportTest, RecordsReachTheListeningEditorOnceAndLocalListenersGetACopy)
{
    Instance a = instance("a", "A");
    Instance editor = instance("editor", "E");
    setNumber(a, "slot-param", 0, 20);
    a.viz->runPendingUpdate();
    SVizSlot* m = a.viz->getSlot(CString("m"));
    editor.viz->addExportListener(19, CString("m"));
    EXPECT_TRUE(poll(editor).blocks.empty());
    // The editor's listen reaches the counts of the exporting collector only through that
    // collector's own update.
    a.viz->runPendingUpdate();
    EXPECT_EQ(m->listenCount, 1);
    EXPECT_EQ(m->groupListenCounts[0], 1);

    a.viz->addData(m, makeMeter(1, 0, 0));
    a.viz->addData(m, makeMeter(2, 0, 0));
    a.viz->addData(m, makeMeter(3, 0, 1)); // group 1 does not export
    VizBody body = poll(editor);
    ASSERT_EQ(body.blocks.size(), 2u);
    EXPECT_EQ(body.blocks[0].name, "m");
    // Records come newest first, so 2 stands before 1. Value 3 is missing because its group has no
    // slot number.
    EXPECT_EQ(valuesAndSlots(body), (std::vector<std::pair<double, uint32_t>>{{2, 19}, {1, 19}}));
    EXPECT_TRUE(poll(editor).blocks.empty()) << "every expected reader was served";
    EXPECT_TRUE(poll(a).blocks.empty()) << "no local listener";

    a.viz->addSlotListener(m);
    a.viz->runPendingUpdate();
    a.viz->addData(m, makeMeter(4, 0, 0));
    // One addData now makes two records: the local copy carries kVizNoExportSlot and the exported
    // one carries index 19.
    EXPECT_EQ(valuesAndSlots(poll(a)), (std::vector<std::pair<double, uint32_t>>{{4, kVizNoExportSlot}}));
    EXPECT_EQ(valuesAndSlots(poll(editor)), (std::vector<std::pair<double, uint32_t>>{{4, 19}}));

    editor.viz->removeExportListener(19, CString("m"));
    a.viz->runPendingUpdate();
    // The export listens are counted apart from the local ones, so losing the last of them does
    // not disable the slot.
    EXPECT_EQ(m->exportListenCount, 0);
    EXPECT_EQ(enableValue(a, "m"), 1.0) << "the local listener remains";
}

TEST_F(VizExportTest, ARecordForTwoReadersReadByOneExpiresOnTheOwnersAudioTime)
{
    Instance a = instance("a", "A");
    Instance b = instance("b", "B");
    Instance c = instance("c", "C");
    setNumber(a, "slot-param", 0, 21);
    // Both listens are in place before the owner's update below, which therefore finds two readers
    // at once.
    b.viz->addExportListener(20, CString("m"));
    c.viz->addExportListener(20, CString("m"));
    poll(b);
    poll(c);
    a.viz->runPendingUpdate();
    SVizSlot* m = a.viz->getSlot(CString("m"));
    EXPECT_EQ(m->groupListenCounts[0], 2);

    // The stream time is set by hand, so the age of each record is exact and does not depend on
    // how fast the test runs.
    a.env->streamTime = 10.0;
    a.viz->addData(m, makeMeter(1, 0, 0));
    EXPECT_EQ(valuesAndSlots(poll(b)).size(), 1u);
    EXPECT_TRUE(poll(b).blocks.empty()) << "read once per reader";
    a.env->streamTime = 10.5;
    a.viz->runPendingUpdate();
    a.viz->addData(m, makeMeter(2, 0, 0));
    // 10.8 - 0.75 = 10.05, so the record of 10.0 goes although c never read it, and the one of
    // 10.5 stays. At 10.5 the limit was still 9.75.
    a.env->streamTime = 10.8;
    a.viz->runPendingUpdate(); // the record of 10.0 is older than 0.75 s now
    EXPECT_EQ(valuesAndSlots(poll(c)), (std::vector<std::pair<double, uint32_t>>{{2, 20}}));
}

class CCountingListener : public CUpdateListener
{
public:
    // Detaches from the collector first, so it is not left with a pointer to a dead listener. The
    // listener is local to the test body and goes before the fixture is torn down.
    ~CCountingListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord*) override { ++calls; }
    int calls = 0;
};

TEST_F(VizExportTest, PollsAnnounceSlotNamesOnTheFirstPollAndWhenAFirstLabelChanged)
{
    Instance a = instance("a", "A");
    CCountingListener names;
    names.setNotifier(a.viz, 0);
    poll(a);
    EXPECT_EQ(names.calls, 1);
    poll(a);
    EXPECT_EQ(names.calls, 1);
    // Group 1 now exports to number 30, so index 29 gets its first label. The next poll sees the
    // moved counter and announces once more.
    setNumber(a, "slot-param", 1, 30);
    poll(a);
    EXPECT_EQ(names.calls, 2);
    EXPECT_EQ(firstLabel(29), "30: A ()`opt1=0`opt2=0");
}

} // namespace
} // namespace qrvtest
