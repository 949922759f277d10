/*
 * Keeps named records in files under the maker's folders, with a memory cache in front and
 * embedded defaults behind. A read tries the cache, then the primary, fallback and module-side
 * folders, then the resources, and what it finds is cached and lent out as a counted block. A
 * write changes the file first, then the cache, and tells the listeners last. Paths are resolved
 * on first use and stay until resetFolders. A recursive mutex guards paths, ids and cache. The
 * process-wide stores must be initialised before their getters return anything but null.
 */
#include "Core/CAppData.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "Core/CCompressedData.h"
#include "Core/CFileReader.h"
#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CResources.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{
namespace
{
// The string getter and setter must agree on this type, or a stored text reads as absent.
constexpr uint32_t kStringRecordId = qrvRecordId("dstr");

CAppDataGlobal* g_globalStore = nullptr;
CAppDataGroup* g_groupStore = nullptr;
CAppDataLocal* g_localStore = nullptr;

// Each part gets a trailing slash, so M and C give "M/C/" and a record name can be appended
// directly.
CString joined(std::initializer_list<const CString*> parts)
{
    CString out;
    for (const CString* part : parts)
    {
        qrvStringAppend(out, *part);
        qrvStringAppendChar(out, '/');
    }
    return out;
}

int32_t utf8Length(uint32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Reads one record from an opened source; a failure is not the caller's concern.
bool readFrom(CInputStream& stream, CArray<uint8_t>& out, uint32_t recordId)
{
    CError* e = stream.readCompressedData(out, recordId);
    if (e == nullptr) return true;
    qrvFreeError(e);
    out.clear();
    return false;
}

bool copyBytes(CArray<uint8_t>& target, const CArray<uint8_t>& source)
{
    if (target.assign(source)) return true;
    target.clear();
    return false;
}
} // namespace

// --- CAppDataBytes ----------------------------------------------------------------------------------

struct SAppDataBlock
{
    std::atomic<int32_t> uses{1};
    CArray<uint8_t> bytes;
};

CAppDataBytes::CAppDataBytes(const CAppDataBytes& other) noexcept : m_block(other.m_block)
{
    if (m_block != nullptr) m_block->uses.fetch_add(1, std::memory_order_relaxed);
}

CAppDataBytes& CAppDataBytes::operator=(const CAppDataBytes& other) noexcept
{
    // The new reference is taken before the old one is dropped: in self-assignment a count of 1
    // goes to 2 and back, instead of reaching 0 and freeing the block still in use.
    if (other.m_block != nullptr) other.m_block->uses.fetch_add(1, std::memory_order_relaxed);
    reset();
    m_block = other.m_block;
    return *this;
}

CAppDataBytes& CAppDataBytes::operator=(CAppDataBytes&& other) noexcept
{
    if (this != &other)
    {
        reset();
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

const uint8_t* CAppDataBytes::data() const noexcept
{
    return m_block != nullptr ? m_block->bytes.data() : nullptr;
}

int32_t CAppDataBytes::count() const noexcept
{
    return m_block != nullptr ? m_block->bytes.count() : 0;
}

void CAppDataBytes::reset() noexcept
{
    // The last holder frees: what the others read was never written after they got it.
    if (m_block != nullptr && m_block->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) qrvDelete(m_block);
    m_block = nullptr;
}

bool CAppDataBytes::assign(const CArray<uint8_t>& source) noexcept
{
    reset();
    if (source.empty()) return true;
    CArray<uint8_t>* bytes = makeEmpty();
    if (bytes != nullptr && bytes->assign(source)) return true;
    reset();
    return false;
}

const CArray<uint8_t>* CAppDataBytes::array() const noexcept
{
    return m_block != nullptr ? &m_block->bytes : nullptr;
}

// Gives a fresh block with one holder, to be filled through the returned pointer. Filling must end
// before the object is copied, since other holders read the bytes without a lock. Null when memory
// runs out.
CArray<uint8_t>* CAppDataBytes::makeEmpty() noexcept
{
    reset();
    m_block = qrvNew<SAppDataBlock>();
    return m_block != nullptr ? &m_block->bytes : nullptr;
}

// --- CAppData ---------------------------------------------------------------------------------------

CAppData::CAppData(const CString& storeFolder, const CString& moduleSubfolder, const CString& defaultPrefix)
    : m_storeFolder(storeFolder), m_moduleSubfolder(moduleSubfolder), m_defaultPrefix(defaultPrefix)
{
}

CAppData::~CAppData() = default;

// The key is the address of a CString as an integer, so the string must be alive. The result is
// the same id that setData puts in its update record.
uint64_t CAppData::getNotifyId(uint64_t key)
{
    const auto* name = reinterpret_cast<const CString*>(uintptr_t(key));
    return name != nullptr ? getNameId(*name) : 0;
}

// Ids follow the order of first use and survive resetFolders. 0 means there was no memory for the
// entry. Callers here may already hold the mutex, which works only because it is recursive.
uint64_t CAppData::getNameId(const CString& name)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (const auto* node = m_nameIds.find(name)) return node->value;
    auto* node = m_nameIds.findOrInsert(name);
    if (node == nullptr) return 0;
    node->value = ++m_lastNameId;
    return node->value;
}

bool CAppData::isValidName(const CString& name)
{
    if (name.isEmpty() || name.charAt(0) == '.') return false;
    int32_t bytes = 0;
    for (int32_t i = 0; i < name.length(); ++i)
    {
        const uint32_t c = name.charAt(i);
        // Characters the file name would lose or turn into a separator could lead out of the folder.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        // The limit counts UTF-8 bytes, not characters: 100 times U+00E9 costs 200. Checking
        // inside the loop also keeps the sum from overflowing.
        bytes += utf8Length(c);
        if (bytes > kAppDataMaxNameBytes) return false;
    }
    return true;
}

// Picks the search folders. If a settings folder exists in the module's folder, it becomes the
// primary and the user's preferences the fallback; otherwise the preferences are the primary and
// there is no fallback. False when neither is available.
bool CAppData::resolvePaths()
{
    m_primaryFolder = CString();
    m_fallbackFolder = CString();
    m_moduleSideFolder = CString();
    const CString& moduleFolder = qrvModuleFolder;
    if (!moduleFolder.isEmpty())
    {
        if (!m_moduleSubfolder.isEmpty())
        {
            m_moduleSideFolder = qrvStringConcat(moduleFolder, m_moduleSubfolder);
            if (!CSystem::folderExists(m_moduleSideFolder)) m_moduleSideFolder = CString();
        }
        const int32_t slash = qrvStringFind(m_storeFolder, CString("/"));
        if (slash > 0)
        {
            // Only the first path part gets the suffix: "M/C/" has its slash at 1, so "M Settings"
            // is looked for and the primary becomes "M Settings/C/" in the module's folder. The
            // folder is not created here; its presence selects it.
            CString portable = qrvStringConcat(moduleFolder, qrvStringMid(m_storeFolder, 0, slash));
            qrvStringAppendC(portable, " Settings");
            if (CSystem::folderExists(portable))
                m_primaryFolder = qrvStringConcat(portable, qrvStringMid(m_storeFolder, slash));
        }
    }
    const CString preferences = CSystem::getUserPreferencesFolder();
    if (!m_primaryFolder.isEmpty())
    {
        if (!preferences.isEmpty()) m_fallbackFolder = qrvStringConcat(preferences, m_storeFolder);
        return true;
    }
    if (preferences.isEmpty()) return false;
    m_primaryFolder = qrvStringConcat(preferences, m_storeFolder);
    return true;
}

// Makes the next call resolve the paths anew. It also allows another try after a failed folder
// creation, which is otherwise attempted only once.
void CAppData::resetFolders()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_primaryFolder = CString();
    m_fallbackFolder = CString();
    m_moduleSideFolder = CString();
    m_pathsResolved = 0;
    m_creationTried = 0;
    m_foldersReady = 0;
    m_cache.clear();
}

void CAppData::prepareFolders()
{
    if (!m_pathsResolved)
    {
        m_pathsResolved = 1;
        if (!resolvePaths())
        {
            m_creationTried = 1;
            m_foldersReady = 0;
            return;
        }
    }
    if (m_creationTried) return;
    m_creationTried = 1;
    m_foldersReady = CSystem::createFolders(m_primaryFolder) ? 1 : 0;
}

bool CAppData::readRecord(const CString& name, CArray<uint8_t>& out, uint32_t recordId)
{
    for (const CString* folder : {&m_primaryFolder, &m_fallbackFolder, &m_moduleSideFolder})
    {
        if (folder->isEmpty()) continue;
        CFileReader file;
        CError* e = file.open(qrvStringConcat(*folder, name), false);
        if (e != nullptr)
        {
            qrvFreeError(e);
            continue;
        }
        // A file that opens but does not decode as this type ends the search, so neither a later
        // folder nor the default answers for it.
        if (!readFrom(file, out, recordId)) return false;
        // A record of no bytes (emptied by an older build or a reset) hides nothing: the next source
        // answers, as if there were no file.
        if (!out.empty()) return true;
    }
    // Defaults are embedded only: a file of the resource's name is never looked for.
    const SResourceData* resource = qrvResourceFind(qrvStringConcat(m_defaultPrefix, name));
    if (resource == nullptr) return false;
    CMemoryReaderStatic reader(resource->bytes, int32_t(resource->size));
    return readFrom(reader, out, recordId) && !out.empty();
}

void CAppData::getData(const CString& name, CArray<uint8_t>& out, uint32_t recordId, bool reload)
{
    CAppDataBytes bytes;
    getSharedData(name, bytes, recordId, reload);
    out.clear();
    // The lent bytes never change, so the copy needs no lock.
    if (!bytes.empty()) copyBytes(out, *bytes.array());
}

void CAppData::getSharedData(const CString& name, CAppDataBytes& out, uint32_t recordId, bool reload)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    out.reset();
    if (!m_pathsResolved)
    {
        m_pathsResolved = 1;
        // Reading goes on without folders, down to the embedded defaults; the mark keeps a later
        // write from trying to create an empty path.
        if (!resolvePaths()) m_creationTried = 1;
    }
    if (!isValidName(name)) return;
    const uint64_t id = getNameId(name);
    auto* cached = m_cache.find(id);
    // An empty copy is no record: the sources are asked, so that the default shows through.
    if (cached != nullptr && !reload && (cached->value.recordId != recordId || !cached->value.bytes.empty()))
    {
        // A cached record of another type leaves out empty without touching the files; only reload
        // reads them again.
        if (cached->value.recordId == recordId) out = cached->value.bytes;
        return;
    }
    CAppDataBytes fresh;
    CArray<uint8_t>* bytes = fresh.makeEmpty();
    if (bytes != nullptr && readRecord(name, *bytes, recordId))
    {
        out = std::move(fresh);
        if (id == 0) return;
        if (cached == nullptr) cached = m_cache.findOrInsert(id);
        if (cached == nullptr) return;
        cached->value.recordId = recordId;
        // The cache and the caller share one block. A later write puts a new block in the cache,
        // so the lent one stays as it was.
        cached->value.bytes = out;
        return;
    }
    // The cached copy stands in for a source that vanished, as long as it holds the asked type.
    if (cached != nullptr && cached->value.recordId == recordId) out = cached->value.bytes;
}

