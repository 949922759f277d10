// The preset manager against the product's instance: the bank and preset lists, user banks shared
// through application data, requests and replies, and preset and bank files.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include <zlib.h>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CFileReplace.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetBankList.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "ControlWindowSupport.h"
#include "tests/UI/SurfacePng.h"
#include "tests/UI/ViewTestPalette.h"

namespace uitest
{
namespace
{

// Runs the preset manager in a small window with two lists, button rows and error listeners, and
// compares three views of the same state: the rows shown, the record in application data and the
// audio side's values. Rows 0 and 1 of the bank list are the session and factory banks, so user
// bank i is row i + 2. Session and factory data travel as requests and replies, hence the pump
// after each command. File tests go through a per-process folder or the faked chooser. The last
// test writes pictures and checks rows and buttons on the way.
const char* const kStore = "presets-test-banks";
// Each name is used three ways: as the event the manager raises, as the name of the listener
// object that counts it, and as the argument of errors().
const char* const kErrors[] = {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-save",
                               "error-preset-type"};

// The view names must agree with the four path attributes in managerXml, which lead from the
// manager to "banks.frame.list", "presets.buttons" and so on. The column name also picks the
// button set: four for "banks", seven for anything else.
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

// A file that can't be opened gives an empty vector, the same as an empty file, so callers check
// the size before they rely on the content.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// A compressed record file taken apart by hand: ID, size, the size's check value, then a zlib
/// stream that inflates to exactly that many bytes. Empty when any part is wrong.
std::vector<uint8_t> inflateRecord(const std::vector<uint8_t>& file, uint32_t expectedId)
{
    // The header takes twelve bytes: ID at 0, size at 4 and check value at 8. The zlib stream
    // starts at 12.
    if (file.size() < 12) return {};
    uint32_t id = 0, size = 0, check = 0;
    std::memcpy(&id, file.data(), 4);
    std::memcpy(&size, file.data() + 4, 4);
    std::memcpy(&check, file.data() + 8, 4);
    // The check value covers just the four size bytes. It is compared before the size is used,
    // since a changed size could otherwise ask for a buffer of up to 4 GB.
    if (id != expectedId || check != qrvCompressedHeaderCheck(file.data() + 4, 4)) return {};
    std::vector<uint8_t> out(size);
    // uncompress takes the buffer's capacity here and leaves the number of bytes written. A stream
    // that is too long fails with its own code, one that is too short is caught by the comparison
    // with size.
    uLongf length = size;
    if (::uncompress(out.data(), &length, file.data() + 12, uLong(file.size() - 12)) != Z_OK ||
        length != size)
        return {};
    return out;
}

// Gives the uncompressed bytes of a preset or bank, so that two of them can be compared whole
// instead of field by field. The checks are EXPECT, as ASSERT can't be used in a function that
// returns a value.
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
        // The process id keeps test programs that run side by side out of each other's files.
        folder = ::testing::TempDir() + "presets-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0700);
        // The slash is added after the folder was made, because the tests build paths by plain
        // joining: folder + "bank.cbf".
        folder += "/";
    }
    void TearDown() override
    {
        // A manager stores its selection when it closes, so the records are cleared after the
        // harness is down; the other way round a selection could reach the next test.
        ControlWindowHarness::TearDown();
        clearRecords();
        // The folder is this process's own: whatever a test wrote there goes with it.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Empties the four records these tests touch: the user banks, the copy kept of damaged ones,
    // the default preset and the last selection. Each must be written with the ID it is read with.
    // The dialogs' folder records are not among them; the test that uses them clears them itself.
    static void clearRecords()
    {
        CAppData* local = qrvAppDataLocal();
        local->setData(CString(kStore), CArray<uint8_t>(), nullptr, qrvRecordId("alst"));
        // This is kStore with ".damaged" behind it, spelt out, so it has to change together with
        // kStore.
        local->setData(CString("presets-test-banks.damaged"), CArray<uint8_t>(), nullptr,
                       qrvRecordId("alst"));
        local->setData(CString("default-preset"), CArray<uint8_t>(), nullptr, kPresetRecordId);
        qrvAppDataSetString(local, CString("preset-manager-selection"), CString(), nullptr);
    }
    // Builds the manager's tag with both lists inside it. The extra text lands among the
    // attributes of the opening tag, so it must be attributes such as preset-id-compat="OLDX", not
    // child elements.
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
        // An error leaves the manager as an event; the command turns it into "seen" on the
        // listener of the same name, whose counter errors() reads.
        for (const char* e : kErrors)
            xml += std::string("<ui:view-command name=\"c-") + e + "\" on-event=\"" + e +
                   "\" run-event=\"seen\" run-event-target=\"ui." + e + "\"/>";
        return xml + "</ui:preset-manager>";
    }
    // The value lists and listeners are passed as support objects, because the lists find their
    // text under "ui.bank-values" and "ui.preset-values" and the commands their targets under
    // "ui.". The pump lets the first replies from the audio side arrive before a test looks at the
    // rows.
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
        // An empty list shows its "(empty)" title, which must not be taken for a bank or preset of
        // that name.
        if (list->isNoItems) return out;
        for (int32_t i = 0; i < list->textWrapper->paragraphCount(); ++i)
            out.push_back(utf8(list->textWrapper->paragraphAt(i).text));
        return out;
    }
    /// Selects a row as the user does, raising "selected-paragraph-changed".
    void select(CTextView* list, int32_t row)
    {
        // Setting the paragraph and raising the event are two steps here: the manager acts on the
        // event, and reads the row from the list, so the row has to be set first.
        list->textWrapper->changeSelectedParagraph(row);
        EXPECT_EQ(firstLine(list->postEvent(CString("selected-paragraph-changed"), false)), "");
        pump();
    }
    // Sends one command with its text arguments and waits for the outcome. A command that is
    // refused or a file that can't be read still returns no error here; such failures show in
    // errors(), in the rows or in the stored record.
    void run(CPresetManager* pm, const char* event,
             std::initializer_list<std::pair<const char*, const char*>> args = {})
    {
        CAttrMap arguments;
        for (const auto& a : args)
            qrvAttrSetFromText(*qrvAttrMapGet(arguments, a.first), CString(a.second));
        EXPECT_EQ(firstLine(pm->runEvent(CString(event), arguments)), "") << event;
        pump();
    }
    // The count grows as long as the window is open, so a test that expects one more error notes
    // the value beforehand.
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
        // An empty record means no user banks. It is not parsed, since even a list of zero banks
        // would need its count in the bytes.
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
    // Writes the banks record as a manager would find it on opening. The presets have a name but
    // no states, which is enough for tests of lists and files; a test that activates a preset
    // captures a real one instead. Names carry the registry's ID, as in "QRPX:A".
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
    // Without a banks record just the two built-in rows appear, so the first user bank will be row
    // 2.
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
    // Against the session bank just the fifth digit changes: presets can be loaded into the
    // session, not into the factory bank. Add, delete and replace are off in both.
    EXPECT_EQ(buttons(), "1000011 1011");

    run(pm, "bank-add");
    EXPECT_EQ(rows(pm->bankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "Bank"}));
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 2);
    EXPECT_EQ(rows(pm->presetList()), std::vector<std::string>{});
    // The new bank is empty, so of the preset buttons only add and load are on; the others need a
    // selected preset. The bank row now allows delete as well, this being a user bank.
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
    // The rows are now Session Bank, Factory ROM, Bank, One, Two, so row 4 is "Two".
    select(pm->bankList(), 4);
    run(pm, "bank-add", {{"is-insert", "true"}});
    // The insert above took row 4 and moved "Two" to row 5; this plain add ends up behind it at
    // row 6, which is then the selected row.
    run(pm, "bank-add");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"Bank[]", "One[QRPX:b,QRPX:C,QRPX:a]", "Bank[]", "Two[]", "Bank[]"}));
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 6);

    select(pm->bankList(), 3);
    // The list's edit box would have left the new text in the paragraph. The rename command
    // carries no text, so the manager takes it from the list, here from the selected row.
    pm->bankList()->textWrapper->setParagraphText(3, CString("Mine"));
    run(pm, "bank-rename");
    // Sorts the presets in the selected bank and leaves the order of the banks alone. Case is
    // ignored: b, C, a becomes a, b, C, where a comparison by bytes would put C first.
    run(pm, "bank-sort");
    EXPECT_EQ(stored()[1], "Mine[QRPX:a,QRPX:b,QRPX:C]");
    EXPECT_EQ(rows(pm->presetList()), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 0);

    // Row 2 is the first "Bank". Deleting it moves "Mine" to the front of the stored list.
    select(pm->bankList(), 2);
    run(pm, "bank-delete");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"Mine[QRPX:a,QRPX:b,QRPX:C]", "Bank[]", "Two[]", "Bank[]"}));

    // "Session Bank" and "Factory ROM" are no user banks.
    select(pm->bankList(), 0);
    // Both commands are accepted without an error on a built-in bank, and the four user banks
    // stay.
    run(pm, "bank-delete");
    run(pm, "bank-sort");
    EXPECT_EQ(stored().size(), 4u);
}

