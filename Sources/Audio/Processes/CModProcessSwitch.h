#pragma once
// The process switch ("audio:modProcessSwitch"): one of several process definitions, chosen by a
// parameter, built as the node's only child (or a bank of copies of it).
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioParamStorage;

struct SProcessSwitchItem
{
    CString childName;
    CAudioProcessDefBase* definition = nullptr;
};

/// Lists the candidates by index ("process-list"); read-only once the tree is set up.
class CModProcessSwitchDef : public CAudioProcessDefBase
{
public:
    CError* initChilds() override;
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;

    int32_t defIndex = 0;
    CTreeMap<int32_t, SProcessSwitchItem> items;
    uint8_t isAllpassBank = 0;
};

/// Builds the chosen definition as its chain (one process, or with "is-allpass-bank" one copy per
/// element index above its own) and rebuilds it when the index or count changes. Composite: its
/// input reaches the chain by pass-through links, the chain's last process is its output process.
///
/// Threads: the thread that runs the blocks; rebuilds happen there inside update.
class CModProcessSwitch : public CAudioProcessBase
{
public:
    CModProcessSwitch() noexcept;
    ~CModProcessSwitch() override;

    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;
    void registerParams() override;

    /// The working processes of the chain, input first.
    const CArray<CAudioProcessBase*>& getChain() const noexcept { return m_chain; }
    const CArray<int32_t>& getExtraPorts() const noexcept { return m_extraPorts; }
    const CString& getChildName() const noexcept { return m_childName; }

private:
    void tearDown();
    void build(const SProcessSwitchItem& item, int32_t count);

    CAudioParamStorage* m_indexValues = nullptr;
    uint32_t m_indexMask = 0;
    CAudioParamStorage* m_countValues = nullptr;
    uint32_t m_countMask = 0;
    int32_t m_index = -99999;
    int32_t m_count = -1;
    CString m_childName;
    CArray<CAudioProcessBase*> m_chain;
    CArray<int32_t> m_extraPorts;
};

} // namespace qrv
