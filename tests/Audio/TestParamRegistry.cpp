// The parameter registry: claims, start-up, programs, transfers, preset operations, A/B and the lock
// order under two threads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "RegistryTestSupport.h"

namespace qrvtest
{
namespace
{

/// Records the sources of a registry's change notifications.
class SourceRecorder : public CUpdateListener
{
public:
    // Detaches while `sources` still exists; a notification that came later would reach a recorder
    // whose members are gone.
    ~SourceRecorder() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override
    {
        // The cast relies on the recorder being attached to a registry with key 0. The source
        // pointers are only compared for identity, so tests can pass the address of a local int.
        sources.push_back(static_cast<const SRegistryChangeEvent*>(update)->source);
    }
    std::vector<void*> sources;
};

// Returns the bytes of one preset. Index -1 with `factory` false takes the current state instead
// of a numbered program, and the default group ~0u sets no single group. A failure is recorded but
// does not stop the caller, which then goes on with whatever was written.
CArray<uint8_t> acquire(CAudioParamRegistry* r, bool factory, int32_t index, uint32_t group = ~0u)
{
    CWriteSeqBuffer out;
    CError* e = r->acquirePreset(factory, index, group, out);
    EXPECT_EQ(e, nullptr) << message(e);
    return bytesOf(out);
}

// Hands the error back instead of checking it, since several tests expect the activation to be
// refused.
CError* activate(CAudioParamRegistry* r, const CArray<uint8_t>& bytes, uint8_t withPersistent,
                 uint32_t group = ~0u)
{
    CMemoryReader reader(bytes.data(), bytes.count());
    return r->activatePreset(reader, withPersistent, group);
}

// Copies the entry names into standard strings, so that a history taken before an exchange can be
// compared with one taken after it.
std::vector<std::string> history(CAudioParamUndo* undo, int32_t* position = nullptr)
{
    CStringList names;
    const int32_t p = undo->getHistory(names);
    if (position != nullptr) *position = p;
    std::vector<std::string> out;
    for (int32_t i = 0; i < names.count(); ++i)
        out.push_back(utf8(*names[i]));
    return out;
}

class Registry : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        buildRegistries(factoryPath);
        bindAll();
        // Attached last, after building and binding, so notifications sent during start-up are not
        // recorded and tests can begin with an empty list.
        recorder.setNotifier(registry, 0);
    }
    SourceRecorder recorder;
};

TEST_F(Registry, ClaimsFollowThePrefixAndTheRemappingBindsDescriptions)
{
    // Parameters claimed by a registry wait in a pending list until they are taken, so `getParams`
    // is looked at only after this. The same step is repeated below once new names have been
    // created.
    registry->takePendingParams();
    ioRegistry->takePendingParams();
    colorRegistry->takePendingParams();
    // Keys are relative to each registry's own prefix: one parameter is "io-params.ms-pairs" here
    // and "ms-pairs" in the nested registry.
    EXPECT_NE(registry->getParams().count(CString("io-params.ms-pairs")), 0u);
    EXPECT_NE(ioRegistry->getParams().count(CString("ms-pairs")), 0u);
    EXPECT_EQ(ioRegistry->getParams().count(CString("gain")), 0u);
    EXPECT_NE(colorRegistry->getParams().count(CString("hue")), 0u);
    // The prefix itself and a name that continues it without '.' are not claimed.
    collector->getParam(CString("plugin.modMain.io-params"));
    collector->getParam(CString("plugin.modMain.io-paramsX"));
    ioRegistry->takePendingParams();
    // Had either of the two new names been claimed, the count would have risen above 3.
    EXPECT_EQ(ioRegistry->getParams().size(), 3u);
    ASSERT_NE(param("gain")->getInfo(), nullptr);
    // The parameter is created under "plugin." while its description is named "audio.", so finding
    // it proves that the remapping was applied.
    EXPECT_EQ(utf8(param("gain")->getInfo()->name), "audio.modMain.gain");
}

TEST_F(Registry, RemappingPairsSkipEmptyPieces)
{
    auto* ok = static_cast<CAudioParamRegistry*>(
        build("doubled-remap", "audio:param-registry",
              {{"def-name-remap", "a==b"}, {"param-collector", "^param-collector"}}));
    // Split at '=', "a==b" gives "a", an empty piece and "b". The empty piece is dropped, so "a"
    // pairs with "b" in a single remapping rather than with nothing.
    ASSERT_EQ(ok->getRemappings().count(), 1);
    EXPECT_EQ(utf8(ok->getRemappings()[0]->to), "b");
}

