// The window shared data over real windows on the headless window system: hover chain, modal
// blocking, close order, key focus, the view under the mouse, hints and the mended failures.
#include "Platform/HeadlessWindow.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CWindowCloser.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// The views are created from their tag and have no link to the fixture, so they all write to this
// one list. It outlives each test and is emptied in SetUp.
std::vector<std::string>& hoverLog()
{
    static std::vector<std::string> log;
    return log;
}

/// Tag "test:hover-view": records the hover, focus and close events it gets. "rehover" names a view
/// (or "" for none) for which it asks a new hover update from inside "mouse-enter"; "fail-event"
/// names an event whose handler fails.
class CHoverView : public CView
{
public:
    CError* note(const char* event)
    {
        // The event is logged before the failure is checked, so a refusing handler still leaves
        // its line. "fail-event" is compared with the short names used here, such as "enter".
        hoverLog().push_back(std::string(event) + " " + utf8(getFullName()));
        if (getAttrStringC("fail-event") == event)
            return QRV_ERROR(nullptr, getFullName(), CString("refused"));
        return nullptr;
    }
    CError* onMouseEnter() override
    {
        if (CError* error = note("enter")) return error;
        // The presence of the attribute is tested apart from its value, because an empty value has
        // a meaning of its own: it asks for an update with no view under the mouse. A name that
        // leads to no CView ends up as null as well.
        if (attributes().find(CString("rehover")) != nullptr)
        {
            const CString& name = getAttrStringC("rehover");
            CView* target = name.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(name));
            return windowSharedData()->updateHoverChain(target);
        }
        return nullptr;
    }
    // "exit" goes to a view that leaves the chain and "top-exit" to the views in the chain that
    // are not on top, while "exit-top" and "enter-top" mark the old and the new topmost view.
    CError* onMouseExit() override { return note("exit"); }
    CError* onMouseTopExit() override { return note("top-exit"); }
    CError* onMouseExitTop() override { return note("exit-top"); }
    CError* onMouseEnterTop() override { return note("enter-top"); }
    CError* onBlur() override { return note("blur"); }
    CError* onFocus(CAttrMap& arguments) override
    {
        // "is-tab" may be missing, which counts as focus that did not come from the Tab key.
        CAttrValue* tab = qrvAttrMapFind(arguments, "is-tab");
        return note(tab != nullptr && qrvAttrGetInt(*tab) == 1 ? "focus-tab" : "focus");
    }
    // Agrees to the close, so a request can run through all the windows. When the handler is made
    // to fail, the error is returned and no answer is given.
    CError* onPreCloseWindow(CAttrMap& arguments) override
    {
        if (CError* error = note("pre-close")) return error;
        return answerCloseRequest(arguments, true);
    }
};

void registerHoverView()
{
    // The lambda runs once per process, so the tag is registered a single time. The table is
    // static to outlive the call, and the entry with the empty name ends it.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:hover-view", qrvCreateObject<CHoverView>, CView::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

// Describes a 200 by 100 root view with its own renderer. The flags go to two places:
// "is-modal-window" belongs in attrs on the view, while "is-main-window" belongs in rendererAttrs
// on the renderer.
std::string window(const char* name, std::string_view attrs, std::string_view children,
                   std::string_view rendererAttrs = "")
{
    return "<test:hover-view name=\"" + std::string(name) +
           "\" is-root-view=\"true\" width=\"200\" height=\"100\" window-alignment=\"center\" " +
           std::string(attrs) + ">" + rendererXml(rendererAttrs) + std::string(children) +
           "</test:hover-view>";
}

class SharedWindowsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        registerHoverView();
        hoverLog().clear();
    }
    CView* v(const char* path) { return view<CView>(path); }
    // Hands over the events since the last call and leaves the list empty, so each check sees only
    // what its own step caused.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> out;
        out.swap(hoverLog());
        return out;
    }
    // Turns the returned error into its first line; an empty string means success.
    std::string hover(CView* top) { return firstLine(shared()->updateHoverChain(top)); }
    bool blocked(const char* rootName) { return v(rootName)->getAttrBool("is-blocked"); }
};

const char* kNested = "<test:hover-view name=\"outer\"><test:hover-view name=\"inner\"/></test:hover-view>";

} // namespace