// Returns the file as stored, bypassing the cache, the record decoding and the embedded defaults.
// The first folder whose file opens answers; an empty file gives true with an empty array.
bool CAppData::getFileBytes(const CString& name, CArray<uint8_t>& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    out.clear();
    if (!m_pathsResolved)
    {
        m_pathsResolved = 1;
        if (!resolvePaths()) m_creationTried = 1;
    }
    if (!isValidName(name)) return false;
    for (const CString* folder : {&m_primaryFolder, &m_fallbackFolder, &m_moduleSideFolder})
    {
        if (folder->isEmpty()) continue;
        CFileReader file;
        if (CError* e = file.open(qrvStringConcat(*folder, name), false))
        {
            qrvFreeError(e);
            continue;
        }
        // Read to the end in chunks: the size a file reports is not trusted.
        uint8_t chunk[16384];
        for (;;)
        {
            int32_t n = int32_t(sizeof(chunk));
            if (CError* e = file.readPartial(chunk, n))
            {
                qrvFreeError(e);
                break;
            }
            if (n <= 0) break;
            const int32_t at = out.count();
            // Written as a subtraction because at + n could overflow int32_t before the
            // comparison.
            if (at > INT32_MAX - n || !out.setCount(at + n))
            {
                out.clear();
                return false;
            }
            std::memcpy(out.data() + at, chunk, size_t(n));
        }
        return true;
    }
    return false;
}