TEST_F(Registry, StartUpLoadsTheFirstProgramIntoValuesAndDefaults)
{
    EXPECT_EQ(registry->getPresetCount(), 3);
    EXPECT_EQ(ioRegistry->getPresetCount(), 0);
    EXPECT_EQ(value("gain"), 1.0);
    EXPECT_EQ(value("drive"), 11.0);
    EXPECT_EQ(text("preset-name"), "Init");
    EXPECT_EQ(text("instance-name"), "Instance");
    set("gain", {7});
    // The edit to 7 has to be undone by the reset, which takes gain back to the 1 loaded from the
    // first program.
    registry->activateDefaultPreset();
    EXPECT_EQ(value("gain"), 1.0);
    EXPECT_EQ(history(undo).back(), "Master reset");
    CStringList names;
    int32_t index = 0;
    registry->getPresetNames(false, names, index);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(names.count(), 3);
    EXPECT_EQ(utf8(*names[1]), "QRPX:Warm");
    // The list still holds three names from the call before, so a count of 0 also shows that the
    // call empties it. A registry without programs reports index -1.
    ioRegistry->getPresetNames(false, names, index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(names.count(), 0);
}

TEST(RegistryInit, MissingOrDamagedFactoryBankLeavesOneDefaultProgram)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : {Case{"missing", ""}, Case{"damaged", "abnk\x05\x00\x00\x00garbage"}})
    {
        // A fixture object of its own for each case, with SetUp and TearDown called by hand. The
        // empty TestBody is there because the base class leaves it pure virtual, and without it
        // the struct could not be instantiated.
        struct Fixture : RegistryTest
        {
            void TestBody() override {}
        } f;
        f.SetUp();
        std::string path = f.folder.path("none.cbf");
        // In the missing case nothing is written, so the path names a file that does not exist.
        if (!c.bytes.empty()) f.folder.write("none.cbf", c.bytes);
        f.buildRegistries(path);
        f.bindAll();
        EXPECT_EQ(f.registry->getPresetCount(), 1) << c.what;
        EXPECT_EQ(utf8(f.registry->getPresetName(0)), "QRPX:Default") << c.what;
        // With no program loaded, gain keeps the default of its description, 0, and not the 1 that
        // the intact bank would give.
        EXPECT_EQ(f.value("gain"), 0.0) << c.what;
        f.TearDown();
    }
}

TEST_F(Registry, SelectPresetSwitchesProgramsAndKeepsPersistentValues)
{
    int source = 0;
    // One index below the range, the program already current, and one past the last of three: each
    // is ignored without a notification.
    for (int32_t bad : {-1, 0, 3})
        registry->selectPreset(bad, &source);
    EXPECT_TRUE(recorder.sources.empty());

    set("bypass-enable", {1});
    set("gain", {5}, 0);
    SParamChangeContext none;
    // The snapshot collects the change made through it and is then pushed as one undo entry. It is
    // not deleted here, as the undo list takes it over.
    auto* snapshot = qrvNew<CAudioParamUndoData>(CString("edit"));
    set("drive", {50}, 0, snapshot);
    undo->push(snapshot);
    ASSERT_EQ(undo->getCount(), 1);

    // Bypass is a persistent parameter, so it stays at 1 while gain and the name come from the new
    // program. The undo history belongs to the program, hence the count of 0 after the switch.
    registry->selectPreset(1, &source);
    ASSERT_EQ(recorder.sources.size(), 1u);
    EXPECT_EQ(recorder.sources[0], &source);
    EXPECT_EQ(value("gain"), 2.0);
    EXPECT_EQ(text("preset-name"), "Warm");
    EXPECT_EQ(value("bypass-enable"), 1.0);
    EXPECT_EQ(undo->getCount(), 0);
    EXPECT_EQ(registry->getCurrentPresetIndex(), 1);

    // Going back returns the edited 5 and 50 rather than the bank's 1 and 11, because leaving a
    // program stores its current values. Its undo entry returns with them.
    registry->selectPreset(0, &source);
    EXPECT_EQ(value("gain"), 5.0);
    EXPECT_EQ(value("drive"), 50.0);
    EXPECT_EQ(undo->getCount(), 1);
    EXPECT_EQ(history(undo).back(), "edit");
}

