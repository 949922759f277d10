// The audio interface base: channel counts and sample rate with and without the instance, edit hooks
// and label import through the instance, and the visualisation requests on a real viz collector.
#include <set>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioVizCollector.h"
#include "InterfaceBaseTestSupport.h"
#include "VizTestSupport.h"

namespace qrvtest
{
namespace
{

// Stands in for the plug-in instance. Each number differs from what the interface reports without
// an instance (1 for most counts, 0 for the sidechain, 44100 for the rate), so a reply shows where
// its values came from.
class FakeInstance : public CAudioInterfaceDataProvider
{
public:
    uint32_t getInternalChannelCount() override { return 8; }
    uint32_t getGroupCount() override { return 4; }
    uint32_t getInChannelCount() override { return 4; }
    uint32_t getOutChannelCount() override { return 2; }
    uint32_t getSidechainChannelCount() override { return 2; }
    double getSampleRate() override { return 96000.0; }
    void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override
    {
        // One line holds the verb, the parameter's short name, the group and the element, as in
        // "begin gain 9999 0". Begin, end and import share one list, so a test can also check
        // their order.
        calls.push_back("begin " + GestureBase::shortName(param) + " " + std::to_string(group) + " " +
                        std::to_string(element));
    }
    void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override
    {
        calls.push_back("end " + GestureBase::shortName(param) + " " + std::to_string(group) + " " +
                        std::to_string(element));
    }
    void importChannelLabels() override { calls.push_back("import"); }
    std::vector<std::string> calls;
};

// Adds a viz collector, a recording connector and the audio interface to the tree of the base
// fixture. The fake instance is not attached here; a test does that itself with setDataProvider,
// which lets it look at the state before as well.
class AudioBaseTest : public InterfaceBaseTest
{
public:
    void SetUp() override
    {
        InterfaceBaseTest::SetUp();
        // The collector finds the enable parameters' description in the parameter tests' tree.
        qrvSharedObject = paramTree();
        viz = static_cast<CAudioVizCollector*>(
            build("viz-collector", "audio:viz-collector",
                  {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}));
        // The preset tree comes back as soon as the viz collector is built, because the objects
        // below and the tests expect it.
        qrvSharedObject = presetTree();
        connector = static_cast<RecordingConnector*>(
            build("viz-base-connector", "test:recording-base-connector", {}));
        // Built last, since three of its attributes name the connector and the two collectors,
        // which must exist by then.
        audio = static_cast<CAudioInterfaceBase*>(build("audio-interface-base", "audio:interface-base",
                                                        {{"base-connector", "^viz-base-connector"},
                                                         {"param-collector", "^param-collector"},
                                                         {"viz-collector", "^viz-collector"},
                                                         {"undo-count-max", "32"}}));
        // A fatal failure in SetUp keeps the test body from running with a null interface.
        ASSERT_NE(audio, nullptr);
    }

    /// The u32 fields of the only reply, which must have the given name and client.
    std::vector<uint32_t> countsOf(const char* name, uint32_t client, int n)
    {
        const auto sent = replies();
        EXPECT_EQ(names(sent), std::vector<std::string>{name});
        // With no reply or several, an empty list goes back, so the caller's comparison fails too
        // and sent[0] is not touched.
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].client, client);
        FieldReader r(sent[0]);
        std::vector<uint32_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(r.u32());
        // Reading exactly n fields and then meeting the end shows that the reply carries no
        // further ones.
        EXPECT_TRUE(r.atEnd());
        return out;
    }
    std::pair<uint32_t, double> rateOf(uint32_t client)
    {
        const auto sent = replies();
        EXPECT_EQ(names(sent), std::vector<std::string>{"update-sample-rate"});
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].client, client);
        FieldReader r(sent[0]);
        // The serial number comes first and the rate follows as a double. With a wrong number of
        // replies the result is the pair 0 and 0.0.
        const uint32_t serial = r.u32();
        return {serial, r.f64()};
    }
    void requestFor(const char* name, uint32_t client)
    {
        request(name, [&](CParamInterfaceMessageWriter& w) { w.writeU32(client); });
    }
    VizBody requestViz(uint32_t client)
    {
        request("request-viz-data",
                [&](CParamInterfaceMessageWriter& w)
                {
                    // The client comes before the double, and the handler reads the fields in that
                    // order.
                    w.writeU32(client);
                    w.writeF64(30.0);
                });
        const auto sent = replies();
        EXPECT_EQ(names(sent), std::vector<std::string>{"viz-data"});
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].client, client);
        const std::string n = sent[0].name();
        // The body starts after four leading bytes and the name. For "viz-data", with 8
        // characters, that is byte 12.
        return readVizBody(Bytes(sent[0].bytes.begin() + 4 + n.size(), sent[0].bytes.end()));
    }
    void listenViz(uint32_t exportSlot, const char* name, uint32_t id)
    {
        request("listen-viz",
                [&](CParamInterfaceMessageWriter& w)
                {
                    // The fields are export slot, viz slot name and listener id. The id is what
                    // "unlisten-viz" takes later, not the slot.
                    w.writeU32(exportSlot);
                    w.writeString(CString(name));
                    w.writeU32(id);
                });
    }
    double enableValue(const char* slotName)
    {
        // findParam may return null, and -1 then tells a missing parameter from one that is off
        // (0) or on (1).
        CAudioParam* p = collector->findParam(qrvStringConcatC(CString(slotName), "-enable"));
        return p != nullptr ? p->getValues().getValue(0, 0) : -1.0;
    }
    static std::vector<double> firstValues(const VizBody& body)
    {
        std::vector<double> out;
        for (const VizBlock& block : body.blocks)
            for (const Bytes& r : block.records)
            {
                double v = 0;
                // The first value of a record lies behind 8 bytes and the common body. It is
                // copied with memcpy because a byte array need not be aligned for a double.
                std::memcpy(&v, r.data() + 8 + kVizCommonBodyBytes, 8);
                out.push_back(v);
            }
        return out;
    }

    CAudioVizCollector* viz = nullptr;
    CAudioInterfaceBase* audio = nullptr;
    FakeInstance instance;
};

