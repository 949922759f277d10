/*
 * Checks how definition objects read their attributes and children and turn them into running
 * audio processes, links and bypass states. The fixture builds definitions by tag under a root
 * object, and the error text of the latest build is kept for the test to compare. Many tests run a
 * table of attribute sets against an expected error or value, an empty error text meaning success.
 * The test of process creation goes furthest: it takes a definition through child collection,
 * creation, parameter binding and deletion, and follows the names it claims in the collector.
 */
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "GraphTestSupport.h"

using namespace qrvtest;

namespace
{

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Keeps a shared object tree beside the graph fixture for the time of a test, and builds
// definitions with the make and param helpers.
class Defs : public GraphTest
{
public:
    void SetUp() override
    {
        GraphTest::SetUp();
        // Parameter descriptions find their converter in the shared tree.
        previousShared = qrvSharedObject;
        // The tree has to be in place before a test calls param, whose converter attribute points
        // to shared::cvt.plain, the object made at the end of this setup.
        shared = new CObject();
        shared->initAsRoot(nullptr);
        qrvSharedObject = shared;
        CObject* cvt = make(shared, "core:object", "cvt", {});
        make(cvt, "audio:cvt-real", "plain", {});
    }
    void TearDown() override
    {
        // The global pointer goes back first, so that it does not refer to the tree while that is
        // being destroyed. The base fixture is taken down last, in reverse order of the setup.
        qrvSharedObject = previousShared;
        shared->destroy();
        GraphTest::TearDown();
    }

    /// Adds a child with attributes and runs init (and, with children done, initChilds).
    CObject* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs, bool finish = true)
    {
        CObject* made = nullptr;
        EXPECT_EQ(parent->addChild(CString(tag), CString(name), &made), nullptr);
        // An error from setting an attribute is freed and not reported; a bad value has to show up
        // in init, whose error is the one kept.
        for (auto [k, v] : attrs)
            qrvFreeError(made->setAttributeText(CString(k), CString(v), true));
        lastError = errorMessage(made->init());
        // Children are finished only after a clean init, so the first error is not overwritten. A
        // caller that still wants to add children passes false for finish and calls initChilds
        // itself.
        if (finish && lastError.empty()) lastError = errorMessage(made->initChilds());
        return made;
    }

    // A one-element parameter from 0 to 10 with default 3. Only the global flag varies, which
    // decides whether a process registers it or binds to the definition's defaults.
    CObject* param(CObject* parent, const char* name, bool global)
    {
        return make(parent, "audio:param", name,
                    {{"element-size", "1"},
                     {"converter", "shared::cvt.plain"},
                     {"min-values", "0"},
                     {"max-values", "10"},
                     {"def-values", "3"},
                     {"is-global", global ? "1" : "0"}});
    }

    CObject* shared = nullptr;
    CObject* previousShared = nullptr;
    // Belongs to the latest make call; building a child replaces the text of its parent.
    std::string lastError;
};

} // namespace

// A plain name is appended to the base, a leading slash makes the name absolute, and each caret
// drops one part from the end of the base. So ^x in a.b.c becomes a.b.x, and ^^ leaves a. A base
// without a dot is emptied by one caret, giving .x, and a slash after a caret is an ordinary
// character.
TEST(DottedName, Resolves)
{
    const char* cases[][3] = {
        {"index", "plugin.modMain.modUpsampler", "plugin.modMain.modUpsampler.index"},
        {"/plugin.modMain.lp-oversampling-enable", "any", "plugin.modMain.lp-oversampling-enable"},
        {"^x", "a.b.c", "a.b.x"},
        {"^^", "a.b.c", "a"},
        {"^.x", "a.b", "a.x"},
        {"^x", "abc", ".x"},
        {"", "a.b", "a.b"},
        {"^/x", "a.b", "a./x"},
    };
    for (auto& c : cases)
        EXPECT_EQ(qrvStringToUtf8(qrvResolveDottedName(CString(c[0]), CString(c[1]))), c[2])
            << c[0] << " in " << c[1];
}

