/*
 * Checks the bridge that carries event requests to the thread owning a UI object. Sending or
 * posting only queues a request; the run loop later finds the listener and calls its handler on
 * the owner thread. The tests follow requests from a worker thread, requests whose object or
 * bridge goes away before delivery, and errors from handlers or from posting itself. Handlers
 * record their calls in notes() or trace(), so an empty record after the loop has run means a
 * request was dropped.
 */
#include "BridgeTestSupport.h"

#include <string>
#include <thread>

using namespace qrvtest;

namespace
{

constexpr int kWorkerPosts = 200;

// Turns "Core/CObject( 12 ) // ui.p" into "Core/CObject(#) // ui.p", so expected records survive
// edits that move lines. A line without such a pair, like the message "boom", stays as it is.
std::vector<std::string> withoutLineNumbers(std::vector<std::string> lines)
{
    for (std::string& line : lines)
    {
        const size_t open = line.find("( ");
        const size_t close = line.find(" )");
        if (open != std::string::npos && close != std::string::npos && close > open)
            line.replace(open, close + 2 - open, "(#)");
    }
    return lines;
}

class EventBridgeTest : public BridgeTest
{
protected:
    void send(CObject* target, const char* handler, const char* sender = "")
    {
        CAttrMap args;
        target->sendBridgeEvent(CString(sender), CString(handler), args);
    }
};

} // namespace

TEST_F(EventBridgeTest, RequestsRunLaterFromTheLoopOnTheOwnerThread)
{
    CObject* p = add(ui, "p", "test:probe");
    send(p, "note", "someone");
    EXPECT_TRUE(notes().empty()); // never inside the call
    EXPECT_EQ(ui->uiBridge()->pendingCount(), 1);

    EXPECT_EQ(loop->runUntilIdle(), 1);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].listener, "ui.p");
    EXPECT_EQ(notes()[0].sender, "someone");
    EXPECT_EQ(notes()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ui->uiBridge()->pendingCount(), 0);

    // The caller's map is not the one delivered: changing it after the post changes nothing.
    CAttrMap args;
    qrvAttrStore(*qrvAttrMapGet(args, "seq"), CAttrValue::ofInt(7));
    p->sendBridgeEvent(CString(""), CString("note"), args);
    qrvAttrStore(*qrvAttrMapGet(args, "seq"), CAttrValue::ofInt(8));
    args.clear();
    loop->runUntilIdle();
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_EQ(notes()[1].seq, 7);
}

TEST_F(EventBridgeTest, EventsRaisedOnAWorkerRunOnTheOwnerThreadInOrder)
{
    CObject* s = add(ui, "s", "test:probe");
    CObject* p = add(ui, "p", "test:probe");
    p->listenObject(CString("ui.s"), CString("changed"), CString("note"));
    for (CObject* o : {root, static_cast<CObject*>(ui), s, p})
        (void)o->getFullName();

    std::thread worker(
        [&]
        {
            for (int i = 0; i < kWorkerPosts; ++i)
            {
                CAttrMap args;
                qrvAttrStore(*qrvAttrMapGet(args, "seq"), CAttrValue::ofInt(i));
                // The event is not forced through the bridge. It goes there because the listener
                // belongs to another thread than the one raising it.
                CError* e = s->postEventArgs(CString("changed"), args, false);
                EXPECT_EQ(e, nullptr);
                qrvFreeError(e);
            }
            loop->quit();
        });
    loop->run(); // a real poll loop, woken by the posts
    // Joining before the last runUntilIdle ensures no post can arrive after that final pass.
    worker.join();
    loop->runUntilIdle(); // posts that came after the quit was seen

    ASSERT_EQ(notes().size(), size_t(kWorkerPosts));
    for (int i = 0; i < kWorkerPosts; ++i)
    {
        EXPECT_EQ(notes()[i].seq, i);
        EXPECT_EQ(notes()[i].thread, std::this_thread::get_id());
        EXPECT_EQ(notes()[i].sender, "ui.s");
    }
}

