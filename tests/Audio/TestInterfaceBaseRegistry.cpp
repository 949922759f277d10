// The parameter interface base's registry, program and preset requests, and how every request
// treats a message cut short.
#include "InterfaceBaseTestSupport.h"

namespace qrvtest
{
namespace
{

// replies() hands over only what was sent since its last call. The tests therefore call it once
// after setting up listeners, to drop the messages that caused, and the next call holds just the
// answers to the request under test.
class RegistryRequests : public InterfaceBaseTest
{
public:
    // The returned string is a temporary, so callers use its c_str() inside the same full
    // expression.
    std::string nameOf(CAudioParamRegistry* r) { return utf8(r->getFullName()); }

    // Body of one "update-registry" message. Kind 0 is the session list and kind 1 the factory
    // list; current is kAll when the list has no current entry.
    struct SList
    {
        uint32_t id;
        uint32_t kind;
        std::string registryId;
        uint32_t current;
        std::vector<std::string> names;
    };
    // Reads the fields in the order they are sent, since the reader only moves forward: the name
    // count comes directly before the names it counts. A message of another name fails the test
    // but is still decoded, because a fatal assertion cannot be used in a function that returns a
    // value.
    static SList list(const SentMessage& m)
    {
        EXPECT_EQ(m.name(), "update-registry");
        FieldReader r(m);
        SList l;
        l.id = r.u32();
        l.kind = r.u32();
        l.registryId = r.str();
        l.current = r.u32();
        l.names = r.strings(r.u32());
        return l;
    }
    // Sends a request whose first field is the registry's listener id; more appends whatever
    // follows it. The default is an empty std::function, which throws when called, so it is tested
    // first.
    void withId(const char* name, uint32_t id,
                const std::function<void(CParamInterfaceMessageWriter&)>& more = {})
    {
        request(name,
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(id);
                    if (more) more(w);
                });
    }
};

TEST_F(RegistryRequests, MasterAnswersSessionThenFactoryListOthersOnlyAnEmptySessionList)
{
    // The upper 16 bits of a listener id name the client: (2 << 16) + 1 = 131073 is listener 1 of
    // client 2, so the answers must be addressed to client 2.
    const uint32_t id = (2u << 16) + 1;
    listenRegistry(nameOf(registry).c_str(), id);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].client, 2u);
    const SList session = list(sent[0]);
    EXPECT_EQ(session.id, id);
    EXPECT_EQ(session.kind, 0u);
    EXPECT_EQ(session.registryId, "QRPX");
    // The index travels as an unsigned field; casting it back lets a negative index compare equal
    // as well.
    EXPECT_EQ(int32_t(session.current), registry->getCurrentPresetIndex());
    EXPECT_EQ(session.names.size(), size_t(registry->getPresetCount()));
    // The factory list always follows the session list and has no current entry of its own, hence
    // kAll.
    const SList factory = list(sent[1]);
    EXPECT_EQ(factory.kind, 1u);
    EXPECT_EQ(factory.current, kAll);
    EXPECT_EQ(factory.names, (std::vector<std::string>{"QRPX:Init", "QRPX:Warm", "QRPX:Hot"}));

    // A registry other than the master answers with one message, and its name list is empty.
    listenRegistry(nameOf(ioRegistry).c_str(), 5);
    sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    const SList io = list(sent[0]);
    EXPECT_EQ(io.registryId, "QRIO");
    EXPECT_EQ(io.current, kAll);
    EXPECT_TRUE(io.names.empty());

    // Listening again under an id already in use must not send the lists a second time.
    listenRegistry(nameOf(registry).c_str(), id);
    EXPECT_TRUE(replies().empty());
}

// The failed listen still leaves a mark: id 9 is then known but holds no registry, while id 10 was
// never announced. The two cases give different errors, so a client can tell a registry that was
// not found from an id it never used.
TEST_F(RegistryRequests, UnknownRegistryAndUnknownIdsFailWithTheirErrors)
{
    listenRegistry("no.such.registry", 9);
    EXPECT_TRUE(replies().empty());
    struct SCase
    {
        uint32_t id;
        const char* text;
    };
    for (const SCase& c :
         {SCase{9, "Param registry object '9' is NULL."}, SCase{10, "No param registry object '10' found."}})
    {
        CError* e = send(buildRequest("set-current-program",
                                      [&](CParamInterfaceMessageWriter& w)
                                      {
                                          w.writeU32(c.id);
                                          w.writeU32(0);
                                      }));
        ASSERT_NE(e, nullptr);
        // Only a part of the first line is compared, so the error may carry more text around it.
        EXPECT_NE(errorLines(e)[0].find(c.text), std::string::npos) << errorLines(e)[0];
        // The error is handed to the caller, who has to free it.
        qrvFreeError(e);
    }
    EXPECT_TRUE(replies().empty());
}

