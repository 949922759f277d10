#pragma once
// A scrollable view with its vertical scroller container and bar, built the way the editor builds
// them, on a headless window whose timers run on the test's manual clock.
#include <string>
#include <utility>

#include "Core/CResources.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/CWindowSharedData.h"
#include "../WindowRendererTestSupport.h"

namespace qrv::wintest
{

/// An arrow button of a vertical container: "scroll-start" on its bar while pressed; "scroll-stop"
/// when released, cancelled or left.
inline std::string scrollerArrow(const char* name, const char* placement, int delta)
{
    std::string commands;
    for (const char* trigger : {"mouse-release", "mouse-cancel", "mouse-exit"})
        commands += std::string("<ui:view-command name=\"stop-") + trigger + "\" on-event=\"" + trigger +
                    "\" run-event=\"scroll-stop\" run-event-target=\"^bar\"/>";
    return std::string("<ui:view name=\"") + name + "\" placement=\"" + placement +
           "\" width=\"100%\" height=\"20\"><core:object name=\"args\"><ui:param-data name=\"delta\" "
           "attr=\"delta\" value=\"" +
           std::to_string(delta) +
           "\"/></core:object><ui:view-command name=\"start\" on-event=\"mouse-press\" "
           "run-event=\"scroll-start\" run-event-target=\"^bar\" run-event-params=\"^.args\"/>" +
           commands + "</ui:view>";
}

/// The container of a bar: thickness 0 until the bar switches "shown" on; the doubler hands the
/// thickness to the scrolled view so its visible frame leaves room for the bar. barAttrs may replace
/// the timing defaults.
inline std::string scrollerContainer(bool vertical, const std::string& barAttrs,
                                     const std::string& barChildren = "",
                                     const std::string& containerChildren = "")
{
    const char* side = vertical ? "v" : "h";
    const char* thickness = vertical ? "width" : "height";
    std::string attrs = barAttrs;
    const std::pair<const char*, const char*> defaults[] = {
        {"scroll-fast-fps", "8"},           {"scroll-frame-size", "0.9"}, {"scroll-hold-time", "0.2"},
        {"scroll-screens-per-second", "4"}, {"scroll-step-size", "0.1"},  {"scroll-timer", ".scroll-timer"}};
    for (const auto& [name, value] : defaults)
        if (barAttrs.find(std::string(name) + "=") == std::string::npos)
            attrs += std::string(" ") + name + "=\"" + value + "\"";
    return std::string("<ui:view name=\"scroller-") + side + "\" placement=\"scroller-" + side +
           "\" scrolled-view=\"^\" " + thickness + "=\"0\" " + (vertical ? "height" : "width") +
           "=\"100%\"><ui:view-state name=\"state-shown\" state-name=\"shown\" state-attrs=\"" + thickness +
           "\" " + thickness + "=\"22\" duration=\"0.06\" morph-duration=\"0.06\"/>" + containerChildren +
           "<ui:scroller-bar name=\"bar\" placement=\"full\" width=\"100%\" height=\"100%\" "
           "is-intercepting=\"true\" " +
           (vertical ? "is-vertical=\"true\" image-set-range=\"VBar\" " : "image-set-range=\"HBar\" ") +
           "image-set=\"ui.is.scroller\" color=\"ScrollerBar\" " + attrs +
           "><ui:update-timer name=\"scroll-timer\" fps=\"40\" order-asc=\"0\"/>" + barChildren +
           "</ui:scroller-bar></ui:view><core:attr-doubler name=\"scroller-doubler\" target=\"^\" "
           "attr=\"scroller-" +
           thickness + "\" value=\"{*/^scroller-" + side + " " + thickness + "}\"/>";
}

inline const char* kScrollerImageSet =
    "<core:object name=\"is\"><imageset name=\"scroller\" file=\"../../../Gfx/Imagesets/scroller.is\"/>"
    "<imageset name=\"csurface\" file=\"../../../Gfx/Imagesets/csurface.is\"/></core:object>";

class ScrollerWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        static const bool resources = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)resources;
        CScrollerBar::setClock(&clock);
        CWindowSharedData::setClock(&clock);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        CScrollerBar::setClock(nullptr);
        CWindowSharedData::setClock(nullptr);
    }

    plat::Point at(double x, double y) const
    {
        const plat::Rect f = window->frame();
        return plat::Point{f.x + x, f.y + y};
    }
    /// Lays the window out again and runs what is due.
    void settle()
    {
        ASSERT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
        loop->runUntilIdle();
    }

    plat::HeadlessWindow* window = nullptr;
};

} // namespace qrv::wintest
