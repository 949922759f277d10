#pragma once
// A slow periodic "tick" for a view, driven by its window renderer's "render" event.
#include <cstdint>

#include "Core/CObject.h"

namespace qrv
{

class CClassRecord;

namespace plat
{
class RunLoopClock;
}

/// Tag "ui:interval-timer". Attribute "interval" (seconds; 0 when not a number); handles
/// "update-timer" (the renderer's "render"); posts "tick" at the first render at or after the
/// interval, without carrying lateness over. Main thread.
class CIntervalTimer : public CObject
{
public:
    CIntervalTimer();

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* initChilds() override;
    virtual CError* attrInterval(CAttrValue& value);
    virtual CError* onUpdateTimer();

    /// The clock the ticks read; the system's monotonic clock unless a test installs another.
    /// Returns the previous one.
    static const plat::RunLoopClock* setClock(const plat::RunLoopClock* clock);
    static int64_t nowNanos();

    double interval = 0.0;
    uint64_t lastTickTime = 0;
};

} // namespace qrv
