// The listener's road from the audio side's reply to the view base's texts: meter records written
// as the collector writes them, delivered by the exchange on its timer, combined by the listener and
// published by the out/in view base; the listener's own time-out on the same manual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "../Other/ClientTestSupport.h"
#include "Audio/CAudioVizData.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CUICreatorTable.h"
#include "UI/CValueList.h"
#include "UI/CVizExchange.h"
#include "ViewTestSupport.h"

namespace qrvtest
{
namespace
{

// The same name goes into the listener's viz-name and into each reply; records reach the listener
// through this match.
constexpr const char* kSlot = "plugin.modMain.modMeterIODiff";

/// One meter record of a reply.
struct Reading
{
    uint32_t channel = 0;
    uint32_t group = 0;
    double time = 0.0;
    double level = 0.0;
    double peak = 0.0;
};

/// A "viz-data" reply: its time, the slot's records, the closing count.
void writeReply(CParamInterfaceMessageWriter& writer, double replyTime, const std::vector<Reading>& readings)
{
    CWriteSeqBuffer scratch;
    writer.writeF64(replyTime);
    // The count is written before the slot name and must equal the number of records that follow.
    writer.writeU32(uint32_t(readings.size()));
    writer.writeString(CString(kSlot));
    for (const Reading& r : readings)
    {
        CAudioVizDataMeter meter;
        meter.index = r.channel;
        meter.group = r.group;
        meter.time = r.time;
        meter.value1 = r.level;
        meter.value2 = r.peak;
        writer.field(meter.saveFramed(writer.stream(), scratch));
    }
    writer.writeU32(0);
}

class LevelMeterExchangeTest : public ClientTreeTest
{
protected:
    void SetUp() override
    {
        registerViewTestCreators();
        // Both clocks are set before the base set-up and before the editor opens, so exchange and
        // timer run on the same manual time from their creation.
        CVizExchange::setClock(&clock);
        previousClock = CIntervalTimer::setClock(&clock);
        ClientTreeTest::SetUp();
        // This markup has to be stored before openEditor is called. The listener's time-out of
        // 0.35 s is well below the exchange's 1 s, so a test can tell which of them acted.
        editorExtraXml =
            "<ui:window-shared-data name=\"window-shared-data\"/><test:view-palette name=\"palette\"/>"
            "<ui:param-group-selector name=\"groupsel\" group-index=\"0\"/>"
            "<ui:viz-exchange name=\"viz-exchange\" timer-tag=\"ui:update-timer\" "
            "interface-client=\"^interface-client\" fps=\"40\" inactive-timeout=\"1.0\"/>"
            "<ui:value-list-manual name=\"value-list\"/>"
            "<ui:level-meter-base name=\"level-meter\" is-root-view=\"true\" combo-mode=\"rms\" "
            "combo-mode-peak=\"max\" out-format=\"%0.1f\" out-value-list=\"^value-list\" "
            "group-selector=\"ui.groupsel\">"
            "<ui:level-meter-listener name=\"listener\" viz-name=\"" +
            std::string(kSlot) +
            "\" group-selector=\"ui.groupsel\" inactive-timeout=\"0.35\" "
            "interval-timer-tag=\"ui:update-timer\" init-band-count=\"1\"/></ui:level-meter-base>";
        editor = openEditor("");
        meter = dynamic_cast<CLevelMeterBase*>(editor->findObject(CString("ui.level-meter")));
        ASSERT_NE(meter, nullptr);
    }
    void TearDown() override
    {
        // The base goes first, so the manual clock stays installed while its tear-down runs; the
        // clocks are reset afterwards.
        ClientTreeTest::TearDown();
        CIntervalTimer::setClock(previousClock);
        CVizExchange::setClock(nullptr);
    }

    void send(double replyTime, const std::vector<Reading>& readings)
    {
        CParamInterfaceMessageWriter writer{CString("viz-data")};
        writeReply(writer, replyTime, readings);
        // The reply is queued on the base, and pump lets it travel to the meter before send
        // returns, so callers can check the texts at once.
        base->reply(0, writer);
        pump();
    }

    std::string attr(const char* name)
    {
        // A missing attribute yields a marker text, which keeps it apart from one that is present
        // but empty.
        CAttrValue* v = qrvAttrMapFind(meter->attributes(), name);
        return v != nullptr ? piUtf8(qrvAttrGetString(*v)) : "<none>";
    }

