// The quick preset selector against the product's colour-scheme registry: the popup rows from the
// shared and user bank records, picking, next and previous, the forced title, preset files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetBankList.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "ControlWindowSupport.h"
#include "tests/UI/SurfacePng.h"
#include "tests/UI/ViewTestPalette.h"

namespace uitest
{
namespace
{

// Runs the selector in a headless editor window and checks both what it shows and what it sends. A
// test writes bank records to the local data store, opens a window whose selector names those
// records, acts through the selector's events and pumps the loop before it looks at the result.
// The colour scheme's name outlives a window, so tests set it explicitly after open() when the
// start matters. Messages to the audio side are counted through Tap, which has to be cleared just
// before the step under test.
const char* const kShared = "qps-test-shared";
const char* const kUser = "qps-test-user";
// The parameter behind the bridge that open() hands to the selector as "ui-param-title"; title()
// therefore follows this parameter's text.
const char* const kModeName = "plugin.modMain.uicolor-params.mode-name";

// A file that cannot be opened gives an empty vector and no error, so callers assert a minimum
// size before they cut or alter the bytes.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fixture that owns the two bank records and a scratch folder. Both are reset around each test,
// because the data store is reached through a global and would carry banks from one test to the
// next.
class QuickPresetSelectorTest : public ControlWindowHarness
{
protected:
    void SetUp() override
    {
        ControlWindowHarness::SetUp();
        clearRecords();
        // The process id keeps test processes that run side by side out of each other's files:
        // process 4711 gets a folder ending in "qps-4711/". The slash is added after mkdir, and
        // the tests rely on it when they append a bare file name.
        folder = ::testing::TempDir() + "qps-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0700);
        folder += "/";
    }
    void TearDown() override
    {
        // The window goes first, so no open selector is left to react when the records are
        // emptied.
        ControlWindowHarness::TearDown();
        clearRecords();
        // The folder is this process's own: whatever a test wrote there goes with it.
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal cannot turn a passed
        // test into a failure.
        std::filesystem::remove_all(folder, ignored);
    }
    static void clearRecords()
    {
        // Overwrites both records with an empty array under the same "alst" id that store() uses.
        // Without it a case that stores no user bank would list the user presets of the case
        // before.
        for (const char* name : {kShared, kUser})
            qrvAppDataLocal()->setData(CString(name), CArray<uint8_t>(), nullptr, qrvRecordId("alst"));
    }
    /// The bytes of a record of one bank per entry; every preset renames the colour scheme.
    static CArray<uint8_t> recordBytes(const std::vector<std::vector<const char*>>& banks)
    {
        // Each inner list becomes one bank, and all banks share the name "Bank" because no test
        // looks at it. An empty outer list is valid here and gives a record without a bank, which
        // one test uses as damaged input.
        CObjArray<CAudioPresetBank> list;
        for (const auto& names : banks)
        {
            CAudioPresetBank* bank = list.addNew();
            bank->name = CString("Bank");
            // The "QRUS:" prefix belongs to the stored name only: "A" is written as "QRUS:A",
            // while the rows and the title show "A".
            for (const char* name : names)
                bank->addPreset()->name = CString((std::string("QRUS:") + name).c_str());
        }
        CWriteSeqBuffer buffer;
        // The writer returns an error object, null meaning success. EXPECT is used because ASSERT
        // can only stand in a function that returns void, and this one returns the bytes.
        EXPECT_EQ(qrvWritePresetBankList(buffer, list), nullptr);
        CArray<uint8_t> bytes;
        EXPECT_TRUE(buffer.copyTo(bytes));
        return bytes;
    }
    static void store(const char* record, const std::vector<std::vector<const char*>>& banks)
    {
        // A fatal failure here leaves only store(); the calling test carries on and then fails on
        // its rows.
        ASSERT_TRUE(
            qrvAppDataLocal()->setData(CString(record), recordBytes(banks), nullptr, qrvRecordId("alst")));
    }
    // Opens a window with one selector, "main.qs", bound to both records. Extra attributes and
    // child elements go into the selector's own element, while support elements go beside the
    // bridge. Passing attributes replaces the default filter, so callers that still want it repeat
    // it. The "c-error" command forwards the selector's save error to a listener whose event count
    // a test can read.
    CQuickPresetSelector* open(const std::string& attributes = "forced-title-filter=\"Off*\"",
                               const std::string& children = "", const std::string& support = "",
                               bool retina = false)
    {
        openWindow(
            "<ui:quick-preset-selector name=\"qs\" interface-client=\"ui.interface-client\" "
            "param-registry=\"plugin.param-registry-uicolor\" store-name=\"" +
                std::string(kShared) + "\" store-name-user=\"" + kUser +
                "\" preset-file-ext=\"ccf\" preset-file-descr=\"Colour files\" is-x-button-allowed=\"true\" "
                "width=\"100\" height=\"20\" " +
                attributes +
                "><ui:ui-param name=\"ui-param-title\" bridge=\"ui.modename-bridge\"/><ui:view-command "
                "name=\"c-error\" on-event=\"error-preset-save\" run-event=\"seen\" "
                "run-event-target=\"ui.error-preset-save\"/>" +
                children + "</ui:quick-preset-selector>",
            bridgeXml("modename-bridge", kModeName) + "<test:listener name=\"error-preset-save\"/>" + support,
            200, 100, true, true, retina);
        pump();
        // Lookup follows the pump, and the member is replaced at each call, so helpers act on the
        // newest window. A null result is reported here but still returned.
        selector = at<CQuickPresetSelector>("main.qs");
        EXPECT_NE(selector, nullptr);
        return selector;
    }
    std::vector<std::string> rows()
    {
        // Reads the same list object the popup uses, without opening a popup. The rule line
        // between shared and user presets is a row of its own and counts in every row index.
        CStringList items;
        EXPECT_EQ(firstLine(selector->presetList()->getListItems(0, items)), "");
        std::vector<std::string> out;
        for (const CString* item : items)
            out.push_back(utf8(*item));
        return out;
    }
    // Reads the text as shown, after any forced title has been applied, which may differ from the
    // colour scheme's real name.
    std::string title() { return utf8(selector->getAttrString("title")); }
    /// Picks a popup row as the popup list does: the row's attributes go to "popup-result".
    void pick(int32_t row)
    {
        // Both calls have to succeed even for the rule line or a row past the end: such a row
        // gives a result that selects nothing, not an error.
        CAttrMap result;
        ASSERT_EQ(firstLine(selector->presetList()->getListAttrs(0, row, result)), "");
        ASSERT_EQ(firstLine(selector->runEvent(CString("popup-result"), result)), "");
        pump();
    }
    void run(const char* event, std::initializer_list<std::pair<const char*, std::string>> args)
    {
        // For events that must succeed: any error text fails the test with the event's name. Calls
        // that should fail, or that must not be followed by a pump, go to runEvent directly.
        CAttrMap arguments;
        for (const auto& a : args)
            qrvAttrSetFromText(*qrvAttrMapGet(arguments, a.first), CString(a.second.c_str()));
        EXPECT_EQ(firstLine(selector->runEvent(CString(event), arguments)), "") << event;
        pump();
    }
    void setTitle(const char* text)
    {
        // Activates a preset through the client and not through the selector's lists, so it can
        // set names that neither list holds. The selector's listener id is passed as the sender,
        // and the pump lets the title catch up.
        CAudioPreset preset;
        preset.name = CString((std::string("QRUS:") + text).c_str());
        EXPECT_TRUE(client()->activatePreset(selector->listenerId(), preset, 0xFFFFFFFFu));
        pump();
    }

