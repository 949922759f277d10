// The built-in application data: every record reads back from an empty configuration folder, the
// editor's first frame already shows the default scheme, the tool's output depends on its sources
// alone, and a damaged record in the user's store never keeps the editor from opening.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "EditorTestSupport.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CMemoryReader.h"
#include "Core/CResources.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPresetBankList.h"
#include "UI/CUIParam.h"

// POSIX leaves it to the program to declare this variable itself; runTool copies the environment
// from it for the child process.
extern char** environ;

using namespace Steinberg;
using namespace edtest;

namespace
{

namespace fs = std::filesystem;

constexpr uint32_t kAdat = qrv::qrvRecordId("adat");
constexpr uint32_t kAlst = qrv::qrvRecordId("alst");

// The name serves three times: as the key in the store, as the file name in the configuration
// folder and as the tail of the embedded resource's name. The global flag picks the store, the
// resource prefix and the folder, so a wrong flag makes all three lookups miss together.
struct SRecord
{
    const char* name;
    bool global;
    uint32_t id;
};
// A record added here needs an embedded resource under the name resourceName gives and an output
// file of that same name from the tool, because the tests loop over the whole table.
constexpr SRecord kRecords[] = {
    {"routing-presets-sys", true, kAlst}, {"uicolor-presets", true, kAlst},
    {"ui-palette-cache", false, kAdat},   {"uicolor-name", false, qrv::qrvRecordId("dstr")},
    {"uicolor-palette", false, kAdat},
};

// The two accessors are cast to the common base so that both arms of the conditional have one
// pointer type.
qrv::CAppData* storeOf(const SRecord& r)
{
    return r.global ? static_cast<qrv::CAppData*>(qrv::qrvAppDataGlobal())
                    : static_cast<qrv::CAppData*>(qrv::qrvAppDataLocal());
}

// The local record "uicolor-name" becomes "AppDataLocal_uicolor-name". The tool names its output
// files the same way, so this string finds both the embedded copy and the freshly written one.
std::string resourceName(const SRecord& r)
{
    return std::string(r.global ? "AppDataGlobal_" : "AppDataLocal_") + r.name;
}

// A file that cannot be opened reads as an empty string instead of failing here; the caller's
// comparison of sizes is what reports it.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// One scheme entry as the palette writes it.
struct SEntry
{
    std::string name;
    // These two arrays are filled by block reads of 24 and 12 bytes, so their element types and
    // counts are part of the data format.
    double values[3];
    uint32_t tones[3];
};

// Reads a 32-bit version, then entries of a name, three doubles and three 32-bit tones, until an
// empty name ends the list. Checks are non-fatal because gtest's ASSERT macros need a function
// returning void; on data that ends early the caller gets the entries read so far along with a
// recorded failure.
std::vector<SEntry> schemeEntries(const qrv::CArray<uint8_t>& data)
{
    std::vector<SEntry> out;
    qrv::CMemoryReader reader(data.data(), data.count());
    uint32_t version = 0;
    EXPECT_EQ(reader.read(&version, 4), nullptr);
    EXPECT_EQ(version, 1u);
    for (;;)
    {
        qrv::CString name;
        // The reader hands back an error object on failure and null on success. The error is freed
        // here, and the loop must stop because no end mark can follow.
        if (qrv::CError* e = reader.readString(name))
        {
            ADD_FAILURE() << "scheme data ends early";
            qrv::qrvFreeError(e);
            break;
        }
        // The empty name is the end mark, not an entry; nothing after it is looked at.
        if (name.isEmpty()) break;
        SEntry entry{qrv::qrvStringToUtf8(name), {}, {}};
        EXPECT_EQ(reader.read(entry.values, 24), nullptr);
        EXPECT_EQ(reader.read(entry.tones, 12), nullptr);
        out.push_back(entry);
    }
    return out;
}

/// The editor in an empty configuration folder of its own.
class AppDataDefaults : public EditorHost
{
protected:
    // Order matters: the variable is set and the stores are reset before the base class creates
    // the instance, so that whatever the instance reads at its start already comes from the empty
    // folder.
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the six X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/qrv-appdata-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        config = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied before the setenv below, which may invalidate the pointer that getenv returned.
        if (old != nullptr) oldConfig = old;
        // Kept beside the string because a variable set to nothing and a variable not set at all
        // are restored differently in TearDown.
        hadConfig = old != nullptr;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        restartStores();
        EditorHost::SetUp();
    }
    // Undoes SetUp in reverse. The view and the instance go first, because closing the view writes
    // the palette cache and that write belongs in the temporary folder. Then the variable comes
    // back, the stores drop the temporary paths, and last the folder is deleted.
    void TearDown() override
    {
        EditorHost::TearDown();
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        restartStores();
        fs::remove_all(config);
    }
    /// The process-wide stores look for their folders again and forget what they cached.
    static void restartStores()
    {
        qrv::qrvAppDataGlobal()->resetFolders();
        qrv::qrvAppDataGroup()->resetFolders();
        qrv::qrvAppDataLocal()->resetFolders();
    }
    // Has to agree with where the stores put their files below XDG_CONFIG_HOME. If it did not, the
    // check that reading writes nothing would pass without meaning, and the bytes DamagedRecord
    // writes by hand would land where no store looks.
    fs::path recordFile(const SRecord& r) const
    {
        const fs::path global = config / "Qorvant";
        return r.global ? global / r.name : global / "Audio Plug-Ins" / "Pelorix" / r.name;
    }
    // Usable only while the view is attached, since uiRoot() is null before attach and after
    // removal and is used here unchecked.
    qrv::CDynamicPalette* palette()
    {
        return dynamic_cast<qrv::CDynamicPalette*>(
            editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
    }
    // Returns a copy, so a frame taken earlier stays as it was while the window paints on. The
    // name hides the base fixture's frame member inside this class; the base's pump still sees its
    // own.
    std::vector<uint8_t> frame() { return mainWindow()->framebuffer().framebuffer(); }

    fs::path config;
    std::string oldConfig;
    bool hadConfig = false;
};

// Collects the names of the first bank only; a caller that cares whether there are more passes
// bankCount. A list that cannot be read records a failure but does not end the test.
std::vector<std::string> presetNames(const qrv::CArray<uint8_t>& list, int32_t* bankCount = nullptr)
{
    qrv::CObjArray<qrv::CAudioPresetBank> banks;
    qrv::CMemoryReader reader(list.data(), list.count());
    EXPECT_EQ(qrv::qrvReadPresetBankList(reader, banks), nullptr);
    if (bankCount != nullptr) *bankCount = banks.count();
    std::vector<std::string> names;
    if (banks.count() > 0)
        for (int32_t i = 0; i < banks[0]->count(); ++i)
            names.push_back(qrv::qrvStringToUtf8(banks[0]->at(i)->name));
    return names;
}

TEST_F(AppDataDefaults, EachRecordReadsBackFromAnEmptyConfigFolder)
{
    for (const SRecord& r : kRecords)
    {
        SCOPED_TRACE(r.name);
        // Checked first, so that a default missing from the build is reported as such and not as
        // an empty record from the store.
        ASSERT_NE(qrv::qrvResourceFind(qrv::CString(resourceName(r).c_str())), nullptr);
        qrv::CArray<uint8_t> bytes;
        storeOf(r)->getData(qrv::CString(r.name), bytes, r.id, false);
        EXPECT_GT(bytes.count(), 0);
        // Read from the embedded default: nothing is written by reading.
        EXPECT_FALSE(fs::exists(recordFile(r)));
    }
    EXPECT_EQ(qrv::qrvAppDataGetString(qrv::qrvAppDataLocal(), qrv::CString("uicolor-name"), qrv::CString()),
              "Gray");

    qrv::CArray<uint8_t> scheme;
    qrv::qrvAppDataLocal()->getData(qrv::CString("uicolor-palette"), scheme, kAdat, false);
    const std::vector<SEntry> entries = schemeEntries(scheme);
    auto action =
        std::find_if(entries.begin(), entries.end(), [](const SEntry& e) { return e.name == "Action"; });
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(action, entries.end());
    EXPECT_EQ(action->values[0], 0.0);
    // Exact comparison works because the scheme stores the full 8-byte double, so the value from
    // the source text and this literal are the same bits.
    EXPECT_EQ(action->values[1], 0.4112);
    EXPECT_EQ(action->values[2], 1.0);
    EXPECT_EQ(action->tones[0], 0xd0d0d0u);
    // An entry with one tone still carries three slots; the two unused ones hold kNoTone, which
    // differs from a real tone of zero.
    EXPECT_EQ(action->tones[1], qrv::kNoTone);
    EXPECT_EQ(action->tones[2], qrv::kNoTone);
    std::printf("\"Gray\" scheme entries: %zu\n", entries.size());

    qrv::CArray<uint8_t> cache;
    qrv::qrvAppDataLocal()->getData(qrv::CString("ui-palette-cache"), cache, kAdat, false);
    uint32_t header[2] = {};
    // The header is two 32-bit words, version and entry count, so at least 8 bytes must exist
    // before the copy.
    ASSERT_GE(cache.count(), 8);
    std::memcpy(header, cache.data(), 8);
    EXPECT_EQ(header[0], 2u);
    EXPECT_GT(header[1], 0u);
    std::printf("palette cache entries: %u\n", header[1]);

    qrv::CArray<uint8_t> colours;
    qrv::qrvAppDataGlobal()->getData(qrv::CString("uicolor-presets"), colours, kAlst, false);
    int32_t bankCount = 0;
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The order of the names is checked as well as their presence.
    EXPECT_EQ(presetNames(colours, &bankCount),
              (std::vector<std::string>{"QRUS:Gray", "QRUS:Classic", "QRUS:Dark"}));
    EXPECT_EQ(bankCount, 1);

    qrv::CArray<uint8_t> routing;
    qrv::qrvAppDataGlobal()->getData(qrv::CString("routing-presets-sys"), routing, kAlst, false);
    EXPECT_EQ(presetNames(routing),
              (std::vector<std::string>{"QRIO:Stereo", "QRIO:Mid/Side", "QRIO:Left/Right"}));
    // Every routing preset fits a layout with mid/side; only the mid/side one needs it.
    qrv::CObjArray<qrv::CAudioPresetBank> banks;
    // Read a second time because presetNames returns names alone, and the check below needs each
    // preset's states.
    qrv::CMemoryReader reader(routing.data(), routing.count());
    ASSERT_EQ(qrv::qrvReadPresetBankList(reader, banks), nullptr);
    ASSERT_EQ(banks[0]->count(), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(
            qrv::CAudioParamRegistry::isPresetRoutingCompatible(banks[0]->at(i)->states, true, false));
        // Index 1 is "QRIO:Mid/Side" in the order checked above, so the expected answers without
        // mid/side are true, false, true.
        EXPECT_EQ(qrv::CAudioParamRegistry::isPresetRoutingCompatible(banks[0]->at(i)->states, false, false),
                  i != 1);
    }
}

// Compares a frame painted before the host's loop has run with one painted after the scheme was
// applied. No pump may come before the first paintCount check, or the first frame would no longer
// show what the cache alone can draw.
TEST_F(AppDataDefaults, FirstFrameAlreadyShowsTheDefaultScheme)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    // The first paint, before the host's loop has run once: the scheme has not come from the
    // instance yet, the cached ramps draw it.
    system->pumpPaint();
    ASSERT_GT(mainWindow()->paintCount(), 0);
    const std::vector<uint8_t> first = frame();

