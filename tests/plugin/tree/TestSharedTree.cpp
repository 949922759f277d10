// The product's shared tree as an instance uses it: start-up from the embedded tree, the exported
// parameters, and which parts of the signal path the graph runs for the settings that matter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessStack.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace
{

using namespace qrv;

// Empty overrides are enough to make the wrapper concrete without a host. Notifications meant for
// the host end here, so the tests read results back from the parameters and from the process graph
// instead.
class CProductInstance : public CAudioWrapper
{
public:
    void setHostParamValue(uint32_t, double) override {}
    void onProgramChanged(const SUpdateRecord*) override {}
    void beginHostEdit(uint32_t) override {}
    void endHostEdit(uint32_t) override {}
};

// Turns an init result into a string that an assertion can print. Null means success and gives "",
// which is what start() compares against.
std::string takeMessage(CError* error)
{
    if (error == nullptr) return "";
    CString first;
    qrvTakeErrorText(error, first, false);
    return qrvStringToUtf8(first);
}

// Names are given relative to the main module: "bypass-enable" looks up
// "plugin.modMain.bypass-enable". value() and set() both check the result for null before using
// it.
CAudioParam* param(CAudioWrapper& w, const std::string& name)
{
    return w.getCollector()->findParam(CString(("plugin.modMain." + name).c_str()));
}

// Reads one element of group 0 under the parameter lock. An unknown name gives -1e300, a number
// none of the expectations contain, so a mistyped name shows up as a failed comparison and not as
// a null dereference.
double value(CAudioWrapper& w, const std::string& name, uint32_t element = 0)
{
    CAudioParam* p = param(w, name);
    if (p == nullptr) return -1e300;
    SParamLock lock;
    qrvParamLock(lock, p, nullptr);
    const double v = p->getValues().readValue(0, element);
    qrvParamUnlock(lock);
    return v;
}

/// Sets group 0 from element 0 as the editor does.
void set(CAudioWrapper& w, const std::string& name, const std::vector<double>& v)
{
    CAudioParam* p = param(w, name);
    // A fatal assertion returns only from this helper. The calling test records the failure and
    // carries on with its next statement.
    ASSERT_NE(p, nullptr) << name;
    if (p->getInfo() == nullptr)
    {
        // A meter's enable parameter gets its description from the visualisation collector when an
        // editor first listens; do what it does.
        auto* def =
            dynamic_cast<CAudioParamDef*>(qrvSharedObject->findObject(CString("audio.param-enable-viz")));
        ASSERT_NE(def, nullptr);
        SParamLock lock;
        qrvParamLock(lock, p, nullptr);
        SParamChangeContext context;
        // setInfo is handed the lock that is already held here. It is released before the value is
        // written below, where setValue gets a null lock instead.
        p->setInfo(&def->info, &lock, &context);
        qrvParamUnlock(lock);
    }
    // The span points into v and does not own it, so v has to stay alive until setValue returns.
    // The element count comes from the vector, so {1, 1} describes two elements. The two flags are
    // copied from the parameter's present values, to give the span the same shape.
    CAudioParamValueSpan span;
    span.elementCount = int32_t(v.size());
    span.values = v.data();
    span.isSingleGroup = p->getValues().isSingleGroup();
    span.isSingleElement = p->getValues().isSingleElement();
    SParamChangeContext context;
    p->setValue(span, nullptr, &context);
}

/// The full names of the processes that run, in every container, stack and band.
void collect(CAudioProcessBase* process, std::multiset<std::string>& out)
{
    if (process == nullptr) return;
    // The process is listed before its children, so containers, stacks and band splitters are
    // counted as well as the leaves. The result is a multiset because a name that occurs twice has
    // to count twice.
    out.insert(qrvStringToUtf8(process->getName()));
    // Each kind of parent keeps its children in a different list, hence the chain of casts. A
    // process that matches none of them is a leaf and ends the recursion.
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessBase* child : container->getSequence())
            collect(child, out);
    else if (auto* stack = dynamic_cast<CAudioProcessStack*>(process))
        for (CAudioProcessBase* child : stack->getRunList())
            collect(child, out);
    else if (auto* bands = dynamic_cast<CAudioProcessMB*>(process))
        for (CAudioProcessBase* child : bands->getRunList())
            collect(child, out);
}

/// How many running processes have a name ending in `suffix`.
size_t running(const std::multiset<std::string>& names, const std::string& suffix)
{
    // The size test has to come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap around. Callers begin the suffix with a dot so that it matches a whole last name:
    // ".modSat" fits "x.modSat" but neither "x.modSatPX" nor "x.modSatThird".
    size_t n = 0;
    for (const std::string& name : names)
        n += name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
}

