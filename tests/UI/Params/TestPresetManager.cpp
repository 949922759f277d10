// The preset manager against the product's instance: the bank and preset lists, user banks shared
// through application data, requests and replies, and preset and bank files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CFileReplace.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetBankList.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

const char* const kBands = "plugin.modMain.modPelorix.band-count";
const char* const kStore = "presets-test-banks";
const char* const kErrors[] = {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-save",
                               "error-preset-type"};

std::string listXml(const char* column, const char* values, const char* canRename)
{
    return std::string("<ui:view name=\"") + column +
           "\" width=\"140\" height=\"150\"><ui:view name=\"frame\">" +
           "<ui:textview name=\"list\" text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" "
           "width=\"140\" height=\"120\" font-name=\"shared::font.compact\" "
           "text-source=\"ui." +
           values + "\" editbox-can-rename-event=\"" + canRename +
           "\" editbox-can-rename-target=\"ui.main.pm\" active-paragraph-prefix=\"&gt; \" "
           "no-items-title=\"(empty)\"/></ui:view><ui:view name=\"buttons\">" +
           (std::string(column) == "banks"
                ? "<ui:view name=\"add\"/><ui:view name=\"delete\"/><ui:view name=\"load\"/><ui:view "
                  "name=\"save\"/>"
                : "<ui:view name=\"activate\"/><ui:view name=\"add\"/><ui:view name=\"delete\"/><ui:view "
                  "name=\"replace\"/><ui:view name=\"load\"/><ui:view name=\"save\"/><ui:view "
                  "name=\"set-default\"/>") +
           "</ui:view></ui:view>";
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// A compressed record file taken apart by hand: ID, size, the size's check value, then a zlib
/// stream that inflates to exactly that many bytes. Empty when any part is wrong.
std::vector<uint8_t> inflateRecord(const std::vector<uint8_t>& file, uint32_t expectedId)
{
    if (file.size() < 12) return {};
    uint32_t id = 0, size = 0, check = 0;
    std::memcpy(&id, file.data(), 4);
    std::memcpy(&size, file.data() + 4, 4);
    std::memcpy(&check, file.data() + 8, 4);
    if (id != expectedId || check != qrvCompressedHeaderCheck(file.data() + 4, 4)) return {};
    std::vector<uint8_t> out(size);
    uLongf length = size;
    if (::uncompress(out.data(), &length, file.data() + 12, uLong(file.size() - 12)) != Z_OK ||
        length != size)
        return {};
    return out;
}

template <class T> std::vector<uint8_t> serialized(const T& item)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(item.save(buffer), nullptr);
    CArray<uint8_t> bytes;
    EXPECT_TRUE(buffer.copyTo(bytes));
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.count());
}

