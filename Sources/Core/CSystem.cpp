/*
 * Connects the framework to a POSIX system: where the module and the settings live, path clean-up,
 * file and folder operations, messages, and wildcard and GUID parsing. File functions pass their
 * paths through systemPath, which accepts absolute paths only and yields the UTF-8 form for the
 * system calls. The module path and folder are shared globals, filled by initModulePath and
 * released by qrvModulePathDone; getPortableSettingsFolder gives nothing until the folder is set.
 * Functions that take a CError to show, print or convert it also use it up.
 */
#include "Core/CSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Core/CLog.h"
#include "Core/CStaticGlobal.h"

namespace qrv
{

namespace
{
constinit CStaticGlobal<CString> g_modulePath;
constinit CStaticGlobal<CString> g_moduleFolder;
} // namespace

// constinit makes the compiler refuse any start-up code here, so both references are bound before
// dynamic initialisers run.
constinit CString& qrvModulePath = g_modulePath.get();
constinit CString& qrvModuleFolder = g_moduleFolder.get();

void qrvModulePathDone() noexcept
{
    g_moduleFolder.release();
    g_modulePath.release();
}

namespace
{
const char* const kSystemSource = "Core/CSystem";

bool isSeparator(uint32_t c)
{
    return c == '/' || c == '\\';
}

// The system form of a path, refused when it is relative or would be cut short by a NUL.
bool systemPath(const CString& path, std::string& out)
{
    // A leading backslash also counts as absolute, since qrvPathToUtf8 turns it into '/'.
    if (path.isEmpty() || !isSeparator(path.charAt(0))) return false;
    for (int32_t i = 0; i < path.length(); ++i)
        if (path.charAt(i) == 0) return false;
    out = qrvPathToUtf8(path);
    return true;
}

CString fromUtf8(const char* text)
{
    CString s;
    qrvStringFromUtf8(s, text);
    return s;
}

bool endsWithSeparator(const CString& s)
{
    return !s.isEmpty() && isSeparator(s.charAt(s.length() - 1));
}

CString withSlash(CString s)
{
    if (!endsWithSeparator(s)) qrvStringAppendChar(s, '/');
    return s;
}

// The result keeps its final slash: "/a/b" gives "/a/", and a text without '/' gives an empty one.
// Only '/' is looked for, not the backslash.
CString folderOf(const CString& path)
{
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.charAt(i) == '/') return qrvStringMid(path, 0, i + 1);
    return CString();
}

// "/a/b" gives "b", but "/a/" gives an empty text, so callers cut a final slash off first.
CString lastComponent(const CString& path)
{
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.charAt(i) == '/') return qrvStringMid(path, i + 1);
    return path;
}

// An absolute directory named by an environment variable, else empty.
CString absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return CString();
    return fromUtf8(value);
}

