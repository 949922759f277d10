/*
 * Applies a group copy or a group reset to a list of bridges gathered once in initChilds. Both
 * event handlers take the same path: ask the selector for the shown group, create undo data on the
 * client, hand its number to each bridge that resolves, then submit it. The list stores names
 * instead of pointers, so bridges are looked up anew for each operation. classSetup connects the
 * event names to the virtual handlers through the thunks.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace qrv
{

namespace
{

// The thunks give the event table plain functions. The casts hold because classSetup enters them
// in this class's record.
CError* copyThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CParamGroupController*>(object)->onCopyGroupFrom(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* groupChangeThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CParamGroupController*>(object)->onGroupChange(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* resetThunk(CObject* object)
{
    if (CError* error = static_cast<CParamGroupController*>(object)->onResetGroup())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

} // namespace

CParamGroupController::~CParamGroupController() = default;

CObject* CParamGroupController::create()
{
    return qrvCreateObject<CParamGroupController>();
}

void CParamGroupController::classSetup(CClassRecord* record)
{
    // Each entry below fills one of two handler slots, the first for a function without arguments
    // and the second for one that takes the map; the last number, 0 or 1, has to match.
    CObject::classSetup(record);
    *qrvClassEventMapGet(record->eventHandlers, CString("copy-group-from")) =
        SEventEntry{nullptr, copyThunk, 1};
    *qrvClassEventMapGet(record->eventHandlers, CString("group-change")) =
        SEventEntry{nullptr, groupChangeThunk, 1};
    *qrvClassEventMapGet(record->eventHandlers, CString("reset-group")) = SEventEntry{resetThunk, nullptr, 0};
}

CError* CParamGroupController::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    m_groupSelector.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("group-selector"));
    m_groupSelector.reportMissing = true;
    for (int32_t i = 0; i < children().count(); ++i)
    {
        CObject* child = children()[i];
        const CString bridgePath = child->getAttrString("bridge");
        if (!bridgePath.isEmpty())
        {
            // Resolved from the child because resolve later searches from this controller, where a
            // relative path could lead elsewhere. A child with "bridge" set is done here, and its
            // "object" is not read.
            m_bridgeLinks.push_back(SBridgeLink{child->resolveName(bridgePath)});
            continue;
        }
        const CString objectPath = child->getAttrString("object");
        if (objectPath.isEmpty()) continue;
        // Copies the links the other controller holds at this moment, so its own initChilds must
        // have run earlier. Its path is looked up from this controller, not from the child. A
        // reference to itself is skipped, since appending to the vector being looped over would
        // invalidate the loop's iterators.
        if (auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath)))
            if (other != this)
                for (const SBridgeLink& link : other->m_bridgeLinks)
                    m_bridgeLinks.push_back(link);
    }
    return nullptr;
}

void CParamGroupController::release()
{
    m_bridgeLinks.clear();
    m_interfaceClient.clear();
    m_groupSelector.clear();
    CObject::release();
}

// Gives null when the name finds no object or one of another type; copy and reset then pass over
// that link.
CParamBridge* CParamGroupController::resolve(const SBridgeLink& link)
{
    return dynamic_cast<CParamBridge*>(findObject(link.fullName));
}

// There is nothing to update here, because copy and reset ask the selector for the group when they
// run.
CError* CParamGroupController::onGroupChange(CAttrMap&)
{
    return nullptr;
}

// The source group comes from the event's text, the destination from the selector.
CError* CParamGroupController::onCopyGroupFrom(CAttrMap& arguments)
{
    CString text = qrvAttrGetString(*qrvAttrMapGet(arguments, "text"));
    // Scans from the end and keeps what follows the last semicolon, so "Drums;3" becomes "3". Text
    // without a semicolon is used whole.
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (text.charAt(i) == ';')
        {
            text = qrvStringMid(text, i + 1);
            break;
        }
    // Text that is no number becomes 0 and is turned away below. n counts from one and d from
    // zero, so "3" means index 2, and with group 2 shown the copy would be onto itself and is
    // skipped.
    const int32_t n = qrvStringToInt(text, 0);
    CParamGroupSelector* selector = m_groupSelector.getChecked();
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (selector == nullptr || client == nullptr) return nullptr;
    const int32_t d = selector->getGroup();
    // No group shown: nothing to copy into.
    if (n <= 0 || d < 0 || n - 1 == d) return nullptr;
    const int32_t s = n - 1;
    // Builds the undo title: groups named A and B with the title "EQ" give "Group A to B copy
    // (EQ)".
    CString title("Group ");
    qrvStringAppend(title, client->getGroupName(uint32_t(s)));
    qrvStringAppendC(title, " to ");
    qrvStringAppend(title, client->getGroupName(uint32_t(d)));
    qrvStringAppendC(title, " copy");
    const CString& own = getAttrString("title");
    if (!own.isEmpty())
    {
        qrvStringAppendC(title, " (");
        qrvStringAppend(title, own);
        qrvStringAppendC(title, ")");
    }
    // Created before the first bridge changes a value, so that all bridges get the same number. If
    // the result is 0xFFFFFFFF the bridges still run, receiving it as -1, and nothing is
    // submitted.
    const uint32_t u = client->createUndoData(title, false, 0xFFFFFFFF);
    for (const SBridgeLink& link : m_bridgeLinks)
        if (CParamBridge* bridge = resolve(link)) bridge->changeGroupValues(s, d, int32_t(u));
    // Submitted after the last bridge, so the entry spans the whole copy.
    if (u != 0xFFFFFFFF) client->submitUndoData(u, CString());
    return nullptr;
}

CError* CParamGroupController::onResetGroup()
{
    CParamGroupSelector* selector = m_groupSelector.getChecked();
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (selector == nullptr || client == nullptr) return nullptr;
    const int32_t g = selector->getGroup();
    // With no group shown a reset would reach every group under a title naming none.
    if (g < 0) return nullptr;
    // With the title "EQ" and a group named A this becomes "EQ (A) reset"; without a title it is
    // "Group A reset".
    CString title;
    const CString& own = getAttrString("title");
    if (!own.isEmpty())
    {
        title = own;
        qrvStringAppendC(title, " (");
        qrvStringAppend(title, client->getGroupName(uint32_t(g)));
        qrvStringAppendC(title, ") reset");
    }
    else
    {
        title = CString("Group ");
        qrvStringAppend(title, client->getGroupName(uint32_t(g)));
        qrvStringAppendC(title, " reset");
    }
    // The same sequence as in the copy: one number for all bridges, submitted after the loop
    // unless it is 0xFFFFFFFF.
    const uint32_t u = client->createUndoData(title, false, 0xFFFFFFFF);
    for (const SBridgeLink& link : m_bridgeLinks)
        if (CParamBridge* bridge = resolve(link)) bridge->resetValues(g, -1, int32_t(u), false, false);
    if (u != 0xFFFFFFFF) client->submitUndoData(u, CString());
    return nullptr;
}

} // namespace qrv
