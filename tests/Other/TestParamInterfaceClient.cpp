// The editor's end of the parameter interface against a recording base: ids, listener bookkeeping,
// request order on release, and the update handlers' reading rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioPreset.h"
#include "ClientTestSupport.h"
#include "Core/CObjectEventBridge.h"

namespace qrvtest
{
namespace
{

// Drives a real interface client inside an editor tree while a recording base logs each request by
// name and field bytes. Requests go out through client calls and are checked in base->seen;
// messages the other way are queued with reply or replyRaw and reach the handlers at pump(), or go
// straight in through dispatchTo. SetUp opens one editor and then empties the log, so a test
// counts only its own requests. Listeners are registered by pointer and log their callbacks as
// short strings, which makes the order of calls part of what is compared.
class ParamInterfaceClientTest : public ClientTreeTest
{
protected:
    void SetUp() override
    {
        ClientTreeTest::SetUp();
        editor = openEditor();
        client = clientOf(editor);
        ASSERT_NE(client, nullptr);
        // Opening the editor already makes the client send a request, so without this clear the
        // checks that index seen[0] or compare names() would start one entry too late.
        base->seen.clear();
    }

    /// A span of n float values of group g, saved as the base would send it.
    static std::vector<uint8_t> spanBytes(uint32_t group, int32_t n)
    {
        // The span only points at these doubles, so the vector has to live until save() has
        // written them out.
        std::vector<double> values(size_t(n), 0.25);
        CAudioParamValueSpan span;
        span.group = group;
        span.elementCount = n;
        span.values = values.data();
        CParamInterfaceMessageWriter writer{CString("x")};
        writer.field(span.save(writer.stream()));
        SParamInterfaceMessage m;
        EXPECT_TRUE(writer.finish(m));
        std::vector<uint8_t> all = piBytes(m);
        // Drops the message name and keeps the bare span: the name "x" takes a 4-byte length and 1
        // character, 5 bytes. Callers put their own id in front of what is left.
        return std::vector<uint8_t>(all.begin() + 5, all.end());
    }

    CObject* editor = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

TEST_F(ParamInterfaceClientTest, IdsStartAtOneForClientZeroAndAt65537ForClientOne)
{
    RecordingParamListener p;
    RecordingRegistryListener r;
    EXPECT_EQ(client->addParamListener(CString("a.gain"), &p), 1u);
    uint32_t registryId = 0;
    client->addRegistryListener(CString("reg"), &r, registryId);
    EXPECT_EQ(registryId, 1u);
    // Parameter listeners, registry listeners and undo data count separately: each kind gives 1
    // first here, and the second parameter listener gets 2 although two other ids were handed out
    // in between.
    EXPECT_EQ(client->createUndoData(CString("Edit"), false, 0), 1u);
    EXPECT_EQ(client->addParamListener(CString("a.gain"), &p), 2u);

    const std::vector<SSeen> listens = base->named("listen-param");
    ASSERT_EQ(listens.size(), 2u);
    // string "a.gain", then the id
    EXPECT_EQ(listens[0].u32(0), 6u);
    // The id follows the name string at offset 10: 4 bytes of length plus the 6 characters of
    // "a.gain".
    EXPECT_EQ(listens[0].u32(10), 1u);
    EXPECT_EQ(listens[1].u32(10), 2u);

    CAudioInterfaceClient* second = clientOf(openEditor());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->clientNumber(), 1u);
    // Ids of different clients stay apart because each client has its own block of 65536: client 1
    // starts at 1 * 65536 + 1 = 65537.
    EXPECT_EQ(second->addParamListener(CString("a.gain"), &p), 65537u);
    EXPECT_EQ(second->createUndoData(CString("Edit"), true, 7), 65537u);
    // The first client also sent a create-undo-data above, so the last entry is the one belonging
    // to the second client.
    const SSeen undo = base->named("create-undo-data").back();
    // id, title "Edit", merge flag, merge key
    EXPECT_EQ(undo.u32(0), 65537u);
    // "Edit" starts at offset 4 and takes 4 + 4 bytes, which puts the merge flag at 12 and the
    // merge key at 16.
    EXPECT_EQ(undo.u32(12), 1u);
    EXPECT_EQ(undo.u32(16), 7u);
}

TEST_F(ParamInterfaceClientTest, RegistryListenerKnowsItsIdWhenAttached)
{
    RecordingRegistryListener r;
    uint32_t id = 0;
    // The listener looks at id through this pointer while it is being attached. "attached 1"
    // therefore shows that the output argument is written before the callback runs; tests that
    // leave idSeen unset record "attached 0".
    r.idSeen = &id;
    client->addRegistryListener(CString("reg"), &r, id);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], "attached 1");
    EXPECT_EQ(base->names(), std::vector<std::string>{"listen-registry"});
}

