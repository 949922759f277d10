#include "Audio/CAudioEnv.h"

#include "Core/CClassRecord.h"

namespace qrv
{

bool CAudioEnv::switchProcessing(bool on) noexcept
{
    CAudioEnvLock hold(this);
    if ((processing != 0) == on) return false;
    processing = on ? 1 : 0;
    return true;
}

bool CAudioEnv::changeSampleRate(double rate) noexcept
{
    // Only the thread that sets rates writes the field, so comparing without the lock is safe.
    if (rate == sampleRate) return false;
    CAudioEnvLock hold(this);
    sampleRate = rate;
    return true;
}

CObject* CAudioEnv::createAudioEnv()
{
    return qrvCreateObject<CAudioEnv>();
}

} // namespace qrv
