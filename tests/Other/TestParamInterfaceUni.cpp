// Connectors: per-client queues, broadcasts, client numbers, the client side's pending list and its
// dispatch, polling on the update timer, and the in-process transport between an instance tree and
// editor trees.
#include <atomic>
#include <thread>

#include "Audio/CAudioParamStorage.h"
#include "Core/CMemPool.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CTimerQueued.h"
#include "PITestSupport.h"
#include "tests/Core/ObjectTestSupport.h"

using namespace qrvtest;

namespace
{

// Runs a base connector in an instance tree and client connectors in editor trees against two
// small endpoints, which write what reaches them into the one list returned here. A request runs
// on the base endpoint within the sending call, while a reply goes into the client's queue and
// waits there until poll() or a timer tick dispatches it. The fixture registers the endpoint
// classes before the trees are built and clears the shared list before and after a test. Code that
// pushes into a queue directly holds lockQueue() around the pushes, whereas pops and takes are
// called without it.
std::vector<std::string>& seen()
{
    static std::vector<std::string> lines;
    return lines;
}

// The size follows from the parts: 4 bytes of name length, the name, and 4 bytes per field. A
// "note" with one value is 4 + 4 + 4 = 12 bytes, the figure several tests compare with.
SParamInterfaceMessage build(const char* name, std::initializer_list<uint32_t> fields)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    for (uint32_t f : fields)
        writer.writeU32(f);
    SParamInterfaceMessage m;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(writer.finish(m));
    return m;
}

uint32_t readU32(CMemoryReader& in, CError*& error)
{
    uint32_t v = 0;
    // Once an error is set, later reads are skipped and give 0. A handler can read several fields
    // in a row and check once, and the first error is not overwritten and lost.
    if (error == nullptr) error = CParamInterface::readU32(in, v);
    return v;
}

/// Stands in for the interface base: registers with the sibling "interface-base-connector".
/// "note" (u32) records the value; "reply" (u32 client, u32 count, u32 first) sends count "note"
/// messages to the client; "tell-all" (u32) broadcasts one "note"; "fail" returns an error.
class CTestBase : public CObject, public CParamInterfaceEndpoint
{
public:
    CObject* endpointObject() noexcept override { return this; }

    CError* init() override
    {
        // The connector is looked up only after the base class's init has succeeded. A missing
        // sibling, or one of another type, leaves connector null.
        if (CError* e = CObject::init()) return e;
        connector = dynamic_cast<CParamInterfaceBaseConnector*>(
            parent()->findChild(CString("interface-base-connector")));
        if (connector != nullptr) connector->setBaseObject(this);
        return nullptr;
    }
    void release() override
    {
        // Unregisters before the base class's release, so the connector does not keep pointing at
        // an endpoint that is going away.
        if (connector != nullptr) connector->setBaseObject(nullptr);
        CObject::release();
    }

    CError* onNote()
    {
        CError* e = nullptr;
        // The reader already stands behind the message name here, so the first read gives the
        // first field.
        const uint32_t v = readU32(messageReader(), e);
        if (e != nullptr) return e;
        seen().push_back("base " + std::to_string(v));
        return nullptr;
    }
    CError* onReply()
    {
        CError* e = nullptr;
        const uint32_t client = readU32(messageReader(), e);
        const uint32_t count = readU32(messageReader(), e);
        const uint32_t first = readU32(messageReader(), e);
        if (e != nullptr) return e;
        // Values count up from first: {0, 3, 1} sends 1, 2 and 3 to client 0. Each pass builds a
        // fresh message because sending to a connected client takes the bytes out of it.
        for (uint32_t k = 0; k < count; ++k)
        {
            SParamInterfaceMessage m = build("note", {first + k});
            connector->sendToClient(client, m);
        }
        return nullptr;
    }
    CError* onTellAll()
    {
        CError* e = nullptr;
        const uint32_t v = readU32(messageReader(), e);
        if (e != nullptr) return e;
        SParamInterfaceMessage m = build("note", {v});
        // kPIAllClients in place of a client number makes this a broadcast.
        connector->sendToClient(kPIAllClients, m);
        return nullptr;
    }
    CError* onFail() { return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "base refused"); }

    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        // Only names added here can be dispatched to this class; any other, such as
        // "update-param", is refused as an unknown event.
        CParamInterface::addMessage<CTestBase, &CTestBase::onNote>(record, "note");
        CParamInterface::addMessage<CTestBase, &CTestBase::onReply>(record, "reply");
        CParamInterface::addMessage<CTestBase, &CTestBase::onTellAll>(record, "tell-all");
        CParamInterface::addMessage<CTestBase, &CTestBase::onFail>(record, "fail");
    }

    CParamInterfaceBaseConnector* connector = nullptr;
};

/// Stands in for the interface client: attaches to the sibling "interface-client-connector".
/// "note" (u32) records "<editor> <value>"; a value of 100 asks the base for one more note (101)
/// from inside the handler; "fail" returns an error.
class CTestClient : public CObject, public CParamInterfaceEndpoint
{
public:
    CObject* endpointObject() noexcept override { return this; }

    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            parent()->findChild(CString("interface-client-connector")));
        // The number comes from the connector, so the connector must have its own before this
        // runs. Without a connector the field keeps 0xFFFFFFFF.
        if (connector != nullptr) number = connector->attachClient(this);
        return nullptr;
    }
    void release() override
    {
        // Detaches first, so that messages still waiting in the connector cannot be dispatched to
        // a released client.
        if (connector != nullptr) connector->detachClient();
        CObject::release();
    }

    CError* onNote()
    {
        CError* e = nullptr;
        const uint32_t v = readU32(messageReader(), e);
        if (e != nullptr) return e;
        seen().push_back("client" + std::to_string(number) + " " + std::to_string(v));
        // The request runs on the base at once, so 101 is queued for this client while the handler
        // for 100 is still on the stack. 101 itself asks for nothing, which ends the chain after
        // one step.
        if (v == 100)
        {
            SParamInterfaceMessage m = build("reply", {number, 1, 101});
            connector->sendToBase(m);
        }
        return nullptr;
    }
    CError* onFail() { return qrvMakeError(nullptr, "test", 2, qrvEmptyString, "client refused"); }

    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        CParamInterface::addMessage<CTestClient, &CTestClient::onNote>(record, "note");
        CParamInterface::addMessage<CTestClient, &CTestClient::onFail>(record, "fail");
    }

    CParamInterfaceClientConnector* connector = nullptr;
    uint32_t number = 0xFFFFFFFF;
};

