// The parameter bridge against the product's instance: waiting, sends with gap fill and clamping,
// titles, the reset forms, the local echo, string values, switching parameters and the group -1 rules.
#include "Core/COutputStream.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Runs parameter bridges against a live plugin instance and checks three things: the messages
// between editor and audio side, the change events the bridge raises, and the values and undo
// history that result. A test opens an editor with a bridge and a watcher, acts on the bridge, and
// reads the tap lines and the watcher's records. Work for the audio side is finished by a pump, so
// audio values and history are read after one, while the local echo can be seen before it. Tap
// lines pile up, so a test clears them or remembers their count before the step it measures.
const std::string kMod = "plugin.modMain.modPelorix.";

// Keeps what is written in memory, so that a saved description can be read back through a memory
// reader.
class ByteOutput : public COutputStream
{
public:
    CError* write(const void* buffer, int32_t n) override
    {
        const auto* b = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), b, b + n);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
};

/// Records "param-change" arguments and how many tap lines existed when each arrived.
class CChangeWatcher : public CObject
{
public:
    // Writes down the arguments first and only then alters the map, so the records show what
    // arrived. An event becomes "group offset count replacing", for example "0 1 3 0".
    static CError* seen(CObject* o, CAttrMap& a)
    {
        auto* self = static_cast<CChangeWatcher*>(o);
        self->events.push_back(std::to_string(qrvAttrGetInt(*qrvAttrMapGet(a, "group"))) + " " +
                               std::to_string(qrvAttrGetInt(*qrvAttrMapGet(a, "element-offset"))) + " " +
                               std::to_string(qrvAttrGetInt(*qrvAttrMapGet(a, "element-count"))) + " " +
                               std::to_string(qrvAttrGetInt(*qrvAttrMapGet(a, "is-replacing"))));
        // A message whose tap index is at or above this number was logged after the event.
        self->tapAt.push_back(Tap::get().lines.size());
        self->names.push_back(qrvStringNarrowCopy(qrvAttrGetString(*qrvAttrMapGet(a, "sender"))).data8() +
                              std::string(" ") +
                              qrvStringNarrowCopy(qrvAttrGetString(*qrvAttrMapGet(a, "event-name"))).data8());
        // What a handler may do to the map it was given.
        for (const char* name : self->removes)
            if (auto* node = a.find(CString(name))) a.remove(node);
        // Added after the removals, so a name in both lists ends up in the map with the value 7.
        for (const char* name : self->adds)
            qrvAttrStore(*qrvAttrMapGet(a, name), CAttrValue::ofInt(7));
        return nullptr;
    }
    // The base class setup runs first; the entry added after it lets listenObject find the handler
    // by the name "seen".
    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("seen")) = SEventEntry{nullptr, seen, 1};
    }
    std::vector<std::string> events;
    // Filled in step with events and names: index i is the same event in all three unless a test
    // clears only some of them.
    std::vector<size_t> tapAt;
    std::vector<std::string> names;
    // Plain pointers that are not owned; the tests pass string literals, which live long enough.
    std::vector<const char*> removes;
    std::vector<const char*> adds;
};

class ParamBridgeTest : public UIParamHarness
{
protected:
    void SetUp() override
    {
        UIParamHarness::SetUp();
        // The entry with the empty name and null functions ends the table.
        static const qrvCreatorEntry table[] = {
            {"test:change-watcher", qrvCreateObject<CChangeWatcher>, CChangeWatcher::setup},
            {"", nullptr, nullptr},
        };
        // SetUp runs before every test, but the static initialiser registers the class only once
        // per process.
        static const bool registered = (qrvRegisterCreatorTable(table), true);
        (void)registered;
    }

