/*
 * Opens windows for other objects, at once or after a named object has disappeared. The method
 * open records or updates a request and immediately runs processRequests, which the child timer
 * also calls on its ticks. That pass takes the whole pending list, opens what is ready through
 * openRequest, puts the rest back and lets updateTimer start or stop the polling. Because creating
 * a window can call open again, m_requests may gain entries in the middle of a pass, and they are
 * merged at its end.
 */
#include "UI/CWindowOpener.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Platform/RunLoopClock.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kWindowOpenerSource = "UI/CWindowOpener";
const char* const kOpenerHeader = "UI/CWindowOpener.h";

// Polling period when "update-interval" is not a positive number of seconds.
constexpr double kDefaultUpdateInterval = 0.2;

// Shared by all openers and not owned: a clock set here must live until it is replaced. Null
// selects the monotonic clock.
const plat::RunLoopClock* gOpenerClock = nullptr;

CError* processRequestsThunk(CObject* object)
{
    if (CError* error = static_cast<CWindowOpener*>(object)->processRequests())
        return qrvMakeError(error, kOpenerHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

// Clearing first matters when a pending request is updated, since attributes from the earlier call
// would otherwise stay beside the new ones.
void copyMap(CAttrMap& to, const CAttrMap& from)
{
    to.clear();
    for (const auto& node : from)
        if (CAttrValue* entry = qrvAttrMapGet(to, node.key)) qrvAttrStore(*entry, node.value);
}

} // namespace

CWindowOpener::CWindowOpener() = default;

CWindowOpener::~CWindowOpener() = default;

CObject* CWindowOpener::create()
{
    return qrvCreateObject<CWindowOpener>();
}

void CWindowOpener::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, "update-timer"))
        *e = SEventEntry{processRequestsThunk, nullptr, 0};
}

// Returns the former clock so that the caller can put it back. Pending requests keep start times
// taken from the old clock, so change it while none wait, or their elapsed time mixes two time
// bases.
const plat::RunLoopClock* CWindowOpener::setClock(const plat::RunLoopClock* clock)
{
    const plat::RunLoopClock* previous = gOpenerClock;
    gOpenerClock = clock;
    return previous;
}

// Converts nanoseconds to seconds, the unit the timeout is compared in: 2500000000 becomes 2.5.
double CWindowOpener::now()
{
    static const plat::MonotonicClock monotonic;
    const plat::RunLoopClock& clock = gOpenerClock != nullptr ? *gOpenerClock : monotonic;
    return double(clock.nowNanos()) * 1e-9;
}