TEST_F(SharedWindowsTest, HoverMovesBetweenChildAndParent)
{
    ASSERT_EQ(load(window("main", "", kNested, "is-main-window=\"true\"")), "");
    CView* inner = v("main.outer.inner");
    CView* outer = v("main.outer");
    ASSERT_EQ(hover(inner), "");
    // The views are entered from the innermost outwards to the window. Then each view that is not
    // on top gets "top-exit", again from the inside out, and "enter-top" for the new top comes
    // last.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"enter ui.main.outer.inner", "enter ui.main.outer",
                                                   "enter ui.main", "top-exit ui.main.outer",
                                                   "top-exit ui.main", "enter-top ui.main.outer.inner"}));
    ASSERT_EQ(hover(inner), ""); // the same top: nothing
    EXPECT_TRUE(takeLog().empty());

    ASSERT_EQ(hover(outer), "");
    // outer and main stay in the chain, so neither is entered again. Only inner leaves, and outer
    // moves from the middle of the chain to its top.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"exit ui.main.outer.inner", "top-exit ui.main",
                                        "exit-top ui.main.outer.inner", "enter-top ui.main.outer"}));
    ASSERT_EQ(hover(nullptr), "");
    // No view takes over, so the whole chain exits from the inside out and there is no "enter-top"
    // at the end.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"exit ui.main.outer", "exit ui.main", "exit-top ui.main.outer"}));
    ASSERT_EQ(hover(nullptr), ""); // nothing hovered and none asked: nothing
    EXPECT_TRUE(takeLog().empty());
    EXPECT_TRUE(shared()->hoverChain.empty());
}

TEST_F(SharedWindowsTest, DisabledViewJoinsSilentlyButExits)
{
    ASSERT_EQ(load(window("main", "", "<test:hover-view name=\"off\" is-disabled=\"true\"/>",
                          "is-main-window=\"true\"")),
              "");
    takeLog();
    ASSERT_EQ(hover(v("main.off")), "");
    // The disabled view gets no "enter" but still becomes the top, so its parent receives
    // "top-exit" as usual.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"enter ui.main", "top-exit ui.main", "enter-top ui.main.off"}));
    ASSERT_EQ(hover(v("main")), "");
    // The exit is sent although the view is disabled. A view that was disabled while hovered can
    // therefore still drop its hover state.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"exit ui.main.off", "exit-top ui.main.off", "enter-top ui.main"}));
}

TEST_F(SharedWindowsTest, NestedHoverRequestsReplayOnlyTheLast)
{
    ASSERT_EQ(load(window("main", "",
                          "<test:hover-view name=\"a\" rehover=\"ui.main.b\"/><test:hover-view name=\"b\"/>"
                          "<test:hover-view name=\"c\" rehover=\"ui.main.a\"/>",
                          "is-main-window=\"true\"")),
              "");
    // Entering a asks for b; entering main (a's parent) happens in the same update.
    ASSERT_EQ(hover(v("main.a")), "");
    const std::vector<std::string> log = takeLog();
    ASSERT_FALSE(log.empty());
    // The request for b arrives while the update for a is still running. The last event shows that
    // the chain settled on b and not on the view first asked for.
    EXPECT_EQ(log.back(), "enter-top ui.main.b");
    // The chain holds full names, not pointers, with the topmost view at index 0.
    EXPECT_EQ(utf8(*shared()->hoverChain[0]), "ui.main.b");
    EXPECT_FALSE(shared()->isHoverUpdating);
    EXPECT_FALSE(shared()->isHoverPending);
}