TEST_F(Registry, DamagedPresetAppliesNothing)
{
    // A cut float block of the values' own shape fails as a cut text block does, after blocks that
    // checked whole.
    CAudioPreset preset;
    for (const char* damaged : {"preset-name", "gain"})
    {
        preset = makePreset("QRPX:Broken", 9, 99, "Broken");
        CArray<uint8_t>* block = preset.findOrAddState(CString(damaged));
        // Three bytes short, the block no longer holds what its header announces. The other blocks
        // are whole and carry 9 and 99, so values applied before the damage was noticed would show
        // up below.
        block->setCount(block->count() - 3);
        // The change counter would also reveal an undo entry that was added and then taken back,
        // which the entry count alone would hide.
        const int before = undo->changes.load();
        CError* e = activate(registry, presetBytes(preset), 0);
        ASSERT_NE(e, nullptr) << damaged;
        qrvFreeError(e);
        EXPECT_EQ(value("gain"), 1.0) << damaged;
        EXPECT_EQ(value("drive"), 11.0) << damaged;
        EXPECT_EQ(text("preset-name"), "Init") << damaged;
        EXPECT_EQ(undo->getCount(), 0) << damaged;
        EXPECT_EQ(undo->changes.load(), before) << damaged;
        EXPECT_TRUE(recorder.sources.empty()) << damaged;
        EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Init") << damaged;
    }

    CMemoryReader reader(presetBytes(preset).data(), 0);
    // Empty input is an error as well, not a preset without states.
    CError* e = registry->setDefaultPreset(reader);
    ASSERT_NE(e, nullptr);
    qrvFreeError(e);
}

TEST_F(Registry, EachStateReachesItsOwnParameterWhereverItsKeyFallsAmongTheRegistrys)
{
    // Keys before, between and after the registry's own, whose parameters the load creates: each
    // block goes to the parameter of its key, and a parameter the preset does not name takes its
    // default when it takes part (the persistent one only with persistent values).
    for (uint8_t withPersistent : {0, 1})
    {
        set("bypass-enable", {1});
        CAudioPreset preset;
        preset.name = CString("QRPX:Mixed");
        *preset.findOrAddState(CString("a-new")) = floatState("audio.modMain.a-new", {{1}});
        *preset.findOrAddState(CString("drive")) = floatState("audio.modMain.drive", {{44}});
        *preset.findOrAddState(CString("f-new")) = floatState("audio.modMain.f-new", {{7}});
        *preset.findOrAddState(CString("gain")) = floatState("audio.modMain.gain", {{4}});
        *preset.findOrAddState(CString("zz-new")) = floatState("audio.modMain.zz-new", {{1}});
        // In the first round the three "-new" parameters do not exist yet and the load creates
        // them; in the second they are already there. In key order "bypass-enable" lies between
        // "a-new" and "drive" and has no block, so a load that paired blocks with parameters by
        // position would go wrong from there on.
        CError* e = activate(registry, presetBytes(preset), withPersistent);
        ASSERT_EQ(e, nullptr) << message(e);
        const std::string where = "with persistent " + std::to_string(withPersistent);
        EXPECT_EQ(value("drive"), 44.0) << where;
        EXPECT_EQ(value("gain"), 4.0) << where;
        // The preset does not name bypass: it falls from 1 to its default 0 when persistent values
        // take part and is left at 1 otherwise.
        EXPECT_EQ(value("bypass-enable"), withPersistent != 0 ? 0.0 : 1.0) << where;
        for (const char* key : {"a-new", "f-new", "zz-new"})
            EXPECT_NE(registry->getParams().find(CString(key)), registry->getParams().end()) << key;
    }
}

