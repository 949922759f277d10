#pragma once
// The audio environment of one plug-in instance ("audio:audio-env"): the running conditions that the
// audio side publishes, and the spin lock that guards them and a few hand-overs between threads.
#include <cstdint>

#include "Core/CObject.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

/// One per instance ("plugin.audio-env"), created with the instance's tree and living as long as it.
/// Users read and write the fields directly. The lock guards processing, the sample rate, block time,
/// frame rates, the parameter collector's pending changes and the visualisation request state; it is
/// held only for a few loads and stores and is taken by spinning on a try-lock, so the block thread
/// never sleeps on it. Latency, stream time and the block's reads of the sample rate belong to the
/// thread that runs the blocks and go without the lock.
class CAudioEnv : public CObject
{
public:
    CAudioEnv() = default;

    void lockEnv() noexcept
    {
        while (!lock.tryLock())
            plat::cpuRelax();
    }
    void unlockEnv() noexcept { lock.unlock(); }

    /// Under the lock: sets the processing flag when it was clear (start) or clears it when it was set
    /// (stop). True when the flag changed.
    bool switchProcessing(bool on) noexcept;
    /// Stores a rate that differs from the stored one under the lock; true when it changed. A rate
    /// equal to the stored one takes no lock.
    bool changeSampleRate(double rate) noexcept;

    /// Creator row "audio:audio-env".
    static CObject* createAudioEnv();

    plat::CUnfairLock lock;
    uint8_t processing = 0;
    double sampleRate = 44100.0;
    uint32_t latency = 0;
    double streamTime = 0;
    double blockTime = 0;
    double frameRate = 30.0;
    double requestedFrameRate = 30.0;
};

/// Holds the environment's spin lock for a scope.
class CAudioEnvLock
{
public:
    explicit CAudioEnvLock(CAudioEnv* env) noexcept : m_env(env) { m_env->lockEnv(); }
    ~CAudioEnvLock() { m_env->unlockEnv(); }
    CAudioEnvLock(const CAudioEnvLock&) = delete;
    CAudioEnvLock& operator=(const CAudioEnvLock&) = delete;

private:
    CAudioEnv* m_env;
};

} // namespace qrv
