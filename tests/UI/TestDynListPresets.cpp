// The preset and bank list: list ids, the flat list with its rule line, activation indices, routing
// marks, damaged bank records that keep the old banks, and a record written on another thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "../Core/TestEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/HeadlessRunLoop.h"
#include "UI/CDynListPresets.h"
#include "UI/CPresetBankList.h"
#include "ViewTestSupport.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Names are stored whole, prefix included. The lists under test cut the prefix only for display,
// so "QRPX:Warm" is stored here and shown as "Warm".
void addBank(CObjArray<CAudioPresetBank>& banks, const char* name, std::initializer_list<const char*> presets)
{
    CAudioPresetBank* bank = banks.addNew();
    bank->name = CString(name);
    for (const char* preset : presets)
        bank->addPreset()->name = CString(preset);
}

// The record starts with the bank count in its first four bytes, which the test of damaged records
// overwrites.
CArray<uint8_t> record(const CObjArray<CAudioPresetBank>& banks)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(qrvWritePresetBankList(buffer, banks), nullptr);
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return out;
}

/// A routing state block: the parameter's name and one group of one-value elements.
CArray<uint8_t> routingState(const char* name, std::initializer_list<double> values)
{
    CAudioParamStorage storage;
    storage.setFormat(1, kParamDataFloat, 0, 0);
    const std::vector<double> v(values);
    CAudioParamValueSpan span;
    span.group = 0;
    span.elementCount = int32_t(v.size());
    span.truncate = 1;
    // The span only points into v, so v has to stay alive while the storage reads it.
    span.values = v.data();
    storage.setValues(span);
    CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.writeString(CString(name)), nullptr);
    EXPECT_EQ(storage.save(buffer), nullptr);
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return out;
}

// Asks the list directly on each call. A null error is expected even for an invalid id, because
// the list answers that with an item holding a message.
std::vector<std::string> items(CDynList* list, int32_t id)
{
    CStringList l;
    EXPECT_EQ(list->getListItems(id, l), nullptr);
    std::vector<std::string> out;
    for (const CString* s : l)
        out.push_back(utf8(*s));
    return out;
}

using Names = std::vector<std::string>;

// Runs each test on a hand-driven loop and on stores kept in a temporary folder. The loop is
// attached before the base set-up, and the stores are opened last.
class DynListPresets : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        loop = std::make_unique<qrv::plat::HeadlessRunLoop>(clock);
        qrv::plat::attachRunLoop(loop.get());
        ViewTreeTest::SetUp();
        ASSERT_TRUE(qrvAppDataStoresInit(CString("TestMaker"), CString("Lists"), CString("Presets")));
    }
    void TearDown() override
    {
        // The views go first, while the stores and the loop they take updates from still exist.
        // The folder can only go once the stores are closed.
        ViewTreeTest::TearDown();
        qrvAppDataStoresDone();
        qrv::plat::detachRunLoop(loop.get());
        loop.reset();
        std::filesystem::remove_all(folder);
    }
    // A load error fails the test but does not end it, so callers check the result for null before
    // using it.
    CDynListPresets* loadList(const std::string& attrs)
    {
        EXPECT_EQ(loadViews("<ui:dynlist-presets name=\"presets\" " + attrs + "/>"), "");
        return view<CDynListPresets>("presets");
    }
    // A second write under the same name replaces the record, which is how the tests send an
    // update to a loaded list.
    static void write(CAppData* store, const char* name, const CArray<uint8_t>& bytes)
    {
        store->setData(CString(name), bytes, nullptr, kPresetBankListRecordId);
    }

    // The process id keeps test runs that go on at the same time out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qrv-presets-" + std::to_string(getpid()));
    // Members are initialised in the order of their declaration, so folder must stay above this
    // line, which reads it. The variable is set when the fixture is built, ahead of SetUp, where
    // the stores are opened.
    qrv::test::EnvOverride configEnv{"XDG_CONFIG_HOME", folder.string()};
    qrv::plat::ManualClock clock;
    std::unique_ptr<qrv::plat::HeadlessRunLoop> loop;
};

} // namespace

