// Messages of the parameter interface: byte layout, inline and pooled blocks, field readers, dispatch
// by name and the ids that clients make.
#include <cmath>
#include <cstring>
#include <limits>

#include "Core/CMemPool.h"
#include "PITestSupport.h"
#include "tests/Core/ObjectTestSupport.h"

using namespace qrvtest;

namespace
{

// Takes ints so that the tables can mix numbers and characters without casts; each is cut to its
// low byte.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// Builds the expected layout without the writer under test: a 32-bit little-endian byte count, the
// name, then the fields as given. The name ends at its first zero byte, and an empty name gives
// four zero bytes.
std::vector<uint8_t> withName(const char* name, std::vector<uint8_t> fields)
{
    // Byte by byte: GCC 12 reports a false out-of-bounds copy for range inserts here.
    const uint32_t n = uint32_t(std::strlen(name));
    std::vector<uint8_t> out;
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(n >> (8 * k)));
    for (uint32_t k = 0; k < n; ++k)
        out.push_back(uint8_t(name[k]));
    for (uint8_t b : fields)
        out.push_back(b);
    return out;
}

/// A receiver whose "take" reads one field of each kind and keeps them; "fail" returns an error.
class CFieldTaker : public CObject, public CParamInterfaceEndpoint
{
public:
    // Gives the parameter interface the object behind the endpoint, which is a separate base
    // class.
    CObject* endpointObject() noexcept override { return this; }

    // Fields must be read in the order they were written, since nothing in the bytes tells them
    // apart. The first failing read ends the handler and passes its error up. Fields read before
    // it keep their new values, but taken is not raised.
    CError* onTake()
    {
        // This has to be a reference: dispatch has already moved this reader past the name, and
        // the field reads continue from there.
        CMemoryReader& in = messageReader();
        if (CError* e = CParamInterface::readU32(in, u)) return e;
        if (CError* e = CParamInterface::readI32(in, i)) return e;
        if (CError* e = CParamInterface::readFlag(in, flag)) return e;
        if (CError* e = CParamInterface::readF64(in, f)) return e;
        if (CError* e = CParamInterface::readString(in, text)) return e;
        ++taken;
        return nullptr;
    }
    // The error goes to whoever dispatched the message, who has to free it.
    CError* onFail() { return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "refused"); }

    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        // The text is what a message must carry as its name to reach the handler.
        CParamInterface::addMessage<CFieldTaker, &CFieldTaker::onTake>(record, "take");
        CParamInterface::addMessage<CFieldTaker, &CFieldTaker::onFail>(record, "fail");
    }

    uint32_t u = 0;
    int32_t i = 0;
    bool flag = false;
    double f = 0;
    CString text;
    // Counts messages that were read to the end, so a test can tell a refused message from a
    // handled one.
    int taken = 0;
};

class MessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPICreators();
        // SetUp runs before each test, but the class may be registered once per process. The
        // static initialiser runs the lambda the first time only, and the table is static so that
        // it outlives the call.
        static const bool registered = []
        {
            static const qrvCreatorEntry table[] = {
                {"test:pi-field-taker", qrvCreateObject<CFieldTaker>, CFieldTaker::setup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(table);
            return true;
        }();
        (void)registered;
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(CString("test:pi-field-taker"), CString("taker"), &made), nullptr);
        // addChild hands back a plain CObject. The cast gives null if the name created some other
        // class, which the next line catches.
        taker = dynamic_cast<CFieldTaker*>(made);
        ASSERT_NE(taker, nullptr);
    }
    // The taker is a child of the root and is not released separately.
    void TearDown() override { root->destroy(); }

    /// Runs the message on the taker as a connector would.
    CError* deliver(const std::vector<uint8_t>& bytes)
    {
        // A fresh reader starts at position 0, so whatever an earlier message left unread cannot
        // leak into this one. The bytes belong to the caller and must stay alive until dispatch
        // returns. A returned error is the caller's to free.
        taker->messageReader() = CMemoryReader(bytes.data(), int32_t(bytes.size()));
        return CParamInterface::dispatch(taker, taker->messageReader());
    }

    CObject* root = nullptr;
    CFieldTaker* taker = nullptr;
};

} // namespace

