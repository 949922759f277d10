// The file dialog on an editor tree served by a headless run loop, with scripted choosers and with
// stub chooser programs on PATH.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "../Core/BridgeTestSupport.h"
#include "../Core/TestEnv.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/PlatProcess.h"
#include "UI/CFileDialog.h"
#include "tests/Platform/StubPrograms.h"

namespace qrvtest
{
namespace
{

namespace fs = std::filesystem;
using Args = std::map<std::string, std::string>;

// The listener's handler is a static function with no way to reach the fixture, so what it hears
// goes into this one list for the whole process. The list outlives each test, which is why SetUp
// and TearDown both clear it.
std::vector<Args>& received()
{
    static std::vector<Args> list;
    return list;
}

/// Writes down every completion event it hears ("got").
class CDialogListener : public CRecorder
{
public:
    // Turns every attribute into text, so a test can compare a whole event with one map of
    // strings; the integer slot 7, for example, is expected back as "7". Returning null reports
    // success to the event code.
    static CError* onGot(CObject*, CAttrMap& args)
    {
        Args copy;
        for (auto& node : args)
            copy[utf8(node.key)] = utf8(qrvAttrGetString(node.value));
        received().push_back(copy);
        return nullptr;
    }
    // The base setup runs first and the "got" handler is then added to the same record, so the
    // class keeps what CRecorder registers.
    static void setup(CClassRecord* record)
    {
        CRecorder::setup(record);
        *qrvClassEventMapGet(record->eventHandlers, "got") = SEventEntry{nullptr, onGot, 1};
    }
};

class FileDialogTest : public BridgeTest
{
protected:
    // Members are initialised in declaration order, so folder has to stay declared before config
    // and home, whose values are built from it. The process id in the name keeps test processes
    // that run side by side out of each other's files.
    FileDialogTest()
        : folder(fs::temp_directory_path() / ("qrv-filedialog-" + std::to_string(getpid()))),
          config("XDG_CONFIG_HOME", (folder / "config").string()), home("HOME", (folder / "home").string())
    {
    }
    void SetUp() override
    {
        BridgeTest::SetUp();
        // A static local initialised by a lambda runs its body once per process, so the creator
        // name is registered a single time however many tests use the fixture.
        static const bool registered = []
        {
            // Static storage keeps the table alive after the lambda returns. The entry with the
            // empty name ends it.
            static const qrvCreatorEntry table[] = {
                {"test:dialog-listener", qrvCreateObject<CDialogListener>, CDialogListener::setup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(table);
            return true;
        }();
        (void)registered;
        // A run that crashed earlier may have left files under the same process id, and a
        // remembered folder among them would change the initial folders the tests expect. They
        // have to go before the stores are opened.
        fs::remove_all(folder);
        // The three names become folder levels below XDG_CONFIG_HOME, which the test of the last
        // folder checks on disk.
        ASSERT_TRUE(qrvAppDataStoresInit(CString("TestMaker"), CString("Dialogs"), CString("Product")));
        system = std::make_unique<qrv::plat::HeadlessWindowSystem>(loop.get());
        qrv::plat::installWindowSystem(system.get());
        // The owner hears its own completion events, as the editor's objects do.
        owner = add(ui, "owner", "test:dialog-listener");
        // The owner listens to its own full name, so an "on-load" it sends comes back to it as
        // "got" and ends up in received().
        owner->listenObject(owner->getFullName(), CString("on-load"), CString("got"));
        received().clear();
    }
    void TearDown() override
    {
        // The order matters here. Open requests are closed while the window system is still
        // installed, the global pointer is cleared before the object behind it is freed, and that
        // object goes before the base class takes down the loop it was given.
        qrvFileDialog().closeAll();
        qrv::plat::installWindowSystem(nullptr);
        system.reset();
        BridgeTest::TearDown();
        qrvAppDataStoresDone();
        fs::remove_all(folder);
        received().clear();
    }

    // Builds the parameters the tests have in common. The extra "slot" value stands for data of
    // the caller, which has to arrive unchanged in the completion event beside the chosen names.
    CFileDialogParams params(uint32_t mode)
    {
        CFileDialogParams p;
        p.mode = mode;
        p.completionEventName = CString("on-load");
        if (CAttrValue* v = qrvAttrMapGet(p.completionParams, "slot")) qrvAttrStore(*v, CAttrValue::ofInt(7));
        return p;
    }

    /// Opens, lets the chooser start, answers it and serves the loop until the close has run.
    void run(const CFileDialogParams& p, std::vector<std::string> paths, bool cancelled = false)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so a caller goes on
        // with its own checks after a failure here.
        ASSERT_EQ(qrvFileDialog().open(owner, p), nullptr);
        EXPECT_EQ(system->runningChoosers(), 0) << "nothing starts before the next turn";
        loop->runUntilIdle();
        qrv::plat::ChooserAnswer answer;
        answer.cancelled = cancelled;
        answer.paths = std::move(paths);
        // Comparing with a count taken just before the answer shows whether the event was sent
        // from inside answerChooser or, as required, from a later turn of the loop.
        const size_t before = received().size();
        ASSERT_TRUE(system->answerChooser(answer));
        EXPECT_EQ(received().size(), before) << "results are never delivered inside the answer";
        loop->runUntilIdle();
        EXPECT_EQ(qrvFileDialog().pendingCount(), 0);
    }

    fs::path folder;
    qrv::test::EnvOverride config, home;
    std::unique_ptr<qrv::plat::HeadlessWindowSystem> system;
    CObject* owner = nullptr;
};

} // namespace

TEST_F(FileDialogTest, SaveSuggestsACleanNameAndAppendsTheDefaultExtension)
{
    CFileDialogParams p = params(CFileDialogParams::kSave);
    p.defaultFileName = CString("a/b?c:d|e*\"<>\\.cbf");
    // The extensions go in as cpf, then cbf, but the request has to list them in key order, so cbf
    // comes first and is the one added to "new bank".
    p.extensionMap.findOrInsert(CString("cpf"))->value = CString("Preset files");
    p.extensionMap.findOrInsert(CString("cbf"))->value = CString("Bank files");
    run(p, {"/home/u/My Banks/new bank"});
    ASSERT_EQ(system->chooserRequests.size(), 1u);
    const auto& request = system->chooserRequests[0];
    EXPECT_EQ(request.mode, 1u);
    EXPECT_EQ(request.defaultName, "a b c:d e     .cbf");
    EXPECT_EQ(request.extensions, (std::vector<std::string>{"cbf", "cpf"}));
    // With no record name for the last folder, the chooser starts in the current folder.
    EXPECT_EQ(request.initialFolder, ".");
    // The listener id differs from run to run, so the expected map below takes it from the
    // received event itself. This size check has to come first, because that lookup reads element
    // 0.
    ASSERT_EQ(received().size(), 1u);
    // The first extension in key order is the default one.
    EXPECT_EQ(received()[0], (Args{{"filename", "new bank.cbf"},
                                   {"path", "/home/u/My Banks/"},
                                   {"slot", "7"},
                                   {"sender", utf8(owner->getFullName())},
                                   {"listener", utf8(owner->getFullName())},
                                   {"event-name", "on-load"},
                                   {"listener-id", received()[0]["listener-id"]},
                                   {"listener-proc", "got"}}));
}

TEST_F(FileDialogTest, ChoicesBecomeTheCompletionEvent)
{
    struct Case
    {
        const char* what;
        uint32_t mode;
        bool multiple;
        const char* defaultExtension;
        std::vector<std::string> answer;
        // Holds just the keys that depend on the answer; the keys for routing and the caller's
        // slot are removed from the received event before the comparison.
        Args expected;
    };
    // With multiple selection the names come under "0", "1" and so on with a "count", even when
    // one file was chosen. A folder answer is not split: "/p/q" stays whole as the path, gets no
    // closing slash or extension, and leaves the file name empty.
    const Case cases[] = {
        {"one file",
         0,
         false,
         "cpf",
         {"/p/\xC3\xA9t\xC3\xA9.cpf"},
         {{"filename", "\xC3\xA9t\xC3\xA9.cpf"}, {"path", "/p/"}}},
        {"no extension", 0, false, "cpf", {"/p/name"}, {{"filename", "name.cpf"}, {"path", "/p/"}}},
        {"no default extension", 0, false, "", {"/p/name"}, {{"filename", "name"}, {"path", "/p/"}}},
        {"two files",
         0,
         true,
         "",
         {"/p/q/a.cpf", "/p/q/b.cpf"},
         {{"count", "2"}, {"0", "a.cpf"}, {"1", "b.cpf"}, {"path", "/p/q/"}}},
        {"one of many", 0, true, "cpf", {"/p/a"}, {{"count", "1"}, {"0", "a.cpf"}, {"path", "/p/"}}},
        {"folder", 2, false, "cpf", {"/p/q"}, {{"filename", ""}, {"path", "/p/q"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        received().clear();
        CFileDialogParams p = params(c.mode);
        p.multipleSelection = c.multiple;
        p.defaultExtension = CString(c.defaultExtension);
        run(p, c.answer);
        ASSERT_EQ(received().size(), 1u);
        // Works on a copy, so that erasing keys leaves the recorded event as it was heard.
        Args got = received()[0];
        for (const char* key : {"sender", "listener", "listener-id", "listener-proc", "slot", "event-name"})
            got.erase(key);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FileDialogTest, CancelsSendNothingStoreNothingAndClose)
{
    CFileDialogParams p = params(CFileDialogParams::kOpen);
    p.lastPathRecordName = CString("last-preset-folder");
    run(p, {}, true);
    // The second run carries a path as well, which shows that the cancelled flag decides and the
    // path is then ignored.
    run(p, {"/ignored"}, true);
    EXPECT_TRUE(received().empty());
    CArray<uint8_t> bytes;
    // Reads the record straight from the store, since an empty result is the proof that neither
    // cancelled run wrote a folder.
    qrvAppDataLocal()->getData(CString("last-preset-folder"), bytes, qrvRecordId("adat"), true);
    EXPECT_TRUE(bytes.empty());
    // A second close of a closed id does nothing.
    qrvFileDialog().close(1);
    qrvFileDialog().close(99999);
}

TEST_F(FileDialogTest, TheLastFolderIsKeptPerRecordInTheStoreItNames)
{
    CFileDialogParams local = params(CFileDialogParams::kOpen);
    local.lastPathRecordName = CString("banks-folder");
    CFileDialogParams global = params(CFileDialogParams::kOpen);
    // The leading slash is the sole difference between the two record names and selects another
    // store.
    global.lastPathRecordName = CString("/banks-folder");

    // The first round starts with empty stores and leaves one folder in each. The second round is
    // interleaved in the same way, so requests 2 and 3 would show each other's folder if the two
    // records were mixed up.
    run(local, {"/local/x.cbf"});
    run(global, {"/global/\xC3\xA9/x.cbf"});
    run(local, {"/local/y.cbf"});
    run(global, {"/global/y.cbf"});
    ASSERT_EQ(system->chooserRequests.size(), 4u);
    EXPECT_EQ(system->chooserRequests[2].initialFolder, "/local/");
    EXPECT_EQ(system->chooserRequests[3].initialFolder, "/global/\xC3\xA9/");
    // Both files exist side by side under the same record name, one directly below the maker's
    // folder and one below the application and product levels.
    EXPECT_TRUE(fs::exists(folder / "config/TestMaker/banks-folder"));
    EXPECT_TRUE(fs::exists(folder / "config/TestMaker/Dialogs/Product/banks-folder"));
}

TEST_F(FileDialogTest, ADamagedLastFolderRecordFailsTheOpen)
{
    CArray<uint8_t> damaged;
    for (uint8_t b : {uint8_t(0xFF), uint8_t(0xFF), uint8_t(0xFF), uint8_t(0x7F), uint8_t('a')})
        damaged.add(b);
    qrvAppDataLocal()->setData(CString("broken"), damaged, nullptr, qrvRecordId("adat"));
    CFileDialogParams p = params(CFileDialogParams::kOpen);
    p.lastPathRecordName = CString("broken");
    // This failure comes back from open itself, before a chooser is scheduled, and the caller has
    // to free the error.
    CError* error = qrvFileDialog().open(owner, p);
    ASSERT_NE(error, nullptr);
    qrvFreeError(error);
    EXPECT_EQ(qrvFileDialog().pendingCount(), 0);
    // Serving the loop once more proves that the failed open left no step waiting that would start
    // a chooser later.
    loop->runUntilIdle();
    EXPECT_TRUE(system->chooserRequests.empty());
}

TEST_F(FileDialogTest, InvalidModesAndMissingChoosersEndTheirRequest)
{
    LogCapture log;
    CFileDialogParams bad = params(3);
    int32_t id = 0;
    // The mode is not checked by open, which returns success and a live request; the error appears
    // at the request's first step.
    ASSERT_EQ(qrvFileDialog().open(owner, bad, &id), nullptr);
    ASSERT_NE(qrvFileDialog().findRequest(id), nullptr);
    // The step by hand, to see its error (the loop would log it).
    CError* error = qrvFileDialog().handleEvent(id);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(errorLines(error)[0], "Invalid file dialog mode.");
    qrvFreeError(error);
    // A step that fails removes its own request, so nothing is left for a later close.
    EXPECT_EQ(qrvFileDialog().pendingCount(), 0);

    // Here open has already returned when the start of the chooser fails, so the error can reach
    // the log but not the caller.
    system->chooserError = "No file chooser: neither zenity nor kdialog is installed.";
    ASSERT_EQ(qrvFileDialog().open(owner, params(CFileDialogParams::kOpen)), nullptr);
    loop->runUntilIdle();
    EXPECT_EQ(qrvFileDialog().pendingCount(), 0);
    EXPECT_TRUE(received().empty());
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("neither zenity nor kdialog") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FileDialogTest, AnOwnerThatWentGetsNothing)
{
    ASSERT_EQ(qrvFileDialog().open(owner, params(CFileDialogParams::kOpen)), nullptr);
    loop->runUntilIdle();
    // The owner goes while the chooser is still up. The answer is still accepted and the request
    // still ends, but no event is sent.
    owner->destroy();
    owner = nullptr;
    qrv::plat::ChooserAnswer answer;
    answer.cancelled = false;
    answer.paths = {"/a/b"};
    ASSERT_TRUE(system->answerChooser(answer));
    loop->runUntilIdle();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(qrvFileDialog().pendingCount(), 0);
}

TEST_F(FileDialogTest, StubChoosersOnPathAnswerThroughTheRunLoop)
{
    qrv::test::StubPrograms stubs(true);
    // The stub prints its path with a line end, as a command line program does; the expected file
    // name shows that the line end is cut off and that the space and the UTF-8 bytes survive.
    stubs.add("zenity", "/stub/\xC3\xA9t\xC3\xA9 1.cpf\n", 0);
    system->useProcesses = true;
    CFileDialogParams p = params(CFileDialogParams::kOpen);
    p.extensionMap.findOrInsert(CString("cpf"))->value = CString("Presets");
    ASSERT_EQ(qrvFileDialog().open(owner, p), nullptr);
    // A real child process answers in its own time, so the loop is polled for at most 2000 rounds
    // of 5 ms, about ten seconds, and stops at the first event.
    for (int i = 0; i < 2000 && received().empty(); ++i)
    {
        loop->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0]["filename"], "\xC3\xA9t\xC3\xA9 1.cpf");
    EXPECT_EQ(received()[0]["path"], "/stub/");
    // The initial folder "." is passed as "./", and the extension cpf becomes the pattern "*.cpf".
    EXPECT_EQ(stubs.calls("zenity"), (std::vector<std::vector<std::string>>{
                                         {"--file-selection", "--filename=./", "--file-filter=*.cpf"}}));
}

TEST_F(FileDialogTest, AChooserStillOpenAtUnloadIsEnded)
{
    qrv::test::StubPrograms stubs;
    // With exec the sleep takes the place of the script's shell, so the process that gets ended is
    // the sleep itself and no grandchild stays behind.
    stubs.addScript("zenity", "exec sleep 30\n");
    system->useProcesses = true;
    ASSERT_EQ(qrvFileDialog().open(owner, params(CFileDialogParams::kOpen)), nullptr);
    loop->runUntilIdle();
    ASSERT_EQ(qrvFileDialog().pendingCount(), 1);
    qrvFileDialog().closeAll();
    EXPECT_EQ(qrvFileDialog().pendingCount(), 0);
    // The wait is at most 400 rounds of 5 ms, about two seconds. That is far less than the 30
    // seconds of the sleep, so a count of zero means the child was ended and did not simply
    // finish.
    for (int i = 0; i < 400 && qrv::plat::reapLeftChildren() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(qrv::plat::reapLeftChildren(), 0);
    loop->runUntilIdle();
    EXPECT_TRUE(received().empty());
}

} // namespace qrvtest