CString homeFolder()
{
    CString home = absoluteEnv("HOME");
    if (!home.isEmpty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of the entry lie in buffer, so pw_dir has to be converted before this function
    // returns.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fromUtf8(found->pw_dir);
    return CString();
}

// Does nothing; its address lies inside this module, which is how dladdr finds the module's file.
void moduleAnchor() {}

// Matches text from start to its end against a zero-terminated pattern, where '*' stands for any
// run and '?' for one character. On a mismatch the last '*' takes one more character and the rest
// is tried again. With "*bd" on "abcbd", the tries from 0, 1 and 2 fail and the one from 3
// matches.
template <class TextChar, class PatternChar>
bool matchWildcard(const TextChar* text, int32_t length, const PatternChar* pattern, int32_t start)
{
    // Backtracking to the last '*' only: the same answers as trying every split, in linear steps.
    int32_t t = start < 0 ? 0 : (start > length ? length : start);
    const PatternChar* p = pattern;
    const PatternChar* afterStar = nullptr;
    int32_t starText = 0;
    for (;;)
    {
        // Going through the unsigned type keeps a char of 0x80 and over from being sign-extended,
        // so it compares equal to the same code point in a 32-bit text.
        const uint32_t pc = static_cast<std::make_unsigned_t<PatternChar>>(*p);
        if (pc == '*')
        {
            while (*p == PatternChar('*'))
                ++p;
            // A '*' at the end of the pattern accepts whatever text is left.
            if (*p == 0) return true;
            afterStar = p;
            starText = t;
            continue;
        }
        if (pc == 0)
        {
            // If the pattern ends before the text does, control falls through to the retry below:
            // "*.c" on "a.c.c" needs this to reach the second ".c".
            if (t == length) return true;
        }
        else if (t < length && (pc == '?' || pc == static_cast<std::make_unsigned_t<TextChar>>(text[t])))
        {
            ++p;
            ++t;
            continue;
        }
        // Without an earlier '*', or when it has already taken the whole text, no other split is
        // left to try.
        if (afterStar == nullptr || starText >= length) return false;
        p = afterStar;
        t = ++starText;
    }
}

template <class PatternChar> bool matchText(const CString& text, const PatternChar* pattern, int32_t start)
{
    if (pattern == nullptr) return false;
    if (text.isWide()) return matchWildcard(text.data32(), text.length(), pattern, start);
    return matchWildcard(text.data8(), text.length(), pattern, start);
}

// Adds the entries of one folder to result, keyed by folder plus name, and calls itself for
// subfolders. One directory handle stays open per level of depth. When an error ends the walk,
// entries found before it stay in result.
CError* collectInto(const CString& folderIn, bool recursive, bool includeFolders, CFileCollection& result,
                    const CStringList& includes, const CStringList& excludes)
{
    const CString folder = folderIn.isEmpty() ? CString("./") : withSlash(folderIn);
    std::string osFolder;
    DIR* dir = systemPath(folder, osFolder) ? opendir(osFolder.c_str()) : nullptr;
    if (dir == nullptr)
        return qrvMakeError(nullptr, kSystemSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", folder);

    CError* error = nullptr;
    while (dirent* entry = readdir(dir))
    {
        // Skips hidden entries and also "." and "..", without which the recursion would enter the
        // same folder or its parent again.
        if (entry->d_name[0] == '.') continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type in the entry, so it is asked for separately.
        // DT_LNK here stands for every kind other than file and folder, which the test below then
        // skips.
        if (type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            const std::string full = osFolder + entry->d_name;
            // An entry that has vanished since it was listed is passed over and does not fail the
            // walk.
            if (lstat(full.c_str(), &info) != 0) continue;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        // Links are other kinds of entries: following them could walk in circles.
        if (type != DT_REG && type != DT_DIR) continue;
        const CString name = fromUtf8(entry->d_name);
        const CString path = qrvStringConcat(folder, name);
        if (type == DT_REG)
        {
            // The filter sees the bare name, not the path, and applies to files only; folders are
            // entered whatever they are called.
            if (!CSystem::checkFileFilter(name, includes, excludes)) continue;
            if (auto* node = result.findOrInsert(path))
            {
                node->value.name = name;
                node->value.folder = 0;
            }
            continue;
        }
        // This comes before the includeFolders test, so folders are listed only in a recursive
        // walk.
        if (!recursive) continue;
        if (includeFolders)
        {
            if (auto* node = result.findOrInsert(path))
            {
                node->value.name = name;
                node->value.folder = 1;
            }
        }
        error =
            collectInto(qrvStringConcatC(path, "/"), recursive, includeFolders, result, includes, excludes);
        if (error != nullptr)
        {
            // Each level passes the inner error into a new one with its own place. The loop is
            // left by break so that closedir still runs.
            error = qrvMakeError(error, kSystemSource, __LINE__, qrvEmptyString, qrvEmptyString);
            break;
        }
    }
    closedir(dir);
    return error;
}
} // namespace

// --- Module and folders ----------------------------------------------------------------------------

void CSystem::initModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr) return;
    // The loader's name may be relative to the folder that was current at load time.
    char* resolved = realpath(info.dli_fname, nullptr);
    // On failure the module path and folder stay as they were. On success realpath has allocated
    // the text, which is why it goes to free below.
    if (resolved == nullptr) return;
    initModulePathFrom(fromUtf8(resolved));
    std::free(resolved);
}