void registerEndpoints()
{
    // The static's initialiser runs once however many tests call this, so the tags are registered
    // a single time.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:pi-base", qrvCreateObject<CTestBase>, CTestBase::setup},
            {"test:pi-client", qrvCreateObject<CTestClient>, CTestClient::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

class ConnectorTest : public PITreeTest
{
protected:
    std::string instancePluginXml() const override { return "<test:pi-base name=\"interface-base\"/>"; }
    std::string editorUiXml() const override { return "<test:pi-client name=\"interface-client\"/>"; }

    void SetUp() override
    {
        // The trees' XML uses the test: tags, so those must be known before the base fixture
        // builds anything.
        registerEndpoints();
        seen().clear();
        PITreeTest::SetUp();
    }
    void TearDown() override
    {
        // The trees go first: whatever the endpoints record while being torn down is then cleared
        // with the rest.
        PITreeTest::TearDown();
        seen().clear();
    }

    /// Sends to the base as the editor's connector does; true when the base handled it.
    static bool request(CObject* editor, SParamInterfaceMessage m)
    {
        return clientConnector(editor)->sendToBase(m);
    }
    /// The values of the "note" messages queued for a client, without taking them.
    std::vector<uint32_t> queued(uint32_t client)
    {
        std::vector<uint32_t> values;
        std::vector<SParamInterfaceMessage> taken;
        SParamInterfaceMessage m;
        // Empties the queue and pushes the messages back in the same order. In between the queue
        // is really empty, so nothing else may use it during the call. A client without a queue
        // gives an empty list.
        while (baseConnector->popMessage(client, m))
        {
            CMemoryReader r(m.data, int32_t(m.size));
            CString name;
            uint32_t v = 0;
            qrvFreeError(r.readString(name));
            qrvFreeError(CParamInterface::readU32(r, v));
            values.push_back(v);
            taken.push_back(std::move(m));
        }
        baseConnector->lockQueue();
        for (SParamInterfaceMessage& t : taken)
            baseConnector->pushMessage(client, t);
        baseConnector->unlockQueue();
        return values;
    }
};

} // namespace

TEST(ParamInterfaceConnectors, ConnectorsAnswerOnlyTheirOwnEvents)
{
    // There is no fixture here to do this, so the connector classes have to be registered by the
    // test itself.
    registerPICreators();
    EXPECT_EQ(piEventNames("other:param-interface-base-connector-uni"), std::set<std::string>{});
    EXPECT_EQ(piEventNames("other:param-interface-client-connector-uni"),
              (std::set<std::string>{"process-base-data", "timer"}));
}

TEST_F(ConnectorTest, QueuesKeepOrderAndGrowPastTheirInlineSlots)
{
    SParamInterfaceMessage out;
    // Filled beforehand so that the failing pop has something to clear; isEmpty() below shows that
    // a failed pop does not leave old bytes behind.
    ASSERT_TRUE(out.assign("stale", 5));
    EXPECT_FALSE(baseConnector->popMessage(0, out));
    EXPECT_TRUE(out.isEmpty());
    // -1 means there is no queue for this number, as opposed to 0 for a queue that has been
    // emptied.
    EXPECT_EQ(baseConnector->queuedCount(0), -1);

    baseConnector->lockQueue();
    SParamInterfaceMessage empty;
    // An empty message is refused and does not count as an entry.
    EXPECT_FALSE(baseConnector->pushMessage(0, empty));
    for (uint32_t v = 0; v < 3; ++v)
    {
        SParamInterfaceMessage m = build("note", {v});
        // No editor is open in this test: a direct push creates the queue for its number without
        // asking whether such a client is connected.
        EXPECT_TRUE(baseConnector->pushMessage(0, m));
        // A push takes the bytes over and leaves the caller's message empty.
        EXPECT_TRUE(m.isEmpty());
    }
    baseConnector->unlockQueue();
    EXPECT_EQ(baseConnector->peekMessageSize(0), 12u);
    ASSERT_TRUE(baseConnector->popMessage(0, out));
    baseConnector->lockQueue();
    // Value 0 has just been popped, so 1 and 2 are at the front when nine more arrive: 2 + 9 = 11
    // entries. New ones must line up behind those, also when the queue has to grow with its front
    // already moved.
    for (uint32_t v = 3; v < 12; ++v)
    {
        SParamInterfaceMessage m = build("note", {v});
        baseConnector->pushMessage(0, m);
    }
    baseConnector->unlockQueue();
    EXPECT_EQ(queued(0), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    while (baseConnector->popMessage(0, out))
    {
    }
    EXPECT_EQ(baseConnector->queuedCount(0), 0); // an emptied queue stays
    EXPECT_EQ(baseConnector->peekMessageSize(0), 0u);
}

namespace
{

/// A message of a name, a listener id and raw bytes after it (a span, as far as a queue cares).
SParamInterfaceMessage idMessage(const char* name, uint32_t id, const std::vector<uint8_t>& body)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    writer.writeU32(id);
    // An empty body writes nothing after the id, which is how the cases below get an update
    // without a span.
    if (!body.empty()) writer.writeBytes(body.data(), int32_t(body.size()));
    SParamInterfaceMessage m;
    EXPECT_TRUE(writer.finish(m));
    return m;
}

/// Each queued message as its name, id and the bytes after them.
struct SQueued
{
    std::string name;
    uint32_t id = 0;
    std::vector<uint8_t> body;
    bool operator==(const SQueued&) const = default;
    // Lets the test framework print a readable line instead of raw bytes when two lists differ.
    friend std::ostream& operator<<(std::ostream& out, const SQueued& q)
    {
        return out << q.name << ' ' << q.id << " +" << q.body.size() << " bytes";
    }
};

std::vector<SQueued> takeQueued(CParamInterfaceBaseConnector& connector, uint32_t client)
{
    std::vector<SQueued> out;
    SParamInterfaceMessage m;
    while (connector.popMessage(client, m))
    {
        // Checked for each message taken, so a join that outgrew the largest pooled block would
        // show up in whichever test uses this helper.
        EXPECT_LE(m.size, kMemPoolMaxPooledSize);
        CMemoryReader r(m.data, int32_t(m.size));
        CString name;
        SQueued q;
        qrvFreeError(r.readString(name));
        qrvFreeError(CParamInterface::readU32(r, q.id));
        q.name = piUtf8(name);
        // What is left after the name and the id is the body. For joined updates that is the spans
        // end to end, with the name and id present just once at the front.
        q.body.assign(r.positionData(), r.positionData() + r.bytesLeft());
        out.push_back(q);
    }
    return out;
}

} // namespace

TEST_F(ConnectorTest, AnUpdateOfTheListenerAtTheQueuesEndJoinsItAndNothingElseDoes)
{
    const std::vector<uint8_t> first{1, 2, 3, 4}, next{5, 6};
    struct Case
    {
        const char* what;
        const char* tailName;
        uint32_t tailId;
        std::vector<uint8_t> tailBody;
        const char* name;
        uint32_t id;
        std::vector<uint8_t> body;
        bool joins;
    };
    // In the joining case the bodies {1, 2, 3, 4} and {5, 6} become one message for id 7 with the
    // body {1, 2, 3, 4, 5, 6}. "update-parax" is as long as "update-param" and even has the same
    // id on both sides, so a check of length and id alone would wrongly join it.
    const Case cases[] = {
        {"the same listener", "update-param", 7, first, "update-param", 7, next, true},
        {"another listener", "update-param", 7, first, "update-param", 8, next, false},
        {"a description update", "update-param", 7, first, "update-param-info", 7, next, false},
        {"after a description update", "update-param-info", 7, first, "update-param", 7, next, false},
        {"another name of that length", "update-parax", 7, first, "update-parax", 7, next, false},
        {"no span after it", "update-param", 7, first, "update-param", 7, {}, false},
        {"no span before it", "update-param", 7, {}, "update-param", 7, next, false},
    };
    for (const Case& c : cases)
    {
        baseConnector->lockQueue();
        SParamInterfaceMessage tail = idMessage(c.tailName, c.tailId, c.tailBody);
        SParamInterfaceMessage m = idMessage(c.name, c.id, c.body);
        EXPECT_TRUE(baseConnector->pushMessage(0, tail)) << c.what;
        EXPECT_TRUE(baseConnector->pushMessage(0, m)) << c.what;
        // Joined or queued separately, the message counts as delivered and its bytes are gone from
        // the caller's record.
        EXPECT_TRUE(m.isEmpty()) << c.what;
        baseConnector->unlockQueue();
        std::vector<SQueued> expected{{c.tailName, c.tailId, c.tailBody}};
        if (c.joins)
            expected[0].body.insert(expected[0].body.end(), c.body.begin(), c.body.end());
        else
            expected.push_back({c.name, c.id, c.body});
        // Taking the messages also empties the queue, so the next case does not join onto
        // leftovers of this one.
        EXPECT_EQ(takeQueued(*baseConnector, 0), expected) << c.what;
    }

    // Only the message at the queue's end is joined: one in between keeps the three apart, and a
    // queue the client has taken starts anew.
    baseConnector->lockQueue();
    // The second 7 does not join the first, because that would move it ahead of the 8 sent before
    // it.
    for (uint32_t id : {7u, 8u, 7u})
    {
        SParamInterfaceMessage m = idMessage("update-param", id, {uint8_t(id)});
        baseConnector->pushMessage(0, m);
    }
    baseConnector->unlockQueue();
    EXPECT_EQ(
        takeQueued(*baseConnector, 0),
        (std::vector<SQueued>{{"update-param", 7, {7}}, {"update-param", 8, {8}}, {"update-param", 7, {7}}}));
}

TEST_F(ConnectorTest, AFloatSpanGoesStraightIntoTheQueuesEndOnlyWhereAJoinWouldTakeIt)
{
    // sendParamUpdate writes only for connected clients, so client 0 has to exist. Number 5 below
    // stays unconnected.
    openEditor("");
    // The spans in the table point at this array, so it must outlive the cases. Elements after the
    // first two are 0.
    const double values[20] = {0.25, 0.5};
    const auto span = [&](int32_t count, uint32_t type)
    {
        CAudioParamValueSpan s;
        s.group = 1;
        s.elementCount = count;
        s.elementSize = 1;
        s.dataType = type;
        s.values = values;
        return s;
    };
    // Saves the span the ordinary way, to give the bytes that a direct write into the queue has to
    // match exactly.
    const auto saved = [](const CAudioParamValueSpan& s)
    {
        CWriteSeqBuffer buffer;
        EXPECT_EQ(s.save(buffer), nullptr);
        CArray<uint8_t> bytes;
        EXPECT_TRUE(buffer.copyTo(bytes));
        return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.count());
    };
    const std::vector<uint8_t> body{1, 2, 3, 4};
    // 20 bytes go to the front of the message: 4 for the name length, 12 for "update-param" and 4
    // for the id. Subtracting 100 more leaves that much room in the largest pooled block, too
    // little for the 20-value span.
    const std::vector<uint8_t> nearlyFull(kMemPoolMaxPooledSize - 20 - 100, 9);
    struct Case
    {
        const char* what;
        const char* tailName; // null: nothing queued
        uint32_t tailId;
        std::vector<uint8_t> tailBody;
        uint32_t client;
        CAudioParamValueSpan span;
        bool written;
    };
    // Only the first two rows may be written: a float span behind an update of the same listener
    // that already holds a span, with room left in the block. The other rows break one condition
    // each, and the result then has to be false.
    const Case cases[] = {
        {"the same listener", "update-param", 7, body, 0, span(2, kParamDataFloat), true},
        {"a span past the first words' length", "update-param", 7, body, 0, span(20, kParamDataFloat), true},
        {"an empty queue", nullptr, 7, body, 0, span(2, kParamDataFloat), false},
        {"another listener", "update-param", 8, body, 0, span(2, kParamDataFloat), false},
        {"after a description update", "update-param-info", 7, body, 0, span(2, kParamDataFloat), false},
        {"after an update without a span", "update-param", 7, {}, 0, span(2, kParamDataFloat), false},
        {"a string span", "update-param", 7, body, 0, span(2, kParamDataString), false},
        {"past the largest pooled block", "update-param", 7, nearlyFull, 0, span(20, kParamDataFloat), false},
        {"a client not connected", "update-param", 7, body, 5, span(2, kParamDataFloat), false},
    };
    for (const Case& c : cases)
    {
        std::vector<SQueued> expected;
        if (c.tailName != nullptr)
        {
            SParamInterfaceMessage tail = idMessage(c.tailName, c.tailId, c.tailBody);
            baseConnector->lockQueue();
            // For client 5 this still makes a queue, since a push does not check connections. It
            // proves that the refusal comes from the client being unconnected and not from an
            // empty queue.
            EXPECT_TRUE(baseConnector->pushMessage(c.client, tail)) << c.what;
            baseConnector->unlockQueue();
            expected.push_back({c.tailName, c.tailId, c.tailBody});
        }
        // The listener id is 7 in each case; only the queued tail, the client and the span vary.
        EXPECT_EQ(baseConnector->sendParamUpdate(c.client, 7, c.span), c.written) << c.what;
        if (c.written)
        {
            // A direct write must leave the same bytes as saving the span into a message and
            // pushing that would, with no second name or id in between.
            const std::vector<uint8_t> bytes = saved(c.span);
            expected[0].body.insert(expected[0].body.end(), bytes.begin(), bytes.end());
        }
        // What was not written is left to the caller: the queue is as it was.
        EXPECT_EQ(takeQueued(*baseConnector, c.client), expected) << c.what;
    }
}