// Follows the band count through the states. The first capture holds 1 and the inserted one 2, so
// row 0 holds 2 and row 1 holds 1 from then on, and activating a row tells by the live count which
// states it really has.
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
    // A capture is a request that the audio side answers. The pump inside run() must have brought
    // the reply, with nothing left waiting.
    EXPECT_EQ(pm->pendingRequestCount(), 0);

    // Insert before the selected row; a replace keeps the display text.
    setAudio(kBands, {2});
    // Row 0 is selected, so the new capture with count 2 takes its place and the first one moves
    // to row 1.
    run(pm, "preset-add", {{"is-insert", "true"}});
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Default,QRPX:Default]"}));
    // Both rows are called "Default" so far; the new name tells them apart in the checks that
    // follow.
    pm->presetList()->textWrapper->setParagraphText(0, CString("Three"));
    run(pm, "preset-rename", {{"paragraph-index", "0"}});
    select(pm->presetList(), 1);
    setAudio(kBands, {1});
    // Takes new states for row 1 but keeps its name, and row 0 stays as it was.
    run(pm, "preset-replace");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Three,QRPX:Default]"}));

    // Activation of a user preset reaches the audio side.
    select(pm->presetList(), 0);
    setAudio(kBands, {1});
    // The live count is 1 before this, so a 2 afterwards can come only from the preset in row 0.
    run(pm, "preset-activate");
    EXPECT_EQ(audioValue(kBands, 0), 2.0);
    select(pm->presetList(), 1);
    run(pm, "preset-activate");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);

    run(pm, "preset-delete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:Three]"}));

    // Session Bank and Factory ROM go through requests.
    select(pm->bankList(), 0);
    // The rows above were user presets. Clearing the log here makes the two counts below belong to
    // the session and factory commands alone.
    Tap::get().lines.clear();
    run(pm, "preset-activate");
    EXPECT_EQ(Tap::get().count("ui> set-current-program"), 1u);
    select(pm->bankList(), 1);
    run(pm, "preset-activate");
    EXPECT_EQ(Tap::get().count("ui> activate-factory-preset"), 1u);
    // Factory ROM is still selected: neither command may write to the user banks.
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
    // The list shows the bare text, while the registry keeps it with the ID in front, which the
    // manager has put back.
    EXPECT_EQ(utf8(*names[0]), "QRPX:Warm");

    CAudioPreset stray;
    stray.name = CString("QRPX:Stray");
    // No request has the number 77. Such a reply is dropped without an error, and it must not land
    // in a bank either.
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
    // The default preset is stored as the plain bytes of one preset, so load() can read the record
    // directly. An empty record would fail there.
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
    // Noted now, because opening the second editor makes that one editors.back().
    CObject* firstEditor = editors.back();
    select(first->bankList(), 2);
    select(first->presetList(), 2);

    CPresetManager* second = open();
    run(second, "bank-add");
    // The first manager got no command. It sees the new bank because both follow the same record
    // and the second one's save changes it.
    EXPECT_EQ(rows(first->bankList()),
              (std::vector<std::string>{"Session Bank", "Factory ROM", "Mine", "Bank"}));
    EXPECT_EQ(first->userBanks().count(), 2);

    // Closing stores "2 2"; a new manager selects them again.
    editors.erase(editors.begin());
    // The entry was taken out of the list first; left in, it would point at a destroyed object
    // when the list is used again.
    firstEditor->destroy();
    CPresetManager* third = open();
    EXPECT_EQ(third->bankList()->textWrapper->selectedParagraph, 2);
    EXPECT_EQ(third->presetList()->textWrapper->selectedParagraph, 2);

    // The stored text is "bank row, preset row". The pending row is a preset row that was asked
    // for but does not exist in the list yet, with -1 for none.
    struct Case
    {
        const char* stored;
        int32_t bank;
        int32_t pending;
    };
    // A negative or absent preset row and a bank row beyond the list, 9 where the last is 3, all
    // fall back to the session bank. In "2 7" the bank exists but has just three presets, so the
    // bank is selected and row 7 stays pending.
    for (const Case& c : {Case{"2 -1", 0, -1}, Case{"2", 0, -1}, Case{"9 0", 0, -1}, Case{"2 7", 2, 7}})
    {
        // Written anew for each case and before opening: the manager reads it when it opens, and
        // the one closed in the round before has stored its own selection.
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
    // Takes each shorter length of the record from one byte up. Length 0 is left out, since an
    // empty record is the normal sign for no stored banks.
    for (int32_t n = 1; n < good.count(); ++n)
        cases.emplace_back(good.data(), good.data() + n);
    // An absurd bank count, and a preset count far beyond the bytes.
    cases.push_back({0xFF, 0xFF, 0xFF, 0x7F});
    std::vector<uint8_t> bigPresets(good.data(), good.data() + good.count());
    // The bank count, the length of the name and the four letters of "Mine" take four bytes each,
    // so byte 12 is the low byte of the preset count. It goes from 1 to 255 with a single preset
    // behind it.
    bigPresets[4 + 4 + 4] = 0xFF;
    cases.push_back(bigPresets);
    for (const std::vector<uint8_t>& c : cases)
    {
        CArray<uint8_t> bytes;
        for (uint8_t b : c)
            ASSERT_TRUE(bytes.add(b));
        // Application data takes these bytes like any others and tells the manager about the
        // change, so the refusal has to come from the manager's own reading.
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
    // The new record is built from the banks the manager kept in memory, not from the damaged
    // bytes, so "Mine" survives next to the added bank.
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
    // The ID stands uncompressed at the front of the file, so a bank file can be told from a
    // preset file before anything is inflated.
    std::memcpy(&id, bankFile.data(), 4);
    EXPECT_EQ(id, kPresetBankRecordId);

    // Loaded back: below the selected bank, and below the selected preset.
    run(pm, "perform-bank-load", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    select(pm->presetList(), 0);
    run(pm, "perform-preset-load", {{"filename", "preset.cpf"}, {"path", folder.c_str()}});
    // Loading the bank selects the new copy. The preset file holds "B", which goes below row 0 of
    // that copy and makes it A, B, B, while the bank it was saved from still has two presets.
    EXPECT_EQ(stored(), (std::vector<std::string>{"Mine[QRPX:A,QRPX:B]", "Mine[QRPX:A,QRPX:B,QRPX:B]"}));

    // The session bank is saved from the reply.
    select(pm->bankList(), 0);
    // The session's presets are not held in the user banks, so the file is written only when the
    // audio side's reply has come. The pump inside run() waits for that.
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
    // "QRIO" is refused although a compatible ID is set, because it is not that one. IDs are
    // compared with case, and a name without any ID is refused too.
    for (const Case& c : {Case{"QRPX:X", "", true}, Case{"OLDX:X", "OLDX", true},
                          Case{"QRIO:X", "OLDX", false}, Case{"qrpx:X", "", false}, Case{"X", "", false}})
    {
        CPresetManager* m = open(std::string("preset-id-compat=\"") + c.compat + "\"");
        // With row 2 selected, a loaded bank always becomes the second user bank, however many the
        // cases before have added. The check of stored()[1] depends on it.
        select(m->bankList(), 2);
        CAudioPresetBank bank;
        bank.name = CString("F");
        bank.addPreset()->name = CString(c.name);
        CArray<uint8_t> bytes;
        CWriteSeqBuffer buffer;
        ASSERT_EQ(bank.save(buffer), nullptr);
        ASSERT_TRUE(buffer.copyTo(bytes));
        CString path((folder + "bank.cbf").c_str());
        // The file is written with the right record ID and a sound stream, so a refusal can come
        // only from the preset's name.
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
            // An accepted preset is kept under the registry's own ID: "OLDX:X" arrives as
            // "QRPX:X".
            EXPECT_EQ(stored()[1], "F[QRPX:X]") << c.name;
        }
        // A cancelled dialog answers with an empty file name. That is no load at all, so the
        // number of banks stays the same.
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
    // Row 2 is "Mine" with the same content as in the first save. So the bytes below match also
    // where the mode doesn't bind the user and the file is really written again.
    select(pm->bankList(), 2);
    ::chmod(folder.c_str(), 0500);
    // Mode 0500 lets the folder be read and entered, but no entry can be created, renamed or
    // removed in it.
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", folder.c_str()}});
    run(pm, "perform-bank-save", {{"filename", "bank.cbf"}, {"path", (folder + "missing/").c_str()}});
    ::chmod(folder.c_str(), 0700);
    // The folder has its write permission back by now, which the teardown needs to delete what is
    // in it.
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
    // Both byte images are taken before any file exists; the files and the banks loaded from them
    // are later compared with these.
    const std::vector<uint8_t> presetBytes = serialized(*pm->userBanks()[0]->at(0));
    const std::vector<uint8_t> bankBytes = serialized(*pm->userBanks()[0]);

    // Each command opens the chooser on the next turn; its answer becomes the file.
    auto answer = [&](const char* event, const std::string& path, bool cancelled = false)
    {
        const size_t asked = system->chooserRequests.size();
        run(pm, event);
        // The request reaches the chooser only when the event loop runs. An ASSERT in here leaves
        // just this lambda, not the test.
        loop->runUntilIdle();
        ASSERT_EQ(system->chooserRequests.size(), asked + 1) << event;
        plat::ChooserAnswer reply;
        reply.cancelled = cancelled;
        if (!cancelled) reply.paths.push_back(path);
        ASSERT_TRUE(system->answerChooser(reply));
        // The answer comes back through the loop and raises the completion event; the pump after
        // it carries what the load or save then asks of the audio side.
        loop->runUntilIdle();
        pump();
    };
    answer("preset-save", folder + "preset.cpf");
    const plat::ChooserRequest& asked = system->chooserRequests.back();
    // Mode 1 is the save dialog; the loads ask with 0.
    EXPECT_EQ(asked.mode, 1u);
    EXPECT_EQ(asked.extensions, std::vector<std::string>{"cpf"});
    // The proposed name is the filename-prefix "P_" and the preset's name without its ID. rfind
    // with position 0 tests for a beginning, so whatever follows is left open.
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
    // The file was loaded with row 2 selected, so its bank is the second one, and its states have
    // passed through the file unchanged.
    EXPECT_EQ(serialized(*pm->userBanks()[1]), bankBytes);
    setAudio(kBands, {1});
    // The preset was captured with band count 2 and the live count is now 1. Loading into the
    // session bank activates it, so the count returns to 2.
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
        // Length 0 counts here as well, since an empty file is not a preset file. A file of n
        // bytes gives 2n cases, n shortened and n with one byte changed.
        for (size_t n = 0; n < good.size(); ++n)
            cases.emplace_back(good.begin(), good.begin() + long(n));
        for (size_t i = 0; i < good.size(); ++i)
        {
            cases.push_back(good);
            // Flipping all eight bits makes sure the byte differs, whatever it was.
            cases.back()[i] ^= 0xFF;
        }
        const CArray<uint8_t> stored0 = storedBytes();
        const std::string damaged = folder + "damaged";
        for (size_t c = 0; c < cases.size(); ++c)
        {
            {
                // The inner block closes the stream, and so flushes the file, before the manager
                // opens it.
                std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(cases[c].data()), std::streamsize(cases[c].size()));
            }
            const int before = errors(kind.error);
            Tap::get().lines.clear();
            run(pm, kind.load, {{"filename", "damaged"}, {"path", folder.c_str()}});
            // Each damaged file raises exactly one error; none passes unnoticed and none is
            // reported twice.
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

TEST_F(PresetManagerTest, TheFourDialogsAskWithTheirOwnParameterBlocks)
{
    // The folder last used is remembered per key in application data, and the fixture does not
    // clear these two records. They are emptied here so that the first dialogs start without one,
    // and again at the end.
    for (const char* key : {"defpath-bank", "defpath-preset"})
        qrvAppDataLocal()->setData(CString(key), CArray<uint8_t>(), nullptr, qrvRecordId("adat"));
    // Characters a file name may not hold become blanks in the proposed names.
    storeBanks({{"A|B", {"QRPX:x/y?z"}}});
    CPresetManager* pm = open();
    select(pm->bankList(), 2);
    select(pm->presetList(), 0);
    const std::string banks = folder + "banks-";
    const std::string presets = folder + "presets-";
    // One row for each dialog: what the chooser must be asked, what the pending request must hold,
    // and the path to answer with.
    struct Case
    {
        const char* event;
        uint32_t mode;
        const char* ext;
        const char* description;
        const char* completion;
        const char* lastPathKey;
        const char* defaultName;
        std::string answer; // chosen without an extension: the dialog adds the filter's
    };
    // Saves first, so that the loads find their files; each pair shares one last folder.
    const Case cases[] = {
        {"bank-save", 1, "cbf", "Compressed bank files", "on-bank-save", "defpath-bank", "P_A B",
         banks + "f"},
        {"preset-save", 1, "cpf", "Compressed preset files", "on-preset-save", "defpath-preset", "P_x y z",
         presets + "f"},
        {"bank-load", 0, "cbf", "Compressed bank files", "on-bank-load", "defpath-bank", "", banks + "f"},
        {"preset-load", 0, "cpf", "Compressed preset files", "on-preset-load", "defpath-preset", "",
         presets + "f"},
    };
    // The first round runs all four dialogs, the second the loads alone. Each bank file holds one
    // preset, and each loaded bank becomes the selected one, so the preset load after it makes
    // two. Over both rounds this adds two banks of two presets to the first bank of one.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
        {
            if (round == 1 && c.mode == 1) continue;
            const size_t asked = system->chooserRequests.size();
            run(pm, c.event);
            loop->runUntilIdle();
            ASSERT_EQ(system->chooserRequests.size(), asked + 1) << c.event;
            const plat::ChooserRequest& request = system->chooserRequests.back();
            EXPECT_EQ(request.mode, c.mode) << c.event;
            EXPECT_EQ(request.defaultName, c.defaultName) << c.event;
            EXPECT_EQ(request.extensions, std::vector<std::string>{c.ext}) << c.event;
            EXPECT_FALSE(request.multiple) << c.event;
            // "." until a folder was chosen under the key, then that folder.
            const bool keyUsed = round == 1 || c.mode == 0;
            // In the first round both saves start in "." and leave their folder under the key. The
            // bank load then starts in the folder of the bank save, as the two share a key.
            EXPECT_EQ(request.initialFolder, keyUsed ? folder : std::string(".")) << c.event;

            // The rest of the block stays with the pending request: the newest id before a probe.
            int32_t probe = 0;
            // Request ids count up by one. Opening a request without an owner yields the newest
            // id, so the manager's own is the one before it. The probe is closed at once, or the
            // pending count below would include it.
            ASSERT_EQ(firstLine(qrvFileDialog().open(nullptr, CFileDialogParams(), &probe)), "");
            qrvFileDialog().close(probe);
            const CFileDialogRequest* pending = qrvFileDialog().findRequest(probe - 1);
            ASSERT_NE(pending, nullptr) << c.event;
            // The request knows its owner by full name, so the completion event is sent to
            // whatever object has that name when the answer comes.
            EXPECT_EQ(utf8(pending->ownerName), utf8(pm->getFullName())) << c.event;
            const CFileDialogParams& p = pending->params;
            EXPECT_EQ(utf8(p.completionEventName), c.completion) << c.event;
            EXPECT_EQ(utf8(p.lastPathRecordName), c.lastPathKey) << c.event;
            EXPECT_EQ(utf8(p.defaultExtension), c.ext) << c.event;
            ASSERT_EQ(p.extensionMap.count(), 1) << c.event;
            EXPECT_EQ(utf8(p.extensionMap.begin()->value), c.description) << c.event;
            EXPECT_EQ(p.completionParams.count(), 0) << c.event;

            plat::ChooserAnswer reply;
            reply.cancelled = false;
            reply.paths.push_back(c.answer);
            ASSERT_TRUE(system->answerChooser(reply));
            loop->runUntilIdle();
            pump();
            // The answered request is gone from the dialog's list and the probe with it, so the
            // next case again finds its own request at probe - 1.
            EXPECT_EQ(qrvFileDialog().pendingCount(), 0) << c.event;
        }

    // The completion events reached the four perform handlers: two files written, each loaded twice.
    EXPECT_EQ(inflateRecord(readFile(banks + "f.cbf"), kPresetBankRecordId).empty(), false);
    EXPECT_EQ(inflateRecord(readFile(presets + "f.cpf"), kPresetRecordId).empty(), false);
    // Each bank lands below the selected one and each preset in the bank just loaded.
    EXPECT_EQ(stored(), (std::vector<std::string>{"A|B[QRPX:x/y?z]", "A|B[QRPX:x/y?z,QRPX:x/y?z]",
                                                  "A|B[QRPX:x/y?z,QRPX:x/y?z]"}));
    for (const char* f : {"banks-f.cbf", "presets-f.cpf"})
        std::remove((folder + f).c_str());
    for (const char* key : {"defpath-bank", "defpath-preset"})
        qrvAppDataLocal()->setData(CString(key), CArray<uint8_t>(), nullptr, qrvRecordId("adat"));
}

TEST_F(PresetManagerTest, DamagedStoreFilesAreRefusedAndKeptBeforeTheNextSave)
{
    storeBanks({{"Mine", {"QRPX:A"}}});
    // The record is a file of its own, named after the record, in the store's folder below the
    // user's preferences. The size comparison further down confirms that this path is the file
    // application data reads.
    const std::string path =
        utf8(CSystem::getUserPreferencesFolder()) + utf8(qrvAppDataLocal()->storeFolder()) + kStore;
    const std::vector<uint8_t> good = readFile(path);
    ASSERT_GT(good.size(), 12u);
    CArray<uint8_t> asStored;
    ASSERT_TRUE(qrvAppDataLocal()->getFileBytes(CString(kStore), asStored));
    ASSERT_EQ(size_t(asStored.count()), good.size());
    CPresetManager* pm = open();
    ASSERT_EQ(pm->userBanks().count(), 1);
    // Writes the file directly, past application data. The manager is therefore told to read it by
    // calling loadSharedBanks.
    auto put = [&](const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };

    // The file as the manager reads it when it opens: every truncation and every single-byte change.
    std::vector<std::vector<uint8_t>> cases;
    for (size_t n = 0; n < good.size(); ++n)
        cases.emplace_back(good.begin(), good.begin() + long(n));
    for (size_t i = 0; i < good.size(); ++i)
    {
        cases.push_back(good);
        cases.back()[i] ^= 0xFF;
    }
    for (size_t c = 0; c < cases.size(); ++c)
    {
        put(cases[c]);
        Tap::get().lines.clear();
        // Here the failure is returned to the caller as an error text, unlike the commands, which
        // report through events.
        EXPECT_NE(firstLine(pm->loadSharedBanks(true)), "") << "case " << c;
        pump();
        EXPECT_EQ(Tap::get().count("ui> "), 0u) << "case " << c;
        ASSERT_EQ(pm->userBanks().count(), 1) << "case " << c;
        EXPECT_EQ(utf8(pm->userBanks()[0]->name), "Mine") << "case " << c;
        EXPECT_EQ(pm->userBanks()[0]->count(), 1) << "case " << c;
        EXPECT_EQ(rows(pm->bankList()).size(), 3u) << "case " << c;
        // A refused file is left as it is; nothing is written back until a command really saves.
        EXPECT_EQ(readFile(path), cases[c]) << "case " << c;
    }

    // A manager that meets a damaged file first shows no user banks, and its first save keeps the
    // file's bytes beside the record before replacing it.
    std::vector<uint8_t> damaged = good;
    // One flipped bit in the middle of the file is enough to have it refused.
    damaged[damaged.size() / 2] ^= 0x01;
    put(damaged);
    CPresetManager* fresh = open();
    EXPECT_EQ(fresh->userBanks().count(), 0);
    EXPECT_EQ(readFile(path), damaged);
    run(fresh, "bank-add");
    CArray<uint8_t> kept;
    qrvAppDataLocal()->getData(CString("presets-test-banks.damaged"), kept, qrvRecordId("alst"), true);
    // The kept copy holds the whole file as found, header included, and not some part that could
    // still be read.
    EXPECT_EQ(std::vector<uint8_t>(kept.data(), kept.data() + kept.count()), damaged);
    // "Mine" is not in the new record, since this manager never got to read it; it can be found
    // only in the kept copy.
    EXPECT_EQ(stored(), std::vector<std::string>{"Bank[]"});
}

/// The parameter definitions a preset's state blocks name ("audio.modMain.…"), in order.
std::set<std::string> definitions(const CAudioPreset& preset)
{
    std::set<std::string> out;
    for (const auto& entry : preset.states)
    {
        CMemoryReaderStatic block(entry.value.data(), entry.value.count());
        CString def;
        // A state block starts with the name of its definition, and the values follow. Parameters
        // that share a definition fall together in the set.
        EXPECT_EQ(firstLine(block.readString(def)), "");
        out.insert(utf8(def));
    }
    return out;
}

TEST_F(PresetManagerTest, TheProductsRegistriesAndFactoryBankAsThePresetWindowsMeetThem)
{
    CAudioPresetBank factory;
    ASSERT_EQ(firstLine(factory.loadFile(CString("FactoryROM.cbf"))), "");
    ASSERT_GT(factory.count(), 0);
    storeBanks({{"Mine", {}}});
    CPresetManager* pm = open();

    // Names carry the registry's id; their texts are unique and fit the rename field of the product's
    // lists (28).
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const CAudioPreset* preset : factory.presets)
    {
        const std::string name = utf8(preset->name);
        ASSERT_EQ(name.rfind("QRPX:", 0), 0u) << name;
        // "QRPX:" is five characters long; the rest is the text the list shows.
        names.push_back(name.substr(5));
        EXPECT_LE(names.back().size(), 28u) << name;
        EXPECT_TRUE(seen.insert(names.back()).second) << name;
    }
    select(pm->bankList(), 1);
    EXPECT_EQ(rows(pm->presetList()), names);

    // Each registry of the shared tree captures its own parameters: a factory preset holds exactly
    // what the master registry captures, and no colour-scheme parameter rides along with a sound.
    std::map<std::string, std::set<std::string>> captured;
    for (const char* path :
         {"plugin.param-registry", "plugin.param-registry-io", "plugin.param-registry-uicolor"})
    {
        auto* registry = dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString(path)));
        ASSERT_NE(registry, nullptr) << path;
        CAudioPreset preset;
        // Called on the registry itself, so the set shows what it captures without a manager or a
        // request in between.
        registry->captureCurrentPreset(preset);
        captured[path] = definitions(preset);
        EXPECT_FALSE(captured[path].empty()) << path;
    }
    for (const CAudioPreset* preset : factory.presets)
        EXPECT_EQ(definitions(*preset), captured["plugin.param-registry"]) << utf8(preset->name);
    for (const std::string& def : captured["plugin.param-registry-uicolor"])
        EXPECT_EQ(captured["plugin.param-registry"].count(def), 0u) << def;
    // The io registry's parameters are part of the master's, while those of the colour registry
    // above are not in it at all.
    for (const std::string& def : captured["plugin.param-registry-io"])
        EXPECT_EQ(captured["plugin.param-registry"].count(def), 1u) << def;

    // Every row activates: the session's program takes its name and every number it holds (group 0,
    // element 0 of each parameter: the one place every storage has).
    auto* registry =
        dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString("plugin.param-registry")));
    for (int32_t k = 0; k < factory.count(); ++k)
    {
        const CAudioPreset& preset = *factory.at(k);
        select(pm->presetList(), k);
        run(pm, "preset-activate");
        CStringList session;
        int32_t current = -1;
        registry->getPresetNames(false, session, current);
        // Both ends are checked because the index is used on the next line to read the name.
        ASSERT_TRUE(current >= 0 && current < session.count()) << names[size_t(k)];
        EXPECT_EQ(utf8(*session[current]), utf8(preset.name));
        for (const auto& entry : preset.states)
        {
            // The state's key is the path below the module, so the live parameter is found by
            // putting "plugin.modMain." in front of it.
            const std::string param = "plugin.modMain." + utf8(entry.key);
            CAudioParam* p = instance->getCollector()->findParam(CString(param.c_str()));
            ASSERT_NE(p, nullptr) << param;
            if (p->getValues().getDataType() != kParamDataFloat) continue;
            CMemoryReaderStatic block(entry.value.data(), entry.value.count());
            CString def;
            // The definition name has to be read off first; the storage starts right behind it.
            ASSERT_EQ(firstLine(block.readString(def)), "");
            CAudioParamStorage storage;
            storage.setFormat(1, kParamDataFloat, 0, 0);
            ASSERT_EQ(firstLine(storage.load(block)), "") << param;
            const double want = storage.getValue(0, 0);
            // The tolerance grows with the value: 1e-6 at 0 and about 0.001 at 1000, which leaves
            // room for float rounding at both ends.
            EXPECT_NEAR(audioValue(param, 0, 0), want, 1e-6 * (1.0 + std::fabs(want)))
                << names[size_t(k)] << " " << param;
        }
    }

    // Saved from the audio side's reply and loaded back, the bank is the factory bank byte for byte.
    run(pm, "perform-bank-save", {{"filename", "factory.cbf"}, {"path", folder.c_str()}});
    // Up to here Factory ROM was selected and so was the bank saved. With "Mine" selected, the
    // load makes the new bank the second user bank.
    select(pm->bankList(), 2);
    run(pm, "perform-bank-load", {{"filename", "factory.cbf"}, {"path", folder.c_str()}});
    ASSERT_EQ(pm->userBanks().count(), 2);
    // The master registry names its copy of the bank.
    factory.name = CString("Factory ROM");
    // The bank's own name is part of these bytes, so it had to be made equal before comparing.
    EXPECT_EQ(serialized(*pm->userBanks()[1]), serialized(factory));
    std::remove((folder + "factory.cbf").c_str());
}