// Tests call start() for a running stereo instance, change parameters with set(), and then use
// runAndList() to process audio and see which processes the graph holds. Nothing but the
// application and the shared tree outlives a test, so each test starts its own instance.
class ProductTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use both
        // globals without checking them again.
        ASSERT_NE(qrvApplication, nullptr);
        ASSERT_NE(qrvSharedObject, nullptr);
    }

    // Returns null when init fails, so callers check the pointer before using it. The sample rate,
    // offline flag and event storage are set while processing is stopped. The channel counts and
    // formats follow after the start, and updateInputFormat comes last, when all of them are
    // known.
    static std::unique_ptr<CProductInstance> start()
    {
        auto w = std::make_unique<CProductInstance>();
        const std::string error = takeMessage(w->init());
        // EXPECT with an explicit return is used because googletest's ASSERT macros need a
        // function that returns void.
        EXPECT_EQ(error, "");
        if (!error.empty()) return nullptr;
        w->completeInit();
        w->stopProcessing();
        w->setSampleRate(48000.0);
        w->setOffline(false);
        w->reserveEvents();
        w->startProcessing();
        w->setInputChannelCounts(2, 0);
        w->setOutputChannelCount(2);
        w->setInputFormat(true, false);
        w->setSidechainFormat(true, false);
        w->setOutputFormat(true, false);
        w->updateInputFormat();
        // Shared with every instance through the application data: an earlier test may have left it on.
        set(*w, "lp-oversampling-enable", {0});
        return w;
    }

    /// Runs a few blocks so that the graph takes the settings, then lists what ran.
    static std::multiset<std::string> runAndList(CAudioWrapper& w, double* last = nullptr)
    {
        std::vector<std::vector<double>> in(2, std::vector<double>(256, 0.25));
        std::vector<std::vector<double>> out(2, std::vector<double>(256, 0.0));
        std::vector<void*> ip{in[0].data(), in[1].data()};
        std::vector<void*> op{out[0].data(), out[1].data()};
        // 40 blocks of 256 samples are 10240 samples, about 0.21 s at 48 kHz. The processes are
        // listed only after the last block, so the list shows the graph as it stands then and not
        // the steps on the way.
        for (int i = 0; i < 40; ++i)
            w.process(ip.data(), op.data(), 256);
        // Only the final sample of the first output channel is handed back. With a constant input
        // of 0.25 it shows the level reached at the end of the run.
        if (last != nullptr) *last = out[0].back();
        std::multiset<std::string> names;
        collect(w.getMainProcess(), names);
        return names;
    }
};

TEST_F(ProductTree, ProjectAndTemplateAreWhereTheCodeLooks)
{
    CObject* project = qrvSharedObject->findObject(CString("project"));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(qrvStringToUtf8(project->getAttrStringC("app-name")), "Pelorix");
    // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(qrvStringToUtf8(project->getAttrStringC("plugin-uuid")).size(), 36u);
    CObject* audio = qrvSharedObject->findObject(CString("audio"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(qrvStringToUtf8(audio->getAttrStringC("plugin-tag")), "plugin");
    for (const char* path :
         {"audio.modMain", "audio.modOutput", "audio.modUpsamplerInterpolator",
          "audio.modDownsamplerDecimator", "audio.modUpsamplerFilterSteep", "audio.modDownsamplerFilterSteep",
          "audio.modResamplerFilterSoft", "audio.fltarray.hbf-oversample", "audio.paramcvt.enum-enable"})
        EXPECT_NE(qrvSharedObject->findObject(CString(path)), nullptr) << path;
    // The change log: 21 entries, newest first, down to 1.0.
    std::vector<std::string> versions;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // entries are collected in tree order, which the checks of the first and last version depend
    // on.
    for (CObject* child : qrvSharedObject->children())
        if (qrvStringToUtf8(child->getName()).rfind("whatsnew", 0) == 0)
            versions.push_back(qrvStringToUtf8(child->getAttrStringC("version")));
    // Fatal, because front() and back() must not be called on an empty vector. A new change log
    // entry needs this count raised, and it has to come first and carry the same version as the
    // project's app-version.
    ASSERT_EQ(versions.size(), 21u);
    EXPECT_EQ(versions.front(), qrvStringToUtf8(project->getAttrStringC("app-version")));
    EXPECT_EQ(versions.back(), "1.0");
}

TEST_F(ProductTree, EveryExportedParameterNamesADefinedParameterAndElement)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    CAudioExtParamList* list = w->getExtParamList();
    ASSERT_NE(list, nullptr);
    // The count and the first entry are fixed on purpose: adding, removing or reordering exported
    // parameters has to be matched here.
    ASSERT_EQ(list->count(), 22);
    EXPECT_EQ(qrvStringToUtf8(list->get(0)->getExtName()), "Bypass");
    for (int32_t i = 0; i < list->count(); ++i)
    {
        CAudioExtParam* x = list->get(i);
        SCOPED_TRACE(qrvStringToUtf8(x->getExtName()));
        ASSERT_NE(x->getParam(), nullptr);
        const CAudioParamInfo* info = x->getParam()->getInfo();
        ASSERT_NE(info, nullptr) << "no definition";
        const CAudioParamStorage& defaults = info->defValues;
        // A default with a single element leaves 0 as the one valid index. Otherwise the index has
        // to lie below the element count of group 0.
        if (defaults.isSingleElement())
            EXPECT_EQ(x->getElementIndex(), 0);
        else
            EXPECT_LT(x->getElementIndex(), defaults.getElementCount(0));
    }
}

// Setting a shared parameter wakes the collector's store writer, which may deliver the host
// notifications of other threads' changes; destroying the instance at once must not leave it
// calling into a half-destroyed instance.
TEST_F(ProductTree, ImmediateTeardownAfterASharedChangeIsClean)
{
    // start() resets the oversampling switch to 0, so the odd rounds really change it to 1. The
    // instance is destroyed at the end of each round, directly after the two writes, and the 40
    // rounds give the timing between the threads many chances to vary.
    for (int i = 0; i < 40; ++i)
    {
        auto w = start();
        ASSERT_NE(w, nullptr);
        set(*w, "lp-oversampling-enable", {double(i % 2)});
        set(*w, "bypass-enable", {double(i % 2)});
    }
}

TEST_F(ProductTree, HostParameterFiveSetsTheHighBandOfTheValvePregain)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    // The low band is read before the event is queued, so that the last check can show that
    // writing element 1 left element 0 exactly as it was.
    const double low = value(*w, "modPelorix.valve-pregain", 0);
    SWrapperEvent e;
    e.offset = 0;
    e.type = kWrapperEventParam;
    e.id = 5;
    e.value = 1.0;
    // The event is only queued here; the blocks run by runAndList let it take effect. The host
    // value 1.0 ends up as a gain of 48 dB, which is 10^(48/20), about 251.19.
    w->queueEvent(e);
    runAndList(*w);
    EXPECT_NEAR(value(*w, "modPelorix.valve-pregain", 1), std::pow(10.0, 48.0 / 20.0), 1e-6);
    EXPECT_EQ(value(*w, "modPelorix.valve-pregain", 0), low);
}