TEST(ParamInterfaceMessage, BuiltMessagesHaveTheDocumentedBytes)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> built;
        std::vector<uint8_t> expected;
    };
    // Runs the given callback on a writer and returns a copy of the finished bytes, since the
    // message itself ends with the lambda. Each case also checks that the block is inline exactly
    // up to 64 bytes and that no field failed.
    auto build = [](const char* name, auto&& fields)
    {
        CParamInterfaceMessageWriter writer{CString(name)};
        fields(writer);
        SParamInterfaceMessage m;
        EXPECT_TRUE(writer.finish(m));
        EXPECT_EQ(m.isInline(), m.size <= 64);
        EXPECT_EQ(writer.failedFields(), 0);
        return piBytes(m);
    };
    const Case cases[] = {
        {"request-undo-history from client 0",
         build("request-undo-history", [](CParamInterfaceMessageWriter& w) { w.writeU32(0); }),
         withName("request-undo-history", bytesOf({0, 0, 0, 0}))},
        {"unlisten-param for listener 65538",
         build("unlisten-param", [](CParamInterfaceMessageWriter& w) { w.writeU32(65538); }),
         withName("unlisten-param", bytesOf({0x02, 0x00, 0x01, 0x00}))},
        {"empty string", build("s", [](CParamInterfaceMessageWriter& w) { w.writeString(CString("")); }),
         withName("s", bytesOf({0, 0, 0, 0}))},
        {"i32 -1 and flags",
         build("k",
               [](CParamInterfaceMessageWriter& w)
               {
                   // A flag takes four bytes like an integer, so these three fields make 12 bytes.
                   w.writeI32(-1);
                   w.writeFlag(true);
                   w.writeFlag(false);
               }),
         withName("k", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0}))},
        {"f64 1.5 little-endian", build("d", [](CParamInterfaceMessageWriter& w) { w.writeF64(1.5); }),
         withName("d", bytesOf({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}))},
        {"string counts UTF-8 bytes",
         build("t",
               [](CParamInterfaceMessageWriter& w)
               {
                   // The first text has three characters but five bytes, the second one character
                   // and three bytes; the length prefix holds 5 and 3.
                   w.writeString(piText("\xC3\xA9t\xC3\xA9"));
                   w.writeString(piText("\xE2\x82\xAC"));
               }),
         withName("t", bytesOf({5, 0, 0, 0, 0xC3, 0xA9, 't', 0xC3, 0xA9, 3, 0, 0, 0, 0xE2, 0x82, 0xAC}))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.what;
    // 4 bytes of length, 20 of name and 4 of field make 28; the 14-byte name below makes 22.
    EXPECT_EQ(cases[0].expected.size(), 28u);
    EXPECT_EQ(cases[1].expected.size(), 22u);
    // 65538 is 1 x 65536 + 2: the client sits in the upper 16 bits and its own count in the lower.
    EXPECT_EQ(CParamInterface::clientOfId(65538), 1u);
}

