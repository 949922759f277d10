// The level-meter listener on records handed to it: band and channel growth, filters, raw mode,
// time-outs on a manual clock, freezing, damaged records and steady metering without allocation.
#include <atomic>
#include <cmath>

#include "LevelMeterTestSupport.h"

namespace qrvtest
{
namespace
{

// Hands level records to a listener built from an XML description, then checks the stored band and
// channel values, the calls logged by the owning meter and the owner's attributes. Time stands
// still until a test moves the manual clock, and a time-out shows only once a tick is raised after
// that. The meter's log collects calls across the steps of a test, so it is cleared before a step
// whose calls are compared. Tests that loop over cases tear down and rebuild the fixture between
// them, so that no case sees values left by the one before.
class LevelMeterListenerTest : public LevelMeterTreeTest
{
protected:
    // Starts from one band and a 0.35 s time-out and clears the log, so that the calls a test
    // reads come from its own records and not from the build. The checks are EXPECTs because the
    // function returns a value; after a failed build it goes on and may return null.
    CLevelMeterListener* open(const std::string& listenerAttrs, const std::string& meterAttrs = "")
    {
        EXPECT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\" " + meterAttrs,
                        listenerXml("init-band-count=\"1\" inactive-timeout=\"0.35\" " + listenerAttrs)),
                  "");
        CLevelMeterListener* l = listener();
        EXPECT_NE(l, nullptr);
        if (meter != nullptr) meter->log.clear();
        return l;
    }
    /// The timer child raises "tick" as the interval timer would.
    static void tick(CObject* timer)
    {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_NE(timer, nullptr);
        CError* e = timer->postEvent(CString("tick"), false);
        EXPECT_EQ(firstLine(e), "");
    }
};

TEST_F(LevelMeterListenerTest, HigherBandGrowsTheBandsAndLeavesTheNewOnesSilentAndDirty)
{
    CLevelMeterListener* l = open("");
    ASSERT_EQ(l->bandCount(), 1);
    // The record reads channel 0, group 0, band 3, time 2.0, level 0.5, peak 0.8. Band 3 needs
    // slots 0 to 3, so the single band grows to four.
    deliver(l, {0, 0, 3, 2.0, 0.5, 0.8});
    ASSERT_EQ(l->bandCount(), 4);
    // Bands 1 and 2 exist only because of the growth. They must be marked dirty although no record
    // named them, while band 3, which was passed on to the meter, is clean again.
    for (int32_t b : {1, 2})
    {
        EXPECT_EQ(l->bandActive()[b], 0) << b;
        EXPECT_EQ(l->bandLevel()[b], 0.0) << b;
        EXPECT_EQ(l->bandDirty()[b], 1) << b;
    }
    EXPECT_EQ(l->bandActive()[3], 1);
    EXPECT_EQ(l->bandDirty()[3], 0);
    EXPECT_DOUBLE_EQ(l->bandLevel()[3], 0.5);
    EXPECT_DOUBLE_EQ(l->bandPeak()[3], 0.8);
    double level = 0;
    EXPECT_TRUE(l->getChannelValue(0, false, level));
    // Bands hold linear levels but the channel value is in decibels: 0.5 gives about -6.02.
    EXPECT_NEAR(level, 20 * std::log10(0.5), 1e-9);
    // The log fixes the order as well as the content: count, channel, band, and a single update at
    // the end.
    EXPECT_EQ(meter->log, (std::vector<std::string>{"count 0", "channel 0 0 2", "band 0 3 2", "update"}));
}

TEST_F(LevelMeterListenerTest, SingleBandIsStoredAsBandZeroAndOtherBandsAreDropped)
{
    CLevelMeterListener* l = open("", "accept-single-band=\"2\"");
    // Bands 1 and 3 lie on either side of the accepted band 2. A refused record must not even
    // create a channel, so the count is checked rather than a value.
    deliver(l, {0, 0, 1, 1.0, 0.9, 0.9});
    deliver(l, {0, 0, 3, 1.0, 0.9, 0.9});
    EXPECT_EQ(l->channelActive().count(), 0);
    deliver(l, {0, 0, 2, 1.0, 0.25, 0.5});
    // Band 2 lands in slot 0, so the array does not grow to three bands.
    ASSERT_EQ(l->bandCount(), 1);
    EXPECT_DOUBLE_EQ(l->bandLevel()[0], 0.25);
    EXPECT_DOUBLE_EQ(l->bandPeak()[0], 0.5);
}

