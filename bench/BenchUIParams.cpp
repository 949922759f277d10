// The UI parameter layer on the product's instance built in process, each case beside its reference
// in the same run: a handle's setNormValues through its bridge against the bare change-param round
// trip, and a preset-sized change reaching every handle of an editor-sized tree against applying the
// same spans to the bridges' storages alone; the product's own preset switch (every stored state block
// through the registry) against the same group spans applied to storages alone; and a drag storm through the
// controller with and without its update timer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "BenchProduct.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/SParamPendingList.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/RunLoopClock.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "tests/UI/ViewTestPalette.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

// The position in this list is the shared index of the preset helpers: presetValues fills
// values[i] for kParams[i], and applyPreset and the storage reference read it back by that i. Each
// name also forms a bridge "ui.<name>", an owner "ui.o-<name>" and a path under
// plugin.modMain.modPelorix, so a name added here must exist there as a parameter, because the
// lookups use the result directly.
const char* const kParams[] = {"xover-type",   "xover-freq",   "xover-gain", "valve-pregain", "valve-fx",
                               "valve-bypass", "dgtl-pregain", "dgtl-fx",    "dgtl-bypass",   "dgtl-mode",
                               "drymix",       "outgain",      "outmute",    "band-count"};

using CInstance = qrvbench::CSilentHostInstance;

/// Counts every change its handles report.
class COwner : public CObject, public CUIParamUpdateHandler
{
public:
    CError* onUIParamChanged(CUIParam*, int32_t, int32_t) override
    {
        // Nothing but the count happens here, so the cost measured is that of delivering the
        // change and not of a reaction to it. The null return reports no error.
        ++changes;
        return nullptr;
    }
    int64_t changes = 0;
};

