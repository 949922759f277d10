#pragma once
// The application-data stores: small named records that outlive a plug-in instance and the host's
// project (preset lists, palettes, window positions, settings), one file per record.
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// Longest record name, in UTF-8 bytes: the name and its temporary sibling must fit in one file name.
constexpr int32_t kAppDataMaxNameBytes = 200;

struct SAppDataBlock;

/// A record's bytes lent by a store: shared with its cache and other readers and never changed while
/// a holder keeps them (a later write or reload gives the store new bytes). Any thread.
class CAppDataBytes
{
public:
    CAppDataBytes() noexcept = default;
    CAppDataBytes(const CAppDataBytes& other) noexcept;
    CAppDataBytes(CAppDataBytes&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CAppDataBytes& operator=(const CAppDataBytes& other) noexcept;
    CAppDataBytes& operator=(CAppDataBytes&& other) noexcept;
    ~CAppDataBytes() { reset(); }

    const uint8_t* data() const noexcept;
    int32_t count() const noexcept;
    bool empty() const noexcept { return count() == 0; }
    /// Lets the bytes go; empty afterwards.
    void reset() noexcept;
    /// New bytes of their own, a copy of source; false (and empty) when memory ran out.
    bool assign(const CArray<uint8_t>& source) noexcept;

private:
    friend class CAppData;
    /// The bytes as the store keeps them; null when empty.
    const CArray<uint8_t>* array() const noexcept;
    /// A block of its own, empty, to read a record into; null when memory ran out.
    CArray<uint8_t>* makeEmpty() noexcept;

    SAppDataBlock* m_block = nullptr;
};

/// One cached record: what its bytes hold, and the bytes.
struct SAppDataCacheEntry
{
    uint32_t recordId = 0;
    CAppDataBytes bytes;
};

/// One store of named records. A record is the file named by the record name inside the store's
/// folder, holding one zlib compressed-data record; without a file, the embedded resource named by the
/// store's prefix and the record name is its default. Reads are cached; writes replace the file through
/// a temporary sibling and a rename, and only a write that reached the disk changes the cache and is
/// announced to the listeners of that name (on the writing thread, after the store's mutex is let go).
///
/// Record names are plain file names: names with "/" or "\", names starting with ".", control
/// characters or code points that UTF-8 cannot hold, and names longer than kAppDataMaxNameBytes read as
/// missing and are never written.
///
/// Any thread: one recursive mutex per store covers each read and write, file access included.
/// Listeners attach with CUpdateListener::setNotifier(store, qrvAppDataNameKey(name)).
class CAppData : public CUpdateNotifier
{
public:
    /// storeFolder: relative, ending with "/", its first segment the maker's name. moduleSubfolder: a
    /// folder beside the plug-in bundle to read from, or empty. defaultPrefix: of the default resources.
    CAppData(const CString& storeFolder, const CString& moduleSubfolder, const CString& defaultPrefix);
    ~CAppData() override;

    /// The key is the address of a record name (qrvAppDataNameKey); 0 gives ID 0.
    uint64_t getNotifyId(uint64_t key) override;
    /// The name's ID, entered when new; IDs start at 1, are per store and stay until the store dies.
    /// 0 when memory ran out.
    uint64_t getNameId(const CString& name);

    /// out becomes the record's bytes when the record holds recordId, else empty. Without reload a
    /// cached copy answers; otherwise the first source that opens is read: the file in the primary
    /// folder, in the fallback folder, in the module-side folder, then the embedded default. A record
    /// of no bytes, cached or in a file, counts as none: the next source answers.
    void getData(const CString& name, CArray<uint8_t>& out, uint32_t recordId, bool reload);
    /// The bytes getData would give, lent instead of copied: a large record read often costs no copy.
    /// out keeps what it was given when the store's record changes later; read again for the new bytes.
    void getSharedData(const CString& name, CAppDataBytes& out, uint32_t recordId, bool reload);
    /// Writes the record, caches it and notifies {sender, name ID}; nothing changes when the write
    /// fails or the store's folders cannot be made. True when the record is in place.
    bool setData(const CString& name, const CArray<uint8_t>& data, const void* sender, uint32_t recordId);
    /// The record's file as it lies in the first folder where one opens, undecoded; false when none
    /// opens. Tells a damaged file (which getData reads as missing, or as its cached copy) from none.
    bool getFileBytes(const CString& name, CArray<uint8_t>& out);

    /// Forgets the resolved folders and every cached record, so that the next read or write looks for
    /// the folders again (the configuration folder changed: tests, tools). Name IDs and listeners stay.
    void resetFolders();

    /// True for a name that may become a file in the store's folders.
    static bool isValidName(const CString& name);

    const CString& storeFolder() const noexcept { return m_storeFolder; }

private:
    /// Fills the primary, fallback and module-side folders; false when there is nowhere to write.
    bool resolvePaths();
    /// Resolves the folders and creates the primary one, once per store.
    void prepareFolders();
    /// Reads the record from the first source that opens; false when none opens or the read fails.
    bool readRecord(const CString& name, CArray<uint8_t>& out, uint32_t recordId);
    /// Writes the file through a temporary sibling; true only when the record is in place.
    bool writeRecord(const CString& name, const CArray<uint8_t>& data, uint32_t recordId);

    CString m_storeFolder;
    CString m_moduleSubfolder;
    CString m_defaultPrefix;
    CString m_primaryFolder;
    CString m_fallbackFolder;
    CString m_moduleSideFolder;
    uint8_t m_pathsResolved = 0;
    uint8_t m_creationTried = 0;
    uint8_t m_foldersReady = 0;
    std::recursive_mutex m_mutex;
    uint64_t m_lastNameId = 0;
    CTreeMap<CString, uint64_t> m_nameIds;
    CTreeMap<uint64_t, SAppDataCacheEntry> m_cache;
};

/// Records of every product of the maker: "<maker>/".
class CAppDataGlobal : public CAppData
{
public:
    CAppDataGlobal(const CString& maker, const CString& category);
};

/// Records of every plug-in of the maker's category: "<maker>/<category>/".
class CAppDataGroup : public CAppData
{
public:
    CAppDataGroup(const CString& maker, const CString& category);
};

/// Records of this product: "<maker>/<category>/<product>/", also read from "<product>/" beside the
/// bundle.
class CAppDataLocal : public CAppData
{
public:
    CAppDataLocal(const CString& maker, const CString& category, const CString& product);
};

/// The listener key of a record name: the name's address, valid for the setNotifier call.
inline uint64_t qrvAppDataNameKey(const CString& name) noexcept
{
    return uint64_t(reinterpret_cast<uintptr_t>(&name));
}

/// The text of the string item (record ID "dstr"); the default when the store has no such record, the
/// empty text when its bytes hold no string.
CString qrvAppDataGetString(CAppData* store, const CString& name, const CString& defaultText);
/// Stores the text as a string item, announced with the sender as for CAppData::setData.
void qrvAppDataSetString(CAppData* store, const CString& name, const CString& text, const void* sender);

/// Builds the three process-wide stores in the order global, group, local (start-up). False when
/// memory ran out; the stores built so far stay.
bool qrvAppDataStoresInit(const CString& maker, const CString& category, const CString& product);
/// Destroys them in the order local, group, global (unload).
void qrvAppDataStoresDone() noexcept;
/// The process-wide stores; null before qrvAppDataStoresInit and after qrvAppDataStoresDone.
CAppDataGlobal* qrvAppDataGlobal() noexcept;
CAppDataGroup* qrvAppDataGroup() noexcept;
CAppDataLocal* qrvAppDataLocal() noexcept;

} // namespace qrv
