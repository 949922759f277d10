#pragma once
// Knobs built from the editor's knob template on the product's instance in a headless window: the
// linked pair "flo"/"fhi" on the valve FX elements, a per-group knob and a single-group knob, the
// group selector, the colour swatch and the plug-in control; pointer input at window pixels.
#include <cmath>
#include <string>

#include "UI/CHIDInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CWindowSharedData.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "ControlWindowSupport.h"

namespace uitest
{

inline const char* const kIo = "plugin.modMain.io-params.";

class KnobHarness : public ControlWindowHarness
{
protected:
    static std::string param(const char* name) { return std::string(kModule) + name; }

    /// Swatch entries 2 to 7 ("Custom3" to "Custom8").
    static std::string swatchRest()
    {
        std::string out;
        for (int i = 2; i < 8; ++i)
            out += "<core:object name=\"color\" is-color=\"true\" index=\"" + std::to_string(i) +
                   "\" color=\"Custom" + std::to_string(i + 1) + "\"/>";
        return out;
    }
    /// Services every knob needs, with `extra` beside them.
    static std::string knobSupport(const std::string& extra = "")
    {
        return std::string("<include file=\"Knob.xml\"/>") + bridgeXml("valve-fx", param("valve-fx")) +
               bridgeXml("valve-pregain", param("valve-pregain")) +
               bridgeXml("xover-freq", param("xover-freq")) +
               bridgeXml("group-names-bridge", std::string(kIo) + "group-names") +
               bridgeXml("in-channel-names-bridge", std::string(kIo) + "in-channel-names") +
               bridgeXml("grouping-bridge", std::string(kIo) + "grouping") +
               bridgeXml("in-routing-bridge", std::string(kIo) + "in-routing") +
               bridgeXml("show-all-bridge", std::string(kIo) + "show-all-channels") +
               "<ui:param-group-selector name=\"groupsel\" group-index=\"0\" "
               "interface-client=\"ui.interface-client\"/>"
               "<ui:color-swatch name=\"color-swatch\">"
               "<core:object name=\"color\" is-color=\"true\" index=\"0\" color=\"Custom1\"/>"
               "<core:object name=\"color\" is-color=\"true\" index=\"1\" "
               "color=\"Custom2\"/>" +
               swatchRest() +
               "</ui:color-swatch>"
               "<ui:plugin-control name=\"plugin-control\" interface-client=\"ui.interface-client\" "
               "param-registry=\"plugin.param-registry\"/>" +
               extra;
    }

    /// A knob container at (x, y) from the editor's template, with attributes given as "a=b" pairs.
    CKnob* addKnob(const std::string& name, int x, int y,
                   const std::vector<std::pair<std::string, std::string>>& attrs)
    {
        CAttrMap map;
        auto put = [&map](const std::string& a, const std::string& v)
        { qrvAttrSetFromText(*qrvAttrMapGet(map, a.c_str()), CString(v.c_str())); };
        put("placement", "overlay");
        put("outer-border", "L" + std::to_string(x) + " T" + std::to_string(y));
        put("update-fps", "0");
        for (const auto& [a, v] : attrs)
            put(a, v);
        CObject* made = nullptr;
        CError* error = at<CView>("main")->createChild(&made, CString("ui:knob-container"),
                                                       CString(name.c_str()), true, &map);
        EXPECT_EQ(firstLine(error), "") << name;
        return at<CKnob>("main." + name + ".knob-base");
    }