TEST_F(ParamInterfaceClientTest, RemovingSendsOneUnlistenAndUnknownIdsNothing)
{
    RecordingParamListener p;
    const uint32_t id = client->addParamListener(CString("a.gain"), &p);
    base->seen.clear();
    client->removeParamListener(id + 5);
    // The live parameter listener has id 1 too, so this also shows that a registry removal does
    // not touch a parameter listener with the same number.
    client->removeRegistryListener(1);
    EXPECT_TRUE(base->seen.empty());
    client->removeParamListener(id);
    // The second removal finds the id gone and sends nothing, so removing twice is harmless and
    // the base sees a single unlisten.
    client->removeParamListener(id);
    ASSERT_EQ(base->names(), std::vector<std::string>{"unlisten-param"});
    EXPECT_EQ(base->seen[0].u32(0), id);
}

TEST_F(ParamInterfaceClientTest, ReleaseUnlistensVizThenParamsThenRegistriesInIdOrder)
{
    RecordingParamListener p;
    RecordingRegistryListener r;
    client->addParamListener(CString("a"), &p);
    client->addParamListener(CString("b"), &p);
    uint32_t id = 0;
    client->addRegistryListener(CString("reg"), &r, id);
    // Added last yet expected first in the list below: the release order goes by kind of listener,
    // and by id only within a kind.
    client->addVizListener(0xFFFFFFFF, CString("meter"));
    base->seen.clear();
    closeEditor(editor);
    std::vector<std::pair<std::string, uint32_t>> sent;
    for (const SSeen& s : base->seen)
        sent.emplace_back(s.name, s.u32(0));
    // Each pair is a request name and its first field, the listener's id. The id 1 appears three
    // times because the three kinds number their listeners independently.
    const std::vector<std::pair<std::string, uint32_t>> expected{
        {"unlisten-viz", 1}, {"unlisten-param", 1}, {"unlisten-param", 2}, {"unlisten-registry", 1}};
    EXPECT_EQ(sent, expected);
}

TEST_F(ParamInterfaceClientTest, ParamUpdatesReachTheirListenerAndSkipUnknownIds)
{
    RecordingParamListener p;
    const uint32_t id = client->addParamListener(CString("a.gain"), &p);
    // info without values; info with values; an update; an update for an id never given, whose
    // body is not even a span (it must not be read).
    base->replyRaw(0, "update-param-info", FieldBytes().u32(id).u32(0).u32(0).data);
    // With both flags set a span follows them, and it reaches the listener as an ordinary update.
    // This one message therefore accounts for two of the expected calls, "info" and "update
    // 9999:3".
    base->replyRaw(0, "update-param-info", FieldBytes().u32(id).u32(1).u32(1).bytes(spanBytes(9999, 3)).data);
    base->replyRaw(0, "update-param", FieldBytes().u32(id).bytes(spanBytes(1, 2)).data);
    base->replyRaw(0, "update-param", FieldBytes().u32(id + 40).u32(0xDEAD).data);
    // Comes after the message with the unreadable body, so its arrival shows that skipping an
    // unknown id leaves the following message intact.
    base->replyRaw(0, "update-param", FieldBytes().u32(id).bytes(spanBytes(0, 1)).data);
    pump();
    const std::vector<std::string> expected{"no-info", "info", "update 9999:3", "update 1:2", "update 0:1"};
    EXPECT_EQ(p.calls, expected);

    client->removeParamListener(id);
    base->replyRaw(0, "update-param", FieldBytes().u32(id).bytes(spanBytes(0, 1)).data);
    pump();
    EXPECT_EQ(p.calls.size(), expected.size());
}