TEST_F(LevelMeterListenerTest, ChannelsWithoutListFollowTheRecordIndex)
{
    CLevelMeterListener* l = open("");
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    // With no channel list the record's index is the slot itself, so channel 3 after channel 0
    // makes four slots.
    deliver(l, {3, 0, 0, 1.0, 0.25, 0.25});
    ASSERT_EQ(l->channelCount(), 4);
    for (int32_t c : {1, 2})
    {
        double v = 0;
        // A channel in the gap returns false and still sets the output to the -300.0 floor.
        EXPECT_FALSE(l->getChannelValue(c, false, v)) << c;
        EXPECT_EQ(v, -300.0) << c;
    }
    double v = 0;
    EXPECT_TRUE(l->getChannelValue(3, true, v));
    EXPECT_NEAR(v, 20 * std::log10(0.25), 1e-9);
    // v still holds about -12.04 from channel 3, so the -300.0 below proves that a refused index
    // overwrites the output too.
    EXPECT_FALSE(l->getChannelValue(-1, false, v));
    EXPECT_EQ(v, -300.0);
}

TEST_F(LevelMeterListenerTest, ChannelsListMapsRecordIndexThroughItsKeys)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" use-channel-routing=\"true\" "
                    "audio-channels-list=\".chans\" audio-in-channel-labels=\".labels\" "
                    "audio-channels-names=\".names\"",
                    "<ui:value-list-manual name=\"chans\"/><ui:value-list-manual name=\"labels\"/>"
                    "<ui:value-list-manual name=\"names\"/>" +
                        listenerXml("init-band-count=\"1\"")),
              "");
    CLevelMeterListener* l = listener();
    // The keys count from one: a record's index plus one is looked up among them, and the position
    // of the matching item is the slot.
    setItems("m.chans", {"1", "2"});
    ASSERT_EQ(l->channelCount(), 2);
    // Channel index 1 has key "2", the second item.
    deliver(l, {1, 0, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelActive()[0], 0);
    EXPECT_EQ(l->channelActive()[1], 1);
    meter->log.clear();
    // Index 5 would need key "6", which the list lacks. The record is dropped without growing the
    // channels or calling the meter.
    deliver(l, {5, 0, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelCount(), 2);
    EXPECT_TRUE(meter->log.empty());
    // A new item list resets the values.
    setItems("m.chans", {"2", "1", "3"});
    EXPECT_EQ(l->channelCount(), 3);
    EXPECT_EQ(l->channelActive()[1], 0);
    // Index 0 needs key "1", which is now the second item, so slot 1 becomes active and not slot
    // 0.
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelActive()[1], 1);
}

TEST_F(LevelMeterListenerTest, RecordsAreFilteredByNameTypeAndGroup)
{
    struct Case
    {
        const char* meterAttrs;
        const char* listenerAttrs;
        const char* name;
        uint32_t group;
        bool taken;
    };
    // The last two rows differ in one listener attribute: showing all channels lets group 1
    // through, and ignoring all-channel meters brings the group filter back. Keep a refused row
    // last, because the check after the loop reuses that row's listener and expects no channels in
    // it.
    const Case cases[] = {
        {"", "", "slot", 0, true},
        {"", "", "other", 0, false},
        {"", "", "slot", 1, false},
        {"is-always-show-all-channels=\"true\"", "", "slot", 1, true},
        {"is-always-show-all-channels=\"true\"", "is-ignore-all-channel-meters=\"true\"", "slot", 1, false},
    };
    for (const Case& c : cases)
    {
        // The framework has already run SetUp once and will run TearDown at the end, so this order
        // keeps the calls paired.
        TearDown();
        SetUp();
        CLevelMeterListener* l = open(c.listenerAttrs, c.meterAttrs);
        deliver(l, {0, c.group, 0, 1.0, 0.5, 0.5}, c.name);
        // A refused record may leave the array empty, so the count has to be tested before slot 0
        // is read.
        const bool taken = l->channelActive().count() > 0 && l->channelActive()[0] != 0;
        EXPECT_EQ(taken, c.taken) << c.meterAttrs << " " << c.listenerAttrs << " " << c.name << " "
                                  << c.group;
    }
    // A record of another type is never taken.
    CLevelMeterListener* l = listener();
    CAudioVizDataInfo info;
    l->onVizRecord(CString("slot"), info);
    EXPECT_EQ(l->channelActive().count(), 0);
}