TEST_F(Defs, NodeAttributesAndTheirChecks)
{
    struct Case
    {
        Attrs attrs;
        int32_t combo;
        const char* error;
    };
    // An unknown mode, here the upper-case AVG, falls back to the sum without an error. In the
    // last case the shift is refused, yet the mode is still read.
    const Case cases[] = {
        {{{"input-combo-mode", "avg"}}, kAudioComboAvg, ""},
        {{{"input-combo-mode", "max"}}, kAudioComboMax, ""},
        {{{"input-combo-mode", "AVG"}}, kAudioComboSum, ""},
        {{{"stack-index-shift", "-1"}, {"input-combo-mode", "max"}},
         kAudioComboMax,
         "Invalid stack index shift value '-1' specified."},
    };
    for (const Case& c : cases)
    {
        auto* def = static_cast<CAudioProcessDefBase*>(make(root, "test:graph-node", "d", c.attrs));
        EXPECT_EQ(def->inputComboMode, c.combo);
        EXPECT_EQ(lastError, c.error);
    }
    auto* def = static_cast<CAudioProcessDefBase*>(
        make(root, "test:graph-node", "d", {{"is-comp-input", "true"}, {"bypass-state-id", "-1"}}));
    EXPECT_EQ(def->isCompInput, 1);
    // Unlike the stack shift, -1 is accepted here.
    EXPECT_EQ(def->bypassStateId, -1);
    EXPECT_EQ(def->isStacked, 0);
}

TEST_F(Defs, ChildrenAreCollectedByKind)
{
    // Left unfinished, since initChilds is what collects the children and they have yet to be
    // added.
    CObject* def = make(root, "test:graph-node", "d", {}, false);
    CObject* first = make(def, "audio:param-alloc", "a1", {{"param-name", "gain"}, {"index", "2"}});
    // Uses index 2 a second time. The later entry replaces the earlier, so one allocation remains.
    CObject* second = make(def, "audio:param-alloc", "a2", {{"param-name", "drive"}, {"index", "2"}});
    (void)first;
    param(def, "gain", true);
    CObject* group = make(def, "core:object", "io", {}, false);
    param(group, "lvl", false);
    make(group, "audio:param-filter-bypass-ms", "f", {{"src", "a"}, {"dst", "b"}});
    // One level too deep: children of a plain group are collected, but those of a group inside it
    // are not, so hidden is missing from the suffixes below.
    CObject* nested = make(group, "core:object", "deep", {}, false);
    param(nested, "hidden", true);
    make(def, "audio:param-remap", "r", {{"orig", "x"}, {"new", "y"}});
    ASSERT_EQ(errorMessage(def->initChilds()), "");
    auto* d = static_cast<CAudioProcessDefBase*>(def);
    ASSERT_EQ(d->paramAllocs.count(), 1);
    EXPECT_EQ(d->paramAllocs.find(2)->value, second);
    std::vector<std::string> suffixes;
    for (const SNamedDefEntry* e : d->paramDefs)
        suffixes.push_back(qrvStringToUtf8(e->suffix));
    // A parameter's suffix is its path below the definition, in the order the children were added.
    EXPECT_EQ(suffixes, (std::vector<std::string>{".gain", ".io.lvl"}));
    ASSERT_EQ(d->paramFilters.count(), 1);
    // A filter's suffix stops at the group and leaves out the filter's own name, unlike that of a
    // parameter.
    EXPECT_EQ(d->paramFilters[0]->suffix, ".io");
    EXPECT_EQ(d->remapDefs.count(), 1);
}

