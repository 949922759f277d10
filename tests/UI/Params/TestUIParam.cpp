// The handle and its owner's mixin on bridges of the product's parameters, shared attributes and
// simple attributes.
#include <algorithm>

#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Checks what a parameter handle tells its owner and what it writes to its binding, be that a
// bridge, a shared attribute or a simple attribute of its own. Tests open markup with a recording
// owner around one or more handles, act on a handle or on the audio side, pump, then compare the
// owner's call list, the tap's messages, the undo history and the stored values. Recorders such as
// the call list and the tap keep growing, so tests clear them or take a base count before the step
// they measure. A handle is usable with a bridge only once the parameter's description has
// arrived.
class UIParamTest : public UIParamHarness
{
protected:
    COwner* owner(const std::string& path = "owner") { return at<COwner>(path); }
    CUIParam* handle(const std::string& path = "owner.p") { return at<CUIParam>(path); }
    static SUIParamValues one(double v)
    {
        // The key is the element index relative to the handle, not to the parameter.
        SUIParamValues values;
        values[0] = v;
        return values;
    }
};

TEST_F(UIParamTest, ABridgeHandleIsAnnouncedInactiveAndTurnsActiveWithTheDescription)
{
    // Passing false leaves the description undelivered until the pump below, so the inactive phase
    // can be observed.
    openEditor(bridgeXml("outgain", kOutGain) + "<test:owner name=\"owner\"><ui:ui-param name=\"p\" "
                                                "bridge=\"ui.outgain\" element=\"1\"/></test:owner>",
               false);
    CUIParam* p = handle();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isActive());
    ASSERT_GE(owner()->calls.size(), 3u);
    // The order is part of the contract: an owner learns of the handle first, then that it is
    // inactive, then that it should show a value. The trailing "0 0" is an offset and count that
    // name no particular elements.
    EXPECT_EQ(owner()->calls[0], "attach p");
    EXPECT_EQ(owner()->calls[1], "deactivated p");
    EXPECT_EQ(owner()->calls[2], "changed p 0 0");
    // Writes before the description change nothing anywhere.
    p->setValues(0, -1, one(3.5));
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
    pump();
    EXPECT_TRUE(p->checkActive());
    EXPECT_EQ(owner()->count("activated p"), 1u);
    p->setValues(0, -1, one(3.5));
    pump();
    // The handle is bound with element="1", so its element 0 is element 1 of the parameter in
    // group 0.
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0, 1), 3.5);
    EXPECT_DOUBLE_EQ(p->getValues(0, -1)[0], 3.5);
    // The gain's plain values are linear factors.
    EXPECT_DOUBLE_EQ(p->getMinValue(0), at<CParamBridge>("outgain")->info()->getMin(0));
    // 6.3096 is the linear factor for 16 dB, 10 to the power 16/20.
    EXPECT_NEAR(p->getMaxValue(0), 6.3096, 1e-4);
}

TEST_F(UIParamTest, BindingsFollowTheGroupSelectorAndElementAttributes)
{
    struct Case
    {
        std::string attrs;
        int32_t group;
        bool active;
        bool selector;
    };
    // A number as group-selector fixes the group, an empty text means group 0, and a path follows
    // that selector's current group. A negative element leaves the handle inactive although its
    // bridge is fine.
    const Case cases[] = {
        {"bridge=\"ui.outgain\" group-selector=\"2\"", 2, true, false},
        {"bridge=\"ui.outgain\" group-selector=\"\"", 0, true, false},
        {"bridge=\"ui.outgain\" group-selector=\"ui.sel\"", 1, true, true},
        {"bridge=\"ui.outgain\" element=\"-1\"", 0, false, false},
        // Both bindings: the shared attribute wins and the bridge is never looked up.
        {"shared-attribute=\"ui.sa\" bridge=\"ui.nowhere\"", 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attrs);
        openEditor(bridgeXml("outgain", kOutGain) +
                   "<core:shared-attribute name=\"sa\" storage-type=\"local\" data-name=\"ui-param-test\" "
                   "attribute=\"value\" "
                   "def-value=\"0.25\"/>"
                   "<ui:param-group-selector name=\"sel\" interface-client=\"ui.interface-client\" "
                   "group-index=\"1\"/>"
                   "<test:owner name=\"owner\"><ui:ui-param name=\"p\" " +
                   c.attrs + "/></test:owner>");
        CUIParam* p = handle();
        ASSERT_NE(p, nullptr);
        if (c.selector)
        {
            // The selector's group-index applies before its init resets it; choose a group now.
            ASSERT_EQ(at<CParamGroupSelector>("sel")->setGroup(1), nullptr);
        }
        EXPECT_EQ(p->group(), c.group);
        EXPECT_EQ(p->checkActive(), c.active);
        // Only a path yields a selector object; a fixed group number does not.
        EXPECT_EQ(p->groupSelector() != nullptr, c.selector);
        closeEditor(editors.back());
    }
}