    // Enough turns for the scheme to travel from the instance to the palette's parameter, whose
    // data item is then compared with the stored record.
    pump(12);
    auto* uiParam = dynamic_cast<qrv::CUIParam*>(
        editor()->uiRoot()->findObject(qrv::CString("ui.palette.ui-param-palette")));
    ASSERT_NE(uiParam, nullptr);
    const qrv::CArray<uint8_t>* scheme = uiParam->getDataItem(0, 0);
    ASSERT_NE(scheme, nullptr);
    qrv::CArray<uint8_t> stored;
    qrv::qrvAppDataLocal()->getData(qrv::CString("uicolor-palette"), stored, kAdat, false);
    // Fatal, so that memcmp never runs past the shorter of the two buffers.
    ASSERT_EQ(scheme->count(), stored.count());
    EXPECT_EQ(std::memcmp(scheme->data(), stored.data(), size_t(stored.count())), 0);
    // Everything drawn again with the scheme applied: a scale and back.
    IPlugViewContentScaleSupport* scale = nullptr;
    view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale));
    ASSERT_NE(scale, nullptr);
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultTrue);
    pump(4);
    // Back at the first scale, the frame has the size of the one kept above; the size check below
    // relies on that.
    ASSERT_EQ(scale->setContentScaleFactor(1.0f), kResultTrue);
    pump(4);
    scale->release();
    const std::vector<uint8_t> later = frame();
    ASSERT_EQ(first.size(), later.size());
    // Controls fill in their values as the instance answers, so the panels', title row's and
    // background's bare areas carry the comparison: there the first frame shows the scheme already.
    const int32_t width = mainWindow()->framebuffer().width();
    struct SArea
    {
        int32_t left, top, right, bottom;
    };
    // Pixel rectangles at scale 1, with right and bottom excluded. They hold 3325, 1260, 5580 and
    // 3296 pixels, 13461 together, so compared ends at 53844 bytes. A change of layout that moves
    // a control into one of them means choosing new areas.
    const SArea areas[] = {{20, 200, 115, 235}, {142, 105, 178, 140}, {250, 10, 560, 28}, {2, 252, 826, 256}};
    size_t differing = 0, compared = 0;
    for (const SArea& a : areas)
        for (int32_t y = a.top; y < a.bottom; ++y)
            for (int32_t x = a.left; x < a.right; ++x)
                for (int32_t c = 0; c < 4; ++c)
                {
                    // Four bytes a pixel and no padding between rows. In a window 828 wide, the
                    // first area's corner (20, 200) starts at byte (200 * 828 + 20) * 4 = 662480.
                    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c);
                    // The areas are fixed numbers, so a smaller window would otherwise make the
                    // loop read past the end of the frame.
                    ASSERT_LT(i, first.size());
                    differing += first[i] != later[i];
                    ++compared;
                }
    // Without this, areas that cover nothing would let the next check pass.
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(differing, 0u);
    // What the palette would write now is the scheme it came with.
    qrv::CDynamicPalette* p = palette();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->storeScheme(), nullptr);
    // Fetched again after the store instead of trusting the pointer taken before it.
    scheme = uiParam->getDataItem(0, 0);
    ASSERT_EQ(scheme->count(), stored.count());
    EXPECT_EQ(std::memcmp(scheme->data(), stored.data(), size_t(stored.count())), 0);
}

