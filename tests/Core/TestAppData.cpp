/*
 * Tests the application-data stores against real files: which source answers a read, when the
 * cache answers instead, what a write leaves on disk and who is told of it. The AppData fixture
 * gives each test its own root folder and points the stores at it. Reads go through a store with
 * readData or readBoth, while writeRecordFile and readRecordFile go straight to the disk, so that
 * cache and file can be told apart. A second store object on the same folders has its own cache
 * and plays another process. The tests change process-wide state such as the environment, module
 * folder and file-size limit, so two must not run at once in one process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CResources.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "TestEnv.h"

using namespace qrv;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace
{
// A record answers only to the ID it was stored under. String items use kDstr, the ID under which
// qrvAppDataGetString finds them; the other two carry plain bytes here.
const uint32_t kAdat = qrvRecordId("adat");
const uint32_t kAlst = qrvRecordId("alst");
const uint32_t kDstr = qrvRecordId("dstr");

CString cs(const std::string& text)
{
    CString s;
    qrvStringFromUtf8(s, text.c_str());
    return s;
}

// Goes by the string's length, so zero bytes inside a std::string are kept.
CArray<uint8_t> bytes(const std::string& text)
{
    CArray<uint8_t> out;
    for (char c : text)
        out.add(uint8_t(c));
    return out;
}

std::string text(const CArray<uint8_t>& data)
{
    return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.count()));
}

// The output starts as "stale", so a getData that leaves it untouched on a miss shows up as
// "stale" and not as the expected "".
std::string readData(CAppData& store, const std::string& name, uint32_t id, bool reload)
{
    CArray<uint8_t> out = bytes("stale");
    store.getData(cs(name), out, id, reload);
    return text(out);
}

// The bytes of a string item as the stores keep them.
std::string stringItem(const std::string& value)
{
    // Uses the framework's own writer, so the expected bytes follow its string format without the
    // tests spelling that out.
    CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.writeString(cs(value)), nullptr);
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return text(out);
}

// Plants a record on disk without any store knowing of it, as another process would. It returns
// void because ASSERT_EQ needs that; a failed assertion ends this helper but not the calling test.
void writeRecordFile(const fs::path& path, uint32_t id, const std::string& payload)
{
    fs::create_directories(path.parent_path());
    CFileWriter file;
    ASSERT_EQ(file.open(cs(path.string()), false), nullptr);
    ASSERT_EQ(file.writeCompressedData(bytes(payload), id), nullptr);
}

// Gives nullopt when the file can't be opened or holds no such record, and "" for a record that is
// there but empty. AnEmptyRecordReadsAsNoRecord depends on that difference.
std::optional<std::string> readRecordFile(const fs::path& path, uint32_t id)
{
    CFileReader file;
    CArray<uint8_t> out;
    CError* e = file.open(cs(path.string()), false);
    if (e == nullptr) e = file.readCompressedData(out, id);
    if (e != nullptr)
    {
        qrvFreeError(e);
        return std::nullopt;
    }
    return text(out);
}

// Paths are relative to root and folders are left out, so a newly made empty folder does not count
// as a change.
std::set<std::string> filesBelow(const fs::path& root)
{
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) out.insert(fs::relative(entry.path(), root).string());
    return out;
}

// Keeps the details of the last update and counts them all. The counter is atomic, but the other
// fields are plain, so read them on another thread only after joining the writing one.
class RecordingListener : public CUpdateListener
{
public:
    // Detaches here because onUpdate uses the members below, which are already gone when the base
    // destructor runs. Declare a listener after its store, so that it is destroyed, and detached,
    // first.
    ~RecordingListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override
    {
        ++calls;
        sender = update->sender;
        id = update->id;
        thread = std::this_thread::get_id();
        if (action) action();
    }
    std::atomic<int> calls{0};
    const void* sender = nullptr;
    uint64_t id = 0;
    std::thread::id thread;
    std::function<void()> action;
};

using qrv::test::EnvOverride;

// Stores in a private HOME and XDG_CONFIG_HOME, with the module folder set only where a test asks.
class AppData : public ::testing::Test
{
protected:
    // The initializers run in the order the members are declared, not the order written here: root
    // has to exist before config and home are derived from it, and those before the environment
    // overrides take their values.
    AppData()
        : root(freshFolder()), config(root / "config"), home(root / "home"),
          configEnv("XDG_CONFIG_HOME", config.string()), homeEnv("HOME", home.string()),
          savedModuleFolder(qrvModuleFolder)
    {
        // The static makes the table go in once per process; later fixtures only check the stored
        // result again.
        static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        EXPECT_TRUE(loaded);
        // Starts each test without a module folder, whatever the process had before;
        // useModuleFolder sets one where a test needs it.
        qrvModuleFolder = CString();
    }
    ~AppData() override
    {
        qrvModuleFolder = savedModuleFolder;
        fs::remove_all(root);
    }

    // Process ID and test name keep parallel runs apart: process 4321 running StringItems gets
    // "qrv-appdata-4321-StringItems". It is static because it runs while the fixture's members are
    // still being initialized.
    static fs::path freshFolder()
    {
        const fs::path path =
            fs::temp_directory_path() / ("qrv-appdata-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed earlier run with the same process ID may have left its files here.
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }

    // A bundle folder with the plug-in beside the given folders.
    fs::path useModuleFolder(std::initializer_list<const char*> besideBundle)
    {
        // The folder names passed in choose the sources: "Qorvant Settings" turns on the portable
        // store, which then also takes the writes, and "Pelorix" is the read source beside the
        // bundle. Without "Qorvant Settings" writes go to the preferences under config.
        const fs::path modules = root / "modules";
        for (const char* folder : besideBundle)
            fs::create_directories(modules / folder);
        qrvModuleFolder = cs(modules.string() + "/");
        return modules;
    }

    fs::path root, config, home;
    EnvOverride configEnv, homeEnv;
    CString savedModuleFolder;
    const CString maker = cs("Qorvant"), category = cs("Audio Plug-Ins"), product = cs("Pelorix");
};
} // namespace

// All three stores use the same record name, and each payload ends in its store's folder, so a
// store that used another's folder would give itself away by the text.
TEST_F(AppData, StoresRoundTripThroughTheirFolders)
{
    ASSERT_TRUE(qrvAppDataStoresInit(maker, category, product));
    const struct
    {
        CAppData* store;
        const char* folder;
    } cases[] = {{qrvAppDataGlobal(), "Qorvant/"},
                 {qrvAppDataGroup(), "Qorvant/Audio Plug-Ins/"},
                 {qrvAppDataLocal(), "Qorvant/Audio Plug-Ins/Pelorix/"}};
    // The s suffix keeps the zero byte and what follows; a plain literal would end after
    // "payload".
    const std::string payload = "payload\0with zero"s;
    for (const auto& c : cases)
    {
        c.store->setData(cs("shared-banks"), bytes(payload + c.folder), nullptr, kAlst);
        EXPECT_EQ(readRecordFile(config / c.folder / "shared-banks", kAlst), payload + c.folder) << c.folder;
    }
    qrvAppDataStoresDone();
    EXPECT_EQ(qrvAppDataGlobal(), nullptr);
    EXPECT_EQ(qrvAppDataLocal(), nullptr);

    // A new load reads what the last one wrote.
    CAppDataGlobal global(maker, category);
    CAppDataGroup group(maker, category);
    CAppDataLocal local(maker, category, product);
    EXPECT_EQ(readData(global, "shared-banks", kAlst, false), payload + "Qorvant/");
    EXPECT_EQ(readData(group, "shared-banks", kAlst, false), payload + "Qorvant/Audio Plug-Ins/");
    EXPECT_EQ(readData(local, "shared-banks", kAlst, false), payload + "Qorvant/Audio Plug-Ins/Pelorix/");
}

TEST_F(AppData, CacheAnswersByRecordIdAndReloadRereadsTheFile)
{
    // The store wrote the record itself, so its cache holds "written" under kAdat once the file is
    // removed.
    CAppDataLocal store(maker, category, product);
    store.setData(cs("x"), bytes("written"), nullptr, kAdat);
    const fs::path file = config / "Qorvant/Audio Plug-Ins/Pelorix/x";
    ASSERT_TRUE(fs::exists(file));
    fs::remove(file);

    // The miss under another ID must not disturb the cached copy, which the next read still finds.
    EXPECT_EQ(readData(store, "x", kAlst, false), "");
    EXPECT_EQ(readData(store, "x", kAdat, false), "written"); // from memory: the file is gone
    // With the file gone a reload keeps the cached copy, but only under its own record ID.
    EXPECT_EQ(readData(store, "x", kAdat, true), "written");
    EXPECT_EQ(readData(store, "x", kAlst, true), "");

    // Another writer (another process) is seen only on reload.
    CAppDataLocal other(maker, category, product);
    // This changes the shared file but not the first store's cache, hence "written" until the
    // reload. The reload also replaces the cached copy, so the last read gives "theirs" without
    // one.
    other.setData(cs("x"), bytes("theirs"), nullptr, kAdat);
    EXPECT_EQ(readData(store, "x", kAdat, false), "written");
    EXPECT_EQ(readData(store, "x", kAdat, true), "theirs");
    EXPECT_EQ(readData(store, "x", kAdat, false), "theirs");

    // A record that is nowhere is not cached as missing.
    EXPECT_EQ(readData(store, "later", kAdat, false), "");
    other.setData(cs("later"), bytes("now"), nullptr, kAdat);
    EXPECT_EQ(readData(store, "later", kAdat, false), "now");
}

TEST_F(AppData, SourcesAreTriedInOrderAndWritesGoToThePortableFolder)
{
    // With both folders present, four sources hold uicolor-name: the portable store, the
    // preferences, the folder beside the bundle and the embedded default, tried in that order.
    const fs::path modules = useModuleFolder({"Qorvant Settings", "Pelorix"});
    const fs::path portable = modules / "Qorvant Settings/Audio Plug-Ins/Pelorix/uicolor-name";
    const fs::path fallback = config / "Qorvant/Audio Plug-Ins/Pelorix/uicolor-name";
    const fs::path moduleSide = modules / "Pelorix/uicolor-name";
    writeRecordFile(portable, kDstr, stringItem("Portable"));
    writeRecordFile(fallback, kDstr, stringItem("Preferences"));
    writeRecordFile(moduleSide, kDstr, stringItem("Beside"));

    CAppDataLocal store(maker, category, product);
    const char* expected[] = {"Portable", "Preferences", "Beside", "Gray"};
    const fs::path* removeAfter[] = {&portable, &fallback, &moduleSide, nullptr};
    // Each round reads the best source left and then removes it. Round 3 expects "Gray" although
    // "Beside" is still cached: on a reload an embedded default comes before the cached copy,
    // which answers only when no source does.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(readData(store, "uicolor-name", kDstr, true), stringItem(expected[i])) << i;
        if (removeAfter[i] != nullptr) fs::remove(*removeAfter[i]);
    }

    // Missing levels of the portable store are made on the first write; the preferences stay as they are.
    fs::remove_all(modules / "Qorvant Settings");
    // The top folder has to be there again, as its presence is what selects the portable store;
    // only "Audio Plug-Ins" below it is left for the write to make.
    fs::create_directory(modules / "Qorvant Settings");
    CAppDataGroup group(maker, category);
    group.setData(cs("force-2ch"), bytes("t"), nullptr, kAdat);
    EXPECT_EQ(readRecordFile(modules / "Qorvant Settings/Audio Plug-Ins/force-2ch", kAdat), "t");
    EXPECT_FALSE(fs::exists(config / "Qorvant/Audio Plug-Ins/force-2ch"));
}

TEST_F(AppData, DefaultsComeFromEmbeddedResourcesOnly)
{
    CAppDataLocal store(maker, category, product);
    // The caller's "none" would come back only if no source had the name. The default is a string
    // item, so the same name under kAdat finds nothing.
    EXPECT_EQ(qrvAppDataGetString(&store, cs("uicolor-name"), cs("none")), CString("Gray"));
    EXPECT_EQ(readData(store, "uicolor-name", kAdat, true), "");

    // A file named like a default resource in the host's current folder is not a default.
    const fs::path saved = fs::current_path();
    writeRecordFile(root / "AppDataLocal_palette", kAdat, "from cwd");
    fs::current_path(root);
    EXPECT_EQ(readData(store, "palette", kAdat, true), "");
    fs::current_path(saved);
}

// The four cases combine how the empty record got there (planted on disk or written by this store)
// with whether a file beside the bundle can answer in its place.
TEST_F(AppData, AnEmptyRecordReadsAsNoRecord)
{
    const fs::path modules = useModuleFolder({"Pelorix"});
    const fs::path primary = config / "Qorvant/Audio Plug-Ins/Pelorix/uicolor-name";
    const fs::path moduleSide = modules / "Pelorix/uicolor-name";
    CAppDataLocal store(maker, category, product);
    // An emptied file hides neither a later source nor the default, whether read or written here.
    struct
    {
        bool written;
        bool besideBundle;
        const char* expected;
    } cases[] = {{false, true, "Beside"}, {false, false, "Gray"}, {true, true, "Beside"}, {true, false, "Gray"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.written ? "written " : "file ") + c.expected);
        // One store serves all cases, so the file planted by the case before has to go first.
        fs::remove(moduleSide);
        if (c.besideBundle) writeRecordFile(moduleSide, kDstr, stringItem("Beside"));
        if (c.written)
            ASSERT_TRUE(store.setData(cs("uicolor-name"), CArray<uint8_t>(), nullptr, kDstr));
        else
            writeRecordFile(primary, kDstr, "");
        // Makes sure that an empty record really is on disk; with a missing file the reads below
        // would pass without testing anything.
        ASSERT_EQ(readRecordFile(primary, kDstr), "");
        // A planted file is unknown to the store and needs a reload. After the store's own write
        // the answer has to be right without one.
        EXPECT_EQ(readData(store, "uicolor-name", kDstr, !c.written), stringItem(c.expected));
        EXPECT_EQ(qrvStringToUtf8(qrvAppDataGetString(&store, cs("uicolor-name"), cs("none"))), c.expected);
    }
    // Without any other source an empty record reads as empty, and a later write is read again.
    store.setData(cs("palette"), CArray<uint8_t>(), nullptr, kAdat);
    EXPECT_EQ(readData(store, "palette", kAdat, false), "");
    EXPECT_EQ(readData(store, "palette", kAdat, true), "");
    CAppDataLocal other(maker, category, product);
    other.setData(cs("palette"), bytes("scheme"), nullptr, kAdat);
    // No reload is asked for, yet the other store's write is seen: an empty record is not kept as
    // a cached answer, so the read goes to the file again.
    EXPECT_EQ(readData(store, "palette", kAdat, false), "scheme");
}

TEST_F(AppData, StringItems)
{
    CAppDataLocal store(maker, category, product);
    EXPECT_EQ(qrvAppDataGetString(&store, cs("ui-scale"), cs("1.0")), CString("1.0"));
    // A string set to "" counts as a value and must not turn into the default "1.0". The last text
    // has two- and three-byte UTF-8 sequences. A new store reads each value, so it comes from the
    // file.
    for (const char* value : {"1.5", "", "Gr\xc3\xbcn \xe2\x82\xac"})
    {
        qrvAppDataSetString(&store, cs("ui-scale"), cs(value), nullptr);
        CAppDataLocal fresh(maker, category, product);
        EXPECT_EQ(qrvStringToUtf8(qrvAppDataGetString(&fresh, cs("ui-scale"), cs("1.0"))), value);
    }
    // Bytes that hold no string read as the empty text, not as the default.
    store.setData(cs("damaged"), bytes("\x09\x00\x00\x00ab"), nullptr, kDstr);
    EXPECT_EQ(qrvAppDataGetString(&store, cs("damaged"), cs("default")), CString(""));
}

TEST_F(AppData, RecordNamesCannotLeaveTheStoreFolder)
{
    const fs::path folder = config / "Qorvant/Audio Plug-Ins/Pelorix";
    // Records outside the folder that an escaping name would reach.
    writeRecordFile(config / "Qorvant/Audio Plug-Ins/escape", kAdat, "outside");
    writeRecordFile(root / "abs", kAdat, "outside");
    CString withNul = cs("okXevil"); // the file name would end at the zero: "ok"
    // Index 2 is the X. The string keeps its length of 7, while a C string made from it would stop
    // after "ok".
    withNul.data8()[2] = 0;
    CString surrogate = cs("x");
    // The string has to be wide before data32 can hold 0xD800, a lone surrogate that has no UTF-8
    // form.
    ASSERT_TRUE(qrvStringWiden(surrogate, 1));
    qrvStringAppend(surrogate, cs("..")); // stays wide
    surrogate.data32()[0] = 0xD800;       // dropped by UTF-8: the file name would be ".."

    // One name for each way of being refused: empty, dot names, either kind of slash, an absolute
    // path, a zero or control character, a leading dot, and one byte over the length limit.
    const CString names[] = {cs(""),
                             cs("."),
                             cs(".."),
                             cs("../escape"),
                             cs("..\\escape"),
                             cs("sub/x"),
                             cs((root / "abs").string()),
                             withNul,
                             surrogate,
                             cs("tab\there"),
                             cs(".hidden"),
                             cs(std::string(kAppDataMaxNameBytes + 1, 'n'))};
    CAppDataLocal store(maker, category, product);
    // Shows that this store can write at all, so the unchanged file list below means that the
    // names were refused.
    store.setData(cs("valid"), bytes("v"), nullptr, kAdat);
    const std::set<std::string> before = filesBelow(root);
    for (const CString& name : names)
    {
        RecordingListener listener;
        // Listens under the refused name itself, so a write announced in spite of the refusal
        // would be counted.
        listener.setNotifier(&store, qrvAppDataNameKey(name));
        store.setData(name, bytes("evil"), nullptr, kAdat);
        CArray<uint8_t> out = bytes("stale");
        store.getData(name, out, kAdat, true);
        // A read that escaped would return "outside", and one that found the refused write would
        // return "evil".
        EXPECT_TRUE(out.empty()) << qrvStringToUtf8(name);
        EXPECT_EQ(listener.calls, 0) << qrvStringToUtf8(name);
    }
    EXPECT_EQ(filesBelow(root), before);

    // Names that are plain file names are fine, whatever their characters.
    const std::string longest(kAppDataMaxNameBytes, 'n');
    for (const char* plain : {"Pr\xc3\xa4set (1) ~ final.lst", "a..b", longest.c_str()})
    {
        const std::string name = plain;
        store.setData(cs(name), bytes("ok"), nullptr, kAdat);
        EXPECT_EQ(readRecordFile(folder / name, kAdat), "ok") << name;
    }
}

TEST_F(AppData, FailedWriteChangesNothing)
{
    CAppDataLocal store(maker, category, product);
    store.setData(cs("palette"), bytes("old"), nullptr, kAdat);
    RecordingListener listener;
    const CString name = cs("palette");
    listener.setNotifier(&store, qrvAppDataNameKey(name));

    // The file system refuses the new record part-way through.
    std::string big(8192, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    // By default, passing the file-size limit kills the process with SIGXFSZ. With the signal
    // ignored the write call fails instead, which is the error the store has to handle.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so an ordinary process may raise it again.
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked after the limit is back: an assertion that returned here would leave
    // the rest of the process unable to write larger files.
    const bool written = store.setData(name, bytes(big), nullptr, kAdat);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(written);
    signal(SIGXFSZ, oldHandler);

    // Nobody is told, the cache and the file keep "old", and no partly written file is left beside
    // the record.
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(readData(store, "palette", kAdat, false), "old");
    EXPECT_EQ(readRecordFile(config / "Qorvant/Audio Plug-Ins/Pelorix/palette", kAdat), "old");
    EXPECT_EQ(filesBelow(config), std::set<std::string>{"Qorvant/Audio Plug-Ins/Pelorix/palette"});

    // A later write that fits goes through.
    EXPECT_TRUE(store.setData(name, bytes(big), nullptr, kAdat));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(readData(store, "palette", kAdat, true), big);
}

TEST_F(AppData, CrashMidWriteLeavesTheOldRecord)
{
    {
        // This store is gone before the fork, so neither process carries on with its cache.
        CAppDataLocal store(maker, category, product);
        store.setData(cs("palette"), bytes("old"), nullptr, kAdat);
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // The size limit kills the writer as soon as it writes past the record's 12-byte head.
        CAppDataLocal store(maker, category, product);
        const std::string big(8192, 'n');
        // The default action is wanted here: the child has to die in the middle of the write, with
        // no chance to tidy up. The limit is so low that the record needn't resist compression.
        signal(SIGXFSZ, SIG_DFL);
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 12;
        setrlimit(RLIMIT_FSIZE, &small);
        store.setData(cs("palette"), bytes(big), nullptr, kAdat);
        // Reached only if the limit did not kill the child. _exit skips the fixture's destructor,
        // which would delete the parent's files, and the parent then fails on the missing signal.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    // A new store in the parent has nothing cached, so "old" comes from the file the child was
    // replacing.
    CAppDataLocal store(maker, category, product);
    EXPECT_EQ(readData(store, "palette", kAdat, false), "old");
}

TEST_F(AppData, StoreWhoseFoldersCannotBeMadeIgnoresWrites)
{
    // A regular file stands where a folder would be needed, so "plain-file/config" can't be
    // created. The override comes before the store is constructed, so that the store works with
    // this path.
    std::ofstream(root / "plain-file") << "x";
    EnvOverride blocked("XDG_CONFIG_HOME", (root / "plain-file/config").string());
    CAppDataLocal store(maker, category, product);
    RecordingListener listener;
    const CString name = cs("ui-scale");
    listener.setNotifier(&store, qrvAppDataNameKey(name));
    qrvAppDataSetString(&store, name, cs("2.0"), nullptr);
    EXPECT_FALSE(store.setData(name, bytes("x"), nullptr, kAdat));
    EXPECT_EQ(listener.calls, 0);
    // The refused value must not live on in the cache either: the caller's default comes back, not
    // "2.0".
    EXPECT_EQ(qrvAppDataGetString(&store, name, cs("1.0")), CString("1.0"));
}

TEST_F(AppData, ListenersHearWritesOfTheirNameOnTheWritingThread)
{
    CAppDataLocal store(maker, category, product);
    const CString a = cs("a"), b = cs("b");
    RecordingListener onA, onB;
    onA.setNotifier(&store, qrvAppDataNameKey(a));
    onB.setNotifier(&store, qrvAppDataNameKey(b));
    // A listener's ID is the store's ID for the name, and updates are matched by it. Two names
    // therefore need different IDs, or onB would hear writes to "a".
    EXPECT_EQ(onA.listenerId(), store.getNameId(a));
    EXPECT_NE(onA.listenerId(), onB.listenerId());

    // The callback reads the store from another thread: the store's mutex is free by then.
    std::string seen;
    onA.action = [&]
    {
        // The read runs on a second thread because a recursive mutex would let the writing thread
        // in again and hide a lock still held. The time limit turns a blocked reader into a
        // failure.
        auto reader = std::async(std::launch::async, [&] { return readData(store, "a", kAdat, false); });
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        seen = reader.get();
    };
    // Only the address matters: setData passes it on so that a listener can recognize who wrote.
    int sender = 0;
    std::thread::id writer;
    // Joining at once makes the listener's plain fields and "writer" readable below without a
    // lock.
    std::thread(
        [&]
        {
            writer = std::this_thread::get_id();
            store.setData(a, bytes("new"), &sender, kAdat);
        })
        .join();
    EXPECT_EQ(onA.calls, 1);
    EXPECT_EQ(onA.sender, &sender);
    EXPECT_EQ(onA.id, store.getNameId(a));
    EXPECT_EQ(onA.thread, writer);
    // The new record is in place before listeners are called, so a callback may read it back.
    EXPECT_EQ(seen, "new");
    EXPECT_EQ(onB.calls, 0);
}

TEST_F(AppData, ResetFoldersFollowsANewConfigurationFolderAndForgetsTheCache)
{
    CAppDataLocal store(maker, category, product);
    RecordingListener listener;
    const CString name = cs("x");
    listener.setNotifier(&store, qrvAppDataNameKey(name));
    const uint64_t id = store.getNameId(name);
    ASSERT_TRUE(store.setData(name, bytes("first"), nullptr, kAdat));

    const fs::path other = root / "other";
    // The store was built under the old setting; resetFolders makes it look up its folders again.
    EnvOverride otherEnv("XDG_CONFIG_HOME", other.string());
    store.resetFolders();
    // Neither the old folder's file nor the cached copy answers now.
    EXPECT_EQ(readData(store, "x", kAdat, false), "");
    ASSERT_TRUE(store.setData(name, bytes("second"), nullptr, kAdat));
    EXPECT_EQ(readRecordFile(other / "Qorvant/Audio Plug-Ins/Pelorix/x", kAdat), "second");
    // A reset moves or deletes nothing on disk; the old folder keeps its record.
    EXPECT_EQ(readRecordFile(config / "Qorvant/Audio Plug-Ins/Pelorix/x", kAdat), "first");
    // The name keeps its ID and its listener.
    EXPECT_EQ(store.getNameId(name), id);
    // One call for each successful write, before and after the reset, without attaching the
    // listener again.
    EXPECT_EQ(listener.calls, 2);
}

namespace
{
std::string text(const CAppDataBytes& data)
{
    return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.count()));
}

// A lent read first, then a copied one: both must give the same bytes, whichever filled the cache.
std::string readBoth(CAppData& store, const std::string& name, uint32_t id, bool reload)
{
    CAppDataBytes lent;
    store.getSharedData(cs(name), lent, id, reload);
    // Never reloads, whatever the caller asked for, so the copied read sees the state that the
    // lent read left behind.
    const std::string copied = readData(store, name, id, false);
    EXPECT_EQ(text(lent), copied) << name;
    return text(lent);
}
} // namespace

TEST_F(AppData, LentBytesAnswerAsCopiesDo)
{
    const fs::path modules = useModuleFolder({"Pelorix"});
    const fs::path primary = config / "Qorvant/Audio Plug-Ins/Pelorix/";
    CAppDataLocal store(maker, category, product);
    // Each step changes the sources, then reads through the lent path first.
    const struct
    {
        const char* step;
        std::function<void()> change;
        const char* name;
        uint32_t id;
        bool reload;
        std::string expected;
    } steps[] = {
        {"missing everywhere", [] {}, "x", kAdat, false, ""},
        {"file appears", [&] { writeRecordFile(primary / "x", kAdat, "file"); }, "x", kAdat, false, "file"},
        {"another record type", [] {}, "x", kAlst, false, ""},
        {"damaged file, cached copy", [&] { std::ofstream(primary / "x") << "garbage"; }, "x", kAdat, true,
         "file"},
        {"damaged file, not cached", [&] { std::ofstream(primary / "y") << "garbage"; }, "y", kAdat, false,
         ""},
        {"file gone, cached copy", [&] { fs::remove(primary / "x"); }, "x", kAdat, true, "file"},
        {"emptied file falls through", [&] { writeRecordFile(primary / "uicolor-name", kDstr, ""); },
         "uicolor-name", kDstr, true, stringItem("Gray")},
        {"beside the bundle",
         [&] { writeRecordFile(modules / "Pelorix/uicolor-name", kDstr, stringItem("B")); }, "uicolor-name",
         kDstr, true, stringItem("B")},
        {"written empty", [&] { store.setData(cs("z"), CArray<uint8_t>(), nullptr, kAdat); }, "z", kAdat,
         false, ""},
        {"invalid name", [] {}, "../x", kAdat, false, ""},
    };
    // The steps share one store and build on each other, so their order matters. The second
    // creates the folder that the garbage files need and fills the cache with "file", which later
    // steps expect back once the file is damaged or gone.
    for (const auto& s : steps)
    {
        s.change();
        EXPECT_EQ(readBoth(store, s.name, s.id, s.reload), s.expected) << s.step;
    }
}

TEST_F(AppData, LentBytesKeepTheirContentWhenTheRecordChanges)
{
    // Held by pointer so that the test can destroy the store while lent bytes are still in use.
    auto store = std::make_unique<CAppDataLocal>(maker, category, product);
    ASSERT_TRUE(store->setData(cs("x"), bytes("first"), nullptr, kAdat));
    CAppDataBytes first, again;
    store->getSharedData(cs("x"), first, kAdat, false);
    store->getSharedData(cs("x"), again, kAdat, false);
    EXPECT_EQ(text(first), "first");
    EXPECT_EQ(again.data(), first.data()); // lent, not copied

    // A copy taken by getData is the reader's own: changing it leaves the lent bytes alone.
    CArray<uint8_t> copy;
    store->getData(cs("x"), copy, kAdat, false);
    // If getData handed out the shared storage, this would change the record for the store and for
    // each holder of lent bytes.
    copy[0] = 'F';
    store->getSharedData(cs("x"), again, kAdat, false);
    EXPECT_EQ(text(again), "first");

    // A write, a reload of another writer's file and a reset each give the store new bytes; what was
    // lent before stays as it was, and a new read sees the change.
    CAppDataLocal other(maker, category, product);
    // Only the other store's write needs a reload. After the reset the cache is empty, so "theirs"
    // is read from the file. "THEIRS" has the same six bytes in length, which would expose a store
    // that reuses its buffer in place.
    const struct
    {
        const char* step;
        std::function<void()> change;
        bool reload;
        std::string expected;
    } steps[] = {
        {"write", [&] { ASSERT_TRUE(store->setData(cs("x"), bytes("second"), nullptr, kAdat)); }, false,
         "second"},
        {"reload", [&] { ASSERT_TRUE(other.setData(cs("x"), bytes("theirs"), nullptr, kAdat)); }, true,
         "theirs"},
        {"reset", [&] { store->resetFolders(); }, false, "theirs"},
        {"write of the same size",
         [&] { ASSERT_TRUE(store->setData(cs("x"), bytes("THEIRS"), nullptr, kAdat)); }, false, "THEIRS"},
    };
    std::vector<std::pair<CAppDataBytes, std::string>> held;
    held.emplace_back(first, "first");
    // Each round adds its lent bytes to the held ones, so the first are checked again after all
    // four changes.
    for (const auto& s : steps)
    {
        s.change();
        CAppDataBytes now;
        store->getSharedData(cs("x"), now, kAdat, s.reload);
        EXPECT_EQ(text(now), s.expected) << s.step;
        for (const auto& [bytesHeld, expected] : held)
            EXPECT_EQ(text(bytesHeld), expected) << s.step;
        held.emplace_back(now, s.expected);
    }
    // Lent bytes outlive their store.
    store.reset();
    // Still readable because the lent bytes share ownership of their storage and don't point into
    // the store.
    for (const auto& [bytesHeld, expected] : held)
        EXPECT_EQ(text(bytesHeld), expected);
}

TEST_F(AppData, LentBytesReadWhileAnotherThreadWritesAreWholeRecords)
{
    CAppDataLocal store(maker, category, product);
    // Each record consists of a single letter, so a read that mixed two of them would match
    // neither string.
    const std::string a(4096, 'a'), b(4096, 'b');
    ASSERT_TRUE(store.setData(cs("x"), bytes(a), nullptr, kAdat));
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // Begins with b because the store already holds a; every write therefore changes the
            // content.
            for (int i = 0; i < 40; ++i)
                store.setData(cs("x"), bytes(i % 2 ? a : b), nullptr, kAdat);
            done = true;
        });
    int reads = 0;
    // The writer may finish before the first pass, so at least one read is forced.
    while (!done || reads == 0)
    {
        CAppDataBytes lent;
        store.getSharedData(cs("x"), lent, kAdat, false);
        // Copies out of the lent bytes while the writer may be replacing the record, which is the
        // moment under test: they have to stay allocated and unchanged until "lent" goes.
        const std::string seen = text(lent);
        ASSERT_TRUE(seen == a || seen == b) << "a record mixed or freed after " << reads << " reads";
        ++reads;
    }
    writer.join();
}
