// The window renderer: initialisation, registry, scale, frame and redraw requests on the headless
// window system.
#include <cmath>
#include <limits>

#include "Core/CAppData.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

std::string mainWindow(std::string_view children = "", std::string_view rootAttrs = "",
                       std::string_view rendererAttrs = "is-main-window=\"true\"")
{
    return "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"200\" "
           "window-alignment=\"center\" " +
           std::string(rootAttrs) + ">" + rendererXml(rendererAttrs) + std::string(children) + "</ui:view>";
}

} // namespace

TEST_F(WindowTest, InitNamesItselfRegistersAndNumbersWindows)
{
    ASSERT_EQ(load(mainWindow() +
                   "<ui:view name=\"tool\" is-root-view=\"true\" width=\"50\" height=\"50\" "
                   "window-alignment=\"center\">" +
                   rendererXml("") + "</ui:view>"),
              "");
    CWindowRenderer* main = renderer("main");
    CWindowRenderer* tool = renderer("tool");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(utf8(view<CView>("main")->getAttrStringC("window")), "ui.main.window-renderer");
    EXPECT_EQ(view<CView>("main")->getWindowRenderer(), main);
    EXPECT_EQ(tool->windowSerial(), main->windowSerial() + 1);
    EXPECT_TRUE(CWindowRenderer::isSerialAlive(main->windowSerial()));
    EXPECT_EQ(main->sectorMap(), view<CView>("main")->sectorMap());
    EXPECT_NE(main->renderTimer(), nullptr);
    EXPECT_EQ(main->autoClickTimer(), nullptr);
    EXPECT_EQ(shared()->getMainWindow(), main);
    EXPECT_EQ(main->getTopWindow(), main);
    EXPECT_EQ(main->getPointerScale(), 1.0);
    ASSERT_EQ(shared()->windowNames.count(), 2);
    EXPECT_EQ(utf8(*shared()->windowNames[0]), "ui.main.window-renderer");

    const uint32_t serial = tool->windowSerial();
    view<CView>("tool")->destroy();
    EXPECT_FALSE(CWindowRenderer::isSerialAlive(serial));
    EXPECT_EQ(shared()->windowNames.count(), 1);
}

TEST_F(WindowTest, InitFailures)
{
    struct Case
    {
        std::string xml;
        const char* error;
    };
    const Case cases[] = {
        {"<ui:view name=\"main\" is-root-view=\"true\">"
         "<ui:window-renderer name=\"window-renderer\"><ui:interval-timer name=\"update-actual-pos-timer\"/>"
         "</ui:window-renderer></ui:view>",
         "Unable to find object '.render-timer'"},
        {"<ui:view name=\"main\" is-root-view=\"true\"><ui:window-renderer name=\"window-renderer\">"
         "<ui:update-timer name=\"render-timer\"/></ui:window-renderer></ui:view>",
         "Unable to find object '.update-actual-pos-timer'"},
        {"<ui:view name=\"main\" is-root-view=\"true\" is-popup-window=\"true\">" + rendererXml("") +
             "</ui:view>",
         "Unable to find object '.deactivate-timer'"},
        {"<ui:view name=\"main\" is-root-view=\"true\" auto-click-timeout=\"0.5\">" + rendererXml("") +
             "</ui:view>",
         "Unable to find object '.auto-click-timer'"},
        {"<core:object name=\"main\">" + rendererXml("") + "</core:object>", "Unable to find root view."},
    };
    for (const Case& c : cases)
    {
        if (root != nullptr) root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        const std::string error = load(c.xml);
        EXPECT_NE(error.find(c.error), std::string::npos) << error << " / " << c.error;
    }
    // Without a positive timeout the auto-click timer is not looked for.
    root->destroy();
    root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    EXPECT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" auto-click-timeout=\"-1\">" +
                   rendererXml("") + "</ui:view>"),
              "");
}

TEST_F(WindowTest, InitOnAnotherThreadFindsNoBridge)
{
    ASSERT_EQ(load(mainWindow()), "");
    CView* main = view<CView>("main");
    CObject* second = nullptr;
    ASSERT_EQ(firstLine(main->addChild(CString("ui:window-renderer"), CString("second"), &second)), "");
    std::string error;
    std::thread other([&] { error = firstLine(second->init()); });
    other.join();
    EXPECT_NE(error.find("Unable to locate a suitable event bridge."), std::string::npos) << error;
}