TEST_F(DynListPresets, BankListIds)
{
    CObjArray<CAudioPresetBank> banks;
    addBank(banks, "One", {"QRPX:Warm"});
    addBank(banks, "Two", {"QRPX:Warm", "Cold", "A:b:c"});
    addBank(banks, "Three", {});
    write(qrvAppDataLocal(), "shared-banks", record(banks));
    CDynListPresets* list = loadList("is-show-banks=\"true\" store-name=\"shared-banks\"");
    ASSERT_NE(list, nullptr);

    EXPECT_EQ(list->getSubListId(kDynListRoot), 0);
    EXPECT_EQ(items(list, 0), (Names{"Session Bank", "Factory ROM", "One", "Two", "Three"}));
    // Row i of list 0 opens list i + 1. Rows 0 and 1 are the session and factory banks, so the
    // shared banks start at row 2 and "Two" in row 3 has list id 4.
    EXPECT_EQ(list->getSubListId(0, 3), 4);
    EXPECT_EQ(list->getSubListId(4, 0), -1);
    // Only the part up to the first colon is cut: "A:b:c" becomes "b:c", while "Cold" has no colon
    // and stays whole.
    EXPECT_EQ(items(list, 4), (Names{"Warm", "Cold", "b:c"}));
    // With three shared banks the last list id is 5. Id 7 yields one item that carries the message
    // and is marked unavailable.
    EXPECT_EQ(items(list, 7), (Names{"Invalid list identifier 7"}));
    EXPECT_TRUE(list->isItemUnavailable(7, 0));
    EXPECT_FALSE(list->isItemUnavailable(4, 0));

    // Without a registry listener the session and factory lists stay empty.
    list->onRegistryUpdate(false, CString(), CStringList(), 0);
    EXPECT_EQ(items(list, 1), Names{});
    CStringList names;
    qrvStringListAdd(names, CString("QRPX:First"));
    qrvStringListAdd(names, CString("Second"));
    list->listenerId = 5;
    // The first argument picks the factory list when true, and the last is the current index. This
    // call sets index 1 for the session list, the only one of the three checked below that reports
    // a selection.
    list->onRegistryUpdate(false, CString(), names, 1);
    list->onRegistryUpdate(true, CString(), names, 0); // the factory index does not move the current one
    EXPECT_EQ(items(list, 1), (Names{"First", "Second"}));
    EXPECT_EQ(items(list, 2), (Names{"First", "Second"}));
    EXPECT_EQ(list->getSelectedIndex(1), 1);
    EXPECT_EQ(list->getSelectedIndex(0), -1);
    EXPECT_EQ(list->getSelectedIndex(2), -1);
    // The id was set by hand and belongs to no registry, so it is put back to no listener before
    // the view is destroyed.
    list->listenerId = -1;
}

TEST_F(DynListPresets, FlatListActivationIndices)
{
    CObjArray<CAudioPresetBank> system;
    addBank(system, "sys", {"A", "B"});
    CObjArray<CAudioPresetBank> user;
    addBank(user, "user", {"C"});
    write(qrvAppDataGlobal(), "routing-presets-sys", record(system));
    write(qrvAppDataGlobal(), "routing-presets", record(user));
    CDynListPresets* list = loadList("is-global-data=\"true\" store-name=\"routing-presets-sys\" "
                                     "store-name-user=\"routing-presets\" is-mid-side=\"true\"");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getSubListId(0, 1), -1);
    // Without banks everything sits in list 0: the system presets in rows 0 and 1, the rule line
    // in row 2, the user presets from row 3. No row opens a further list.
    EXPECT_EQ(items(list, 0), (Names{"A", "B", "[IMG=is.button#HR:Action]", "C"}));
    EXPECT_EQ(items(list, 1), Names{});
    EXPECT_EQ(list->getSelectedIndex(1), -1);

    const struct
    {
        int32_t index;
        const char* preset;
    } cases[] = {{0, "A"}, {1, "B"}, {2, nullptr}, {3, "C"}, {4, nullptr}, {-1, nullptr}};
    // Bank -1 stands for the flat list. Row 3 has to skip two system presets and the rule to reach
    // user preset 0, "C". The rule itself and the rows beyond either end give null.
    for (const auto& c : cases)
    {
        const CAudioPreset* preset = list->presetToActivate(-1, c.index);
        EXPECT_EQ(preset != nullptr ? utf8(preset->name) : std::string("-"),
                  c.preset != nullptr ? c.preset : "-")
            << c.index;
    }
}

TEST_F(DynListPresets, BankActivationStaysInsideTheBanks)
{
    CObjArray<CAudioPresetBank> banks;
    addBank(banks, "One", {"x", "y"});
    write(qrvAppDataLocal(), "shared-banks", record(banks));
    CDynListPresets* list = loadList("is-show-banks=\"true\" store-name=\"shared-banks\"");
    ASSERT_NE(list, nullptr);
    // The first number is a row of list 0 and not a list id: row 2 is "One", the first after the
    // session and factory rows.
    EXPECT_EQ(utf8(list->presetToActivate(2, 1)->name), "y");
    // In turn: past the two presets of the bank, before its first, past the last bank, and the
    // factory and session rows, which hold no shared presets.
    for (auto [bank, index] : {std::pair{2, 2}, {2, -1}, {3, 0}, {1, 0}, {0, 0}})
        EXPECT_EQ(list->presetToActivate(bank, index), nullptr) << bank << " " << index;
}

