// Popups, closing and placement: the view's toggle, the window opener and closer, the renderer's
// popup handlers, and window positions on the headless system's fake screens.
#include "Core/CAppData.h"
#include "Core/CTimerQueued.h"
#include "../Core/TempFolder.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// The opener retries waiting requests every 0.2 seconds and drops them after 5. The waiting and
// timeout tests below count on both numbers.
const char* const kServices =
    "<ui:window-closer name=\"window-closer\"/>"
    "<ui:window-opener name=\"window-opener\" interval-timer-tag=\"core:timer\" update-interval=\"0.2\" "
    "wait-timeout=\"5\"/>";

// A run-time template for an 80 x 60 popup window. The deactivate-timer below its renderer is what
// closes a popup that lost activation, so a template without it can't serve that test.
std::string popupTemplate(std::string_view rootAttrs = "is-popup-window=\"true\" window-alignment=\"bottom\"")
{
    return "<template name=\"ui:win-test-popup\"><ui:view is-root-view=\"true\" width=\"80\" height=\"60\" " +
           std::string(rootAttrs) + ">" +
           rendererXml("", "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>") +
           "<test:paint-view name=\"item\" placement=\"overlay\" width=\"80\" "
           "height=\"60\"/></ui:view></template>";
}

// a (0,0 100x20) opens popups; b (200,0 100x100); low (0,170 100x20) near the bottom.
std::string mainWithOpeners(std::string_view size = "width=\"400\" height=\"200\"")
{
    return "<ui:view name=\"main\" is-root-view=\"true\" " + std::string(size) +
           " window-alignment=\"center\" window-position-id=\"main\">" + rendererXml() +
           "<test:paint-view name=\"a\" placement=\"overlay\" width=\"100\" height=\"20\"/>"
           "<test:paint-view name=\"b\" placement=\"overlay\" outer-border=\"L200\" width=\"100\" "
           "height=\"100\"/>"
           "<test:paint-view name=\"low\" placement=\"overlay\" outer-border=\"T170\" width=\"100\" "
           "height=\"20\"/>"
           "</ui:view>";
}

// Adds the opener and closer services and a test clock to the window fixture. Tests load the tree
// themselves through loadPopups(), as the template may differ.
class PopupTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        CWindowOpener::setClock(&clock);
    }
    void TearDown() override
    {
        // The opener keeps the clock in static state that outlives this fixture, so the pointer is
        // cleared before the fixture and its clock go away.
        CWindowOpener::setClock(nullptr);
        WindowTest::TearDown();
    }

    // Puts the template ahead of the main view and returns the load error, "" on success. An empty
    // argument stands for the default template.
    std::string loadPopups(std::string_view templ = "")
    {
        const std::string t = templ.empty() ? popupTemplate() : std::string(templ);
        // The services go inside the shared data: a second shared data element would be a second object.
        return load(t + mainWithOpeners(), "", kServices);
    }

    CWindowOpener* opener() { return view<CWindowOpener>("window-shared-data.window-opener"); }
    CWindowCloser* closer() { return view<CWindowCloser>("window-shared-data.window-closer"); }

    // Sends popup-toggle to the view as a click on an opener would: the first call opens the
    // popup, the next one closes it. The always-create attribute is added only on request, so by
    // default it is absent.
    std::string toggle(const char* viewName, const char* tag = "ui:win-test-popup", bool always = false)
    {
        CAttrMap a = args({{"popup-tag", CAttrValue::ofString(CString(tag))}});
        if (always) qrvAttrStore(*qrvAttrMapGet(a, "is-popup-toggle-always-create"), CAttrValue::ofInt(1));
        return run(view<CView>(viewName), "popup-toggle", &a);
    }
    // Null while no popup is open. The static_cast holds because the tests run on the headless
    // system, whose native windows are HeadlessWindow objects.
    plat::HeadlessWindow* popupWindow()
    {
        CWindowRenderer* popup = shared()->getPopupWindow();
        return popup != nullptr ? static_cast<plat::HeadlessWindow*>(popup->nativeWindow()) : nullptr;
    }
};

} // namespace