TEST_F(SharedWindowsTest, HoverThatAlwaysAsksAgainIsCapped)
{
    // Entering a asks for b and entering b asks for a, so without a limit the replay would never
    // end.
    ASSERT_EQ(load(window("main", "",
                          "<test:hover-view name=\"a\" rehover=\"ui.main.b\"/>"
                          "<test:hover-view name=\"b\" rehover=\"ui.main.a\"/>",
                          "is-main-window=\"true\"")),
              "");
    // Reaching the limit is not an error for the caller: the call succeeds, both flags are reset,
    // and only a log line tells of it.
    ASSERT_EQ(hover(v("main.a")), "");
    EXPECT_FALSE(shared()->isHoverUpdating);
    EXPECT_FALSE(shared()->isHoverPending);
    bool logged = false;
    for (const std::string& line : logLines())
        logged = logged || line.find("Hover update asked again too often") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(SharedWindowsTest, FailingHoverHandlerStopsTheUpdate)
{
    ASSERT_EQ(load(window("main", "", "<test:hover-view name=\"a\" fail-event=\"enter\"/>",
                          "is-main-window=\"true\"")),
              "");
    EXPECT_NE(hover(v("main.a")).find("refused"), std::string::npos);
    // The error from a ends the update before its parent is entered, so main gets no event at all.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"enter ui.main.a"}));
    // The chain still lists both a and main, although main was never told. It records what was
    // asked for, not which events were delivered.
    EXPECT_EQ(shared()->hoverChain.count(), 2); // the new chain stays
    // The flag has to be reset on the error path too; if it stayed set, the next update would look
    // like a nested one.
    EXPECT_FALSE(shared()->isHoverUpdating);
}

TEST_F(SharedWindowsTest, LaterModalWindowBlocksAllButWhatLiesInside)
{
    // Three top-level windows, of which the last two are modal, plus one window nested in the last
    // modal one.
    ASSERT_EQ(load(window("main", "", "", "is-main-window=\"true\"") +
                   window("m1", "is-modal-window=\"true\"", "") +
                   window("m2", "is-modal-window=\"true\"",
                          "<test:hover-view name=\"inner\" is-root-view=\"true\" width=\"20\" height=\"20\" "
                          "window-alignment=\"center\">" +
                              rendererXml("") + "</test:hover-view>")),
              "");
    EXPECT_TRUE(blocked("main"));
    EXPECT_TRUE(blocked("m1")); // an earlier modal window counts for nothing
    EXPECT_FALSE(blocked("m2"));
    EXPECT_FALSE(blocked("m2.inner")); // opened inside the modal window
    // Destroying a window works the blocking out again. m1 is now the last modal window, so it
    // keeps main blocked while staying free itself.
    v("m2")->destroy();
    EXPECT_TRUE(blocked("main"));
    EXPECT_FALSE(blocked("m1"));
    v("m1")->destroy();
    EXPECT_FALSE(blocked("main"));
}

TEST_F(SharedWindowsTest, CloseAsksModalWindowsFirstNewestFirst)
{
    ASSERT_EQ(load(window("main", "",
                          window("a", "", "") + window("b", "is-modal-window=\"true\"", "") +
                              window("c", "", "") + window("d", "is-modal-window=\"true\"", ""),
                          "is-main-window=\"true\"") +
                   window("other", "", "")),
              "");
    CObject* closer = nullptr;
    ASSERT_EQ(firstLine(shared()->addChild(CString("ui:window-closer"), CString("window-closer"), &closer)),
              "");
    // addChild does not finish the object, so init() is called by hand before the closer is used.
    ASSERT_EQ(firstLine(closer->init()), "");
    takeLog();
    ASSERT_EQ(firstLine(shared()->closeWindow(renderer("main"))), "");
    std::vector<std::string> asked;
    // Closing can cause other events as well, such as exits, so only the close requests are kept,
    // in the order they came.
    for (const std::string& line : takeLog())
        if (line.rfind("pre-close", 0) == 0) asked.push_back(line);
    // Of the windows a, b, c and d inside main, the modal ones go first from newest to oldest (d,
    // b), then the others likewise (c, a), and main itself last. "other" is not inside main and is
    // not asked.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"pre-close ui.main.d", "pre-close ui.main.b", "pre-close ui.main.c",
                                        "pre-close ui.main.a", "pre-close ui.main"}));
}

TEST_F(SharedWindowsTest, MissingCloserOrOpenerIsAnErrorRecord)
{
    ASSERT_EQ(load(window("main", "", "", "is-main-window=\"true\"")), "");
    // No closer was added in this test, so the lookup fails, and the caller gets an error it can
    // show.
    EXPECT_NE(firstLine(shared()->closeWindow(renderer("main"))).find("Unable to find window closer object."),
              std::string::npos);
    CAttrMap none;
    EXPECT_NE(firstLine(shared()->openWindow(CString("ui.main"), CString("ui:x"), CString("popup-1"), none,
                                             CString(), true))
                  .find("Unable to find window opener object."),
              std::string::npos);
}

