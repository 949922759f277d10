/*
 * Runs file choosers as numbered requests, held in one pending map from open until close. Control
 * moves across run-loop turns: open stores the request and posts handleEvent, which starts a
 * chooser through the window system or, without one, as a separate process. The chooser's answer
 * passes through onAnswer to complete, which notifies the owner and posts close. These steps share
 * only the id and look the request up again, so one closed in between ends without an event.
 */
#include "UI/CFileDialog.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CStartupSteps.h"
#include "Core/CStringReplace.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/PlatWindow.h"
#include "Platform/RunLoop.h"

namespace qrv
{

namespace
{

const char* const kFileDialogSource = "UI/CFileDialog";
constexpr uint32_t kLastPathRecordId = qrvRecordId("adat");

// The store and record name of a last-path record name.
CAppData* lastPathStore(const CString& recordName, CString& name)
{
    // The leading '/' is only a marker: "/samples" gives the record "samples" in the global store,
    // while "samples" gives the same name in the local one. Both open and complete resolve the
    // record here, so the folder is read back from where it was written.
    if (recordName.length() > 0 && recordName.charAt(0) == '/')
    {
        name = qrvStringMid(recordName, 1);
        return qrvAppDataGlobal();
    }
    name = recordName;
    return qrvAppDataLocal();
}

bool hasExtension(const CString& name)
{
    // A dot anywhere counts, so "take.1" is taken to have an extension already.
    for (int32_t i = 0; i < name.length(); ++i)
        if (name.charAt(i) == '.') return true;
    return false;
}

CString withDefaultExtension(const CString& name, const CFileDialogParams& params)
{
    // "mix" with the default "wav" becomes "mix.wav"; an empty name stays empty instead of turning
    // into ".wav".
    if (params.defaultExtension.isEmpty() || name.isEmpty() || hasExtension(name)) return name;
    return qrvStringConcat(qrvStringConcatC(name, "."), params.defaultExtension);
}

void setText(CAttrMap& map, const CString& key, const CString& text)
{
    if (CAttrValue* v = qrvAttrMapGet(map, key)) qrvAttrStore(*v, CAttrValue::ofString(text));
}

void setInt(CAttrMap& map, const char* key, int32_t value)
{
    if (CAttrValue* v = qrvAttrMapGet(map, key)) qrvAttrStore(*v, CAttrValue::ofInt(value));
}

void postToLoop(std::function<void()> task)
{
    // Without an attached run loop the task is logged and lost, and the caller is not told.
    if (!plat::postToAttachedRunLoop(std::move(task)))
        qrvLogWithContext("No run loop: a file dialog step is dropped.", qrvEmptyString);
}

// Made on first use and destroyed by the unload step, while the pools still exist; a module that
// never showed a dialog makes none at unload.
std::mutex g_dialogMutex;
CFileDialog* g_dialog = nullptr;

void tearDownFileDialog()
{
    CFileDialog* dialog;
    {
        // Only the pointer is taken under the lock. The destructor ends choosers, and that work
        // runs after the lock is released; deleting null does nothing when no dialog was made.
        std::lock_guard<std::mutex> guard(g_dialogMutex);
        dialog = std::exchange(g_dialog, nullptr);
    }
    delete dialog; // ends the requests still open
}

} // namespace

QRV_STARTUP_STEP(g_fileDialogStep, kStepNotifyServer, "file dialog", nullptr, tearDownFileDialog);

CFileDialog& qrvFileDialog()
{
    // Holding the lock over both the check and the creation keeps two first callers from each
    // making a dialog.
    std::lock_guard<std::mutex> guard(g_dialogMutex);
    if (g_dialog == nullptr) g_dialog = new CFileDialog;
    return *g_dialog;
}

CFileDialog::~CFileDialog()
{
    closeAll();
}

CError* CFileDialog::open(CObject* owner, const CFileDialogParams& params, int32_t* requestId)
{
    auto request = std::make_unique<CFileDialogRequest>();
    request->hasNativeDialog = true;
    request->params = params;
    if (owner != nullptr)
    {
        request->ownerName = owner->getFullName();
        request->ownerRegistryId = owner->getEventRegistryId();
    }
    CFileDialogParams& p = request->params;
    // Only a save turns these characters into spaces, as they cannot stand in a proposed name:
    // "a/b?" becomes "a b ".
    if (p.mode == CFileDialogParams::kSave)
        for (const char* bad : {"|", "\\", "/", "*", "\"", ">", "<", "?"})
            qrvStringReplaceAll(p.defaultFileName, bad, CString(" "));
    if (p.defaultExtension.isEmpty() && !p.extensionMap.empty())
        p.defaultExtension = p.extensionMap.begin()->key;

    // Read before the request enters the map, so a failing read returns with nothing to undo. An
    // empty record leaves the caller's initial folder in place.
    if (!p.lastPathRecordName.isEmpty())
    {
        CString recordName;
        if (CAppData* store = lastPathStore(p.lastPathRecordName, recordName))
        {
            CArray<uint8_t> bytes;
            store->getData(recordName, bytes, kLastPathRecordId, false);
            if (!bytes.empty())
            {
                CMemoryReader reader(bytes.data(), bytes.count());
                CString folder;
                if (CError* error = reader.readString(folder))
                    return qrvMakeError(error, kFileDialogSource, __LINE__, qrvEmptyString, qrvEmptyString);
                p.initialFolder = folder;
            }
        }
    }

    int32_t id = 0;
    {
        // The request has to be in the map before the task is posted, since the task carries
        // nothing but the id to find it by.
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        id = m_nextId++;
        m_pending[id] = std::move(request);
    }
    if (requestId != nullptr) *requestId = id;
    if (plat::postToAttachedRunLoop(
            [this, id]
            {
                if (CError* error = handleEvent(id)) qrvLogAndFreeError(error);
            }))
        return nullptr;
    // The task will not run, so the request would otherwise stay pending for good.
    removeRequest(id);
    return qrvMakeError(nullptr, kFileDialogSource, __LINE__, qrvEmptyString,
                        "@qrvstr_CFileDialog_open_NoRunLoop No run loop to show the file dialog.");
}

// Copies what the chooser needs under the lock, starts it with the lock released, then locks again
// to hand it to the request. A request that already has a chooser is left alone, so a repeated
// call starts no second one.
CError* CFileDialog::handleEvent(int32_t id)
{
    plat::ChooserRequest request;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end() || it->second->chooser) return nullptr;
        const CFileDialogParams& p = it->second->params;
        if (p.mode > CFileDialogParams::kChooseFolder)
        {
            // Left pending it would never end: the request is closed and forgotten.
            m_pending.erase(it);
            return qrvMakeError(nullptr, kFileDialogSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
        }
        request.mode = p.mode;
        request.initialFolder = qrvStringToUtf8(p.initialFolder);
        request.defaultName = qrvStringToUtf8(p.defaultFileName);
        for (const auto& node : p.extensionMap)
            request.extensions.push_back(qrvStringToUtf8(node.key));
        // Multiple selection counts only when opening. The same test in onAnswer decides the form
        // of the path list, so the two must stay alike.
        request.multiple = p.mode == CFileDialogParams::kOpen && p.multipleSelection;
    }