// ---------------------------------------------------------------------------------------------------
// Pictures to look at, written to build/shots: the main manager on the Session Bank with the current
// program's arrow, and a routing manager on a user bank with an "(n/a)" row and its buttons disabled.

/// `name="value"` pairs of a tag's attribute text, in order.
std::vector<std::pair<std::string, std::string>> parseAttrs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    // Looks for the next =" and takes the name back to the last blank and the value up to the next
    // quote: width="20" title="Act" gives (width, 20) and (title, Act). Each value must have its
    // closing quote, and none may be written in single quotes.
    while ((at = text.find("=\"", at)) != std::string::npos)
    {
        const size_t space = text.find_last_of(" \n\t", at);
        const size_t nameStart = space == std::string::npos ? 0 : space + 1;
        const size_t close = text.find('"', at + 2);
        out.emplace_back(text.substr(nameStart, at - nameStart), text.substr(at + 2, close - at - 2));
        at = close + 1;
    }
    return out;
}

/// A button of the product's template with its states, shadows and label.
std::string buttonXml(const char* name, const char* title, int x, int y, int width)
{
    // Takes the first button-base of the template as the pattern. Its opening tag ends at the
    // first '>', so no attribute value in it may contain one.
    const std::string t = templatesOf(QRV_BUTTON_TEMPLATES);
    const size_t open = t.find("<ui:button-base") + std::string("<ui:button-base").size();
    const size_t end = t.find('>', open);
    auto attrs = parseAttrs(t.substr(open, end - open));
    const std::string overrides = "placement=\"overlay\" outer-border=\"L" + std::to_string(x) + " T" +
                                  std::to_string(y) + "\" width=\"" + std::to_string(width) +
                                  "\" height=\"20\" image-set=\"shared::is.button\" "
                                  "ui-style-shadow-hidden=\"true\" title=\"" +
                                  title + "\"";
    // An override takes the place of the template's value, or is added when the template has none.
    // Just appending would give the same attribute twice, which XML does not allow.
    for (const auto& [key, value] : parseAttrs(overrides))
    {
        bool replaced = false;
        for (auto& a : attrs)
            if (a.first == key) a.second = value, replaced = true;
        if (!replaced) attrs.emplace_back(key, value);
    }
    std::string xml = std::string("<ui:button-base name=\"") + name + "\"";
    for (const auto& [key, value] : attrs)
        xml += " " + key + "=\"" + value + "\"";
    // The children, from the end of the opening tag to the first closing tag, are copied as they
    // are; the pattern must not have another button-base inside.
    const size_t body = end + 1;
    return xml + ">" + t.substr(body, t.find("</ui:button-base>") - body) + "</ui:button-base>";
}

