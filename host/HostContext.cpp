#include "host/HostContext.h"

#include <algorithm>
#include <poll.h>

using namespace Steinberg;

namespace qrv::host
{

int CHostContext::runOnce()
{
    std::vector<Linux::ITimerHandler*> timers;
    std::vector<SEventHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        timers = m_timers;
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
        pollfd p{entry.fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0)
        {
            entry.handler->onFDIsSet(entry.fd);
            ++ran;
        }
    }
    return ran;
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

tresult PLUGIN_API CHostContext::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr) return kInvalidArgument;
    std::lock_guard lock(m_mutex);
    m_handlers.push_back({handler, fd});
    return kResultOk;
}

tresult PLUGIN_API CHostContext::unregisterEventHandler(Linux::IEventHandler* handler)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_handlers.size();
    std::erase_if(m_handlers, [&](const SEventHandler& e) { return e.handler == handler; });
    return m_handlers.size() != before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CHostContext::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval)
{
    if (handler == nullptr) return kInvalidArgument;
    std::lock_guard lock(m_mutex);
    m_timers.push_back(handler);
    return kResultOk;
}

tresult PLUGIN_API CHostContext::unregisterTimer(Linux::ITimerHandler* handler)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_timers.size();
    std::erase(m_timers, handler);
    return m_timers.size() != before ? kResultOk : kResultFalse;
}

} // namespace qrv::host
