// Saving user banks that hold 5,000 presets through the preset manager, with the reload and list refresh
// that the store's notification brings, beside CAudioPresetBank::save and load of the same banks
// measured in the same run ("ratio"), and beside the same round through the store's compressed form
// ("ratio_compressed").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "BenchCompare.h"
#include "BenchProduct.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/RunLoopClock.h"
#include "UI/CPresetBankList.h"
#include "UI/CPresetManager.h"
#include "tests/UI/Params/ControlTestSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

// Measures what it costs a preset manager to save its banks and react to the change, set against
// writing and reading the same banks directly. CSession stores generated banks under this name,
// loads an editor whose manager uses the same store, and keeps its own copy of the banks for the
// direct rounds. Each iteration runs the manager's save with a pump, then the plain round, then
// the compressed one, and sums the three times separately.
const char* const kStore = "bench-preset-ui-banks";

using CInstance = qrvbench::CSilentHostInstance;

// The nested names matter: a column called "presets" makes the path "presets.list", which the
// manager's preset-list-path must match, and the value list is looked up under the bridge named
// "ui".
std::string listXml(const char* column, const char* values)
{
    return std::string("<ui:view name=\"") + column +
           "\" width=\"140\" height=\"150\"><ui:textview name=\"list\" " +
           "text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" width=\"140\" height=\"120\" " +
           "font-name=\"shared::font.compact\" text-source=\"ui." + values + "\"/></ui:view>";
}

/// The instance, and an editor whose manager shows user bank 0 of `banks` banks of `presets`
/// captured presets each.
class CSession
{
public:
    // Builds everything in dependency order: run loop, instance, banks, stored record, editor. The
    // record must be in the store before the editor loads, so that the manager finds it. An early
    // return leaves ok false, and the destructor copes with whatever was built by then.
    CSession(int banks, int presets)
    {
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        instance = std::make_unique<CInstance>();
        if (!qrvbench::startStereoInstance(*instance)) return;
        root = instance->getRoot();
        auto* registry =
            dynamic_cast<CAudioParamRegistry*>(root->findObject(CString("plugin.param-registry")));
        if (registry == nullptr)
        {
            std::fprintf(stderr, "session: no registry\n");
            return;
        }
        CAudioPreset captured;
        registry->captureCurrentPreset(captured);
        for (int b = 0; b < banks; ++b)
        {
            CAudioPresetBank* bank = userBanks.addNew();
            bank->name = CString(("Bank " + std::to_string(b)).c_str());
            for (int p = 0; p < presets; ++p)
            {
                CAudioPreset* preset = bank->addPreset();
                *preset = captured;
                // The name is set after the assignment, which would otherwise overwrite it with
                // the captured one.
                preset->name = CString(("QRPX:Preset " + std::to_string(p)).c_str());
            }
        }
        CWriteSeqBuffer buffer;
        CArray<uint8_t> record;
        if (qrvWritePresetBankList(buffer, userBanks) != nullptr || !buffer.copyTo(record)) return;
        if (!qrvAppDataLocal()->setData(CString(kStore), record, nullptr, qrvRecordId("alst")))
        {
            std::fprintf(stderr, "session: the record was not stored\n");
            return;
        }

        const std::string xml =
            "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
            "<ui:ui-event-bridge name=\"ui\"><other:param-interface-client-connector-uni "
            "name=\"interface-client-connector\" timer-tag=\"ui:update-timer\" "
            "base-connector=\"plugin.interface-base-connector\"/><audio:interface-client "
            "name=\"interface-client\" "
            "client-connector=\"^interface-client-connector\"/>" +
            uitest::viewSupportXml() +
            "<ui:value-list name=\"bank-values\" mode=\"manual\"/><ui:value-list name=\"preset-values\" "
            "mode=\"manual\"/><ui:view name=\"main\" is-root-view=\"true\" width=\"320\" height=\"200\">"
            "<ui:preset-manager name=\"pm\" interface-client=\"ui.interface-client\" "
            "param-registry=\"plugin.param-registry\" store-name=\"" +
            kStore + "\" preset-list-path=\"presets.list\" width=\"300\" height=\"150\">" +
            listXml("presets", "preset-values") +
            "</ui:preset-manager></ui:view></ui:ui-event-bridge></tree>";
        // The address of the root member is passed, so the session must stay in place while the
        // editor lives. The compiled tree stays in bytes for the same span. On failure editor may
        // already be set, and the destructor then destroys it.
        if (!qrvbench::loadConnectedEditor(xml, "bench-presets.xml", bytes, &root, editor)) return;
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            editor->findObject(CString("ui.interface-client-connector")));
        manager = dynamic_cast<CPresetManager*>(editor->findObject(CString("ui.main.pm")));
        // Work queued during loading runs here, before the banks are counted.
        pump();
        ok = connector != nullptr && manager != nullptr && manager->userBanks().count() == banks;
        // The numbers tell the failures apart: "connector 1 manager 1 banks 0" means the tree was
        // built but the banks did not arrive, while banks -1 means there was no manager to ask.
        if (!ok)
            std::fprintf(stderr, "session: connector %d manager %d banks %d\n", connector != nullptr,
                         manager != nullptr, manager != nullptr ? manager->userBanks().count() : -1);
    }
    // The editor goes first because it is connected to the instance. The instance is reset by
    // hand, since as a member it would outlive this body and be destroyed after the run loop was
    // detached. Last, the stored banks are replaced by an empty record.
    ~CSession()
    {
        if (editor != nullptr) editor->destroy();
        instance.reset();
        plat::attachRunLoop(nullptr);
        qrvAppDataLocal()->setData(CString(kStore), CArray<uint8_t>(), nullptr, qrvRecordId("alst"));
    }
    // Polls the connector before draining the loop, so that work the poll queues is run in the
    // same call. A null connector is allowed, because the constructor pumps before it checks the
    // lookup.
    void pump()
    {
        if (connector != nullptr) qrvFreeError(connector->poll());
        loop->runUntilIdle();
    }

    // The loop is built on the clock, so the clock is declared first and is destroyed after it.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<CInstance> instance;
    CObject* root = nullptr;
    CObject* editor = nullptr;
    CParamInterfaceClientConnector* connector = nullptr;
    CPresetManager* manager = nullptr;
    CObjArray<CAudioPresetBank> userBanks;
    std::vector<uint8_t> bytes;
    bool ok = false;
};