// The popup is created as a child of its opener, hence the name ui.main.a.popup-1, and the shared
// data remembers both. View a is 20 high at the window's top left, so the popup's corner lands 20
// below the window's.
TEST_F(PopupTest, ToggleOpensBelowTheOpenerAndTogglesClosed)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(opener(), nullptr);
    plat::HeadlessWindow* main = open();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    CWindowRenderer* popup = shared()->getPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(utf8(popup->getFullName()), "ui.main.a.popup-1.window-renderer");
    EXPECT_EQ(utf8(shared()->popupOpenerName), "ui.main.a");
    plat::HeadlessWindow* window = popupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->kind(), plat::WindowKind::Popup);
    // Below the opener's lower left corner.
    EXPECT_DOUBLE_EQ(window->frame().x, main->frame().x);
    EXPECT_DOUBLE_EQ(window->frame().y, main->frame().y + 20);

    events().take();
    EXPECT_EQ(toggle("main.a"), "");
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    EXPECT_EQ(events().count("popup-closed ui.main.a"), 1);
    // Closing takes the native window away at once, but the object stays until the loop runs. This
    // check has to come before runUntilIdle(), after which popup points to a destroyed object.
    EXPECT_FALSE(popup->isCreated());
    loop->runUntilIdle();
    EXPECT_EQ(view<CView>("main.a.popup-1"), nullptr);
    EXPECT_EQ(system->windows().size(), 1u);
}

// With the 200 high window centred, low sits past the middle of the screen although there is still
// room below it. The popup goes above all the same, so its bottom edge meets the opener's top at
// 170.
TEST_F(PopupTest, PopupOfAnOpenerInTheLowerHalfOpensAbove)
{
    ASSERT_EQ(loadPopups(), "");
    plat::HeadlessWindow* main = open();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toggle("main.low"), "");
    plat::HeadlessWindow* window = popupWindow();
    ASSERT_NE(window, nullptr);
    // Its bottom edge at the opener's top.
    EXPECT_DOUBLE_EQ(window->frame().y + window->frame().height, main->frame().y + 170);
}

// One press has to do two things: close the popup and be delivered to the view under it. The point
// (220, 50) is in the main window, inside b and away from the opener a.
TEST_F(PopupTest, PressOutsideClosesThePopupAndStillReachesItsTarget)
{
    ASSERT_EQ(loadPopups(), "");
    plat::HeadlessWindow* main = open();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    ASSERT_NE(shared()->getPopupWindow(), nullptr);
    events().take();
    const plat::Point p{main->frame().x + 220, main->frame().y + 50};
    system->injectMouseButton(*main, 1, true, p);
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    EXPECT_EQ(events().count("mouse-press ui.main.b"), 1);
}

// Losing activation only marks the popup, and the timer handler does the closing. An activation
// between the two withdraws the mark, so a brief switch of focus doesn't shut the popup.
TEST_F(PopupTest, DeactivatedPopupClosesOnTheNextTickUnlessActivatedAgain)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    CWindowRenderer* popup = shared()->getPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(run(popup, "deactivate-window"), "");
    EXPECT_EQ(run(popup, "activate-window"), "");
    EXPECT_EQ(run(popup, "deactivate-timer"), "");
    EXPECT_EQ(shared()->getPopupWindow(), popup);
    EXPECT_EQ(run(popup, "deactivate-window"), "");
    EXPECT_EQ(run(popup, "deactivate-timer"), "");
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
}

// The tick compares the opener's window with where it was. The first tick finds nothing changed
// and keeps the popup; after a shift of 30 points the next one closes it.
TEST_F(PopupTest, MovingTheOpenersWindowClosesThePopup)
{
    ASSERT_EQ(loadPopups(), "");
    plat::HeadlessWindow* main = open();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    CWindowRenderer* popup = shared()->getPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(run(popup, "popup-position-timer"), "");
    EXPECT_EQ(shared()->getPopupWindow(), popup);
    plat::Rect moved = main->frame();
    moved.x += 30;
    main->setFrame(moved);
    EXPECT_EQ(run(popup, "popup-position-timer"), "");
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
}

