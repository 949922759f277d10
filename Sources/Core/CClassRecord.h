#pragma once
// Class records (a class's attribute and event handlers by name) and the creator registry that
// maps every creator tag to its create function and class record.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CError;
class CObject;

using EventHandler = CError* (*)(CObject* object);
using EventHandlerArgs = CError* (*)(CObject* object, CAttrMap& arguments);

/// One event of a class: the handler with or without arguments, as the flag says.
struct SEventEntry
{
    EventHandler handler = nullptr;
    EventHandlerArgs handlerArgs = nullptr;
    uint8_t takesArguments = 0;
};

/// The handler maps of one class, shared by pointer by every object of the class. Filled once by
/// the class setup during start-up and only read afterwards (no lock).
class CClassRecord
{
public:
    CTreeMap<CString, AttrHandler> attrHandlers;
    CTreeMap<CString, SEventEntry> eventHandlers;
};

using CreateFunction = CObject* (*)();
using ClassSetupFunction = void (*)(CClassRecord* record);

/// One row of a creator table; a table ends with a row whose create function is null.
struct qrvCreatorEntry
{
    const char* tag;
    CreateFunction create;
    ClassSetupFunction classSetup;
};

/// A registered tag.
struct SCreatorInfo
{
    CreateFunction create = nullptr;
    CClassRecord* record = nullptr;
};

/// Tag to create function and class record. Filled at start-up, read-only afterwards.
CTreeMap<CString, SCreatorInfo>& qrvCreatorMap();
/// The class records made by registration, owned for the module's lifetime.
CObjArray<CClassRecord>& qrvClassRecordList();
/// The record of tree roots and of plain objects made for tags without a creator; holds the
/// "release-child-bridged" event of every object.
CClassRecord& qrvDefaultClassRecord();

/// Appends a new, empty class record to the list; null when out of memory.
CClassRecord* qrvClassRecordListAdd();
/// Entry of an attribute / event name in a record's map, inserted when missing; null when out of memory.
AttrHandler* qrvClassAttrMapGet(CTreeMap<CString, AttrHandler>& map, const CString& name);
SEventEntry* qrvClassEventMapGet(CTreeMap<CString, SEventEntry>& map, const CString& name);
/// Class setups: set a named attribute handler, or an event handler without / with arguments
/// (the entry is replaced whole). Out of memory leaves the record as it was.
void qrvClassSetAttr(CClassRecord* record, const char* name, AttrHandler handler);
void qrvClassSetEvent(CClassRecord* record, const char* name, EventHandler handler);
void qrvClassSetEventArgs(CClassRecord* record, const char* name, EventHandlerArgs handler);

/// Adds a tag; an error when the tag is already registered (the first registration stays).
CError* qrvRegisterCreator(const CString& tag, CreateFunction create, CClassRecord* record);
/// Registers every row of a table with a class record of its own. A row whose tag is already
/// registered is written to the log and skipped; the rows after it are still registered.
/// Returns the number of rows skipped.
int32_t qrvRegisterCreatorTable(const qrvCreatorEntry* table);
/// The registered creator of a tag, or null.
const SCreatorInfo* qrvFindCreator(const CString& tag);

/// Create function of a class: a new object from the pools, or null when out of memory.
template <class T> CObject* qrvCreateObject()
{
    return new (std::nothrow) T();
}

} // namespace qrv
