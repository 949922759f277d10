// The editor's visualisation exchange on an editor tree driven by the run loop on a manual clock,
// against a recording base that replies what each test tells it to.
#include <gtest/gtest.h>

#include <cmath>

#include "../Other/ClientTestSupport.h"
#include "Audio/CAudioVizData.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CUICreatorTable.h"
#include "UI/CVizExchange.h"

namespace qrvtest
{
namespace
{

class RecordingVizListener : public CVizListener
{
public:
    explicit RecordingVizListener(std::vector<std::string>* sharedLog = nullptr, std::string tag = "")
        : log(sharedLog), name(std::move(tag))
    {
    }
    void onVizInactive() override
    {
        ++inactive;
        if (log != nullptr) log->push_back(name + " inactive");
    }
    void onVizRecord(const CString& vizName, CAudioVizData& record) override
    {
        records.push_back(piUtf8(vizName) + "@" + std::to_string(record.time));
        if (log != nullptr) log->push_back(name + " " + piUtf8(vizName) + "@" + std::to_string(record.time));
    }
    std::vector<std::string>* log;
    std::string name;
    int inactive = 0;
    std::vector<std::string> records;
};

/// A record as the collector would write it.
struct Rec
{
    double time = 0;
    uint32_t group = 0;
    uint32_t index = 0;
    uint32_t slot = kVizNoExportSlot;
};

/// A "viz-data" body: reply time, then per name its records, then the closing count 0.
class VizBody
{
public:
    explicit VizBody(double replyTime) { writer.writeF64(replyTime); }
    VizBody& name(const std::string& vizName, const std::vector<Rec>& records)
    {
        writer.writeU32(uint32_t(records.size()));
        writer.writeString(CString(vizName.c_str()));
        for (const Rec& r : records)
        {
            CAudioVizDataMeter meter;
            meter.time = r.time;
            meter.group = r.group;
            meter.index = r.index;
            meter.exportSlot = r.slot;
            writer.field(meter.saveFramed(writer.stream(), scratch));
        }
        return *this;
    }
    /// Raw bytes inside a name's record list (an unknown type, a damaged record).
    VizBody& raw(const std::vector<uint8_t>& bytes)
    {
        writer.writeBytes(bytes.data(), int32_t(bytes.size()));
        return *this;
    }
    VizBody& end()
    {
        writer.writeU32(0);
        return *this;
    }
    CParamInterfaceMessageWriter writer{CString("viz-data")};
    CWriteSeqBuffer scratch;
};

class VizExchangeTest : public ClientTreeTest
{
protected:
    void SetUp() override
    {
        static const bool registered = (qrvRegisterCreatorTable(qrvUICreatorTable), true);
        (void)registered;
        CVizExchange::setClock(&clock);
        ClientTreeTest::SetUp();
    }
    void TearDown() override
    {
        ClientTreeTest::TearDown();
        CVizExchange::setClock(nullptr);
    }

    CVizExchange* openExchange(const std::string& attributes = " fps=\"40\" inactive-timeout=\"0.5\"")
    {
        editorExtraXml = "<ui:viz-exchange name=\"viz-exchange\" timer-tag=\"ui:update-timer\" "
                         "interface-client=\"^interface-client\"" +
                         attributes + "/>";
        editor = openEditor();
        auto* exchange = dynamic_cast<CVizExchange*>(editor->findObject(CString("ui.viz-exchange")));
        EXPECT_NE(exchange, nullptr);
        return exchange;
    }

    void send(VizBody& body)
    {
        body.end();
        base->reply(0, body.writer);
        pump();
    }

    /// One tick of the exchange's timer (fps 40).
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            run(0.025);
    }

    std::vector<double> requestedRates() const
    {
        std::vector<double> rates;
        for (const SSeen& s : base->named("request-viz-data"))
            rates.push_back(s.f64(4));
        return rates;
    }