TEST_F(LevelMeterListenerTest, RawModeHandsValuesOnAndStoresNothing)
{
    CLevelMeterListener* l = open("is-raw-mode=\"true\"");
    deliver(l, {0, 0, 0, 1.5, 0.25, 0.75});
    // The meter gets channel 0 and band 0 followed by the numbers as delivered, with no conversion
    // to decibels.
    EXPECT_EQ(meter->log, (std::vector<std::string>{"count 0", "raw 0 0 1.5 0.25 0.75"}));
    // The channel slot exists, yet it stays inactive at the floor level and its own band array
    // stays empty.
    EXPECT_EQ(l->channelActive()[0], 0);
    EXPECT_EQ(l->bandActive()[0], 0);
    EXPECT_EQ(l->channelLevel()[0], -300.0);
    EXPECT_EQ(l->channelBandLevels()[0]->count(), 0);
}

TEST_F(LevelMeterListenerTest, TimerExistsOnlyAboveTheMinimumTimeout)
{
    struct Case
    {
        const char* timeout;
        bool timer;
    };
    // 0.01 is above zero but below the minimum, so it must act like 0 and make no timer.
    for (const Case& c : {Case{"0.35", true}, Case{"0.01", false}, Case{"0", false}})
    {
        TearDown();
        SetUp();
        ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\"",
                        listenerXml(std::string("inactive-timeout=\"") + c.timeout + "\"")),
                  "");
        CLevelMeterListener* l = listener();
        EXPECT_EQ(l->timer() != nullptr, c.timer) << c.timeout;
        // The timer is also a named child of the listener, so the pointer and the look-up by path
        // must agree.
        EXPECT_EQ(root->findObject(CString("m.l.update-timer")) != nullptr, c.timer) << c.timeout;
    }
}

TEST_F(LevelMeterListenerTest, TicksDropBandsAndChannelsAtTheirAge)
{
    CLevelMeterListener* l = open("");
    CObject* timer = l->timer();
    ASSERT_NE(timer, nullptr);
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    advance(0.2);
    // Another channel and another band, 0.2 s later, so that the two pairs reach the limit at
    // different ticks.
    deliver(l, {1, 0, 1, 1.2, 0.5, 0.5});
    meter->log.clear();
    // Band 0 and channel 0 are 0.3 s old: nothing goes yet.
    advance(0.1);
    tick(timer);
    EXPECT_EQ(l->bandActive()[0], 1);
    // At 0.35 s exactly band 0 and channel 0 go; band 1 and channel 1 stay.
    advance(0.05);
    tick(timer);
    // The first pair is 0.2 + 0.1 + 0.05 = 0.35 s old and the second 0.15 s. An age equal to the
    // limit already counts as timed out.
    EXPECT_EQ(l->bandActive()[0], 0);
    EXPECT_EQ(l->channelActive()[0], 0);
    EXPECT_EQ(l->bandActive()[1], 1);
    EXPECT_EQ(l->channelActive()[1], 1);
    // The meter is not told while other channels and bands are still active.
    EXPECT_TRUE(meter->log.empty());
    // When the last ones go, the owner hears it and the values reset.
    advance(0.2);
    tick(timer);
    EXPECT_EQ(meter->log, (std::vector<std::string>{"band 0 -1 -1", "update", "channel 0 -1 0",
                                                    "band 0 -1 -1", "update"}));
    // The reset also takes the bands back from two to the initial one.
    EXPECT_EQ(l->bandCount(), 1);
    EXPECT_EQ(attr("sum-value"), "-inf");
}