TEST(ParamInterfaceMessage, ANameEncodedBeforehandStartsTheMessageAsItsText)
{
    // The empty name and the one with multi-byte characters check that the prepared form holds the
    // same length and bytes as the plain one.
    for (const char* utf8 : {"update-param", "", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"})
    {
        const CString name = piText(utf8);
        const CParamInterfaceMessageName prepared(name);
        CParamInterfaceMessageWriter plain(name), fromPrepared(prepared);
        EXPECT_EQ(fromPrepared.nameEnd(), plain.nameEnd()) << utf8;
        SParamInterfaceMessage a, b;
        for (CParamInterfaceMessageWriter* w : {&plain, &fromPrepared})
            w->writeU32(0x01020304);
        ASSERT_TRUE(plain.finish(a));
        ASSERT_TRUE(fromPrepared.finish(b));
        EXPECT_EQ(piBytes(b), piBytes(a)) << utf8;
        // The name does not count as a field.
        EXPECT_EQ(fromPrepared.fieldCount(), 1) << utf8;
    }
}

TEST(ParamInterfaceMessage, BlocksUpTo64BytesAreInlineAndMovesHandTheBlockOver)
{
    // 63, 64 and 65 surround the inline limit; 70000 needs more than 16 bits for its size.
    for (uint32_t size : {1u, 63u, 64u, 65u, 4080u, 4081u, 70000u})
    {
        std::vector<uint8_t> bytes(size);
        // The pattern repeats only after 256 bytes, so a copy that is shifted by a few bytes does
        // not compare equal.
        for (uint32_t k = 0; k < size; ++k)
            bytes[k] = uint8_t(k * 7 + 3);
        SParamInterfaceMessage a;
        ASSERT_TRUE(a.assign(bytes.data(), size));
        EXPECT_EQ(a.isInline(), size <= 64) << size;
        // Kept from before the move, to tell afterwards whether the heap block itself was passed
        // on or copied.
        const uint8_t* block = a.data;

        SParamInterfaceMessage b(std::move(a));
        // The source must let go of the block, or two messages would own the same memory.
        EXPECT_TRUE(a.isEmpty()) << size;
        EXPECT_EQ(a.data, nullptr) << size;
        EXPECT_EQ(piBytes(b), bytes) << size;
        if (size <= 64)
            EXPECT_TRUE(b.isInline()) << size; // copied into its own storage, not pointing at a's
        else
            EXPECT_EQ(b.data, block) << size; // the heap block changed owner

        // Moving into a record that holds a block frees that block first (the sanitizer sees a leak
        // otherwise) and copies compare equal but share nothing.
        SParamInterfaceMessage c;
        ASSERT_TRUE(c.assign("older", 5));
        c = std::move(b);
        EXPECT_TRUE(b.isEmpty());
        SParamInterfaceMessage copy;
        ASSERT_TRUE(copy.copyFrom(c));
        EXPECT_EQ(piBytes(copy), bytes);
        if (size > 64)
        {
            // A shared heap block would be freed twice, once by each message.
            EXPECT_NE(copy.data, c.data);
        }
    }
}

TEST(ParamInterfaceMessage, WriterBuffersPastItsInlineBlockAndResetsAfterFinishing)
{
    CParamInterfaceMessageWriter writer{CString("long")};
    const CString text(std::string(3000, 'x').c_str());
    writer.writeString(text);
    writer.writeU32(7);
    SParamInterfaceMessage m;
    ASSERT_TRUE(writer.finish(m));
    // The parts are the name's length, the name, the text's length, the text and the number: 3016
    // bytes.
    ASSERT_EQ(m.size, 4u + 4u + 4u + 3000u + 4u);
    // Finishing hands the bytes to the message and leaves the writer empty.
    EXPECT_EQ(writer.size(), 0);
    CMemoryReader reader(m.data, int32_t(m.size));
    CString name, read;
    uint32_t seven = 0;
    // The name is stored like a string field, with its length in front, so a plain string read
    // takes it off before the fields.
    ASSERT_EQ(reader.readString(name), nullptr);
    ASSERT_EQ(CParamInterface::readString(reader, read), nullptr);
    ASSERT_EQ(CParamInterface::readU32(reader, seven), nullptr);
    EXPECT_EQ(piUtf8(name), "long");
    EXPECT_TRUE(read == text);
    EXPECT_EQ(seven, 7u);
}

TEST(ParamInterfaceMessage, AFailedFieldIsDroppedAndLoggedUnlessQuietAndTheMessageStillGoes)
{
    for (bool quiet : {false, true})
    {
        // A new capture for each turn keeps the line logged by the first writer out of the check
        // on the quiet one.
        LogCapture log;
        CParamInterfaceMessageWriter writer{CString("m"), quiet};
        writer.writeU32(1);
        // Hands the writer a ready-made error in place of a field. The test does not free it, as
        // the writer takes it over.
        writer.field(qrvMakeError(nullptr, "test", 1, qrvEmptyString, "span not written"));
        writer.writeU32(2);
        SParamInterfaceMessage m;
        ASSERT_TRUE(writer.finish(m));
        EXPECT_EQ(writer.failedFields(), 1);
        // The dropped field leaves no gap: 1 and 2 stand side by side. A receiver cannot see that
        // something is absent, which is why failedFields is counted.
        EXPECT_EQ(piBytes(m), withName("m", bytesOf({1, 0, 0, 0, 2, 0, 0, 0})));
        const std::vector<std::string> lines = log.lines();
        const bool logged = std::find(lines.begin(), lines.end(), "span not written") != lines.end();
        EXPECT_EQ(logged, !quiet);
    }
}

TEST_F(MessageTest, AHandlerReadsItsFieldsAfterTheName)
{
    CParamInterfaceMessageWriter writer{CString("take")};
    writer.writeU32(0xDEADBEEF);
    writer.writeI32(-1);
    // Goes where the handler expects its flag, which works because a flag is also four bytes wide;
    // a stored 2 reads as true.
    writer.writeU32(2); // a flag holding 2
    writer.writeF64(-0.125);
    writer.writeString(piText("\xE2\x82\xAC"));
    SParamInterfaceMessage m;
    ASSERT_TRUE(writer.finish(m));
    ASSERT_EQ(deliver(piBytes(m)), nullptr);
    EXPECT_EQ(taker->taken, 1);
    EXPECT_EQ(taker->u, 0xDEADBEEFu);
    EXPECT_EQ(taker->i, -1);
    EXPECT_TRUE(taker->flag);
    // -0.125 is a power of two and exact in binary, so comparing with equality is sound.
    EXPECT_EQ(taker->f, -0.125);
    EXPECT_EQ(piUtf8(taker->text), "\xE2\x82\xAC");
}

TEST_F(MessageTest, CutAfterEachFieldTheHandlerFailsWithTheReadersError)
{
    CParamInterfaceMessageWriter writer{CString("take")};
    writer.writeU32(1);
    writer.writeI32(2);
    writer.writeFlag(true);
    writer.writeF64(4);
    writer.writeString(CString("five"));
    SParamInterfaceMessage m;
    ASSERT_TRUE(writer.finish(m));
    // Each cut is a prefix that ends where a field would begin. The full message is not among
    // them, as it would succeed.
    const std::vector<std::vector<uint8_t>> cuts = piCuts(writer, piBytes(m));
    ASSERT_EQ(cuts.size(), 5u); // after the name and after each of the first four fields
    for (const std::vector<uint8_t>& cut : cuts)
    {
        const std::string line = piTakeFirstLine(deliver(cut));
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // line.
        EXPECT_EQ(line.rfind("Premature end of memory resource while reading", 0), 0u)
            << cut.size() << ": " << line;
    }
    // A cut inside the string's bytes fails the same way.
    std::vector<uint8_t> inside = piBytes(m);
    // The prefix still promises the 4 bytes of "five", but only 2 are left.
    inside.resize(inside.size() - 2);
    EXPECT_NE(piTakeFirstLine(deliver(inside)).find("Premature end"), std::string::npos);
    // Some cuts let several reads succeed, yet none of them reaches the end of the handler.
    EXPECT_EQ(taker->taken, 0);
}

TEST_F(MessageTest, NamesAndLengthsThatTheReceiverRefuses)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string firstLine;
    };
    // Valid values for the first three fields: 1, 2 and a set flag. Eight zero bytes for the
    // double follow, so the handler gets as far as the string.
    std::vector<uint8_t> tooLong = withName("take", bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}));
    for (int k = 0; k < 8; ++k)
        tooLong.push_back(0);
    for (int b : {0x01, 0xF0, 0x00, 0x00}) // 61441
        tooLong.push_back(uint8_t(b));
    // The promised bytes are really there. With a shorter block the read could fail for lack of
    // data instead of for the length.
    tooLong.resize(tooLong.size() + 61441, 'a');
    const Case cases[] = {
        {"unknown name", withName("update-param", bytesOf({1, 0, 0, 0})), "Unknown event 'update-param'."},
        {"empty block", {}, "Premature end of memory resource while reading (pos 0, count 4, size 0)."},
        {"name cut short", bytesOf({4, 0, 0, 0, 't', 'a'}),
         "Premature end of memory resource while reading (pos 4, count 4, size 6)."},
        {"string of 61441 bytes", tooLong, "String length 61441 too long in readString()."},
    };
    // The positions in the messages count from the start of the block. The cut name fails at
    // position 4, after its length, wanting 4 bytes of a block of 6.
    for (const Case& c : cases)
        EXPECT_EQ(piTakeFirstLine(deliver(c.bytes)), c.firstLine) << c.what;
    EXPECT_EQ(taker->taken, 0);

    // A handler's own error comes back with a location record added.
    CError* e = deliver(withName("fail", {}));
    ASSERT_NE(e, nullptr);
    // The handler's text stays the first line, and what is added on the way up follows it.
    EXPECT_EQ(piErrorLines(e)[0], "refused");
    EXPECT_GE(piErrorLines(e).size(), 3u);
    // Listing the lines does not release the error, so it is freed here.
    qrvFreeError(e);
}