TEST_F(ConnectorTest, JoinedUpdatesKeepEveryByteInOrderAndStayInPooledBlocks)
{
    // 40-byte bodies, each numbered: 300 of them cannot share one pooled block.
    std::vector<uint8_t> all;
    baseConnector->lockQueue();
    for (uint32_t k = 0; k < 300; ++k)
    {
        std::vector<uint8_t> body(40);
        for (size_t b = 0; b < body.size(); ++b)
            body[b] = uint8_t(k * 7 + b);
        all.insert(all.end(), body.begin(), body.end());
        SParamInterfaceMessage m = idMessage("update-param", 9, body);
        ASSERT_TRUE(baseConnector->pushMessage(0, m));
    }
    baseConnector->unlockQueue();
    const std::vector<SQueued> queued = takeQueued(*baseConnector, 0);
    // The 300 * 40 = 12000 bytes must spread over more than one message, yet over fewer than ten,
    // or the updates would hardly be joining.
    ASSERT_GT(queued.size(), 1u);
    EXPECT_LT(queued.size(), 10u);
    std::vector<uint8_t> joined;
    for (const SQueued& q : queued)
    {
        EXPECT_EQ(q.name, "update-param");
        EXPECT_EQ(q.id, 9u);
        // Each update is kept whole: a block that has no room for the next 40 bytes is closed and
        // a new message started, so no body is split between two.
        EXPECT_EQ(q.body.size() % 40, 0u);
        joined.insert(joined.end(), q.body.begin(), q.body.end());
    }
    EXPECT_EQ(joined, all);

    // A record grows out of its inline bytes and refuses past the pooled size, unchanged.
    SParamInterfaceMessage m;
    ASSERT_TRUE(m.assign("abc", 3));
    ASSERT_TRUE(m.isInline());
    std::vector<uint8_t> bytes(100, 0x5A);
    ASSERT_TRUE(m.append(bytes.data(), 100));
    // 3 + 100 = 103 bytes no longer fit inline. The first three bytes must have moved along to the
    // new block.
    EXPECT_FALSE(m.isInline());
    EXPECT_EQ(m.size, 103u);
    EXPECT_EQ(std::memcmp(m.data, "abc", 3), 0);
    EXPECT_EQ(std::memcmp(m.data + 3, bytes.data(), 100), 0);
    // Chosen to miss by one byte: 103 + (max - 102) = max + 1 is refused, while one byte less
    // below fills the block exactly.
    std::vector<uint8_t> big(kMemPoolMaxPooledSize - 102, 1);
    const uint8_t* block = m.data;
    EXPECT_FALSE(m.append(big.data(), uint32_t(big.size())));
    EXPECT_EQ(m.size, 103u);
    // The refused append must not have reallocated either, so the data pointer is compared as well
    // as the size.
    EXPECT_EQ(m.data, block);
    ASSERT_TRUE(m.append(big.data(), uint32_t(big.size() - 1)));
    EXPECT_EQ(m.size, kMemPoolMaxPooledSize);
    // Index 102 is the last of the 103 earlier bytes and the final index the last appended one, so
    // both ends of the join are checked.
    EXPECT_EQ(m.data[102], 0x5A);
    EXPECT_EQ(m.data[kMemPoolMaxPooledSize - 1], 1);
}