TEST_F(RegistryRequests, SelectAndRenameReachTheListenerAsSessionLists)
{
    listenRegistry(nameOf(registry).c_str(), 3);
    // Drops the lists sent by listening, so that the replies below come from the requests alone.
    replies();
    // The test selects preset 1 and renames preset 0, so both have to exist.
    ASSERT_GE(registry->getPresetCount(), 2);
    withId("set-current-program", 3, [](CParamInterfaceMessageWriter& w) { w.writeU32(1); });
    EXPECT_EQ(registry->getCurrentPresetIndex(), 1);
    auto sent = replies();
    ASSERT_FALSE(sent.empty());
    // A change may send more than one message; the last one has to show the final state.
    EXPECT_EQ(list(sent.back()).current, 1u);

    withId("rename-preset", 3,
           [](CParamInterfaceMessageWriter& w)
           {
               w.writeU32(0);
               w.writeString(CString("Renamed"));
           });
    sent = replies();
    ASSERT_FALSE(sent.empty());
    // The request carries the bare name. The registry puts its own prefix in front, so "Renamed"
    // becomes "QRPX:Renamed", and the list and the registry have to agree on it.
    EXPECT_EQ(list(sent.back()).names[0], "QRPX:Renamed");
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Renamed");
}

// Both requests are sent before any reply is read, so the token is what ties an answer to its
// question. An answer repeats the registry id, the token and the flag, and the preset body
// follows.
TEST_F(RegistryRequests, PresetRequestsEchoTheirTokensInOrder)
{
    listenRegistry(nameOf(registry).c_str(), 3);
    replies();
    for (uint32_t token : {11u, 12u})
        request("request-preset",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(3);
                    w.writeU32(token);
                    w.writeFlag(true);
                    // Token 11 asks for index 1, "QRPX:Warm", and token 12 for index 2,
                    // "QRPX:Hot". Swapped answers would show in the token as well as in the name.
                    w.writeI32(int32_t(token - 10));
                    w.writeU32(kAll);
                });
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 2u);
    const char* expected[] = {"QRPX:Warm", "QRPX:Hot"};
    for (size_t i = 0; i < 2; ++i)
    {
        FieldReader r(sent[i]);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 11u + i);
        EXPECT_EQ(r.u32(), 1u);
        CAudioPreset preset;
        // The preset is loaded from the same stream, directly after the three header fields, so
        // these must have been read first.
        EXPECT_EQ(preset.load(r.stream()), nullptr);
        EXPECT_EQ(utf8(preset.name), expected[i]);
    }
}

// Asks for the current preset after gain was moved to 17 without saving. The answer has to hold
// the live value and not the one the preset was stored with.
TEST_F(RegistryRequests, CurrentPresetIsRefreshedFromTheParameters)
{
    listenRegistry(nameOf(registry).c_str(), 3);
    set("gain", {17}, 0);
    replies();
    request("request-preset",
            [&](CParamInterfaceMessageWriter& w)
            {
                w.writeU32(3);
                w.writeU32(1);
                w.writeFlag(false);
                // Index -1 stands for the current preset instead of a place in the list.
                w.writeI32(-1);
                w.writeU32(kAll);
            });
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    FieldReader r(sent[0]);
    // Steps over the registry id, the token and the flag, which come before the preset body.
    r.u32();
    r.u32();
    r.u32();
    CAudioPreset preset;
    ASSERT_EQ(preset.load(r.stream()), nullptr);
    // States are found by the parameter's short name, while the block itself begins with the full
    // name, "audio.modMain.gain".
    const CArray<uint8_t>* gain = preset.findState(CString("gain"));
    ASSERT_NE(gain, nullptr);
    // Compares whole blocks byte for byte, so the name, the format and the single value 17 all
    // have to match.
    EXPECT_EQ(vec(*gain), vec(floatState("audio.modMain.gain", {{17}})));
}