    // With answer false the bridge is left waiting for its description until the test pumps. The
    // watcher starts listening after the editor is open, so changes raised during opening are not
    // recorded.
    CParamBridge* open(const std::string& param, bool answer = true)
    {
        openEditor(bridgeXml("b", param) + "<test:change-watcher name=\"w\"/>", answer);
        CParamBridge* b = at<CParamBridge>("b");
        at<CObject>("w")->listenObject(b->getFullName(), CString("param-change"), CString("seen"));
        return b;
    }
    CChangeWatcher* watcher() { return at<CChangeWatcher>("w"); }
    // Gives the line count when nothing matches, so an "at most" comparison with the result also
    // holds if the message is missing.
    size_t tapIndex(const std::string& prefix) const
    {
        const auto& lines = Tap::get().lines;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return i;
        return lines.size();
    }
    static SUIParamValues one(double v)
    {
        SUIParamValues values;
        values[0] = v;
        return values;
    }
};

// A bridge without its description has to answer reads with fixed defaults and drop writes, resets
// and undo entries without sending anything.
TEST_F(ParamBridgeTest, WaitingBridgesGiveDefaultsAndIgnoreWritesAndResets)
{
    CParamBridge* b = open(kOutGain, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->info(), nullptr);
    // The client's own group-names listener and the bridge's.
    EXPECT_EQ(Tap::get().count("ui> listen-param"), 2u);
    EXPECT_DOUBLE_EQ(b->getNormDefaultValue(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(b->getDefaultValue(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(b->toDisplayValue(0, 1.0), 0.0);
    EXPECT_TRUE(b->formatValue(0, 0, 1.0).isEmpty());
    b->setValues(0, 0, one(2.0));
    b->resetValues(0, 0, -1, true, false);
    b->beginChange(0, 0, -1, nullptr, false);
    CAttrMap args;
    qrvAttrStore(*qrvAttrMapGet(args, "group"), CAttrValue::ofInt(0));
    ASSERT_EQ(b->runEvent(CString("reset"), args), nullptr);
    // One sum for three kinds of message: it is 0 only if none of them was sent.
    EXPECT_EQ(Tap::get().count("ui> change-param") + Tap::get().count("ui> reset-param") +
                  Tap::get().count("ui> create-undo-data"),
              0u);
    EXPECT_TRUE(watcher()->events.empty());
    pump();
    ASSERT_NE(b->info(), nullptr);
    EXPECT_EQ(utf8(b->info()->visualName), "Out Gain");
}

TEST_F(ParamBridgeTest, ASendBeyondTheStoredElementsFillsTheGapWithDefaultsAndEchoesFirst)
{
    CParamBridge* b = open(kOutGain);
    // Taken from the bridge, so the test does not depend on how many elements the instance starts
    // with.
    const int32_t stored = b->getElementCount(0);
    ASSERT_GT(stored, 0);
    Tap::get().lines.clear();
    watcher()->events.clear();
    watcher()->tapAt.clear();
    const double value = 2.0;
    // Writes one value two places past the end. With 1 stored element the target is element 3,
    // elements 1 and 2 are filled with defaults, the event reads "0 1 3 0" and the count becomes
    // 4.
    b->setValues(0, stored + 2, 1, &value, false, true);
    // The echo reached the editor before the audio side's answer was fetched.
    ASSERT_EQ(watcher()->events.size(), 2u);
    EXPECT_EQ(watcher()->events[0], "0 " + std::to_string(stored) + " 3 0");
    EXPECT_LE(watcher()->tapAt[0], tapIndex("<au update-param"));
    EXPECT_EQ(b->getElementCount(0), stored + 3);
    SUIParamValues v;
    // The first element of the gap, which nobody wrote, must read as its own default.
    b->getValues(0, stored, v);
    EXPECT_DOUBLE_EQ(v[0], b->getDefaultValue(stored, 0));
    b->getValues(0, stored + 2, v);
    EXPECT_DOUBLE_EQ(v[0], 2.0);
    pump();
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, uint32_t(stored) + 2), 2.0);
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, uint32_t(stored) + 1), b->getDefaultValue(stored + 1, 0));
}

