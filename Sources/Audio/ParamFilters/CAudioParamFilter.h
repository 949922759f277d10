#pragma once
// Parameter filters: parameters (destinations) kept computed from other parameters (sources).
#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/SParamChange.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CAudioParam;
class CAudioParamCollector;
class CAudioParamFilterDef;
class CAudioParamInfo;
class CStringList;

/// Most sources, and most destinations, of one filter.
constexpr int32_t kParamFilterMaxParams = 9;

/// One parameter during a run: its description, its current values and the lock the run holds on it
/// (its own, or the caller's when the parameter's change started the run).
struct SParamFilterEntry
{
    CAudioParam* param = nullptr;
    const CAudioParamInfo* info = nullptr;
    const CAudioParamStorage* values = nullptr;
    SParamLock lock;

    bool isFormatSet() const noexcept { return values != nullptr && values->isFormatSet(); }
    /// Value at (group, element) by the storage's reading rule: stored, else default element, else
    /// default element 0, else 0.0; 0.0 while the format is not set.
    double read(uint32_t group, uint32_t element) const noexcept
    {
        return values != nullptr ? values->readValue(group, element, 0) : 0.0;
    }
};

/// A filter of a process node: made by its definition's newFilter, initialised with the resolved
/// parameter names, attached to its sources (it then runs once), and owned by the node until the node
/// is destroyed, which detaches it. Destinations keep their last values.
///
/// Threads: a run happens on the thread that changed a source (editor, host or audio side), inside
/// that change's parameter lock; it locks the sources, then the destinations, in list order, and
/// releases them in reverse. Attaching and destruction take the same order. A run allocates only
/// from the framework's pools (destination values beyond a few elements per group).
class CAudioParamFilter : public CQrvMemAllocator
{
public:
    CAudioParamFilter() noexcept = default;
    ~CAudioParamFilter() override;
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    /// Keeps the definition and collector, checks the counts and resolves every name through the
    /// collector's remapping (which makes missing parameters, so it never fails).
    virtual CError* init(CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                         const CStringList& sourceNames, const CStringList& destinationNames);
    virtual int32_t getMinSrcCount() const = 0;
    virtual int32_t getMinDstCount() const = 0;
    /// Recomputes the destinations for a change of a source. The base computes element by element
    /// through computeElement.
    virtual void apply(SParamFilterEntry* sources, SParamFilterEntry* destinations,
                       const CAudioParamValueSpan& span, SParamChangeContext* context);
    /// Writes the destination values of element (group, element) to out; returns how many it wrote.
    virtual int32_t computeElement(SParamFilterEntry* sources, uint32_t group, uint32_t element, double* out);

    /// Adds the filter to every source's filter list (each runs it once over its whole content).
    void attach();
    /// Called by a source after each change, inside the caller's lock.
    void run(SParamLock* callerLock, const CAudioParamValueSpan& span, SParamChangeContext* context);

    bool isAttached() const noexcept { return m_attached; }
    CAudioParamFilterDef* getDefinition() const noexcept { return m_definition; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    const CArray<CAudioParam*>& getSources() const noexcept { return m_sources; }
    const CArray<CAudioParam*>& getDestinations() const noexcept { return m_destinations; }

protected:
    /// Sets one destination to a single value in element 0 of the group (the bypass kinds' result).
    static void setSingleResult(SParamFilterEntry& destination, uint32_t group,
                                const CAudioParamValueSpan& span, double value, SParamChangeContext* context);

private:
    /// Fills and locks the entries of a list; false (nothing left locked) when a format is not set or
    /// a parameter placed before position tryBefore of the lock order stays held by another thread.
    /// firstPosition is the list's first position in that order (sources, then destinations).
    static bool lockEntries(const CArray<CAudioParam*>& params, SParamFilterEntry* entries,
                            SParamLock* callerLock, int32_t firstPosition, int32_t tryBefore);
    /// Position of the caller's parameter in the lock order, or -1.
    int32_t callerPosition(const SParamLock* callerLock) const noexcept;
    static void unlockEntries(SParamFilterEntry* entries, int32_t count);

    bool m_attached = false;
    CAudioParamFilterDef* m_definition = nullptr;
    CAudioParamCollector* m_collector = nullptr;
    CArray<CAudioParam*> m_sources;
    CArray<CAudioParam*> m_destinations;
};

} // namespace qrv
