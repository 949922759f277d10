// The parameter interface between an editor tree and an instance tree in one process: a change-param
// round trip (request, the parameter's change, "update-param" dispatched on the next poll), and a
// meter record's way through the visualisation collector (addData, then the "viz-data" body).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "tools/treec/CTreeCompiler.h"

namespace
{

using namespace qrv;

/// Builds compiled XML into a fresh root; the bytes stay alive with the returned holder.
CObject* buildTree(const std::string& xml, std::vector<uint8_t>& bytes)
{
    // Only compiles the XML and creates an empty root. The tree itself is read from bytes later by
    // load(), which lets the caller set a global or an attribute in between. Returns null when the
    // XML does not compile.
    std::vector<std::string> errors;
    if (!qrv::treec::CTreeCompiler::compile(xml, "bench.xml", bytes, errors))
    {
        std::fprintf(stderr, "tree: %s\n", errors.empty() ? "?" : errors.front().c_str());
        return nullptr;
    }
    CObject* root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    return root;
}

// Fills a root made by buildTree from the same byte vector. On failure the error is printed and
// freed here, and the root stays with the caller, who still has to destroy it.
bool load(CObject* root, std::vector<uint8_t>& bytes)
{
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    CError* e = root->loadTree(reader, true);
    if (e != nullptr)
    {
        qrvPrintError(e);
        qrvFreeError(e);
        return false;
    }
    return true;
}

/// The newest value of group 0 that reached the editor.
class LastValue : public CParamInterfaceParamListener
{
public:
    // The record starts with a four-byte flag, and zero means that no description follows.
    // Otherwise the description is loaded into a local and dropped, since the benchmark needs the
    // values only; a read or load error goes back to the caller.
    CError* onParamInfo(CMemoryReader& reader) override
    {
        uint32_t flag = 0;
        if (CError* e = reader.read(&flag, 4)) return e;
        if (flag == 0) return nullptr;
        CAudioParamInfo info;
        return info.load(reader);
    }
    void onParamUpdate(const CAudioParamValueSpan& span) override
    {
        if (span.group == 0 && span.elementCount > 0 && span.values != nullptr) last = span.values[0];
    }
    // Starts at a value the round trip never sends: its first request carries 1.0 and later ones
    // count up, so -1 can only mean that no update has arrived.
    double last = -1;
};

/// An instance with its base and collectors, and one editor with its client, connected in process.
struct Rig
{
    // The loop is constructed with a reference to the clock, so the clock has to be declared
    // first; members are initialised in declaration order and destroyed in reverse.
    plat::ManualClock clock;
    plat::HeadlessRunLoop loop{clock};
    CObject* shared = nullptr;
    CObject* instance = nullptr;
    CObject* editor = nullptr;
    // One buffer per tree, kept as members because they then outlive the destructor body, in which
    // the trees are destroyed.
    std::vector<uint8_t> sharedBytes;
    std::vector<uint8_t> instanceBytes;
    std::vector<uint8_t> editorBytes;
    CAudioParam* gain = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CParamInterfaceClientConnector* connector = nullptr;