TEST_F(UIParamTest, ParamChangeConcernsTheHandleByGroupFlagsAndSingleGroup)
{
    struct Case
    {
        std::string bridge;
        std::string attrs;
        int32_t group;
        int32_t replacing;
        bool concerns;
        std::string expected;
        int32_t offset = 0;
    };
    // The handle shows group 0. Group 9999 reaches it like a change to all groups, and group 1
    // only with the any-group flag. The kXFreq row gets through with group 3 because that
    // parameter has a single group. A replacing change is reported as "0 0" whatever its range,
    // while an offset of 1 is passed on unchanged as "1 2".
    const Case cases[] = {
        {kOutGain, "", 9999, 0, true, "changed p 0 2"},
        {kOutGain, "", 0, 0, true, "changed p 0 2"},
        {kOutGain, "", 1, 0, false, ""},
        {kOutGain, "is-update-on-any-group=\"true\"", 1, 0, true, "changed p 0 2"},
        {kXFreq, "", 3, 0, true, "changed p 0 2"},
        {kOutGain, "", 0, 1, true, "changed p 0 0"},
        {kOutGain, "", 0, 0, true, "changed p 1 2", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bridge + " " + c.attrs + " " + std::to_string(c.group));
        openEditor(bridgeXml("b", c.bridge) +
                   "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.b\" " + c.attrs +
                   "/></test:owner>");
        // Drops the announcements made while opening, so the count below covers this one event.
        owner()->calls.clear();
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "group"), CAttrValue::ofInt(c.group));
        qrvAttrStore(*qrvAttrMapGet(args, "element-offset"), CAttrValue::ofInt(c.offset));
        qrvAttrStore(*qrvAttrMapGet(args, "element-count"), CAttrValue::ofInt(2));
        qrvAttrStore(*qrvAttrMapGet(args, "is-replacing"), CAttrValue::ofInt(c.replacing));
        // The event is posted on the bridge by hand, so group, range and replacing flag can be
        // combined freely without any audio value changing.
        ASSERT_EQ(at<CParamBridge>("b")->postEventArgs(CString("param-change"), args, false), nullptr);
        EXPECT_EQ(owner()->count("changed"), c.concerns ? 1u : 0u);
        if (c.concerns)
        {
            EXPECT_EQ(owner()->calls.back(), c.expected);
        }
        closeEditor(editors.back());
    }
}

