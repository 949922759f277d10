// The "knobs" scene of qrv_viewshot: the layered (kind 2) and pointer (kind 4) knobs from the
// generated image sets in the editor's 74 x 74 containers at five values, each pointer colour of the
// swatch, and one knob of each kind hovered with its glow and labels, on the shipped colour scheme at
// window scales 1 and 2 (controls-knobs-s1.png, controls-knobs-s2.png). Values come from stored
// settings' defaults, so no audio side is needed; the labels print a 0 to 100 scale.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "Core/CStdEventBridge.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "ShotSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;
using qrv::shots::CResourceScene;
using qrv::shots::resourceText;

namespace
{

/// The labels' run-time templates of the knob fragment; without an audio side their scale list
/// prints a fixed range.
std::string labelTemplates()
{
    std::string text = resourceText("UI/Knob.xml");
    const size_t begin = text.find("<template name=\"ui:knob-labels\">");
    const size_t end = text.find("</templates>");
    if (begin == std::string::npos || end == std::string::npos) return "";
    text = text.substr(begin, end - begin);
    const std::string format = "format=\"%1.0f\"";
    const size_t at = text.find(format);
    if (at != std::string::npos) text.insert(at + format.size(), " min-value=\"0\" max-value=\"100\"");
    return text;
}

/// A knob in a 74 x 74 container at (x, y) whose value is the stored setting `value` (0..1).
std::string knob(const std::string& name, int x, int y, const char* kind, int colorIndex, const char* value,
                 bool pointerColor)
{
    const std::string n = std::to_string(colorIndex);
    return "<core:shared-attribute name=\"" + name + "-v\" storage-type=\"local\" data-name=\"knob-scene-" +
           name + "\" attribute=\"value\" def-value=\"" + value + "\"/><ui:view name=\"" + name +
           "\" placement=\"overlay\" outer-border=\"L" + std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"74\" height=\"74\"><ui:knob name=\"knob-base\" placement=\"overlay\" width=\"100%\" "
           "height=\"100%\" color=\"Knob\" image-set=\"shared::is." +
           kind +
           "\" color-swatch=\"/ui.color-swatch\" center-x=\"0.5\" center-y=\"0.4\" inner-radius=\"0.20\" "
           "outer-radius=\"0.38\" zone-start=\"0.89\" zone-end=\"0.60\" color-index=\"" +
           n + "\" is-use-knob-pointer-color=\"" + (pointerColor ? "true" : "false") +
           "\" is-knob-labels=\"true\" knob-labels-tag=\"ui:knob-labels\" knob-label-count=\"7\" "
           "bridge=\"\" group-selector=\"\" element=\"0\">"
           "<ui:picture name=\"picture\" placement=\"overlay\" width=\"100%\" height=\"100%\" "
           "image-set=\"shared::is.shadowknob\" is-decorative=\"true\" is-click-through=\"true\"/>"
           "<ui:caption name=\"readout\" placement=\"bottom\" width=\"100%\" height=\"14\" "
           "font-name=\"shared::font.compact\" text-color=\"KnobText\" text-alignment=\"center\" title=\"" +
           std::to_string(int(std::stod(value) * 100.0 + 0.5)) +
           "\" is-click-through=\"true\"/><ui:ui-param name=\"ui-param\" shared-attribute=\"knobs." + name +
           "-v\" is-simple-attr=\"true\" simple-min-value=\"0\" simple-max-value=\"1\" "
           "shared-attribute-value=\"" +
           value +
           "\"/>"
           "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\" "
           "is-click-through=\"true\" is-vertical=\"true\"/></ui:knob></ui:view>";
}

} // namespace