TEST_F(Defs, CreateProcessRegistersClaimsAndBinds)
{
    CObject* def = make(root, "test:graph-node", "d", {{"stack-index-shift", "2"}}, false);
    param(def, "gain", true);
    CObject* local = param(def, "local", false);
    make(def, "audio:param-alloc", "a0", {{"param-name", "gain"}, {"index", "0"}});
    make(def, "audio:param-alloc", "a1", {{"param-name", "local"}, {"index", "1"}});
    // No parameter of this name is defined, which lets the test see what such a binding receives.
    make(def, "audio:param-alloc", "a2", {{"param-name", "absent"}, {"index", "2"}});
    make(def, "audio:param-alloc", "a3", {{"param-name", "alias"}, {"index", "3"}});
    // The leading slash makes the new name absolute, so the alias below the process leads to
    // other.z and not to a name under top.p1.
    make(def, "audio:param-remap", "r", {{"orig", "alias"}, {"new", "/other.z"}});
    ASSERT_EQ(errorMessage(def->initChilds()), "");
    auto* d = static_cast<CAudioProcessDefBase*>(def);

    const CString name("top.p1");
    CAudioProcessBase* first = nullptr;
    CAudioProcessBase* second = nullptr;
    ASSERT_EQ(errorMessage(d->createProcess(&first, &name, &context, 1, 3, slot, false, false)), "");
    auto* n = static_cast<TestNode*>(first);
    // The element passed in is 3, and the definition's stack shift of 2 is added to it.
    EXPECT_EQ(n->element, 5u);
    EXPECT_EQ(n->group, 1u);
    EXPECT_EQ(n->slotTable, slot);
    EXPECT_EQ(n->bufferPool, &pool);
    EXPECT_EQ(n->registers, 1);
    EXPECT_EQ(n->inits, 1);
    // The registered parameter uses the definition's own info object and not a copy, so the
    // definition has to outlive the parameter's use of it.
    EXPECT_EQ(collector->getParam(CString("top.p1.gain"))->getInfo(),
              &static_cast<CAudioParamDef*>(def->findChild(CString("gain")))->info);
    EXPECT_TRUE(collector->isRemapped(CString("top.p1.alias")));
    ASSERT_EQ(n->claimedNames.count(), 1);

    // Bindings: global, local, absent, remapped, and an index the definition lacks.
    CAudioParamStorage* values[5] = {};
    uint32_t masks[5] = {};
    for (int i = 0; i < 5; ++i)
        n->bindParam(i, &values[i], &masks[i]);
    EXPECT_EQ(values[0], &collector->getParam(CString("top.p1.gain"))->getAudioValues());
    // A parameter that is not global binds straight to the default values stored in its
    // definition.
    EXPECT_EQ(values[1], &static_cast<CAudioParamDef*>(local)->info.defValues);
    // The absent name still yields storage that can be read, but with no format set. Index 4 has
    // no allocation at all, and its pointer stays null.
    ASSERT_NE(values[2], nullptr);
    EXPECT_FALSE(values[2]->isFormatSet());
    EXPECT_EQ(values[3], &collector->getParam(CString("other.z"))->getAudioValues());
    EXPECT_EQ(values[4], nullptr);
    EXPECT_EQ(n->localMasks.count(), 2);
    EXPECT_NE(collector->getParam(CString("other.z"))->subscriptionHead, nullptr);

    // The same claim from a second process counts twice; each delete gives one back.
    ASSERT_EQ(errorMessage(d->createProcess(&second, &name, &context, 0, 0, slot, false, false)), "");
    // The second process still claims the alias, so the name stays remapped. The subscription to
    // gain was the first one's alone, as the second has bound nothing.
    delete first;
    EXPECT_TRUE(collector->isRemapped(CString("top.p1.alias")));
    EXPECT_EQ(collector->getParam(CString("top.p1.gain"))->subscriptionHead, nullptr);
    // Creating into an occupied slot replaces what it held.
    const CString other("top.p2");
    ASSERT_EQ(errorMessage(d->createProcess(&second, &other, &context, 0, 0, slot, true, false)), "");
    // The replaced process held the last claim on this alias, so deleting it ends the remap.
    EXPECT_FALSE(collector->isRemapped(CString("top.p1.alias")));
    EXPECT_FALSE(collector->isRemapped(CString("top.p2.alias"))) << "inner processes register nothing";
    // The node's own register and init hooks have run once all the same; what is left out is the
    // entry in the collector.
    EXPECT_EQ(static_cast<TestNode*>(second)->registers, 1);
    EXPECT_EQ(static_cast<TestNode*>(second)->inits, 1);
    delete second;

    auto* mb =
        static_cast<CAudioProcessDefBase*>(make(root, "test:graph-node", "mb", {{"is-multiband", "1"}}));
    CAudioProcessBase* none = nullptr;
    // The definition asks for a multiband container, whose init finds no crossover parameter.
    EXPECT_EQ(errorMessage(mb->createProcess(&none, &name, &context, 0, 0, slot, false, false)),
              "No 'multiband-freq-param' attribute defined.");
    // Creation has failed, but the pointer is deleted in any case, which does nothing if it is
    // still null.
    delete none;
}