TEST_F(UIParamTest, AnAudioChangeReachesTheHandlesItConcernsAndEveryOtherListener)
{
    // Through the bridge's own dispatch: handles of other groups are passed over before their calls
    // are queued, the flags and a selector's current group still count, other listeners hear all.
    openEditor(bridgeXml("b", kOutGain) +
               "<ui:param-group-selector name=\"sel\" interface-client=\"ui.interface-client\"/>"
               "<test:owner name=\"owner\"><ui:ui-param name=\"g0\" bridge=\"ui.b\"/>"
               "<ui:ui-param name=\"g1\" bridge=\"ui.b\" group-selector=\"1\"/>"
               "<ui:ui-param name=\"any\" bridge=\"ui.b\" is-update-on-any-group=\"true\"/>"
               "<ui:ui-param name=\"sel\" bridge=\"ui.b\" group-selector=\"ui.sel\"/></test:owner>"
               "<test:listener name=\"l\" listen=\"ui.b\" events=\"param-change\"/>");
    // Moves the handle "owner.sel" to group 1 along with the selector. It has the same short name
    // as the selector "ui.sel" but another path.
    ASSERT_EQ(at<CParamGroupSelector>("sel")->setGroup(1), nullptr);
    pump();
    struct Case
    {
        uint32_t group;
        std::vector<std::string> told;
    };
    // The names are listed in alphabetical order, because the calls are sorted before they are
    // compared.
    const Case cases[] = {
        {1, {"any", "g1", "sel"}},
        {0, {"any", "g0"}},
        {2, {"any"}},
    };
    // The listener has already counted events from opening, so its count is checked against this
    // base.
    int expectedEvents = at<CListener>("l")->events;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.group);
        owner()->calls.clear();
        setAudio(kOutGain, {1.5, 2.5}, c.group);
        pump();
        std::vector<std::string> told;
        for (const std::string& call : owner()->calls)
        {
            ASSERT_EQ(call.rfind("changed ", 0), 0u) << call;
            // Cuts the handle's name out of the call: "changed g0 0 2" has its name from position
            // 8 up to the next blank, giving "g0".
            told.push_back(call.substr(8, call.find(' ', 8) - 8));
        }
        // The order in which handles are told is left open; only who is told counts.
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, c.told);
        // One more event in every case, even for group 2, where only the any-group handle is told.
        EXPECT_EQ(at<CListener>("l")->events, ++expectedEvents);
    }
}

TEST_F(UIParamTest, SimpleAttributesMapTheirRangeAndKeepFourDecimals)
{
    openEditor(
        "<test:owner name=\"owner\">"
        "<ui:ui-param name=\"p\" is-simple-attr=\"true\" simple-min-value=\"0.4\" simple-max-value=\"1\" "
        "simple-def-value=\"0.55\"/>"
        "<ui:ui-param name=\"flat\" is-simple-attr=\"true\" simple-min-value=\"2\" simple-max-value=\"2\"/>"
        "<ui:ui-param name=\"t\" is-simple-attr=\"true\" shared-attribute-value=\"true\"/>"
        "</test:owner>"
        "<test:listener name=\"l\"/>");
    CUIParam* p = handle();
    ASSERT_NE(p, nullptr);
    ui(".l")->listenObject(p->getFullName(), CString("value-changed"), CString("seen"));
    // 0.5 lies halfway in the range from 0.4 to 1: 0.4 + 0.5 * 0.6 = 0.7, stored as text with four
    // decimals. Reading divides it back to 0.5.
    p->setNormValues(0, -1, one(0.5));
    EXPECT_EQ(utf8(p->valueText()), "0.7000");
    EXPECT_EQ(utf8(p->getAttrString("shared-attribute-value")), "0.7000");
    EXPECT_DOUBLE_EQ(p->getNormValues(0, -1)[0], 0.5);
    EXPECT_DOUBLE_EQ(p->getValues(0, -1)[0], 0.7);
    EXPECT_DOUBLE_EQ(p->getMinValue(0), 0.0);
    EXPECT_DOUBLE_EQ(p->getMaxValue(0), 1.0);
    // A plain write is mapped into the range too: 0.4 + 0.25 * 0.6 = 0.55.
    p->setValues(0, -1, one(0.25));
    EXPECT_EQ(utf8(p->valueText()), "0.5500");
    // A normalised value above 1 ends at the range's maximum.
    p->setNormValues(0, -1, one(2.0));
    EXPECT_EQ(utf8(p->valueText()), "1.0000");
    p->resetToDefault(0, true, false, -1, -1);
    EXPECT_EQ(utf8(p->valueText()), "0.5500");
    // Four changes were made, three writes and one reset, and each is one event.
    EXPECT_EQ(at<CListener>("l")->events, 4);
    CUIParam* flat = handle("owner.flat");
    flat->setAttrText(CString("2"), true);
    // Minimum and maximum are equal here, so the range has no width to divide by; the normalised
    // value is then 0.
    EXPECT_DOUBLE_EQ(flat->getNormValues(0, -1)[0], 0.0);
    CUIParam* t = handle("owner.t");
    // The words "true" and "false" are stored as "1" and "0", so a simple attribute can serve as
    // an on/off value.
    EXPECT_EQ(utf8(t->valueText()), "1");
    EXPECT_DOUBLE_EQ(t->getValues(0, -1)[0], 1.0);
    ASSERT_EQ(t->setAttrText(CString("false"), true), nullptr);
    EXPECT_EQ(utf8(t->valueText()), "0");
    EXPECT_EQ(t->getElementCount(-1), 1);
    EXPECT_EQ(owner()->count("changed t"), 3u);
}

