// The audio environment's defaults and its guarded switches.
#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"

namespace
{

using namespace qrv;

TEST(AudioEnv, DefaultsAndSwitchesThatChangeOnlyOnce)
{
    CAudioEnv env;
    EXPECT_EQ(env.sampleRate, 44100.0);
    EXPECT_EQ(env.frameRate, 30.0);
    EXPECT_EQ(env.requestedFrameRate, 30.0);
    EXPECT_EQ(env.processing, 0);

    EXPECT_FALSE(env.switchProcessing(false));
    EXPECT_TRUE(env.switchProcessing(true));
    EXPECT_FALSE(env.switchProcessing(true));
    EXPECT_EQ(env.processing, 1);
    EXPECT_TRUE(env.switchProcessing(false));

    EXPECT_FALSE(env.changeSampleRate(44100.0));
    // The same rate takes no lock: it is answered while another holder keeps the lock.
    env.lockEnv();
    EXPECT_FALSE(env.changeSampleRate(44100.0));
    env.unlockEnv();
    EXPECT_TRUE(env.changeSampleRate(48000.0));
    EXPECT_EQ(env.sampleRate, 48000.0);
    EXPECT_FALSE(env.lock.isLocked());
}

} // namespace