TEST_F(ConnectorTest, TakingMessagesAppendsTheWholeQueueInOrderAndEmptiesIt)
{
    auto values = [](const CParamInterfaceMessageQueue& list)
    {
        std::vector<uint32_t> out;
        for (SParamInterfaceMessage* m : list)
        {
            CMemoryReader r(m->data, int32_t(m->size));
            CString name;
            uint32_t v = 0;
            qrvFreeError(r.readString(name));
            qrvFreeError(CParamInterface::readU32(r, v));
            out.push_back(v);
        }
        return out;
    };
    auto push = [&](uint32_t from, uint32_t to)
    {
        baseConnector->lockQueue();
        for (uint32_t v = from; v < to; ++v)
        {
            SParamInterfaceMessage m = build("note", {v});
            baseConnector->pushMessage(0, m);
        }
        baseConnector->unlockQueue();
    };
    CParamInterfaceMessageQueue list;
    SParamInterfaceMessage held = build("note", {99});
    ASSERT_NE(list.addNew(), nullptr);
    // A message is already in the list before the first take. It has to stay at the front, since
    // taking appends and does not replace.
    list[0]->moveFrom(held);
    // With no queue for client 0 yet the result is 0 and the list keeps its one entry.
    EXPECT_EQ(baseConnector->takeMessages(0, list), 0);
    // More than the list has room for: it grows and the take starts over.
    push(0, 20);
    // The return value counts only the messages taken now, 20, although the list then holds 21.
    EXPECT_EQ(baseConnector->takeMessages(0, list), 20);
    std::vector<uint32_t> expected{99};
    for (uint32_t v = 0; v < 20; ++v)
        expected.push_back(v);
    EXPECT_EQ(values(list), expected);
    EXPECT_EQ(baseConnector->queuedCount(0), 0);
    EXPECT_EQ(baseConnector->takeMessages(0, list), 0);
    // After clearing, the same list is used again, so the next take starts at index 0.
    list.clear();
    push(20, 23);
    EXPECT_EQ(baseConnector->takeMessages(0, list), 3);
    EXPECT_EQ(values(list), (std::vector<uint32_t>{20, 21, 22}));
    // A take leaves nothing behind for a later pop, so no message can be delivered twice.
    EXPECT_FALSE(baseConnector->popMessage(0, held));
}