    // Null until open(). Points into the window opened last and is not owned here, so it must not
    // be used after closeEditor().
    CQuickPresetSelector* selector = nullptr;
    std::string folder;
};

TEST_F(QuickPresetSelectorTest, PopupRowsAndPicking)
{
    // The text of the separator row. It is expected only where a user list exists; the cases with
    // shared presets alone end without it.
    const std::string rule = "[IMG=is.button#HR:Action]";
    struct Case
    {
        std::vector<const char*> shared;
        std::vector<const char*> user;
        std::vector<std::string> rows;
        // A row index that counts the rule line: in A, B, rule, X, Y the index 3 is X and 2 is the
        // rule itself.
        int32_t picked;
        const char* title;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, {}, {"A", "B", "C"}, 1, "B"},
        {{"A", "B"}, {"X", "Y"}, {"A", "B", rule, "X", "Y"}, 3, "X"},
        {{"A", "B"}, {"X", "Y"}, {"A", "B", rule, "X", "Y"}, 4, "Y"},
        // The rule line and rows past the end select nothing.
        {{"A", "B"}, {"X", "Y"}, {"A", "B", rule, "X", "Y"}, 2, "None"},
        {{"A"}, {}, {"A"}, 5, "None"},
    };
    for (const Case& c : cases)
    {
        // Clearing comes before the window opens, so the selector reads only this case's records.
        // The last case needs it: it expects the single row A although the case before stored X
        // and Y.
        clearRecords();
        store(kShared, {c.shared});
        // An empty list is not stored, since {c.user} would then write a bank with no presets
        // instead of leaving the record empty.
        if (!c.user.empty()) store(kUser, {c.user});
        open();
        // The colour scheme's name is global: every case starts from a name in no list.
        setTitle("None");
        EXPECT_EQ(rows(), c.rows);
        // Cleared after setTitle(), so that only messages caused by the pick are counted.
        Tap::get().lines.clear();
        pick(c.picked);
        EXPECT_EQ(title(), c.title) << c.picked;
        // A valid row sends exactly one activation. For the other rows the unchanged title alone
        // would not show that nothing was sent.
        EXPECT_EQ(Tap::get().count("ui> activate-preset"), std::string(c.title) == "None" ? 0u : 1u);
        closeEditor(editors.back());
    }
}

TEST_F(QuickPresetSelectorTest, ThePopupListsTheRowsAndAPickedRowActivates)
{
    store(kShared, {{"A", "B"}});
    store(kUser, {{"X", "Y"}});
    // The popup list of the product's template, on the selector's own list object.
    open("forced-title-filter=\"Off*\" selector-full-name=\"{full-name}.preset-list\"", "",
         "<include file=\"TextTemplates.xml\"/>");
    setTitle("None");
    // These attributes stand for what a control passes when it toggles a popup: which template to
    // build, how many rows at most, the border and the place.
    CAttrMap arguments;
    for (const auto& [key, value] :
         {std::pair{"popup-tag", "ui:window-app-popup-list"}, std::pair{"popup-max-item-count", "16"},
          std::pair{"popup-inner-border", "LR6"}, std::pair{"window-alignment", "bottom-local-center"}})
        qrvAttrSetFromText(*qrvAttrMapGet(arguments, key), CString(value));
    // The attribute is read back from the selector, so the popup gets the name with "{full-name}"
    // already resolved and can find this selector's list by it.
    qrvAttrSetFromText(*qrvAttrMapGet(arguments, "popup-text-source"),
                       selector->getAttrString("selector-full-name"));
    ASSERT_EQ(firstLine(selector->runEvent(CString("popup-toggle"), arguments)), "");
    pump();
    CWindowRenderer* popup = at<CWindowSharedData>("window-shared-data")->getPopupWindow();
    ASSERT_NE(popup, nullptr);
    CView* popupView = at<CWindowSharedData>("window-shared-data")->getPopupWindowView();
    ASSERT_NE(popupView, nullptr);
    auto* list = dynamic_cast<CTextView*>(popupView->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);
    // A, B, the rule line, X and Y make five paragraphs, which puts X at index 3.
    ASSERT_EQ(list->textWrapper->paragraphCount(), 5);
    EXPECT_EQ(utf8(list->textWrapper->paragraphAt(3).text), "X");

    // A click on the row of X in the popup window.
    auto* native = static_cast<plat::HeadlessWindow*>(popup->nativeWindow());
    ASSERT_NE(native, nullptr);
    // The point is counted from the origin of the window's frame: 20 across, and down by 4, the
    // paragraph's own top and 3 more, so that it falls just inside the row. With a paragraph top
    // of 48 the click is 55 below the frame's top.
    const plat::Point at{native->frame().x + 20,
                         native->frame().y + 4 + list->textWrapper->paragraphAt(3).top + 3};
    // The move puts the pointer on the row first; press and release then follow at the same point,
    // which makes them a click and not a drag.
    system->injectMouseMove(*native, at);
    system->injectMouseButton(*native, 1, true, at);
    system->injectMouseButton(*native, 1, false, at);
    pump();
    EXPECT_EQ(title(), "X");
}

TEST_F(QuickPresetSelectorTest, NextAndPreviousWrapThroughBothLists)
{
    // Three entries in the order A, B, X. The rule line is no stop: forward from B goes straight
    // to X.
    store(kShared, {{"A", "B"}});
    store(kUser, {{"X"}});
    open();
    struct Case
    {
        const char* from;
        int32_t xbutton;
        // The expected name follows from the index modulo three. Back from A is index 0 - 1, which
        // wraps to 2 and gives X; forward from X is 2 + 1, which wraps to 0 and gives A. "None"
        // counts as index 0, so forward gives B and not A.
        const char* to;
    };
    // x-button 1 steps forward, 2 back. A title in neither list starts from the first entry.
    for (const Case& c : {Case{"None", 1, "B"}, Case{"None", 2, "X"}, Case{"X", 1, "A"}, Case{"A", 2, "X"},
                          Case{"B", 1, "X"}, Case{"X", 2, "B"}})
    {
        // Each step changes the scheme, so the start is set again for every case, and the
        // assertion makes sure the step really begins there.
        setTitle(c.from);
        ASSERT_EQ(title(), c.from);
        run("mouse-xbutton-release", {{"xbutton", std::to_string(c.xbutton)}});
        EXPECT_EQ(title(), c.to) << c.from << " " << c.xbutton;
    }
}

TEST_F(QuickPresetSelectorTest, ForcedTitleShowsForFilteredTexts)
{
    struct Case
    {
        const char* forced;
        const char* text;
        const char* shown;
    };
    // The star also matches nothing, so "Off" passes "Off*" as "Offbeat" does. "Dark off" does
    // not, because the filter has to fit from the first character. An empty forced title switches
    // the replacement off even when the filter matches.
    for (const Case& c : {Case{"Colours", "Off", "Colours"}, Case{"Colours", "Offbeat", "Colours"},
                          Case{"Colours", "Dark off", "Dark off"}, Case{"", "Off", "Off"}})
    {
        open(std::string("forced-title=\"") + c.forced + "\" forced-title-filter=\"Off*\"");
        setTitle(c.text);
        EXPECT_EQ(title(), c.shown) << c.forced << " " << c.text;
        closeEditor(editors.back());
    }
    // Both attributes take effect at once.
    open("forced-title=\"Colours\" forced-title-filter=\"Off*\"");
    setTitle("Off");
    EXPECT_EQ(title(), "Colours");
    // The call returns an error object that the caller has to free; the test judges the change by
    // the title alone. No pump follows, so the title must be right as soon as the setter returns.
    qrvFreeError(selector->setAttributeText(CString("forced-title-filter"), CString("Dark*"), true));
    EXPECT_EQ(title(), "Off");
    // The question mark takes one character: "O?f" fits "Off", so the forced title comes back.
    qrvFreeError(selector->setAttributeText(CString("forced-title-filter"), CString("O?f"), true));
    EXPECT_EQ(title(), "Colours");
    // The filter still matches here; only the empty forced title lets the real text through.
    qrvFreeError(selector->setAttributeText(CString("forced-title"), CString(""), true));
    EXPECT_EQ(title(), "Off");
}

TEST_F(QuickPresetSelectorTest, StoreChangesReachTheListsAndDamagedRecordsChangeNothing)
{
    store(kShared, {{"A", "B"}});
    store(kUser, {{"X"}});
    open();
    ASSERT_EQ(rows(), (std::vector<std::string>{"A", "B", "[IMG=is.button#HR:Action]", "X"}));

    // Another instance writes the record: the store's notification refreshes the rows.
    store(kUser, {{"Y", "Z"}, {"Hidden"}});
    pump();
    EXPECT_EQ(utf8(*selector->userNames()[1]), "Z");
    EXPECT_EQ(selector->banks(CQuickPresetSelector::kUser).count(), 2);

    // A record without a bank, every truncation and absurd counts leave the banks and names as they were.
    const CArray<uint8_t> good = recordBytes({{"P", "Q"}});
    std::vector<CArray<uint8_t>> damaged;
    damaged.push_back(recordBytes({}));
    // Starts at one byte and stops one short of the whole record, so each copy lacks at least its
    // last byte. The empty record is not part of this set.
    for (int32_t size = 1; size < good.count(); ++size)
    {
        CArray<uint8_t>& bytes = damaged.emplace_back();
        for (int32_t i = 0; i < size; ++i)
            bytes.add(good[i]);
    }
    for (uint8_t high : {0x7Fu, 0xFFu})
    {
        CArray<uint8_t>& bytes = damaged.emplace_back();
        // Only the byte at index 3 is replaced; the length and all other bytes stay as in the good
        // record.
        for (int32_t i = 0; i < good.count(); ++i)
            bytes.add(i == 3 ? high : good[i]);
    }
    for (const CArray<uint8_t>& bytes : damaged)
    {
        // The store takes any bytes and reports success, so it is the selector that has to refuse
        // them after the notification.
        ASSERT_TRUE(qrvAppDataLocal()->setData(CString(kUser), bytes, nullptr, qrvRecordId("alst")));
        pump();
        EXPECT_EQ(selector->userNames().count(), 2) << bytes.count();
        EXPECT_EQ(selector->banks(CQuickPresetSelector::kUser).count(), 2) << bytes.count();
        // Five rows remain: A, B, the rule line, Y and Z.
        EXPECT_EQ(rows().size(), 5u) << bytes.count();
    }
    // The whole record still reads.
    ASSERT_TRUE(qrvAppDataLocal()->setData(CString(kUser), good, nullptr, qrvRecordId("alst")));
    pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B", "[IMG=is.button#HR:Action]", "P", "Q"}));
}

TEST_F(QuickPresetSelectorTest, SavesFollowTheirTagsAndLoadsActivate)
{
    open();
    setTitle("First");
    // The selector joins path and file name as they are, which is why the folder ends in a slash.
    // run() also pumps, so the audio side has answered and the file is written before the next
    // line.
    run("perform-save-preset", {{"path", folder}, {"filename", "a.ccf"}});
    EXPECT_EQ(selector->pendingSaveCount(), 0u);
    CAudioPreset loaded;
    ASSERT_EQ(firstLine(loaded.loadFile(CString((folder + "a.ccf").c_str()))), "");
    EXPECT_EQ(utf8(loaded.name), "QRUS:First");

    // Two saves before any answer, answered in the other order: each goes to its own path. The
    // audio side's own answers come later and find nothing pending.
    CAttrMap b;
    qrvAttrSetFromText(*qrvAttrMapGet(b, "path"), CString(folder.c_str()));
    qrvAttrSetFromText(*qrvAttrMapGet(b, "filename"), CString("b.ccf"));
    // A copy of the map, so that changing the file name in one leaves the other request at
    // "b.ccf".
    CAttrMap c = b;
    qrvAttrSetFromText(*qrvAttrMapGet(c, "filename"), CString("c.ccf"));
    // Called directly because run() would pump, and the audio side would then answer before both
    // requests are waiting.
    ASSERT_EQ(firstLine(selector->runEvent(CString("perform-save-preset"), b)), "");
    ASSERT_EQ(firstLine(selector->runEvent(CString("perform-save-preset"), c)), "");
    EXPECT_EQ(selector->pendingSaveCount(), 2u);
    CAudioPreset second;
    second.name = CString("QRUS:Second");
    CAudioPreset third;
    third.name = CString("QRUS:Third");
    // Requests are numbered from 1 in the order they were made: "a.ccf" took 1, "b.ccf" is 2 and
    // "c.ccf" is 3. Tag 99 belongs to no request and has to be ignored without an error.
    EXPECT_EQ(firstLine(selector->onPresetData(3, third)), "");
    EXPECT_EQ(firstLine(selector->onPresetData(99, third)), "");
    EXPECT_EQ(firstLine(selector->onPresetData(2, second)), "");
    // Now the audio side's answers arrive, carrying "First". The loop below would find that name
    // in the files if a late answer were written.
    pump();
    EXPECT_EQ(selector->pendingSaveCount(), 0u);
    for (const auto& [file, name] : {std::pair{"b.ccf", "QRUS:Second"}, std::pair{"c.ccf", "QRUS:Third"}})
    {
        ASSERT_EQ(firstLine(loaded.loadFile(CString((folder + file).c_str()))), "");
        EXPECT_EQ(utf8(loaded.name), name);
    }

    // A write that cannot happen runs "error-preset-save" and keeps the request.
    run("perform-save-preset", {{"path", folder + "missing/"}, {"filename", "a.ccf"}});
    EXPECT_EQ(at<CListener>("error-preset-save")->events, 1);
    EXPECT_EQ(selector->pendingSaveCount(), 1u);

    // A saved file loads back into the audio side; a damaged one activates nothing.
    setTitle("Other");
    run("perform-load-preset", {{"path", folder}, {"filename", "a.ccf"}});
    EXPECT_EQ(title(), "First");
    std::vector<uint8_t> bytes = readBytes(folder + "a.ccf");
    // Guards the cut below: half of the file has to be neither empty nor complete.
    ASSERT_GT(bytes.size(), 8u);
    {
        // The block closes the stream, so the bytes are on disk before the selector reads the
        // file.
        std::ofstream out(folder + "c.ccf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
    }
    setTitle("Other");
    Tap::get().lines.clear();
    CAttrMap arguments;
    qrvAttrSetFromText(*qrvAttrMapGet(arguments, "path"), CString(folder.c_str()));
    qrvAttrSetFromText(*qrvAttrMapGet(arguments, "filename"), CString("c.ccf"));
    // Unlike the failed write above, a failed load comes back as an error from the event.
    EXPECT_NE(firstLine(selector->runEvent(CString("perform-load-preset"), arguments)), "");
    pump();
    EXPECT_EQ(Tap::get().count("ui> activate-preset"), 0u);
    EXPECT_EQ(title(), "Other");
    // No file chosen: nothing at all.
    run("perform-load-preset", {{"path", folder}, {"filename", ""}});
    run("perform-save-preset", {{"path", folder}, {"filename", ""}});
    // Counts every message since the clear before the damaged load, so it covers that load as well
    // as the two calls without a file name.
    EXPECT_EQ(Tap::get().count("ui> "), 0u);
}

TEST_F(QuickPresetSelectorTest, FilesThroughTheDialog)
{
    open();
    setTitle("Saved");
    // Runs an event that opens the file chooser and answers it. The request appears only after the
    // loop has run, and the count taken beforehand shows that exactly one was made. A cancelled
    // answer carries no path.
    auto answer = [&](const char* event, const std::string& path, bool cancelled = false)
    {
        const size_t asked = system->chooserRequests.size();
        EXPECT_EQ(firstLine(selector->runEvent(CString(event))), "") << event;
        loop->runUntilIdle();
        ASSERT_EQ(system->chooserRequests.size(), asked + 1) << event;
        plat::ChooserAnswer reply;
        reply.cancelled = cancelled;
        if (!cancelled) reply.paths.push_back(path);
        ASSERT_TRUE(system->answerChooser(reply));
        loop->runUntilIdle();
        pump();
    };
    answer("save-preset", folder + "a.ccf");
    // Refers to the request just answered and is read before the next answer() adds another one.
    const plat::ChooserRequest& asked = system->chooserRequests.back();
    // Mode 1 is the chooser for saving; the load further down expects 0. The extension comes from
    // the "preset-file-ext" attribute that open() sets.
    EXPECT_EQ(asked.mode, 1u);
    EXPECT_EQ(asked.extensions, std::vector<std::string>{"ccf"});
    // A search from the back limited to position 0 tests the start of the text, so anything may
    // follow "Saved" in the suggested name.
    EXPECT_EQ(asked.defaultName.rfind("Saved", 0), 0u) << asked.defaultName;
    CAudioPreset loaded;
    ASSERT_EQ(firstLine(loaded.loadFile(CString((folder + "a.ccf").c_str()))), "");
    EXPECT_EQ(utf8(loaded.name), "QRUS:Saved");

    setTitle("Other");
    Tap::get().lines.clear();
    answer("load-preset", "", true);
    answer("save-preset", "", true);
    // Both counts are added, and a sum of zero means that neither a load nor a save went on after
    // the cancel.
    EXPECT_EQ(Tap::get().count("ui> activate-preset") + Tap::get().count("ui> request-preset"), 0u);
    answer("load-preset", folder + "a.ccf");
    EXPECT_EQ(system->chooserRequests.back().mode, 0u);
    EXPECT_EQ(title(), "Saved");
}

TEST_F(QuickPresetSelectorTest, DamagedPresetFilesActivateNothing)
{
    open();
    setTitle("Good");
    run("perform-save-preset", {{"path", folder}, {"filename", "a.ccf"}});
    const std::vector<uint8_t> good = readBytes(folder + "a.ccf");
    ASSERT_GT(good.size(), 12u);
    std::vector<std::vector<uint8_t>> cases;
    // Every shorter length, starting with the empty file. The whole file is left out because it
    // would load.
    for (size_t n = 0; n < good.size(); ++n)
        cases.emplace_back(good.begin(), good.begin() + long(n));
    for (size_t i = 0; i < good.size(); ++i)
    {
        cases.push_back(good);
        // Inverts all eight bits of one byte, 0x51 becoming 0xAE for instance, so that the byte is
        // certain to differ. Each position gets its own copy with the rest intact.
        cases.back()[i] ^= 0xFF;
    }
    setTitle("Other");
    for (size_t c = 0; c < cases.size(); ++c)
    {
        {
            // Truncation matters because the same file is reused and the lengths vary; the block
            // closes it before the load.
            std::ofstream out(folder + "b.ccf", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(cases[c].data()), std::streamsize(cases[c].size()));
        }
        Tap::get().lines.clear();
        CAttrMap arguments;
        qrvAttrSetFromText(*qrvAttrMapGet(arguments, "path"), CString(folder.c_str()));
        qrvAttrSetFromText(*qrvAttrMapGet(arguments, "filename"), CString("b.ccf"));
        // To read a failing case number with a file of N bytes: below N it is the file cut to that
        // many bytes, from N on it is the whole file with byte "case - N" inverted.
        EXPECT_NE(firstLine(selector->runEvent(CString("perform-load-preset"), arguments)), "")
            << "case " << c;
        pump();
        EXPECT_EQ(Tap::get().count("ui> activate-preset"), 0u) << "case " << c;
    }
    EXPECT_EQ(title(), "Other");
}

TEST_F(QuickPresetSelectorTest, PicturesOfTheOpenPopup)
{
    store(kShared, {{"Gray", "Classic", "Dark"}});
    store(kUser, {{"Mine", "Night"}});
    // One pass per scale; each writes its own picture and closes its editor.
    for (const bool retina : {false, true})
    {
        open("forced-title-filter=\"Off*\" selector-full-name=\"{full-name}.preset-list\"", "",
             "<include file=\"TextTemplates.xml\"/>", retina);
        setTitle("Classic");
        auto* palette = at<qrvtest::CViewTestPalette>("palette");
        ASSERT_NE(palette, nullptr);
        // Gives the colour names the popup uses fixed values, so that the picture does not depend
        // on a colour scheme.
        palette->add("Panel", 40, 44, 52);
        palette->add("Text", 225, 225, 230);
        palette->add("HoveredParagraph", 60, 66, 80);
        palette->add("Selection", 230, 150, 40);
        palette->add("SelectionText", 255, 255, 255);
        palette->add("Action", 150, 156, 170);
        CAttrMap arguments;
        for (const auto& [key, value] :
             {std::pair{"popup-tag", "ui:window-app-popup-list"}, std::pair{"popup-max-item-count", "16"},
              std::pair{"popup-inner-border", "LR6 TB4"},
              std::pair{"window-alignment", "bottom-local-center"}})
            qrvAttrSetFromText(*qrvAttrMapGet(arguments, key), CString(value));
        qrvAttrSetFromText(*qrvAttrMapGet(arguments, "popup-text-source"),
                           selector->getAttrString("selector-full-name"));
        ASSERT_EQ(firstLine(selector->runEvent(CString("popup-toggle"), arguments)), "");
        pump();
        CWindowRenderer* popup = at<CWindowSharedData>("window-shared-data")->getPopupWindow();
        CView* popupView = at<CWindowSharedData>("window-shared-data")->getPopupWindowView();
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(popupView, nullptr);
        auto* list = dynamic_cast<CTextView*>(popupView->findObject(CString(".list")));
        ASSERT_NE(list, nullptr);
        // Shared presets, the rule line, user presets.
        ASSERT_EQ(list->textWrapper->paragraphCount(), 6);
        EXPECT_EQ(utf8(list->textWrapper->paragraphAt(3).text), "[IMG=is.button#HR:Action]");
        EXPECT_EQ(utf8(list->textWrapper->paragraphAt(4).text), "Mine");

        CAttrMap none;
        // A std::function because the lambda calls itself. It walks the whole tree below the
        // popup: objects that are not views get no event, but their children are still visited.
        std::function<void(CObject*)> refreshColors = [&](CObject* object)
        {
            if (dynamic_cast<CView*>(object) != nullptr)
                qrvLogAndFreeError(object->runEvent(CString("dynamic-palette-updated"), none));
            for (int32_t i = 0; i < object->children().count(); ++i)
                refreshColors(object->children()[i]);
        };
        refreshColors(popupView);
        // The order counts: the area is updated and marked for drawing, the timer event renders
        // it, and pumpPaint() brings the result to the window whose framebuffer is read below.
        ASSERT_EQ(firstLine(popupView->updateViewArea()), "");
        popupView->invalidate();
        ASSERT_EQ(firstLine(popup->runEvent(CString("render-timer"), none)), "");
        system->pumpPaint();
        auto* native = static_cast<plat::HeadlessWindow*>(popup->nativeWindow());
        ASSERT_NE(native, nullptr);
        // The scale ends the name, "s1" or "s2", so the second pass does not overwrite the first.
        // The picture is not compared with anything; the test only requires that it could be
        // written.
        const std::string path = std::string(QRV_SHEETS_DIR) + "/../shots/presets-quick-selector-s" +
                                 (retina ? "2" : "1") + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), path)) << path;
        closeEditor(editors.back());
    }
}

} // namespace
} // namespace uitest
