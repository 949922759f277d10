#pragma once
// One live parameter of a plug-in instance: values per channel group and element in three copies
// (current, default state, audio side), bound to a description.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamOwner.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/SParamChange.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamRegistry;
struct SParamSubscription;

/// A name remapping of a registry: names beginning with `from` are looked up with `to` in its place.
struct SParamNameRemap
{
    CString from;
    CString to;
};

/// A live parameter. Made and owned by its owner (the collector), which keeps it in a map node under
/// its full name; default-constructed there, then given owner and name by setOwner.
///
/// Threads: every change goes through setValue on any thread, under the value mutex (recursive, so
/// listeners and filters may change it again); the registry list has its own recursive mutex. The
/// audio-side storage is written only on the audio thread or while processing does not run, and is
/// read there without a lock.
class CAudioParam : public CCheckedObject
{
public:
    CAudioParam() noexcept;
    ~CAudioParam() override;
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    /// Owner and the full name it keeps alive; once, before the parameter is used.
    void setOwner(CAudioParamOwner* owner, const CString* name) noexcept;

    void setValue(const CAudioParamValueSpan& span, SParamLock* lock, SParamChangeContext* context);
    /// Group g becomes exactly one element holding value (float parameters with element size 1).
    void setValueSingle(uint32_t group, const void* source, SParamLock* lock, double value);
    void setStringValue(uint32_t group, uint32_t element, const CString& text, const void* source,
                        SParamLock* lock, SParamChangeContext* context);
    /// The block's bytes move into the value; the caller's block is left empty.
    void setRawValue(uint32_t group, uint32_t element, CArray<uint8_t>& data, const void* source,
                     SParamLock* lock, SParamChangeContext* context);
    CString getStringValue(uint32_t group, uint32_t element);
    void resetToDefault(int32_t group, int32_t element, SParamLock* lock, SParamChangeContext* context,
                        uint8_t fromFirst);
    void loadDefaultState(uint32_t group, int32_t element, uint8_t truncate, SParamLock* lock,
                          SParamChangeContext* context);
    /// The state block: the description's full name, then the storage record of one group or all (-1).
    void saveState(CArray<uint8_t>& out, SParamLock* lock, int32_t group);
    /// Applies a state block to the current values, or with toDefault to the default state. `read`,
    /// when given, is the block's storage record already read by the caller: when it has the format
    /// this load reads with, it stands for the block (its values may be moved out of it).
    /// `recordAt`, when not -1, is where the record starts: the caller has already skipped the name.
    CError* loadState(const CArray<uint8_t>& block, SParamLock* lock, uint8_t toDefault,
                      SParamChangeContext* context, uint32_t group, int32_t element, uint8_t truncate,
                      CAudioParamStorage* read = nullptr, int32_t recordAt = -1);
    void setInfo(const CAudioParamInfo* info, SParamLock* lock, SParamChangeContext* context);
    bool bindInfoByRemap(const SParamNameRemap* remaps, int32_t count, SParamLock* lock,
                         SParamChangeContext* context);
    void addFilter(CAudioParamFilter* filter, SParamLock* lock);
    /// Takes the filter's first entry out of the filter list.
    void removeFilter(CAudioParamFilter* filter, SParamLock* lock);
    void addRegistry(CAudioParamRegistry* registry);
    void removeRegistry(CAudioParamRegistry* registry);
    void markPresetNameUser(SParamLock* lock, uint32_t group, CAudioParamUndoData* undo);

    CAudioParamOwner* getOwner() const noexcept { return m_owner; }
    const CAudioParamInfo* getInfo() const noexcept { return m_info; }
    const CString& getName() const noexcept;
    /// Current values; read under the parameter's lock.
    const CAudioParamStorage& getValues() const noexcept { return m_values; }
    /// Default state; read under the parameter's lock.
    const CAudioParamStorage& getDefaultState() const noexcept { return m_defaultState; }
    /// Audio-side copy: written by the owner only (audio thread, or processing stopped).
    CAudioParamStorage& getAudioValues() noexcept { return m_audioValues; }
    CAudioParamRegistry* getPresetSelectorRegistry() const noexcept { return m_presetRegistry; }
    const CArray<CAudioParamFilter*>& getFilters() const noexcept { return m_filters; }
    /// A copy of the registry list, taken under the registry mutex.
    void getRegistries(CArray<CAudioParamRegistry*>& out);

    /// Locking through qrvParamLock/qrvParamUnlock; the bare mutex only for a reader that changes nothing.
    void lockValueMutex() { qrvAudioMutexLock(m_valueMutex); }
    void unlockValueMutex() { m_valueMutex.unlock(); }
    /// Locks only when free or already held by the calling thread.
    bool tryLockValueMutex() { return m_valueMutex.try_lock(); }

    /// Head and tail of the subscription list; guarded by the owner's subscription spin lock.
    SParamSubscription* subscriptionHead = nullptr;
    SParamSubscription* subscriptionTail = nullptr;

    /// A mark of the owner's for a change made on the audio thread that its queues could not hold:
    /// set while the parameter sits in the owner's chain of such parameters, linked through next.
    struct SAudioMark
    {
        std::atomic<uint8_t> set{0};
        CAudioParam* next = nullptr;
    };
    /// Listeners have yet to hear of the parameter's current values.
    SAudioMark notifyMark;
    /// The audio-side copy has yet to take the parameter's current values.
    SAudioMark resyncMark;

private:
    struct SLockScope;
    void setValueLocked(const CAudioParamValueSpan& span, SParamLock* lock, SParamChangeContext* context);
    void propagate(const CAudioParamValueSpan& span, SParamLock* lock, SParamChangeContext* context,
                   bool toRegistry);
    void setGroupSpan(const CAudioParamStorage& from, uint32_t group, uint32_t targetGroup, SParamLock* lock,
                      SParamChangeContext* context);
    void setDefaultElement(uint32_t group, uint32_t element, uint8_t truncate, SParamLock* lock,
                           SParamChangeContext* context);
    void logElementMismatch(const char* message, int32_t element, int32_t expected);

    std::recursive_mutex m_valueMutex;
    CAudioParamOwner* m_owner = nullptr;
    const CAudioParamInfo* m_info = nullptr;
    const CString* m_name = nullptr;
    CAudioParamStorage m_values;
    CAudioParamStorage m_defaultState;
    CArray<CAudioParamFilter*> m_filters;
    CAudioParamStorage m_audioValues;
    CAudioParamRegistry* m_presetRegistry = nullptr;
    std::recursive_mutex m_registryMutex;
    CArray<CAudioParamRegistry*> m_registries;
};

} // namespace qrv
