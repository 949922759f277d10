/*
 * Fills a fixed array with the parameters assigned to MIDI controllers, read from a stored
 * application-data record. initChilds finds the collector first and then runs load, because load
 * turns each stored path into a parameter through m_collector. load and getEntry share a recursive
 * mutex, so a reader never sees a half-filled table. The object registers for changes of the
 * record, yet both callbacks are empty, so the entries stay as the last load left them.
 */
#include "Audio/CAudioCCTable.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamData.h"
#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CCompressedData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace qrv
{

namespace
{
const CString kRecordName("ccmap");
constexpr uint32_t kRecordId = qrvRecordId("adat");
/// A controller number and an empty path.
constexpr int64_t kMinAssignmentBytes = 8;
} // namespace

CAudioCCTable::~CAudioCCTable()
{
    setNotifier(nullptr, 0);
}

CAppData* CAudioCCTable::store() const noexcept
{
    return m_store != nullptr ? m_store : qrvAppDataLocal();
}

CError* CAudioCCTable::initChilds()
{
    if (CError* e = CObject::initChilds()) return QRV_PASS_ERROR(e, getFullName());
    setOwner(this);
    // Parameters live in the collector's name map, not in the tree: a path is a parameter's full name.
    CAudioParamCollector* collector = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&collector, CString("param-collector"), false))
        return QRV_PASS_ERROR(e, getFullName());
    m_collector = collector;
    if (CAppData* data = store()) setNotifier(data, qrvAppDataNameKey(kRecordName));
    qrvLogAndFreeError(load());
    return nullptr;
}

void CAudioCCTable::release()
{
    setNotifier(nullptr, 0);
    CObject::release();
}

void CAudioCCTable::onDataChanged() {}

void CAudioCCTable::onUpdate(const SUpdateRecord*) {}

CAudioParam* CAudioCCTable::getEntry(int32_t controller)
{
    if (controller < 0 || controller >= kCCTableSize) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_entries[controller];
}

// The record holds a 32-bit count, then for each assignment a 32-bit controller number and a path
// string. The entries are cleared first, so a missing store or an empty record leaves the whole
// table null.
CError* CAudioCCTable::load()
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (CAudioParam*& entry : m_entries)
        entry = nullptr;
    CAppData* data = store();
    if (data == nullptr) return nullptr;
    CArray<uint8_t> body;
    data->getData(kRecordName, body, kRecordId, false);
    if (body.empty()) return nullptr;
    CMemoryReader reader(body.data(), body.count());
    uint32_t count = 0;
    if (CError* e = reader.read(&count, 4)) return QRV_PASS_ERROR(e, getFullName());
    // A count the bytes cannot hold is damage: refused before any assignment is read.
    const int64_t remaining = qrvStreamRemaining(reader);
    // With 20 bytes left, a count of 3 needs at least 24 and is refused, while 2 passes. A
    // negative remaining size skips this test and leaves the reads below to fail.
    if (count > kCCMapMaxAssignments || (remaining >= 0 && int64_t(count) * kMinAssignmentBytes > remaining))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioCCTable_load_CountError Invalid assignment count %1",
                         qrvStringFromInt64(int64_t(count)));
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t controller = 0;
        CString path;
        if (CError* e = reader.read(&controller, 4)) return QRV_PASS_ERROR(e, getFullName());
        // Read before the range check, so that a skipped assignment still leaves the reader at the
        // next one.
        if (CError* e = reader.readString(path)) return QRV_PASS_ERROR(e, getFullName());
        // Controller numbers past the table name no controller.
        if (controller >= uint32_t(kCCTableSize)) continue;
        // A controller listed twice takes the result of its last path.
        m_entries[controller] = m_collector != nullptr ? m_collector->findParam(path) : nullptr;
    }
    return nullptr;
}

} // namespace qrv