void CSystem::initModulePathFrom(const CString& moduleFile)
{
    if (moduleFile.isEmpty()) return;
    // The path is replaced on every call, but a folder that is already set is kept. The folder is
    // taken from the bundle path, so it is the one that contains the bundle.
    qrvModulePath = bundlePathOf(moduleFile);
    if (!qrvModuleFolder.isEmpty()) return;
    qrvModuleFolder = folderOf(qrvModulePath);
}

// Climbs from the binary to the bundle that holds it: "/p/X.b/Contents/x86_64-linux/X.so" gives
// "/p/X.b". Any other layout gives moduleFile back unchanged. Each length test below 2 catches an
// empty folder or a bare "/", which leaves no name to look at.
CString CSystem::bundlePathOf(const CString& moduleFile)
{
    const CString platformFolder = folderOf(moduleFile);
    if (platformFolder.length() < 2) return moduleFile;
    const CString platformPath = qrvStringMid(platformFolder, 0, platformFolder.length() - 1);
    if (!(lastComponent(platformPath) == "x86_64-linux")) return moduleFile;
    const CString contentsFolder = folderOf(platformPath);
    if (contentsFolder.length() < 2) return moduleFile;
    const CString contentsPath = qrvStringMid(contentsFolder, 0, contentsFolder.length() - 1);
    if (!(lastComponent(contentsPath) == "Contents")) return moduleFile;
    const CString bundleFolder = folderOf(contentsPath);
    if (bundleFolder.length() < 2) return moduleFile;
    return qrvStringMid(bundleFolder, 0, bundleFolder.length() - 1);
}

CString CSystem::getPreferencesFolder(bool userDomain)
{
    if (!userDomain)
    {
        const char* dirs = std::getenv("XDG_CONFIG_DIRS");
        if (dirs != nullptr && dirs[0] == '/')
        {
            // The variable is a list separated by colons, and its first folder counts: "/a:/b"
            // gives "/a/".
            const char* colon = std::strchr(dirs, ':');
            const std::string first = colon != nullptr ? std::string(dirs, colon) : std::string(dirs);
            return withSlash(fromUtf8(first.c_str()));
        }
        return CString("/etc/xdg/");
    }
    // The user's folder is XDG_CONFIG_HOME if that is absolute, else ".config/" in the home
    // folder, and empty when no home is known.
    CString config = absoluteEnv("XDG_CONFIG_HOME");
    if (!config.isEmpty()) return withSlash(config);
    const CString home = homeFolder();
    if (home.isEmpty()) return CString();
    return qrvStringConcatC(withSlash(home), ".config/");
}

CString CSystem::getPortableSettingsFolder(const CString& maker)
{
    if (qrvModuleFolder.isEmpty() || maker.isEmpty()) return CString();
    CString folder = qrvStringConcat(qrvModuleFolder, maker);
    qrvStringAppendC(folder, " Settings/");
    // With the module folder "/p/" and the maker "M" this is "/p/M Settings/". The folder is not
    // created here; if it cannot be opened, the result is empty.
    return folderExists(folder) ? folder : CString();
}

CString CSystem::getCurrentFolder()
{
    // Room for 1024 bytes and the final zero; getcwd fails on a longer path and the result is then
    // empty.
    char buffer[1025];
    if (getcwd(buffer, sizeof buffer) == nullptr) return CString();
    return withSlash(fromUtf8(buffer));
}