// A result whose source is the very view that receives it would go round for ever, so it is logged
// and dropped with the popup left open. The same event without a source then closes it.
TEST_F(PopupTest, PopupResultClosesThePopupAndLoopsAreStopped)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    CView* item = view<CView>("main.a.popup-1.item");
    ASSERT_NE(item, nullptr);
    CAttrMap self = args({{"source", CAttrValue::ofString(item->getFullName())}});
    EXPECT_EQ(run(item, "popup-result", &self), "");
    EXPECT_NE(shared()->getPopupWindow(), nullptr);
    // Scans the whole log rather than its last line, so other messages around the expected one do
    // no harm.
    bool logged = false;
    for (const std::string& line : logLines())
        logged = logged || line.find("Infinite loop caused by popup-result-target") != std::string::npos;
    EXPECT_TRUE(logged);
    CAttrMap result = args({{"value", CAttrValue::ofInt(3)}});
    EXPECT_EQ(run(item, "popup-result", &result), "");
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
}

// Follows a request through its life: it waits while ui.main.b exists, a newer request for the
// same opener and template takes its place, and the window opens on the first tick after b is
// gone.
TEST_F(PopupTest, OpenerWaitsForTheClosingWindowThenOpens)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(open(), nullptr);
    CAttrMap attributes;
    // Waits for "ui.main.b", which exists.
    EXPECT_EQ(firstLine(opener()->open(CString("ui.main.a"), CString("ui:win-test-popup"), CString("p1"),
                                       attributes, CString("ui.main.b"), false)),
              "");
    EXPECT_EQ(opener()->pendingCount(), 1);
    // The timer object exists only while requests wait. Its class comes from interval-timer-tag in
    // kServices, and the cast checks that the opener created that kind.
    auto* timer = dynamic_cast<CTimerQueued*>(opener()->updateTimerObject());
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->interval(), 0.2); // seconds, not the integer 0
    // A second request for the same opener and template replaces the first.
    EXPECT_EQ(firstLine(opener()->open(CString("ui.main.a"), CString("ui:win-test-popup"), CString("p2"),
                                       attributes, CString("ui.main.b"), false)),
              "");
    EXPECT_EQ(opener()->pendingCount(), 1);
    // One full interval passes with b still there, so the tick runs and must open nothing. The
    // name p2 shows later that the second request survived, not the first.
    loop->advance(0.2);
    EXPECT_EQ(view<CView>("main.a.p2"), nullptr);
    view<CView>("main.b")->destroy();
    loop->advance(0.2);
    EXPECT_NE(view<CView>("main.a.p2"), nullptr);
    EXPECT_EQ(opener()->pendingCount(), 0);
    // With the last request served the opener lets go of its timer, so an idle opener causes no
    // ticks.
    EXPECT_EQ(opener()->updateTimerObject(), nullptr);
}

// Two notions of time are at work: the test clock tells the opener how old a request is, and the
// loop makes its timer fire. Both must move, since an expired request is dropped only when a tick
// looks at it.
TEST_F(PopupTest, OpenerDropsARequestAfterItsTimeout)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(open(), nullptr);
    CAttrMap attributes;
    EXPECT_EQ(firstLine(opener()->open(CString("ui.main.a"), CString("ui:win-test-popup"), CString("p1"),
                                       attributes, CString("ui.main.b"), false)),
              "");
    // 5.1 seconds, just past the wait-timeout of 5 in kServices.
    clock.advanceNanos(5'100'000'000);
    loop->advance(0.2);
    EXPECT_EQ(opener()->pendingCount(), 0);
    EXPECT_EQ(view<CView>("main.a.p1"), nullptr);
}

// With no window to wait for, creation is tried at once and the template error comes back to the
// caller. The request is not thrown away, so the pending count is 1.
TEST_F(PopupTest, FailedCreationStaysPendingAndIsReported)
{
    ASSERT_EQ(loadPopups(), "");
    ASSERT_NE(open(), nullptr);
    CAttrMap attributes;
    const std::string error = firstLine(opener()->open(CString("ui.main.a"), CString("ui:no-such-window"),
                                                       CString("p1"), attributes, CString(), false));
    EXPECT_NE(error.find("Run-time template 'ui:no-such-window' does not exist."), std::string::npos)
        << error;
    EXPECT_EQ(opener()->pendingCount(), 1);
}

