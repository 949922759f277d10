/*
 * Runs the question round that comes before a window closes. A caller makes a queue with
 * createQueue, fills it with addWindow and then calls startQueue, which sends each listed root
 * view the queue's id and this object's name. Answers come back as events, either while startQueue
 * is still running or later, and meet in tryClose, which acts once every entry is answered and
 * confirmed. The queues in m_queues are the only shared state, and a handler can remove one during
 * a call, so code looks the queue up again by id after running an event.
 */
#include "UI/CWindowCloser.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CView.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kWindowCloserSource = "UI/CWindowCloser";
const char* const kCloserHeader = "UI/CWindowCloser.h";

// The member pointer is a template argument, so each handler gets its own plain function that fits
// the class event table. The static_cast is unchecked and relies on these entries being set only
// on this class's record.
template <CError* (CWindowCloser::*Handler)(CAttrMap&)>
CError* eventThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CWindowCloser*>(object)->*Handler)(arguments))
        return qrvMakeError(error, kCloserHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

CWindowCloser::CWindowCloser() = default;

CWindowCloser::~CWindowCloser() = default;

CObject* CWindowCloser::create()
{
    return qrvCreateObject<CWindowCloser>();
}

void CWindowCloser::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    // The entry fills the slot for handlers with arguments and leaves the plain slot null; the 1
    // goes with that choice.
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, "confirm-close-window"))
        *e = SEventEntry{nullptr, eventThunk<&CWindowCloser::onConfirmCloseWindow>, 1};
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, "deny-close-window"))
        *e = SEventEntry{nullptr, eventThunk<&CWindowCloser::onDenyCloseWindow>, 1};
}

int32_t CWindowCloser::queueCount() const
{
    int32_t n = 0;
    for (const auto& node : m_queues)
    {
        (void)node;
        ++n;
    }
    return n;
}

// Ids count up from 1, so the 0 that the answer handlers use for a null "queue-id" entry matches
// no queue until the counter wraps. If the insertion fails, the id is still returned, and later
// calls with it find nothing and do nothing.
uint32_t CWindowCloser::createQueue(const CString& targetName)
{
    const uint32_t id = m_nextQueueId++;
    if (auto* node = m_queues.findOrInsert(id)) node->value.targetName = targetName;
    return id;
}

// Call it before startQueue, which asks only the names present when it begins. Add each root name
// once, because setAnswer marks the first match and stops.
void CWindowCloser::addWindow(uint32_t id, const CString& rootName)
{
    auto* node = m_queues.find(id);
    if (node == nullptr) return;
    CWindowCloserQueue& queue = node->value;
    if (queue.windowNames.addNew(rootName) == nullptr) return;
    if (!queue.answered.add(0) || !queue.confirmed.add(0))
    {
        // Keep the three lists parallel when memory runs out.
        queue.windowNames.removeAt(queue.windowNames.count() - 1);
        // If only the last add failed, the lists stand at 3, 3 and 2 entries; dropping the name
        // gives 2, and both answer lists are cut to that.
        queue.answered.setCount(queue.windowNames.count());
        queue.confirmed.setCount(queue.windowNames.count());
    }
}

CError* CWindowCloser::startQueue(uint32_t id)
{
    auto* node = m_queues.find(id);
    if (node == nullptr) return nullptr;
    // The names are copied: a handler may answer (and so end the queue) while we walk them.
    CStringList names;
    for (CString* name : node->value.windowNames)
        names.addNew(*name);
    for (CString* name : names)
    {
        CView* view = nullptr;
        if (CError* error = findObjectChecked(&view, *name))
            return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
        CAttrMap arguments;
        // The id passes through a signed value and the handlers cast it back: 3000000000 travels
        // as -1294967296 and returns as 3000000000.
        setArg(arguments, "queue-id", CAttrValue::ofInt(int32_t(id)));
        setArg(arguments, "window-closer", CAttrValue::ofString(getFullName()));
        if (CError* error = view->runEvent(CString("pre-close-window"), arguments))
        {
            // A window that cannot be asked ends the close without an error.
            qrvFreeError(error);
            removeQueue(id);
            return nullptr;
        }
        // An answer given inside the event may already have closed the target or dropped the
        // queue, so the remaining windows are not asked.
        if (m_queues.find(id) == nullptr) return nullptr;
    }
    // This call matters for a queue without windows: the loop above asked nobody, no answer will
    // arrive, and the target closes at once.
    if (CError* error = tryClose(id))
        return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CWindowCloser::tryClose(uint32_t id)
{
    auto* node = m_queues.find(id);
    if (node == nullptr) return nullptr;
    const CWindowCloserQueue& queue = node->value;
    // One open or negative entry ends the attempt quietly, so this can be called after each
    // answer. An empty list passes.
    for (int32_t i = 0; i < queue.windowNames.count(); ++i)
        if (queue.answered[i] == 0 || queue.confirmed[i] == 0) return nullptr;
    CObject* target = nullptr;
    if (CError* error = findObjectChecked(&target, queue.targetName))
        return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
    // The queue goes before the event runs, so a handler that comes back here finds no queue and
    // cannot close the target twice. The reference to the queue is dead from here on; the target
    // was looked up beforehand for that reason.
    removeQueue(id);
    if (CError* error = target->runEvent(CString("perform-close-window")))
        return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// Returns false for an unknown queue or window and changes nothing. A repeated answer overwrites
// the earlier one while the queue exists.
bool CWindowCloser::setAnswer(uint32_t id, const CString& window, bool confirmed)
{
    auto* node = m_queues.find(id);
    if (node == nullptr) return false;
    CWindowCloserQueue& queue = node->value;
    for (int32_t i = 0; i < queue.windowNames.count(); ++i)
        if (*queue.windowNames[i] == window)
        {
            queue.answered[i] = 1;
            queue.confirmed[i] = confirmed ? 1 : 0;
            return true;
        }
    return false;
}

bool CWindowCloser::hasDenial(uint32_t id) const
{
    auto* node = m_queues.find(id);
    if (node == nullptr) return false;
    const CWindowCloserQueue& queue = node->value;
    for (int32_t i = 0; i < queue.windowNames.count(); ++i)
    {
        if (queue.answered[i] == 0) return false;
        if (queue.confirmed[i] == 0) return true;
    }
    return false;
}

void CWindowCloser::removeQueue(uint32_t id)
{
    m_queues.remove(id);
}

CError* CWindowCloser::onConfirmCloseWindow(CAttrMap& arguments)
{
    CAttrValue* idValue = qrvAttrMapGet(arguments, "queue-id");
    CAttrValue* windowValue = qrvAttrMapGet(arguments, "window");
    const uint32_t id = idValue != nullptr ? uint32_t(qrvAttrGetInt(*idValue)) : 0;
    const CString window = windowValue != nullptr ? CString(qrvAttrGetString(*windowValue)) : CString();
    setAnswer(id, window, true);
    if (CError* error = tryClose(id))
        return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CAttrMap& arguments)
{
    CAttrValue* idValue = qrvAttrMapGet(arguments, "queue-id");
    CAttrValue* windowValue = qrvAttrMapGet(arguments, "window");
    const uint32_t id = idValue != nullptr ? uint32_t(qrvAttrGetInt(*idValue)) : 0;
    const CString window = windowValue != nullptr ? CString(qrvAttrGetString(*windowValue)) : CString();
    setAnswer(id, window, false);
    if (hasDenial(id))
    {
        removeQueue(id);
        return nullptr;
    }
    if (CError* error = tryClose(id))
        return qrvMakeError(error, kWindowCloserSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace qrv