TEST_F(AudioBaseTest, CountsAndRateFromTheInstanceOrTheirDefaults)
{
    struct SCase
    {
        const char* request;
        const char* reply;
        std::vector<uint32_t> without;
        std::vector<uint32_t> with;
    };
    // Each row gives the reply's fields without an instance and then with one. The io row has
    // three: 1, 1, 0 turns into 4, 2, 2.
    const std::vector<SCase> cases = {
        {"request-internal-channel-count", "update-internal-channel-count", {1}, {8}},
        {"request-group-count", "update-group-count", {1}, {4}},
        {"request-io-channel-counts", "update-io-channel-counts", {1, 1, 0}, {4, 2, 2}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.request);
        // Needed in each round, because the round before left the instance attached.
        audio->setDataProvider(nullptr);
        requestFor(c.request, 6);
        EXPECT_EQ(countsOf(c.reply, 6, int(c.without.size())), c.without);
        audio->setDataProvider(&instance);
        requestFor(c.request, 6);
        EXPECT_EQ(countsOf(c.reply, 6, int(c.with.size())), c.with);
    }
    audio->setDataProvider(nullptr);
    audio->updateSampleRate(kAll);
    // The serial goes up by one with each rate message, whether sent to all or asked for by one
    // client, and changing the instance does not restart it. As rateOf accepts only a single
    // reply, this also shows that setDataProvider sends no rate by itself.
    EXPECT_EQ(rateOf(kAll), std::make_pair(1u, 44100.0));
    audio->setDataProvider(&instance);
    audio->updateSampleRate(kAll);
    EXPECT_EQ(rateOf(kAll), std::make_pair(2u, 96000.0));
    requestFor("request-sample-rate", 3);
    EXPECT_EQ(rateOf(3), std::make_pair(3u, 96000.0));
}

TEST_F(AudioBaseTest, ProcessingMessagesHaveNoFields)
{
    audio->startViz(kAll);
    audio->clearClient();
    audio->stopViz(2);
    const auto sent = replies();
    ASSERT_EQ(names(sent), (std::vector<std::string>{"start-viz", "clear-client", "stop-viz"}));
    // clearClient takes no client and goes to all, while stopViz(2) reaches only client 2.
    EXPECT_EQ(sent[1].client, kAll);
    EXPECT_EQ(sent[2].client, 2u);
    for (const SentMessage& m : sent)
        EXPECT_TRUE(FieldReader(m).atEnd());
}

TEST_F(AudioBaseTest, GesturesAndLabelImportReachTheInstanceOnlyOnceItIsSet)
{
    listenParam("gain", 1);
    // The spans below point into this vector, so it must outlive both changes.
    const std::vector<double> v{3, 4};
    createUndo(2, "Before");
    changeParam(1, 2, floatSpan(0, 0, v));
    submitUndo(2);
    request("import-channel-labels");
    // A whole gesture and an import have run by now without an instance. They pass without effect
    // and are not kept for the instance attached next.
    EXPECT_TRUE(instance.calls.empty());

    audio->setDataProvider(&instance);
    createUndo(2, "After");
    changeParam(1, 2, floatSpan(kParamAllGroups, 0, v));
    submitUndo(2);
    request("import-channel-labels");
    // The two values cover elements 0 and 1, so each element gets one begin and one end, with both
    // begins first. The group 9999 is kParamAllGroups handed through as it is, not split into
    // single groups.
    EXPECT_EQ(instance.calls, (std::vector<std::string>{"begin gain 9999 0", "begin gain 9999 1",
                                                        "end gain 9999 0", "end gain 9999 1", "import"}));
}

