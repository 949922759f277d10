// The audio extension of the editor's client against a recording base: defaults, start-up requests,
// count and sample-rate updates, viz listener ids and the hand-over of viz traffic.
#include <gtest/gtest.h>

#include "../Other/ClientTestSupport.h"
#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "ParamTreeSupport.h"

namespace qrvtest
{
namespace
{

/// Counts the client's update events as editor objects would see them.
class UpdateWatcher : public CObject
{
public:
    // Runs for whichever event is bound to "seen". Returning nullptr reports success, so a watcher
    // can't disturb the client that raised the event.
    static CError* onEvent(CObject* o)
    {
        static_cast<UpdateWatcher*>(o)->events++;
        return nullptr;
    }
    // The base class setup runs first, then the "seen" handler goes into this class's event map.
    // Without that entry the listenObject calls in openWatched would name a handler that doesn't
    // exist.
    static void setup(CClassRecord* rec)
    {
        CObject::classSetup(rec);
        *qrvClassEventMapGet(rec->eventHandlers, "seen") = SEventEntry{onEvent, nullptr, 0};
    }
    // One running total over all bound events. Tests compare it after each pump, so an event too
    // many shows up as clearly as a missing one.
    int events = 0;
};

/// Writes down what the client hands over.
class RecordingProcessor : public CAudioInterfaceVizProcessor
{
public:
    void onStartViz() override { calls.push_back("start"); }
    void onStopViz() override { calls.push_back("stop"); }
    void onClearClient() override { calls.push_back("clear"); }
    // Reads four bytes before recording. A shorter body returns the reader's error and leaves no
    // entry in calls, which the failure checks of the viz traffic test rely on.
    CError* onVizData(CMemoryReader& reader) override
    {
        uint32_t v = 0;
        if (CError* e = reader.read(&v, 4)) return e;
        calls.push_back("data " + std::to_string(v));
        return nullptr;
    }
    CError* onExportSlotNames(CMemoryReader& reader) override
    {
        uint32_t v = 0;
        if (CError* e = reader.read(&v, 4)) return e;
        calls.push_back("names " + std::to_string(v));
        return nullptr;
    }
    // Calls in the order of arrival, with the number read from the body appended, as in "data 7".
    std::vector<std::string> calls;
};

class AudioInterfaceClientTest : public ClientTreeTest
{
protected:
    void SetUp() override
    {
        ClientTreeTest::SetUp();
        // Registration takes no length, so the row with the empty name and null functions closes
        // the table.
        static const qrvCreatorEntry table[] = {
            {"test:update-watcher", qrvCreateObject<UpdateWatcher>, UpdateWatcher::setup},
            {"", nullptr, nullptr},
        };
        // SetUp runs before each test, but the creator table may be registered only once per
        // process. The static initialiser with the comma operator gives exactly that.
        static const bool registered = (qrvRegisterCreatorTable(table), true);
        (void)registered;
    }

    /// An editor whose client raises its update events to a watcher.
    CAudioInterfaceClient* openWatched()
    {
        CObject* editor = openEditor();
        CAudioInterfaceClient* client = clientOf(editor);
        CObject* object = nullptr;
        // EXPECT is used rather than ASSERT because a gtest ASSERT needs a function that returns
        // void, and this one returns the client.
        EXPECT_EQ(editor->findObject(CString("ui"))
                      ->addChild(CString("test:update-watcher"), CString("w"), &object),
                  nullptr);
        watcher = static_cast<UpdateWatcher*>(object);
        // All four names lead to the same handler, so the count doesn't tell which update was
        // raised. Tests send known updates and compare the sum.
        for (const char* name : {"update-internal-channel-count", "update-group-count",
                                 "update-io-channel-counts", "update-sample-rate"})
            watcher->listenObject(client->getFullName(), CString(name), CString("seen"));
        return client;
    }