// The requester still gets its answer when there is no bank: the three header fields come back and
// nothing follows them, which is how a client learns that there is no data.
TEST_F(RegistryRequests, BankOfARegistryWithoutBanksIsAnEmptyAnswer)
{
    listenRegistry(nameOf(ioRegistry).c_str(), 4);
    replies();
    request("request-bank",
            [](CParamInterfaceMessageWriter& w)
            {
                w.writeU32(4);
                w.writeU32(99);
                w.writeFlag(false);
            });
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name(), "registry-data");
    FieldReader r(sent[0]);
    EXPECT_EQ(r.u32(), 4u);
    EXPECT_EQ(r.u32(), 99u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_TRUE(r.atEnd());
}

// A preset whose name has the prefix "OTHR" does not belong to the "QRPX" registry. The refusal
// has to come back as the request's error, and gain must keep its value.
TEST_F(RegistryRequests, ActivatePresetReturnsTheRegistrysRefusal)
{
    listenRegistry(nameOf(registry).c_str(), 3);
    const double before = value("gain");
    CAudioPreset foreign;
    foreign.name = CString("OTHR:Foreign");
    const CArray<uint8_t> bytes = presetBytes(foreign);
    CError* e = send(buildRequest("activate-preset",
                                  [&](CParamInterfaceMessageWriter& w)
                                  {
                                      w.writeU32(3);
                                      w.writeU32(kAll);
                                      w.writeBytes(bytes.data(), bytes.count());
                                  }));
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
    EXPECT_EQ(value("gain"), before);

    // The same request with the right prefix is accepted and sets gain to 7, which shows that the
    // refusal above was about the preset and not about the form of the request.
    const CArray<uint8_t> good = presetBytes(makePreset("QRPX:Mine", 7, 70, "Mine"));
    e = send(buildRequest("activate-preset",
                          [&](CParamInterfaceMessageWriter& w)
                          {
                              w.writeU32(3);
                              w.writeU32(kAll);
                              w.writeBytes(good.data(), good.count());
                          }));
    EXPECT_EQ(e, nullptr) << message(e);
    EXPECT_EQ(value("gain"), 7.0);
}