CString CSystem::getAbsolutePath(const CString& path)
{
    // charAt gives 0 for an empty path, so that one yields the current folder.
    CString result = isSeparator(path.charAt(0)) ? path : qrvStringConcat(getCurrentFolder(), path);
    result = qrvStringReplaceChar(result, '\\', '/');
    // Every replacement shortens the text, so this ends.
    for (;;)
    {
        // "/./" has to go before "/../" is looked for: in "/a/./../b" the ".." would otherwise
        // remove the "." and leave "/a/b" where "/b" is right.
        const int32_t dot = qrvStringFind(result, CString("/./"));
        if (dot >= 0)
        {
            qrvStringReplace(result, dot, 3, CString("/"));
            continue;
        }
        const int32_t up = qrvStringFind(result, CString("/../"));
        if (up < 0) break;
        // Walks back to the start of the component before "/../" and removes both, keeping the
        // last slash. In "/a/b/../c", up is 4 and begin becomes 2, so five characters go and
        // "/a/c" is left.
        int32_t begin = up;
        while (begin > 0 && result.charAt(begin - 1) != '/')
            --begin;
        // A "/../" at the very start stays at the root.
        begin = begin > 0 ? begin - 1 : 0;
        qrvStringReplace(result, begin, up + 3 - begin, CString(""));
        // Restores the leading slash, which can be absent when the current folder was not
        // available and the path was joined to nothing.
        if (result.isEmpty() || result.charAt(0) != '/') qrvStringReplace(result, 0, 0, CString("/"));
    }
    return result;
}

// Turns each run of slashes and backslashes into one '/', and makes the path start with '/' unless
// it contains a colon. " a//b" becomes "/a/b" and "c:x" becomes "c:/x". The result is built apart
// because path is read to the end.
void CSystem::normalizePath(CString& path, bool trailingSlash)
{
    CString out;
    bool seenSeparator = false;
    for (int32_t i = 0; i < path.length(); ++i)
    {
        const uint32_t c = path.charAt(i);
        if (isSeparator(c))
        {
            if (!(out.length() > 0 && out.charAt(out.length() - 1) == '/')) qrvStringAppendChar(out, '/');
            seenSeparator = true;
            continue;
        }
        // Spaces are dropped up to the first separator and kept after it.
        if (!seenSeparator && c == ' ') continue;
        // Appending a one-character string, not a char, keeps code points above 255.
        qrvStringAppend(out, qrvStringMid(path, i, 1));
    }
    if (out.isEmpty()) out = CString("/");
    int32_t colon = -1;
    for (int32_t i = 0; i < out.length(); ++i)
        if (out.charAt(i) == ':') colon = i;
    if (colon >= 0)
    {
        // Only the last colon is looked at. One at the very end gets its slash too, since charAt
        // gives 0 there.
        if (out.charAt(colon + 1) != '/') qrvStringReplace(out, colon + 1, 0, CString("/"));
    }
    else if (out.charAt(0) != '/')
    {
        qrvStringReplace(out, 0, 0, CString("/"));
    }
    if (trailingSlash && out.charAt(out.length() - 1) != '/') qrvStringAppendChar(out, '/');
    path = out;
}

// --- Files ------------------------------------------------------------------------------------------