// A count of 0 means that the process is absent from the lists the graph runs, which is stronger
// than a process that runs and passes its input through.
TEST_F(ProductTree, DefaultSettingsRunTheTwoBandChainOnly)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    const auto names = runAndList(*w);
    EXPECT_EQ(running(names, ".modPreFilter"), 1u);
    EXPECT_EQ(running(names, ".modTriode1"), 2u); // one per band
    EXPECT_EQ(running(names, ".modSatThird"), 2u);
    EXPECT_EQ(running(names, ".modSatPX"), 0u);
    EXPECT_EQ(running(names, ".modMSEncoder"), 0u);
    EXPECT_EQ(running(names, ".modMSDecoder"), 0u);
    EXPECT_EQ(running(names, ".modSat"), 0u);
    EXPECT_EQ(running(names, ".modUpsampler"), 0u); // 1X
    EXPECT_EQ(running(names, ".modLatencyUniformer"), 0u);
    EXPECT_EQ(running(names, ".modMeterOut"), 0u); // nobody listens
    EXPECT_EQ(running(names, ".modBypass"), 1u);
}

// One row: the parameter to set, its values from element 0 on, and how many processes with the
// suffix run before and after.
struct SSwitchCase
{
    // Becomes part of the test's name, so it may hold only letters and digits and has to be unique
    // among the rows.
    const char* name;
    const char* param;
    std::vector<double> values;
    const char* suffix;
    size_t before;
    size_t after;
};

class ProductSwitches : public ProductTree, public ::testing::WithParamInterface<SSwitchCase>
{
};

TEST_P(ProductSwitches, TheBypassStatesFollowTheParameter)
{
    const SSwitchCase& c = GetParam();
    auto w = start();
    ASSERT_NE(w, nullptr);
    // Checking the default first keeps a row from passing when the graph was already in the
    // expected state and the parameter did nothing.
    EXPECT_EQ(running(runAndList(*w), c.suffix), c.before);
    set(*w, c.param, c.values);
    EXPECT_EQ(running(runAndList(*w), c.suffix), c.after);
}