bool CAppData::writeRecord(const CString& name, const CArray<uint8_t>& data, uint32_t recordId)
{
    // Record names never start with ".", so the hidden temporary sibling cannot be taken for a record.
    CError* e = qrvReplaceFile(qrvStringConcat(m_primaryFolder, name),
                               [&](CFileWriter& file) { return file.writeCompressedData(data, recordId); });
    const bool written = e == nullptr;
    qrvFreeError(e);
    return written;
}

// False means the cached record is unchanged and no listener was told. Empty data is written as a
// record of no bytes, after which reads fall through to the next source or the default.
bool CAppData::setData(const CString& name, const CArray<uint8_t>& data, const void* sender,
                       uint32_t recordId)
{
    uint64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        prepareFolders();
        if (!m_foldersReady || !isValidName(name)) return false;
        id = getNameId(name);
        if (id == 0) return false;
        // Everything that needs memory is in hand before the file changes, so that a written record
        // is always cached.
        CAppDataBytes copy;
        if (!copy.assign(data)) return false;
        const bool isNew = m_cache.find(id) == nullptr;
        auto* cached = m_cache.findOrInsert(id);
        if (cached == nullptr) return false;
        if (!writeRecord(name, data, recordId))
        {
            // Only an entry made by this call is taken out again; an older one still holds the
            // previous record.
            if (isNew) m_cache.remove(cached);
            return false;
        }
        cached->value.recordId = recordId;
        cached->value.bytes = std::move(copy);
    }
    const SUpdateRecord update{sender, id};
    // The block above has released its lock by now, so a slow listener does not make other threads
    // wait for the store.
    notify(&update);
    return true;
}