std::string shotColumn(const char* column, const std::string& values, int x, int width,
                       std::vector<std::pair<const char*, const char*>> buttons)
{
    std::string xml =
        std::string("<ui:view name=\"") + column + "\" placement=\"overlay\" outer-border=\"L" +
        std::to_string(x) + " T8\" width=\"" + std::to_string(width) +
        "\" height=\"150\"><ui:view name=\"frame\" placement=\"overlay\" width=\"" + std::to_string(width) +
        "\" height=\"118\"><ui:frame-base name=\"well\" placement=\"overlay\" "
        "image-set=\"shared::is.framex1\" "
        "has-borders=\"true\" has-center=\"true\" width=\"" +
        std::to_string(width) +
        "\" height=\"118\" color=\"ListBack\"/><ui:textview name=\"list\" placement=\"overlay\" "
        "outer-border=\"L4 T4\" width=\"" +
        std::to_string(width - 8) +
        "\" height=\"110\" text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" "
        "font-name=\"shared::font.compact\" text-color=\"Text\" text-alignment=\"left\" "
        "paragraph-hover-color=\"/HoveredParagraph\" paragraph-select-color=\"/Selection\" "
        "paragraph-select-text-color=\"/SelectionText\" disabled-paragraph-opacity=\"0.45\" text-source=\"" +
        values +
        "\" active-paragraph-prefix=\"[IMG=is.button#ListArrow] \" "
        "no-items-title=\"(empty)\"/></ui:view><ui:view name=\"buttons\" placement=\"overlay\" "
        "outer-border=\"T124\" width=\"" +
        std::to_string(width) + "\" height=\"24\">";
    // The gaps of 2 are taken off before dividing. Four buttons in 110 get (110 - 6) / 4 = 26 each
    // and fill the row; seven in 226 get 30 and leave a few pixels at the right. The list must
    // have at least one button.
    const int w = (width - 2 * int(buttons.size() - 1)) / int(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i)
        xml += buttonXml(buttons[i].first, buttons[i].second, int(i) * (w + 2), 0, w);
    return xml + "</ui:view></ui:view>";
}