TEST_F(ConnectorTest, ClientNumbersCountUpAndAreNeverReused)
{
    CObject* first = openEditor();
    CObject* second = openEditor();
    EXPECT_EQ(clientConnector(first)->clientNumber(), 0u);
    EXPECT_EQ(clientConnector(second)->clientNumber(), 1u);
    closeEditor(first);
    EXPECT_FALSE(baseConnector->isClientConnected(0));
    CObject* third = openEditor();
    // Number 0 is free again but is not given out, so a late reply meant for the closed editor
    // cannot reach the new one.
    EXPECT_EQ(clientConnector(third)->clientNumber(), 2u);
    EXPECT_EQ(baseConnector->clientCount(), 2);
    // The counter is the last number given, not a count: two clients are connected, and the last
    // of the three numbers 0, 1 and 2 is 2.
    EXPECT_EQ(baseConnector->clientCounter(), 2u);
}

TEST_F(ConnectorTest, ABaseConnectorRefusesClientNumbersAbove0xFFFE)
{
    // Takes each number from 0 to 0xFFFE, 65535 clients in total, which is the 0xFFFF that
    // clientCount() reports below.
    for (uint32_t expected = 0; expected <= 0xFFFE; ++expected)
        ASSERT_EQ(baseConnector->addClient(nullptr), expected);
    // The broadcast value doubles as the answer for "no number left", so it can never be a
    // client's own number.
    EXPECT_EQ(baseConnector->addClient(nullptr), kPIAllClients);

    // An editor that opens now gets no number: its init fails and it stays unconnected.
    CObject* editor = new CObject();
    editor->initAsRoot(qrvEventRegistryInit());
    // Stores the address of the pointer variable, not of the tree itself. The connector's path is
    // then looked up in the instance tree instead of the editor's own.
    ASSERT_EQ(editor->setAttrPtr(CString("BaseConnectorRootPtr"), &instance, true), nullptr);
    CObject* made = nullptr;
    ASSERT_EQ(editor->addChild(CString("other:param-interface-client-connector-uni"), CString("c"), &made),
              nullptr);
    ASSERT_EQ(
        made->setAttributeText(CString("base-connector"), CString("plugin.interface-base-connector"), true),
        nullptr);
    auto* connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(made);
    // init() is called by hand once both attributes are set, so that its error can be read here.
    EXPECT_EQ(piTakeFirstLine(connector->init()),
              "The base connector 'plugin.interface-base-connector' has no client number left.");
    EXPECT_EQ(connector->baseConnector(), nullptr);
    // An unconnected connector reports 0, which is also the first client's number. Whether it is
    // connected has to be asked of baseConnector().
    EXPECT_EQ(connector->clientNumber(), 0u);
    EXPECT_EQ(baseConnector->clientCount(), 0xFFFF);
    CAttrValue fps = CAttrValue::ofDouble(30);
    // Setting a rate without a connection is accepted but makes no timer, as there would be
    // nothing to poll.
    EXPECT_EQ(connector->setPollRate(fps), nullptr);
    EXPECT_EQ(connector->pollTimer(), nullptr);
    editor->destroy();
    // Destroying the unconnected editor must not sign off a client; otherwise it would remove
    // number 0, which belongs to another.
    EXPECT_EQ(baseConnector->clientCount(), 0xFFFF);
}

TEST_F(ConnectorTest, ABroadcastCopiesForAllButTheLastClientWhichGetsTheBlockItself)
{
    for (int k = 0; k < 3; ++k)
        openEditor("");
    // 100 bytes need a block of their own. Bytes held inline would sit at a different address in
    // each record, and the pointer comparison below would say nothing.
    std::vector<uint8_t> bytes(100);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k);
    SParamInterfaceMessage m;
    piSetBytes(m, bytes);
    const uint8_t* block = m.data;
    baseConnector->sendToClient(kPIAllClients, m);
    EXPECT_TRUE(m.isEmpty());

    for (uint32_t client = 0; client < 3; ++client)
    {
        SParamInterfaceMessage got;
        ASSERT_TRUE(baseConnector->popMessage(client, got));
        EXPECT_EQ(piBytes(got), bytes) << client;
        // Clients 0 and 1 hold copies, client 2 the block that was sent.
        EXPECT_EQ(got.data == block, client == 2) << client;
    }
}