    // May be called before startChooser or startChooserProcess returns, so it relies on the id and
    // not on the chooser being stored.
    auto onDone = [this, id](plat::ChooserAnswer answer) { onAnswer(id, answer); };
    std::string error;
    std::unique_ptr<plat::Chooser> chooser;
    if (plat::WindowSystem* system = plat::windowSystem())
        chooser = system->startChooser(request, onDone, error);
    else if (plat::RunLoop* loop = plat::attachedRunLoop())
        chooser = plat::startChooserProcess(*loop, request, onDone, error);
    else
        error = "No run loop for the file chooser.";
    // An empty list is how a cancel is passed on: complete then sends no event and only queues the
    // close.
    if (!chooser)
    {
        qrvLogWithContext(("File dialog cancelled: " + error).c_str(), qrvEmptyString);
        complete(id, CStringList());
        return nullptr;
    }
    // If the request is gone by now, the local chooser is destroyed on return, after this guard
    // has released the lock.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_pending.find(id);
    // The answer may already have come, and the close with it.
    if (it != m_pending.end()) it->second->chooser = std::move(chooser);
    return nullptr;
}

// Builds the list that complete reads by its length: one entry is a full path, several are a
// folder followed by bare names. A cancelled or empty answer leaves it empty; a failure text is
// logged but does not by itself discard paths.
void CFileDialog::onAnswer(int32_t id, const plat::ChooserAnswer& answer)
{
    if (!answer.failure.empty()) qrvLogWithContext(answer.failure.c_str(), qrvEmptyString);
    CStringList paths;
    if (!answer.cancelled && !answer.paths.empty())
    {
        const CFileDialogRequest* request = findRequest(id);
        const bool multiple = request != nullptr && request->params.mode == CFileDialogParams::kOpen &&
                              request->params.multipleSelection;
        // Even a single chosen file gives two entries here, its folder and its name, so complete
        // handles it in the branch for several.
        if (multiple)
        {
            // The folder of the first path, then the name of every path.
            CString folder, name;
            qrvSplitPath(qrvStringFromUtf8(answer.paths.front().c_str()), folder, name);
            qrvStringListAdd(paths, folder);
            for (const std::string& path : answer.paths)
            {
                CString f, n;
                qrvSplitPath(qrvStringFromUtf8(path.c_str()), f, n);
                qrvStringListAdd(paths, n);
            }
        }
        else
            qrvStringListAdd(paths, qrvStringFromUtf8(answer.paths.front().c_str()));
    }
    complete(id, paths);
}