TEST_F(WindowTest, VisualScaleIsCheckedAndClamped)
{
    struct Case
    {
        const char* visual;
        double windowScale;
    };
    const Case cases[] = {{"1.5", 1.5}, {"0", 1.0}, {"-2", 1.0}, {"nan", 1.0}, {"1e9", 4.0}, {"0.01", 0.25}};
    for (const Case& c : cases)
    {
        if (root != nullptr) root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        ASSERT_EQ(load(mainWindow(), "VisualScale=\"" + std::string(c.visual) + "\""), "");
        const SViewAreaScale* scale = view<CView>("main")->viewArea()->scale();
        EXPECT_DOUBLE_EQ(scale->windowScale, c.windowScale) << c.visual;
        EXPECT_DOUBLE_EQ(scale->windowScaleInv, 1.0 / c.windowScale) << c.visual;
        EXPECT_DOUBLE_EQ(scale->pixelScale, 1.0);
    }
}

TEST_F(WindowTest, RetinaModeOfTheMainWindowScalesEveryWindow)
{
    ASSERT_EQ(load(mainWindow() +
                   "<ui:view name=\"tool\" is-root-view=\"true\" width=\"50\" height=\"50\" "
                   "window-alignment=\"center\">" +
                   rendererXml("") + "</ui:view>"),
              "");
    CError* e = renderer("main")->setAttributeText(CString("is-retina-mode"), CString("true"), true);
    EXPECT_EQ(firstLine(e), "");
    EXPECT_DOUBLE_EQ(view<CView>("main")->viewArea()->scale()->pixelScale, 2.0);
    EXPECT_DOUBLE_EQ(view<CView>("tool")->viewArea()->scale()->pixelScale, 2.0);
    EXPECT_DOUBLE_EQ(view<CView>("tool")->viewArea()->scale()->windowScale, 2.0);
}

TEST_F(WindowTest, UpdateWindowScaleModes)
{
    ASSERT_EQ(load(mainWindow()), "");
    CWindowRenderer* r = renderer();
    for (CAttrValue mode : {CAttrValue::ofInt(3), CAttrValue::ofString(CString("two")), CAttrValue()})
    {
        CAttrMap a = args({{"mode", mode}});
        EXPECT_EQ(run(r, "update-window-scale", &a), "Invalid mode.");
    }
    CAttrMap two = args({{"mode", CAttrValue::ofInt(2)}});
    EXPECT_EQ(run(r, "update-window-scale", &two), "");
    CAttrMap one = args({{"mode", CAttrValue::ofInt(1)}});
    EXPECT_EQ(run(r, "update-window-scale", &one), "");
}

TEST_F(WindowTest, DirtyPixelsGrowToWholePoints)
{
    struct Case
    {
        double scale;
        SRectD dirty;
        SRect pixels;
    };
    const Case cases[] = {
        {2.0, {10.5, 10.5, 1, 1}, {10, 10, 2, 2}},     {1.0, {10.5, 10.5, 1, 1}, {10, 10, 2, 2}},
        {2.0, {10.1, 10.1, 0.3, 0.3}, {10, 10, 2, 2}}, {1.0, {-5, -5, 10, 10}, {0, 0, 5, 5}},
        {1.0, {500, 10, 5, 5}, {500, 10, 0, 0}},
    };
    for (const Case& c : cases)
    {
        CSectorMap map;
        map.resize(nullptr, 300, 200, c.scale);
        map.dirty = c.dirty;
        const SRect r = CWindowRenderer::getDirtyPixelRect(map);
        EXPECT_EQ(r.x, c.pixels.x) << c.dirty.x;
        EXPECT_EQ(r.y, c.pixels.y) << c.dirty.x;
        EXPECT_EQ(r.w, c.pixels.w) << c.dirty.x;
        EXPECT_EQ(r.h, c.pixels.h) << c.dirty.x;
    }
}