TEST_F(ConnectorTest, MessagesForClientsThatAreNotConnectedAreDropped)
{
    // No client: a broadcast queues nothing and the caller keeps its bytes.
    SParamInterfaceMessage m = build("note", {1});
    baseConnector->sendToClient(kPIAllClients, m);
    // An undelivered message is not consumed, which is why m can be sent again in the steps below.
    // 12 is the full size of a one-value "note".
    EXPECT_EQ(m.size, 12u);
    EXPECT_EQ(baseConnector->queuedCount(0), -1);

    CObject* e0 = openEditor("");
    openEditor("");
    baseConnector->sendToClient(5, m);
    EXPECT_EQ(m.size, 12u);
    // Sending, unlike a direct push, creates no queue for a number that is not connected.
    EXPECT_EQ(baseConnector->queuedCount(5), -1);

    // A closed editor's queue goes with it, and later replies to its number are dropped.
    baseConnector->sendToClient(0, m);
    EXPECT_EQ(baseConnector->queuedCount(0), 1);
    closeEditor(e0);
    EXPECT_EQ(baseConnector->queuedCount(0), -1);
    // The request itself succeeds: the base handler runs and sends two notes to number 0, and both
    // are dropped without an error.
    ASSERT_TRUE(request(editors[0], build("reply", {0, 2, 7})));
    EXPECT_EQ(baseConnector->queuedCount(0), -1);
    EXPECT_EQ(queued(1), std::vector<uint32_t>{});
}

TEST_F(ConnectorTest, RequestsRunOnTheBaseAtOnceAndItsErrorsComeBackAsFalse)
{
    CObject* editor = openEditor("");
    EXPECT_TRUE(request(editor, build("note", {42})));
    EXPECT_EQ(seen(), std::vector<std::string>{"base 42"});
    EXPECT_FALSE(request(editor, build("fail", {})));
    EXPECT_FALSE(request(editor, build("note", {}))); // cut short
    // The base endpoint has no handler of this name, so the request fails as an unknown event.
    EXPECT_FALSE(request(editor, build("update-param", {1})));
    EXPECT_EQ(seen().size(), 1u);

    // Without a base object the connector refuses and nothing runs.
    SParamInterfaceMessage note = build("note", {5});
    CParamInterfaceEndpoint* base = baseConnector->baseObject();
    baseConnector->setBaseObject(nullptr);
    CMemoryReader noteReader(note.data, int32_t(note.size));
    // Called directly because sendToBase only answers false, while the error's lines are what is
    // wanted here. The first line gives the cause and the last names the connector.
    CError* e = baseConnector->processClientData(noteReader);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(piErrorLines(e)[0], "No base object defined.");
    EXPECT_NE(piErrorLines(e).back().find("plugin.interface-base-connector"), std::string::npos);
    qrvFreeError(e);
    EXPECT_FALSE(request(editor, build("note", {6})));
    EXPECT_EQ(seen().size(), 1u);
    // Puts the endpoint back, so the rest of the test's life finds the connector as the fixture
    // set it up.
    baseConnector->setBaseObject(base);
}

TEST_F(ConnectorTest, APollDispatchesInQueueOrderAndFetchesRepliesMadeMeanwhile)
{
    CObject* editor = openEditor("");
    auto* connector = clientConnector(editor);
    EXPECT_EQ(connector->poll(), nullptr); // nothing queued
    ASSERT_TRUE(request(editor, build("reply", {0, 3, 1})));
    EXPECT_TRUE(seen().empty()); // replies wait for the poll
    // Lands behind 1, 2 and 3, so the queue holds 1, 2, 3, 100 when the poll begins, and the 101
    // made during the poll comes last.
    ASSERT_TRUE(request(editor, build("reply", {0, 1, 100})));
    EXPECT_EQ(connector->poll(), nullptr);
    // 100 asks for 101 from inside its handler; the same poll fetches it.
    EXPECT_EQ(seen(), (std::vector<std::string>{"client0 1", "client0 2", "client0 3", "client0 100",
                                                "client0 101"}));
    EXPECT_EQ(baseConnector->queuedCount(0), 0);
    EXPECT_EQ(connector->pendingCount(), 0);
}