TEST_F(SharedWindowsTest, StaleWindowNamesAreDroppedWrongClassFails)
{
    ASSERT_EQ(load(window("main", "", "", "is-main-window=\"true\"")), "");
    // Plants the name of a renderer that does not exist, as if a window had gone without being
    // taken off the list.
    qrvStringListAdd(shared()->windowNames, CString("ui.gone.window-renderer"));
    EXPECT_EQ(firstLine(shared()->updateModalState()), "");
    // The missing name is removed during the update and the real window stays. The caller sees
    // success; only the log mentions the name.
    EXPECT_EQ(shared()->windowNames.count(), 1);
    bool logged = false;
    for (const std::string& line : logLines())
        logged = logged || line.find("ui.gone.window-renderer") != std::string::npos;
    EXPECT_TRUE(logged);

    // This name does resolve, but to the view and not to its renderer. A wrong class is reported
    // as an error, unlike a missing object, which is merely dropped.
    qrvStringListAdd(shared()->windowNames, CString("ui.main"));
    EXPECT_NE(firstLine(shared()->updateModalState()).find("Incompatible type of object"), std::string::npos);
}

TEST_F(SharedWindowsTest, KeyFocusMovesWithBlurAndFocus)
{
    ASSERT_EQ(
        load(window("main", "",
                    "<test:hover-view name=\"a\" is-focusable=\"true\"/>"
                    "<test:hover-view name=\"b\" is-focusable=\"true\"/><test:hover-view name=\"plain\"/>"
                    "<test:hover-view name=\"off\" is-focusable=\"true\" is-disabled=\"true\"/>",
                    "is-main-window=\"true\"")),
        "");
    plat::HeadlessWindow* native = open("main");
    ASSERT_NE(native, nullptr);
    // Makes sure the native window does not have the keyboard yet, so that the check further down
    // proves a change.
    ASSERT_NE(system->keyFocus(), native);
    takeLog();
    CWindowRenderer* main = renderer("main");
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.a"), false)), "");
    EXPECT_EQ(system->keyFocus(), native); // the platform window took the keyboard
    EXPECT_EQ(utf8(shared()->keyFocusName), "ui.main.a");
    EXPECT_EQ(utf8(shared()->keyFocusWindowName), "ui.main.window-renderer");
    EXPECT_EQ(qrvFocusOwner(qrvKeyFocusHolder), main);
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.a"), false)), ""); // already focused: nothing
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.b"), true)), "");
    // Three calls give three events: the repeated call for a adds none, and moving on to b blurs a
    // before b gets its focus.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"focus ui.main.a", "blur ui.main.a", "focus-tab ui.main.b"}));
    EXPECT_EQ(qrvFocusOwner(qrvKeyFocusHolder), main);

    // Not focusable or disabled: the old view is blurred and nobody has the focus.
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.plain"), false)), "");
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"blur ui.main.b"}));
    EXPECT_TRUE(shared()->keyFocusName.isEmpty());
    // Only the view's name is cleared. The window's name stays, so an empty window name is not the
    // sign that nothing has the focus.
    EXPECT_EQ(utf8(shared()->keyFocusWindowName), "ui.main.window-renderer");
    // Nothing has the focus at this point, so refusing the disabled view has no old view to blur.
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.off"), false)), "");
    EXPECT_TRUE(takeLog().empty());

    // An old focus whose window is no longer listed gets no blur.
    ASSERT_EQ(firstLine(shared()->setKeyFocus(v("main.a"), false)), "");
    takeLog();
    // Puts in a window name that is not in the list. View a still exists, yet it gets no blur,
    // because the old focus only counts while its window is listed.
    shared()->keyFocusWindowName = CString("ui.elsewhere.window-renderer");
    ASSERT_EQ(firstLine(shared()->setKeyFocus(nullptr, false)), "");
    EXPECT_TRUE(takeLog().empty());
    // The focus holder is global and outlives this test, so it must let go of the renderer before
    // the fixture destroys it.
    qrvFocusClear(qrvKeyFocusHolder, main);
}