CError* CWindowOpener::open(const CString& openerName, const CString& windowTag, const CString& childName,
                            const CAttrMap& attributes, const CString& waitName, bool showErrors)
{
    CWindowOpenerRequest* request = nullptr;
    // A pending request with the same opener and template is reused, so asking twice for the same
    // popup while it waits updates that request and does not queue a second one.
    for (CWindowOpenerRequest* r : m_requests)
        if (r->openerName == openerName && r->windowTag == windowTag)
        {
            request = r;
            break;
        }
    if (request == nullptr)
    {
        request = m_requests.addNew();
        if (request == nullptr)
            return qrvMakeError(nullptr, kWindowOpenerSource, __LINE__, getFullName(), "Out of memory.");
        request->openerName = openerName;
        request->windowTag = windowTag;
    }
    request->childName = childName;
    copyMap(request->attributes, attributes);
    request->waitName = waitName;
    request->showErrors = showErrors;
    // Updating a pending request also restarts its waiting time.
    request->requestTime = now();
    request->waitTimeout = getAttrDouble("wait-timeout");
    if (CError* error = processRequests())
        return qrvMakeError(error, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CWindowOpener::processRequests()
{
    // Requests leave the pending list before they are created: opening a window may call open()
    // again (a popup that opens another), which must not find them there.
    CObjArray<CWindowOpenerRequest> work(std::move(m_requests));
    CObjArray<CWindowOpenerRequest> kept;
    CError* failure = nullptr;
    // One time is used for the whole pass, so every request is measured against the same moment
    // however long the windows before it took to open.
    const double time = now();
    int32_t i = 0;
    for (; i < work.count(); ++i)
    {
        CWindowOpenerRequest* request = work[i];
        if (request->waitName.isEmpty() || findObject(request->waitName) == nullptr)
        {
            if (CError* error = openRequest(*request))
            {
                failure = error;
                break;
            }
            continue;
        }
        // With a request time of 10.0 and a timeout of 2.0, the request is kept at 12.0 but not at
        // 12.2. Past the limit it is neither opened nor put back, and it goes away with the work
        // list.
        if (time - request->requestTime <= request->waitTimeout)
        {
            kept.add(request);
            // The pointer now belongs to the kept list; clearing the slot stops the work list from
            // deleting the request as well. The two loops below hand over their pointers in the
            // same way.
            work.entries()[i] = nullptr;
        }
    }
    // On a failure the failed request and the ones not reached stay; those already made do not.
    for (; i < work.count(); ++i)
    {
        kept.add(work[i]);
        work.entries()[i] = nullptr;
    }
    // Requests that arrived while windows were being made come after the earlier ones.
    for (CWindowOpenerRequest*& r : m_requests.entries())
    {
        kept.add(r);
        r = nullptr;
    }
    // Only null slots are left here, so clearing deletes no request.
    m_requests.entries().clear();
    m_requests = std::move(kept);
    if (failure != nullptr)
        return qrvMakeError(failure, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
    if (CError* error = updateTimer())
        return qrvMakeError(error, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CWindowOpener::openRequest(CWindowOpenerRequest& request)
{
    CView* opener = dynamic_cast<CView*>(findObject(request.openerName));
    // The opener may have gone while the request waited. That counts as done, so the request is
    // not put back.
    if (opener == nullptr) return nullptr;
    CView* root = nullptr;
    // The request's attributes win over the template's own.
    CError* error =
        opener->createChild(&root, request.windowTag, request.childName, true, &request.attributes);
    if (error != nullptr)
    {
        // Creation can fail after the root view exists, so the half-made window is removed before
        // the error is passed on or shown.
        if (root != nullptr) root->destroy();
        if (!request.showErrors)
            return qrvMakeError(error, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
        opener->showErrorMessage(error, qrvEmptyString, true);
        // A shown error counts as handled: the pass goes on with the next request and this one is
        // not retried.
        return nullptr;
    }
    bool local = root->getAttrBool("is-local-popup");
    if (root->getAttrBool("is-popup-window"))
    {
        CView* openerRoot = opener->rootView() != nullptr ? opener->rootView() : opener;
        // The renderer of the opener's window wrote its own full name into this attribute during
        // init, which is how the window is found from its root view.
        CObject* window = openerRoot->findObject(openerRoot->getAttrString("window"));
        if (window != nullptr)
        {
            CAttrMap arguments;
            setArg(arguments, "opener", CAttrValue::ofString(opener->getFullName()));
            setArg(arguments, "popup", CAttrValue::ofString(root->getFullName()));
            if (CError* e = window->runEvent(CString("popup-changed"), arguments))
                return qrvMakeError(e, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
        }
        // A popup window is reported as local whatever its own attribute says, even when the
        // opener's window was not found.
        local = true;
    }
    CAttrMap arguments;
    setArg(arguments, "is-local-popup", CAttrValue::ofInt(local ? 1 : 0));
    setArg(arguments, "window", CAttrValue::ofString(root->getAttrString("window")));
    setArg(arguments, "window-tag", CAttrValue::ofString(request.windowTag));
    if (CError* e = opener->runEvent(CString("popup-created"), arguments))
        return qrvMakeError(e, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// Brings the timer in line with the list: it exists while requests wait and is removed when none
// do. When both already agree nothing happens, so it can run after every pass.
CError* CWindowOpener::updateTimer()
{
    if (!m_requests.empty() && m_updateTimer == nullptr)
    {
        CString tag = getAttrString("interval-timer-tag");
        if (tag.isEmpty()) tag = CString("ui:interval-timer");
        // Seconds, fractions kept: "0.2" polls five times a second.
        double interval = getAttrDouble("update-interval");
        // Written as a negated comparison so that NaN is caught too; 0, -1, NaN and infinity all
        // become 0.2.
        if (!(interval > 0.0) || !std::isfinite(interval)) interval = kDefaultUpdateInterval;
        CAttrMap stored;
        setArg(stored, "interval", CAttrValue::ofDouble(interval));
        CObject* timer = nullptr;
        if (CError* error = createChild(&timer, tag, CString("update-timer"), false, &stored))
        {
            if (timer != nullptr) timer->destroy();
            return qrvMakeError(error, kWindowOpenerSource, __LINE__, getFullName(), qrvEmptyString);
        }
        m_updateTimer = timer;
        // Each tick raises "update-timer" on this object, which setupClass ties to
        // processRequests.
        listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    }
    else if (m_requests.empty() && m_updateTimer != nullptr)
    {
        unlistenObject(m_updateTimer->getFullName(), CString("tick"));
        CObject* timer = m_updateTimer;
        // The member is cleared before the timer is destroyed, so code that runs during the
        // destruction does not see a dying timer here.
        m_updateTimer = nullptr;
        timer->destroy();
    }
    return nullptr;
}

} // namespace qrv
