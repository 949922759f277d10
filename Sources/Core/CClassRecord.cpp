/*
 * Keeps the shared tables behind object creation: a tag leads to a create function and a class
 * record, and the record leads from attribute and event names to handlers. Registering a table
 * makes a record for a row, lets the row's class setup fill it through the setter functions, then
 * files the tag in the creator map, where later lookups find it. The map, the record list and the
 * default record are function-local statics, so they are built on first call and do not depend on
 * the order of static initialisers.
 */
#include "Core/CClassRecord.h"

#include <cstdio>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CObject.h"

namespace qrv
{

CTreeMap<CString, SCreatorInfo>& qrvCreatorMap()
{
    static CTreeMap<CString, SCreatorInfo> map;
    return map;
}

CObjArray<CClassRecord>& qrvClassRecordList()
{
    static CObjArray<CClassRecord> list;
    return list;
}

CClassRecord& qrvDefaultClassRecord()
{
    // Filled on first use so that objects made before (or without) the application's start-up
    // still answer "release-child-bridged".
    static CClassRecord record = []
    {
        CClassRecord r;
        CObject::classSetup(&r);
        return r;
    }();
    return record;
}

CClassRecord* qrvClassRecordListAdd()
{
    // Creator entries keep this pointer, so a record has to stay at its address while the list
    // grows.
    return qrvClassRecordList().addNew();
}

AttrHandler* qrvClassAttrMapGet(CTreeMap<CString, AttrHandler>& map, const CString& name)
{
    auto* node = map.findOrInsert(name);
    return node != nullptr ? &node->value : nullptr;
}

SEventEntry* qrvClassEventMapGet(CTreeMap<CString, SEventEntry>& map, const CString& name)
{
    auto* node = map.findOrInsert(name);
    return node != nullptr ? &node->value : nullptr;
}

void qrvClassSetAttr(CClassRecord* record, const char* name, AttrHandler handler)
{
    if (AttrHandler* entry = qrvClassAttrMapGet(record->attrHandlers, CString(name))) *entry = handler;
}

void qrvClassSetEvent(CClassRecord* record, const char* name, EventHandler handler)
{
    // Replacing the whole entry also clears the other kind of handler, so the last setup call for
    // a name decides whether the event takes arguments.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString(name)))
        *entry = SEventEntry{handler, nullptr, 0};
}

void qrvClassSetEventArgs(CClassRecord* record, const char* name, EventHandlerArgs handler)
{
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString(name)))
        *entry = SEventEntry{nullptr, handler, 1};
}

CError* qrvRegisterCreator(const CString& tag, CreateFunction create, CClassRecord* record)
{
    auto& map = qrvCreatorMap();
    // Looked up first, so a duplicate tag returns an error and leaves the existing create function
    // and record in force.
    if (map.find(tag) != nullptr)
        return qrvMakeError(nullptr, "Core/CObject", __LINE__, qrvEmptyString,
                            "@qrvstr_CObject_registerCreator Creator for '%1' has already been registered.",
                            tag);
    if (!map.set(tag, SCreatorInfo{create, record}))
        return qrvMakeError(nullptr, "Core/CObject", __LINE__, qrvEmptyString,
                            "@qrvstr_CObject_registerCreator_OutOfMemory Out of memory registering '%1'.",
                            tag);
    return nullptr;
}

int32_t qrvRegisterCreatorTable(const qrvCreatorEntry* table)
{
    int32_t skipped = 0;
    // The null create function ends the table, not the empty tag. A null table registers nothing
    // and returns 0.
    for (const qrvCreatorEntry* row = table; row != nullptr && row->create != nullptr; ++row)
    {
        CClassRecord* record = qrvClassRecordListAdd();
        CError* error = nullptr;
        if (record == nullptr)
        {
            error =
                qrvMakeError(nullptr, "Core/CObject", __LINE__, qrvEmptyString,
                             "@qrvstr_CObject_registerCreator_OutOfMemory Out of memory registering '%1'.",
                             CString(row->tag));
        }
        else
        {
            // Setup runs before the tag is filed, so a record reached through the map already has
            // its handlers.
            if (row->classSetup != nullptr) row->classSetup(record);
            error = qrvRegisterCreator(CString(row->tag), row->create, record);
        }
        if (error != nullptr)
        {
            // One bad row must not cost the rest of the table its creators.
            qrvLogAndFreeError(
                qrvMakeError(error, "Core/CApplication", __LINE__, qrvEmptyString, qrvEmptyString));
            ++skipped;
        }
    }
    return skipped;
}

const SCreatorInfo* qrvFindCreator(const CString& tag)
{
    auto* node = qrvCreatorMap().find(tag);
    return node != nullptr ? &node->value : nullptr;
}

} // namespace qrv
