/*
 * Runs one of several configured child processes, or a bank of copies of it, and swaps it when a
 * parameter changes. The definition parses its list into an index map once; the node looks entries
 * up there by the rounded parameter value. update compares the new index and count with the last
 * ones and, on a difference, calls tearDown before build, so old and new chains never coexist. The
 * chain array is the shared state: build fills and wires it, process and reset walk it in signal
 * order, and m_extraPorts records which further input ports are linked to its head.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include <cmath>
#include <new>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioChildProcess.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
// A chain longer than this comes only from an absurd count.
constexpr int32_t kMaxChain = 1024;

// Rounds to the nearest integer, halves away from zero (2.5 gives 3, -1.5 gives -2), and holds
// values beyond the int32_t range at its ends. A storage that is null or has no format reads as 0.
int32_t storageIndex(const CAudioParamStorage* values, uint32_t group, uint32_t element) noexcept
{
    if (values == nullptr || !values->isFormatSet()) return 0;
    return roundHalfAwaySaturated(values->getValue(group, element));
}
} // namespace

CError* CModProcessSwitchDef::initChilds()
{
    if (CError* error = CAudioProcessDefBaseInit::initChilds()) return error;
    const CString defChildName = getAttrString("def-child-name");
    defIndex = getAttrInt("def-index");
    isAllpassBank = getAttrBool("is-allpass-bank");
    CStringList list;
    qrvStringSplit(getAttrString("process-list"), list, ';', false, false);
    // An empty attribute arrives as one empty item. It means a switch without candidates, not an
    // item that lacks its ':'.
    if (list.count() == 1 && list[0]->isEmpty()) return nullptr;
    for (int32_t n = 0; n < list.count(); ++n)
    {
        const CString& item = *list[n];
        const int32_t colon = qrvStringFind(item, CString(":"));
        if (colon < 0)
            return QRV_ERROR(
                nullptr, getFullName(),
                CString("@qrvstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in "
                        "item #%1."),
                qrvStringFromInt(n));
        // Item "3:low=modA" gives index 3, child name "low" and path "modA"; "3:modA" takes the
        // default child name instead. Negative indices are refused, so a negative def-index
        // matches no entry and switches the fallback off.
        const CString indexText = qrvStringMid(item, 0, colon);
        bool ok = false;
        const int32_t index = qrvStringToInt(indexText, -1, &ok);
        if (!ok || index < 0)
            return QRV_ERROR(
                nullptr, getFullName(),
                CString("@qrvstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in "
                        "item #%2."),
                indexText, qrvStringFromInt(n));
        if (items.find(index) != nullptr)
            return QRV_ERROR(
                nullptr, getFullName(),
                CString("@qrvstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' "
                        "used in item #%2."),
                indexText, qrvStringFromInt(n));
        SProcessSwitchItem entry;
        CString path = qrvStringMid(item, colon + 1);
        const int32_t equals = qrvStringFind(path, CString("="));
        if (equals >= 0)
        {
            entry.childName = qrvStringMid(path, 0, equals);
            path = qrvStringMid(path, equals + 1);
        }
        else
        {
            entry.childName = defChildName;
        }
        if (CError* error = findObjectChecked<CAudioProcessDefBase>(&entry.definition, path))
            return QRV_PASS_ERROR(error, getFullName());
        items.set(index, entry);
    }
    return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::newProcess(CAudioProcessBase**, const CString*,
                                                    SAudioProcessContext*, uint32_t, uint32_t)
{
    return new (std::nothrow) CModProcessSwitch();
}

CModProcessSwitch::CModProcessSwitch() noexcept
{
    ownOutput = 0;
    passMoves = 1;
}

CModProcessSwitch::~CModProcessSwitch()
{
    // The chain owns its processes.
    for (CAudioProcessBase* p : m_chain)
        delete p;
}

void CModProcessSwitch::registerParams()
{
    bindParam(0, &m_indexValues, &m_indexMask);
    bindParam(1, &m_countValues, &m_countMask);
}

void CModProcessSwitch::tearDown()
{
    // Undoes build's links with the same ports and indices that made them, and destroys the
    // processes only after the last link is gone. Does nothing on an empty chain, as on the first
    // update.
    if (m_chain.empty()) return;
    CAudioProcessBase* first = m_chain[0];
    removePassThrough(0, first, 0);
    for (int32_t port : m_extraPorts)
        removePassThrough(port, first, uint32_t(port));
    m_extraPorts.clear();
    for (int32_t i = 0; i + 1 < m_chain.count(); ++i)
        m_chain[i]->disconnectOutput(m_chain[i + 1], 0, 0);
    removeOutputProcess(m_chain[m_chain.count() - 1]);
    for (CAudioProcessBase* p : m_chain)
        qrvAudioDestroyChild(p);
    m_chain.clear();
}

void CModProcessSwitch::build(const SProcessSwitchItem& item, int32_t count)
{
    auto* def = static_cast<CModProcessSwitchDef*>(definition);
    // A bank has one copy for each element index above this node's own: with count 4 and element 1
    // there are 4 - 1 - 1 = 2 copies, at elements 2 and 3. The last element gets none and its
    // chain stays empty.
    int32_t copies = def->isAllpassBank != 0 ? count - int32_t(element) - 1 : 1;
    if (copies < 1) return;
    if (copies > kMaxChain) copies = kMaxChain;
    // Children receive a pointer to this string, so it may change only while the chain is empty;
    // update tears down first.
    m_childName = item.childName.isEmpty()
                      ? getName()
                      : qrvStringConcat(qrvStringConcatC(getName(), "."), item.childName);
    const uint32_t first = element + (def->isAllpassBank != 0 ? 1u : 0u);
    for (int32_t i = 0; i < copies; ++i)
    {
        // A copy that cannot be made is left out; the chain closes over the gap.
        CAudioProcessBase* p = qrvAudioMakeChild(item.definition, &m_childName, context, group,
                                                 first + uint32_t(i), slotTable, false, false);
        if (p != nullptr && !m_chain.add(p)) qrvAudioDestroyChild(p);
    }
    if (m_chain.empty()) return;
    CAudioProcessBase* head = m_chain[0];
    addPassThrough(0, head, 0);
    for (const SAudioPort* port : inputPorts)
        if (port->number > 0 && m_extraPorts.add(port->number))
            addPassThrough(port->number, head, uint32_t(port->number));
    for (int32_t i = 0; i + 1 < m_chain.count(); ++i)
        m_chain[i]->connectOutput(m_chain[i + 1], 0, 0);
    addOutputProcess(m_chain[m_chain.count() - 1]);
}

void CModProcessSwitch::update()
{
    // Ports can come and go without a parameter change, so this runs ahead of the early returns
    // below. Port 0 is linked for as long as the chain exists and is left alone.
    if (formatChanged != 0 && !m_chain.empty())
    {
        CAudioProcessBase* head = m_chain[0];
        // Backwards, so that removeAt does not shift an entry that is still to be checked.
        for (int32_t i = m_extraPorts.count() - 1; i >= 0; --i)
        {
            const int32_t number = m_extraPorts[i];
            bool present = false;
            for (const SAudioPort* port : inputPorts)
                present = present || port->number == number;
            if (present) continue;
            removePassThrough(number, head, uint32_t(number));
            m_extraPorts.removeAt(i);
        }
        for (const SAudioPort* port : inputPorts)
        {
            if (port->number <= 0) continue;
            bool known = false;
            for (int32_t number : m_extraPorts)
                known = known || number == port->number;
            if (!known && m_extraPorts.add(port->number))
                addPassThrough(port->number, head, uint32_t(port->number));
        }
    }
    if (m_indexMask == 0 && m_countMask == 0) return;
    const int32_t index = storageIndex(m_indexValues, group, element);
    const int32_t count = storageIndex(m_countValues, group, element);
    // The starting values -99999 and -1 differ from the 0 an unset storage gives, so the first
    // pass that gets here builds.
    if (index == m_index && count == m_count) return;
    m_index = index;
    m_count = count;
    tearDown();
    auto* def = static_cast<CModProcessSwitchDef*>(definition);
    auto* node = def->items.find(index);
    // m_index keeps the requested index, not the fallback's, so the comparison above still works
    // when the default entry stands in. Without either entry the chain stays empty.
    if (node == nullptr) node = def->items.find(def->defIndex);
    if (node == nullptr) return;
    build(node->value, count);
}

void CModProcessSwitch::process()
{
    // The node's own block comes first, since the pass-through links feed the head from its input;
    // then each process runs after the one it reads from.
    processBlock();
    releaseBuffersAfterPass();
    for (CAudioProcessBase* p : m_chain)
        p->process();
}

void CModProcessSwitch::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : m_chain)
        p->reset();
}

void CModProcessSwitch::disconnect()
{
    for (CAudioProcessBase* p : m_chain)
        p->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qrv