// A count of 2 stands for one process in each band, so going to one band takes modTriode2 from 2
// to 1. Modules outside the bands count once. The ms-pairs rows write two elements, the others
// one. The lp-oversampling-enable row changes a setting shared by the instances, which start()
// puts back to 0 for the next test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductSwitches,
    ::testing::Values(
        SSwitchCase{"OneBandDropsThePreFilter", "modPelorix.band-count", {1}, ".modPreFilter", 1, 0},
        SSwitchCase{"OneBandRunsOneBand", "modPelorix.band-count", {1}, ".modTriode2", 2, 1},
        SSwitchCase{"PairsRunTheEncoder", "io-params.ms-pairs", {1, 1}, ".modMSEncoder", 0, 1},
        SSwitchCase{"PairsRunTheDecoder", "io-params.ms-pairs", {1, 1}, ".modMSDecoder", 0, 1},
        SSwitchCase{"SatEnableRunsTheMasterSaturation", "mastersat-enable", {1}, ".modSat", 0, 1},
        SSwitchCase{"SoftModeRunsSatPX", "modPelorix.dgtl-mode", {1}, ".modSatPX", 0, 2},
        SSwitchCase{"SoftModeRunsTheSmoother", "modPelorix.dgtl-mode", {1}, ".modSmoother", 0, 2},
        SSwitchCase{"SoftModeDropsSatThird", "modPelorix.dgtl-mode", {1}, ".modSatThird", 2, 0},
        SSwitchCase{"ValveBypassDropsTheTriodes", "modPelorix.valve-bypass", {1}, ".modTriode1", 2, 0},
        SSwitchCase{"DigitalBypassDropsTheDigitalStage", "modPelorix.dgtl-bypass", {1}, ".modSatThird", 2, 0},
        SSwitchCase{"OversamplingRunsTheResamplers", "oversampling", {2}, ".modUpsampler", 0, 1},
        SSwitchCase{
            "LinearPhaseRunsTheUniformer", "lp-oversampling-enable", {1}, ".modLatencyUniformer", 0, 1},
        SSwitchCase{"ListeningRunsTheOutputMeter", "modMeterOut-enable", {1}, ".modMeterOut", 0, 1}),
    [](const ::testing::TestParamInfo<SSwitchCase>& info) { return std::string(info.param.name); });

TEST_F(ProductTree, BypassDrivesTheBypassModuleAndNothingElse)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    CAudioParamCollector* c = w->getCollector();
    // Compares pointers: looking up the module's own enable name has to lead to the very same
    // parameter object as bypass-enable, not to one with an equal value.
    EXPECT_EQ(c->getParamRemapped(CString("plugin.modMain.modBypass.enable")), param(*w, "bypass-enable"));
    const auto before = runAndList(*w);
    set(*w, "bypass-enable", {1});
    // The multisets have to agree in names and in counts, so switching bypass on may neither drop
    // a process nor add one.
    EXPECT_EQ(runAndList(*w), before);
}

TEST_F(ProductTree, BypassPassesTheDryInput)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    double out = 0.0;
    runAndList(*w, &out);
    // Without this check the second half would prove little, since a chain that never altered the
    // signal would also give 0.25.
    EXPECT_GT(std::fabs(out - 0.25), 1e-3); // the saturators change the signal
    set(*w, "bypass-enable", {1});
    runAndList(*w, &out);
    EXPECT_NEAR(out, 0.25, 1e-9);
}

TEST_F(ProductTree, InstancesShareOnlyTheSharedTree)
{
    // Both instances have to be alive together, or the pointer comparisons below could meet an
    // address that was freed and used again.
    auto a = start();
    auto b = start();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->getCollector(), b->getCollector());
    EXPECT_NE(a->getExtParamList(), b->getExtParamList());
    EXPECT_NE(a->getRegistry(), b->getRegistry());
    set(*a, "modPelorix.drymix", {0.5});
    EXPECT_EQ(value(*a, "modPelorix.drymix"), 0.5);
    // The second instance still has the default 0.0 after the first was set to 0.5, so the values
    // are held per instance.
    EXPECT_EQ(value(*b, "modPelorix.drymix"), 0.0);
    // Both bind to the one read-only description of the shared tree.
    EXPECT_EQ(param(*a, "modPelorix.drymix")->getInfo(), param(*b, "modPelorix.drymix")->getInfo());
}

TEST_F(ProductTree, TheFirstFactoryPresetKeepsTheAutomaticStereoRouting)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    std::vector<double> routing;
    for (uint32_t e = 0; e < 8; ++e)
        routing.push_back(value(*w, "io-params.in-routing", e));
    EXPECT_EQ(routing, (std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0}));
    // The blocks are run here directly because runAndList reports only the first output channel,
    // and this test needs a signal on both.
    std::vector<std::vector<double>> in(2, std::vector<double>(256, 0.25));
    std::vector<std::vector<double>> out(2, std::vector<double>(256, 0.0));
    std::vector<void*> ip{in[0].data(), in[1].data()};
    std::vector<void*> op{out[0].data(), out[1].data()};
    for (int i = 0; i < 10; ++i)
        w->process(ip.data(), op.data(), 256);
    EXPECT_GT(std::fabs(out[0].back()), 0.01);
    EXPECT_GT(std::fabs(out[1].back()), 0.01);
}

} // namespace