TEST_F(ParamInterfaceClientTest, AnUpdateCarryingSeveralSpansGivesEachInOrderAsIfTheyCameAlone)
{
    // What a listener's handler does after a span: nothing, answer a nested message through the
    // client's shared reader, or remove its own listener.
    class CActingListener : public RecordingParamListener
    {
    public:
        void onParamUpdate(const CAudioParamValueSpan& span) override
        {
            // Records first and acts afterwards, so the span that triggers the action is itself in
            // calls.
            RecordingParamListener::onParamUpdate(span);
            // Acts on the second of three spans only, which leaves one span before the action and
            // one after it to show what the action changed.
            if (calls.size() != 2) return;
            // Dispatches a second message to the same client while the outer one is still being
            // read. The outer message must find its place again afterwards, or its third span
            // would be lost or misread.
            if (nested != nullptr)
                qrvFreeError(
                    dispatchTo(nested, "update-param", FieldBytes().u32(otherId).bytes(otherSpan).data));
            // Goes through nested, so a case that sets removeSelf must set nested as well.
            if (removeSelf) nested->removeParamListener(ownId);
        }
        CParamInterfaceClient* nested = nullptr;
        uint32_t otherId = 0;
        uint32_t ownId = 0;
        std::vector<uint8_t> otherSpan;
        bool removeSelf = false;
    };
    const std::vector<uint8_t> three = []
    {
        std::vector<uint8_t> bytes;
        for (uint32_t g = 0; g < 3; ++g)
        {
            // Group g gets g + 1 values, which gives each span a different length and a
            // recognisable record: 0:1, 1:2 and 2:3.
            const std::vector<uint8_t> span = spanBytes(g, int32_t(g) + 1);
            bytes.insert(bytes.end(), span.begin(), span.end());
        }
        return bytes;
    }();
    struct Case
    {
        const char* what;
        bool nested;
        bool removeSelf;
        std::vector<std::string> calls;
        std::vector<std::string> otherCalls;
    };
    // In the last case the listener is removed during its second span, so the third span of the
    // same message must no longer reach it.
    const Case cases[] = {
        {"alone", false, false, {"update 0:1", "update 1:2", "update 2:3"}, {}},
        {"a nested message", true, false, {"update 0:1", "update 1:2", "update 2:3"}, {"update 5:4"}},
        {"its listener removed", true, true, {"update 0:1", "update 1:2"}, {"update 5:4"}},
    };
    for (const Case& c : cases)
    {
        CActingListener p;
        RecordingParamListener other;
        const uint32_t id = client->addParamListener(CString("a.gain"), &p);
        p.ownId = id;
        p.otherId = client->addParamListener(CString("a.mix"), &other);
        p.otherSpan = spanBytes(5, 4);
        p.removeSelf = c.removeSelf;
        if (c.nested) p.nested = client;
        base->replyRaw(0, "update-param", FieldBytes().u32(id).bytes(three).data);
        pump();
        EXPECT_EQ(p.calls, c.calls) << c.what;
        EXPECT_EQ(other.calls, c.otherCalls) << c.what;
        // Both listeners live on the stack of this loop pass and must be unregistered before it
        // ends. In the case that removed itself this is a second removal, which does nothing.
        client->removeParamListener(id);
        client->removeParamListener(p.otherId);
    }

    // A span cut short fails the message after the whole ones have gone out.
    RecordingParamListener p;
    const uint32_t id = client->addParamListener(CString("a.gain"), &p);
    // One byte less leaves spans 0 and 1 whole and only span 2 incomplete.
    const std::vector<uint8_t> cut(three.begin(), three.end() - 1);
    EXPECT_NE(piTakeFirstLine(dispatchTo(client, "update-param", FieldBytes().u32(id).bytes(cut).data)), "");
    EXPECT_EQ(p.calls, (std::vector<std::string>{"update 0:1", "update 1:2"}));
}