    // Set only by openWatched; it stays null in tests that call openEditor directly.
    UpdateWatcher* watcher = nullptr;
};

TEST_F(AudioInterfaceClientTest, StartsWithDefaultsAndAsksForTheRealValuesInOrder)
{
    // Must be set before openEditor, because the client picks up its attributes while the editor
    // is built.
    clientAttributes = " group-names-param=\"plugin.group-names\"";
    CAudioInterfaceClient* client = clientOf(openEditor());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->internalChannelCount(), 2u);
    EXPECT_EQ(client->groupCount(), 2u);
    EXPECT_EQ(client->inChannelCount(), 2u);
    EXPECT_EQ(client->outChannelCount(), 2u);
    EXPECT_EQ(client->sidechainChannelCount(), 0u);
    EXPECT_EQ(client->sampleRate(), 44100.0);
    // The whole list is compared, so an extra, missing or reordered request fails here.
    const std::vector<std::string> expected{"request-undo-history", "request-internal-channel-count",
                                            "request-group-count",  "request-io-channel-counts",
                                            "request-sample-rate",  "listen-param"};
    EXPECT_EQ(base->names(), expected);
    EXPECT_EQ(base->named("request-sample-rate")[0].u32(0), client->clientNumber());
    // The 1 after the name is the listener id. Messages about this parameter carry it back, which
    // is how the group names test addresses its updates.
    EXPECT_EQ(base->named("listen-param")[0].fields, FieldBytes().str("plugin.group-names").u32(1).data);