    // Builds the shared, instance and editor trees in that order, as each refers to the one
    // before. A failed step returns early and leaves the later pointers null, which ok() reports.
    Rig()
    {
        // A rig is constructed for every benchmark run, but the creator tables are registered once
        // per process: the comma expression runs only when the static is initialised.
        static const bool registered = (qrvRegisterCreatorTable(qrvCoreCreatorTable),
                                        qrvRegisterCreatorTable(qrvAudioCreatorTable), true);
        (void)registered;
        plat::attachRunLoop(&loop);
        // The definitions the collectors and the parameter look up.
        shared = buildTree("<tree><content name=\"cvt\"><audio:cvt-real name=\"plain\"/></content>"
                           "<content name=\"audio\">"
                           "<audio:param name=\"param-enable-viz\" element-size=\"1\" "
                           "converter=\"shared::cvt.plain\" min-values=\"0\" "
                           "max-values=\"1\" def-values=\"0\" is-global=\"true\" is-single-group=\"true\" "
                           "is-single-element=\"true\"/>"
                           "<audio:param name=\"gain\" element-size=\"1\" converter=\"shared::cvt.plain\" "
                           "min-values=\"-1e12\" "
                           "max-values=\"1e12\" def-values=\"0\"/>"
                           "</content></tree>",
                           sharedBytes);
        if (shared == nullptr) return;
        // Set before the load because the shared tree itself contains "shared::" references, such
        // as the converter of its own parameters.
        qrvSharedObject = shared;
        if (!load(shared, sharedBytes)) return;
        instance = buildTree(
            "<tree><core:object name=\"plugin\">"
            "<other:param-interface-base-connector-uni name=\"interface-base-connector\"/>"
            "<audio:audio-env name=\"audio-env\"/>"
            "<audio:param-collector name=\"param-collector\" env=\"^audio-env\"/>"
            "<audio:viz-collector name=\"viz-collector\" env=\"^audio-env\" "
            "param-collector=\"^param-collector\"/>"
            "<audio:interface-base name=\"interface-base\" base-connector=\"^interface-base-connector\" "
            "param-collector=\"^param-collector\" viz-collector=\"^viz-collector\" undo-count-max=\"32\"/>"
            "</core:object></tree>",
            instanceBytes);
        if (instance == nullptr || !load(instance, instanceBytes)) return;
        auto* params =
            dynamic_cast<CAudioParamCollector*>(instance->findObject(CString("plugin.param-collector")));
        viz = dynamic_cast<CAudioVizCollector*>(instance->findObject(CString("plugin.viz-collector")));
        if (params == nullptr || viz == nullptr) return;
        // The instance XML declares no gain element. The parameter is obtained from the collector
        // by name, and its description is taken from "audio.gain" in the shared tree.
        gain = params->getParam(CString("plugin.gain"));
        auto* def = dynamic_cast<CAudioParamDef*>(shared->findObject(CString("audio.gain")));
        if (def == nullptr) return;
        {
            // setInfo is handed the lock that is held on this parameter, so it has to run between
            // qrvParamLock and qrvParamUnlock.
            SParamLock lock;
            qrvParamLock(lock, gain, nullptr);
            SParamChangeContext context;
            gain->setInfo(&def->info, &lock, &context);
            qrvParamUnlock(lock);
        }
        const double zero = 0.0;
        CAudioParamValueSpan format;
        format.group = kParamAllGroups;
        format.elementCount = 1;
        format.truncate = 1;
        format.values = &zero;
        SParamChangeContext now{nullptr, nullptr, 1};
        gain->setValue(format, nullptr, &now);

        editor = buildTree("<tree><ui:ui-event-bridge name=\"ui\">"
                           "<other:param-interface-client-connector-uni name=\"interface-client-connector\" "
                           "base-connector=\"plugin.interface-base-connector\"/>"
                           "<audio:interface-client name=\"interface-client\" "
                           "client-connector=\"^interface-client-connector\"/>"
                           "</ui:ui-event-bridge></tree>",
                           editorBytes);
        if (editor == nullptr) return;
        // The editor's connector names its counterpart as "plugin.interface-base-connector", a
        // path inside the instance tree. The root for that path is therefore handed over before
        // the editor is loaded.
        qrvFreeError(editor->setAttrPtr(CString("BaseConnectorRootPtr"), &instance, true));
        if (!load(editor, editorBytes)) return;
        client = dynamic_cast<CAudioInterfaceClient*>(editor->findObject(CString("ui.interface-client")));
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            editor->findObject(CString("ui.interface-client-connector")));
        poll();
    }