class PresetManagerTest : public ControlWindowHarness
{
protected:
    void SetUp() override
    {
        ControlWindowHarness::SetUp();
        ASSERT_NE(qrvAppDataLocal(), nullptr);
        clearRecords();
        folder = ::testing::TempDir() + "presets-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0700);
        folder += "/";
    }
    void TearDown() override
    {
        ControlWindowHarness::TearDown();
        clearRecords();
        for (const char* f : {"bank.cbf", "preset.cpf", "session.cbf"})
            std::remove((folder + f).c_str());
    }
    static void clearRecords()
    {
        CAppData* local = qrvAppDataLocal();
        local->setData(CString(kStore), CArray<uint8_t>(), nullptr, qrvRecordId("alst"));
        local->setData(CString("presets-test-banks.damaged"), CArray<uint8_t>(), nullptr,
                       qrvRecordId("alst"));
        local->setData(CString("default-preset"), CArray<uint8_t>(), nullptr, kPresetRecordId);
        qrvAppDataSetString(local, CString("preset-manager-selection"), CString(), nullptr);
    }
    static std::string managerXml(const std::string& extra = "")
    {
        std::string xml = "<ui:preset-manager name=\"pm\" interface-client=\"ui.interface-client\" "
                          "param-registry=\"plugin.param-registry\" store-name=\"";
        xml += kStore;
        xml += "\" defbankname=\"Bank\" defpresetname=\"Preset\" is-mid-side=\"true\" filename-prefix=\"P_\" "
               "bank-list-path=\"banks.frame.list\" preset-list-path=\"presets.frame.list\" "
               "bank-buttons-path=\"banks.buttons\" preset-buttons-path=\"presets.buttons\" " +
               extra + " width=\"300\" height=\"150\">" + listXml("banks", "bank-values", "bank-can-rename") +
               listXml("presets", "preset-values", "preset-can-rename");
        for (const char* e : kErrors)
            xml += std::string("<ui:view-command name=\"c-") + e + "\" on-event=\"" + e +
                   "\" run-event=\"seen\" run-event-target=\"ui." + e + "\"/>";
        return xml + "</ui:preset-manager>";
    }
    CPresetManager* open(const std::string& extra = "")
    {
        std::string support = "<ui:value-list name=\"bank-values\" mode=\"manual\"/>"
                              "<ui:value-list name=\"preset-values\" mode=\"manual\"/>";
        for (const char* e : kErrors)
            support += std::string("<test:listener name=\"") + e + "\"/>";
        openWindow(managerXml(extra), support, 320, 200);
        pump();
        return at<CPresetManager>("main.pm");
    }
    static std::vector<std::string> rows(CTextView* list)
    {
        std::vector<std::string> out;
        if (list->isNoItems) return out;
        for (int32_t i = 0; i < list->textWrapper->paragraphCount(); ++i)
            out.push_back(utf8(list->textWrapper->paragraphAt(i).text));
        return out;
    }
    /// Selects a row as the user does, raising "selected-paragraph-changed".
    void select(CTextView* list, int32_t row)
    {
        list->textWrapper->changeSelectedParagraph(row);
        EXPECT_EQ(firstLine(list->postEvent(CString("selected-paragraph-changed"), false)), "");
        pump();
    }
    void run(CPresetManager* pm, const char* event,
             std::initializer_list<std::pair<const char*, const char*>> args = {})
    {
        CAttrMap arguments;
        for (const auto& a : args)
            qrvAttrSetFromText(*qrvAttrMapGet(arguments, a.first), CString(a.second));
        EXPECT_EQ(firstLine(pm->runEvent(CString(event), arguments)), "") << event;
        pump();
    }
    int errors(const char* name) { return at<CListener>(name)->events; }
    /// "1" per enabled button of the preset row, in the order activate add delete replace load save
    /// set-default, then the bank row's add delete load save.
    std::string buttons()
    {
        std::string out;
        for (const char* b : {"activate", "add", "delete", "replace", "load", "save", "set-default"})
            out +=
                at<CViewBasePlacement>(std::string("main.pm.presets.buttons.") + b)->disabled() ? '0' : '1';
        out += ' ';
        for (const char* b : {"add", "delete", "load", "save"})
            out += at<CViewBasePlacement>(std::string("main.pm.banks.buttons.") + b)->disabled() ? '0' : '1';
        return out;
    }
    static CArray<uint8_t> storedBytes()
    {
        CArray<uint8_t> bytes;
        qrvAppDataLocal()->getData(CString(kStore), bytes, qrvRecordId("alst"), true);
        return bytes;
    }
    /// Bank names and preset names as stored, "Bank[QRPX:A,QRPX:B]".
    static std::vector<std::string> stored()
    {
        CArray<uint8_t> bytes = storedBytes();
        CObjArray<CAudioPresetBank> banks;
        CMemoryReaderStatic reader(bytes.data(), bytes.count());
        if (bytes.count() > 0)
        {
            EXPECT_EQ(firstLine(qrvReadPresetBankList(reader, banks)), "");
        }
        std::vector<std::string> out;
        for (const CAudioPresetBank* bank : banks)
        {
            std::string s = utf8(bank->name) + "[";
            for (int32_t i = 0; i < bank->count(); ++i)
                s += (i ? "," : "") + utf8(bank->at(i)->name);
            out.push_back(s + "]");
        }
        return out;
    }
    static void storeBanks(std::initializer_list<std::pair<const char*, std::vector<const char*>>> banks)
    {
        CObjArray<CAudioPresetBank> list;
        for (const auto& b : banks)
        {
            CAudioPresetBank* bank = list.addNew();
            bank->name = CString(b.first);
            for (const char* p : b.second)
                bank->addPreset()->name = CString(p);
        }
        CWriteSeqBuffer buffer;
        ASSERT_EQ(qrvWritePresetBankList(buffer, list), nullptr);
        CArray<uint8_t> bytes;
        ASSERT_TRUE(buffer.copyTo(bytes));
        ASSERT_TRUE(qrvAppDataLocal()->setData(CString(kStore), bytes, nullptr, qrvRecordId("alst")));
    }