TEST_F(ParamBridgeTest, ValuesAreClampedIntoTheRangeEvenWhenItIsUpsideDown)
{
    CParamBridge* b = open(kOutGain);
    // Both ends are tried through different ways in: a plain value far above the maximum here, a
    // normalised one below 0 further down.
    b->setValues(0, 0, one(1000.0));
    pump();
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, 0), b->info()->getMax(0));
    b->setNormValues(0, 0, one(-3.0));
    pump();
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, 0), b->info()->getMin(0));
    // A description whose minimum lies above its maximum.
    CAudioParamInfo odd;
    odd.elementSize = 1;
    odd.visualName = CString("Odd");
    odd.minValues.add(10.0);
    odd.maxValues.add(0.0);
    qrvStringListAdd(odd.converterNames, CString("shared::audio.paramcvt.real"));
    ByteOutput out;
    // The reader expects a 32-bit number ahead of the description, so it is written before save.
    const uint32_t has = 1;
    ASSERT_EQ(out.write(&has, 4), nullptr);
    ASSERT_EQ(odd.save(out), nullptr);
    // Created after the last write, because a growing vector may move the bytes the reader points
    // to.
    CMemoryReader reader(out.bytes.data(), int32_t(out.bytes.size()));
    const std::string error = firstLine(b->onParamInfo(reader));
    ASSERT_EQ(error, "");
    // With minimum 10 and maximum 0 the usable range is still 0 to 10: 50 becomes 10, -5 becomes 0
    // and 4 stays.
    for (const auto& [given, expected] : std::vector<std::pair<double, double>>{{50, 10}, {-5, 0}, {4, 4}})
    {
        b->setValues(0, 0, one(given));
        SUIParamValues v;
        b->getValues(0, 0, v);
        EXPECT_DOUBLE_EQ(v[0], expected) << given;
    }
}

// A group name set through one bridge must show up in the audio parameter, in the client and in
// the undo titles of another bridge.
TEST_F(ParamBridgeTest, TitlesUseTheInstancesGroupNamesAndStringsTravelAsItems)
{
    openEditor(bridgeXml("names", "plugin.modMain.io-params.group-names") + bridgeXml("b", kOutGain) +
               bridgeXml("x", kXFreq));
    CParamBridge* names = at<CParamBridge>("names");
    ASSERT_NE(names->info(), nullptr);
    names->setValueFromText(0, 0, 0, CString("Bass"));
    pump();
    CAudioParam* audioNames =
        instance->getCollector()->findParam(CString("plugin.modMain.io-params.group-names"));
    ASSERT_NE(audioNames, nullptr);
    EXPECT_EQ(utf8(audioNames->getStringValue(0, 0)), "Bass");
    EXPECT_EQ(utf8(client()->getGroupName(0)), "Bass");
    CString text;
    names->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Bass");

    CParamBridge* b = at<CParamBridge>("b");
    // The list names the groups of the entry. Group 0 appears in the title as "Bass", and group 1,
    // which was given no name, as its number counted from 1, hence "(Bass, 2)".
    const std::vector<int32_t> both{0, 1};
    b->beginChange(0, 0, -1, &both, false);
    b->setValues(0, 0, one(2.0));
    b->endChange();
    CParamBridge* x = at<CParamBridge>("x");
    // Group 3 is passed on purpose: the parameter has a single group, so the write lands in group
    // 0 and the title carries no group.
    x->beginChange(3, 0, -1, nullptr, false);
    x->setValues(3, 0, one(1000.0));
    x->endChange();
    pump();
    const std::vector<std::string> h = history();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[h.size() - 2], "Out Gain change (Bass, 2)");
    EXPECT_EQ(h.back(), "X-over Freq change");
    // Every group of a single-group parameter is group 0.
    EXPECT_DOUBLE_EQ(audioValue(kXFreq, 0), 1000.0);
    SUIParamValues read;
    x->getValues(5, 0, read);
    EXPECT_DOUBLE_EQ(read[0], 1000.0);
}