TEST_F(AudioBaseTest, ListenedSlotsDeliverRecordsAndSwitchTheirEnableParameter)
{
    SVizSlot* slot = viz->getSlot(CString("modMeter"));
    // Nobody listens yet, so this record is dropped; the first request below returns only 2 and 3.
    viz->addData(slot, makeMeter(1, 0));
    listenViz(kAll, "modMeter", 1);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(audio->getVizListenerCount(), 1);
    // Listening alone does not write the enable parameter. The collector does that in its pending
    // update, which the test has to run by hand.
    viz->runPendingUpdate();
    EXPECT_EQ(enableValue("modMeter"), 1.0);
    viz->addData(slot, makeMeter(2, 0));
    viz->addData(slot, makeMeter(3, 0));
    EXPECT_EQ(firstValues(requestViz(0)), (std::vector<double>{2, 3}));
    viz->addData(slot, makeMeter(4, 0));
    // The queues are shared by all clients: the second request gets only what came after the first.
    EXPECT_EQ(firstValues(requestViz(1)), std::vector<double>{4});
    EXPECT_TRUE(firstValues(requestViz(0)).empty());

    // Listening again under the same id keeps the count at 1, so a single unlisten is enough to
    // end it.
    listenViz(kAll, "modMeter", 1);
    EXPECT_EQ(audio->getVizListenerCount(), 1);
    request("unlisten-viz", [](CParamInterfaceMessageWriter& w) { w.writeU32(1); });
    // The id is already gone, and the second request must change nothing. The slot then goes off,
    // and record 5 is not queued.
    request("unlisten-viz", [](CParamInterfaceMessageWriter& w) { w.writeU32(1); });
    viz->runPendingUpdate();
    EXPECT_EQ(enableValue("modMeter"), 0.0);
    viz->addData(slot, makeMeter(5, 0));
    EXPECT_TRUE(firstValues(requestViz(0)).empty());
}

TEST_F(AudioBaseTest, ReleaseTakesBackEveryListenCount)
{
    listenViz(kAll, "a", 1);
    // Two ids listen to one slot. If release took back only one of them, the slot would still have
    // a listener and its enable parameter would stay at 1.
    listenViz(kAll, "a", 2);
    viz->runPendingUpdate();
    EXPECT_EQ(enableValue("a"), 1.0);
    audio->release();
    viz->runPendingUpdate();
    EXPECT_EQ(enableValue("a"), 0.0);
}

TEST_F(AudioBaseTest, ExportSlotsOutsideTheTableAreIgnored)
{
    // The slot number doubles as the id here. None of these requests counts as a listener, and
    // slot 3 afterwards still works as usual.
    for (uint32_t slot : {48u, 1000u, 0xFFFFFFFEu})
        listenViz(slot, "modMeter", slot);
    EXPECT_EQ(audio->getVizListenerCount(), 0);
    listenViz(3, "modMeter", 7);
    EXPECT_EQ(audio->getVizListenerCount(), 1);
    // Ends the listener by its id 7, not by its export slot 3.
    request("unlisten-viz", [](CParamInterfaceMessageWriter& w) { w.writeU32(7); });
    EXPECT_EQ(audio->getVizListenerCount(), 0);
}

TEST_F(AudioBaseTest, ExportSlotNamesWithoutExportAreAZeroCount)
{
    requestFor("request-export-slot-names", 4);
    // The reply is a single 0 with nothing after it, so a reader that takes the count first needs
    // no special case.
    EXPECT_EQ(countsOf("export-slot-names", 4, 1), std::vector<uint32_t>{0});
}

TEST_F(AudioBaseTest, AnswersExactlyTheRequestsOfBothTables)
{
    // Comparing whole sets catches both a request without a handler and a handler that neither
    // table lists. A name found in both tables counts once.
    std::set<std::string> expected;
    for (const char* name : kPIBaseRequestNames)
        expected.insert(name);
    for (const char* name : kPIAudioBaseRequestNames)
        expected.insert(name);
    std::set<std::string> registered;
    const SCreatorInfo* info = qrvFindCreator(CString("audio:interface-base"));
    ASSERT_NE(info, nullptr);
    // The handlers are read from the class record, so no instance is needed.
    // "release-child-bridged" is a handler too but stands in neither table, so it is left out.
    for (auto& node : info->record->eventHandlers)
        if (!(node.key == "release-child-bridged")) registered.insert(utf8(node.key));
    EXPECT_EQ(registered, expected);
}

