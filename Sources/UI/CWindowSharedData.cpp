#include "UI/CWindowSharedData.h"

#include <new>

#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Platform/RunLoopClock.h"

namespace qrv
{

namespace
{

const plat::RunLoopClock* gClock = nullptr;

} // namespace

CWindowSharedData::CWindowSharedData() = default;

CWindowSharedData::~CWindowSharedData()
{
    for (SPrepareBucket* bucket : prepareBuckets)
        qrvDelete(bucket);
    prepareBuckets.clear();
    for (SLayerDraw* page : layerDrawPool)
        qrvMemFree(page);
    layerDrawPool.clear();
    freeDraws = nullptr;
    usedDraws = nullptr;
    usedDrawsTail = nullptr;
    closerLink.clear();
    openerLink.clear();
}

CObject* CWindowSharedData::create()
{
    return qrvCreateObject<CWindowSharedData>();
}

void CWindowSharedData::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CWindowSharedData::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    closerLink.attach(this, CString(".window-closer"), qrvEmptyString, nullptr, qrvEmptyString);
    closerLink.reportMissing = true;
    openerLink.attach(this, CString(".window-opener"), qrvEmptyString, nullptr, qrvEmptyString);
    openerLink.reportMissing = true;
    updateFrameTime();
    return nullptr;
}

const plat::RunLoopClock* CWindowSharedData::setClock(const plat::RunLoopClock* clock)
{
    const plat::RunLoopClock* previous = gClock;
    gClock = clock;
    return previous;
}

void CWindowSharedData::updateFrameTime()
{
    // A test clock counts from its own zero; the system clock from the module's load.
    if (gClock != nullptr)
        frameTime = double(gClock->nowNanos()) * 1e-9;
    else
        frameTime = qrvSecondsSince(qrvClockBase);
}

} // namespace qrv

namespace qrv
{

CError* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer)
{
    if (CError* error = timerGroups.addTimer(timer)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer)
{
    timerGroups.removeTimer(timer);
}

} // namespace qrv