    CObject* editor = nullptr;
};

TEST_F(VizExchangeTest, RateAndInactiveLimitFollowTheAttributes)
{
    struct Case
    {
        const char* attributes;
        double rate;
        int32_t limit;
    };
    const Case cases[] = {
        {" fps=\"0\" inactive-timeout=\"0.005\"", 1, 1},
        {" fps=\"40\" inactive-timeout=\"0.5\"", 40, 20},
        {" fps=\"40\"", 40, 20},
        {" fps=\"25\" inactive-timeout=\"2\"", 25, 50},
        {" fps=\"0.25\" inactive-timeout=\"1.0\"", 1, 1},
    };
    for (const Case& c : cases)
    {
        CVizExchange* exchange = openExchange(c.attributes);
        ASSERT_NE(exchange, nullptr);
        EXPECT_EQ(exchange->configuredRate(), c.rate) << c.attributes;
        EXPECT_EQ(exchange->inactiveLimit(), c.limit) << c.attributes;
        ASSERT_NE(exchange->timer(), nullptr);
        EXPECT_EQ(exchange->timer()->getAttrDouble("fps"), c.rate);
        closeEditor(editor);
    }
    // Without "fps" the rate is 1 and no timer exists.
    CVizExchange* bare = openExchange("");
    EXPECT_EQ(bare->configuredRate(), 1.0);
    EXPECT_EQ(bare->timer(), nullptr);
}

TEST_F(VizExchangeTest, InitRegistersWithTheClientAndReleaseUndoesIt)
{
    CVizExchange* exchange = openExchange();
    CAudioInterfaceClient* client = clientOf(editor);
    EXPECT_EQ(client->vizProcessor(), exchange);
    ASSERT_EQ(base->named("request-export-slot-names").size(), 1u);

    RecordingVizListener a;
    RecordingVizListener b;
    exchange->addReceiver(&a, CString("meter"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    exchange->addReceiver(&a, CString("meter"), kVizNoExportSlot, 1, 1);
    exchange->addReceiver(&b, CString("meter"), 2, 0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_EQ(base->named("listen-viz").size(), 2u);
    EXPECT_EQ(base->named("listen-viz")[1].fields, FieldBytes().u32(2).str("meter").u32(2).data);

    exchange->removeReceiver(&a, CString("meter"));
    exchange->removeReceiver(&a, CString("meter"));
    ASSERT_EQ(base->named("unlisten-viz").size(), 1u);
    EXPECT_EQ(base->named("unlisten-viz")[0].u32(0), 1u);

    exchange->release();
    EXPECT_EQ(client->vizProcessor(), nullptr);
    ASSERT_EQ(base->named("unlisten-viz").size(), 2u);
    EXPECT_EQ(base->named("unlisten-viz")[1].u32(0), 2u);
    EXPECT_TRUE(client->vizListeners().empty());
}

TEST_F(VizExchangeTest, AReceiverIsToldOnceAfterTheInactiveLimit)
{
    CVizExchange* exchange = openExchange();
    RecordingVizListener fed;
    RecordingVizListener starved;
    exchange->addReceiver(&fed, CString("meter"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    exchange->addReceiver(&starved, CString("other"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    VizBody body(1.0);
    send(body.name("meter", {{0.5}}));
    ASSERT_EQ(fed.records.size(), 1u);

    tick(20);
    EXPECT_EQ(fed.inactive, 0);
    tick();
    EXPECT_EQ(fed.inactive, 1);
    tick(30);
    EXPECT_EQ(fed.inactive, 1);
    // Never fed: the ticks never call it inactive.
    EXPECT_EQ(starved.inactive, 0);

    // Stopped, the exchange keeps requesting but does no bookkeeping.
    VizBody again(2.0);
    send(again.name("meter", {{1.5}}));
    base->replyRaw(0, "stop-viz", {});
    pump();
    EXPECT_FALSE(exchange->isRunning());
    const size_t before = base->named("request-viz-data").size();
    tick(40);
    EXPECT_EQ(fed.inactive, 1);
    EXPECT_EQ(base->named("request-viz-data").size(), before + 40);

    // clear-client tells everyone, fed or not.
    base->replyRaw(0, "clear-client", {});
    pump();
    EXPECT_EQ(fed.inactive, 2);
    EXPECT_EQ(starved.inactive, 1);
}

TEST_F(VizExchangeTest, TheRequestedRateFollowsTheTicks)
{
    CVizExchange* exchange = openExchange();
    tick(50);
    for (double rate : requestedRates())
        EXPECT_EQ(rate, 40.0);
    EXPECT_NEAR(exchange->estimatedRate(), 40.0, 1e-9);

    // The display slows to 10 ticks a second: the estimate follows within a few seconds and the
    // requests follow the estimate, as whole numbers.
    CAttrValue value = CAttrValue::ofDouble(10);
    ASSERT_EQ(exchange->setAttribute(CString("fps"), value, true), nullptr);
    base->seen.clear();
    run(5.0);
    const std::vector<double> rates = requestedRates();
    ASSERT_GE(rates.size(), 45u);
    for (size_t i = 1; i < rates.size(); ++i)
    {
        EXPECT_LE(rates[i], rates[i - 1]);
        EXPECT_EQ(rates[i], std::round(rates[i]));
    }
    EXPECT_EQ(rates.back(), 10.0);
    EXPECT_NEAR(exchange->estimatedRate(), 10.0, 0.5);

    // A display stalled for seconds asks for one record set a second, never 0.
    value = CAttrValue::ofDouble(0.2);
    ASSERT_EQ(exchange->setAttribute(CString("fps"), value, true), nullptr);
    base->seen.clear();
    run(60.0);
    EXPECT_EQ(requestedRates().back(), 1.0);
}

TEST_F(VizExchangeTest, LaterRecordsWaitForAReplyThatReachesThem)
{
    CVizExchange* exchange = openExchange();
    std::vector<std::string> log;
    RecordingVizListener a(&log, "a");
    RecordingVizListener b(&log, "b");
    exchange->addReceiver(&a, CString("m1"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    exchange->addReceiver(&b, CString("m2"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);

    VizBody first(1.0);
    send(first.name("m1", {{0.5}, {2.0}, {1.0}}).name("m2", {{2.0}, {3.0}}));
    EXPECT_EQ(log, (std::vector<std::string>{"a m1@0.500000", "a m1@1.000000"}));
    EXPECT_EQ(exchange->pendingCount(), 3);

    log.clear();
    VizBody second(1.5);
    send(second);
    EXPECT_TRUE(log.empty());
    VizBody third(2.0);
    send(third.name("m1", {{1.8}}));
    // Held records of a reached time first, in the order stored; then the reply's own.
    EXPECT_EQ(log, (std::vector<std::string>{"a m1@2.000000", "b m2@2.000000", "a m1@1.800000"}));
    EXPECT_EQ(exchange->pendingCount(), 1);

    base->replyRaw(0, "clear-client", {});
    pump();
    EXPECT_EQ(exchange->pendingCount(), 0);
    log.clear();
    VizBody fourth(10.0);
    send(fourth);
    EXPECT_EQ(log, (std::vector<std::string>{}));
}

TEST_F(VizExchangeTest, RecordsReachTheReceiversThatTheirFiltersLetThrough)
{
    CVizExchange* exchange = openExchange();
    std::vector<std::string> log;
    RecordingVizListener group2(&log, "group2");
    RecordingVizListener anyGroup(&log, "any");
    RecordingVizListener group1(&log, "group1");
    RecordingVizListener slot3(&log, "slot3");
    RecordingVizListener channel4(&log, "channel4");
    exchange->addReceiver(&group2, CString("m"), kVizNoExportSlot, 2, 0xFFFFFFFF);
    exchange->addReceiver(&anyGroup, CString("m"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    exchange->addReceiver(&group1, CString("m"), kVizNoExportSlot, 1, 0xFFFFFFFF);
    exchange->addReceiver(&slot3, CString("m"), 3, 1, 0xFFFFFFFF);
    exchange->addReceiver(&channel4, CString("m"), kVizNoExportSlot, 0xFFFFFFFF, 4);

    struct Case
    {
        Rec record;
        std::set<std::string> reached;
    };
    const Case cases[] = {
        {{0.0, 2, 0, kVizNoExportSlot}, {"group2", "any"}},
        {{0.0, 1, 4, kVizNoExportSlot}, {"any", "group1", "channel4"}},
        {{0.0, 2, 0xFFFFFFFF, kVizNoExportSlot}, {"group2", "any", "channel4"}},
        // An export-slot record passes any group filter of a receiver of its slot.
        {{0.0, 5, 0, 3}, {"slot3"}},
        {{0.0, 1, 0, 4}, {}},
    };
    for (const Case& c : cases)
    {
        log.clear();
        VizBody body(1.0);
        send(body.name("m", {c.record}));
        std::set<std::string> reached;
        for (const std::string& line : log)
            reached.insert(line.substr(0, line.find(' ')));
        EXPECT_EQ(reached, c.reached) << c.record.group << "/" << c.record.index << "/" << c.record.slot;
    }
    // Records of a name nobody listens to go nowhere.
    log.clear();
    VizBody other(1.0);
    send(other.name("n", {{0.0}}));
    EXPECT_TRUE(log.empty());
}

TEST_F(VizExchangeTest, DamagedRepliesKeepWhatCameBeforeTheDamage)
{
    CVizExchange* exchange = openExchange();
    RecordingVizListener a;
    exchange->addReceiver(&a, CString("m"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    // count 3: a record, one of a type without a class (skipped by its length), a record.
    VizBody skipping(1.0);
    skipping.writer.writeU32(3);
    skipping.writer.writeString(CString("m"));
    CWriteSeqBuffer scratch;
    CAudioVizDataMeter meter;
    meter.time = 0.25;
    skipping.writer.field(meter.saveFramed(skipping.writer.stream(), scratch));
    skipping.raw(FieldBytes().u32(9).u32(3).bytes({1, 2, 3}).data);
    meter.time = 0.75;
    skipping.writer.field(meter.saveFramed(skipping.writer.stream(), scratch));
    send(skipping);
    EXPECT_EQ(a.records, (std::vector<std::string>{"m@0.250000", "m@0.750000"}));

    // A body cut inside its third record: the first is delivered and the second stays held; the
    // handler returns the reading error.
    a.records.clear();
    CParamInterfaceMessageWriter cut{CString("viz-data")};
    cut.writeF64(1.0);
    cut.writeU32(3);
    cut.writeString(CString("m"));
    meter.time = 0.5;
    cut.field(meter.saveFramed(cut.stream(), scratch));
    meter.time = 4.0;
    cut.field(meter.saveFramed(cut.stream(), scratch));
    cut.writeBytes("\0\0\0\0\x30\0\0\0", 8);
    SParamInterfaceMessage message;
    ASSERT_TRUE(cut.finish(message));
    const std::vector<uint8_t> bytes = piBytes(message);
    CAudioInterfaceClient* client = clientOf(editor);
    EXPECT_TRUE(failsShort(client, "viz-data", std::vector<uint8_t>(bytes.begin() + 12, bytes.end())));
    EXPECT_EQ(a.records, (std::vector<std::string>{"m@0.500000"}));
    EXPECT_EQ(exchange->pendingCount(), 1);

    // Cut inside the reply time: nothing happens. Cut inside a name: the held record that the
    // reply's time reaches was delivered before the damage.
    a.records.clear();
    EXPECT_TRUE(failsShort(client, "viz-data", FieldBytes().f64(9.0).cut(3).data));
    EXPECT_TRUE(a.records.empty());
    EXPECT_EQ(exchange->pendingCount(), 1);
    EXPECT_FALSE(
        piTakeFirstLine(dispatchTo(client, "viz-data", FieldBytes().f64(9.0).u32(1).u32(50).data)).empty());
    EXPECT_EQ(a.records, (std::vector<std::string>{"m@4.000000"}));
    EXPECT_EQ(exchange->pendingCount(), 0);
}

/// Counts "export-slot-names-changed".
class NamesWatcher : public CObject
{
public:
    static CError* onChanged(CObject* o)
    {
        static_cast<NamesWatcher*>(o)->count++;
        return nullptr;
    }
    int count = 0;
};

TEST_F(VizExchangeTest, ExportSlotNamesReplaceTheMapAndAreAnnounced)
{
    static const qrvCreatorEntry table[] = {
        {"test:names-watcher", qrvCreateObject<NamesWatcher>,
         [](CClassRecord* rec)
         {
             CObject::classSetup(rec);
             *qrvClassEventMapGet(rec->eventHandlers, "changed") =
                 SEventEntry{NamesWatcher::onChanged, nullptr, 0};
         }},
        {"", nullptr, nullptr},
    };
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;
    CVizExchange* exchange = openExchange();
    CObject* object = nullptr;
    ASSERT_EQ(
        editor->findObject(CString("ui"))->addChild(CString("test:names-watcher"), CString("w"), &object),
        nullptr);
    auto* watcher = static_cast<NamesWatcher*>(object);
    watcher->listenObject(exchange->getFullName(), CString("export-slot-names-changed"), CString("changed"));

    base->replyRaw(0, "export-slot-names", FieldBytes().u32(2).u32(3).str("Bus A").u32(40).str("Bus B").data);
    pump();
    EXPECT_EQ(watcher->count, 1);
    ASSERT_EQ(exchange->exportSlotNames().count(), 2);
    EXPECT_EQ(piUtf8(exchange->exportSlotNames().find(40u)->value), "Bus B");

    base->replyRaw(0, "export-slot-names", FieldBytes().u32(0).data);
    pump();
    EXPECT_EQ(watcher->count, 2);
    EXPECT_TRUE(exchange->exportSlotNames().empty());

    base->replyRaw(0, "export-slot-names", FieldBytes().u32(2).u32(3).str("Bus A").u32(40).data);
    pump();
    EXPECT_EQ(watcher->count, 2);
}

TEST_F(VizExchangeTest, WithoutItsClientTheExchangeStaysInert)
{
    editorExtraXml = "<ui:viz-exchange name=\"viz-exchange\" timer-tag=\"ui:update-timer\" fps=\"40\" "
                     "interface-client=\"^no-such-client\"/>";
    editor = openEditor();
    auto* exchange = dynamic_cast<CVizExchange*>(editor->findObject(CString("ui.viz-exchange")));
    ASSERT_NE(exchange, nullptr);
    RecordingVizListener a;
    exchange->addReceiver(&a, CString("m"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    tick(5);
    EXPECT_TRUE(base->named("listen-viz").empty());
    EXPECT_TRUE(base->named("request-viz-data").empty());
    EXPECT_TRUE(exchange->receivers().empty());
    exchange->removeReceiver(&a, CString("m"));
}

TEST_F(VizExchangeTest, AnAudioSideWithNothingNewIsNotAskedAgain)
{
    base->reportsActivity = true;
    CVizExchange* exchange = openExchange();
    RecordingVizListener meter;
    exchange->addReceiver(&meter, CString("m1"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    const auto requests = [&] { return base->named("request-viz-data").size(); };

    // The first tick asks; until an answer comes, every tick asks again.
    tick(2);
    EXPECT_EQ(requests(), 2u);
    VizBody first(1.0);
    send(first.name("m1", {{1.0}}));
    ASSERT_EQ(meter.records.size(), 1u);
    // Answered and nothing new: the meter still goes dark on the exchange's limit (20 ticks),
    // with no request on the way.
    tick(25);
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(meter.inactive, 1);

    // New audio-side data: the next tick asks.
    base->activity += 3;
    tick();
    EXPECT_EQ(requests(), 3u);
    // A record stamped after its reply's time waits: the ticks keep asking until a reply reaches it.
    VizBody second(2.0);
    send(second.name("m1", {{2.5}}));
    ASSERT_EQ(exchange->pendingCount(), 1);
    tick(3);
    EXPECT_EQ(requests(), 6u);
    VizBody third(2.5);
    send(third);
    EXPECT_EQ(meter.records.size(), 2u);
    EXPECT_EQ(exchange->pendingCount(), 0);
    tick(10);
    EXPECT_EQ(requests(), 6u);

    // Processing that starts again asks at once, whatever the number says.
    base->replyRaw(0, "start-viz", {});
    pump();
    tick();
    EXPECT_EQ(requests(), 7u);
    EXPECT_EQ(exchange->requestCount(), 7u);
}

TEST_F(VizExchangeTest, ItIsIdleOnlyWhileATickWouldOnlyCountTime)
{
    base->reportsActivity = true;
    CVizExchange* exchange = openExchange();
    RecordingVizListener meter;
    exchange->addReceiver(&meter, CString("m1"), kVizNoExportSlot, 0xFFFFFFFF, 0xFFFFFFFF);
    // Asked and not answered.
    tick(2);
    EXPECT_FALSE(exchange->isIdle());
    // Answered: the lit meter still counts towards going dark.
    VizBody first(1.0);
    send(first.name("m1", {{1.0}}));
    EXPECT_FALSE(exchange->isIdle());
    tick(50);
    ASSERT_EQ(meter.inactive, 1);
    EXPECT_TRUE(exchange->isIdle());
    // New audio-side data: a tick has to ask for it.
    base->activity += 3;
    EXPECT_FALSE(exchange->isIdle());
    tick();
    EXPECT_FALSE(exchange->isIdle());
    VizBody second(2.0);
    send(second);
    EXPECT_TRUE(exchange->isIdle());
    // A different display rate: the estimate has to follow first.
    CAttrValue value = CAttrValue::ofDouble(10);
    ASSERT_EQ(exchange->setAttribute(CString("fps"), value, true), nullptr);
    EXPECT_FALSE(exchange->isIdle());
}

} // namespace
} // namespace qrvtest