    /// The window with the pair "flo"/"fhi" (valve FX low and high), "pre" (valve pregain, per group)
    /// and "xf" (crossover frequency, single group).
    void openKnobs(const std::string& extra = "", bool radial = false, bool floInversed = false)
    {
        openWindow("", knobSupport(extra), 400, 200);
        if (radial) at<CGlobalSettings>("global-settings")->isRadialKnobMode = true;
        flo = addKnob("flo", 0, 0,
                      {{"bridge", "ui.valve-fx"},
                       {"element", "0"},
                       {"linked-knob", "^fhi"},
                       {"is-link-inversed", floInversed ? "true" : "0"}});
        fhi = addKnob(
            "fhi", 100, 0,
            {{"bridge", "ui.valve-fx"}, {"element", "1"}, {"linked-knob", "^flo"}, {"color-index", "1"}});
        pre = addKnob("pre", 200, 0,
                      {{"bridge", "ui.valve-pregain"},
                       {"show-all-channels-bridge", "ui.show-all-bridge"},
                       {"image-set", "shared::is.knob4"}});
        xf = addKnob("xf", 300, 0, {{"bridge", "ui.xover-freq"}});
        ASSERT_NE(flo, nullptr);
        ASSERT_NE(fhi, nullptr);
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(xf, nullptr);
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        pump();
    }

    /// Window point (in the window system's units) of a point given in pixels relative to a knob's
    /// centre.
    void knobPoint(CKnob* knob, double dx, double dy, double& x, double& y)
    {
        const SViewAreaRect r = knob->lastTotal();
        const double s = knob->viewArea()->windowScale();
        x = (r.x + r.width * knob->getAttrDouble("center-x") + dx) / s;
        y = (r.y + r.height * knob->getAttrDouble("center-y") + dy) / s;
    }
    /// A press well apart in time from the last one, unless `doubleClick`.
    void press(CKnob* knob, double dx, double dy, int button = 1, bool ctrl = false, bool alt = false,
               bool doubleClick = false)
    {
        if (!doubleClick) system->setNowNanos(m_now += 2000000000);
        double x = 0, y = 0;
        knobPoint(knob, dx, dy, x, y);
        system->injectMouseMove(*window, pt(x, y), false, ctrl, alt);
        system->injectMouseButton(*window, button, true, pt(x, y), false, ctrl, alt);
        pump();
    }
    /// A move, a frame that samples the pointer (as the paint does), and the next move event at the
    /// same point: drags measure from frame to frame.
    void move(CKnob* knob, double dx, double dy, bool ctrl = false, bool shift = false)
    {
        double x = 0, y = 0;
        knobPoint(knob, dx, dy, x, y);
        system->injectMouseMove(*window, pt(x, y), shift, ctrl, false);
        frame();
        system->injectMouseMove(*window, pt(x, y), shift, ctrl, false);
        pump();
    }
    void frame()
    {
        CHIDInfo& hid = at<CWindowSharedData>("window-shared-data")->hidInfo;
        hid.dragX = hid.x;
        hid.dragY = hid.y;
    }
    void release(CKnob* knob, double dx, double dy, int button = 1, bool ctrl = false)
    {
        double x = 0, y = 0;
        knobPoint(knob, dx, dy, x, y);
        system->injectMouseButton(*window, button, false, pt(x, y), false, ctrl, false);
        pump();
    }
    void wheel(CKnob* knob, int steps, bool ctrl = false)
    {
        double x = 0, y = 0;
        knobPoint(knob, 0, 0, x, y);
        system->injectMouseMove(*window, pt(x, y), false, ctrl, false);
        for (int i = 0; i < std::abs(steps); ++i)
        {
            system->injectMouseButton(*window, steps > 0 ? 4 : 5, true, pt(x, y), false, ctrl, false);
            system->injectMouseButton(*window, steps > 0 ? 4 : 5, false, pt(x, y), false, ctrl, false);
        }
        pump();
    }
    double fx(uint32_t element, uint32_t group = 0) { return audioValue(param("valve-fx"), group, element); }
    CParamGroupSelector* groupSelector() { return at<CParamGroupSelector>("groupsel"); }

    int64_t m_now = 1000000000;
    CKnob* flo = nullptr;
    CKnob* fhi = nullptr;
    CKnob* pre = nullptr;
    CKnob* xf = nullptr;
};

} // namespace uitest