bool CSystem::folderExists(const CString& path)
{
    // An empty path counts as existing, here and in fileExists, so callers for whom empty is an
    // error test for it themselves.
    if (path.isEmpty()) return true;
    std::string os;
    if (!systemPath(path, os)) return false;
    // Opening the folder is the test, so one that the process may not read counts as absent.
    DIR* dir = opendir(os.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

bool CSystem::fileExists(const CString& path)
{
    if (path.isEmpty()) return true;
    std::string os;
    // F_OK asks only whether the name exists, so a folder passes as well.
    return systemPath(path, os) && access(os.c_str(), F_OK) == 0;
}

// Builds the path up component by component in result and creates each folder that is missing:
// "/a/b" tests "/a", then "/a/b". When a step fails, the folders made before it remain.
bool CSystem::createFolders(const CString& path)
{
    if (path.isEmpty()) return false;
    std::string check;
    // Checks the whole path up front, so that a relative one or one with a zero character creates
    // nothing.
    if (!systemPath(path, check)) return false;
    CString result;
    int32_t pos = 0;
    const int32_t length = path.length();
    while (pos < length)
    {
        if (isSeparator(path.charAt(pos)))
        {
            qrvStringAppendChar(result, '/');
            ++pos;
            continue;
        }
        int32_t end = pos;
        while (end < length && !isSeparator(path.charAt(end)))
            ++end;
        qrvStringAppend(result, qrvStringMid(path, pos, end - pos));
        bool slashAdded = false;
        // A component that ends in a colon gets its slash before the existence test, and
        // slashAdded prevents a second one after it.
        if (result.charAt(result.length() - 1) == ':')
        {
            qrvStringAppendChar(result, '/');
            slashAdded = true;
        }
        if (!folderExists(result))
        {
            std::string os;
            if (!systemPath(result, os) || mkdir(os.c_str(), 0755) != 0) return false;
        }
        if (!slashAdded) qrvStringAppendChar(result, '/');
        // Steps over the separator as well, because its slash has just been appended.
        pos = end < length ? end + 1 : end;
    }
    return true;
}

bool CSystem::deleteFile(const CString& path)
{
    std::string os;
    // std::remove deletes an empty folder too, not only a file.
    return systemPath(path, os) && std::remove(os.c_str()) == 0;
}

bool CSystem::renameFile(const CString& oldPath, const CString& newPath)
{
    std::string from, to;
    // On POSIX systems rename replaces an existing file at newPath, and it fails between different
    // file systems.
    return systemPath(oldPath, from) && systemPath(newPath, to) && std::rename(from.c_str(), to.c_str()) == 0;
}

bool CSystem::getFileTime(const CString& path, int64_t& seconds)
{
    std::string os;
    struct stat info
    {
    };
    // stat follows links, so the time is that of the link's target. On failure seconds is left
    // untouched.
    if (!systemPath(path, os) || stat(os.c_str(), &info) != 0) return false;
    seconds = int64_t(info.st_mtime);
    return true;
}

bool CSystem::isFileOlder(const CString& a, const CString& b)
{
    int64_t ta = 0, tb = 0;
    // A file whose time cannot be read makes the answer true, whichever of the two it is. Equal
    // times, in whole seconds, give false.
    if (!getFileTime(a, ta) || !getFileTime(b, tb)) return true;
    return ta < tb;
}

CString CSystem::getFileExtension(const CString& path)
{
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.charAt(i) == '.') return qrvStringToLower(qrvStringMid(path, i + 1));
    // No dot means no extension. Otherwise it comes back in lower case without the dot: "a.TXT"
    // gives "txt".
    return CString();
}

CError* CSystem::collectFiles(const CString& folder, bool recursive, bool includeFolders,
                              CFileCollection& result, const CStringList& includes,
                              const CStringList& excludes)
{
    return collectInto(folder, recursive, includeFolders, result, includes, excludes);
}

bool CSystem::checkFileFilter(const CString& name, const CStringList& includes, const CStringList& excludes)
{
    // Only the name is put in lower case, so a pattern with capital letters never matches it.
    // Excludes are tried first and win over includes; an empty includes list accepts whatever was
    // not excluded.
    const CString lower = qrvStringToLower(name);
    for (const CString* pattern : excludes)
        if (pattern != nullptr && qrvMatchWildcard(lower, *pattern)) return false;
    if (includes.empty()) return true;
    for (const CString* pattern : includes)
        if (pattern != nullptr && qrvMatchWildcard(lower, *pattern)) return true;
    return false;
}

// --- Messages ---------------------------------------------------------------------------------------

void CSystem::showErrorMessage(CError* error)
{
    if (error == nullptr) return;
    // The error is freed here and must not be used by the caller afterwards.
    qrvLogAndFreeError(error);
}

void CSystem::showMessage(const CString& title, const CString& text, int32_t level)
{
    qrvLogf("%s (level %d): %s", qrvStringToUtf8(title).c_str(), int(level) + 1,
            qrvStringToUtf8(text).c_str());
}

bool CSystem::askQuestion(const CString& title, const CString& text, const CString& defaultButton,
                          const CString& alternateButton)
{
    qrvLogf("%s: %s [%s] / %s", qrvStringToUtf8(title).c_str(), qrvStringToUtf8(text).c_str(),
            qrvStringToUtf8(defaultButton).c_str(), qrvStringToUtf8(alternateButton).c_str());
    // The question only goes to the log and nobody is waited for; the answer is always yes.
    return true;
}

void CSystem::printAndReleaseError(CError* error)
{
    // An error whose first line is empty is not printed, but it is released all the same.
    if (error != nullptr && error->lines.count() > 0 && !error->lines[0]->isEmpty()) qrvPrintError(error);
    qrvFreeError(error);
}

// Joins the error's lines with a newline between them and none at the end. The error is freed, so
// the caller keeps only the text.
CString CSystem::errorToText(CError* error)
{
    CString text;
    if (error == nullptr) return text;
    for (int32_t i = 0; i < error->lines.count(); ++i)
    {
        if (i > 0) qrvStringAppendChar(text, '\n');
        qrvStringAppend(text, *error->lines[i]);
    }
    qrvFreeError(error);
    return text;
}

// --- Strings ----------------------------------------------------------------------------------------

std::string qrvPathToUtf8(const CString& path)
{
    std::string out;
    // Enough for plain ASCII; other characters take two to four bytes each and let the string
    // grow.
    out.reserve(size_t(path.length()) + 1);
    for (int32_t i = 0; i < path.length(); ++i)
    {
        uint32_t c = path.charAt(i);
        if (c == '\\') c = '/';
        // Surrogates and values above 0x10FFFF have no UTF-8 form and are left out.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
        if (c < 0x80)
        {
            out.push_back(char(c));
        }
        else if (c < 0x800)
        {
            // The lead byte takes the high bits and the next byte the low six: 0xE9 becomes 0xC3
            // 0xA9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void qrvStringAssignWide(CString& target, const uint32_t* text)
{
    // A null text counts as an empty one.
    int32_t n = 0;
    if (text != nullptr)
        while (text[n] != 0 && n < INT32_MAX)
            ++n;
    CString wide;
    // Widening comes first because qrvStringReserve counts in characters of the current width. The
    // text is built apart from target, which stays unchanged if memory runs out.
    if (!qrvStringWiden(wide, 0) || !qrvStringReserve(wide, n, false)) return;
    if (n > 0) std::memcpy(wide.data32(), text, size_t(n) * sizeof(uint32_t));
    target = std::move(wide);
}

bool qrvParseGuid(const CString& text, uint8_t out[16])
{
    // Clears out first, so after a wrong digit it holds the bytes read so far and zeros behind
    // them.
    std::memset(out, 0, 16);
    if (text.length() < 36) return false;
    // Leaves out positions 8, 13, 18 and 23, where the hyphens stand; what is there is not
    // checked, nor is text after the 36th character.
    static const int kDigitPositions[] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                          19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    for (int i = 0; i < 32; ++i)
    {
        const uint32_t c = text.charAt(kDigitPositions[i]);
        uint32_t v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return false;
        // The first digit of a pair fills the high half: "4F" gives 0x40, then 0x4F. Bytes follow
        // the order of the text, with no group swapped.
        out[i / 2] = uint8_t(out[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return true;
}

bool qrvMatchWildcard(const CString& text, const char* pattern, int32_t start)
{
    return matchText(text, pattern, start);
}

bool qrvMatchWildcard(const CString& text, const uint32_t* pattern, int32_t start)
{
    return matchText(text, pattern, start);
}

bool qrvMatchWildcard(const CString& text, const CString& pattern, int32_t start)
{
    // The pattern's width is settled here and the text's in matchText, which covers all four
    // pairings.
    if (pattern.isWide()) return matchText(text, pattern.data32(), start);
    return matchText(text, pattern.data8(), start);
}

} // namespace qrv