    std::string folder;
};

TEST_F(PresetManagerTest, SessionAndFactoryRowsAndTheButtonTable)
{
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(rows(pm->bankList()), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 0);
    EXPECT_EQ(utf8(pm->registryId()), "QRPX");
    ASSERT_FALSE(rows(pm->presetList()).empty());
    EXPECT_EQ(rows(pm->presetList())[0], "Default");
    EXPECT_EQ(pm->presetList()->textWrapper->activeParagraph, 0);
    // Session Bank, the current program selected: load is allowed on it.
    EXPECT_EQ(buttons(), "1000111 1011");
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 1);

    select(pm->bankList(), 1);
    EXPECT_GT(rows(pm->presetList()).size(), 0u);
    EXPECT_EQ(buttons(), "1000011 1011");

    run(pm, "bank-add");
    EXPECT_EQ(rows(pm->bankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "Bank"}));
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 2);
    EXPECT_EQ(rows(pm->presetList()), std::vector<std::string>{});
    EXPECT_EQ(buttons(), "0100100 1111");
}

TEST_F(PresetManagerTest, BankAddInsertRenameSortDelete)
{
    storeBanks({{"One", {"QRPX:b", "QRPX:C", "QRPX:a"}}, {"Two", {}}});
    CPresetManager* pm = open();
    EXPECT_EQ(rows(pm->bankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "One", "Two"}));

    // The right-button "+" with "Session Bank" selected puts the new bank first.
    run(pm, "bank-add", {{"is-insert", "true"}});
    EXPECT_EQ(stored(), (std::vector<std::string>{"Bank[]", "One[QRPX:b,QRPX:C,QRPX:a]", "Two[]"}));
    select(pm->bankList(), 4);
    run(pm, "bank-add", {{"is-insert", "true"}});
    run(pm, "bank-add");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"Bank[]", "One[QRPX:b,QRPX:C,QRPX:a]", "Bank[]", "Two[]", "Bank[]"}));
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 6);

    select(pm->bankList(), 3);
    pm->bankList()->textWrapper->setParagraphText(3, CString("Mine"));
    run(pm, "bank-rename");
    run(pm, "bank-sort");
    EXPECT_EQ(stored()[1], "Mine[QRPX:a,QRPX:b,QRPX:C]");
    EXPECT_EQ(rows(pm->presetList()), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 0);

    select(pm->bankList(), 2);
    run(pm, "bank-delete");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"Mine[QRPX:a,QRPX:b,QRPX:C]", "Bank[]", "Two[]", "Bank[]"}));

    // "Session Bank" and "Factory ROM" are no user banks.
    select(pm->bankList(), 0);
    run(pm, "bank-delete");
    run(pm, "bank-sort");
    EXPECT_EQ(stored().size(), 4u);
}