TEST_F(SharedWindowsTest, ViewUnderTheMouseHonoursPopupsBlockingAndBorders)
{
    ASSERT_EQ(load(window("main", "inner-border=\"10\"",
                          "<test:hover-view name=\"fill\" width=\"200\" height=\"100\"/>",
                          "is-main-window=\"true\"") +
                   window("pop", "is-modal-window=\"true\"",
                          "<test:hover-view name=\"fill\" width=\"200\" height=\"100\"/>")),
              "");
    plat::HeadlessWindow* mainWindow = open("main");
    plat::HeadlessWindow* popWindow = open("pop");
    ASSERT_NE(mainWindow, nullptr);
    ASSERT_NE(popWindow, nullptr);
    // The two frames lie far apart, so a screen point can belong to just one of them.
    popWindow->setFrame(plat::Rect{0, 0, 200, 100});
    mainWindow->setFrame(plat::Rect{500, 500, 200, 100});
    // The frames were set on the native windows, so the renderers have to take over the new
    // positions before any hit test.
    EXPECT_EQ(firstLine(renderer("main")->updateActualPosition(true)), "");
    EXPECT_EQ(firstLine(renderer("pop")->updateActualPosition(true)), "");
    ASSERT_TRUE(blocked("main"));

    CWindowSharedData* data = shared();
    // The point is in screen coordinates: 600, 550 is the centre of the main window, which starts
    // at 500, 500 and measures 200 by 100.
    data->hidInfo.x = 600;
    data->hidInfo.y = 550;
    EXPECT_EQ(data->findViewAtMouse(renderer("main"), false, false), nullptr); // blocked
    data->setPopup(v("main"), renderer("pop"));
    // This point is inside the popup and far outside the main window, so a hit can only come from
    // the popup.
    data->hidInfo.x = 50;
    data->hidInfo.y = 50;
    // Over the popup, whatever window asked.
    EXPECT_EQ(data->findViewAtMouse(renderer("main"), false, false), v("pop.fill"));
    EXPECT_EQ(data->findViewAtMouse(nullptr, false, false), v("pop.fill"));

    // The popup entry is cleared before its window is destroyed. Since that window was also the
    // modal one, destroying it unblocks main.
    data->setPopup(nullptr, nullptr);
    v("pop")->destroy();
    ASSERT_FALSE(blocked("main"));
    data->hidInfo.x = 600;
    data->hidInfo.y = 550;
    EXPECT_EQ(data->findViewAtMouse(renderer("main"), false, false), v("main.fill"));
    // 505 is 5 points from the left edge, less than the border of 10, so the point misses even
    // though the child "fill" is as large as the window.
    data->hidInfo.x = 505; // inside the 10-point border band
    EXPECT_EQ(data->findViewAtMouse(renderer("main"), false, false), nullptr);
    // Without a popup and without a window to ask, there is nothing to search.
    EXPECT_EQ(data->findViewAtMouse(nullptr, false, false), nullptr);
}

TEST_F(SharedWindowsTest, HintGoesToTheWindowStatus)
{
    ASSERT_EQ(
        load(window("main", "window-status-path=\"status\"",
                    "<test:hover-view name=\"box\" hint=\"Box hint\"><test:hover-view name=\"inner\"/>"
                    "</test:hover-view><core:object name=\"status\"/>",
                    "is-main-window=\"true\"") +
             window("bare", "window-status-path=\"missing\"", "<test:hover-view name=\"x\" hint=\"X\"/>")),
        "");
    // The path "status" is relative to the window's view, so it leads to the child main.status.
    CObject* status = root->findObject(CString("ui.main.status"));
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(firstLine(shared()->setHintSource(v("main.box.inner"), nullptr)), "");
    EXPECT_EQ(utf8(status->getAttrStringC("title")), "Box hint"); // from the nearest parent with a hint
    // A null source empties the title, so the old hint does not linger once the mouse has left.
    ASSERT_EQ(firstLine(shared()->setHintSource(nullptr, nullptr)), "");
    EXPECT_EQ(utf8(status->getAttrStringC("title")), "");
    // The window "bare" names a status object that does not exist. Loading it succeeds, and the
    // error appears only when a hint has to be shown.
    EXPECT_NE(
        firstLine(shared()->setHintSource(v("bare.x"), nullptr)).find("Unable to find window status object."),
        std::string::npos);
}

TEST_F(SharedWindowsTest, MainWindowAndPopupByName)
{
    ASSERT_EQ(load(window("main", "", "", "is-main-window=\"true\"") + window("pop", "", "")), "");
    EXPECT_EQ(shared()->getMainWindow(), renderer("main"));
    shared()->setPopup(v("main"), renderer("pop"));
    // The popup can be reached both as its renderer and as the view that renderer belongs to.
    EXPECT_EQ(shared()->getPopupWindow(), renderer("pop"));
    EXPECT_EQ(shared()->getPopupWindowView(), v("pop"));
    // The shared data looks the popup up again at each call, so a destroyed window gives null and
    // not a dangling pointer.
    v("pop")->destroy(); // gone: stops resolving
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    v("main")->destroy(); // removing the main window clears its name and ends nothing
    EXPECT_TRUE(shared()->mainWindowName.isEmpty());
    EXPECT_EQ(shared()->pressedButton, '?');
}