TEST_F(ParamInterfaceClientTest, HandlersOfUnknownIdsStopReadingAtTheId)
{
    RecordingRegistryListener r;
    RecordingParamListener p;
    uint32_t id = 0;
    client->addRegistryListener(CString("reg"), &r, id);
    const uint32_t paramId = client->addParamListener(CString("a"), &p);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> fields;
        bool fails;
    };
    // Each client has one listener of each kind, so id + 1 is unknown. Fields missing after an
    // unknown id matter only for registry-data, whose three leading fields are read first; a known
    // id makes its handler read on and run out of bytes. The last row has no bytes at all, so even
    // the id cannot be read.
    const Case cases[] = {
        // registry-data reads id, token and kind before it looks the id up
        {"registry-data", FieldBytes().u32(id + 1).u32(5).u32(1).data, false},
        {"registry-data", FieldBytes().u32(id + 1).u32(5).data, true},
        {"registry-data", FieldBytes().u32(id).u32(5).u32(1).data, true},
        {"update-param", FieldBytes().u32(paramId + 1).u32(0xDEAD).data, false},
        {"update-param", FieldBytes().u32(paramId).u32(1).data, true},
        {"update-param-info", FieldBytes().u32(paramId + 1).data, false},
        {"update-param-info", FieldBytes().u32(paramId).u32(0).data, true},
        {"update-registry", FieldBytes().u32(id + 1).data, false},
        {"update-registry", FieldBytes().u32(id).u32(0).str("R").u32(0).u32(2).str("P").data, true},
        {"update-param", FieldBytes().cut(0).data, true},
    };
    for (const Case& c : cases)
    {
        if (c.fails)
            EXPECT_TRUE(failsShort(client, c.name, c.fields)) << c.name;
        else
            EXPECT_EQ(piTakeFirstLine(dispatchTo(client, c.name, c.fields)), "") << c.name;
    }
    EXPECT_EQ(r.calls, std::vector<std::string>{"attached 0"});
    // update-param-info of a known id consumed its info flag before the has-values flag ran short.
    EXPECT_EQ(p.calls, std::vector<std::string>{"no-info"});
}

TEST_F(ParamInterfaceClientTest, RegistryDataCarriesAPresetOrABankByKind)
{
    RecordingRegistryListener r;
    uint32_t id = 0;
    client->addRegistryListener(CString("reg"), &r, id);
    CAudioPreset preset;
    CAudioPresetBank bank;
    CParamInterfaceMessageWriter withPreset{CString("registry-data")};
    withPreset.writeU32(id);
    withPreset.writeU32(11);
    // The kind decides how the body is read: 1 is followed by a preset, 0 by a bank. The tokens 11
    // and 12 come back in the callbacks and tell the two replies apart.
    withPreset.writeU32(1);
    withPreset.field(preset.save(withPreset.stream()));
    base->reply(0, withPreset);
    CParamInterfaceMessageWriter withBank{CString("registry-data")};
    withBank.writeU32(id);
    withBank.writeU32(12);
    withBank.writeU32(0);
    withBank.field(bank.save(withBank.stream()));
    base->reply(0, withBank);
    pump();
    const std::vector<std::string> expected{"attached 0", "preset 11", "bank 12"};
    EXPECT_EQ(r.calls, expected);
}

/// Writes down "undo-history-changed" as the editor's undo view would see it.
class HistoryWatcher : public CObject
{
public:
    static CError* onChanged(CObject* o)
    {
        // The cast relies on this handler being entered only in the event map of HistoryWatcher's
        // own class record.
        static_cast<HistoryWatcher*>(o)->count++;
        return nullptr;
    }
    int count = 0;
};