TEST_F(PresetManagerTest, CaptureReplaceRenameDeleteAndActivate)
{
    storeBanks({{"Mine", {}}});
    CPresetManager* pm = open();
    // The session program is renamed first so that the capture carries its name.
    run(pm, "preset-rename", {{"paragraph-index", "0"}});
    select(pm->bankList(), 2);
    setAudio(kBands, {1});
    run(pm, "preset-add");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Default]"}));
    EXPECT_EQ(pm->presetList()->textWrapper->selectedParagraph, 0);
    EXPECT_EQ(pm->pendingRequestCount(), 0);

    // Insert before the selected row; a replace keeps the display text.
    setAudio(kBands, {2});
    run(pm, "preset-add", {{"is-insert", "true"}});
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Default,QRPX:Default]"}));
    pm->presetList()->textWrapper->setParagraphText(0, CString("Three"));
    run(pm, "preset-rename", {{"paragraph-index", "0"}});
    select(pm->presetList(), 1);
    setAudio(kBands, {1});
    run(pm, "preset-replace");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Three,QRPX:Default]"}));

    // Activation of a user preset reaches the audio side.
    select(pm->presetList(), 0);
    setAudio(kBands, {1});
    run(pm, "preset-activate");
    EXPECT_EQ(audioValue(kBands, 0), 2.0);
    select(pm->presetList(), 1);
    run(pm, "preset-activate");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);

    run(pm, "preset-delete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Three]"}));

    // Session Bank and Factory ROM go through requests.
    select(pm->bankList(), 0);
    Tap::get().lines.clear();
    run(pm, "preset-activate");
    EXPECT_EQ(Tap::get().count("ui> set-current-program"), 1u);
    select(pm->bankList(), 1);
    run(pm, "preset-activate");
    EXPECT_EQ(Tap::get().count("ui> activate-factory-preset"), 1u);
    run(pm, "preset-add");
    run(pm, "preset-delete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Three]"}));
}

TEST_F(PresetManagerTest, SessionRenameReachesTheRegistryAndStaleRepliesAreDropped)
{
    CPresetManager* pm = open();
    pm->presetList()->textWrapper->setParagraphText(0, CString("Warm"));
    run(pm, "preset-rename", {{"paragraph-index", "0"}});
    EXPECT_EQ(rows(pm->presetList())[0], "Warm");
    auto* registry =
        dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString("plugin.param-registry")));
    CStringList names;
    int32_t current = -1;
    registry->getPresetNames(false, names, current);
    EXPECT_EQ(utf8(*names[0]), "QRPX:Warm");

    CAudioPreset stray;
    stray.name = CString("QRPX:Stray");
    EXPECT_EQ(firstLine(pm->onPresetData(77, stray)), "");
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

TEST_F(PresetManagerTest, SetDefaultFromFactoryRowStoresTheFactoryPreset)
{
    CPresetManager* pm = open();
    select(pm->bankList(), 1);
    select(pm->presetList(), 0);
    const std::string first = rows(pm->presetList())[0];
    run(pm, "preset-set-default");
    CArray<uint8_t> bytes;
    qrvAppDataLocal()->getData(CString("default-preset"), bytes, kPresetRecordId, true);
    CAudioPreset preset;
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    ASSERT_EQ(firstLine(preset.load(reader)), "");
    EXPECT_EQ(utf8(preset.name), "QRPX:" + first);
}