TEST_F(WindowTest, ContentReadyCreatesAndPlacesTheWindow)
{
    ASSERT_EQ(load(mainWindow()), "");
    plat::HeadlessWindow* window = open();
    ASSERT_NE(window, nullptr);
    CWindowRenderer* r = renderer();
    EXPECT_TRUE(r->isCreated());
    EXPECT_FALSE(r->isHosted());
    EXPECT_EQ(window->kind(), plat::WindowKind::TopLevel);
    // Centred on the main screen's visible frame.
    const plat::Rect frame = window->frame();
    EXPECT_DOUBLE_EQ(frame.width, 400);
    EXPECT_DOUBLE_EQ(frame.height, 200);
    EXPECT_DOUBLE_EQ(frame.x, (1440 - 400) / 2.0);
    EXPECT_DOUBLE_EQ(frame.y, std::floor(25 + (875 - 200) / 2.0 + 0.5)); // whole points
    EXPECT_TRUE(window->isVisible());
    // A second "content-ready" makes no second window.
    EXPECT_EQ(run(r, "content-ready"), "");
    EXPECT_EQ(system->windows().size(), 1u);
}

TEST_F(WindowTest, HostedMainWindowSitsAtTheOriginOfItsParent)
{
    ASSERT_EQ(load(mainWindow(), "ParentWindow=\"4242\""), "");
    plat::HeadlessWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(renderer()->isHosted());
    EXPECT_EQ(window->kind(), plat::WindowKind::HostedChild);
    EXPECT_EQ(window->params().parentId, 4242u);
    EXPECT_EQ(renderer()->frameRecord()[0], 0);
    EXPECT_EQ(renderer()->frameRecord()[2], 400);
}

TEST_F(WindowTest, EmptyRootMakesNoWindowUntilLaidOut)
{
    ASSERT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" width=\"0\" height=\"0\" "
                   "window-alignment=\"center\">" +
                   rendererXml() + "</ui:view>"),
              "");
    EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
    EXPECT_EQ(run(renderer(), "content-ready"), "");
    EXPECT_FALSE(renderer()->isCreated());
    EXPECT_TRUE(system->windows().empty());
}

TEST_F(WindowTest, InvalidAlignmentFailsTheBuild)
{
    // The root view raises "content-ready" once its children exist.
    EXPECT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" width=\"40\" height=\"20\" "
                   "window-alignment=\"middle\">" +
                   rendererXml() + "</ui:view>"),
              "Invalid window alignment 'middle'");
    EXPECT_TRUE(system->windows().empty());
}

TEST_F(WindowTest, RenderTickAsksForTheDirtyRectangleInPoints)
{
    ASSERT_EQ(load(mainWindow("<test:paint-view name=\"a\" width=\"50\" height=\"20\" tone=\"10\"/>")), "");
    plat::HeadlessWindow* window = open();
    ASSERT_NE(window, nullptr);
    CWindowRenderer* r = renderer();
    // Ticks before the first paint ask for nothing.
    EXPECT_EQ(run(r, "render-timer"), "");
    EXPECT_EQ(r->paintCount(), 0u);
    EXPECT_EQ(system->pumpPaint(), 1);
    EXPECT_EQ(r->paintCount(), 1u);
    EXPECT_EQ(system->pumpPaint(), 0);
    // Nothing dirty: no request.
    EXPECT_EQ(run(r, "render-timer"), "");
    EXPECT_EQ(system->pumpPaint(), 0);
    view<CPaintView>("main.a")->invalidateRect(10.5, 10.5, 1, 1);
    EXPECT_EQ(run(r, "render-timer"), "");
    const plat::Rect dirty = window->pendingDirty();
    EXPECT_EQ(dirty, (plat::Rect{10, 10, 2, 2}));
}