// Copies the request's data under the lock and works on the copies, because the owner's reaction
// to the event may close the request.
void CFileDialog::complete(int32_t id, const CStringList& paths)
{
    CFileDialogParams params;
    CString ownerName;
    int32_t ownerId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end() || !it->second->hasNativeDialog) return;
        params = it->second->params;
        ownerName = it->second->ownerName;
        ownerId = it->second->ownerRegistryId;
    }

    // An empty first entry is treated like an empty list: no event goes out and no folder is
    // recorded.
    if (paths.count() > 0 && !paths[0]->isEmpty())
    {
        // Starts from the caller's parameters, so "path", "filename", "count" and the numbered
        // keys replace entries of the same name.
        CAttrMap event = params.completionParams;
        CString folder;
        if (paths.count() == 1)
        {
            CString name;
            // The chosen folder is passed on as it came, with no slash added and an empty
            // "filename".
            if (params.mode == CFileDialogParams::kChooseFolder)
                folder = *paths[0];
            else
            {
                CString bare;
                qrvSplitPath(*paths[0], folder, bare);
                qrvStringAppendChar(folder, '/');
                name = withDefaultExtension(bare, params);
            }
            // A multiple-selection request gets "count" and "0" even for a lone path, so its owner
            // reads one event form in both cases.
            if (params.mode == CFileDialogParams::kOpen && params.multipleSelection)
            {
                setInt(event, "count", 1);
                setText(event, CString("0"), name);
            }
            else
                setText(event, CString("filename"), name);
        }
        else
        {
            folder = qrvStringConcatC(*paths[0], "/");
            int32_t n = 0;
            // Empty names are skipped without using up a number, so the keys have no gaps. The
            // list "/a", "x.wav", "", "y" with the default "wav" gives "0" = "x.wav", "1" =
            // "y.wav", "count" = 2 and "path" = "/a/".
            for (int32_t i = 1; i < paths.count(); ++i)
            {
                if (paths[i]->isEmpty()) continue;
                setText(event, qrvStringFromInt(n++), withDefaultExtension(*paths[i], params));
            }
            setInt(event, "count", n);
        }
        setText(event, CString("path"), folder);

        // The folder is recorded before the owner is notified, so a dialog opened from the event
        // handler already looks up the new record. A failed write is logged and does not hold back
        // the event.
        if (!params.lastPathRecordName.isEmpty())
        {
            CString recordName;
            CAppData* store = lastPathStore(params.lastPathRecordName, recordName);
            CWriteSeqBuffer buffer;
            CArray<uint8_t> bytes;
            if (CError* error = buffer.writeString(folder))
                qrvLogAndFreeError(error);
            else if (store != nullptr && buffer.copyTo(bytes))
                store->setData(recordName, bytes, this, kLastPathRecordId);
        }
        if (CError* error = qrvNotifyServer().notify(ownerId, ownerName, params.completionEventName, event))
            qrvLogAndFreeError(
                qrvMakeError(error, kFileDialogSource, __LINE__, qrvEmptyString, qrvEmptyString));
    }
    // The answer may be arriving from inside the chooser's own call, and closing here would
    // destroy the chooser while that call is still running.
    postToLoop([this, id] { close(id); });
}

void CFileDialog::close(int32_t id)
{
    // Declared before the guard's scope so that it outlives the lock; the request and its chooser
    // end when the function returns.
    std::unique_ptr<CFileDialogRequest> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end() || !it->second->hasNativeDialog) return;
        gone = std::move(it->second);
        m_pending.erase(it);
    }
    // Ending the chooser outside the lock: its process is signalled, never waited for.
}

const CFileDialogRequest* CFileDialog::findRequest(int32_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_pending.find(id);
    // The lock covers the search only, not later use of the returned pointer.
    return it == m_pending.end() ? nullptr : it->second.get();
}

int32_t CFileDialog::pendingCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return int32_t(m_pending.size());
}

void CFileDialog::closeAll()
{
    // Swapping empties the map in one step under the lock; the choosers then end as this local map
    // is destroyed, with the lock already released.
    std::map<int32_t, std::unique_ptr<CFileDialogRequest>> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        gone.swap(m_pending);
    }
}

void CFileDialog::removeRequest(int32_t id)
{
    // Erasing under the lock is enough here: open calls this only when its task could not be
    // posted, so the request has no chooser to end.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_pending.erase(id);
}

} // namespace qrv
