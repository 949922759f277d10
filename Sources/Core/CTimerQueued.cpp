#include "Core/CTimerQueued.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

const char* const kTimerQueuedSource = "Core/CTimerQueued";

// Status reported when the attached loop refuses a timer; the loop interface gives no code.
constexpr int32_t kTimerRefused = -1;

template <CError* (CTimerQueued::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CTimerQueued*>(object)->*Handler)(value))
        return qrvMakeError(error, kTimerQueuedSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

CTimerQueued::CTimerQueued() : m_timer([this] { onTimer(); }) {}

// m_timer's destructor takes the timer off its loop, also when release never ran.
CTimerQueued::~CTimerQueued() = default;

CObject* CTimerQueued::createTimerQueued()
{
    return qrvCreateObject<CTimerQueued>();
}

void CTimerQueued::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "fps"))
        *h = attrThunk<&CTimerQueued::attrFps>;
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "interval"))
        *h = attrThunk<&CTimerQueued::attrInterval>;
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "is-high-precision"))
        *h = attrThunk<&CTimerQueued::attrIsHighPrecision>;
}

CError* CTimerQueued::attrFps(CAttrValue& value)
{
    const double fps = qrvAttrGetDouble(value);
    // At most 1000 ticks per second; no rate (or NaN) means one tick every 1000 s.
    return setInterval(fps >= 0.001 ? 1.0 / std::min(fps, 1000.0) : 1000.0);
}

CError* CTimerQueued::attrInterval(CAttrValue& value)
{
    const double seconds = qrvAttrGetDouble(value);
    return setInterval(seconds >= 0.001 ? seconds : 0.001);
}

CError* CTimerQueued::attrIsHighPrecision(CAttrValue&)
{
    return nullptr;
}

CError* CTimerQueued::setInterval(double seconds)
{
    // An equal interval keeps the running timer, so the next tick is not pushed back.
    if (std::fabs(seconds - m_interval) <= (std::fabs(m_interval) + std::fabs(seconds)) * 2.2204461e-16)
        return nullptr;
    m_interval = seconds;
    if (CError* error = initTimer())
        return qrvMakeError(error, kTimerQueuedSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CTimerQueued::initTimer()
{
    stopTimer();
    if (!(m_interval > 0)) return nullptr;
    m_timer.start(m_interval);
    // Without a loop the timer waits for one; an attached loop that refuses it is a failure.
    if (plat::attachedRunLoop() != nullptr && !m_timer.isRegistered())
    {
        m_timer.stop();
        return qrvMakeError(nullptr, kTimerQueuedSource, __LINE__, getFullName(),
                            "@qrvstr_CTimerQueued_initTimer_createTimer Timer creation error %1.",
                            qrvStringFromInt(kTimerRefused));
    }
    m_installed = 1;
    return nullptr;
}

void CTimerQueued::stopTimer()
{
    m_timer.stop();
    m_installed = 0;
}

void CTimerQueued::release()
{
    stopTimer();
    CObject::release();
}

void CTimerQueued::onTimer()
{
    qrvLogAndFreeError(postEvent(CString("tick"), true));
}

} // namespace qrv