TEST_F(WindowTest, ResizeAfterTheFirstPaintWaitsForTheNextTick)
{
    ASSERT_EQ(load(mainWindow()), "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    CView* main = view<CView>("main");
    EXPECT_EQ(firstLine(main->setAttributeText(CString("width"), CString("300"), true)), "");
    EXPECT_EQ(firstLine(main->updateViewArea()), "");
    EXPECT_EQ(run(renderer(), "update-window-bounds"), "");
    EXPECT_TRUE(renderer()->isResizePending());
    EXPECT_DOUBLE_EQ(window->frame().width, 400);
    EXPECT_EQ(run(renderer(), "render-timer"), "");
    EXPECT_FALSE(renderer()->isResizePending());
    EXPECT_DOUBLE_EQ(window->frame().width, 300);
}

TEST_F(WindowTest, HostWheelRunsMouseWheelWithItsDirection)
{
    ASSERT_EQ(load(mainWindow("<test:paint-view name=\"a\" width=\"400\" height=\"200\"/>")), "");
    plat::HeadlessWindow* window = open();
    ASSERT_NE(window, nullptr);
    const plat::Rect frame = window->frame();
    shared()->hidInfo.x = frame.x + 10;
    shared()->hidInfo.y = frame.y + 10;
    events().take();
    EXPECT_TRUE(renderer()->onHostWheel(true));
    EXPECT_TRUE(renderer()->onHostWheel(false));
    std::vector<std::string> got;
    for (const std::string& line : events().take())
        if (line.rfind("mouse-wheel", 0) == 0) got.push_back(line);
    EXPECT_EQ(got,
              (std::vector<std::string>{"mouse-wheel ui.main.a delta=-1", "mouse-wheel ui.main.a delta=1"}));
}

namespace
{

// A view that asks to be redrawn whenever the pointer moves over it, as a hovered control does.
class CMoveRedrawView : public CPaintView
{
public:
    static CError* onMove(CObject* object, CAttrMap&)
    {
        static_cast<CMoveRedrawView*>(object)->invalidate();
        return nullptr;
    }
    static void classSetup(CClassRecord* record)
    {
        CPaintView::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("mouse-move")) = SEventEntry{nullptr, onMove, 1};
    }
};

// The timers' and the frame's clocks are the loop's manual clock, so due times and ticks line up.
class RenderRestTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        static const bool done = []
        {
            static const qrvCreatorEntry table[] = {
                {"test:move-redraw-view", qrvCreateObject<CMoveRedrawView>, CMoveRedrawView::classSetup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(table);
            return true;
        }();
        (void)done;
        m_intervalClock = CIntervalTimer::setClock(&clock);
        m_frameClock = CWindowSharedData::setClock(&clock);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        CIntervalTimer::setClock(m_intervalClock);
        CWindowSharedData::setClock(m_frameClock);
    }

    /// The main window opened and painted, and one frame later at rest; null when it did not get there.
    plat::HeadlessWindow* openAtRest()
    {
        if (!load(mainWindow("<test:move-redraw-view name=\"a\" width=\"50\" height=\"20\"/>")).empty()) return nullptr;
        plat::HeadlessWindow* window = open();
        if (window == nullptr || system->pumpPaint() != 1) return nullptr;
        loop->advance(0.025);
        return renderer()->isRenderResting() ? window : nullptr;
    }
    CUpdateTimerGroup* group() { return shared()->timerGroups.findGroup(25); }
    int64_t lastPositionTick() { return int64_t(renderer()->actualPosTimer()->lastTickTime); }

private:
    const plat::RunLoopClock* m_intervalClock = nullptr;
    const plat::RunLoopClock* m_frameClock = nullptr;
};

} // namespace

TEST_F(RenderRestTest, AnIdleWindowSleepsUntilItsIntervalTimerIsDue)
{
    plat::HeadlessWindow* window = openAtRest();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(group(), nullptr);
    EXPECT_TRUE(group()->isAsleep());
    // The loop's next wake-up is the position timer's due time (0.3 s after its start at 0), not
    // the next frame.
    EXPECT_NEAR(double(loop->nanosToNextTimer()) * 1e-9, 0.3 + 0.001 - 0.025, 1e-6);
    loop->advance(0.27);
    EXPECT_EQ(lastPositionTick(), 0);
    EXPECT_EQ(system->pumpPaint(), 0);
    // One frame at the due time ticks it, and the window goes back to rest until the next.
    loop->advance(0.01);
    EXPECT_EQ(lastPositionTick(), 301'000'000);
    EXPECT_TRUE(renderer()->isRenderResting());
    EXPECT_TRUE(group()->isAsleep());
    EXPECT_NEAR(double(loop->nanosToNextTimer()) * 1e-9, 0.3 + 0.001 - 0.004, 1e-6);
    EXPECT_EQ(system->pumpPaint(), 0);
    EXPECT_EQ(window->pendingDirty().width, 0);
}