TEST_F(ParamBridgeTest, TheThreeResetFormsAndTheirEntries)
{
    CParamBridge* b = open(kOutGain);
    CParamBridge* x = at<CParamBridge>("b");
    ASSERT_EQ(b, x);
    const double def = b->getDefaultValue(0, 0);
    // Moves both groups off the default, so that each reset has something to undo, and pumps so
    // that the history has settled before it is counted.
    const auto change = [&]
    {
        b->setValues(0, 0, one(3.0));
        b->setValues(1, 0, one(3.0));
        pump();
    };
    change();
    size_t before = history().size();
    // Plain: no entry.
    b->resetValues(0, 0, -1, false, false);
    pump();
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, 0), def);
    EXPECT_EQ(history().size(), before);
    // Own entry titled with the group.
    change();
    before = history().size();
    b->resetValues(1, 0, -1, true, false);
    pump();
    ASSERT_EQ(history().size(), before + 1);
    // Group index 1 is shown as 2.
    EXPECT_EQ(history().back(), "Out Gain reset (2)");
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 1, 0), def);
    // A given entry.
    change();
    // The entry is made here, so it is also submitted here: resetValues only adds to it, even
    // though its own-entry flag is set.
    const uint32_t u = client()->createUndoData(CString("Given"), false, 0xFFFFFFFF);
    b->resetValues(0, 0, int32_t(u), true, false);
    client()->submitUndoData(u, CString());
    pump();
    EXPECT_EQ(history().back(), "Given");
    // With an entry open the reset joins it and nothing is created or submitted.
    change();
    b->beginChange(0, 0, -1, nullptr, false);
    // Cleared after beginChange, which creates undo data itself and would spoil the count of 0
    // below.
    Tap::get().lines.clear();
    b->resetValues(0, 0, -1, true, false);
    EXPECT_TRUE(b->isChanged());
    EXPECT_EQ(Tap::get().count("ui> create-undo-data") + Tap::get().count("ui> submit-undo-data"), 0u);
    b->endChange();
    pump();
    EXPECT_EQ(history().back(), "Out Gain change (1)");
    // The reset event with group -1 keeps its meaning: all groups.
    change();
    CAttrMap args;
    // In the reset event -1 stands for all groups, so both go back to the default and the title
    // names none. In direct writes the same -1 sends nothing, as a later test shows.
    qrvAttrStore(*qrvAttrMapGet(args, "group"), CAttrValue::ofInt(-1));
    qrvAttrStore(*qrvAttrMapGet(args, "element"), CAttrValue::ofInt(0));
    qrvAttrStore(*qrvAttrMapGet(args, "do-create-undo"), CAttrValue::ofBool(true));
    ASSERT_EQ(b->runEvent(CString("reset"), args), nullptr);
    pump();
    EXPECT_EQ(history().back(), "Out Gain reset");
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, 0), def);
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 1, 0), def);
}