int qrv::shots::knobScene(const std::string& folder)
{

    const std::string shared =
        "<tree><content name=\"font\"><font name=\"compact\"><core:object name=\"regular\" "
        "is-font-style=\"true\" file=\"../../../Gfx/Fonts/compact.fnt\"/></font><font name=\"micro-sm\">"
        "<core:object name=\"regular\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/micro-sm.fnt\"/>"
        "</font></content><content name=\"is\"><imageset name=\"knob2\" "
        "file=\"../../../Gfx/Imagesets/knob3.is\"/><imageset name=\"knob4\" "
        "file=\"../../../Gfx/Imagesets/knob4.is\"/><imageset name=\"knoblabels\" "
        "file=\"../../../Gfx/Imagesets/knoblabels.is\"/><imageset name=\"shadowknob\" "
        "file=\"../../../Gfx/Imagesets/shadowknob.is\"/></content></tree>";
    const char* values[] = {"0", "0.25", "0.5", "0.75", "1"};
    std::string knobs;
    for (int i = 0; i < 5; ++i)
    {
        // Names built with append: GCC 12 at -O3 flags "a" + std::to_string(i) as an overlapping copy.
        std::string a("a"), b("b");
        a.append(std::to_string(i));
        b.append(std::to_string(i));
        knobs += knob(a, 10 + 80 * i, 10, "knob2", i, values[i], false);
        knobs += knob(b, 10 + 80 * i, 100, "knob4", i, values[i], true);
    }
    knobs += knob("hover2", 440, 40, "knob2", 0, "0.6", false);
    knobs += knob("hover4", 580, 40, "knob4", 2, "0.3", true);
    std::string swatch = "<ui:color-swatch name=\"color-swatch\">";
    for (int i = 0; i < 8; ++i)
        swatch += "<core:object name=\"color\" is-color=\"true\" index=\"" + std::to_string(i) +
                  "\" color=\"Custom" + std::to_string(i + 1) + "\"/>";
    swatch += "</ui:color-swatch>";
    const std::string editor =
        "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
        "<ui:param-bridge name=\"uicolor-palette-bridge\"/><include file=\"Palette.xml\"/>" +
        swatch + "<ui:global-settings name=\"global-settings\" show-knob-labels=\"true\"/></core:object>" +
        labelTemplates() + "<ui:view name=\"knobs\" is-root-view=\"true\" width=\"700\" height=\"190\">" +
        knobs + "</ui:view></tree>";

    CResourceScene scene;
    if (!scene.build(shared, editor, "knobs")) return 1;

    bool ok = true;
    for (const double scale : {1.0, 2.0})
    {
        const CResourceScene::Root owner = scene.loadEditor();
        if (!owner) return 1;
        CObject* root = owner.get();
        auto* view = dynamic_cast<CView*>(root->findObject(CString("knobs")));
        auto* sharedData =
            dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        if (view == nullptr || sharedData == nullptr) return 1;
        view->viewArea()->setWindowScale(scale, scale);
        if (CError* e = view->updateViewArea()) qrvFreeError(e);
        // Hover two knobs at their centres, then let their glow finish and their labels fade in.
        for (const char* name : {"knobs.hover2.knob-base", "knobs.hover4.knob-base"})
        {
            auto* k = dynamic_cast<CKnob*>(root->findObject(CString(name)));
            if (k == nullptr) return 1;
            sharedData->frameTime = 1.0;
            const SViewAreaRect r = k->lastTotal();
            CAttrMap args;
            qrvAttrStore(*qrvAttrMapGet(args, "x"), CAttrValue::ofDouble(r.width * 0.5));
            qrvAttrStore(*qrvAttrMapGet(args, "y"), CAttrValue::ofDouble(r.height * 0.4));
            if (CError* e = k->onMouseMove(args))
            {
                CString text;
                qrvTakeErrorText(e, text, false);
                std::fprintf(stderr, "hover: %s\n", qrvStringToUtf8(text).c_str());
                ok = false;
            }
            sharedData->frameTime = 2.0;
            CAttrMap none;
            qrvFreeError(k->runEvent(CString("window-render"), none));
            // The scene has no renderer to run the labels' fade: show them at once.
            if (k->labels() != nullptr) qrvFreeError(k->labels()->setState(CString("show"), true));
        }
        if (CError* e = view->updateViewArea()) qrvFreeError(e);
        CLinearBitmap shot;
        drawTree(*view, sharedData, shot, 70, 60);
        char name[64];
        std::snprintf(name, sizeof name, "/controls-knobs-s%g.png", scale);
        ok &= writeStrip(folder + name, {&shot});
    }
    return ok ? 0 : 1;
}