// --- The three stores -------------------------------------------------------------------------------

// The global store is shared by every category of the maker.
CAppDataGlobal::CAppDataGlobal(const CString& maker, const CString& /*category*/)
    : CAppData(joined({&maker}), CString(), CString("AppDataGlobal_"))
{
}

CAppDataGroup::CAppDataGroup(const CString& maker, const CString& category)
    : CAppData(joined({&maker, &category}), CString(), CString("AppDataGroup_"))
{
}

// Of the three stores only this one names a module subfolder, so only it also searches the
// product's folder inside the module's folder.
CAppDataLocal::CAppDataLocal(const CString& maker, const CString& category, const CString& product)
    : CAppData(joined({&maker, &category, &product}), joined({&product}), CString("AppDataLocal_"))
{
}

// --- String items -----------------------------------------------------------------------------------

CString qrvAppDataGetString(CAppData* store, const CString& name, const CString& defaultText)
{
    if (store == nullptr) return defaultText;
    CArray<uint8_t> bytes;
    store->getData(name, bytes, kStringRecordId, false);
    if (bytes.empty()) return defaultText;
    CMemoryReader reader(bytes.data(), bytes.count());
    CString text;
    if (CError* e = reader.readString(text))
    {
        // Bytes that hold no readable string give an empty text, unlike a missing record, which
        // gives the default.
        qrvFreeError(e);
        return CString();
    }
    return text;
}

void qrvAppDataSetString(CAppData* store, const CString& name, const CString& text, const void* sender)
{
    if (store == nullptr) return;
    CWriteSeqBuffer buffer;
    if (CError* e = buffer.writeString(text))
    {
        qrvFreeError(e);
        return;
    }
    CArray<uint8_t> bytes;
    if (!buffer.copyTo(bytes)) return;
    store->setData(name, bytes, sender, kStringRecordId);
}

// --- Process-wide stores ----------------------------------------------------------------------------

bool qrvAppDataStoresInit(const CString& maker, const CString& category, const CString& product)
{
    // Each store is made only if missing: a repeated call keeps the existing ones whatever its
    // arguments, and a call after a failure makes just what is lacking.
    if (g_globalStore == nullptr) g_globalStore = qrvNew<CAppDataGlobal>(maker, category);
    if (g_globalStore == nullptr) return false;
    if (g_groupStore == nullptr) g_groupStore = qrvNew<CAppDataGroup>(maker, category);
    if (g_groupStore == nullptr) return false;
    if (g_localStore == nullptr) g_localStore = qrvNew<CAppDataLocal>(maker, category, product);
    return g_localStore != nullptr;
}

void qrvAppDataStoresDone() noexcept
{
    // Pointers obtained from the getters are invalid after this; clearing the globals makes the
    // getters return null and allows a new init.
    qrvDelete(g_localStore);
    g_localStore = nullptr;
    qrvDelete(g_groupStore);
    g_groupStore = nullptr;
    qrvDelete(g_globalStore);
    g_globalStore = nullptr;
}

CAppDataGlobal* qrvAppDataGlobal() noexcept
{
    return g_globalStore;
}

CAppDataGroup* qrvAppDataGroup() noexcept
{
    return g_groupStore;
}

CAppDataLocal* qrvAppDataLocal() noexcept
{
    return g_localStore;
}

} // namespace qrv