    std::vector<std::string> outTexts()
    {
        std::vector<std::string> texts;
        auto* list = dynamic_cast<CValueList*>(editor->findObject(CString("ui.value-list")));
        if (list != nullptr)
            for (int32_t i = 0; i < list->count(); ++i)
                texts.push_back(piUtf8(list->title(i)));
        return texts;
    }

    static std::string db(double linear)
    {
        char text[32];
        // The factor is 20 / ln 10, which turns a natural logarithm into decibels. The added 1e-15
        // keeps the logarithm finite at 0, where the result is "-300.0"; silence must therefore be
        // expected as "-inf" and not through this helper.
        std::snprintf(text, sizeof text, "%0.1f", std::log(linear + 1e-15) * 8.685889638065037);
        return text;
    }

    const plat::RunLoopClock* previousClock = nullptr;
    CObject* editor = nullptr;
    CLevelMeterBase* meter = nullptr;
};

TEST_F(LevelMeterExchangeTest, RecordsOfTheSelectedGroupReachTheSummary)
{
    auto* exchange = dynamic_cast<CVizExchange*>(editor->findObject(CString("ui.viz-exchange")));
    ASSERT_NE(exchange, nullptr);
    // Building the tree is enough to register the listener and to send one "listen-viz" message to
    // the audio side.
    ASSERT_EQ(exchange->receivers().count(), 1);
    ASSERT_EQ(base->named("listen-viz").size(), 1u);

    // Channel 1 silent; channel 2 of group 1, which is not selected, is dropped.
    send(0.5, {{0, 0, 0.5, 0.5, 0.7}, {1, 0, 0.5, 0.0, 0.0}, {2, 1, 0.5, 0.9, 0.95}});
    // The silent channel counts in the mean: the root of (0.25 + 0) / 2 is about 0.354, or -9.0
    // dB. Leaving it out would give -6.0.
    EXPECT_EQ(attr("sum-value"), db(std::sqrt(0.25 / 2)));
    EXPECT_EQ(attr("sum-peak"), db(0.7));
    // Two entries show that channel 2 was dropped and not listed as empty; channel 1 is active but
    // silent, hence "-inf".
    EXPECT_EQ(outTexts(), (std::vector<std::string>{db(0.5), "-inf"}));

    // A later reply with new levels replaces them.
    send(0.55, {{0, 0, 0.55, 0.25, 0.3}, {1, 0, 0.55, 0.25, 0.3}});
    // Both channels are at 0.25 now, so their rms is 0.25 too, and the old peak of 0.7 is not
    // held.
    EXPECT_EQ(attr("sum-value"), db(0.25));
    EXPECT_EQ(attr("sum-peak"), db(0.3));
}

TEST_F(LevelMeterExchangeTest, SilenceAfterDataDarkensTheMeterOnTheListenersTimeOut)
{
    send(0.5, {{0, 0, 0.5, 0.5, 0.5}});
    ASSERT_EQ(attr("sum-value"), db(0.5));
    // The listener's timer (0.35 s) fires before the exchange's own limit of 1 s.
    run(0.3);
    EXPECT_EQ(attr("sum-value"), db(0.5));
    run(0.1);
    EXPECT_EQ(attr("sum-value"), "-inf");
    EXPECT_EQ(attr("sum-peak"), "-inf");
    auto* listener =
        dynamic_cast<CLevelMeterListener*>(editor->findObject(CString("ui.level-meter.listener")));
    ASSERT_NE(listener, nullptr);
    // The time-out marks the channel inactive but does not remove it, so index 0 is still valid.
    EXPECT_EQ(listener->channelActive()[0], 0);
}

TEST_F(LevelMeterExchangeTest, DestroyedListenerUnregistersFromTheExchange)
{
    auto* exchange = dynamic_cast<CVizExchange*>(editor->findObject(CString("ui.viz-exchange")));
    ASSERT_NE(exchange, nullptr);
    // Destroying the listener must take it out of the exchange's receiver list. As it was the sole
    // receiver, the audio side is told once to stop sending.
    editor->findObject(CString("ui.level-meter.listener"))->destroy();
    EXPECT_EQ(exchange->receivers().count(), 0);
    EXPECT_EQ(base->named("unlisten-viz").size(), 1u);
}

} // namespace
} // namespace qrvtest