TEST_F(UIParamTest, SharedAttributeHandlesWriteTheSettingAndReadItBackLive)
{
    openEditor("<core:shared-attribute name=\"sa\" storage-type=\"local\" data-name=\"ui-param-test-live\" "
               "attribute=\"value\" def-value=\"0.25\"/>"
               "<test:owner name=\"owner\"><ui:ui-param name=\"p\" shared-attribute=\"ui.sa\" "
               "shared-attribute-value=\"{*/ui.sa value}\"/></test:owner>");
    CUIParam* p = handle();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->checkActive());
    EXPECT_EQ(owner()->count("activated p"), 1u);
    // A local shared attribute can still hold a value from an earlier run. The reset puts it at
    // its def-value, 0.25, before anything is compared.
    p->resetToDefault(0, true, false, -1, -1);
    pump();
    EXPECT_DOUBLE_EQ(p->getValues(0, -1)[0], 0.25);
    p->setNormValues(0, -1, one(0.3));
    pump();
    // The text comes through the live reference to the shared attribute, so the write has gone to
    // the setting and back to the handle.
    EXPECT_EQ(utf8(p->valueText()), "0.3000");
    EXPECT_DOUBLE_EQ(p->getNormValues(0, -1)[0], 0.3);
    EXPECT_GE(owner()->count("changed p 0 0"), 2u);
}

TEST_F(UIParamTest, NestedChangeGroupsMakeOneEntryAndEmptyOnesNone)
{
    openEditor(bridgeXml("outgain", kOutGain) +
               "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\"/></test:owner>");
    CUIParam* p = handle();
    const size_t before = history().size();
    // An empty change group opens nothing.
    p->openChangeGroup(0, -1, nullptr, false);
    p->endChange(false);
    EXPECT_EQ(Tap::get().count("ui> create-undo-data"), 0u);
    // An end at depth 0 is ignored: the counter does not wrap and the next gesture still closes.
    p->endChange(false);
    EXPECT_EQ(p->changeDepth(), 0u);
    const std::vector<int32_t> groups{0};
    p->openChangeGroup(0, -1, &groups, false);
    // The inner group is opened with other arguments than the outer one. It still only deepens the
    // nesting and starts no undo entry of its own.
    p->openChangeGroup(1, 7, nullptr, true);
    p->setValues(0, -1, one(2.0));
    p->setValues(0, -1, one(4.0));
    p->endChange(false);
    // The inner end merely lowers the depth; submitting waits for the outermost end.
    EXPECT_EQ(Tap::get().count("ui> submit-undo-data"), 0u);
    p->endChange(false);
    pump();
    EXPECT_EQ(Tap::get().count("ui> create-undo-data"), 1u);
    EXPECT_EQ(Tap::get().count("ui> submit-undo-data"), 1u);
    // Both writes are sent separately even though they share one undo entry, so the audio side
    // follows a gesture while it lasts.
    EXPECT_EQ(Tap::get().count("ui> change-param"), 2u);
    ASSERT_EQ(history().size(), before + 1);
    // The number in the title is the group counted from 1, so group 0 appears as "(1)".
    EXPECT_EQ(history().back(), "Out Gain change (1)");
    EXPECT_EQ(base->getPendingUndoCount(), 0);
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 0), 4.0);
}

