/*
 * Checks the path, file, folder, filter and message helpers of CSystem, along with the free
 * functions for wildcards and GUIDs. Text helpers run through tables of input and expected output,
 * while those that touch the disk work inside a SystemFolder, which is emptied on entry and
 * removed on exit. Text passes between std::string and CString through u8 and fromU8, so results
 * are compared as UTF-8. The module path pair and the qrvConsole pointer are global state; the
 * tests that set them put them back to empty or null before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Core/CLog.h"
#include "Core/CSystem.h"
#include "TestEnv.h"

using namespace qrv;
using qrv::test::EnvOverride;
namespace fs = std::filesystem;

namespace
{
std::string u8(const CString& s)
{
    return qrvStringToUtf8(s);
}

CString fromU8(const std::string& s)
{
    // The text goes in as a C string, so it ends at the first NUL byte.
    CString out;
    qrvStringFromUtf8(out, s.c_str());
    return out;
}

CStringList listOf(std::initializer_list<const char*> items)
{
    CStringList list;
    for (const char* item : items)
        qrvStringListAdd(list, CString(item));
    return list;
}

// A fresh folder under the system's temporary folder, removed afterwards.
struct SystemFolder
{
    fs::path path;
    explicit SystemFolder(const char* name) : path(fs::temp_directory_path() / name)
    {
        // A run that was cut short leaves its files behind, and collectFiles would count them, so
        // the old folder goes first.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~SystemFolder() { fs::remove_all(path); }
    CString str(const std::string& rel = "") const
    {
        // The empty case is kept apart because path / "" would append a slash, and callers add
        // their own.
        return fromU8((rel.empty() ? path : path / rel).string());
    }
};

} // namespace

TEST(System, WildcardMatching)
{
    const struct
    {
        const char* text;
        const char* pattern;
        // Index in text where matching begins: with "xab" and 1, the pattern "ab" meets the rest
        // "ab". A start equal to the length leaves an empty text, which the empty pattern matches;
        // 5 in a text of 3 characters must fail.
        int32_t start;
        bool match;
    } cases[] = {
        {"bank 1.cpf", "*.cpf", 0, true},
        {"bank 1.CPF", "*.cpf", 0, false},
        {"abc", "a?c", 0, true},
        {"ac", "a?c", 0, false},
        {"", "*", 0, true},
        {"", "**", 0, true},
        {"", "?", 0, false},
        {"axxb", "a*b", 0, true},
        {"axxc", "a*b", 0, false},
        {"xaybzc", "*a*b*c", 0, true},
        {"abab", "*ab", 0, true},
        {"a", "*?", 0, true},
        {"", "*?", 0, false},
        {"xab", "ab", 1, true},
        {"xab", "a*", 5, false},
        {"abc", "", 3, true},
        {"abc", "", 2, false},
    };
    // A star may stand for nothing, a question mark needs exactly one character, and letter case
    // counts, so "*.cpf" misses "bank 1.CPF".
    for (const auto& c : cases)
        EXPECT_EQ(qrvMatchWildcard(CString(c.text), c.pattern, c.start), c.match)
            << c.text << " ~ " << c.pattern;

    // Widths meet as unsigned code points.
    const uint32_t widePattern[] = {'*', 0xE9, 0};
    // Where char is signed, a plain widening would turn the byte 0xE9 into 0xFFFFFFE9 and miss the
    // code point 0xE9 in the pattern.
    EXPECT_TRUE(qrvMatchWildcard(CString("caf\xE9"), widePattern));
    EXPECT_TRUE(qrvMatchWildcard(fromU8("caf\xC3\xA9"), "caf\xE9"));
    // The euro sign is 0x20AC; a compare cut down to eight bits would take it for 0xAC and match.
    EXPECT_FALSE(qrvMatchWildcard(fromU8("caf\xE2\x82\xAC"), "caf\xAC"));

    // Many stars against a long text that almost matches finish without exploring every split.
    const CString longText(std::string(4000, 'a').c_str());
    EXPECT_FALSE(qrvMatchWildcard(longText, "*a*a*a*a*a*a*a*a*b"));
}

TEST(System, ParseGuid)
{
    uint8_t bytes[16];
    // Digits are taken in either case and bytes come out in reading order: the group 4567 gives
    // 0x45, 0x67, with no swap for little-endian fields.
    ASSERT_TRUE(qrvParseGuid(CString("0123abCD-4567-89ef-0A1b-23456789ABCD"), bytes));
    const uint8_t expected[16] = {0x01, 0x23, 0xAB, 0xCD, 0x45, 0x67, 0x89, 0xEF,
                                  0x0A, 0x1B, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);

    // The g sits in the fourth byte, so earlier bytes are already parsed when the call fails.
    EXPECT_FALSE(qrvParseGuid(CString("0123abgd-4567-89ef-0a1b-23456789abcd"), bytes));
    EXPECT_EQ(bytes[0], 0x01); // read so far stays
    // One digit short. Unlike a bad digit, a wrong length leaves all 16 bytes zero.
    EXPECT_FALSE(qrvParseGuid(CString("0123abcd-4567-89ef-0a1b-23456789abc"), bytes));
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(System, PathTextForms)
{
    // The extension comes back in lower case and without its dot; a name without a dot gives an
    // empty string.
    EXPECT_EQ(u8(CSystem::getFileExtension(CString("Preset.CPF"))), "cpf");
    EXPECT_EQ(u8(CSystem::getFileExtension(CString("readme"))), "");

    CString wide;
    // 0xD800 is a lone surrogate and 0x110000 lies above the last Unicode code point. The string
    // still counts both in its length of 6, but they have no UTF-8 form and drop out of the path
    // text, where the backslash also turns into a slash.
    const uint32_t chars[] = {'a', '\\', 0xE9, 0xD800, 0x1F600, 0x110000, 0};
    qrvStringAssignWide(wide, chars);
    EXPECT_TRUE(wide.isWide());
    EXPECT_EQ(wide.length(), 6);
    EXPECT_EQ(qrvPathToUtf8(wide), "a/\xC3\xA9\xF0\x9F\x98\x80");

    const struct
    {
        const char* in;
        const char* out;
    } absolute[] = {{"/a/./b/../c", "/a/c"}, {"\\x\\y\\..\\z", "/x/z"}, {"/../x", "/x"}, {"/a/../", "/"}};
    // In "/a/./b/../c" the dot goes and the two dots take b away, which leaves "/a/c". At the root
    // there is nothing to take away, so "/../x" gives "/x".
    for (const auto& c : absolute)
        EXPECT_EQ(u8(CSystem::getAbsolutePath(CString(c.in))), c.out) << c.in;

    const struct
    {
        const char* in;
        bool trailing;
        const char* out;
    } normal[] = {
        {"  a\\\\b//c", false, "/a/b/c"}, {"", false, "/"}, {"C:x", true, "C:/x/"}, {"/a/", true, "/a/"}};
    // Leading blanks go, runs of slashes of either kind shrink to one, and a path without a root
    // gets a slash in front. A drive prefix counts as a root, so "C:x" becomes "C:/x/". The
    // trailing flag adds a last slash only if there is none yet: "/a/" stays as it is.
    for (const auto& c : normal)
    {
        CString path(c.in);
        CSystem::normalizePath(path, c.trailing);
        EXPECT_EQ(u8(path), c.out) << c.in;
    }
}

TEST(System, FilesAndFolders)
{
    SystemFolder tmp("qrv_system_files");
    fs::create_directories(tmp.path / "a");
    // The level a exists already, so creation has to accept it and go on with b and c; the slash
    // at the end asks for no further level.
    EXPECT_TRUE(CSystem::createFolders(tmp.str("a/b/c/")));
    EXPECT_TRUE(fs::is_directory(tmp.path / "a/b/c"));
    EXPECT_TRUE(CSystem::folderExists(tmp.str("a/b")));
    // The empty path counts as an existing folder, yet asking to create it fails.
    EXPECT_TRUE(CSystem::folderExists(CString()));
    EXPECT_FALSE(CSystem::createFolders(CString()));

    // The temporary stream closes at the end of the statement, so the file is complete on disk for
    // the checks below. No folder can be made beneath a plain file.
    std::ofstream(tmp.path / "file") << "x";
    EXPECT_FALSE(CSystem::createFolders(tmp.str("file/sub/")));
    EXPECT_FALSE(CSystem::folderExists(tmp.str("file")));
    EXPECT_TRUE(CSystem::fileExists(tmp.str("file")));

    int64_t seconds = 0;
    EXPECT_TRUE(CSystem::getFileTime(tmp.str("file"), seconds));
    EXPECT_GT(seconds, 0);
    // When the second file is missing, the first one counts as older.
    EXPECT_TRUE(CSystem::isFileOlder(tmp.str("file"), tmp.str("missing")));
    EXPECT_TRUE(CSystem::renameFile(tmp.str("file"), tmp.str("renamed")));
    EXPECT_FALSE(CSystem::fileExists(tmp.str("file")));
    EXPECT_TRUE(CSystem::deleteFile(tmp.str("renamed")));
    EXPECT_FALSE(CSystem::deleteFile(tmp.str("renamed")));

    // Relative paths would reach into the host's current folder: they count as missing.
    const auto cwd = fs::current_path();
    // The folder a really exists below the new current folder, so a false answer comes from the
    // path being relative.
    fs::current_path(tmp.path);
    EXPECT_FALSE(CSystem::folderExists(CString("a")));
    EXPECT_FALSE(CSystem::createFolders(CString("made/here")));
    // The current folder belongs to the whole process; leaving it inside tmp, which is about to be
    // removed, would make later calls of fs::current_path fail.
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(tmp.path / "made"));
}

TEST(System, CollectFiles)
{
    SystemFolder tmp("qrv_system_collect");
    for (const char* f : {"one.cpf", "Two.CPF", "skip.cpf", "notes.txt", ".hidden.cpf", "sub/three.cpf"})
    {
        fs::create_directories((tmp.path / f).parent_path());
        std::ofstream(tmp.path / f) << "x";
    }
    // The link leads back to the top folder, so a walk that followed it would go round in circles.
    fs::create_directory_symlink(tmp.path, tmp.path / "sub/loop");

    const CStringList includes = listOf({"*.cpf"});
    const CStringList excludes = listOf({"skip*"});
    CFileCollection flat;
    ASSERT_EQ(CSystem::collectFiles(tmp.str(), false, true, flat, includes, excludes), nullptr);
    std::vector<std::string> names;
    for (auto& node : flat)
        names.push_back(u8(node.value.name));
    // "*.cpf" takes Two.CPF as well, because names are lowered before the compare. The expected
    // order goes by character code, T before o. The hidden file fits the include pattern and is
    // still left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Two.CPF", "one.cpf"}));
    EXPECT_NE(flat.find(qrvStringConcatC(tmp.str(), "/one.cpf")), nullptr);

    CFileCollection deep;
    ASSERT_EQ(CSystem::collectFiles(tmp.str(), true, true, deep, includes, excludes), nullptr);
    auto* sub = deep.find(qrvStringConcatC(tmp.str(), "/sub"));
    ASSERT_NE(sub, nullptr);
    // A folder is an entry of its own and is not held to the include patterns, since "sub" does
    // not match "*.cpf".
    EXPECT_EQ(sub->value.folder, 1);
    EXPECT_NE(deep.find(qrvStringConcatC(tmp.str(), "/sub/three.cpf")), nullptr);
    // The four entries are Two.CPF, one.cpf, sub and sub/three.cpf.
    EXPECT_EQ(deep.count(), 4); // the link is not followed

    CFileCollection none;
    CError* error = CSystem::collectFiles(tmp.str("missing"), false, false, none, includes, excludes);
    ASSERT_NE(error, nullptr);
    // The message shows the folder with a slash that the caller did not pass. The error belongs to
    // the caller, who reads its text before freeing it.
    EXPECT_EQ(u8(*error->lines[0]), "Folder '" + u8(tmp.str("missing")) + "/' cannot be opened");
    qrvFreeError(error);
    error = CSystem::collectFiles(CString(), false, false, none, includes, excludes);
    ASSERT_NE(error, nullptr); // never the current folder
    qrvFreeError(error);
    EXPECT_EQ(none.count(), 0);
}

TEST(System, FileFilter)
{
    const CStringList none;
    // An empty include list lets a name through instead of blocking it.
    EXPECT_TRUE(CSystem::checkFileFilter(CString("anything"), none, none));
    // Only the name is lowered, so patterns have to be written in lower case. An exclude match
    // wins: "old.cpf" fits both lists in the last check and is refused.
    EXPECT_TRUE(CSystem::checkFileFilter(CString("BANK.CPF"), listOf({"*.txt", "*.cpf"}), none));
    EXPECT_FALSE(CSystem::checkFileFilter(CString("bank.cpf"), listOf({"*.CPF"}), none)); // patterns stay
    EXPECT_FALSE(CSystem::checkFileFilter(CString("Old.cpf"), listOf({"*.cpf"}), listOf({"old*"})));
}

TEST(System, PreferencesFolders)
{
    {
        EnvOverride config("XDG_CONFIG_HOME", "/tmp/qrv-config");
        EXPECT_EQ(u8(CSystem::getUserPreferencesFolder()), "/tmp/qrv-config/");
    }
    EnvOverride home("HOME", "/tmp/qrv-home");
    // Null, empty and relative values all fall back to .config below HOME. The cast is needed
    // because nullptr and string literals have no common type for the list to deduce.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"})
    {
        EnvOverride config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(u8(CSystem::getUserPreferencesFolder()), "/tmp/qrv-home/.config/");
    }
    EnvOverride dirs("XDG_CONFIG_DIRS", nullptr);
    EXPECT_EQ(u8(CSystem::getLocalPreferencesFolder()), "/etc/xdg/");
}

TEST(System, ModulePathAndPortableFolder)
{
    const struct
    {
        const char* file;
        const char* bundle;
    } cases[] = {
        {"/home/u/.vst3/Pelorix.vst3/Contents/x86_64-linux/Pelorix.so", "/home/u/.vst3/Pelorix.vst3"},
        {"/opt/lib/Pelorix.so", "/opt/lib/Pelorix.so"},
        {"/x/Other/x86_64-linux/Pelorix.so", "/x/Other/x86_64-linux/Pelorix.so"},
    };
    // The bundle is three levels above the file, but only if the platform folder lies in Contents;
    // otherwise the file's own path is the answer.
    for (const auto& c : cases)
        EXPECT_EQ(u8(CSystem::bundlePathOf(CString(c.file))), c.bundle);

    // The folder is filled only while it is empty, so a value left from earlier would hide the one
    // computed here.
    qrvModulePath = CString();
    qrvModuleFolder = CString();
    CSystem::initModulePath(); // the test program itself
    // On Linux /proc/self/exe is a link to the running program, and canonical resolves it to the
    // real path.
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(u8(qrvModulePath), self);
    EXPECT_EQ(u8(qrvModuleFolder), fs::path(self).parent_path().string() + "/");

    SystemFolder tmp("qrv_system_module");
    qrvModuleFolder = CString();
    // Nothing exists at this path, so it is handled as text alone. The path global is replaced
    // although it still holds the test program, and the folder becomes the one that contains the
    // bundle, not the one with the .so file.
    CSystem::initModulePathFrom(tmp.str("Pelorix.vst3/Contents/x86_64-linux/Pelorix.so"));
    EXPECT_EQ(u8(qrvModulePath), u8(tmp.str("Pelorix.vst3")));
    EXPECT_EQ(u8(qrvModuleFolder), u8(tmp.str()) + "/");
    CSystem::initModulePathFrom(CString("/elsewhere/P.so")); // the folder is set once
    EXPECT_EQ(u8(qrvModuleFolder), u8(tmp.str()) + "/");

    // The folder "Qorvant Settings" beside the module must exist on disk: the answer is empty
    // before it is created and ends in a slash afterwards.
    EXPECT_TRUE(CSystem::getPortableSettingsFolder(CString("Qorvant")).isEmpty());
    fs::create_directory(tmp.path / "Qorvant Settings");
    EXPECT_EQ(u8(CSystem::getPortableSettingsFolder(CString("Qorvant"))),
              u8(tmp.str()) + "/Qorvant Settings/");
    qrvModulePath = CString();
    qrvModuleFolder = CString();
}

TEST(System, MessagesGoToTheLog)
{
    CConsoleWindow window;
    qrvConsole = &window;
    // A null error is accepted and writes no line.
    CSystem::showErrorMessage(nullptr);
    EXPECT_EQ(window.lineCount(), 0);
    CSystem::showErrorMessage(qrvMakeError(nullptr, "Core/Test", 3, qrvEmptyString, "went wrong"));
    CSystem::showMessage(CString("Title"), CString("text"), 0);
    // With the console in place the question is answered with true without waiting for a user.
    EXPECT_TRUE(CSystem::askQuestion(CString("Q"), CString("sure?"), CString("Yes"), CString("No")));
    // Reset before the ASSERT below, which may leave the test early while the pointer still refers
    // to the local window.
    qrvConsole = nullptr;
    // The error gives two lines, its text and its source; the message and the question add the
    // other two.
    ASSERT_EQ(window.lineCount(), 4);
    EXPECT_EQ(u8(window.line(0)), "went wrong");
    EXPECT_EQ(u8(window.line(1)), "Core/Test( 3 )");

    CError* e = qrvMakeError(nullptr, "src", 1, qrvEmptyString, "a");
    // Lines are joined by a line feed with none after the last.
    EXPECT_EQ(u8(CSystem::errorToText(e)), "a\nsrc( 1 )");
    EXPECT_EQ(u8(CSystem::errorToText(nullptr)), "");
}