TEST_F(RenderRestTest, WorkThatShowsWakesItForAFrameOnTheNextTurn)
{
    plat::HeadlessWindow* window = openAtRest();
    ASSERT_NE(window, nullptr);
    const auto framesAtOnce = [&]
    {
        // No clock movement: the woken group passes on the loop's next turn, whose redraw request
        // the window paints.
        const uint32_t before = renderer()->paintCount();
        loop->runUntilIdle();
        return renderer()->paintCount() - before;
    };
    // A queued change.
    view<CMoveRedrawView>("main.a")->invalidateRect(10, 10, 4, 4);
    EXPECT_FALSE(renderer()->isRenderResting());
    EXPECT_FALSE(group()->isAsleep());
    EXPECT_EQ(framesAtOnce(), 1u);
    loop->advance(0.025);
    ASSERT_TRUE(renderer()->isRenderResting());
    // Pointer input that redraws a view.
    system->injectMouseMove(*window, plat::Point{window->frame().x + 20, window->frame().y + 10});
    EXPECT_EQ(framesAtOnce(), 1u);
    loop->advance(0.025);
    ASSERT_TRUE(renderer()->isRenderResting());
    // An animation that listens to "render" keeps every frame coming until it stops listening.
    EXPECT_EQ(firstLine(view<CMoveRedrawView>("main.a")->setAttributeText(CString("is-gradient-animated"),
                                                                    CString("true"), true)),
              "");
    EXPECT_FALSE(renderer()->isRenderResting());
    for (int frame = 0; frame < 4; ++frame)
    {
        loop->advance(0.025);
        system->pumpPaint();
        EXPECT_FALSE(renderer()->isRenderResting()) << frame;
    }
    EXPECT_EQ(firstLine(view<CMoveRedrawView>("main.a")->setAttributeText(CString("is-gradient-animated"),
                                                                    CString("false"), true)),
              "");
    for (int frame = 0; frame < 3; ++frame)
    {
        loop->advance(0.025);
        system->pumpPaint();
    }
    EXPECT_TRUE(renderer()->isRenderResting());
}

TEST_F(RenderRestTest, TheFrameClockDoesNotStandStillWhileEveryWindowRests)
{
    ASSERT_NE(openAtRest(), nullptr);
    clock.advanceNanos(2'000'000'000);
    EXPECT_DOUBLE_EQ(shared()->frameClock(), 2.025);
    // A window that ticks keeps the clock of its frames.
    view<CMoveRedrawView>("main.a")->invalidate();
    clock.advanceNanos(1'000'000'000);
    EXPECT_DOUBLE_EQ(shared()->frameClock(), 2.025);
}

TEST_F(RenderRestTest, AnOwnerThatTicksAnywayServesTheDueTimeInItsOwnTurn)
{
    plat::HeadlessWindow* window = openAtRest();
    ASSERT_NE(window, nullptr);
    // The group's own wake-up moves half a second past the due time once it sleeps again.
    shared()->timerGroups.setDueSlack(0.5);
    view<CMoveRedrawView>("main.a")->invalidate();
    loop->runUntilIdle();
    loop->advance(0.025);
    ASSERT_TRUE(group()->isAsleep());
    EXPECT_NEAR(double(loop->nanosToNextTimer()) * 1e-9, 0.3 + 0.001 + 0.5 - 0.05, 1e-6);
    // Not due yet: nothing.
    loop->advance(0.24);
    shared()->timerGroups.passDue();
    loop->runUntilIdle();
    EXPECT_EQ(lastPositionTick(), 0);
    // Past due and the group's own wake-up far off: the owner's call brings the frame.
    loop->advance(0.02);
    EXPECT_EQ(lastPositionTick(), 0);
    shared()->timerGroups.passDue();
    loop->runUntilIdle();
    EXPECT_EQ(lastPositionTick(), 310'000'000);
    EXPECT_TRUE(renderer()->isRenderResting());
    EXPECT_TRUE(group()->isAsleep());
}
