/*
 * Calls a plug-in's timers and descriptor handlers on whichever thread calls runOnce() or
 * runTurn(). Registration edits two lists under m_mutex; both turn functions copy entries under
 * that lock and call handlers only after releasing it, so a callback can register or unregister
 * without deadlock. runOnce() ignores due times, while runTurn() sleeps in poll, honours them and
 * checks registration again before calling a handler.
 */
#include "host/HostContext.h"

#include <algorithm>
#include <poll.h>

using namespace Steinberg;

namespace qrv::host
{

// Due times are neither read nor moved, so a timer with a 1000 ms interval still runs on every
// call. Timers go first, so a descriptor that one of them makes readable is served in the same
// call.
int CHostContext::runOnce()
{
    std::vector<Linux::ITimerHandler*> timers;
    std::vector<SEventHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const STimer& t : m_timers)
            timers.push_back(t.handler);
        handlers = m_handlers;
    }
    int ran = 0;
    for (Linux::ITimerHandler* timer : timers)
    {
        timer->onTimer();
        ++ran;
    }
    for (const SEventHandler& entry : handlers)
    {
        // The zero timeout makes poll return at once. Readiness is tested just before each
        // handler, so data already drained by an earlier one does not trigger the next.
        pollfd p{entry.fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0)
        {
            entry.handler->onFDIsSet(entry.fd);
            ++ran;
        }
    }
    return ran;
}

int CHostContext::runTurn(int extraFd, int maxWaitMs, bool* extraReady)
{
    using Clock = std::chrono::steady_clock;
    std::vector<SEventHandler> handlers;
    // poll takes a negative timeout as "wait forever", so a negative maxWaitMs becomes 0.
    int wait = std::max(maxWaitMs, 0);
    {
        std::lock_guard lock(m_mutex);
        handlers = m_handlers;
        const auto now = Clock::now();
        for (const STimer& t : m_timers)
        {
            // Rounded up: with 0.4 ms left, truncation would give 0 and the turn could end before
            // the timer is due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
            // Keeps the shortest wait so far. With maxWaitMs 50 and timers due in 20 ms and 3 ms
            // ago, wait goes from 50 to 20 to 0.
            wait = int(std::clamp<long long>(left, 0, wait));
        }
    }
    std::vector<pollfd> fds;
    // Same order as handlers, so fds[i] belongs to handlers[i]; extraFd goes last, where back()
    // finds it.
    for (const SEventHandler& entry : handlers)
        fds.push_back(pollfd{entry.fd, POLLIN, 0});
    if (extraFd >= 0) fds.push_back(pollfd{extraFd, POLLIN, 0});
    // A failed poll, for example one interrupted by a signal, counts as nothing readable; the turn
    // still goes on to the timers.
    if (::poll(fds.data(), fds.size(), wait) < 0)
        for (pollfd& p : fds)
            p.revents = 0;
    // extraFd is tested first because fds may be empty, and back() needs an element. A hang-up or
    // error on extraFd also counts as ready.
    if (extraReady != nullptr) *extraReady = extraFd >= 0 && fds.back().revents != 0;

    int ran = 0;
    // Any reported event counts here, including hang-up and error, whereas runOnce() insists on
    // POLLIN. The registration check covers a handler that an earlier callback has just removed.
    for (size_t i = 0; i < handlers.size(); ++i)
        if (fds[i].revents != 0 && isRegistered(handlers[i].handler))
        {
            handlers[i].handler->onFDIsSet(handlers[i].fd);
            ++ran;
        }

    std::vector<Linux::ITimerHandler*> due;
    {
        std::lock_guard lock(m_mutex);
        // Read again, since the wait and the descriptor handlers have taken time.
        const auto now = Clock::now();
        // The next due time is set before the handler runs. With interval 10 and due 100, a turn
        // at 103 sets 110, keeping the rhythm; a turn at 135 sets 135, so the timer runs once now
        // and once more next turn.
        for (STimer& t : m_timers)
            if (t.due <= now)
            {
                due.push_back(t.handler);
                // A late turn does not make the timer catch up with a burst.
                t.due = std::max(t.due + t.interval, now);
            }
    }
    for (Linux::ITimerHandler* timer : due)
        if (isRegistered(timer))
        {
            timer->onTimer();
            ++ran;
        }
    return ran;
}

// Takes m_mutex, which is not recursive, so the caller must not hold it.
bool CHostContext::isRegistered(Linux::ITimerHandler* handler) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_timers.begin(), m_timers.end(),
                       [&](const STimer& t) { return t.handler == handler; });
}

bool CHostContext::isRegistered(Linux::IEventHandler* handler) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_handlers.begin(), m_handlers.end(),
                       [&](const SEventHandler& e) { return e.handler == handler; });
}

size_t CHostContext::timerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

size_t CHostContext::eventHandlerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_handlers.size();
}

tresult PLUGIN_API CHostContext::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    // Both base interfaces derive from FUnknown, so a request for it must pick one; it is the same
    // base that unknown() returns.
    if (FUnknownPrivate::iidEqual(iid, Vst::IHostApplication::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Vst::IHostApplication*>(this);
        return kResultOk;
    }
    if (m_offerRunLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
    {
        addRef();
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Writes 13 characters and the terminator, 14 of the 128 places in the array. The cast per
// character suffices because the text is plain ASCII.
tresult PLUGIN_API CHostContext::getName(Vst::String128 name)
{
    const char* text = "qrv test host";
    int i = 0;
    for (; text[i] != 0; ++i)
        name[i] = char16(text[i]);
    name[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API CHostContext::createInstance(TUID, TUID, void** obj)
{
    if (obj != nullptr) *obj = nullptr;
    return kResultFalse;
}

// One handler may be registered for several descriptors, each with its own entry. No reference is
// taken, so the handler must stay alive until it is unregistered.
tresult PLUGIN_API CHostContext::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr) return kInvalidArgument;
    std::lock_guard lock(m_mutex);
    m_handlers.push_back({handler, fd});
    return kResultOk;
}

// Removes the handler's entries for all its descriptors at once; kResultFalse means there were
// none.
tresult PLUGIN_API CHostContext::unregisterEventHandler(Linux::IEventHandler* handler)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_handlers.size();
    std::erase_if(m_handlers, [&](const SEventHandler& e) { return e.handler == handler; });
    return m_handlers.size() != before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CHostContext::registerTimer(Linux::ITimerHandler* handler,
                                               Linux::TimerInterval milliseconds)
{
    if (handler == nullptr) return kInvalidArgument;
    // An interval of 0 becomes 1 ms; otherwise the timer would be due on every turn and runTurn()
    // would never sleep.
    const std::chrono::milliseconds interval(std::max<Linux::TimerInterval>(milliseconds, 1));
    std::lock_guard lock(m_mutex);
    m_timers.push_back(STimer{handler, interval, std::chrono::steady_clock::now() + interval});
    return kResultOk;
}

tresult PLUGIN_API CHostContext::unregisterTimer(Linux::ITimerHandler* handler)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_timers.size();
    std::erase_if(m_timers, [&](const STimer& t) { return t.handler == handler; });
    return m_timers.size() != before ? kResultOk : kResultFalse;
}

} // namespace qrv::host