TEST_F(ParamInterfaceClientTest, UndoHistoryKeepsTitlesReadAndPostsOnlyWhenWhole)
{
    static const qrvCreatorEntry table[] = {
        {"test:history-watcher", qrvCreateObject<HistoryWatcher>,
         [](CClassRecord* rec)
         {
             // Sets up the base class's part of the record before the "changed" entry is added to
             // it.
             CObject::classSetup(rec);
             *qrvClassEventMapGet(rec->eventHandlers, "changed") =
                 SEventEntry{HistoryWatcher::onChanged, nullptr, 0};
         }},
        {"", nullptr, nullptr},
    };
    // Runs the registration once per process even if the test is repeated; the comma expression
    // turns the call into a value for the static. The table is static as well, so it outlives this
    // call.
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;
    CObject* watcherObject = nullptr;
    ASSERT_EQ(editor->findObject(CString("ui"))
                  ->addChild(CString("test:history-watcher"), CString("watch"), &watcherObject),
              nullptr);
    auto* watcher = static_cast<HistoryWatcher*>(watcherObject);
    // Maps the client's "undo-history-changed" onto the watcher's own "changed" event, so the
    // count goes up once for each post.
    watcher->listenObject(client->getFullName(), CString("undo-history-changed"), CString("changed"));

    // The fields are the position, the number of titles and the titles themselves: position 1, two
    // titles.
    base->replyRaw(0, "update-undo-history",
                   FieldBytes().u32(1).u32(2).str("Undo history start").str("Gain").data);
    pump();
    EXPECT_EQ(watcher->count, 1);
    ASSERT_EQ(client->undoHistory().count(), 2);
    EXPECT_EQ(piUtf8(*client->undoHistory()[1]), "Gain");
    EXPECT_EQ(client->undoPosition(), 1u);

    // Cut inside the third title: the first two stay, nothing is posted.
    base->replyRaw(0, "update-undo-history",
                   FieldBytes().u32(2).u32(3).str("Undo history start").str("A").str("Bee").cut(2).data);
    pump();
    EXPECT_EQ(watcher->count, 1);
    ASSERT_EQ(client->undoHistory().count(), 2);
    // The new titles replace the old ones as they are read and are not rolled back on failure:
    // "Gain" is already gone, and so is the old position, although no event was posted.
    EXPECT_EQ(piUtf8(*client->undoHistory()[1]), "A");
    EXPECT_EQ(client->undoPosition(), 2u);

    // Count 0 (and a negative count) empty the list and post.
    base->replyRaw(0, "update-undo-history", FieldBytes().u32(0).u32(0).data);
    // Read as a signed count, 0x80000000 is negative.
    base->replyRaw(0, "update-undo-history", FieldBytes().u32(0).u32(0x80000000u).data);
    pump();
    // One post from the first message, none from the cut one and one from each of the two empty
    // ones: 1 + 0 + 2 = 3.
    EXPECT_EQ(watcher->count, 3);
    EXPECT_EQ(client->undoHistory().count(), 0);
}

TEST_F(ParamInterfaceClientTest, ActivatePresetPassesOnTheBasesAnswer)
{
    CAudioPreset preset;
    EXPECT_TRUE(client->activatePreset(1, preset, 0xFFFFFFFF));
    // Makes the base refuse the request by name. The refused one is still logged, hence two
    // entries below.
    base->failing.push_back("activate-preset");
    EXPECT_FALSE(client->activatePreset(1, preset, 0xFFFFFFFF));
    EXPECT_EQ(base->named("activate-preset").size(), 2u);
}