TEST_F(EventBridgeTest, RequestsForGoneOrReplacedObjectsAreDropped)
{
    LogCapture log;
    CObject* p = add(ui, "p", "test:probe");
    send(p, "note");
    p->destroy();
    // The loop still counts the request as run, although its target is gone and no handler is
    // called.
    EXPECT_EQ(loop->runUntilIdle(), 1);

    // A new object under the same full name has another listener id.
    p = add(ui, "p", "test:probe");
    send(p, "note");
    p->destroy();
    CObject* again = add(ui, "p", "test:probe");
    EXPECT_EQ(utf8(again->getFullName()), "ui.p");
    loop->runUntilIdle();

    EXPECT_TRUE(notes().empty());
    // A dropped request is no error, so nothing is logged for it.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EventBridgeTest, AnObjectReleasingItselfFromItsHandlerGoesAfterTheHandler)
{
    CObject* p = add(ui, "p", "test:probe");
    trace().clear();
    send(p, "release-me");
    loop->runUntilIdle();
    // The handler returns before the release begins, so it never continues in an object already
    // deleted.
    EXPECT_EQ(trace(), (std::vector<std::string>{"release-me ui.p", "release-me returns", "release ui.p",
                                                 "delete ui.p"}));
    EXPECT_EQ(ui->children().count(), 0);
}

TEST_F(EventBridgeTest, ReleasedBridgeDropsPendingAndNewRequests)
{
    CObject* p = add(ui, "p", "test:probe");
    send(p, "note");
    send(p, "note");
    // The pointer is fetched before the release because the bridge is still questioned afterwards;
    // it stays usable until ui is destroyed.
    CUIEventBridge* bridge = ui->uiBridge();
    EXPECT_EQ(bridge->pendingCount(), 2);

    ui->release();
    EXPECT_FALSE(bridge->isRegistered());
    EXPECT_EQ(bridge->pendingCount(), 0);
    CAttrMap args;
    EXPECT_EQ(bridge->postBridgedEvent(args), nullptr); // accepted and discarded
    EXPECT_EQ(bridge->pendingCount(), 0);

    // The loop still holds the posted requests: they find nothing, also once the bridge is deleted.
    ui->destroy();
    // The object is gone, so the fixture must not keep pointing at it.
    ui = nullptr;
    loop->runUntilIdle();
    EXPECT_TRUE(notes().empty());
}

TEST_F(EventBridgeTest, AHandlerMayDestroyTheBridgeWithRequestsStillQueued)
{
    CObject* p = add(ui, "p", "test:probe");
    // The first handler takes the bridge down while the second request waits in the loop, so that
    // request must find nothing to act on.
    send(p, "drop-ui");
    send(p, "note");
    loop->runUntilIdle();
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(root->children().count(), 0);
    ui = nullptr;
}

TEST_F(EventBridgeTest, HandlerErrorsReachTheLogWithTheBridgeRecords)
{
    struct Case
    {
        const char* handler;
        std::vector<std::string> lines;
    };
    // Records run from the innermost outwards: the handler, the listener, the bridge's owner, then
    // the bridge. The unknown event has no "test" record because no handler was entered.
    const Case cases[] = {
        {"boom",
         {"boom", "test(#)", "Core/CObject(#) // ui.p", "Core/CObject(#) // ui", "CUIEventBridge(#)"}},
        {"nope",
         {"Unknown event 'nope'.", "Core/CObject(#) // ui.p", "Core/CObject(#) // ui", "CUIEventBridge(#)"}},
    };
    CObject* p = add(ui, "p", "test:probe");
    for (const Case& c : cases)
    {
        // A fresh capture per case keeps the first case's lines out of the second comparison.
        LogCapture log;
        send(p, c.handler);
        loop->runUntilIdle();
        EXPECT_EQ(withoutLineNumbers(log.lines()), c.lines) << c.handler;
    }
}

TEST_F(EventBridgeTest, PostingWithoutARunLoopIsAnError)
{
    CObject* p = add(ui, "p", "test:probe");
    qrv::plat::detachRunLoop(loop.get());
    CAttrMap args;
    CError* e = ui->uiBridge()->postBridgedEvent(args);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e)[0], "No run loop to deliver the event to.");
    qrvFreeError(e);
    // A failed post must not leave its request counted as pending.
    EXPECT_EQ(ui->uiBridge()->pendingCount(), 0);

    // sendBridgeEvent has no caller to tell: the failure goes to the log.
    LogCapture log;
    send(p, "note");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "No run loop to deliver the event to.");

    qrv::plat::attachRunLoop(loop.get());
    send(p, "note");
    loop->runUntilIdle();
    // Only the request sent after reattaching arrives; the two that failed are not kept for later.
    EXPECT_EQ(notes().size(), 1u);
}