// Drives the closer by hand, with view names standing in for windows. It needs only the loaded
// tree, so no window is opened.
TEST_F(PopupTest, CloserQueues)
{
    ASSERT_EQ(loadPopups(), "");
    CWindowCloser* c = closer();
    ASSERT_NE(c, nullptr);
    // No windows: the target closes at once.
    const uint32_t empty = c->createQueue(CString("ui.main.b"));
    events().take();
    // The error shows that the closer went straight to its target: ui.main.b is a plain view
    // without that event. The queue is removed even though the close failed.
    EXPECT_EQ(firstLine(c->startQueue(empty)), "Unknown event 'perform-close-window'.");
    EXPECT_FALSE(c->hasQueue(empty));

    // Two windows that have not answered: a denial by the second keeps the queue waiting.
    const uint32_t id = c->createQueue(CString("ui.main.window-renderer"));
    c->addWindow(id, CString("ui.main.a"));
    c->addWindow(id, CString("ui.main.b"));
    CAttrMap denySecond = args({{"queue-id", CAttrValue::ofInt(int32_t(id))},
                                {"window", CAttrValue::ofString(CString("ui.main.b"))}});
    EXPECT_EQ(run(c, "deny-close-window", &denySecond), "");
    EXPECT_TRUE(c->hasQueue(id));
    CAttrMap confirmFirst = args({{"queue-id", CAttrValue::ofInt(int32_t(id))},
                                  {"window", CAttrValue::ofString(CString("ui.main.a"))}});
    // Sent twice on purpose. Answers are tied to the window's name, so a repeated confirm from a
    // must not be taken as the missing answer from b.
    EXPECT_EQ(run(c, "confirm-close-window", &confirmFirst), "");
    EXPECT_EQ(run(c, "confirm-close-window", &confirmFirst), "");
    EXPECT_TRUE(c->hasQueue(id));
    // A confirm for another queue changes nothing.
    CAttrMap other = args({{"queue-id", CAttrValue::ofInt(int32_t(id + 100))},
                           {"window", CAttrValue::ofString(CString("ui.main.b"))}});
    // A new closer numbers its queues from 1, so id + 100 matches no queue here, and the event is
    // accepted without an error.
    EXPECT_EQ(run(c, "confirm-close-window", &other), "");
    EXPECT_TRUE(c->hasQueue(id));
}

// The popup lives inside the main view, as ui.main.a.popup-1, so closing the main window must
// remove both windows and both branches of the tree.
TEST_F(PopupTest, ClosingAWindowQueuesItsRootView)
{
    ASSERT_EQ(loadPopups(), "");
    plat::HeadlessWindow* main = open();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toggle("main.a"), "");
    ASSERT_NE(shared()->getPopupWindow(), nullptr);
    // Closing the main window takes the popup opened inside it too.
    events().take();
    EXPECT_EQ(run(renderer(), "close-window"), "");
    // The renderer is already without a window here but still exists, as the tree is destroyed
    // when the loop runs. After that the lookup of main gives null.
    EXPECT_FALSE(renderer()->isCreated());
    loop->runUntilIdle();
    EXPECT_EQ(view<CView>("main"), nullptr);
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    EXPECT_TRUE(system->windows().empty());
}