// Both managers stand in one window, so each gets an area with value lists of its own; with shared
// lists one would overwrite the other's rows. In the 360 wide area the bank column runs from 8 to
// 118 and the preset column from 126 to 352.
std::string shotManager(const char* name, const char* registry, const char* store, int top,
                        const std::string& extra)
{
    return std::string("<ui:view name=\"") + name + "-area\" placement=\"overlay\" outer-border=\"T" +
           std::to_string(top) + "\" width=\"360\" height=\"160\"><ui:value-list name=\"bank-values\" " +
           "mode=\"manual\"/><ui:value-list name=\"preset-values\" mode=\"manual\"/><ui:preset-manager "
           "name=\"" +
           name + "\" placement=\"overlay\" interface-client=\"ui.interface-client\" param-registry=\"" +
           registry + "\" store-name=\"" + store + "\" defbankname=\"Bank\" defpresetname=\"Preset\" " +
           extra +
           " bank-list-path=\"banks.frame.list\" preset-list-path=\"presets.frame.list\" "
           "bank-buttons-path=\"banks.buttons\" preset-buttons-path=\"presets.buttons\" width=\"360\" "
           "height=\"160\">" +
           shotColumn("banks", std::string("ui.main.") + name + "-area.bank-values", 8, 110,
                      {{"add", "+"}, {"delete", "-"}, {"load", "Ld"}, {"save", "Sv"}}) +
           shotColumn("presets", std::string("ui.main.") + name + "-area.preset-values", 126, 226,
                      {{"activate", "Act"},
                       {"add", "+"},
                       {"delete", "-"},
                       {"replace", "Upd"},
                       {"load", "Ld"},
                       {"save", "Sv"},
                       {"set-default", "Def"}}) +
           "</ui:preset-manager></ui:view>";
}