    // Without group-names-param: the same requests, no listen-param; names are numbers.
    clientAttributes = "";
    // Forgets the first client's requests; otherwise its listen-param would still be found below.
    base->seen.clear();
    CAudioInterfaceClient* plain = clientOf(openEditor());
    EXPECT_TRUE(base->named("listen-param").empty());
    // The fallback name is the index plus one: index 0 gives "1" and index 7 gives "8".
    EXPECT_EQ(piUtf8(plain->getGroupName(0)), "1");
    EXPECT_EQ(piUtf8(plain->getGroupName(7)), "8");
}

TEST_F(AudioInterfaceClientTest, CountUpdatesStoreAndRaiseOnlyWhenWhole)
{
    CAudioInterfaceClient* client = openWatched();
    // The message needs three counts and carries two. Neither 6 nor 4 may be stored, so the
    // handler has to read all three before it assigns the first.
    base->replyRaw(0, "update-io-channel-counts", FieldBytes().u32(6).u32(4).data);
    pump();
    EXPECT_EQ(client->inChannelCount(), 2u);
    EXPECT_EQ(client->outChannelCount(), 2u);
    EXPECT_EQ(watcher->events, 0);

    // Three whole messages in one pump raise one event each, hence 3. The input, output and
    // sidechain counts travel together and raise a single event.
    base->replyRaw(0, "update-io-channel-counts", FieldBytes().u32(6).u32(4).u32(2).data);
    base->replyRaw(0, "update-internal-channel-count", FieldBytes().u32(8).data);
    base->replyRaw(0, "update-group-count", FieldBytes().u32(5).data);
    pump();
    EXPECT_EQ(client->inChannelCount(), 6u);
    EXPECT_EQ(client->outChannelCount(), 4u);
    EXPECT_EQ(client->sidechainChannelCount(), 2u);
    EXPECT_EQ(client->internalChannelCount(), 8u);
    EXPECT_EQ(client->groupCount(), 5u);
    EXPECT_EQ(watcher->events, 3);

    // An empty body: the count stays at 5 and no fourth event is raised.
    base->replyRaw(0, "update-group-count", FieldBytes().cut(0).data);
    pump();
    EXPECT_EQ(client->groupCount(), 5u);
    EXPECT_EQ(watcher->events, 3);
}

TEST_F(AudioInterfaceClientTest, SampleRateSerialsKeepTheNewestReport)
{
    // The rows run against one client and build on each other. After serial 5, serial 3 is
    // dropped, the second 5 is taken and 6 follows. 0x80000000 is -2147483648 as a signed number,
    // so it is below 6 and is dropped too.
    struct Case
    {
        uint32_t serial;
        double rate;
        double expectRate;
        // Total since the client was opened, not the events of this row alone; a dropped report
        // leaves it unchanged.
        int expectEvents;
    };
    // Older serials are late answers; an equal one is taken; serials compare as signed numbers.
    const Case cases[] = {
        {5, 48000, 48000, 1}, {3, 96000, 48000, 1},       {5, 88200, 88200, 2},
        {6, 44100, 44100, 3}, {0x80000000u, 1, 44100, 3},
    };
    CAudioInterfaceClient* client = openWatched();
    for (const Case& c : cases)
    {
        base->replyRaw(0, "update-sample-rate", FieldBytes().u32(c.serial).f64(c.rate).data);
        pump();
        EXPECT_EQ(client->sampleRate(), c.expectRate) << c.serial;
        EXPECT_EQ(watcher->events, c.expectEvents) << c.serial;
    }
    // A cut rate changes nothing.
    base->replyRaw(0, "update-sample-rate", FieldBytes().u32(9).f64(22050).cut(1).data);
    pump();
    EXPECT_EQ(client->sampleRate(), 44100.0);
    // Serial 9 would have been new enough, so only the unreadable rate stops it. Were the serial
    // stored without its rate, a later valid report with serial 7 would be refused as old.
    EXPECT_EQ(client->sampleRateSerial(), 6u);
}

TEST_F(AudioInterfaceClientTest, VizListenerIdsLiveInTheClientsRange)
{
    // Three editors take the numbers 0 to 2, so the client under test gets 3. With number 0 the
    // client's part of the id would be zero and the check would prove little.
    for (int i = 0; i < 3; ++i)
        openEditor();
    CAudioInterfaceClient* client = clientOf(openEditor());
    ASSERT_EQ(client->clientNumber(), 3u);
    base->seen.clear();
    const uint32_t first = client->addVizListener(0xFFFFFFFF, CString("meter"));
    const uint32_t second = client->addVizListener(4, CString("scope"));
    // The client number fills the upper 16 bits and a counter starting at 1 the lower: 3 * 65536 +
    // 1 = 196609, then 196610. Ids of different clients therefore stay apart.
    EXPECT_EQ(first, (3u << 16) + 1);
    EXPECT_EQ(second, (3u << 16) + 2);
    EXPECT_EQ(base->named("listen-viz").at(1).fields, FieldBytes().u32(4).str("scope").u32(second).data);
    client->removeVizListener(first);
    // Removing an id a second time must send nothing; the size check below expects a single
    // unlisten-viz.
    client->removeVizListener(first);
    ASSERT_EQ(base->named("unlisten-viz").size(), 1u);
    EXPECT_EQ(base->named("unlisten-viz")[0].u32(0), first);

    client->requestVizData(60);
    // The body is the client number followed by the argument as a double, although the call passes
    // the integer 60.
    EXPECT_EQ(base->named("request-viz-data").at(0).fields, FieldBytes().u32(3).f64(60).data);
    CAttrMap none;
    // This event is run on the client itself rather than sent by the base. The client passes it on
    // as a request of the same name with an empty body.
    EXPECT_EQ(client->runEvent(CString("import-channel-labels"), none), nullptr);
    EXPECT_EQ(base->names().back(), "import-channel-labels");
    EXPECT_TRUE(base->seen.back().fields.empty());
}

TEST_F(AudioInterfaceClientTest, VizTrafficGoesToTheProcessorOrIsIgnoredUnread)
{
    CAudioInterfaceClient* client = clientOf(openEditor());
    // No processor: even bodies that could not be read are dropped without an error, so the
    // update after them in the same batch still arrives.
    base->replyRaw(0, "viz-data", {});
    base->replyRaw(0, "export-slot-names", {1});
    base->replyRaw(0, "start-viz", {});
    base->replyRaw(0, "update-group-count", FieldBytes().u32(3).data);
    pump();
    EXPECT_EQ(client->groupCount(), 3u);

    RecordingProcessor processor;
    client->setVizProcessor(&processor);
    base->replyRaw(0, "start-viz", {});
    base->replyRaw(0, "viz-data", FieldBytes().u32(7).data);
    base->replyRaw(0, "export-slot-names", FieldBytes().u32(2).data);
    base->replyRaw(0, "stop-viz", {});
    base->replyRaw(0, "clear-client", {});
    pump();
    const std::vector<std::string> expected{"start", "data 7", "names 2", "stop", "clear"};
    // One pump delivers all five messages, and the vector comparison also fixes their order.
    EXPECT_EQ(processor.calls, expected);
    // The processor's reading error comes back from the handler.
    EXPECT_TRUE(failsShort(client, "viz-data", {1, 2}));
    EXPECT_TRUE(failsShort(client, "export-slot-names", {}));
    // The processor is a local that is destroyed before the fixture's TearDown runs, so the client
    // has to drop its pointer here.
    client->setVizProcessor(nullptr);
}

TEST_F(AudioInterfaceClientTest, AnswersExactlyItsMessageNames)
{
    std::set<std::string> expected{"import-channel-labels"};
    for (const char* name : kPIClientUpdateNames)
        expected.insert(name);
    for (const char* name : kPIAudioClientUpdateNames)
        expected.insert(name);
    // Equality of sets catches a handler without a listed name as well as a listed name without a
    // handler.
    EXPECT_EQ(piEventNames("audio:interface-client"), expected);

    CAudioInterfaceClient* client = clientOf(openEditor());
    const std::string line = piTakeFirstLine(dispatchTo(client, "change-param", FieldBytes().u32(1).data));
    EXPECT_NE(line.find("Unknown event"), std::string::npos) << line;
    for (const char* name : {"update-internal-channel-count", "update-group-count",
                             "update-io-channel-counts", "update-sample-rate"})
        EXPECT_TRUE(failsShort(client, name, {})) << name;
}

TEST_F(AudioInterfaceClientTest, GroupNamesComeFromTheValuesThenTheDefaults)
{
    const CAudioParamInfo& info = treeInfo("shared::defs.gain");
    clientAttributes = " group-names-param=\"plugin.group-names\"";
    CAudioInterfaceClient* client = clientOf(openEditor());
    // The id follows the name in the body: 4 bytes of length plus the 18 characters of
    // "plugin.group-names" put it at offset 22.
    const uint32_t id = base->named("listen-param").at(0).u32(4 + 18);
    // Expected names come from the description's own converter, so the test doesn't depend on how
    // that converter formats a number.
    auto text = [&info](double v)
    { return piUtf8(info.getConverter(0)->valueToText(info, 0, nullptr, kParamTextNormal, v)); };

    CParamInterfaceMessageWriter described{CString("update-param-info")};
    described.writeU32(id);
    // True announces that a description follows. The withdrawal at the end of the test sends zero
    // here and leaves the description out.
    described.writeFlag(true);
    described.field(info.save(described.stream()));
    described.writeFlag(false);
    base->reply(0, described);
    pump();
    ASSERT_NE(client->groupNamesInfo(), nullptr);
    // No values yet: default element i, and past the defaults the first default.
    const double* defaults = info.defValues.getDefaultValues();
    // Stops the test before defaults[0] is read from an empty list.
    ASSERT_GE(info.defValues.getDefaultCount(), 1);
    EXPECT_EQ(piUtf8(client->getGroupName(0)), text(defaults[0]));
    EXPECT_EQ(piUtf8(client->getGroupName(40)), text(defaults[0]));

    const std::vector<double> values{10, 20, 30};
    CAudioParamValueSpan span;
    span.elementCount = 3;
    span.values = values.data();
    // Element size and data type must match the description, or the client ignores the span as it
    // does further down.
    span.elementSize = info.elementSize;
    span.dataType = info.dataType;
    CParamInterfaceMessageWriter update{CString("update-param")};
    update.writeU32(id);
    update.field(span.save(update.stream()));
    base->reply(0, update);
    pump();
    EXPECT_EQ(piUtf8(client->getGroupName(1)), text(20));
    EXPECT_EQ(piUtf8(client->getGroupName(2)), text(30));
    // If both values had the same text, the two checks above could not tell a wrong element from
    // the right one.
    EXPECT_NE(text(20), text(30));

    // A span of another format is ignored.
    span.elementSize = 2;
    // Two values per element with one element use 2 of the 3 values held. Keeping the count at 3
    // would read 6 and run past the vector.
    span.elementCount = 1;
    CParamInterfaceMessageWriter other{CString("update-param")};
    other.writeU32(id);
    other.field(span.save(other.stream()));
    base->reply(0, other);
    pump();
    EXPECT_EQ(piUtf8(client->getGroupName(1)), text(20));

    // The description withdrawn: numbers again.
    base->replyRaw(0, "update-param-info", FieldBytes().u32(id).u32(0).u32(0).data);
    pump();
    EXPECT_EQ(client->groupNamesInfo(), nullptr);
    EXPECT_EQ(piUtf8(client->getGroupName(1)), "2");
}

} // namespace
} // namespace qrvtest