    // Destroys users before what they refer to: the editor, then the instance, then the shared
    // definitions. The run loop is detached last, so it is attached for the whole life of the
    // trees. The null checks cover a constructor that returned early.
    ~Rig()
    {
        if (editor != nullptr) editor->destroy();
        if (instance != nullptr) instance->destroy();
        if (shared != nullptr) shared->destroy();
        qrvSharedObject = nullptr;
        plat::attachRunLoop(nullptr);
    }

    bool ok() const { return client != nullptr && connector != nullptr && gain != nullptr && viz != nullptr; }

    /// The collector's slot, listened to with the listener already in place.
    SVizSlot* listenedSlot(const char* name)
    {
        SVizSlot* slot = viz->getSlot(CString(name));
        viz->addSlotListener(slot);
        viz->runPendingUpdate();
        return slot;
    }

    // Polls the connector first and then drains the loop, so work queued by the poll is done
    // before this returns. Errors are freed unseen; in the round trip a failure shows up as a
    // value that did not arrive.
    void poll()
    {
        qrvFreeError(connector->poll());
        loop.runUntilIdle();
    }
};

void BM_ChangeParamRoundTrip(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok())
    {
        state.SkipWithError("rig");
        return;
    }
    LastValue listener;
    const uint32_t id = rig.client->addParamListener(CString("plugin.gain"), &listener);
    // Lets the registration settle before the timed loop, so the first iteration does not pay for
    // it.
    rig.poll();
    double value = 0;
    CAudioParamValueSpan span;
    span.elementCount = 1;
    // The span points at value, so raising value in the loop is enough to change what the next
    // request sends.
    span.values = &value;
    for (auto _ : state)
    {
        value += 1.0;
        rig.client->changeParam(id, span, kPINoUndoId);
        rig.poll();
        // Every request carries a new, larger number, so an old update cannot pass for the current
        // one. The counter steps through whole numbers, which a double holds exactly, and the
        // gain's limit of 1e12 leaves it room.
        if (listener.last != value)
        {
            state.SkipWithError("update lost");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The listener is declared after the rig and so is destroyed before it; it must be
    // unregistered while it still exists.
    rig.client->removeParamListener(id);
}

/// Records handed to a listened slot; every 256 the editor's poll writes the body (timed too).
void BM_VizAddData(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok())
    {
        state.SkipWithError("rig");
        return;
    }
    SVizSlot* slot = rig.listenedSlot("meter");
    CWriteSeqBuffer body;
    int n = 0;
    for (auto _ : state)
    {
        // Allocated per iteration and never deleted here: the record is given away with addData.
        // The allocation is part of the measured time.
        auto* meter = new CAudioVizDataMeter();
        meter->value1 = double(n);
        rig.viz->addData(slot, meter);
        // One iteration in 256 also writes the body, so the reported time per record includes
        // 1/256 of a write. For example, 1000 iterations write three bodies and leave 232 records
        // unwritten at the end.
        if (++n == 256)
        {
            qrvFreeError(rig.viz->writeVizData(body, 60));
            // Empties the buffer for the next batch; without it the body would grow for as long as
            // the benchmark runs.
            body.reset();
            n = 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

/// One record per poll: addData, then the whole "viz-data" body for it.
void BM_VizAddDataAndWrite(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok())
    {
        state.SkipWithError("rig");
        return;
    }
    SVizSlot* slot = rig.listenedSlot("meter");
    CWriteSeqBuffer body;
    double value = 0;
    for (auto _ : state)
    {
        auto* meter = new CAudioVizDataMeter();
        meter->value1 = value;
        value += 1.0;
        rig.viz->addData(slot, meter);
        // Here each record pays for a whole body, where BM_VizAddData spreads one body over 256
        // records. Comparing the two shows the fixed cost of a write.
        qrvFreeError(rig.viz->writeVizData(body, 60));
        benchmark::DoNotOptimize(body.getSize());
        body.reset();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(BM_ChangeParamRoundTrip);
BENCHMARK(BM_VizAddData);
BENCHMARK(BM_VizAddDataAndWrite);