/// The banks written and read back the way the record holds them, without the manager; with
/// `compressed` through the store's compressed form in memory as well.
void saveAndLoadAlone(const CObjArray<CAudioPresetBank>& banks, bool compressed)
{
    // The banks are written back to back with no count between them, so the loading loop below
    // relies on banks.count() to know how many to read.
    CWriteSeqBuffer buffer;
    for (const CAudioPresetBank* bank : banks)
        qrvFreeError(bank->save(buffer));
    CArray<uint8_t> bytes;
    if (!buffer.copyTo(bytes)) return;
    if (compressed)
    {
        CWriteSeqBuffer zipped;
        qrvFreeError(zipped.writeCompressedData(bytes, qrvRecordId("alst")));
        CArray<uint8_t> file;
        if (!zipped.copyTo(file)) return;
        CMemoryReaderStatic fileReader(file.data(), file.count());
        // The unpacked data replaces bytes, so the load below reads what came through compression.
        // The reader over bytes is therefore created only after this branch.
        qrvFreeError(fileReader.readCompressedData(bytes, qrvRecordId("alst")));
    }
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    CObjArray<CAudioPresetBank> loaded;
    for (int32_t i = 0; i < banks.count(); ++i)
        qrvFreeError(loaded.addNew()->load(reader));
    benchmark::DoNotOptimize(loaded.count());
}

void BM_SaveUserBanksWithReloadAndRefresh(benchmark::State& state)
{
    // 5,000 presets in all: one bank may hold at most kPresetBankMaxPresets.
    const int banks = int(state.range(0));
    // Both registered arguments divide evenly: 2 banks of 2,500 presets or 5 of 1,000. Setup stays
    // outside the timed loop.
    CSession session(banks, 5000 / banks);
    if (!session.ok)
    {
        state.SkipWithError("no session");
        return;
    }
    double managerNs = 0.0;
    double referenceNs = 0.0;
    double compressedNs = 0.0;
    for (auto _ : state)
    {
        double t0 = qrvbench::threadNs();
        session.manager->saveSharedBanks();
        // The pump belongs to the timed part, since the reload and the list refresh run from it
        // and not from the save call.
        session.pump();
        managerNs += qrvbench::threadNs() - t0;
        t0 = qrvbench::threadNs();
        saveAndLoadAlone(session.userBanks, false);
        referenceNs += qrvbench::threadNs() - t0;
        t0 = qrvbench::threadNs();
        saveAndLoadAlone(session.userBanks, true);
        compressedNs += qrvbench::threadNs() - t0;
    }
    const double n = double(state.iterations());
    state.counters["manager_ms"] = managerNs / n / 1e6;
    state.counters["reference_ms"] = referenceNs / n / 1e6;
    // A ratio of sums needs no division by the iteration count. The benchmark's own time covers
    // all three rounds together, so these counters are the figures to compare.
    state.counters["ratio"] = managerNs / referenceNs;
    // Against the same round through the store's compressed form: what the manager adds itself.
    state.counters["compressed_ms"] = compressedNs / n / 1e6;
    state.counters["ratio_compressed"] = managerNs / compressedNs;
}
BENCHMARK(BM_SaveUserBanksWithReloadAndRefresh)
    ->ArgName("banks")
    ->Arg(2)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