/// An owner that, on the first change it is told of at each nesting level, has the bridge post the
/// next level's change from inside the handler, so later handles of the outer change are told by the
/// inner one. Level k: element offset k, count k + 1, replacing on odd levels.
class CNestingOwner : public COwner
{
public:
    CError* onUIParamChanged(CUIParam* p, int32_t offset, int32_t count) override
    {
        // The bridge is assigned only after the editor is open. Until then the calls made during
        // opening go to the ordinary recording and do not start the nesting.
        if (bridge == nullptr) return COwner::onUIParamChanged(p, offset, count);
        seen.push_back(std::to_string(offset) + " " + std::to_string(count));
        names.push_back(utf8(p->getName()));
        // The level is raised before posting, so calls arriving from inside `post` already compare
        // with the new one. Later calls of the innermost change find no level left, which ends the
        // recursion.
        if (offset == level && level + 1 < levels) post(++level);
        return nullptr;
    }
    void post(int32_t k)
    {
        const CAudioParamInfo* info = bridge->info();
        // The buffer holds k + 1 elements at the parameter's minimum. The span only points to it,
        // so it must live until the update call below returns.
        std::vector<double> values(size_t(k + 1) * size_t(info->elementSize), info->getMin(0));
        CAudioParamValueSpan span;
        span.firstElement = uint32_t(k);
        span.elementCount = k + 1;
        // A truncating update is the replacing kind, which handles report as "0"-count changes, as
        // the expected texts below show.
        span.truncate = uint8_t(k % 2);
        span.values = values.data();
        span.elementSize = info->elementSize;
        span.dataType = info->dataType;
        span.isSingleGroup = info->isSingleGroup ? 1 : 0;
        span.isSingleElement = info->isSingleElement ? 1 : 0;
        bridge->onParamUpdate(span);
    }

    CParamBridge* bridge = nullptr;
    int32_t level = 0;
    int32_t levels = 0;
    std::vector<std::string> seen;
    std::vector<std::string> names;

    static CObject* create() { return qrvCreateObject<CNestingOwner>(); }
};

TEST_F(UIParamTest, HandlesOfAnOuterChangeLeftWaitingAreToldTheInnerOne)
{
    // A function-level static registers the type once, however often the test runs in this
    // process. The table is static too, so its entries outlive the call, and an entry with an
    // empty name ends it.
    static const bool registered = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:nesting-owner", CNestingOwner::create, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    ASSERT_TRUE(registered);
    // Two levels stay within the maps the bridges keep; six go beyond them.
    for (const int32_t levels : {2, 6})
    {
        SCOPED_TRACE(levels);
        openEditor(bridgeXml("outgain", kOutGain) +
                   "<test:nesting-owner name=\"owner\"><ui:ui-param name=\"a\" bridge=\"ui.outgain\"/>"
                   "<ui:ui-param name=\"b\" bridge=\"ui.outgain\"/><ui:ui-param name=\"c\" "
                   "bridge=\"ui.outgain\" group-selector=\"1\"/></test:nesting-owner>");
        auto* o = at<CNestingOwner>("owner");
        ASSERT_NE(o, nullptr);
        // Set only now, with the opening calls already over; `levels` must also be set before the
        // first post.
        o->bridge = at<CParamBridge>("outgain");
        ASSERT_NE(o->bridge->info(), nullptr);
        o->levels = levels;
        o->post(0);
        // Each level's first call sees that level and starts the next; every call after the
        // innermost started sees the innermost. The handle of group 1 is told nothing.
        const auto said = [](int32_t k)
        { return std::to_string(k) + " " + std::to_string(k % 2 ? 0 : k + 1); };
        std::vector<std::string> expected;
        for (int32_t k = 0; k < levels; ++k)
            expected.push_back(said(k));
        // For two levels the full list is "0 1", "1 0", then "1 0" twice: four calls, two handles
        // times two levels.
        expected.insert(expected.end(), size_t(levels), said(levels - 1));
        EXPECT_EQ(o->seen, expected);
        // Each handle of group 0 is told once per level, so none is skipped or told twice for a
        // change, whichever level's values it ends up seeing.
        EXPECT_EQ(std::count(o->names.begin(), o->names.end(), "a"), levels);
        EXPECT_EQ(std::count(o->names.begin(), o->names.end(), "b"), levels);
        closeEditor(editors.back());
    }
}