TEST_F(AudioBaseTest, InitNeedsItsConnectorAndBothCollectors)
{
    const std::vector<std::pair<const char*, std::string>> all = {{"base-connector", "^viz-base-connector"},
                                                                  {"param-collector", "^param-collector"},
                                                                  {"viz-collector", "^viz-collector"}};
    // Each round leaves out one attribute and keeps the other two valid, so the error can only
    // come from the missing one.
    for (size_t missing = 0; missing < all.size(); ++missing)
    {
        SCOPED_TRACE(all[missing].first);
        std::vector<std::pair<const char*, std::string>> attrs;
        for (size_t i = 0; i < all.size(); ++i)
            if (i != missing) attrs.push_back(all[i]);
        CError* e = nullptr;
        // Each round needs its own name, since build returns the failed child without removing it
        // from the root. Passing &e hands the error to the test, which frees it below.
        build(("broken-" + std::to_string(missing)).c_str(), "audio:interface-base", attrs, &e);
        ASSERT_NE(e, nullptr);
        // The message must name both the missing attribute and the object, so that a wrong set-up
        // can be found from the text alone.
        const std::string text = qrvStringToUtf8(qrvErrorText(e));
        EXPECT_NE(text.find(all[missing].first), std::string::npos) << text;
        EXPECT_NE(text.find("broken-"), std::string::npos) << text;
        qrvFreeError(e);
    }
    // The one that failed last, for want of its viz collector, left the connector without a base
    // rather than registered half made.
    CError* e =
        send(buildRequest("request-group-count", [](CParamInterfaceMessageWriter& w) { w.writeU32(0); }));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorLines(e)[0].find("No base object defined."), std::string::npos) << errorLines(e)[0];
    qrvFreeError(e);
    EXPECT_TRUE(replies().empty());
}

TEST_F(AudioBaseTest, RequestsCutShortFailAndSendNothing)
{
    using W = CParamInterfaceMessageWriter;
    const std::vector<std::pair<const char*, std::function<void(W&)>>> cases = {
        {"listen-viz", [](W& w) { w.writeU32(kAll), w.writeString(CString("a")), w.writeU32(1); }},
        {"unlisten-viz", [](W& w) { w.writeU32(1); }},
        {"request-viz-data", [](W& w) { w.writeU32(0), w.writeF64(30.0); }},
        {"request-export-slot-names", [](W& w) { w.writeU32(0); }},
        {"request-internal-channel-count", [](W& w) { w.writeU32(0); }},
        {"request-group-count", [](W& w) { w.writeU32(0); }},
        {"request-io-channel-counts", [](W& w) { w.writeU32(0); }},
        {"request-sample-rate", [](W& w) { w.writeU32(0); }},
    };
    for (const auto& [name, fields] : cases)
    {
        std::vector<uint32_t> ends;
        const SParamInterfaceMessage full = buildRequest(name, fields, &ends);
        // ends holds the offsets at which the message may be cut. The last one is the full length
        // and would succeed, so the loop stops before it.
        for (size_t i = 0; i + 1 < ends.size(); ++i)
        {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(ends[i]));
            // The bytes stay the same and only the length given to the reader shrinks, so the
            // handler runs out of data between two fields.
            CMemoryReader reader(full.data, int32_t(ends[i]));
            CError* e = connector->processClientData(reader);
            ASSERT_NE(e, nullptr);
            EXPECT_NE(errorLines(e)[0].find("Premature end of memory resource"), std::string::npos);
            qrvFreeError(e);
            EXPECT_TRUE(replies().empty());
            // A handler has to read all its fields before it acts: "listen-viz" cut after the slot
            // name but before the id must not leave a listener behind.
            EXPECT_EQ(audio->getVizListenerCount(), 0);
        }
    }
    // The audio base answers every request of the parameter base as well.
    for (const char* name : kPIBaseRequestNames)
    {
        // The requests are sent without fields, so an error is expected from each. It only must
        // not be "Unknown event", which would mean that the name has no handler.
        CError* e = send(buildRequest(name, {}));
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(errorLines(e)[0].find("Unknown event"), std::string::npos) << name;
        qrvFreeError(e);
    }
}

} // namespace
} // namespace qrvtest
