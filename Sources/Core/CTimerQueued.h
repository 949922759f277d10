#pragma once
// The object-tree timer ("core:timer"): a repeating main-loop timer that raises "tick".
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Platform/RunLoop.h"

namespace qrv
{

class CClassRecord;
class CError;

/// Raises "tick" (forced, so every listener gets it through its event bridge) each time its run-loop
/// timer fires. "fps" or "interval", whichever was set last, gives the period; "is-high-precision"
/// is accepted and changes nothing. The timer waits for a run loop when none is attached, and leaves
/// its loop however the object goes (release, destroy or plain deletion).
///
/// Main thread only: created, changed and destroyed there; ticks run there.
class CTimerQueued : public CObject
{
public:
    CTimerQueued();
    ~CTimerQueued() override;

    /// Removes the timer, then releases the object.
    void release() override;

    CError* attrFps(CAttrValue& value);
    CError* attrInterval(CAttrValue& value);
    CError* attrIsHighPrecision(CAttrValue& value);

    /// (Re)installs the timer for the current interval; none for an interval that is not positive.
    CError* initTimer();
    void stopTimer();

    /// Seconds; 0 until "fps" or "interval" is set.
    double interval() const noexcept { return m_interval; }
    bool isInstalled() const noexcept { return m_installed != 0; }

    /// Creator row "core:timer".
    static CObject* createTimerQueued();
    static void setupClass(CClassRecord* record);

private:
    CError* setInterval(double seconds);
    void onTimer();

    double m_interval = 0;
    uint8_t m_installed = 0;
    plat::RunLoopTimer m_timer;
};

} // namespace qrv
