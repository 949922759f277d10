#pragma once
// The open, save and choose-folder dialogs of editor objects: a request is queued, the system's
// chooser runs on a later run-loop turn, and the chosen paths come back as a named event of the
// object that asked, addressed through the notify server so that a vanished owner gets nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Core/CAttrValue.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

namespace plat
{
class Chooser;
struct ChooserAnswer;
} // namespace plat

class CError;
class CObject;

/// What the caller asks for; copied into the request.
struct CFileDialogParams
{
    enum : uint32_t
    {
        kOpen = 0,
        kSave = 1,
        kChooseFolder = 2,
    };

    uint32_t mode = kOpen;
    /// Replaced by the stored last folder when there is one.
    CString initialFolder = CString(".");
    CString defaultFileName;
    /// Appended to chosen names without one; the first key of the extension map when empty.
    CString defaultExtension;
    /// Extension without the dot to its description; the keys are the allowed types.
    CTreeMap<CString, CString> extensionMap;
    bool multipleSelection = false;
    CString completionEventName;
    /// Copied into every completion event.
    CAttrMap completionParams;
    /// Application-data record of the last folder; empty keeps none, a leading '/' the global store.
    CString lastPathRecordName;
};

/// One pending dialog.
struct CFileDialogRequest
{
    /// The running chooser, once started; ending it ends the chooser.
    std::unique_ptr<plat::Chooser> chooser;
    /// True from open until close: the request's dialog exists.
    bool hasNativeDialog = false;
    CFileDialogParams params;
    CString ownerName;
    int32_t ownerRegistryId = 0;
};

/// The process's file dialog (qrvFileDialog()). Main thread only; the mutex guards the pending map
/// and the id counter against re-entry from the callbacks.
class CFileDialog
{
public:
    CFileDialog() = default;
    ~CFileDialog();
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    /// Queues a dialog for the owner; the chooser starts on the next run-loop turn. A failing read of
    /// the last-path record, or no run loop, returns the error and shows nothing. The request's id
    /// goes to id when given.
    CError* open(CObject* owner, const CFileDialogParams& params, int32_t* id = nullptr);
    /// Starts the chooser of a pending request (ids not pending do nothing). An invalid mode closes
    /// and forgets the request; a chooser that cannot be started is logged and cancelled.
    CError* handleEvent(int32_t id);
    /// Turns the chosen paths into the completion event (none for an empty list, a cancel) and
    /// queues the close for the next turn.
    void complete(int32_t id, const CStringList& paths);
    /// Ends the request's chooser and forgets the request; ids not pending do nothing.
    void close(int32_t id);

    /// The pending request of that id, or null. Valid until the request is closed.
    const CFileDialogRequest* findRequest(int32_t id);
    int32_t pendingCount();
    /// Ends every chooser and forgets every request (unload).
    void closeAll();

    CString name;

private:
    void removeRequest(int32_t id);
    void onAnswer(int32_t id, const plat::ChooserAnswer& answer);

    std::map<int32_t, std::unique_ptr<CFileDialogRequest>> m_pending;
    int32_t m_nextId = 1;
    std::recursive_mutex m_mutex;
};

CFileDialog& qrvFileDialog();

} // namespace qrv
