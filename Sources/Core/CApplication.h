#pragma once
// The module-wide application object: fills the creator registry and the resource map at start-up,
// owns the shared object tree and makes the roots of the instance and editor trees.
#include "Core/CClassRecord.h"
#include "Core/CResources.h"
#include "Core/CString.h"

namespace qrv
{

class CError;
class CObject;

/// One instance, made from the pools by the bootstrap and freed by finalize when the module is
/// unloaded; it holds no data, its existence marks a started application.
///
/// Threads: init runs on the loading thread before any other framework thread exists; afterwards the
/// registries it filled are only read. initRootObject may run on any host thread (it changes only
/// the event-registry id map, under that map's mutex).
class CApplication
{
public:
    /// Registers the module's creator tables (qrvCreatorTables), copies its resource table into the
    /// resource map and builds the shared tree from "SharedData.xml". Failures are written to the
    /// log; returns none. Defined with the bootstrap, so only a module links it.
    CError* init();
    /// As init, with the given tables (a null-ended list of creator tables, and a resource table).
    CError* init(const qrvCreatorEntry* const* creatorTables, const SResourceEntry* resources,
                 const CString& sharedTreeName);

    /// Registers every row of a creator table, each with a class record of its own. A row whose tag
    /// is taken is written to the log and skipped; the rows after it are still registered.
    CError* registerCreatorTable(const qrvCreatorEntry* table);
    /// Builds the shared tree from the compiled tree resource of that name; with an empty name the
    /// shared object runs its own init, createChildren and initChilds. Fails when the tree exists.
    CError* initSharedObject(const CString& name);
    /// Makes a new tree root with its own event registry, loaded from the compiled tree of that name
    /// (or taken through its lifecycle when the name is empty), and hands it to the caller, who
    /// destroys it with CObject::destroy. On failure nothing is written to `root`.
    CError* initRootObject(CObject** root, const CString& name);
    /// Writes "Finalizing application..." to the log and frees this object. The shared tree and the
    /// registries stay until their globals are torn down.
    void finalize();
};

/// The application object, null until the bootstrap made it and again once it is finalised.
/// Defined beside the module's static initialiser: a module that reads it links the initialiser.
extern CApplication* qrvApplication;

} // namespace qrv

/// The module's creator tables in the order they are registered, ended by null. Each library with
/// tags of its own exports one table (Core's is qrvCoreCreatorTable); the module's main unit defines
/// this list naming the table of every library it links. A module without it does not link.
extern "C" const qrv::qrvCreatorEntry* const qrvCreatorTables[];