TEST_F(Registry, ActivatePresetChecksTheIdAndNamesItsUndoEntry)
{
    CAudioPreset routing;
    routing.name = CString("QRIO:Wide");
    *routing.findOrAddState(CString("ms-pairs")) = floatState("audio.modMain.io-params.ms-pairs", {{1, 1}});
    // The part of the name before ':' decides which registry accepts a preset. The master refuses
    // "QRIO" although it holds the same parameter under a longer key, and the value stays 0.
    CError* e = activate(registry, presetBytes(routing), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(message(e).find("Incompatible preset."), std::string::npos);
    EXPECT_EQ(value("io-params.ms-pairs"), 0.0);
    e = activate(ioRegistry, presetBytes(routing), 0);
    EXPECT_EQ(e, nullptr) << message(e);
    EXPECT_EQ(value("io-params.ms-pairs"), 1.0);
    EXPECT_EQ(history(undo).back(), "Routing preset activate");

    // Group numbers start at 0, so group 2 is named "Third" in the undo entry.
    e = activate(registry, presetBytes(makePreset("QRPX:G", 4, 44, "G")), 0, 2);
    EXPECT_EQ(e, nullptr) << message(e);
    EXPECT_EQ(history(undo).back(), "Master preset activate (Third)");
}

TEST_F(Registry, AcquireChecksIndicesAndBanksBelongToTheMaster)
{
    CWriteSeqBuffer out;
    // Three programs give valid indices 0 to 2, so 3 is the first one refused.
    CError* e = registry->acquirePreset(true, 3, ~0u, out);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(message(e).find("Invalid preset index 3 specified."), std::string::npos);
    e = ioRegistry->acquireBank(false, out);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(message(e).find("Acquiring bank in a non-master registry is an error."), std::string::npos);

    CAudioPreset factory;
    CArray<uint8_t> bytes = acquire(registry, true, 2);
    CMemoryReader reader(bytes.data(), bytes.count());
    ASSERT_EQ(factory.load(reader), nullptr);
    EXPECT_EQ(utf8(factory.name), "QRPX:Hot");
}

TEST_F(Registry, InstanceStateRoundTripGivesTheSameRecord)
{
    set("bypass-enable", {1});
    setText("instance-name", "Lead vocal");
    set("gain", {-3});
    // Taken while bypass is 1, the name is "Lead vocal" and gain is -3. All three are then
    // changed, so each value found later must come from this record.
    const CArray<uint8_t> state = acquire(registry, false, -1);
    set("bypass-enable", {0});
    setText("instance-name", "Other");
    set("gain", {6});
    // Without persistent parameters the host state leaves bypass and the instance name alone.
    ASSERT_EQ(activate(registry, state, 0), nullptr);
    EXPECT_EQ(value("bypass-enable"), 0.0);
    EXPECT_EQ(value("gain"), -3.0);
    ASSERT_EQ(activate(registry, state, 1), nullptr);
    EXPECT_EQ(value("bypass-enable"), 1.0);
    EXPECT_EQ(text("instance-name"), "Lead vocal");
    // Once persistent values are applied too, acquiring again has to give identical bytes, so
    // nothing is lost or reordered on the way.
    EXPECT_EQ(vec(acquire(registry, false, -1)), vec(state));
}

TEST_F(Registry, RenameTheCurrentProgramOrAnother)
{
    int source = 0;
    // Program 0 is current, so the rename also changes the "preset-name" parameter and leaves an
    // undo entry.
    registry->renamePreset(0, CString("Mine"), &source);
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Mine");
    EXPECT_EQ(text("preset-name"), "Mine");
    EXPECT_EQ(history(undo).back(), "Program name change");
    ASSERT_FALSE(recorder.sources.empty());
    EXPECT_EQ(recorder.sources.back(), &source);

    const int32_t entries = undo->getCount();
    // For a program that is not current only the stored name changes: the parameter keeps "Mine"
    // and no undo entry is added. Index 3 below is out of range and does nothing.
    registry->renamePreset(2, CString("Other"), &source);
    EXPECT_EQ(utf8(registry->getPresetName(2)), "QRPX:Other");
    EXPECT_EQ(text("preset-name"), "Mine");
    EXPECT_EQ(undo->getCount(), entries);
    registry->renamePreset(3, CString("None"), &source);
    EXPECT_EQ(utf8(registry->getPresetName(3)), "");
}

TEST_F(Registry, UserRenameThroughTheParameterRenamesTheProgram)
{
    setText("preset-name", "Typed");
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Typed");
    ASSERT_FALSE(recorder.sources.empty());
    // No caller supplied a source for this rename, so the registry names itself.
    EXPECT_EQ(recorder.sources.back(), registry);
}

TEST_F(Registry, DefaultPresetThenMasterReset)
{
    CAudioPreset p = makePreset("QRPX:P", 7, 77, "P");
    // Without a block for drive the reset needs another value for it. The three candidates differ:
    // 60 is the edit, 77 the removed block and 11 the default loaded from the first program, which
    // is the one expected.
    p.states.remove(p.states.find(CString("drive")));
    CArray<uint8_t> bytes = presetBytes(p);
    CMemoryReader reader(bytes.data(), bytes.count());
    set("drive", {60});
    // Setting the default preset only keeps it for a later reset, so gain is still 1 afterwards.
    ASSERT_EQ(registry->setDefaultPreset(reader), nullptr);
    EXPECT_EQ(value("gain"), 1.0);
    registry->activateDefaultPreset();
    EXPECT_EQ(value("gain"), 7.0);
    EXPECT_EQ(value("drive"), 11.0);
    EXPECT_EQ(history(undo).back(), "Master reset");
}

TEST_F(Registry, FactoryPresetKeepsTheProgramIndex)
{
    // The factory program is loaded into the current slot: index 0 stays current and slot 0 takes
    // over the name and values of program 2.
    registry->activateFactoryPreset(2);
    EXPECT_EQ(value("gain"), 3.0);
    EXPECT_EQ(registry->getCurrentPresetIndex(), 0);
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Hot");
    EXPECT_EQ(history(undo).back(), "ROM preset activate");
    const int32_t entries = undo->getCount();
    // An index past the end is ignored and must not leave an undo entry behind.
    registry->activateFactoryPreset(3);
    EXPECT_EQ(undo->getCount(), entries);
}

TEST_F(Registry, ShadowExchangeTwiceRestoresValuesNamesAndHistory)
{
    // The shadow now holds the untouched state, side A. The edit and rename that follow affect
    // only the live state, which becomes side B.
    registry->updateShadowPreset();
    auto* snapshot = qrvNew<CAudioParamUndoData>(CString("B edit"));
    set("gain", {-8}, 0, snapshot);
    undo->push(snapshot);
    registry->renamePreset(0, CString("B side"), nullptr);
    const auto historyB = history(undo);
    // The exchange swaps values, program name and undo history together. Side A had no edits, so
    // its history is just the starting entry.
    registry->exchangeShadowPreset();
    EXPECT_EQ(value("gain"), 1.0);
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Init");
    EXPECT_EQ(history(undo), std::vector<std::string>{"Undo history start"});
    registry->exchangeShadowPreset();
    EXPECT_EQ(value("gain"), -8.0);
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:B side");
    EXPECT_EQ(text("preset-name"), "B side");
    EXPECT_EQ(history(undo), historyB);
}

TEST_F(Registry, RoutingCompatibility)
{
    struct Case
    {
        std::vector<double> ms, sidechain;
        bool midSide, sidechainAvailable, expected;
    };
    // An ms value of {0, 1} needs mid/side: the second case fails without it and the third passes
    // with it. Sidechain {0, 1} passes when no sidechain is available but {1, 0} does not, and 1.4
    // is treated like 1.
    const Case cases[] = {
        {{0, 0}, {0, 1}, false, false, true},   {{0, 1}, {0, 1}, false, true, false},
        {{0, 1}, {0, 1}, true, false, true},    {{0, 0}, {1, 0}, true, false, false},
        {{0, 0}, {0, 1.4}, false, false, true},
    };
    for (const Case& c : cases)
    {
        CAudioPreset p;
        *p.findOrAddState(CString("ms-pairs")) = floatState("audio.modMain.io-params.ms-pairs", {c.ms});
        *p.findOrAddState(CString("sidechain")) =
            floatState("audio.modMain.io-params.sidechain", {c.sidechain});
        EXPECT_EQ(CAudioParamRegistry::isPresetRoutingCompatible(p.states, c.midSide, c.sidechainAvailable),
                  c.expected);
    }
    CArray<uint8_t> junk;
    junk.add(7);
    // A single byte is too short to be a state, and a state that cannot be read counts as not in
    // use.
    EXPECT_FALSE(CAudioParamRegistry::isRoutingStateUsed(junk, 0));
}

TEST_F(Registry, UndoAndProgramChangesOnTwoThreadsDoNotDeadlock)
{
    // Snapshots that hold "preset-name", as renames make them.
    for (int i = 0; i < 4; ++i)
        registry->renamePreset(0, qrvStringFromInt(i), nullptr);
    // The work runs in a task so that this thread can give up waiting after 60 seconds instead of
    // hanging with it.
    auto work = std::async(std::launch::async,
                           [&]
                           {
                               std::thread undoer(
                                   [&]
                                   {
                                       for (int i = 0; i < 2000; ++i)
                                       {
                                           // Jumping between both ends of the history restores
                                           // "preset-name" each time. This enters the undo side
                                           // first and the registry second, while the loop below
                                           // enters them the other way round.
                                           undo->gotoPosition(0, true);
                                           undo->gotoPosition(undo->getCount(), true);
                                       }
                                   });
                               for (int i = 0; i < 2000; ++i)
                               {
                                   registry->selectPreset(i % 3, nullptr);
                                   // The program renamed is the one just selected, so each rename
                                   // also adds an undo entry while the other thread walks the
                                   // history.
                                   registry->renamePreset(i % 3, qrvStringFromInt(i), nullptr);
                               }
                               undoer.join();
                           });
    if (work.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // The threads cannot be joined: end the program so that the run reports the deadlock.
        std::fprintf(stderr, "deadlock between undo and program changes\n");
        // Returning would not help, since the destructor of a future from std::async waits for its
        // task.
        std::abort();
    }
    // Rethrows an exception that ended the task.
    work.get();
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

TEST(RegistryInit, StoredDefaultPresetReplacesTheFirstProgramUnlessDamaged)
{
    struct Case
    {
        const char* what;
        bool damaged;
    };
    for (const Case& c : {Case{"stored", false}, Case{"damaged", true}})
    {
        struct Fixture : RegistryTest
        {
            void TestBody() override {}
        } f;
        f.SetUp();
        const std::string config = f.folder.path("config");
        const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
        // Copied at once, because the setenv call below may invalidate the pointer that getenv
        // returned.
        const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
        // Set before the stores are opened, so that the record lands in the test's folder and not
        // in the user's own configuration.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ASSERT_TRUE(qrvAppDataStoresInit(CString("Qorvant"), CString("Audio Plug-Ins"), CString("Pelorix")));
        CArray<uint8_t> record = presetBytes(RegistryTest::makePreset("QRPX:Mine", 5, 55, "Mine"));
        if (c.damaged) record.setCount(record.count() - 2);
        // The record has to be in the store before the registries are built, because the default
        // preset is looked up during start-up.
        qrvAppDataLocal()->setData(CString("default-preset"), record, nullptr, kPresetRecordId);
        f.buildRegistries(f.factoryPath);
        f.bindAll();
        EXPECT_EQ(f.registry->isDefaultPresetLoaded(), !c.damaged) << c.what;
        EXPECT_EQ(utf8(f.registry->getPresetName(0)), c.damaged ? "QRPX:Init" : "QRPX:Mine") << c.what;
        EXPECT_EQ(f.value("gain"), c.damaged ? 1.0 : 5.0) << c.what;
        // The stored preset takes the place of the first program and is not added to the bank, so
        // the count stays 3 in both cases.
        EXPECT_EQ(f.registry->getPresetCount(), 3) << c.what;
        f.TearDown();
        // The stores are closed after the registries are gone and before the variable gets its old
        // value back.
        qrvAppDataStoresDone();
        if (oldConfig != nullptr)
            setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

TEST_F(Registry, InvalidRemappingFailsAndNamesTheWholeText)
{
    // A failed registry stays in the shared tree: one is destroyed by its owner, the other is left
    // to the root's teardown.
    for (const char* name : {"bad", "bad-kept"})
    {
        CError* e = nullptr;
        // The build reports an error and still returns the object, so both have to be checked. The
        // message quotes the complete remapping text, not only the piece that failed.
        CObject* bad = build(name, "audio:param-registry", {{"def-name-remap", "plugin=audio broken"}}, &e);
        ASSERT_NE(bad, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(message(e), "Invalid remapping string 'plugin=audio broken' defined.");
    }
    // Destroying the object also takes it out of the tree, which the next lookup shows. The second
    // one must still be found, or the teardown of a failed registry would go untested.
    root->findObject(CString("bad"))->destroy();
    EXPECT_EQ(root->findObject(CString("bad")), nullptr);
    EXPECT_NE(root->findObject(CString("bad-kept")), nullptr);
}

} // namespace
} // namespace qrvtest
