/*
 * Starts the module and makes object trees. init fills the creator registry and the resource map
 * first and builds the shared tree last, because that tree is loaded from a compiled resource.
 * Errors of these steps are logged and freed on the spot, so init itself returns null.
 * initRootObject works only once qrvSharedObject is set; both kinds of tree run loadXMLData or,
 * with an empty name, the three lifecycle steps.
 */
#include "Core/CApplication.h"

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CObject.h"

namespace qrv
{

namespace
{
const char* const kSource = "Core/CApplication";

CError* fail(CError* previous, int32_t line, const char* message)
{
    return qrvMakeError(previous, kSource, line, qrvEmptyString, message);
}

// The root's own steps, as a loaded tree would run them.
CError* runLifecycle(CObject* object)
{
    // Stops at the first step that fails and hands its error back, so createChildren never runs on
    // an object whose init failed.
    if (CError* error = object->init()) return error;
    if (CError* error = object->createChildren()) return error;
    return object->initChilds();
}
} // namespace

CError* CApplication::init(const qrvCreatorEntry* const* creatorTables, const SResourceEntry* resources,
                           const CString& sharedTreeName)
{
    qrvConsoleWrite("Initializing application...", true);
    CObject::classSetup(&qrvDefaultClassRecord());

    if (creatorTables != nullptr)
    {
        for (const qrvCreatorEntry* const* table = creatorTables; *table != nullptr; ++table)
            qrvLogAndFreeError(registerCreatorTable(*table));
    }

    if (!qrvResourceMapAddTable(qrvResourceMap(), resources))
        qrvLogAndFreeError(fail(nullptr, __LINE__, "@qrvstr_CApplication_init_OutOfMemory Out of memory."));

    qrvLogAndFreeError(initSharedObject(sharedTreeName));
    return nullptr;
}

CError* CApplication::registerCreatorTable(const qrvCreatorEntry* table)
{
    // Rows that cannot be registered are logged and skipped there; nothing is left to report.
    (void)qrvRegisterCreatorTable(table);
    return nullptr;
}

CError* CApplication::initSharedObject(const CString& name)
{
    if (qrvSharedObject != nullptr)
        return fail(nullptr, __LINE__, "@qrvstr_CApplication_initSharedObject Shared object already exists.");
    CObject* shared = new (std::nothrow) CObject();
    if (shared == nullptr)
        return fail(nullptr, __LINE__, "@qrvstr_CApplication_initSharedObject_OutOfMemory Out of memory.");
    // Set before the build and kept when the build fails, so a second call is refused while
    // initRootObject can still go on.
    qrvSharedObject = shared;
    shared->initAsRoot(nullptr);

    CError* error = name.isEmpty() ? runLifecycle(shared) : shared->loadXMLData(name, true);
    // The shared object keeps what was built: later look-ups report what is missing.
    if (error != nullptr) return fail(error, __LINE__, "");
    return nullptr;
}

CError* CApplication::initRootObject(CObject** root, const CString& name)
{
    if (qrvSharedObject == nullptr)
        return fail(nullptr, __LINE__, "@qrvstr_CApplication_initRootObject No shared object created.");
    CObject* object = new (std::nothrow) CObject();
    // Skipped when the object is null, so the one test below covers both allocations; delete on
    // null does nothing.
    CEventRegistry* registry = object != nullptr ? qrvEventRegistryInit() : nullptr;
    if (registry == nullptr)
    {
        delete object;
        return fail(nullptr, __LINE__, "@qrvstr_CApplication_initRootObject_OutOfMemory Out of memory.");
    }
    object->initAsRoot(registry);

    CError* error = name.isEmpty() ? runLifecycle(object) : object->loadXMLData(name, true);
    if (error != nullptr)
    {
        // Once initAsRoot has run, the object is taken down with destroy instead of delete.
        object->destroy();
        return fail(error, __LINE__, "");
    }
    *root = object;
    return nullptr;
}

void CApplication::finalize()
{
    qrvConsoleWrite("Finalizing application...", true);
    // Must stay the last statement, since `this` is gone afterwards.
    qrvDelete(this);
}

} // namespace qrv