TEST_F(ConnectorTest, APolledBatchGoesOnPastAFailingMessage)
{
    CObject* editor = openEditor("");
    auto* connector = clientConnector(editor);
    // Pushing under one lock puts the three messages in the queue together, and the poll finds
    // them as one batch.
    baseConnector->lockQueue();
    for (const char* name : {"note", "fail", "note"})
    {
        SParamInterfaceMessage m = build(name, {7});
        baseConnector->pushMessage(0, m);
    }
    baseConnector->unlockQueue();
    // Fetched together, dispatched as one batch: the failure is logged and costs only itself.
    EXPECT_EQ(connector->poll(), nullptr);
    // Both notes arrive although the message between them failed, and poll() itself returns no
    // error.
    EXPECT_EQ(seen(), (std::vector<std::string>{"client0 7", "client0 7"}));
    EXPECT_EQ(connector->pendingCount(), 0);
    // A batch queued by hand keeps its rule: the first failure drops the rest.
    for (const char* name : {"fail", "note"})
    {
        SParamInterfaceMessage m = build(name, {8});
        // Storing only adds to the pending list. Nothing is dispatched until onProcessBaseData()
        // below.
        ASSERT_TRUE(connector->storeIncoming(m));
    }
    CError* e = connector->onProcessBaseData();
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
    // Still the two entries from the poll: the note with 8 stood behind the failing message and
    // was dropped.
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(ConnectorTest, AFailingPendingMessageDropsTheRestOfTheBatch)
{
    // A connector without an event bridge above it keeps what it receives pending.
    CObject* loose = new CObject();
    loose->initAsRoot(qrvEventRegistryInit());
    CObject* made = nullptr;
    ASSERT_EQ(loose->addChild(CString("other:param-interface-client-connector-uni"),
                              CString("interface-client-connector"), &made),
              nullptr);
    auto* connector = dynamic_cast<CParamInterfaceClientConnector*>(made);
    CObject* client = nullptr;
    ASSERT_EQ(loose->addChild(CString("test:pi-client"), CString("interface-client"), &client), nullptr);

    struct Case
    {
        const char* what;
        bool attached;
        std::vector<const char*> names;
        std::string error;
        std::vector<std::string> seen;
    };
    // In "handler fails" the first note is recorded, the second message returns the error, and the
    // third is freed unread. The first expected line is the cause itself, so the connector's own
    // line must come after it.
    const Case cases[] = {
        {"all good", true, {"note", "note"}, "", {"client0 7", "client0 7"}},
        {"first unknown", true, {"update-param-x", "note"}, "Unknown event 'update-param-x'.", {}},
        {"handler fails", true, {"note", "fail", "note"}, "client refused", {"client0 7"}},
        {"no client", false, {"note", "note"}, "No client object defined.", {}},
    };
    for (const Case& c : cases)
    {
        seen().clear();
        // Attaches the client anew for each case, which also undoes the detach left by a case
        // before it. The number stays 0 because this connector has no base.
        ASSERT_EQ(client->init(), nullptr);
        if (!c.attached) connector->detachClient();
        for (const char* name : c.names)
        {
            SParamInterfaceMessage m = build(name, {7});
            connector->queueIncoming(m);
            EXPECT_TRUE(m.isEmpty());
        }
        EXPECT_EQ(connector->pendingCount(), int32_t(c.names.size())) << c.what;
        CError* e = connector->onProcessBaseData();
        EXPECT_EQ(e != nullptr ? piErrorLines(e)[0] : "", c.error) << c.what;
        if (e != nullptr)
        {
            // The last line of the error names the connector, so a log entry shows where the batch
            // was being dispatched.
            EXPECT_NE(piErrorLines(e).back().find("interface-client-connector"), std::string::npos) << c.what;
        }
        qrvFreeError(e);
        EXPECT_EQ(seen(), c.seen) << c.what;
        EXPECT_EQ(connector->pendingCount(), 0) << c.what; // everything taken was freed
        // A second call has nothing pending and succeeds, even in the case without a client: that
        // condition is reported only when there is a message to deliver.
        EXPECT_EQ(connector->onProcessBaseData(), nullptr) << c.what;
    }
    loose->destroy();
}

TEST_F(ConnectorTest, ThePollTimerIsMadeOnceAndTicksAtTheLastRate)
{
    CObject* editor = openEditor("30");
    auto* connector = clientConnector(editor);
    auto* timer = dynamic_cast<CTimerQueued*>(connector->pollTimer());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(piUtf8(timer->getFullName()), "ui.interface-client-connector.timer");
    EXPECT_DOUBLE_EQ(timer->interval(), 1.0 / 30);
    // A new rate adjusts the existing timer. The same object, a single child and one timer in the
    // loop show that no second timer ticks beside it.
    ASSERT_EQ(connector->setAttributeText(CString("fps"), CString("60"), true), nullptr);
    EXPECT_EQ(connector->pollTimer(), timer);
    EXPECT_EQ(connector->children().count(), 1);
    EXPECT_DOUBLE_EQ(timer->interval(), 1.0 / 60);
    EXPECT_EQ(loop->timerCount(), 1);

    ASSERT_TRUE(request(editor, build("reply", {0, 2, 1})));
    run(0.010);
    EXPECT_TRUE(seen().empty());
    // 10 ms + 7 ms = 17 ms, just past the first tick at 1/60 s = 16.7 ms. The replies had to wait
    // until then.
    run(0.007); // the first tick at 1/60 s
    EXPECT_EQ(seen(), (std::vector<std::string>{"client0 1", "client0 2"}));
}

TEST_F(ConnectorTest, ATimerTagWithoutTemplateMakesAPlainObjectThatNeverPolls)
{
    CObject* editor = openEditor("30", "plugin.interface-base-connector", "ui:no-such-timer");
    CObject* timer = clientConnector(editor)->pollTimer();
    ASSERT_NE(timer, nullptr);
    // A tag nobody registered still gives a child object, but a plain one without timer behaviour,
    // so the loop has no timer either.
    EXPECT_EQ(dynamic_cast<CTimerQueued*>(timer), nullptr);
    EXPECT_EQ(loop->timerCount(), 0);
    ASSERT_TRUE(request(editor, build("reply", {0, 1, 1})));
    // Long enough for about 30 ticks at the requested rate, had there been a timer.
    run(1.0);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ConnectorTest, AnEditorOutlivingItsInstanceIsLeftUnconnected)
{
    CObject* editor = openEditor("30");
    ASSERT_TRUE(request(editor, build("reply", {0, 1, 1})));
    instance->destroy();
    // The variable would otherwise go on pointing at a destroyed tree, and the editor holds this
    // variable's address as its lookup root.
    instance = nullptr;
    auto* connector = clientConnector(editor);
    // Destroying the base connector clears the pointer held on the editor's side, so later
    // requests fail cleanly instead of using a dead object.
    EXPECT_EQ(connector->baseConnector(), nullptr);
    EXPECT_FALSE(request(editor, build("note", {1})));
    // Lets about three timer periods pass. The reply queued before the instance went away is lost
    // with its queue.
    run(0.1);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ConnectorTest, TwoEditorsEachReceiveABroadcastOnTheirOwnTick)
{
    CObject* a = openEditor("50");
    openEditor("20");
    ASSERT_TRUE(request(a, build("tell-all", {9})));
    // 50 ticks a second means every 20 ms and 20 a second every 50 ms: at 21 ms only client 0 has
    // ticked.
    run(0.021);
    EXPECT_EQ(seen(), std::vector<std::string>{"client0 9"});
    // Now at 52 ms, just past client 1's first tick at 50 ms. Client 0 has ticked again at 40 ms
    // but found nothing new.
    run(0.031);
    EXPECT_EQ(seen(), (std::vector<std::string>{"client0 9", "client1 9"}));
}

TEST_F(ConnectorTest, ConnectingNeedsABaseConnectorAtTheGivenPath)
{
    struct Case
    {
        const char* path;
        std::string error;
    };
    // The first path leads nowhere. The second finds an object, the test's base endpoint, which is
    // no base connector. Each has its own message.
    const Case cases[] = {
        {"plugin.nowhere", "Unable to find object 'plugin.nowhere'"},
        {"plugin.interface-base", "Incompatible type of object 'plugin.interface-base'"},
    };
    for (const Case& c : cases)
    {
        CObject* editor = new CObject();
        editor->initAsRoot(qrvEventRegistryInit());
        ASSERT_EQ(editor->setAttrPtr(CString("BaseConnectorRootPtr"), &instance, true), nullptr);
        CObject* made = nullptr;
        ASSERT_EQ(
            editor->addChild(CString("other:param-interface-client-connector-uni"), CString("c"), &made),
            nullptr);
        ASSERT_EQ(made->setAttributeText(CString("base-connector"), CString(c.path), true), nullptr);
        auto* connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(made);
        CError* e = connector->init();
        ASSERT_NE(e, nullptr) << c.path;
        // rfind with position 0 can only match at the start, so this tests whether the line begins
        // with the expected text.
        EXPECT_EQ(piErrorLines(e)[0].rfind(c.error, 0), 0u) << piErrorLines(e)[0];
        EXPECT_NE(piErrorLines(e).back().find(" c"), std::string::npos) << piErrorLines(e).back();
        qrvFreeError(e);
        EXPECT_EQ(connector->baseConnector(), nullptr);
        SParamInterfaceMessage m = build("note", {1});
        EXPECT_FALSE(connector->sendToBase(m));
        editor->destroy();
    }
    // A failed attempt must not leave a client signed on at the base connector.
    EXPECT_EQ(baseConnector->clientCount(), 0);
    // Without the root pointer the path is looked up in the editor's own tree.
    CObject* editor = new CObject();
    editor->initAsRoot(qrvEventRegistryInit());
    // The base connector stands before the client connector in the XML and is found by the same
    // dotted path that the other cases resolve in the instance tree.
    loadPIXml(editor,
              "<tree><core:object name=\"plugin\"><other:param-interface-base-connector-uni "
              "name=\"interface-base-connector\"/></core:object><other:param-interface-client-connector-uni "
              "name=\"c\" base-connector=\"plugin.interface-base-connector\"/></tree>");
    auto* connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(editor->findObject(CString("c")));
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->baseConnector(), editor->findObject(CString("plugin.interface-base-connector")));
    editor->destroy();
}