TEST_F(ParamInterfaceClientTest, RequestsCarryTheirFieldsInTableOrder)
{
    client->resetParam(3, 4, 5, 6, true);
    // Negative arguments and flags travel as plain 32-bit fields: -1 arrives as 0xFFFFFFFF and
    // true as 1.
    client->requestPreset(7, 8, true, -1, 0xFFFFFFFF);
    client->setCurrentProgram(9, -1);
    client->renamePreset(9, 2, CString("N"));
    const SSeen reset = base->named("reset-param").at(0);
    EXPECT_EQ(reset.fields, FieldBytes().u32(3).u32(4).u32(5).u32(6).u32(1).data);
    EXPECT_EQ(base->named("request-preset").at(0).fields,
              FieldBytes().u32(7).u32(8).u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).data);
    EXPECT_EQ(base->named("set-current-program").at(0).fields, FieldBytes().u32(9).u32(0xFFFFFFFF).data);
    EXPECT_EQ(base->named("rename-preset").at(0).fields, FieldBytes().u32(9).u32(2).str("N").data);

    // The undo id and the group come before the structured bodies.
    const double value = 0.5;
    CAudioParamValueSpan span;
    span.elementCount = 1;
    span.values = &value;
    client->changeParam(3, span, 77);
    const SSeen change = base->named("change-param").at(0);
    EXPECT_EQ(change.u32(0), 3u);
    EXPECT_EQ(change.u32(4), 77u);
    // Skips the two leading 32-bit fields, 3 and 77, so the reader starts at the span. Reading it
    // back with load() checks the body without fixing its byte layout here.
    CMemoryReader spanReader(change.fields.data() + 8, int32_t(change.fields.size() - 8));
    CAudioParamValueSpan back;
    CAudioParamValueSpan::SHolder holder;
    ASSERT_EQ(back.load(spanReader, holder, nullptr), nullptr);
    EXPECT_EQ(back.elementCount, 1);
    CAudioPreset preset;
    client->activatePreset(9, preset, 4);
    // The call passes the preset before the 4, but on the wire the 4 comes first, at offset 4, and
    // the preset follows.
    const SSeen activate = base->named("activate-preset").at(0);
    EXPECT_EQ(activate.u32(0), 9u);
    EXPECT_EQ(activate.u32(4), 4u);
}

TEST_F(ParamInterfaceClientTest, InitAsksForTheUndoHistoryAndAMissingConnectorFails)
{
    // The fixture's client sent its request before the log was cleared; a new editor shows it.
    base->seen.clear();
    CAudioInterfaceClient* second = clientOf(openEditor());
    ASSERT_NE(second, nullptr);
    ASSERT_FALSE(base->seen.empty());
    EXPECT_EQ(base->seen[0].name, "request-undo-history");
    // The request carries 1, the number a second client gets.
    EXPECT_EQ(base->seen[0].u32(0), 1u);

    clientAttributes = "";
    CObject* ui = editor->findObject(CString("ui"));
    CAudioInterfaceClient* orphan = nullptr;
    CAttrMap attributes;
    qrvAttrStore(*qrvAttrMapGet(attributes, "client-connector"), CAttrValue::ofString(CString("^nowhere")));
    CError* e = ui->createChild<CAudioInterfaceClient>(&orphan, CString("audio:interface-client"),
                                                       CString("orphan"), false, &attributes);
    const std::string first = piTakeFirstLine(e);
    EXPECT_NE(first.find("nowhere"), std::string::npos) << first;
    // The failed connection is reported through the error, but the child object has still been
    // created and handed out.
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->connector(), nullptr);
    base->seen.clear();
    // Without a connector a request must return quietly instead of reaching for one.
    orphan->requestSampleRate();
    EXPECT_TRUE(base->seen.empty());
}

TEST_F(ParamInterfaceClientTest, WrappedIdsStayInTheClientsRangeAndSkipLiveListeners)
{
    RecordingParamListener p;
    const uint32_t kept = client->addParamListener(CString("a"), &p);
    ASSERT_EQ(kept, 1u);
    uint32_t highest = 0;
    // 1 is taken by kept, so 0xFFFE = 65534 passes hand out 2 up to 65535, the end of client 0's
    // range.
    for (int i = 0; i < 0xFFFE; ++i)
    {
        const uint32_t id = client->addParamListener(CString("b"), &p);
        highest = std::max(highest, id);
        client->removeParamListener(id);
        // Each pass logs a listen and an unlisten. Clearing on every 4096th pass keeps the log
        // from growing to about 131,000 entries.
        if ((i & 4095) == 0) base->seen.clear();
    }
    EXPECT_EQ(highest, 0xFFFFu);
    // The counter wrapped: 1 is still listened to, so the next id is 2; no id is ever 0.
    EXPECT_EQ(client->addParamListener(CString("c"), &p), 2u);
    EXPECT_EQ(client->paramListeners().count(), 2);
}

} // namespace
} // namespace qrvtest