/// Runs the tool on the sources into a folder of its own; its exit status.
int runTool(const fs::path& out, const fs::path& store)
{
    // The tool's path comes first, then the output folder, then the sources, which the build
    // passes as one string with '|' between them.
    std::vector<std::string> args{QRV_APPDATA_TOOL, out.string()};
    std::stringstream sources(QRV_APPDATA_ARGS);
    for (std::string s; std::getline(sources, s, '|');)
        args.push_back(s);
    // Filled only once args is complete: a later push_back could move the strings and leave these
    // pointers dangling. The same holds for envp below.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // The inherited setting is dropped, 16 characters being the name with its equals sign, because
    // with two entries of one name it is not defined which one the child would see.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + store.string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Spawns by path without a search through PATH. The result -1 stands for a tool that did not
    // start and cannot be confused with an exit status, which lies between 0 and 255.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An end by a signal also gives -1, so a crash is never taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AppDataDefaults, TheToolWritesTheSameBytesEachRun)
{
    // The build's own run is embedded; a second run here must match it byte for byte.
    const fs::path out = config / "out";
    // The store folder does not exist before this run. The run leaves it filled, which the refusal
    // check at the end of the test depends on.
    ASSERT_EQ(runTool(out, config / "store"), 0);
    for (const SRecord& r : kRecords)
    {
        SCOPED_TRACE(r.name);
        const qrv::SResourceData* embedded = qrv::qrvResourceFind(qrv::CString(resourceName(r).c_str()));
        ASSERT_NE(embedded, nullptr);
        const std::string written = fileBytes(out / resourceName(r));
        // Sizes first and fatally, since memcmp below reads that many bytes from both sides.
        ASSERT_EQ(written.size(), embedded->size);
        EXPECT_EQ(std::memcmp(written.data(), embedded->bytes, written.size()), 0);
    }
    // A store that is not empty is refused rather than mixed into the output.
    EXPECT_NE(runTool(config / "out2", config / "store"), 0);
    // The refusal comes before any output is made, so not even the folder exists.
    EXPECT_FALSE(fs::exists(config / "out2"));
}

// Names the record by text; the test body looks it up in kRecords for its store, type and file.
struct SDamage
{
    const char* record;
    bool truncated; // a well-formed record whose bytes stop halfway; else bytes that are no record
};

// gtest finds this by the argument's type and shows, for example, "uicolor-palette truncated" for
// a failing case instead of raw bytes.
void PrintTo(const SDamage& d, std::ostream* os)
{
    *os << d.record << (d.truncated ? " truncated" : " not a record");
}

// Every parameter gets its own empty folder through the inherited SetUp. The instance already
// exists when the test body does the damage, so what is tested is the reading that happens from
// then on, when the view is made and attached.
class DamagedRecord : public AppDataDefaults, public ::testing::WithParamInterface<SDamage>
{
};

TEST_P(DamagedRecord, StillLetsTheEditorOpen)
{
    const SDamage& d = GetParam();
    const SRecord* r = nullptr;
    for (const SRecord& k : kRecords)
        if (std::strcmp(k.name, d.record) == 0) r = &k;
    // Catches a misspelt record name in the list of parameters.
    ASSERT_NE(r, nullptr);
    if (d.truncated)
    {
        qrv::CArray<uint8_t> bytes;
        storeOf(*r)->getData(qrv::CString(r->name), bytes, r->id, false);
        // With more than 8 bytes, at least 4 are left after halving, so the reader meets a real
        // beginning and then a sudden end.
        ASSERT_GT(bytes.count(), 8);
        bytes.setCount(bytes.count() / 2);
        // Saved through the store, so the record itself is well formed and only its content is
        // short. The bytes came from the embedded default, as the folder was empty.
        ASSERT_TRUE(storeOf(*r)->setData(qrv::CString(r->name), bytes, nullptr, r->id));
    }
    else
    {
        // Nothing has created the folders yet, and a stream opened in a missing folder would write
        // nothing without a word. The file is written past the store, so it lacks the form the
        // store gives its records.
        fs::create_directories(recordFile(*r).parent_path());
        std::ofstream(recordFile(*r), std::ios::binary) << "not a record at all";
        qrv::CArray<uint8_t> bytes;
        // The result is not checked; the read only has to return.
        storeOf(*r)->getData(qrv::CString(r->name), bytes, r->id, true);
    }
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump(8);
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_GT(mainWindow()->paintCount(), 0);
    // The window keeps the size the instance reports, whatever the record held.
    EXPECT_EQ(mainWindow()->frame().width, wrapper()->getWindowWidth());
    EXPECT_EQ(mainWindow()->frame().height, wrapper()->getWindowHeight());
    ASSERT_NE(palette(), nullptr);
    // Closing writes the palette's cache again: the damaged one is replaced by a whole one.
    releaseView();
    if (std::strcmp(d.record, "ui-palette-cache") == 0)
    {
        qrv::CArray<uint8_t> cache;
        qrv::qrvAppDataLocal()->getData(qrv::CString("ui-palette-cache"), cache, kAdat, true);
        ASSERT_GE(cache.count(), 8);
        uint32_t version = 0;
        std::memcpy(&version, cache.data(), 4);
        EXPECT_EQ(version, 2u);
    }
}

// Three of the five records, each damaged in both ways, give six tests.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecord,
    ::testing::Values(SDamage{"ui-palette-cache", true}, SDamage{"ui-palette-cache", false},
                      SDamage{"uicolor-palette", true}, SDamage{"uicolor-palette", false},
                      SDamage{"uicolor-presets", true}, SDamage{"uicolor-presets", false}),
    [](const ::testing::TestParamInfo<SDamage>& info)
    {
        // gtest allows only letters, digits and underscores in these names, so
        // {"ui-palette-cache", true} becomes "ui_palette_cache_Truncated".
        std::string name = info.param.record;
        for (char& c : name)
            if (c == '-') c = '_';
        return name + (info.param.truncated ? "_Truncated" : "_NotARecord");
    });

} // namespace