// Every request cut after each of its fields fails with the reader's error, sends nothing and
// changes nothing.
TEST_F(RegistryRequests, RequestsCutShortChangeNothing)
{
    // Gives every request something to act on: parameter listener 1, registry listener 3 and
    // pending undo entry 5. Each of the three counts is 1 and is checked again after every cut.
    listenParam("gain", 1);
    listenRegistry(nameOf(registry).c_str(), 3);
    createUndo(5, "Open");
    replies();
    const std::vector<double> v{9};
    const CArray<uint8_t> preset = presetBytes(makePreset("QRPX:Mine", 7, 70, "Mine"));
    using W = CParamInterfaceMessageWriter;
    struct SCase
    {
        const char* name;
        std::function<void(W&)> fields;
    };
    // The ids are chosen so that a request carried out too early would show. Existing ids (1, 3
    // and 5) would be removed or changed, while new ones (2, 4 and 6) would raise a count. The
    // comma operator keeps each field list a single statement.
    const std::vector<SCase> cases = {
        {"create-undo-data",
         [](W& w) { w.writeU32(6), w.writeString(CString("T")), w.writeFlag(true), w.writeU32(1); }},
        {"remove-undo-data", [](W& w) { w.writeU32(5); }},
        {"submit-undo-data", [](W& w) { w.writeU32(5), w.writeString(CString("T")); }},
        {"request-undo-history", [](W& w) { w.writeU32(0); }},
        {"set-undo-history-pos", [](W& w) { w.writeU32(0); }},
        {"listen-param", [](W& w) { w.writeString(CString("plugin.modMain.drive")), w.writeU32(2); }},
        {"unlisten-param", [](W& w) { w.writeU32(1); }},
        {"change-param",
         [&](W& w) { w.writeU32(1), w.writeU32(5), w.field(floatSpan(0, 0, v, true).save(w.stream())); }},
        {"reset-param",
         [](W& w) { w.writeU32(1), w.writeU32(0), w.writeU32(0), w.writeU32(5), w.writeFlag(true); }},
        {"listen-registry", [&](W& w) { w.writeString(registry->getFullName()), w.writeU32(4); }},
        {"unlisten-registry", [](W& w) { w.writeU32(3); }},
        {"set-current-program", [](W& w) { w.writeU32(3), w.writeU32(1); }},
        {"rename-preset", [](W& w) { w.writeU32(3), w.writeU32(0), w.writeString(CString("X")); }},
        {"activate-factory-preset", [](W& w) { w.writeU32(3), w.writeU32(2); }},
        {"activate-preset",
         [&](W& w) { w.writeU32(3), w.writeU32(kAll), w.writeBytes(preset.data(), preset.count()); }},
        {"request-preset",
         [](W& w) { w.writeU32(3), w.writeU32(1), w.writeFlag(true), w.writeI32(0), w.writeU32(kAll); }},
        {"request-bank", [](W& w) { w.writeU32(3), w.writeU32(1), w.writeFlag(true); }},
        {"set-default-preset", [&](W& w) { w.writeU32(3), w.writeBytes(preset.data(), preset.count()); }},
        {"activate-default-preset", [](W& w) { w.writeU32(3); }},
        {"exchange-shadow-preset", [](W& w) { w.writeU32(3); }},
        {"update-shadow-preset", [](W& w) { w.writeU32(3); }},
    };
    // The state before the first cut. No cut may change it, so the same three values serve for all
    // cases.
    const double gain = value("gain");
    const int32_t current = registry->getCurrentPresetIndex();
    const std::string firstName = utf8(registry->getPresetName(0));
    for (const SCase& c : cases)
    {
        // Filled with the length of the message at the end of each written piece; these lengths
        // are the places to cut.
        std::vector<uint32_t> ends;
        const SParamInterfaceMessage full = buildRequest(c.name, c.fields, &ends);
        // The preset bodies of activate-preset and set-default-preset are read by the registry, which
        // refuses or ignores a cut body on its own; the cuts before the body are what the base reads.
        const bool bodyLast =
            std::string(c.name) == "activate-preset" || std::string(c.name) == "set-default-preset";
        // The last end is the complete message, which would succeed, so it is left out. For the
        // two preset requests the end before it goes too, since a cut there leaves the registry an
        // empty body.
        const size_t cuts = bodyLast ? ends.size() - 2 : ends.size() - 1;
        for (size_t i = 0; i < cuts; ++i)
        {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(ends[i]));
            // The reader is given only the first ends[i] bytes. The rest still lies behind them in
            // the buffer, so the reader's length limit alone makes the request fail.
            CMemoryReader reader(full.data, int32_t(ends[i]));
            // Goes to the connector directly, because the cut bytes are no longer a whole message
            // that send could take.
            CError* e = connector->processClientData(reader);
            ASSERT_NE(e, nullptr);
            EXPECT_NE(errorLines(e)[0].find("Premature end of memory resource"), std::string::npos);
            qrvFreeError(e);
            EXPECT_TRUE(replies().empty());
            EXPECT_EQ(base->getParamListenerCount(), 1);
            EXPECT_EQ(base->getRegistryListenerCount(), 1);
            EXPECT_EQ(base->getPendingUndoCount(), 1);
            EXPECT_EQ(value("gain"), gain);
            EXPECT_EQ(registry->getCurrentPresetIndex(), current);
            EXPECT_EQ(utf8(registry->getPresetName(0)), firstName);
        }
    }
}

// A name that resembles a real message gets the same answer as a made-up one: an "Unknown event"
// error and no reply.
TEST_F(RegistryRequests, NamesTheBaseDoesNotKnowAreUnknownEvents)
{
    for (const char* name : {"update-param", "listen-viz", "bogus"})
    {
        CError* e = send(buildRequest(name, [](CParamInterfaceMessageWriter& w) { w.writeU32(1); }));
        ASSERT_NE(e, nullptr) << name;
        EXPECT_NE(errorLines(e)[0].find("Unknown event"), std::string::npos) << errorLines(e)[0];
        qrvFreeError(e);
    }
    EXPECT_TRUE(replies().empty());
}

} // namespace
} // namespace qrvtest