TEST_F(MessageTest, ABatchKeepingThePreviousNameDispatchesEachMessageAsAlone)
{
    // Each message of a sequence, dispatched with the name kept from the one before, gives what it
    // gives alone: names that share a start, a cut name, and bytes that equal a kept name's 8-bit
    // characters without being its UTF-8 form.
    const std::vector<uint8_t> take =
        withName("take", bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The order matters, because each entry meets the name kept from its predecessor. "takes" and
    // "tak" come right after "take", and the cut name comes between a good message and "fail".
    const std::vector<std::vector<uint8_t>> sequence = {
        take,
        take,
        withName("takes", {}),
        withName("tak", {}),
        take,
        bytesOf({4, 0, 0, 0, 't', 'a'}),
        withName("fail", {}),
        take,
        withName("t\xC3\xA9", {}),
        withName("t\xE9", {}),
        withName("", {}),
    };
    // Lives outside the loop so that the name carries over from one message to the next.
    CString kept;
    for (size_t i = 0; i < sequence.size(); ++i)
    {
        const std::vector<uint8_t>& bytes = sequence[i];
        const int before = taker->taken;
        // The plain dispatch runs first, without the kept name, and gives the reference for both
        // the error line and the number of handled messages.
        const std::string expected = piTakeFirstLine(deliver(bytes));
        const int alone = taker->taken - before;
        SParamInterfaceMessage message;
        ASSERT_TRUE(message.assign(bytes.data(), uint32_t(bytes.size())));
        taker->messageReader() = CMemoryReader(message.data, int32_t(message.size));
        EXPECT_EQ(piTakeFirstLine(CParamInterface::dispatch(taker, taker->messageReader(), kept)), expected)
            << i;
        // before was taken ahead of both dispatches, so a handled message counts twice and a
        // refused one still gives 0.
        EXPECT_EQ(taker->taken - before, 2 * alone) << i;
    }
    // "take" occurs four times and each is dispatched twice.
    EXPECT_EQ(taker->taken, 8);
    EXPECT_EQ(taker->u, 1u);
}

TEST(ParamInterfaceMessage, ReadersLeaveTheValueAloneOnAShortBlock)
{
    // Three bytes are too few even for the string, whose length prefix alone needs four.
    const uint8_t three[3] = {1, 2, 3};
    uint32_t u = 9;
    int32_t i = 9;
    bool flag = true;
    double f = 9;
    CString s("keep");
    // Each read gets its own reader, so each starts at position 0 and one failure cannot influence
    // the next.
    CMemoryReader r1(three, 3), r2(three, 3), r3(three, 3), r4(three, 3), r5(three, 3);
    qrvFreeError(CParamInterface::readU32(r1, u));
    qrvFreeError(CParamInterface::readI32(r2, i));
    qrvFreeError(CParamInterface::readFlag(r3, flag));
    qrvFreeError(CParamInterface::readF64(r4, f));
    qrvFreeError(CParamInterface::readString(r5, s));
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(i, 9);
    // The flag starts as true because a reader that cleared it on failure would otherwise go
    // unnoticed.
    EXPECT_TRUE(flag);
    EXPECT_EQ(f, 9);
    EXPECT_EQ(piUtf8(s), "keep");
}

TEST(ParamInterfaceIds, IdsCountUpInsideTheClientsRangeWrapSkipUsedIdsAndAreNeverZero)
{
    CParamInterfaceIdCounter c0;
    EXPECT_EQ(c0.next(0), 1u);
    EXPECT_EQ(c0.next(0), 2u);
    EXPECT_EQ(c0.next(0), 3u);
    CParamInterfaceIdCounter c1;
    // Client 1 starts at 1 x 65536 + 1.
    EXPECT_EQ(c1.next(1), 65537u);
    EXPECT_EQ(c1.next(1), 65538u);

    struct Case
    {
        uint32_t client;
        // The part of the id given out last, so the next candidate is one higher.
        uint32_t counter;
        std::vector<uint32_t> inUse;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // The last id of client 0 is 0xFFFF; then the part wraps to 1, never to 0 or client 1's 0x10000.
        {0, 0xFFFE, {}, {0xFFFF, 1, 2}},
        {1, 0xFFFE, {}, {0x1FFFF, 0x10001}},
        {0xFFFE, 0xFFFD, {}, {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFE0001}},
        // Ids still registered are skipped, also across the wrap.
        {0, 0xFFFD, {0xFFFF, 1, 3}, {0xFFFE, 2, 4}},
    };
    for (const Case& c : cases)
    {
        CParamInterfaceIdCounter counter;
        counter.setCounter(c.counter);
        std::vector<uint32_t> got;
        // In the last case 0xFFFE is free. Then 0xFFFF and 1 are taken, so the counter wraps and
        // gives 2, and after that it passes over 3 and gives 4.
        for (size_t k = 0; k < c.expected.size(); ++k)
            got.push_back(
                counter.next(c.client, [&](uint32_t id)
                             { return std::find(c.inUse.begin(), c.inUse.end(), id) != c.inUse.end(); }));
        EXPECT_EQ(got, c.expected) << "client " << c.client;
        // Neither wrapping nor skipping may carry into the upper half, where the client number
        // sits.
        for (uint32_t id : got)
            EXPECT_EQ(CParamInterface::clientOfId(id), c.client);
    }

    // With every id of the range in use there is none to give.
    CParamInterfaceIdCounter full;
    // The search has to end after one pass through the range. 0 can report failure because it is
    // never a valid id.
    EXPECT_EQ(full.next(3, [](uint32_t) { return true; }), 0u);
}