TEST_F(LevelMeterListenerTest, StoppedExchangeKeepsTheValues)
{
    CLevelMeterListener* l = open("");
    auto* exchange = dynamic_cast<CVizExchange*>(root->findObject(CString("ui.viz-exchange")));
    ASSERT_NE(exchange, nullptr);
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    exchange->onStopViz();
    // One second is far past the 0.35 s limit, so the channel survives the tick only because a
    // stopped exchange suspends the ageing.
    advance(1.0);
    tick(l->timer());
    EXPECT_EQ(l->channelActive()[0], 1);
    // The exchange's own inactivity resets at once.
    l->onVizInactive();
    EXPECT_EQ(l->channelActive()[0], 0);
}

TEST_F(LevelMeterListenerTest, FrozenListenerIgnoresRecordsAndResetsAndUnfreezingResets)
{
    CLevelMeterListener* l = open("");
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    l->setFrozen(true);
    // Channel 1 would be new, so a record let through would show as a count of 2.
    deliver(l, {1, 0, 0, 1.0, 0.5, 0.5});
    l->resetValues();
    EXPECT_EQ(l->channelCount(), 1);
    EXPECT_EQ(l->channelActive()[0], 1);
    // Unfreezing resets by itself; no call to resetValues follows.
    l->setFrozen(false);
    EXPECT_EQ(l->channelActive()[0], 0);
}

TEST_F(LevelMeterListenerTest, FixedBandCountDropsRecordsOfHigherBands)
{
    CLevelMeterListener* l = open("");
    // The second argument fixes the count, so higher bands are dropped instead of growing the
    // arrays as they do in the first test.
    l->setBandCount(2, true);
    deliver(l, {0, 0, 1, 1.0, 0.5, 0.5});
    meter->log.clear();
    const int32_t channels = l->channelCount();
    // Band 2 is the first index past the end and band 7 lies well beyond it.
    for (uint32_t band : {2u, 7u})
        deliver(l, {0, 0, band, 2.0, 0.9, 0.9});
    EXPECT_TRUE(meter->log.empty());
    EXPECT_EQ(l->bandCount(), 2);
    EXPECT_EQ(l->channelCount(), channels);
    EXPECT_EQ(l->channelBandLevels()[0]->count(), 2);
    // Still 0.5 and not 0.9: a record that is too high is not moved onto the last band.
    EXPECT_DOUBLE_EQ(l->bandLevel()[1], 0.5);
}

TEST_F(LevelMeterListenerTest, AbsurdChannelAndBandIndexesAreDropped)
{
    CLevelMeterListener* l = open("");
    // 0xFFFFFFFF turns into -1 as a signed 32-bit index, while 1 << 30 stays positive and would
    // ask for about a billion slots. Both must be refused before an array grows.
    for (const MeterRec& r :
         {MeterRec{0xFFFFFFFFu, 0, 0, 1, 0.5, 0.5}, MeterRec{0, 0, 0xFFFFFFFFu, 1, 0.5, 0.5},
          MeterRec{1u << 30, 0, 0, 1, 0.5, 0.5}})
        deliver(l, r);
    // The second record has a valid channel and a bad band, so a count of 0 shows that it is
    // refused before its channel is made.
    EXPECT_EQ(l->channelCount(), 0);
    EXPECT_EQ(l->bandCount(), 1);
    EXPECT_TRUE(meter->log.empty());
}

TEST_F(LevelMeterListenerTest, GroupPerChannelUpdateDeactivatesChannelsOfOtherGroups)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\"",
                    listenerXml("init-band-count=\"1\"", "l",
                                "<ui:value-list-manual name=\"group-per-channel-values\"/>")),
              "");
    CLevelMeterListener* l = listener();
    deliver(l, {0, 0, 0, 1.0, 0.5, 0.5});
    deliver(l, {1, 0, 0, 1.0, 0.5, 0.5});
    meter->log.clear();
    // "x" is no number and "-2" is negative. Both are left out and the rest close up, so channel 1
    // gets group 1.
    setItems("m.l.group-per-channel-values", {"0", "x", "1", "-2"});
    ASSERT_EQ(l->groupPerChannel().count(), 2);
    EXPECT_EQ(l->groupPerChannel()[0], 0);
    EXPECT_EQ(l->groupPerChannel()[1], 1);
    EXPECT_EQ(l->channelActive()[0], 1);
    // Channel 1 now belongs to a group that is not shown, so it goes off at once, without waiting
    // for a record or a tick.
    EXPECT_EQ(l->channelActive()[1], 0);
    EXPECT_EQ(meter->log, (std::vector<std::string>{"band 0 -1 0"}));
}