TEST_F(ConnectorTest, TheAudioThreadSendsWhileTheMainThreadPolls)
{
    CObject* editor = openEditor("");
    auto* connector = clientConnector(editor);
    constexpr uint32_t kCount = 20000;
    // Holds the new thread back until the main thread is ready to poll, so that sending and
    // polling overlap.
    std::atomic<bool> go{false};
    std::thread audio(
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            for (uint32_t v = 0; v < kCount; ++v)
            {
                // Values start at 1000 to stay clear of 100, which would make the client's handler
                // request an extra note and upset the count.
                SParamInterfaceMessage m = build("note", {1000 + v});
                baseConnector->sendToClient(kPIAllClients, m);
            }
        });
    go.store(true);
    // seen() has no lock. That works because the handlers run inside poll() on this thread, and
    // the audio thread touches only the queue.
    while (seen().size() < kCount)
        ASSERT_EQ(connector->poll(), nullptr);
    audio.join();
    // With one sender the queue must keep the sending order exactly, however the pushes and polls
    // were interleaved.
    for (uint32_t v = 0; v < kCount; ++v)
        ASSERT_EQ(seen()[v], "client0 " + std::to_string(1000 + v));
}

#if !QRV_POOL_SYSTEM_ALLOC
namespace
{
// At namespace scope because the hook is a plain function pointer and cannot carry state, and
// atomic because the hook may be called from another thread.
std::atomic<uint64_t> g_systemAllocs{0};
void countSystemAlloc(uint64_t)
{
    g_systemAllocs.fetch_add(1);
}
} // namespace

TEST_F(ConnectorTest, SendingToClientsAllocatesNothingFromTheSystemOnceWarm)
{
    openEditor("");
    openEditor("");
    auto sendAndDrain = [&](uint32_t size)
    {
        for (int k = 0; k < 64; ++k)
        {
            SParamInterfaceMessage m;
            // A broadcast to two clients makes one copy and passes the block itself on, so each of
            // the 64 passes exercises both the copying and the moving path.
            ASSERT_TRUE(m.allocate(size));
            std::memset(m.data, k, size);
            baseConnector->sendToClient(kPIAllClients, m);
        }
        SParamInterfaceMessage out;
        // Draining on the sending thread gives the blocks back to the thread that will allocate
        // them again in the next round.
        for (uint32_t client : {0u, 1u})
            while (baseConnector->popMessage(client, out))
            {
            }
    };
    // 12 bytes is the size of a one-value note, while 200 bytes are more than a record holds
    // inline.
    for (uint32_t size : {12u, 200u})
    {
        std::thread audio(
            [&]
            {
                // Must run on this very thread and with the same size. Each size gets a new
                // thread, so the warm-up is repeated for each.
                sendAndDrain(size); // warm: queues, records and blocks of this size on this thread
                qrvMemSetSystemAllocHook(countSystemAlloc);
                // Reset after the hook is in place, so the count starts at zero with the measured
                // rounds.
                g_systemAllocs.store(0);
                // Ten rounds of 64 broadcasts: a single system allocation in any of these 640
                // sends, or in the drains between them, fails the test.
                for (int round = 0; round < 10; ++round)
                    sendAndDrain(size);
                // Removed before the thread ends, so that whatever the thread's shutdown allocates
                // is not counted.
                qrvMemSetSystemAllocHook(nullptr);
            });
        audio.join();
        EXPECT_EQ(g_systemAllocs.load(), 0u) << size;
    }
}
#endif