TEST_F(DynListPresets, RoutingMarks)
{
    CObjArray<CAudioPresetBank> banks;
    addBank(banks, "sys", {"R:Plain", "R:Pairs"});
    *banks[0]->at(1)->findOrAddState(CString("ms-pairs")) = routingState("ms-pairs", {1.0, 0.0});
    *banks[0]->at(0)->findOrAddState(CString("ms-pairs")) = routingState("ms-pairs", {0.0, 0.0});
    write(qrvAppDataGlobal(), "routing-presets-sys", record(banks));

    CDynListPresets* list = loadList("is-global-data=\"true\" store-name=\"routing-presets-sys\" "
                                     "is-check-routing-compatibility=\"true\"");
    ASSERT_NE(list, nullptr);
    // "Pairs" has a value other than zero in its "ms-pairs" state, so a list that is not mid-side
    // marks it. "Plain" has the same state with zeros only and stays unmarked, so the values
    // decide and not the presence of the state.
    EXPECT_EQ(items(list, 0), (Names{"Plain", "(n/a) Pairs"}));
    EXPECT_FALSE(list->isItemUnavailable(0, 0));
    EXPECT_TRUE(list->isItemUnavailable(0, 1));
    // The next list is loaded under the same name, so the old one has to go first for the look-up
    // to find the new one.
    root->findChild(CString("presets"))->destroy();

    list = loadList("is-global-data=\"true\" store-name=\"routing-presets-sys\" is-mid-side=\"true\" "
                    "is-check-routing-compatibility=\"true\"");
    EXPECT_EQ(items(list, 0), (Names{"Plain", "Pairs"}));
    root->findChild(CString("presets"))->destroy();
    list = loadList("is-global-data=\"true\" store-name=\"routing-presets-sys\"");
    // Without the compatibility check nothing is marked, although this list is not mid-side
    // either.
    EXPECT_EQ(items(list, 0), (Names{"Plain", "Pairs"}));
}

TEST_F(DynListPresets, DamagedRecordsKeepTheOldBanks)
{
    CObjArray<CAudioPresetBank> good;
    addBank(good, "Old", {"Kept"});
    write(qrvAppDataLocal(), "shared-banks", record(good));
    CDynListPresets* list = loadList("is-show-banks=\"true\" store-name=\"shared-banks\"");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(items(list, 0), (Names{"Session Bank", "Factory ROM", "Old"}));

    CObjArray<CAudioPresetBank> other;
    addBank(other, "New", {"QRPX:Warm", "Cold"});
    addBank(other, "More", {});
    const CArray<uint8_t> bytes = record(other);
    std::vector<CArray<uint8_t>> damaged;
    // Every truncation that leaves something to read, and counts larger than the bytes.
    for (int32_t size = 1; size < bytes.count(); ++size)
    {
        CArray<uint8_t>& cut = damaged.emplace_back();
        for (int32_t i = 0; i < size; ++i)
            cut.add(bytes[i]);
    }
    // The record holds two banks, so 3 is already one too many. The other two are the largest
    // signed count and a value that turns into -1 when read as signed.
    for (uint32_t count : {3u, 0x7fffffffu, 0xffffffffu})
    {
        CArray<uint8_t>& bad = damaged.emplace_back();
        for (int32_t i = 0; i < bytes.count(); ++i)
            bad.add(bytes[i]);
        std::memcpy(bad.data(), &count, 4);
    }
    for (size_t k = 0; k < damaged.size(); ++k)
    {
        // A cached list id tells whether the list announced an update (which drops the cache).
        list->cacheItem(0, 0);
        write(qrvAppDataLocal(), "shared-banks", damaged[k]);
        // Any update still waiting in the loop must be handled before the checks, or an unchanged
        // list would prove nothing.
        loop->runUntilIdle();
        EXPECT_EQ(items(list, 0), (Names{"Session Bank", "Factory ROM", "Old"})) << k;
        EXPECT_TRUE(list->hasCache(0)) << k;
    }
    // The whole record comes last and shows that the list still takes updates after all the
    // refused ones.
    write(qrvAppDataLocal(), "shared-banks", bytes);
    loop->runUntilIdle();
    EXPECT_EQ(items(list, 0), (Names{"Session Bank", "Factory ROM", "New", "More"}));
}

TEST_F(DynListPresets, RecordWrittenOnAnotherThreadArrivesOnTheOwnerThread)
{
    CObjArray<CAudioPresetBank> banks;
    addBank(banks, "Old", {});
    write(qrvAppDataLocal(), "shared-banks", record(banks));
    CDynListPresets* list = loadList("is-show-banks=\"true\" store-name=\"shared-banks\"");
    ASSERT_NE(list, nullptr);

    CObjArray<CAudioPresetBank> fresh;
    addBank(fresh, "Fresh", {"p"});
    const CArray<uint8_t> bytes = record(fresh);
    // The thread reads bytes by reference, which holds because it is joined before bytes goes out
    // of scope.
    std::thread writer([&] { write(qrvAppDataLocal(), "shared-banks", bytes); });
    writer.join();
    // Nothing changes until the owner's loop runs the bridged update.
    ASSERT_EQ(list->sharedBanks.count(), 1);
    // Both records hold a single bank, so the count cannot tell them apart and the name has to.
    EXPECT_EQ(utf8(list->sharedBanks[0]->name), "Old");
    loop->runUntilIdle();
    ASSERT_EQ(list->sharedBanks.count(), 1);
    EXPECT_EQ(utf8(list->sharedBanks[0]->name), "Fresh");
}