TEST_F(PresetManagerTest, ShotsOfTheSessionBankAndOfAUserBankWithAnUnusableRow)
{
    // Two routing presets, the second using mid/side: a window without mid/side cannot use it.
    auto* io =
        dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString("plugin.param-registry-io")));
    ASSERT_NE(io, nullptr);
    CObjArray<CAudioPresetBank> banks;
    CAudioPresetBank* bank = banks.addNew();
    bank->name = CString("Studio");
    io->captureCurrentPreset(*bank->addPreset());
    bank->at(0)->name = CString("QRIO:Stereo");
    // Set after the first capture and before the next two, so "Stereo" alone is free of mid/side.
    // It is set back below, so the pictures start from plain stereo.
    setAudio("plugin.modMain.io-params.ms-pairs", {1, 1});
    io->captureCurrentPreset(*bank->addPreset());
    bank->at(1)->name = CString("QRIO:Mid/Side pair");
    io->captureCurrentPreset(*bank->addPreset());
    bank->at(2)->name = CString("QRIO:Mid/Side again");
    setAudio("plugin.modMain.io-params.ms-pairs", {0, 0});
    {
        CWriteSeqBuffer buffer;
        ASSERT_EQ(qrvWritePresetBankList(buffer, banks), nullptr);
        CArray<uint8_t> bytes;
        ASSERT_TRUE(buffer.copyTo(bytes));
        ASSERT_TRUE(qrvAppDataLocal()->setData(CString(kStore), bytes, nullptr, qrvRecordId("alst")));
    }

    for (const bool retina : {false, true})
    {
        // The managers closed in the first round stored their selection. Without this the second
        // round might not open on the session bank, which is expected below.
        qrvAppDataSetString(qrvAppDataLocal(), CString("preset-manager-selection"), CString(), nullptr);
        // The upper manager gets a store name that no test writes to, so it has no user banks. The
        // lower one reads the three presets from kStore.
        openWindow("<ui:frame-base name=\"bg\" placement=\"overlay\" image-set=\"shared::is.framex1\" "
                   "has-borders=\"true\" has-center=\"true\" width=\"360\" height=\"336\" "
                   "color=\"Panel\"/>" +
                       shotManager("pm", "plugin.param-registry", "presets-test-shot-none", 0,
                                   "is-mid-side=\"true\"") +
                       shotManager("io", "plugin.param-registry-io", kStore, 168,
                                   "is-check-routing-compatibility=\"true\" is-mid-side=\"false\""),
                   "", 360, 336, true, true, retina);
        pump();
        auto* palette = at<qrvtest::CViewTestPalette>("palette");
        ASSERT_NE(palette, nullptr);
        // The colours are added when the views already exist, so they are not seen until the
        // refresh further down.
        palette->addShaded("Button", 70, 110, 170);
        palette->addShaded("Button_Active", 230, 150, 40);
        palette->addShaded("Button_Hover", 110, 160, 230);
        palette->add("Disabled", 60, 64, 72);
        palette->add("DisabledText", 110, 110, 116);
        palette->add("Panel", 40, 44, 52);
        palette->add("ListBack", 24, 26, 30);
        palette->add("Text", 225, 225, 230);
        palette->add("HoveredParagraph", 60, 66, 80);
        palette->add("Selection", 230, 150, 40);
        palette->add("SelectionText", 255, 255, 255);
        palette->add("Shadow", 0, 0, 0, 0.6);
        palette->add("ShadowLight", 255, 255, 255, 0.5);

        auto* session = at<CPresetManager>("main.pm-area.pm");
        auto* routing = at<CPresetManager>("main.io-area.io");
        ASSERT_NE(session, nullptr);
        ASSERT_NE(routing, nullptr);
        // The Session Bank with its current program marked: a user bank's own buttons are disabled.
        EXPECT_EQ(session->bankList()->textWrapper->selectedParagraph, 0);
        // The active row is used as an index on the next line, so -1 for no active program has to
        // stop the test here.
        ASSERT_GE(session->presetList()->textWrapper->activeParagraph, 0);
        select(session->presetList(), session->presetList()->textWrapper->activeParagraph);
        for (const char* b : {"add", "delete", "replace"})
            EXPECT_TRUE(
                at<CViewBasePlacement>(std::string("main.pm-area.pm.presets.buttons.") + b)->disabled())
                << b;
        // The user bank: the list draws marked rows disabled and shows the mark's text only.
        select(routing->bankList(), 2);
        ASSERT_EQ(rows(routing->presetList()),
                  (std::vector<std::string>{"Stereo", "(n/a) Mid/Side pair", "(n/a) Mid/Side again"}));

        CAttrMap none;
        // The lambda calls itself for each child, which needs a named std::function caught by
        // reference. Only views get the event, but the walk goes on through the other objects too,
        // since views may lie below them.
        std::function<void(CObject*)> refreshColors = [&](CObject* object)
        {
            if (dynamic_cast<CView*>(object) != nullptr)
                qrvLogAndFreeError(object->runEvent(CString("dynamic-palette-updated"), none));
            for (int32_t i = 0; i < object->children().count(); ++i)
                refreshColors(object->children()[i]);
        };
        refreshColors(at<CView>("main"));
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        for (int pass = 0; pass < 2; ++pass)
        {
            // The frame is driven by hand: the view is marked for drawing, the timer event renders
            // it and the paint is then pumped to the window, in this order.
            at<CView>("main")->invalidate();
            ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("render-timer"), none)),
                      "");
            system->pumpPaint();
        }
        const std::string path =
            std::string(QRV_SHEETS_DIR) + "/../shots/presets-manager-s" + (retina ? "2" : "1") + ".png";
        // Written while the editor is open, as the pixels belong to its window. The two rounds
        // give the names ending in "s1" and "s2", so neither overwrites the other.
        EXPECT_TRUE(qrvtest::writeSurfacePng(window->framebuffer(), path)) << path;
        closeEditor(editors.back());
    }
}

} // namespace
} // namespace uitest