void registerBenchTags()
{
    // The initialiser of a function-local static runs once per process. The benchmark library
    // calls a case several times while it looks for an iteration count, and each call builds a new
    // session, so the tags would otherwise be registered again and again.
    static const bool registered = []
    {
        // Static storage keeps the rows alive after the call that registers them. The row with the
        // empty tag and null creator ends the table.
        static const qrvCreatorEntry table[] = {
            {"bench:owner", qrvCreateObject<COwner>, CObject::classSetup},
            {"bench:palette", qrvCreateObject<qrvtest::CViewTestPalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)registered;
}

/// The instance, one editor with `handlesPerBridge` handles per element on each of the 14 per-group
/// bridges (twice: groups 0 and 1), and the loop that delivers the answers.
class CSession
{
public:
    /// handlesPerElement -1: the instance alone, no editor.
    explicit CSession(int handlesPerElement)
    {
        // The tags have to be known before the editor's tree is loaded, since that tree contains
        // bench:owner elements.
        registerBenchTags();
        // The loop runs on the manual clock and is attached before the instance is built, so
        // whatever asks for the platform's run loop during construction finds this one.
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        instance = std::make_unique<CInstance>();
        // An early return leaves ok false, which the cases turn into a skip. The destructor copes
        // with this half-built state because editor is still null.
        if (!qrvbench::startStereoInstance(*instance)) return;
        root = instance->getRoot();
        if (handlesPerElement < 0)
        {
            // Without an editor the connector stays null too, so pump() only runs the loop.
            // bridge() and changes() need the editor and must not be called on such a session.
            ok = true;
            return;
        }
        // Builds one bridge and one owner per parameter, with 2 groups x 2 elements x
        // handlesPerElement handles inside the owner. For the 14 parameters that gives 56 handles
        // at 1 and 224 at 4, the number the "handles" counter works out again as 14 * 4 * handles;
        // the two must change together.
        std::string ui;
        for (const char* name : kParams)
        {
            ui += std::string("<ui:param-bridge name=\"") + name +
                  "\" interface-client=\"ui.interface-client\" param=\"plugin.modMain.modPelorix." + name +
                  "\"/>";
            ui += std::string("<bench:owner name=\"o-") + name + "\">";
            // All handles of an owner share the name "h" and differ only in element and
            // group-selector, so a path such as "ui.o-outgain.h" does not say which of them is
            // meant.
            for (int group = 0; group < 2; ++group)
                for (int element = 0; element < 2; ++element)
                    for (int k = 0; k < handlesPerElement; ++k)
                        ui += "<ui:ui-param name=\"h\" bridge=\"ui." + std::string(name) + "\" element=\"" +
                              std::to_string(element) + "\" group-selector=\"" + std::to_string(group) +
                              "\"/>";
            ui += "</bench:owner>";
        }
        // The template gives the connector's timer-tag something to refer to. The handles and
        // bridges in the middle refer to "ui.interface-client", which is declared ahead of them in
        // the same tree.
        const std::string xml = "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
                                "<ui:ui-event-bridge name=\"ui\"><other:param-interface-client-connector-uni "
                                "name=\"interface-client-connector\" timer-tag=\"ui:update-timer\" "
                                "base-connector=\"plugin.interface-base-connector\"/>"
                                "<audio:interface-client name=\"interface-client\" "
                                "client-connector=\"^interface-client-connector\"/>" +
                                ui + "</ui:ui-event-bridge></tree>";
        // The compiled tree is kept in the member bytes, so it lives as long as the session and is
        // still there when the destructor destroys the editor.
        if (!qrvbench::loadConnectedEditor(xml, "bench-ui.xml", bytes, &root, editor)) return;
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            editor->findObject(CString("ui.interface-client-connector")));
        // The connector has to be looked up first, because pump() skips the poll while it is null.
        // This pump delivers what the load left waiting, before a case starts its timed loop.
        pump();
        ok = connector != nullptr;
    }
    ~CSession()
    {
        // The editor is connected to the instance, so it goes first, then the instance, and the
        // loop is detached only after both, since either may still use it while it is torn down.
        // The loop object itself dies later with the members, before the clock it was built on,
        // because it is declared after the clock.
        if (editor != nullptr) editor->destroy();
        instance.reset();
        plat::attachRunLoop(nullptr);
    }
    void pump()
    {
        // The connector is polled by hand because nothing in this class advances the manual clock,
        // so a timer with a real interval would not come due. The poll comes before the loop runs,
        // so that work it queues there can finish within the same call.
        if (connector != nullptr) qrvFreeError(connector->poll());
        loop->runUntilIdle();
    }
    CParamBridge* bridge(const char* name)
    {
        return dynamic_cast<CParamBridge*>(editor->findObject(CString((std::string("ui.") + name).c_str())));
    }
    int64_t changes()
    {
        // Sums the counters of the owners found, over the whole life of the session. A case that
        // wants only its own share takes the value before its loop and subtracts it.
        int64_t n = 0;
        for (const char* name : kParams)
            if (auto* o =
                    dynamic_cast<COwner*>(editor->findObject(CString((std::string("ui.o-") + name).c_str()))))
                n += o->changes;
        return n;
    }

    // Declared before the loop so that it is destroyed after it.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<CInstance> instance;
    // Obtained from the instance and not destroyed here, so it must not be used once the instance
    // is reset.
    CObject* root = nullptr;
    CObject* editor = nullptr;
    CParamInterfaceClientConnector* connector = nullptr;
    std::vector<uint8_t> bytes;
    // Set only at the end of a successful construction. Cases check it before they touch any other
    // member.
    bool ok = false;
};

void BM_HandleSetNormValues(benchmark::State& state)
{
    CSession session(1);
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    auto* handle = dynamic_cast<CUIParam*>(session.editor->findObject(CString("ui.o-outgain.h")));
    SUIParamValues v;
    double x = 0.0;
    for (auto _ : state)
    {
        // Climbs in steps of 0.01 until it is past 0.9 and then starts again at 0, so two sets in
        // a row never carry the same value and none can be dropped as unchanged.
        x = x > 0.9 ? 0.0 : x + 0.01;
        v[0] = x;
        handle->setNormValues(0, -1, v);
        // The pump belongs to the timed work: without it the case would measure the sending alone
        // and not the way back to the owners.
        session.pump();
    }
    // The sum runs over all owners, so every handle of the bridge that reports the change adds to
    // it, not just the one that was set.
    state.counters["owner_changes_per_set"] = double(session.changes()) / double(state.iterations());
}
BENCHMARK(BM_HandleSetNormValues);

void BM_BareChangeParamRoundTrip(benchmark::State& state)
{
    CSession session(1);
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    // The bridge serves only to supply the listener id here; the change goes straight to the
    // client and leaves out the handle's and the bridge's own work on the way out. The editor is
    // the same as in the handle case, so the way back is the same too.
    CParamBridge* bridge = session.bridge("outgain");
    CAudioInterfaceClient* client =
        dynamic_cast<CAudioInterfaceClient*>(session.editor->findObject(CString("ui.interface-client")));
    double value = 1.0;
    CAudioParamValueSpan span;
    span.elementCount = 1;
    // The span points at the local variable, so writing a new value in the loop is enough and the
    // span need not be built again. The variable has to outlive every use of the span.
    span.values = &value;
    span.elementSize = 1;
    for (auto _ : state)
    {
        // Moves from 1.0 in steps of 0.01 until it is past 5.0, then returns to 1.0, so each trip
        // carries a changed value.
        value = value > 5.0 ? 1.0 : value + 0.01;
        client->changeParam(uint32_t(bridge->listenerId()), span, 0xFFFFFFFF);
        session.pump();
    }
}
BENCHMARK(BM_BareChangeParamRoundTrip);

/// Plain values of the preset in the parameters' own units, computed once from the descriptions.
void presetValues(CSession& session, double base, std::vector<std::vector<double>>& values)
{
    // Cleared first because storeTwoPresets passes the same vector twice.
    values.clear();
    for (const char* name : kParams)
    {
        CAudioParam* p = session.instance->getCollector()->findParam(
            CString((std::string("plugin.modMain.modPelorix.") + name).c_str()));
        const CAudioParamInfo* info = p->getInfo();
        // Two values per parameter, one per element, placed 0.1 of the range apart so that the
        // elements differ. With base 0.2 and a range from 0 to 10 they are 0 + 0.2 * 10 = 2 and 0
        // + 0.3 * 10 = 3; with base 0.6 they are 6 and 7. The base must stay at or below 0.9 to
        // keep the second element inside the range.
        std::vector<double> v;
        for (int e = 0; e < 2; ++e)
            v.push_back(info->getMin(0) + (base + 0.1 * e) * (info->getMax(0) - info->getMin(0)));
        values.push_back(v);
    }
}

void applyPreset(CSession& session, const std::vector<std::vector<double>>& values)
{
    for (size_t i = 0; i < std::size(kParams); ++i)
    {
        // The lookup by path takes place on each call, so the preset cases time 14 of them per
        // switch in addition to the changes. The storage reference has none in its loop.
        CAudioParam* p = session.instance->getCollector()->findParam(
            CString((std::string("plugin.modMain.modPelorix.") + kParams[i]).c_str()));
        for (uint32_t group = 0; group < 2; ++group)
        {
            // Both groups get the same two values. The span only points into values[i], which must
            // stay alive and unchanged during setValue. A single-element parameter sends one
            // value, so values[i][1] goes unused there.
            CAudioParamValueSpan span;
            span.group = group;
            span.elementCount = p->getValues().isSingleElement() ? 1 : 2;
            span.values = values[i].data();
            span.isSingleGroup = p->getValues().isSingleGroup();
            span.isSingleElement = p->getValues().isSingleElement();
            // A new context for each change, so that nothing is carried from one parameter or
            // group to the next.
            SParamChangeContext context;
            p->setValue(span, nullptr, &context);
        }
    }
}

/// Switches between two presets on a session with `handles` handles per element (-1: no editor).
/// With `thenBlock`, each switch is followed by what the next audio block does with the changes it
/// queued: while processing runs every change stays queued in order, and without blocks the queue
/// only grows, so the plain case also measures fresh memory for each queued change.
void runPresetSwitches(benchmark::State& state, int handles, bool thenBlock)
{
    CSession session(handles);
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    CAudioParamCollector* collector = session.instance->getCollector();
    // Both presets are computed ahead of the loop, which then times the switching and not the
    // arithmetic.
    std::vector<std::vector<double>> a, b;
    presetValues(session, 0.2, a);
    presetValues(session, 0.6, b);
    SParamPendingList applying;
    int flip = 0;
    for (auto _ : state)
    {
        // flip becomes 1 on the first pass and then alternates, so the order is a, b, a, b and
        // each switch replaces the other preset's values. Applying one preset repeatedly would
        // offer values that are already set.
        applyPreset(session, (flip ^= 1) != 0 ? a : b);
        session.pump();
        if (!thenBlock) continue;
        // Takes the queued changes over into the local list, applies them and empties the list, so
        // that the next switch starts without the entries of this one. The list lives outside the
        // loop and is used again on each pass.
        collector->takePendingChanges(applying);
        collector->applyPendingChanges(&applying);
        applying.clear();
    }
    // Only for a positive count: -1 means no editor, and as a size_t it would turn into a huge
    // number.
    if (handles > 0) state.counters["handles"] = double(std::size(kParams) * 4 * size_t(handles));
}

void BM_PresetSwitchToEveryHandle(benchmark::State& state)
{
    runPresetSwitches(state, int(state.range(0)), false);
}
// 56 and 224 handles; the growth between the two shows what a handle adds to a switch.
BENCHMARK(BM_PresetSwitchToEveryHandle)->Arg(1)->Arg(4);

void BM_PresetSwitchToEveryHandleThenBlock(benchmark::State& state)
{
    runPresetSwitches(state, int(state.range(0)), true);
}
BENCHMARK(BM_PresetSwitchToEveryHandleThenBlock)->Arg(1)->Arg(4);

/// The same preset on an instance without an editor: the audio side's own share.
void BM_PresetSwitchInstanceAlone(benchmark::State& state)
{
    runPresetSwitches(state, -1, false);
}
BENCHMARK(BM_PresetSwitchInstanceAlone);

void BM_PresetSwitchInstanceAloneThenBlock(benchmark::State& state)
{
    runPresetSwitches(state, -1, true);
}
BENCHMARK(BM_PresetSwitchInstanceAloneThenBlock);

void BM_PresetSpansIntoStoragesAlone(benchmark::State& state)
{
    // The editor is there only so that the bridges can supply the formats; the timed loop touches
    // neither it nor the instance.
    CSession session(1);
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    std::vector<CAudioParamStorage> storages(std::size(kParams));
    for (size_t i = 0; i < std::size(kParams); ++i)
    {
        // The format has to be set before the first setValues, since the loop reads the element
        // size and the single flags of each span back from the storage.
        const CAudioParamInfo* info = session.bridge(kParams[i])->info();
        storages[i].setFormat(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
    }
    std::vector<std::vector<double>> a, b;
    presetValues(session, 0.2, a);
    presetValues(session, 0.6, b);
    int flip = 0;
    for (auto _ : state)
    {
        const std::vector<std::vector<double>>& values = (flip ^= 1) != 0 ? a : b;
        for (size_t i = 0; i < std::size(kParams); ++i)
            for (uint32_t group = 0; group < 2; ++group)
            {
                // The same groups, values and element counts as in applyPreset, so the difference
                // between the cases lies in parameters, bridges and handles and not in the data.
                CAudioParamValueSpan span;
                span.group = group;
                span.elementCount = storages[i].isSingleElement() ? 1 : 2;
                span.values = values[i].data();
                span.elementSize = storages[i].getElementSize();
                span.isSingleGroup = storages[i].isSingleGroup();
                span.isSingleElement = storages[i].isSingleElement();
                storages[i].setValues(span);
            }
        // Makes the storages' memory count as used, so that the compiler cannot drop the writes as
        // having no effect.
        benchmark::DoNotOptimize(storages.data());
    }
}
BENCHMARK(BM_PresetSpansIntoStoragesAlone);

// ---------------------------------------------------------------------------------------------------
// The product's preset switch: two presets stored from the instance, then switched through the
// registry (every parameter's state block, every group) and the pump until every handle has told its
// owner.

/// Two presets stored through the registry: every parameter's values at base 0.2 and at 0.6. False,
/// with the case skipped, without a session.
bool storeTwoPresets(benchmark::State& state, CSession& session, CAudioPreset& a, CAudioPreset& b)
{
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return false;
    }
    CAudioParamRegistry* registry = session.instance->getRegistry();
    std::vector<std::vector<double>> values;
    presetValues(session, 0.2, values);
    applyPreset(session, values);
    // The pump settles each preset before its states are stored, and does so again before the
    // second one. Afterwards the instance holds the values of b, so a case whose first switch goes
    // to a starts with a real change.
    session.pump();
    registry->storePresetStates(a, 0xFFFFFFFFu);
    presetValues(session, 0.6, values);
    applyPreset(session, values);
    session.pump();
    registry->storePresetStates(b, 0xFFFFFFFFu);
    return true;
}

void BM_ProductPresetSwitchToEveryHandle(benchmark::State& state)
{
    const int handles = int(state.range(0));
    CSession session(handles);
    CAudioPreset a, b;
    if (!storeTwoPresets(state, session, a, b)) return;
    CAudioParamRegistry* registry = session.instance->getRegistry();
    // Taken after both presets are stored, so the changes caused by that preparation do not count.
    // Without an editor changes() may not be called, hence the test on handles.
    const int64_t before = handles > 0 ? session.changes() : 0;
    int flip = 0;
    for (auto _ : state)
    {
        // Here the registry applies whole stored states, where the cases above set each parameter
        // and group one by one through applyPreset.
        registry->applyPreset((flip ^= 1) != 0 ? a : b, nullptr, 0, 0xFFFFFFFFu);
        session.pump();
    }
    state.counters["states"] = double(a.states.count());
    if (handles > 0)
    {
        state.counters["handles"] = double(std::size(kParams) * 4 * size_t(handles));
        // The lower bound of 1 guards the division should no iteration have run.
        state.counters["owner_changes_per_switch"] =
            double(session.changes() - before) / double(std::max<int64_t>(state.iterations(), 1));
    }
}
// The -1 case has no editor and shows the share of the instance alone, to be subtracted from the
// other two.
BENCHMARK(BM_ProductPresetSwitchToEveryHandle)->ArgName("handles")->Arg(-1)->Arg(1)->Arg(4);

/// The reference: the group spans of the same two presets' state blocks applied to storages of each
/// parameter's format, nothing else.
void BM_ProductPresetSpansIntoStoragesAlone(benchmark::State& state)
{
    CSession session(-1);
    CAudioPreset a, b;
    if (!storeTwoPresets(state, session, a, b)) return;
    CAudioParamRegistry* registry = session.instance->getRegistry();
    std::vector<CAudioParamStorage> fromA, fromB, storages;
    // Turns a preset's blocks back into storages ahead of the timed loop. It walks the registry's
    // parameters and not the preset, so both calls go in the same order and index i means the same
    // parameter in fromA and fromB, provided that both presets hold blocks for the same
    // parameters.
    auto parse = [&](const CAudioPreset& preset, std::vector<CAudioParamStorage>& out)
    {
        for (const auto& [key, param] : registry->getParams())
        {
            const CArray<uint8_t>* block = preset.findState(key);
            const CAudioParamInfo* info = param->getInfo();
            if (block == nullptr || info == nullptr) continue;
            CMemoryReader reader(block->data(), block->count());
            CString name;
            CAudioParamStorage parsed;
            // The format comes from the parameter's description and must be set before load. The
            // name stands in front of the values in the block, so it has to be read first to bring
            // the reader to where they begin.
            parsed.setFormat(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
            // The comma expression frees the error and then yields false, so a failed read leaks
            // nothing and ends the parse.
            if (CError* e = reader.readString(name)) return qrvFreeError(e), false;
            if (CError* e = parsed.load(reader)) return qrvFreeError(e), false;
            out.push_back(std::move(parsed));
        }
        return true;
    };
    // The loop below uses one index for the storages and for either preset, so differing counts
    // could run past the end of storages.
    if (!parse(a, fromA) || !parse(b, fromB) || fromA.size() != fromB.size())
    {
        state.SkipWithError("preset blocks do not parse");
        return;
    }
    storages.resize(fromA.size());
    int64_t spans = 0;
    for (size_t i = 0; i < fromA.size(); ++i)
    {
        // The formats of fromA serve for both presets, as each pair was parsed with the format of
        // the same description.
        storages[i].setFormat(fromA[i].getElementSize(), fromA[i].getDataType(), fromA[i].isSingleGroup(),
                              fromA[i].isSingleElement());
        spans += fromA[i].getGroupCount();
    }
    int flip = 0;
    for (auto _ : state)
    {
        const std::vector<CAudioParamStorage>& from = (flip ^= 1) != 0 ? fromA : fromB;
        // One span per group that the block really holds, which may differ between parameters.
        // This is why the number of spans is counted and reported and not derived from the number
        // of states.
        for (size_t i = 0; i < from.size(); ++i)
            for (int32_t g = 0; g < from[i].getGroupCount(); ++g)
                storages[i].setValues(from[i].makeGroupSpan(uint32_t(g), 1, nullptr));
        benchmark::DoNotOptimize(storages.data());
    }
    state.counters["states"] = double(a.states.count());
    state.counters["spans"] = double(spans);
}
BENCHMARK(BM_ProductPresetSpansIntoStoragesAlone);

// ---------------------------------------------------------------------------------------------------
// Drag storm: pointer moves at 1000 per second of the manual clock through the controller, handle,
// bridge, the instance's parameter and back, with the controller sending every move ("update-fps" 0)
// or one change per element per tick of its update timer ("update-fps" 15).

class CDragSession
{
public:
    explicit CDragSession(int fps)
    {
        registerBenchTags();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        instance = std::make_unique<CInstance>();
        if (!qrvbench::startStereoInstance(*instance)) return;
        root = instance->getRoot();
        // One knob on a single bridge: the controller drives the handle inside the owner, and the
        // owner counts what comes back. update-fps is the only part that differs between the two
        // cases.
        const std::string xml =
            "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
            "<ui:ui-event-bridge name=\"ui\"><other:param-interface-client-connector-uni "
            "name=\"interface-client-connector\" timer-tag=\"ui:update-timer\" "
            "base-connector=\"plugin.interface-base-connector\"/>"
            "<audio:interface-client name=\"interface-client\" "
            "client-connector=\"^interface-client-connector\"/>"
            "<ui:param-bridge name=\"b\" interface-client=\"ui.interface-client\" "
            "param=\"plugin.modMain.modPelorix.valve-fx\"/>"
            "<ui:window-shared-data name=\"window-shared-data\"/><bench:palette name=\"palette\"/>"
            "<ui:global-settings name=\"global-settings\" drag-precision=\"0\"/>"
            "<ui:view name=\"knob\" is-root-view=\"true\" width=\"200\" height=\"100\">"
            "<bench:owner name=\"owner\"><ui:ui-param name=\"ui-param\" bridge=\"ui.b\"/></bench:owner>"
            "<ui:ui-param-controller name=\"ctl\" ui-param=\"^owner.ui-param\" is-vertical=\"true\" "
            "interface-client=\"ui.interface-client\" timer-tag=\"ui:update-timer\" update-fps=\"" +
            std::to_string(fps) + "\"/></ui:view></ui:ui-event-bridge></tree>";
        if (!qrvbench::loadConnectedEditor(xml, "bench-drag.xml", bytes, &root, editor)) return;
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            editor->findObject(CString("ui.interface-client-connector")));
        controller = dynamic_cast<CUIParamController*>(editor->findObject(CString("ui.knob.ctl")));
        shared = dynamic_cast<CWindowSharedData*>(editor->findObject(CString("ui.window-shared-data")));
        pump();
        // The controller must have an update timer exactly when fps is not 0. Otherwise both
        // arguments would measure the same mode without anyone noticing, so a mismatch counts as a
        // failed session.
        ok = connector != nullptr && controller != nullptr && shared != nullptr &&
             (fps == 0) == (controller->updateTimer() == nullptr);
        if (!ok)
            std::fprintf(stderr, "drag session: connector %d controller %d shared %d\n", connector != nullptr,
                         controller != nullptr, shared != nullptr);
    }
    ~CDragSession()
    {
        // The same order as in CSession: the editor before the instance it is connected to, and
        // the run loop detached last.
        if (editor != nullptr) editor->destroy();
        instance.reset();
        plat::attachRunLoop(nullptr);
    }
    void pump()
    {
        if (connector != nullptr) qrvFreeError(connector->poll());
        loop->runUntilIdle();
    }
    void pointer(double y)
    {
        // Writes the position straight into the window's shared data, with no window event
        // involved. dragTo takes no coordinates, so this has to be called before it. x stays at
        // 100 because the controller is vertical and only y should matter.
        shared->hidInfo.x = shared->hidInfo.dragX = 100.0;
        shared->hidInfo.y = shared->hidInfo.dragY = y;
    }

    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<CInstance> instance;
    CObject* root = nullptr;
    CObject* editor = nullptr;
    CParamInterfaceClientConnector* connector = nullptr;
    CUIParamController* controller = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<uint8_t> bytes;
    bool ok = false;
};

/// One gesture of 200 moves per iteration: 0.2 s at 1000 moves per second of the manual clock.
void BM_DragStorm(benchmark::State& state)
{
    CDragSession session(int(state.range(0)));
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    constexpr int kMoves = 200;
    int64_t moves = 0;
    for (auto _ : state)
    {
        // The start position must be in place before beginDrag, so that the first move is measured
        // from y = 50 and not from where an earlier gesture left off.
        session.pointer(50.0);
        session.controller->beginDrag(1, 0, 1, nullptr, false, false);
        for (int m = 1; m <= kMoves; ++m)
        {
            // Up and down again, so the value stays inside its range.
            session.pointer(50.0 - 0.25 * double(m <= kMoves / 2 ? m : kMoves - m));
            session.controller->dragTo(false, false, false);
            // One millisecond per move. The clock has to advance before the pump, because the loop
            // fires only timers that are due by then. At 15 ticks per second, about 67 ms apart, a
            // gesture of 200 ms meets about three ticks.
            session.clock.advanceNanos(1000000);
            session.pump();
        }
        session.controller->endDrag();
        // Delivers what endDrag may still have sent, so that it counts for this gesture and does
        // not spill into the next.
        session.pump();
        moves += kMoves;
    }
    state.SetItemsProcessed(moves);
    // What came back from the audio side: every move at 0, about one per tick at 15.
    const auto* owner = dynamic_cast<COwner*>(session.editor->findObject(CString("ui.knob.owner")));
    // -1 marks an owner that was not found, which keeps it apart from a true result of 0.
    state.counters["owner_changes_per_move"] =
        owner != nullptr ? double(owner->changes) / double(std::max<int64_t>(moves, 1)) : -1.0;
    // A rate over the benchmark's measured time, so it tells how many moves the chain can handle
    // per second and is unrelated to the 1000 per second of the manual clock.
    state.counters["moves_per_s"] = benchmark::Counter(double(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DragStorm)->ArgName("update_fps")->Arg(0)->Arg(15);

} // namespace
