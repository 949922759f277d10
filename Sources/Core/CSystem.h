#pragma once
// Operating-system services of the framework: where the module lies, the preferences folders,
// files and folders, message boxes, GUID texts and wildcard matching.
#include <cstdint>
#include <string>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// Absolute path of the plug-in bundle (or of the module file outside a bundle); empty until
/// CSystem::initModulePath. Written once during start-up, read from any thread afterwards.
extern CString& qrvModulePath;
/// The folder that contains qrvModulePath, ending with "/"; empty until set.
extern CString& qrvModuleFolder;
/// Releases the folder, then the path (unload).
void qrvModulePathDone() noexcept;

/// One entry of CSystem::collectFiles: the name without its folder, and whether it is a folder.
struct SFileCollectEntry
{
    CString name;
    uint8_t folder = 0;
};

using CFileCollection = CTreeMap<CString, SFileCollectEntry>;

/// Free operations; they keep no state besides the module path and folder. Any thread.
///
/// Paths handed to the system must be absolute ("/" or "\" first): nothing is looked up in, read
/// from or created in the host's current folder. A relative path counts as missing.
class CSystem
{
public:
    /// Sets the module path from the module's own location (dladdr); the folder only once.
    static void initModulePath();
    /// As initModulePath for a given module file; a module inside a bundle
    /// (<bundle>/Contents/x86_64-linux/<name>.so) gives the bundle's path.
    static void initModulePathFrom(const CString& moduleFile);
    /// The bundle that holds a module file, or the file itself when it lies in no bundle.
    static CString bundlePathOf(const CString& moduleFile);

    /// $XDG_CONFIG_HOME, else ~/.config (user domain), or the system's configuration folder;
    /// absolute, ending with "/", or empty when the system cannot name it.
    static CString getPreferencesFolder(bool userDomain);
    static CString getUserPreferencesFolder() { return getPreferencesFolder(true); }
    static CString getLocalPreferencesFolder() { return getPreferencesFolder(false); }
    /// The portable settings folder beside the bundle ("<maker> Settings/" in the module folder)
    /// when it exists, else empty.
    static CString getPortableSettingsFolder(const CString& maker);

    static CString getCurrentFolder();
    static CString getAbsolutePath(const CString& path);
    static void normalizePath(CString& path, bool trailingSlash);

    static bool folderExists(const CString& path);
    static bool fileExists(const CString& path);
    /// Creates every missing level of the path (0755); false as soon as one cannot be made.
    static bool createFolders(const CString& path);
    static bool deleteFile(const CString& path);
    static bool renameFile(const CString& oldPath, const CString& newPath);
    static bool getFileTime(const CString& path, int64_t& seconds);
    static bool isFileOlder(const CString& a, const CString& b);
    /// The text after the last ".", lower-cased; empty without a ".".
    static CString getFileExtension(const CString& path);

    /// Enters the files (and, with includeFolders, the folders) below a folder that pass the
    /// filter, keyed by full path. Links and hidden entries are skipped.
    static CError* collectFiles(const CString& folder, bool recursive, bool includeFolders,
                                CFileCollection& result, const CStringList& includes,
                                const CStringList& excludes);
    /// The lower-cased name matches no exclude pattern and, when there are includes, one of them.
    static bool checkFileFilter(const CString& name, const CStringList& includes,
                                const CStringList& excludes);

    /// Writes the record to the log and frees it; nothing is shown. None is ignored.
    static void showErrorMessage(CError* error);
    /// Message boxes never block a host: the text goes to the log.
    static void showMessage(const CString& title, const CString& text, int32_t level);
    /// Logs the question and answers with the default button.
    static bool askQuestion(const CString& title, const CString& text, const CString& defaultButton,
                            const CString& alternateButton);
    /// Prints the record to the standard output when its first line is not empty, then frees it.
    static void printAndReleaseError(CError* error);
    /// The record's lines joined by line feeds (empty for none); the record is freed.
    static CString errorToText(CError* error);
};

/// UTF-8 form of a path for the system: "\" becomes "/", code points that UTF-8 cannot hold are
/// dropped. The string's c_str() is the NUL-terminated buffer.
std::string qrvPathToUtf8(const CString& path);
/// Copies a NUL-terminated 32-bit string into a 32-bit target.
void qrvStringAssignWide(CString& target, const uint32_t* text);
/// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into 16 bytes in text order; false on a short
/// text or a non-hex digit (the bytes read so far stay).
bool qrvParseGuid(const CString& text, uint8_t out[16]);

/// '*' and '?' matching of the text from `start` against a NUL-terminated pattern of either width;
/// characters compare exactly as unsigned code points.
bool qrvMatchWildcard(const CString& text, const char* pattern, int32_t start = 0);
bool qrvMatchWildcard(const CString& text, const uint32_t* pattern, int32_t start = 0);
bool qrvMatchWildcard(const CString& text, const CString& pattern, int32_t start = 0);

} // namespace qrv
