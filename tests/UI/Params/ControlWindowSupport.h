/*
 * Opens a real editor tree in a simulated window, so a test can drive controls through injected
 * input instead of calling them directly. SetUp installs the headless window system and the clock;
 * openWindow() then assembles the XML, loads it, lays out the root view and fires the event after
 * which the native window is read. From then on click() and moveTo() turn window positions into
 * screen positions, inject the events and pump the loop. They need a window, so openWindow() has
 * to succeed first.
 */
#pragma once
// Controls on the product's instance in a headless window: the harness's editor with shared data, a
// palette, global settings, the button template and a root view with its renderer, opened on the
// headless window system so that pointer, wheel and keys arrive at window pixels.
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/HeadlessWindow.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "ControlTestSupport.h"
#include "../TemplatesText.h"
#include "UIParamHarness.h"

namespace uitest
{

using qrvtest::templatesOf;

inline std::string windowRendererXml(bool isPopup = false, bool retina = false)
{
    // A popup renderer lacks the main-window flag and gets an extra deactivate timer. The retina
    // attribute is written only when asked for.
    return std::string("<ui:window-renderer name=\"window-renderer\"") +
           (isPopup ? "" : " is-main-window=\"true\"") + (retina ? " is-retina-mode=\"true\">" : ">") +
           "<ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/><ui:interval-timer "
           "name=\"update-actual-pos-timer\" interval=\"0.3\"/>" +
           (isPopup ? "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>" : "") +
           "</ui:window-renderer>";
}

class ControlWindowHarness : public UIParamHarness
{
protected:
    void SetUp() override
    {
        // The base goes first because the window system is built on its loop.
        UIParamHarness::SetUp();
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        // The second rectangle leaves out a strip of 25 at the top of the screen: 25 + 875 = 900.
        system->setScreens({plat::Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
        plat::installWindowSystem(system.get());
        CWindowOpener::setClock(&clock);
    }
    void TearDown() override
    {
        // The base is torn down while the window system and the clock are still installed. The
        // system is uninstalled before it is freed, so no installed pointer outlives it.
        UIParamHarness::TearDown();
        CWindowOpener::setClock(nullptr);
        plat::installWindowSystem(nullptr);
        system.reset();
    }

    /// An editor with a root view "main" (width x height) holding `content`; `extra` goes beside it.
    void openWindow(const std::string& content, const std::string& extra = "", int width = 200,
                    int height = 100, bool wheelOnLists = true, bool withSettings = true, bool retina = false)
    {
        // The shared data with the services that open and close popup windows.
        std::string support = viewSupportXml();
        const std::string plain = "<ui:window-shared-data name=\"window-shared-data\"/>";
        // The plain text must match what viewSupportXml() returns character for character.
        // Otherwise find() gives npos and replace() throws std::out_of_range.
        support.replace(support.find(plain), plain.size(),
                        "<ui:window-shared-data name=\"window-shared-data\"><ui:window-closer "
                        "name=\"window-closer\"/><ui:window-opener name=\"window-opener\" "
                        "interval-timer-tag=\"core:timer\" update-interval=\"0.2\" wait-timeout=\"5\"/>"
                        "</ui:window-shared-data>");
        openEditor(templatesOf(QRV_BUTTON_TEMPLATES) + support +
                   (withSettings ? "<ui:global-settings name=\"global-settings\" drag-precision=\"0\" "
                                   "mouse-wheel-precision=\"0\" shift-key-precision=\"0\"/>"
                                 : "") +
                   extra + "<ui:view name=\"main\" is-root-view=\"true\" width=\"" + std::to_string(width) +
                   "\" height=\"" + std::to_string(height) + "\" window-alignment=\"center\">" +
                   windowRendererXml(false, retina) + content + "</ui:view>");
        // Without the settings object, wheelOnLists has no effect.
        if (auto* settings = at<CGlobalSettings>("global-settings"))
            settings->isMouseWheelOnLists = wheelOnLists;
        CView* rootView = at<CView>("main");
        ASSERT_NE(rootView, nullptr);
        // The layout runs before the content-ready event, so the sizes are worked out by the time
        // the renderer handles it.
        ASSERT_EQ(firstLine(rootView->updateViewArea()), "");
        CAttrMap none;
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("content-ready"), none)),
                  "");
        // The cast is unchecked and relies on SetUp having installed the headless system, which
        // makes the native window a headless one.
        window =
            static_cast<plat::HeadlessWindow*>(at<CWindowRenderer>("main.window-renderer")->nativeWindow());
        ASSERT_NE(window, nullptr);
    }

    // Adds the window's origin: with the frame at (600, 300), the point (10, 5) becomes (610,
    // 305).
    plat::Point pt(double x, double y) const { return {window->frame().x + x, window->frame().y + y}; }
    void click(double x, double y, int button = 1)
    {
        // The pointer is moved to the spot before the press, as with a real mouse. The loop is
        // pumped once, after the release.
        system->injectMouseMove(*window, pt(x, y));
        system->injectMouseButton(*window, button, true, pt(x, y));
        system->injectMouseButton(*window, button, false, pt(x, y));
        pump();
    }
    void moveTo(double x, double y)
    {
        system->injectMouseMove(*window, pt(x, y));
        pump();
    }
    using UIParamHarness::at;

    std::unique_ptr<plat::HeadlessWindowSystem> system;
    // Not owned here; null until openWindow() has got as far as reading it from the renderer.
    plat::HeadlessWindow* window = nullptr;
};

} // namespace uitest
