/*
 * Saves and restores the component's state through host memory streams and checks the bytes, the
 * stream positions and the failures. Most tests take a snapshot with stateOf(), change parameters
 * through the controller and compare a later snapshot with it. This works because unchanged
 * parameters give identical bytes. A state that cannot be read whole must be refused without
 * touching the instance.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VSTModuleSupport.h"
#include "host/HostMemoryStream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qrvtest;

namespace
{

std::vector<uint8_t> stateOf(CVstInstance& instance)
{
    qrv::host::CHostMemoryStream stream;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(instance.component->getState(&stream), kResultOk);
    return stream.bytes();
}

} // namespace

TEST(VSTState, SaveRestoreSaveGivesTheSameBytes)
{
    CVstInstance instance;
    // 0.125 of gain's 0..4 is 0.5 and 0.7 of 0..100 is 70, the plain values expected after the
    // restore.
    instance.controller->setParamNormalized(1, 0.125);
    instance.controller->setParamNormalized(2, 0.7);
    const std::vector<uint8_t> saved = stateOf(instance);
    ASSERT_FALSE(saved.empty());

    instance.controller->setParamNormalized(1, 0.9);
    instance.controller->setParamNormalized(2, 0.1);
    // Shows that the bytes depend on the parameters. Without this, equal states after the restore
    // would prove nothing.
    EXPECT_NE(stateOf(instance), saved);

    qrv::host::CHostMemoryStream in(saved);
    ASSERT_EQ(instance.component->setState(&in), kResultOk);
    EXPECT_DOUBLE_EQ(plainOf(instance, 1), 0.5);
    EXPECT_DOUBLE_EQ(plainOf(instance, 2), 70.0);
    EXPECT_EQ(stateOf(instance), saved);

    // Another instance takes the same state.
    CVstInstance other;
    qrv::host::CHostMemoryStream again(saved);
    ASSERT_EQ(other.component->setState(&again), kResultOk);
    EXPECT_EQ(stateOf(other), saved);
}

TEST(VSTState, WrittenAtTheHostPositionWithNothingAround)
{
    CVstInstance instance;
    const std::vector<uint8_t> plain = stateOf(instance);
    qrv::host::CHostMemoryStream stream(std::vector<uint8_t>{7, 7, 7});
    // Moves to the end of the three bytes already there, so a state written from position 0 would
    // overwrite them and show in the comparison.
    stream.seek(3, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(instance.component->getState(&stream), kResultOk);
    std::vector<uint8_t> expected{7, 7, 7};
    expected.insert(expected.end(), plain.begin(), plain.end());
    EXPECT_EQ(stream.bytes(), expected);

    // And read from the host's position.
    qrv::host::CHostMemoryStream in(expected);
    // Skips the three leading bytes. A reader that went back to the start would take them for the
    // head of the state and refuse it.
    in.seek(3, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(instance.component->setState(&in), kResultOk);
}

TEST(VSTState, TruncatedOrDamagedStatesAreRefusedAndChangeNothing)
{
    CVstInstance instance;
    // The good state holds gain 1.2 (0.3 of 4) while the instance moves on to 2.4 (0.6 of 4), so a
    // refused state that was still applied would be seen.
    instance.controller->setParamNormalized(1, 0.3);
    const std::vector<uint8_t> good = stateOf(instance);
    instance.controller->setParamNormalized(1, 0.6);
    const std::vector<uint8_t> current = stateOf(instance);
    ASSERT_NE(good, current);

    // Tries every proper prefix, from no bytes at all up to one byte short of the whole.
    for (size_t n = 0; n < good.size(); ++n)
    {
        qrv::host::CHostMemoryStream in(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        EXPECT_EQ(instance.component->setState(&in), kResultFalse) << n << " bytes";
    }
    EXPECT_EQ(stateOf(instance), current);

    // Every byte of the record's head (ID, sizes, check values) damaged in turn.
    for (size_t i = 0; i < std::min<size_t>(good.size(), 20); ++i)
    {
        std::vector<uint8_t> bad = good;
        // XOR with a nonzero constant changes the byte whatever its value, so no round can pass an
        // undamaged state by chance.
        bad[i] ^= 0x5A;
        qrv::host::CHostMemoryStream in(bad);
        EXPECT_EQ(instance.component->setState(&in), kResultFalse) << "byte " << i;
    }
    EXPECT_EQ(stateOf(instance), current);
    EXPECT_DOUBLE_EQ(plainOf(instance, 1), 2.4);
    EXPECT_EQ(instance.component->setState(nullptr), kResultFalse);
}

TEST(VSTState, AHostStreamThatRefusesOrTakesLessIsAFailure)
{
    CVstInstance instance;
    const size_t size = stateOf(instance).size();
    struct SCase
    {
        int64_t limit;
        bool refuse;
    };
    // Covers a stream that fails at once, one that accepts nothing, one that is a single byte
    // short and one that fails after five bytes. Each must turn into a failed save, since the host
    // would otherwise keep an incomplete state.
    for (SCase c : {SCase{0, true}, SCase{0, false}, SCase{int64_t(size) - 1, false}, SCase{5, true}})
    {
        qrv::host::CHostMemoryStream out;
        out.limitWrites(c.limit, c.refuse);
        EXPECT_EQ(instance.component->getState(&out), kResultFalse) << c.limit;
    }
    EXPECT_EQ(instance.component->getState(nullptr), kResultFalse);
}

TEST(VSTState, ControllerStateCallsCarryNothing)
{
    CVstInstance instance;
    qrv::host::CHostMemoryStream stream;
    EXPECT_EQ(instance.controller->getState(&stream), kNotImplemented);
    EXPECT_EQ(instance.controller->setState(&stream), kNotImplemented);
    EXPECT_EQ(instance.controller->setComponentState(&stream), kNotImplemented);
    // The refused getState must not have written anything before it returned.
    EXPECT_TRUE(stream.bytes().empty());
}