TEST_F(ParamBridgeTest, EntriesAreReplacedDroppedAndNeverLeftPending)
{
    CParamBridge* b = open(kOutGain);
    // Read now, because the bridge is gone by the time the unlisten message is looked for.
    const std::string id = std::to_string(b->listenerId());
    Tap::get().lines.clear();
    // Ending a change that was never begun must send nothing.
    b->endChange();
    EXPECT_TRUE(Tap::get().lines.empty());
    b->beginChange(0, 0, -1, nullptr, false);
    // A second begin drops the entry still open before making its own, so one is removed and one
    // stays pending.
    b->beginChange(0, 0, -1, nullptr, false);
    EXPECT_EQ(Tap::get().count("ui> remove-undo-data"), 1u);
    b->setValues(0, 0, one(2.0));
    pump();
    EXPECT_EQ(base->getPendingUndoCount(), 1);
    // Closing the editor during a change has to remove the open entry and stop listening;
    // otherwise the pending count would stay at 1.
    closeEditor(editors.back());
    EXPECT_EQ(Tap::get().count("ui> remove-undo-data"), 2u);
    EXPECT_EQ(Tap::get().count("ui> unlisten-param " + id), 1u);
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

TEST_F(ParamBridgeTest, ABridgeGoneLeavesNoEntryOfItsNameInTheRegistry)
{
    CParamBridge* b = open(kOutGain);
    b->setValues(0, 0, one(2.0));
    pump();
    ASSERT_FALSE(watcher()->events.empty());
    // Registry and name are fetched while the bridge is alive, since it must not be used after
    // destroy.
    CEventRegistry* registry = b->eventRegistry();
    const CString name = b->getFullName();
    watcher()->unlistenObject(name, CString("param-change"));
    // The bridge holds its entry between changes, listened to or not, and lets it go with itself.
    ASSERT_NE(registry->senders.find(name), nullptr);
    b->destroy();
    EXPECT_EQ(registry->senders.find(name), nullptr);
}

TEST_F(ParamBridgeTest, SwitchingTheParameterUnlistensAndWaitsForTheNewDescription)
{
    CParamBridge* b = open(kOutGain);
    // The switch gives the bridge a new listener, so the old id is kept to check that exactly this
    // one is let go.
    const int32_t old = b->listenerId();
    Tap::get().lines.clear();
    ASSERT_EQ(b->setAttributeText(CString("param"), CString((kMod + "valve-fx").c_str()), true), nullptr);
    // Two messages and no more, with the old listener leaving before the new one joins.
    ASSERT_EQ(Tap::get().lines.size(), 2u);
    EXPECT_EQ(Tap::get().lines[0], "ui> unlisten-param " + std::to_string(old));
    EXPECT_EQ(Tap::get().lines[1].rfind("ui> listen-param", 0), 0u);
    // The old description must not be used for the new parameter, so there is none until the
    // answer arrives.
    EXPECT_EQ(b->info(), nullptr);
    pump();
    ASSERT_NE(b->info(), nullptr);
    EXPECT_EQ(utf8(b->info()->visualName), "Valve FX");
}

TEST_F(ParamBridgeTest, NoGroupMeansNoSendAndDefaultReads)
{
    CParamBridge* b = open(kOutGain);
    // Group 0 is moved to 3.0 first, so a read for group -1 that wrongly fell back to group 0
    // would not give the default.
    b->setValues(0, 0, one(3.0));
    pump();
    Tap::get().lines.clear();
    const double v = 2.0;
    // Tries the ways to write one after another: by array, by value set, by text and as a change
    // of a whole group.
    b->setValues(-1, 0, 1, &v, false, true);
    b->setValues(-1, 0, one(2.0));
    b->setValueFromText(-1, 0, 0, CString("1"));
    b->changeGroupValues(-1, 0, -1);
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
    SUIParamValues out;
    b->getValues(-1, 0, out);
    EXPECT_DOUBLE_EQ(out[0], b->getDefaultValue(0, 0));
    EXPECT_EQ(b->getElementCount(-1), 0);
}

TEST_F(ParamBridgeTest, EachChangeCarriesItsOwnArgumentsWhateverAHandlerDidToTheLastOnesMap)
{
    // What the watcher does to the event map after recording it: names to take out and names to
    // put in.
    struct SCase
    {
        std::vector<const char*> removes;
        std::vector<const char*> adds;
    };
    const SCase cases[] = {
        {{}, {}},
        {{}, {"extra"}},
        {{"group"}, {"extra"}},
        {{"sender", "element-count"}, {"extra", "zz"}},
        // Names of the same length as the kept ones, differing only near their end.
        {{"element-offset"}, {"element-offsex"}},
        {{"sender"}, {"sendes"}},
        {{"group", "element-offset", "element-count", "is-replacing", "sender", "event-name"},
         {"a", "b", "c", "d", "e", "f"}},
    };
    // Each case gets an editor of its own, so a map altered in one case cannot affect the next.
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.removes.empty() ? "-" : c.removes[0]) + " " +
                     (c.adds.empty() ? "-" : c.adds[0]));
        CParamBridge* b = open(kOutGain);
        ASSERT_NE(b, nullptr);
        const std::string names = qrvStringNarrowCopy(b->getFullName()).data8() + std::string(" param-change");
        CChangeWatcher* w = watcher();
        w->removes = c.removes;
        w->adds = c.adds;
        const double value = 1.0;
        // The first round meets an untouched map; rounds two and three follow a handler that has
        // already altered one, and must still deliver full arguments.
        for (int32_t round = 0; round < 3; ++round)
        {
            w->events.clear();
            w->names.clear();
            // Gives the events "0 0 1 0", "1 1 1 0" and "0 2 1 0". The count of 1 holds only while
            // the element is not past the stored ones, since a gap would be filled and widen the
            // range.
            b->setValues(round % 2, round, 1, &value, false, true);
            ASSERT_FALSE(w->events.empty());
            EXPECT_EQ(w->events[0], std::to_string(round % 2) + " " + std::to_string(round) + " 1 0");
            EXPECT_EQ(w->names[0], names);
            pump();
        }
        closeEditor(editors.back());
    }
}