TEST_F(UIParamTest, AHandleShowingNoGroupWritesResetsAndCopiesNothing)
{
    openEditor(
        bridgeXml("outgain", kOutGain) +
        "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\" group-selector=\"-1\"/>"
        "<ui:ui-param name=\"q\" bridge=\"ui.outgain\" element=\"-1\"/></test:owner>");
    CUIParam* p = handle();
    // A group-selector of -1 is kept as the group and not turned into 0, so the calls below have
    // no group to act on.
    EXPECT_EQ(p->group(), -1);
    Tap::get().lines.clear();
    // Every way of writing is tried inside one change group. As none of them sends anything,
    // closing it leaves no pending undo data either.
    p->openChangeGroup(0, -1, nullptr, false);
    p->setValues(0, -1, one(5.0));
    p->setNormValues(0, -1, one(0.9));
    p->setValueFromText(0, CString("3"), 0);
    p->resetToDefault(0, true, false, -1, -1);
    p->copyToGroup(1);
    p->copyFromGroup(1);
    p->endChange(false);
    // A handle made inactive by its element resets nothing either.
    handle("owner.q")->resetToDefault(0, true, false, 0, -1);
    pump();
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
    EXPECT_EQ(Tap::get().count("ui> reset-param"), 0u);
    EXPECT_EQ(base->getPendingUndoCount(), 0);
    // Reads of group -1 give the defaults, not a stored group.
    EXPECT_DOUBLE_EQ(p->getValues(0, -1)[0], at<CParamBridge>("outgain")->getDefaultValue(0, 0));
}

TEST_F(UIParamTest, CopyBetweenGroupsReplacesTheTargetAsOneEntry)
{
    openEditor(bridgeXml("outgain", kOutGain) +
               "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\"/></test:owner>");
    // Two different values, so a copy that took only the first element or mixed up their order
    // would show.
    setAudio(kOutGain, {5.0, 0.5}, 0);
    pump();
    const size_t before = history().size();
    handle()->copyToGroup(1);
    pump();
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 1, 0), 5.0);
    EXPECT_DOUBLE_EQ(audioValue(kOutGain, 1, 1), 0.5);
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Out Gain change (2)");
    // The handle already shows group 0, so source and target are the same group and no entry is
    // made.
    handle()->copyToGroup(0);
    EXPECT_EQ(history().size(), before + 1);
}