TEST_F(PopupTest, StoredPositionsAreClampedToTheirScreen)
{
    struct Case
    {
        const char* stored;
        double x, y;
    };
    // Each row is a stored text and the expected frame origin of a 400 x 200 window. On the 1440
    // wide first screen, 1400 is clamped to 1440 - 400 = 1040, 1500 already lies on the second
    // screen, and centring gives (1440 - 400) / 2 = 520.
    const Case cases[] = {
        {"100  200", 100, 200},  // several blanks are fine
        {"1400 880", 1040, 700}, // clamped into the visible frame
        {"1500 100", 1500, 100}, // on the second screen
        {"-5000 100", 520, 363}, // outside every screen: centred
        {"1 2 3", 520, 363},     // three numbers: ignored
    };
    qrv::test::TempFolder config;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv() may stop being valid once setenv()
    // changes the variable. Later code uses saved only to tell whether it was set.
    const std::string savedConfig = saved != nullptr ? saved : "";
    // Comes before the stores are opened, so that they read and write the temporary folder and not
    // the user's own settings.
    setenv("XDG_CONFIG_HOME", config.dir().c_str(), 1);
    ASSERT_TRUE(qrvAppDataStoresInit(CString("WinTest"), CString("Windows"), CString("Positions")));
    for (const Case& c : cases)
    {
        if (root != nullptr) root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        // Written before the window is loaded and opened, since opening looks the position up. The
        // key is "winpos-" followed by the window-position-id, here main.
        qrvAppDataSetString(qrvAppDataLocal(), CString("winpos-main"), CString(c.stored), nullptr);
        ASSERT_EQ(
            load("<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"200\" "
                 "window-alignment=\"center\" window-position-id=\"main\" is-window-position-stored=\"true\" "
                 "is-window-position-storing-enabled=\"true\">" +
                 rendererXml() + "</ui:view>"),
            "");
        plat::HeadlessWindow* window = open();
        ASSERT_NE(window, nullptr);
        EXPECT_DOUBLE_EQ(window->frame().x, c.x) << c.stored;
        EXPECT_DOUBLE_EQ(window->frame().y, c.y) << c.stored;
    }
    // The tree goes before the stores it uses for window positions. Setting root to null marks it
    // as gone for code that checks the pointer before destroying it, as the loop above does.
    root->destroy();
    root = nullptr;
    qrvAppDataStoresDone();
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Creates each support class from its tag alone, outside any tree, and checks the state it starts
// in. A tag that isn't registered fails at the creator lookup.
TEST_F(WindowTest, WindowSupportTagsBuildTheirClassesInTheirConstructionState)
{
    const char* const tags[] = {"ui:window-renderer",        "ui:update-timer",  "ui:update-timer-group",
                                "ui:window-shared-data",     "ui:frame-base",    "ui:shadow",
                                "ui:status-line-controller", "ui:window-drag",   "ui:win-error-message",
                                "ui:window-opener",          "ui:window-closer", "ui:url-opener"};
    for (const char* tag : tags)
    {
        const SCreatorInfo* info = qrvFindCreator(CString(tag));
        ASSERT_NE(info, nullptr) << tag;
        CObject* object = info->create();
        ASSERT_NE(object, nullptr) << tag;
        // The creator doesn't attach the class record, so it is set by hand before the object is
        // used or destroyed.
        object->setClassRecord(info->record);
        // The casts are separate checks and not an else chain: an object goes through every block
        // whose class it has, and a tag that matches none still gets the handler check at the end.
        if (auto* r = dynamic_cast<CWindowRenderer*>(object))
        {
            EXPECT_EQ(r->paintCount(), 0u);
            EXPECT_FALSE(r->isCreated());
            EXPECT_EQ(r->nativeWindow(), nullptr);
        }
        if (auto* t = dynamic_cast<CUpdateTimer*>(object))
        {
            EXPECT_EQ(t->interval(), CUpdateTimer::kNoInterval);
        }
        if (auto* g = dynamic_cast<CUpdateTimerGroup*>(object))
        {
            EXPECT_TRUE(g->timers().empty());
        }
        if (auto* s = dynamic_cast<CWindowSharedData*>(object))
        {
            EXPECT_EQ(s->pressedButton, 63);
        }
        if (auto* o = dynamic_cast<CWindowOpener*>(object))
        {
            EXPECT_EQ(o->pendingCount(), 0);
            EXPECT_EQ(o->updateTimerObject(), nullptr);
        }
        if (auto* c = dynamic_cast<CWindowCloser*>(object))
        {
            EXPECT_EQ(c->queueCount(), 0);
            // The first queue of a new closer has the number 1. The count is read before this
            // call, since creating a queue changes it.
            EXPECT_EQ(c->createQueue(CString("x")), 1u);
        }
        // Checked for all tags: whatever the class, its event map must have an entry for this
        // event.
        EXPECT_NE(qrvClassEventMapGet(info->record->eventHandlers, CString("release-child-bridged")),
                  nullptr);
        object->destroy();
    }
}