TEST_F(ParamBridgeTest, ChangesWaitingTogetherReachEachBridgeOneByOneInTheOrderTheyWereMade)
{
    openEditor(bridgeXml("g", kOutGain) + bridgeXml("f", kXFreq) + "<test:change-watcher name=\"w\"/>");
    CParamBridge* g = at<CParamBridge>("g");
    CParamBridge* f = at<CParamBridge>("f");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(f, nullptr);
    for (CParamBridge* b : {g, f})
        watcher()->listenObject(b->getFullName(), CString("param-change"), CString("seen"));
    // Lets pending work finish before the records are cleared, so that only the changes made below
    // are counted.
    pump();
    watcher()->events.clear();
    watcher()->names.clear();
    // Remembers the position instead of clearing, and the search for update messages starts from
    // it.
    const size_t before = Tap::get().lines.size();

    // Three groups of the gain, one of the frequency, one more of the gain: no poll in between.
    struct SChangeMade
    {
        CParamBridge* bridge;
        // A reference, good only because the strings it is bound to outlive the array.
        const std::string& param;
        uint32_t group;
        std::vector<double> values;
    };
    const SChangeMade made[] = {
        {g, kOutGain, 0, {1.5, 2.5}}, {g, kOutGain, 1, {0.5}},      {g, kOutGain, 2, {2.0, 0.25}},
        {f, kXFreq, 0, {300.0}},      {g, kOutGain, 3, {3.0, 1.0}},
    };
    for (const SChangeMade& c : made)
        setAudio(c.param, c.values, c.group);
    pump();

    // The gain's first three travel as one message; each change still reaches its bridge by itself.
    size_t updates = 0;
    for (size_t i = before; i < Tap::get().lines.size(); ++i)
        updates += Tap::get().lines[i].rfind("<au update-param ", 0) == 0;
    // One message for gain groups 0 to 2, one for the frequency, one for gain group 3. The last
    // cannot join the first without overtaking the frequency change.
    EXPECT_EQ(updates, 3u);
    std::vector<std::string> expected, names;
    for (const SChangeMade& c : made)
    {
        // Group 2 of the gain with two values becomes "2 0 2 0".
        expected.push_back(std::to_string(c.group) + " 0 " + std::to_string(c.values.size()) + " 0");
        names.push_back(qrvStringNarrowCopy(c.bridge->getFullName()).data8() + std::string(" param-change"));
        for (uint32_t e = 0; e < c.values.size(); ++e)
        {
            SUIParamValues v;
            c.bridge->getValues(int32_t(c.group), int32_t(e), v);
            EXPECT_EQ(v[0], audioValue(c.param, c.group, e)) << c.param << " " << c.group << " " << e;
        }
    }
    // Comparing whole lists checks order and number together: an extra, missing or swapped event
    // fails here.
    EXPECT_EQ(watcher()->events, expected);
    EXPECT_EQ(watcher()->names, names);
}

} // namespace
} // namespace uitest