TEST_F(UIParamTest, RegisteredOwnersSeeActivityAndDisabledStateOverRequiredHandles)
{
    // The registrations differ on purpose. Owner a lists a missing handle, an optional one marked
    // with "?" and ".p" twice; b tolerates the missing handle through allow-absent; c is disabled
    // by its own attribute; d registers nothing.
    openEditor(
        bridgeXml("outgain", kOutGain) +
            "<test:owner name=\"a\" register=\".p,.missing,?.opt,.p\"><ui:ui-param name=\"p\" "
            "bridge=\"ui.outgain\"/>"
            "<ui:ui-param name=\"opt\" bridge=\"ui.outgain\"/></test:owner>"
            "<test:owner name=\"b\" register=\".p,.missing\" allow-absent=\"true\"><ui:ui-param name=\"p\" "
            "bridge=\"ui.outgain\"/></test:owner>"
            "<test:owner name=\"c\" register=\".p\" is-disabled=\"true\"><ui:ui-param name=\"p\" "
            "bridge=\"ui.outgain\"/></test:owner>"
            "<test:owner name=\"d\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\"/></test:owner>",
        false);
    COwner* a = owner("a");
    COwner* b = owner("b");
    COwner* c = owner("c");
    COwner* d = owner("d");
    // Before the description: every required handle is inactive.
    EXPECT_FALSE(b->isActive);
    EXPECT_TRUE(b->disabled);
    EXPECT_EQ(b->count("id-changed"), 0u);
    pump();
    // A required registration without a handle keeps the owner inactive and disabled.
    EXPECT_FALSE(a->isActive);
    EXPECT_TRUE(a->disabled);
    EXPECT_EQ(a->count("id-changed"), 0u);
    EXPECT_EQ(a->registeredUIParam(0), at<CUIParam>("a.p"));
    // Index 3 is the repeated ".p". The handle keeps its first id, 0, and the duplicate slot stays
    // empty.
    EXPECT_EQ(a->registeredUIParam(3), nullptr);
    // Allowing it absent: active, enabled, changes dispatched by id; activity told once.
    EXPECT_TRUE(b->isActive);
    EXPECT_FALSE(b->disabled);
    EXPECT_EQ(b->count("activity 1"), 1u);
    // An owner with registrations gets the combined activity in place of the single handle's
    // "activated" call.
    EXPECT_EQ(b->count("activated"), 0u);
    b->calls.clear();
    at<CUIParam>("b.p")->setValues(0, -1, one(1.0));
    // The local echo comes first, the audio side's update after it.
    ASSERT_FALSE(b->calls.empty());
    // The call carries the registration id, then offset and count: handle 0, one element from 0.
    EXPECT_EQ(b->calls.front(), "id-changed 0 0 1");
    // The owner's own "is-disabled" keeps it disabled.
    EXPECT_TRUE(c->isActive);
    EXPECT_TRUE(c->disabled);
    // Without registrations: the plain notifications, never disabled or active.
    EXPECT_FALSE(d->isActive);
    EXPECT_EQ(d->disableCalls, 0);
    EXPECT_EQ(d->count("id-changed") + d->count("activity"), 0u);
    EXPECT_EQ(d->count("activated p"), 1u);
}

TEST_F(UIParamTest, AGestureOnAnExportedParameterReachesTheHostOnce)
{
    openEditor(bridgeXml("outgain", kOutGain) +
               "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\"/></test:owner>");
    instance->begins = instance->ends = instance->performs = 0;
    Tap::get().lines.clear();
    CUIParam* p = handle();
    p->openChangeGroup(0, -1, nullptr, false);
    // The pumps between the writes give the host time to see separate values, so a begin or end
    // repeated for each of them would be counted.
    for (double v : {1.0, 2.0, 3.0})
    {
        p->setValues(0, -1, one(v));
        pump();
    }
    p->endChange(false);
    pump();
    EXPECT_EQ(instance->begins, 1);
    EXPECT_EQ(instance->ends, 1);
    EXPECT_GE(instance->performs, 1);
    const std::vector<std::string> host = Tap::get().named("host");
    ASSERT_FALSE(host.empty());
    // Searching backwards from position 0 tests for a prefix. With the counts above it shows that
    // all other host calls lie between the one begin and the one end.
    EXPECT_EQ(host.front().rfind("host begin", 0), 0u);
    EXPECT_EQ(host.back().rfind("host end", 0), 0u);
    // The tap marks a host call that came from another thread; none of this gesture's calls may
    // carry that mark.
    for (const std::string& line : host)
        EXPECT_EQ(line.find("other thread"), std::string::npos) << line;
}

} // namespace
} // namespace uitest