TEST_F(PresetManagerTest, TwoInstancesFollowOneRecordAndSelectionIsRestored)
{
    storeBanks({{"Mine", {"QRPX:A", "QRPX:B", "QRPX:C"}}});
    CPresetManager* first = open();
    CObject* firstEditor = editors.back();
    select(first->bankList(), 2);
    select(first->presetList(), 2);

    CPresetManager* second = open();
    run(second, "bank-add");
    EXPECT_EQ(rows(first->bankList()),
              (std::vector<std::string>{"Session Bank", "Factory ROM", "Mine", "Bank"}));
    EXPECT_EQ(first->userBanks().count(), 2);

    // Closing stores "2 2"; a new manager selects them again.
    editors.erase(editors.begin());
    firstEditor->destroy();
    CPresetManager* third = open();
    EXPECT_EQ(third->bankList()->textWrapper->selectedParagraph, 2);
    EXPECT_EQ(third->presetList()->textWrapper->selectedParagraph, 2);

    struct Case
    {
        const char* stored;
        int32_t bank;
        int32_t pending;
    };
    for (const Case& c : {Case{"2 -1", 0, -1}, Case{"2", 0, -1}, Case{"9 0", 0, -1}, Case{"2 7", 2, 7}})
    {
        qrvAppDataSetString(qrvAppDataLocal(), CString("preset-manager-selection"), CString(c.stored),
                            nullptr);
        CPresetManager* pm = open();
        EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, c.bank) << c.stored;
        EXPECT_EQ(pm->pendingPresetRow(), c.pending) << c.stored;
        closeEditor(editors.back());
    }
}

TEST_F(PresetManagerTest, DamagedUserBankRecordsChangeNothing)
{
    storeBanks({{"Mine", {"QRPX:A"}}});
    const CArray<uint8_t> good = storedBytes();
    CPresetManager* pm = open();
    ASSERT_EQ(pm->userBanks().count(), 1);

    std::vector<std::vector<uint8_t>> cases;
    for (int32_t n = 1; n < good.count(); ++n)
        cases.emplace_back(good.data(), good.data() + n);
    // An absurd bank count, and a preset count far beyond the bytes.
    cases.push_back({0xFF, 0xFF, 0xFF, 0x7F});
    std::vector<uint8_t> bigPresets(good.data(), good.data() + good.count());
    bigPresets[4 + 4 + 4] = 0xFF;
    cases.push_back(bigPresets);
    for (const std::vector<uint8_t>& c : cases)
    {
        CArray<uint8_t> bytes;
        for (uint8_t b : c)
            ASSERT_TRUE(bytes.add(b));
        ASSERT_TRUE(qrvAppDataLocal()->setData(CString(kStore), bytes, nullptr, qrvRecordId("alst")));
        pump();
        ASSERT_EQ(pm->userBanks().count(), 1) << c.size();
        EXPECT_EQ(utf8(pm->userBanks()[0]->name), "Mine") << c.size();
        EXPECT_EQ(rows(pm->bankList()).size(), 3u) << c.size();
    }
    // The next save keeps the damaged bytes beside the record.
    run(pm, "bank-add");
    CArray<uint8_t> kept;
    qrvAppDataLocal()->getData(CString("presets-test-banks.damaged"), kept, qrvRecordId("alst"), true);
    EXPECT_GT(kept.count(), 0);
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:A]", "Bank[]"}));
}