TEST_F(LevelMeterListenerTest, InitErrors)
{
    struct Case
    {
        std::string children;
        const char* expected;
    };
    // The rows leave out the visual object's name, put the listener below an object that is not a
    // meter, and name a timer template that does not exist.
    const Case cases[] = {
        {"<ui:level-meter-listener name=\"l\" group-selector=\"ui.groupsel\"/>",
         "Visual object name is not defined."},
        {"<core:object name=\"o\"><ui:level-meter-listener name=\"l\" viz-name=\"slot\"/></core:object>",
         "Incompatible type of object '^'"},
        {"<ui:level-meter-listener name=\"l\" viz-name=\"slot\" inactive-timeout=\"0.3\" "
         "interval-timer-tag=\"test:none\"/>",
         "Run-time template 'test:none' does not exist."},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        const std::string error = build("combo-mode=\"sum\" combo-mode-peak=\"max\"", c.children);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(LevelMeterListenerTest, MissingGroupSelectorAndExchangeAreNeverReached)
{
    ASSERT_EQ(build("combo-mode=\"sum\" combo-mode-peak=\"max\" is-always-show-all-channels=\"true\"",
                    "<ui:level-meter-listener name=\"l\" viz-name=\"slot\" group-selector=\"ui.none\" "
                    "inactive-timeout=\"0.35\" interval-timer-tag=\"test:timer\">"
                    "<ui:value-list-manual name=\"group-per-channel-values\"/></ui:level-meter-listener>",
                    "<ui:viz-exchange name=\"elsewhere\"/>"),
              "");
    // The exchange goes away after the build, so the record, the list change and the tick below
    // all run without it.
    root->findObject(CString("ui.viz-exchange"))->destroy();
    CLevelMeterListener* l = listener();
    // Group 3 is taken because all channels are shown; the named selector does not exist and
    // cannot be asked.
    deliver(l, {0, 3, 0, 1.0, 0.5, 0.5});
    EXPECT_EQ(l->channelActive()[0], 1);
    setItems("m.l.group-per-channel-values", {"0", "1"});
    advance(1.0);
    tick(l->timer());
}

// The hook is a plain function that cannot capture anything, so the counter lives outside the
// test. It is atomic so that allocations from other threads would be counted correctly.
std::atomic<uint64_t> gSystemAllocs{0};

void countAlloc(uint64_t)
{
    gSystemAllocs.fetch_add(1);
}

TEST_F(LevelMeterListenerTest, SteadyMeteringAllocatesNothing)
{
    ASSERT_EQ(build("combo-mode=\"rms\" combo-mode-peak=\"max\" out-format=\"%0.1f\" out-value-list=\"^out\"",
                    listenerXml("init-band-count=\"1\" inactive-timeout=\"0.35\""), ""),
              "");
    CLevelMeterListener* l = listener();
    // One frame delivers 8 x 4 = 32 records, moves the clock by 0.02 s and raises a tick. That
    // step is far below 0.35 s, so no channel or band times out between frames.
    auto feed = [&](int frames)
    {
        for (int f = 0; f < frames; ++f)
        {
            for (uint32_t c = 0; c < 8; ++c)
                for (uint32_t b = 0; b < 4; ++b)
                    deliver(l, {c, 0, b, f * 0.02, 0.1 + 0.01 * f, 0.2 + 0.01 * c});
            advance(0.02);
            tick(l->timer());
            meter->log.clear();
        }
    };
    // These frames let the arrays grow to their final size before counting starts.
    feed(20);
    gSystemAllocs.store(0);
    qrvMemSetSystemAllocHook(countAlloc);
    feed(50);
    // The hook is taken off before the checks, so that their own work is not counted.
    qrvMemSetSystemAllocHook(nullptr);
#if !QRV_POOL_SYSTEM_ALLOC
    // Where the pools pass every block to the system (sanitizer builds) there is nothing to count.
    EXPECT_EQ(gSystemAllocs.load(), 0u);
#endif
    // Proves that the records were stored; a count of zero allocations would mean little
    // otherwise.
    EXPECT_EQ(l->channelCount(), 8);
    EXPECT_EQ(l->bandCount(), 4);
}

} // namespace
} // namespace qrvtest