// An end is written as a name with an optional slash and port. An empty name, an empty port, a
// port that is no number and a negative port are refused, and the error names the attribute and
// quotes its value.
TEST_F(Defs, LinkDefinitionsParseTheirEnds)
{
    struct Case
    {
        Attrs attrs;
        const char* error;
    };
    const Case cases[] = {
        {{{"dst", "b"}}, "No 'src' attribute defined."},
        {{{"src", "a"}}, "No 'dst' attribute defined."},
        {{{"src", "mod/"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'mod/' specified."},
        {{{"src", "/1"}, {"dst", "b"}},
         "Invalid process in the 'src' attribute value '/1' "
         "specified."},
        {{{"src", "mod/x"}, {"dst", "b"}},
         "Invalid port in the 'src' attribute value 'mod/x' "
         "specified."},
        {{{"src", "a"}, {"dst", "b/-2"}},
         "Invalid port in the 'dst' attribute value 'b/-2' "
         "specified."},
        {{{"src", "a"}, {"dst", "/0"}},
         "Invalid process in the 'dst' attribute value '/0' "
         "specified."},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
    };
    for (const Case& c : cases)
    {
        make(root, "audio:process-link", "l", c.attrs);
        EXPECT_EQ(lastError, c.error);
    }
    // Gathers the accepted oddities: a star as name, a port in hexadecimal, and a state id that is
    // no number and ends up as -1. From the id list, x and -1 are dropped and the double blank is
    // skipped, which leaves 3 and 5.
    auto* link = static_cast<CAudioProcessLinkDef*>(
        make(root, "audio:process-link", "l",
             {{"src", "mod/1"}, {"dst", "*/0x1"}, {"state-id", "x"}, {"bypass-state-id", "3 x -1  5"}}));
    EXPECT_EQ(lastError, "");
    EXPECT_EQ(link->srcName, "mod");
    EXPECT_EQ(link->srcPort, 1);
    EXPECT_EQ(link->dstName, "*");
    EXPECT_EQ(link->dstPort, 1);
    EXPECT_EQ(link->stateId, -1);
    ASSERT_EQ(link->bypassStateIds.count(), 2);
    EXPECT_EQ(link->bypassStateIds[0], 3);
    EXPECT_EQ(link->bypassStateIds[1], 5);
}

// A range is two bounds with an optional step, where a star leaves a side open. The expected
// values fit rounding to the step before comparing: with step 1, 4.4 counts as 4 and is inside
// [1;4], while 4.6 counts as 5. Without a step they fit hundredths: in (0;1), 0.004 counts as 0
// and 0.995 as 1, both on an excluded bound.
TEST_F(Defs, RangesParseAndContain)
{
    struct Case
    {
        const char* text;
        bool valid;
        std::vector<std::pair<double, bool>> values;
    };
    const Case cases[] = {
        {"[0;1]", true, {{0.0, true}, {1.0, true}, {1.01, false}, {-0.01, false}}},
        {"(*;0.5]", true, {{-100.0, true}, {0.5, true}, {0.51, false}}},
        {"[1;4;1]", true, {{1.0, true}, {4.4, true}, {4.6, false}}},
        {"(0;1)", true, {{0.005, true}, {0.004, false}, {0.995, false}}},
        {"[*;*]", true, {{-1e6, true}, {1e6, true}}},
        {"[2;1]", false, {}},
        {"[0;1;0]", false, {}},
        {"[0;1;-1]", false, {}},
        {"[0;1", false, {}},
        {"[0]", false, {}},
        {"{0;1}", false, {}},
        {"[a;1]", false, {}},
        {"[0;1;2;3]", false, {}},
    };
    for (const Case& c : cases)
    {
        SAudioRange range;
        EXPECT_EQ(CAudioProcessBypassStateDef::parseRange(range, CString(c.text)), c.valid) << c.text;
        // The flag stored in the range must agree with the returned result, also after a failed
        // parse.
        EXPECT_EQ(range.valid != 0, c.valid) << c.text;
        for (auto [v, in] : c.values)
            EXPECT_EQ(range.contains(v), in) << c.text << " " << v;
    }
}

TEST_F(Defs, BypassStatesParseAndEvaluate)
{
    const std::pair<Attrs, const char*> errors[] = {
        {{}, "Invalid parameter name specified."},
        {{{"param", "p"}, {"range", "[1;0]"}}, "Invalid 'range' attribute value '[1;0]' specified."},
        {{{"param", "p"}, {"and-range", "[x;0]"}},
         "Invalid 'and-range' attribute value '[x;0]' "
         "specified."},
    };
    for (const auto& [attrs, error] : errors)
    {
        make(root, "audio:process-bypass-state", "b", attrs);
        EXPECT_EQ(lastError, error);
    }
    // A link state needs its parameter name as well, even if its list of ids is given.
    make(root, "test:link-state", "s", {{"state-ids", "1,2"}});
    EXPECT_EQ(lastError, "Invalid parameter name specified.");
    EXPECT_EQ(
        static_cast<CAudioProcessLinkStateDef*>(make(root, "test:link-state", "s", {{"param", "v"}}))->param,
        "v");
    CAudioParam* p = floatParam("v", 0.0);
    CAudioParam* q = floatParam("w", 0.0);
    // Writes the value to every group, so the evaluation below reads it whatever group it looks
    // at.
    auto set = [](CAudioParam* param, double v)
    {
        SParamChangeContext now{nullptr, nullptr, 1};
        const std::vector<double> values{v};
        param->setValue(floatSpan(kParamAllGroups, 0, values, true), nullptr, &now);
    };
    struct Case
    {
        Attrs attrs;
        double v;
        double w;
        bool active;
    };
    // A single value is matched with some tolerance: 0.95 and 1.05 count as 1.0, but 1.2 does not.
    // With two ranges both must hold, so v at 2.5 is not enough while w at 2 lies outside [0;1].
    const Case cases[] = {
        {{{"value", "1.0"}}, 0.95, 0, true},
        {{{"value", "1.0"}}, 1.05, 0, true},
        {{{"value", "1.0"}}, 1.2, 0, false},
        {{{"value", "1.0"}, {"is-inverted", "1"}}, 1.05, 0, false},
        {{{"range", "[2;3]"}}, 2.5, 0, true},
        {{{"range", "[2;3]"}, {"and-param", "w"}, {"and-range", "[0;1]"}}, 2.5, 2, false},
        {{{"range", "[2;3]"}, {"and-param", "w"}, {"and-range", "[0;1]"}}, 2.5, 0.5, true},
        // Only and-range: both sides compare values, value staying 0.
        {{{"and-param", "w"}, {"and-range", "[5;6]"}, {"and-value", "5.5"}}, 0.05, 0.0, true},
        {{{"and-param", "w"}, {"and-range", "[5;6]"}}, 0.05, 5.5, false},
    };
    for (const Case& c : cases)
    {
        Attrs attrs = c.attrs;
        // Added to each case here, so the table lists only what differs.
        attrs.push_back({"param", "v"});
        auto* def =
            static_cast<CAudioProcessBypassStateDef*>(make(root, "audio:process-bypass-state", "b", attrs));
        ASSERT_EQ(lastError, "");
        set(p, c.v);
        set(q, c.w);
        // The second storage is given only if the definition names a second parameter; otherwise
        // it stays null.
        SAudioBypassStateHolder holder{
            0, def, const_cast<CAudioParamStorage*>(&p->getValues()),
            def->andParam.isEmpty() ? nullptr : const_cast<CAudioParamStorage*>(&q->getValues())};
        EXPECT_EQ(def->evaluate(holder, 0), c.active) << c.v << " " << c.w;
    }

    // A poll reports whether the state has changed since the last one. Without storage the state
    // is -99999, so the first poll reports a change and the second does not.
    SAudioLinkStateHolder link{0, 0, nullptr};
    EXPECT_TRUE(qrvLinkStatePoll(link));
    EXPECT_EQ(link.last, -99999);
    EXPECT_FALSE(qrvLinkStatePoll(link));
    link.values = const_cast<CAudioParamStorage*>(&p->getValues());
    set(p, 2.5);
    EXPECT_TRUE(qrvLinkStatePoll(link));
    // The value is rounded to the nearest whole state, so 2.5 gives 3. The 3.4 that follows also
    // gives 3 and is no change.
    EXPECT_EQ(link.last, 3);
    set(p, 3.4);
    EXPECT_FALSE(qrvLinkStatePoll(link));
}

TEST(ModuleBase, RegModuleParamBindsOrLogs)
{
    CArray<SAudioModuleParamBinding> table;
    CAudioParamStorage a;
    CAudioParamStorage b;
    // Two entries share index 4; the first in the table must win, which is why the binding below
    // expects a.
    table.add(SAudioModuleParamBinding{4, 0, 0, &a});
    table.add(SAudioModuleParamBinding{4, 0, 0, &b});
    CStringList stale;
    // The log is shared by the whole process, so lines left by other tests are taken out before
    // this one counts its own.
    qrvDeferredLog().drainInto(stale);
    CAudioParamStorage* slotValues = nullptr;
    CAudioModule::regModuleParam(table, nullptr, 4, &slotValues);
    EXPECT_EQ(slotValues, &a);
    const CString name("plugin.modMain.gain");
    // Index 9 is not in the table. The miss is logged with the given name, and the pointer keeps
    // its earlier binding to a.
    CAudioModule::regModuleParam(table, &name, 9, &slotValues);
    CAudioModule::regModuleParam(table, nullptr, -1, &slotValues);
    EXPECT_EQ(slotValues, &a);
    CStringList lines;
    qrvDeferredLog().drainInto(lines);
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(*lines[0], "regModuleParam error 9 // plugin.modMain.gain");
    // Without a name the line ends after the index, with no trailing part.
    EXPECT_EQ(*lines[1], "regModuleParam error -1");
}