TEST_F(PresetManagerTest, FilesRoundTripAndForeignIdsAreRefused)
{
    storeBanks({{"Mine", {"QRPX:A", "QRPX:B"}}});
    CPresetManager* pm = open();
    select(pm->bankList(), 2);
    select(pm->presetList(), 1);
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    run(pm, "perform-preset-save", {{"filename", "preset.cpf"}, {"path", folder.c_str()}});
    const std::vector<uint8_t> bankFile = readFile(folder + "bank.cbf");
    ASSERT_GT(bankFile.size(), 8u);
    uint32_t id = 0;
    std::memcpy(&id, bankFile.data(), 4);
    EXPECT_EQ(id, kPresetBankRecordId);

    // Loaded back: below the selected bank, and below the selected preset.
    run(pm, "perform-bank-load", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    select(pm->presetList(), 0);
    run(pm, "perform-preset-load", {{"filename", "preset.cpf"}, {"path", folder.c_str()}});
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:A,QRPX:B]", "Mine[QRPX:A,QRPX:B,QRPX:B]"}));

    // The session bank is saved from the reply.
    select(pm->bankList(), 0);
    run(pm, "perform-bank-save", {{"filename", "session.cbf"}, {"path", folder.c_str()}});
    CAudioPresetBank session;
    ASSERT_EQ(firstLine(session.loadFile(CString((folder + "session.cbf").c_str()))), "");
    ASSERT_GT(session.count(), 0);
    EXPECT_EQ(utf8(session.at(0)->name), "QRPX:Default");

    // Ids: own, compatible, foreign, wrong case; and a cancelled dialog.
    struct Case
    {
        const char* name;
        const char* compat;
        bool accepted;
    };
    for (const Case& c : {Case{"QRPX:X", "", true}, Case{"OLDX:X", "OLDX", true},
                          Case{"QRIO:X", "OLDX", false}, Case{"qrpx:X", "", false}, Case{"X", "", false}})
    {
        CPresetManager* m = open(std::string("preset-id-compat=\"") + c.compat + "\"");
        select(m->bankList(), 2);
        CAudioPresetBank bank;
        bank.name = CString("F");
        bank.addPreset()->name = CString(c.name);
        CArray<uint8_t> bytes;
        CWriteSeqBuffer buffer;
        ASSERT_EQ(bank.save(buffer), nullptr);
        ASSERT_TRUE(buffer.copyTo(bytes));
        CString path((folder + "bank.cbf").c_str());
        ASSERT_EQ(firstLine(qrvReplaceFile(path, [&](CFileWriter& w)
                                           { return w.writeCompressedData(bytes, kPresetBankRecordId); })),
                  "");
        const int before = errors("error-bank-load");
        const size_t banks = stored().size();
        run(m, "perform-bank-load", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
        EXPECT_EQ(errors("error-bank-load"), before + (c.accepted ? 0 : 1)) << c.name;
        EXPECT_EQ(stored().size(), banks + (c.accepted ? 1 : 0)) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ(stored()[1], "F[QRPX:X]") << c.name;
        }
        run(m, "perform-bank-load", {{"filename", ""}, {"path", folder.c_str()}});
        EXPECT_EQ(stored().size(), banks + (c.accepted ? 1 : 0)) << c.name;
        closeEditor(editors.back());
    }
}

TEST_F(PresetManagerTest, UnwritableFolderKeepsTheOldFile)
{
    storeBanks({{"Mine", {"QRPX:A"}}});
    CPresetManager* pm = open();
    select(pm->bankList(), 2);
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    const std::vector<uint8_t> before = readFile(folder + "bank.cbf");
    ASSERT_FALSE(before.empty());
    run(pm, "bank-add");
    select(pm->bankList(), 2);
    ::chmod(folder.c_str(), 0500);
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", (folder + "missing/").c_str()}});
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(readFile(folder + "bank.cbf"), before);
    // Root may write anyway; the missing folder fails for everyone.
    EXPECT_GE(errors("error-bank-save"), 1);
}

