#pragma once
// The MIDI controller table of an instance ("audio:cctable"): which parameter each of the 128
// continuous controllers is assigned to, loaded from the local application-data record "ccmap".
#include <cstdint>
#include <mutex>

#include "Core/CChangeNotify.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParam;
class CAudioParamCollector;
class CAppData;

/// Most assignments a "ccmap" record may announce; each controller number holds one, so a larger
/// count is damage.
constexpr uint32_t kCCMapMaxAssignments = 4096;
constexpr int32_t kCCTableSize = 128;

/// Loaded once when its children exist and kept for the instance's lifetime. Later changes of the
/// record do not reach it. Threads: loaded on the thread that builds the tree, under its own mutex;
/// entries are read under the same mutex.
class CAudioCCTable : public CObject, public CAppDataListener<CObject>
{
public:
    CAudioCCTable() = default;
    ~CAudioCCTable() override;

    /// Attaches to the record and loads it; a load error is logged and dropped.
    CError* initChilds() override;
    void release() override;

    /// Refills the entries from the record of the local store (or of the store set for it). A
    /// damaged record ends the load with an error; the assignments read before it stay.
    CError* load();
    /// The record's later changes are not followed.
    virtual void onDataChanged();
    void onUpdate(const SUpdateRecord* update) override;

    /// The parameter assigned to a controller number, or null.
    CAudioParam* getEntry(int32_t controller);
    /// The store read in place of the process-wide local store (tests, and instances built without one).
    void setStore(CAppData* store) noexcept { m_store = store; }

private:
    CAppData* store() const noexcept;

    std::recursive_mutex m_mutex;
    CAudioParam* m_entries[kCCTableSize] = {};
    CAppData* m_store = nullptr;
    /// From the optional "param-collector"; without it no path names a parameter.
    CAudioParamCollector* m_collector = nullptr;
};

} // namespace qrv