TEST_F(PresetManagerTest, FilesThroughTheDialogCarryTheStatesToAnotherEditor)
{
    storeBanks({{"Mine", {}}});
    CPresetManager* pm = open();
    select(pm->bankList(), 2);
    setAudio(kBands, {2});
    run(pm, "preset-add");
    select(pm->presetList(), 0);
    ASSERT_EQ(pm->userBanks()[0]->count(), 1);
    const std::vector<uint8_t> presetBytes = serialized(*pm->userBanks()[0]->at(0));
    const std::vector<uint8_t> bankBytes = serialized(*pm->userBanks()[0]);

    // Each command opens the chooser on the next turn; its answer becomes the file.
    auto answer = [&](const char* event, const std::string& path, bool cancelled = false)
    {
        const size_t asked = system->chooserRequests.size();
        run(pm, event);
        loop->runUntilIdle();
        ASSERT_EQ(system->chooserRequests.size(), asked + 1) << event;
        plat::ChooserAnswer reply;
        reply.cancelled = cancelled;
        if (!cancelled) reply.paths.push_back(path);
        ASSERT_TRUE(system->answerChooser(reply));
        loop->runUntilIdle();
        pump();
    };
    answer("preset-save", folder + "preset.cpf");
    const plat::ChooserRequest& asked = system->chooserRequests.back();
    EXPECT_EQ(asked.mode, 1u);
    EXPECT_EQ(asked.extensions, std::vector<std::string>{"cpf"});
    EXPECT_EQ(asked.defaultName.rfind("P_Default", 0), 0u) << asked.defaultName;
    answer("bank-save", folder + "bank.cbf");
    EXPECT_EQ(system->chooserRequests.back().extensions, std::vector<std::string>{"cbf"});
    EXPECT_EQ(inflateRecord(readFile(folder + "preset.cpf"), kPresetRecordId), presetBytes);
    EXPECT_EQ(inflateRecord(readFile(folder + "bank.cbf"), kPresetBankRecordId), bankBytes);

    // A cancelled dialog changes nothing.
    const CArray<uint8_t> before = storedBytes();
    answer("bank-load", "", true);
    answer("preset-load", "", true);
    EXPECT_EQ(storedBytes().count(), before.count());
    EXPECT_EQ(std::memcmp(storedBytes().data(), before.data(), size_t(before.count())), 0);

    // Another editor loads both: the bank lands beside the first, the preset reaches the audio side
    // through the session bank.
    closeEditor(editors.back());
    pm = open();
    select(pm->bankList(), 2);
    answer("bank-load", folder + "bank.cbf");
    ASSERT_EQ(pm->userBanks().count(), 2);
    EXPECT_EQ(serialized(*pm->userBanks()[1]), bankBytes);
    setAudio(kBands, {1});
    select(pm->bankList(), 0);
    answer("preset-load", folder + "preset.cpf");
    EXPECT_EQ(audioValue(kBands, 0), 2.0);
}

TEST_F(PresetManagerTest, DamagedFilesAreRefusedAndChangeNothing)
{
    storeBanks({{"Mine", {"QRPX:A"}}});
    CPresetManager* pm = open();
    select(pm->bankList(), 2);
    select(pm->presetList(), 0);
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    run(pm, "perform-preset-save", {{"filename", "preset.cpf"}, {"path", folder.c_str()}});
    struct Kind
    {
        const char* file;
        const char* load;
        const char* error;
    };
    for (const Kind& kind : {Kind{"bank.cbf", "perform-bank-load", "error-bank-load"},
                             Kind{"preset.cpf", "perform-preset-load", "error-preset-load"}})
    {
        const std::vector<uint8_t> good = readFile(folder + kind.file);
        ASSERT_GT(good.size(), 12u);
        // Every truncation and every single-byte change.
        std::vector<std::vector<uint8_t>> cases;
        for (size_t n = 0; n < good.size(); ++n)
            cases.emplace_back(good.begin(), good.begin() + long(n));
        for (size_t i = 0; i < good.size(); ++i)
        {
            cases.push_back(good);
            cases.back()[i] ^= 0xFF;
        }
        const CArray<uint8_t> stored0 = storedBytes();
        const std::string damaged = folder + "damaged";
        for (size_t c = 0; c < cases.size(); ++c)
        {
            {
                std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(cases[c].data()), std::streamsize(cases[c].size()));
            }
            const int before = errors(kind.error);
            Tap::get().lines.clear();
            run(pm, kind.load, {{"filename", "damaged"}, {"path", folder.c_str()}});
            EXPECT_EQ(errors(kind.error), before + 1) << kind.file << " case " << c;
            EXPECT_EQ(Tap::get().count("ui> activate-preset"), 0u) << kind.file << " case " << c;
            const CArray<uint8_t> now = storedBytes();
            ASSERT_EQ(now.count(), stored0.count()) << kind.file << " case " << c;
            EXPECT_EQ(std::memcmp(now.data(), stored0.data(), size_t(now.count())), 0)
                << kind.file << " case " << c;
            ASSERT_EQ(pm->userBanks().count(), 1);
            EXPECT_EQ(pm->userBanks()[0]->count(), 1);
        }
        std::remove(damaged.c_str());
    }
}

} // namespace
} // namespace uitest
