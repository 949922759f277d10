// The "selectors" scene of qrv_viewshot: the frame-rate, phase-mode and oversampling rows with one button
// active each, and the scale drop-down button, on the shipped colour scheme with the generated button
// images and font, at window scales 1 and 2 (controls-selectors-s1.png, controls-selectors-s2.png).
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
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "ShotSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;
using qrv::shots::CResourceScene;
using qrv::shots::resourceText;

namespace
{

// Keeps the items in the order given. They go into the XML unescaped, so they must not hold quotes
// or ampersands; an item such as "80%;0.8" is passed on whole.
std::string valueList(const char* name, std::initializer_list<const char*> items)
{
    std::string xml = std::string("<ui:value-list-manual name=\"") + name + "\">";
    for (const char* item : items)
        xml += std::string("<ui:textview-p content=\"") + item + "\"/>";
    return xml + "</ui:value-list-manual>";
}

/// A selector row with the attributes every selector of the product sets, except that its buttons have
/// a fixed width: a compact width waits for the caption's font, which this one-pass scene never gives it.
std::string row(const char* tag, const char* name, const char* buttonTag, const char* titles,
                const char* value, const char* extra)
{
    // The button tag decides the sizes: ui:button gives height 24 and button width 80, another tag
    // 20 and 40. The six frame rates thus take 6 x 40 = 240 of the view's 300 pixels. Titles are
    // referred to under "ui.", so their list must be a child of the ui object.
    return std::string("<") + tag + " name=\"" + name + "\" placement=\"top\" width=\"100%\" height=\"" +
           (std::string(buttonTag) == "ui:button" ? "24" : "20") + "\" top-gap=\"6\" left-gap=\"6\" " +
           "run-event-params-tag=\"ui:run-event-params\" param-data-tag=\"ui:param\" "
           "view-command-tag=\"ui:view-command\" button-tag=\"" +
           buttonTag + "\" button-width=\"" + (std::string(buttonTag) == "ui:button" ? "80" : "40") +
           "\" button-count=\"0\" active-button=\"-1\" button-title-list=\"ui." + titles + "\" value=\"" +
           value + "\" " + extra + "/>";
}

/// The run-time templates of a fragment, without its wrapper.
std::string templates(const char* name)
{
    const std::string text = resourceText(std::string("UI/") + name);
    const size_t begin = text.find("<templates>");
    const size_t end = text.find("</templates>");
    // The 11 is the length of "<templates>": with the opening tag at 100 and the closing one at
    // 500, the 389 characters from 111 on are returned. A missing tag gives an empty string, and
    // so does a file that can't be read.
    return begin == std::string::npos || end == std::string::npos ? ""
                                                                  : text.substr(begin + 11, end - begin - 11);
}

} // namespace

// Returns 0 when both pictures were written and 1 otherwise. A build, load or lookup failure ends
// it at once, while a failed write still lets the other scale run.
int qrv::shots::selectorScene(const std::string& folder)
{

    // The names must match the editor text, which refers to these entries as shared::font.compact
    // and shared::is.button.
    const std::string shared = "<tree><content name=\"font\"><font name=\"compact\"><core:object "
                               "name=\"regular\" is-font-style=\"true\" "
                               "file=\"../../../Gfx/Fonts/compact.fnt\"/></font></content><content "
                               "name=\"is\"><imageset name=\"button\" "
                               "file=\"../../../Gfx/Imagesets/button.is\"/><imageset name=\"shadow\" "
                               "file=\"../../../Gfx/Imagesets/shadow.is\"/><imageset name=\"shadowhard\" "
                               "file=\"../../../Gfx/Imagesets/shadowhard.is\"/></content></tree>";
    // The rows' value lists stand inside the ui object because the rows name them ui.rates,
    // ui.phases and ui.levels. With their gaps the four rows need 26 + 30 + 26 + 30 = 112 of the
    // view's 128 pixels.
    const std::string editor =
        "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
        "<ui:param-bridge name=\"uicolor-palette-bridge\"/><include file=\"Palette.xml\"/>"
        "<core:object name=\"style\" button-image-set=\"shared::is.button\" is-shadow-hidden=\"0\"/>" +
        valueList("rates", {"20", "30", "40", "50", "60", "72"}) +
        valueList("phases", {"Min-Phase", "Lin-Phase"}) + valueList("levels", {"1X", "2X", "4X", "8X"}) +
        "</core:object>" + templates("Button.xml") + templates("Selector.xml") +
        "<ui:view name=\"selectors\" is-root-view=\"true\" width=\"300\" height=\"128\">" +
        row("ui:selector-fps", "fps", "ui:button-selector-condensed", "rates", "60", "") +
        row("ui:selector-shared-attr", "phase", "ui:button", "phases", "1", "value-incr=\"0\"") +
        row("ui:selector-shared-attr", "oversampling", "ui:button-selector-condensed", "levels", "1",
            "value-incr=\"-1\"") +
        "<ui:selector-scale name=\"scale\" placement=\"top\" width=\"100%\" height=\"24\" top-gap=\"6\" "
        "left-gap=\"6\" "
        "dropdown-button-path=\".button\" scale=\"1.25\">" +
        valueList("ui-scale-titles",
                  {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"}) +
        "<ui:button-base name=\"button\" placement=\"left\" width=\"70\" height=\"24\" inner-border=\"LR5\" "
        "color=\"Button\" image-set=\"shared::is.button\" has-borders=\"true\" has-center=\"true\" "
        "has-view-states=\"true\" text-alignment=\"center\">"
        "<ui:caption name=\"label\" placement=\"overlay\" width=\"balanced\" height=\"balanced\" "
        "text-alignment-v=\"center\" text-alignment=\"center\" title=\"{*/^ title}\" "
        "font-name=\"shared::font.compact\" "
        "is-click-through=\"true\" "
        "is-decorative=\"true\"/></ui:button-base></ui:selector-scale></ui:view></tree>";

    // Declared outside the loop so that the editor tree of each pass is destroyed before the
    // shared tree is.
    CResourceScene scene;
    if (!scene.build(shared, editor, "selectors")) return 1;

    bool ok = true;
    for (const double scale : {1.0, 2.0})
    {
        // Each scale gets a new tree from the bytes compiled once, so no view state carries over
        // from the first pass to the second.
        const CResourceScene::Root owner = scene.loadEditor();
        if (!owner) return 1;
        CObject* root = owner.get();
        auto* view = dynamic_cast<CView*>(root->findObject(CString("selectors")));
        auto* sharedData =
            dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        // The casts also give null for an object of another type, so this catches a wrong name and
        // a wrong tag alike.
        if (view == nullptr || sharedData == nullptr) return 1;
        view->viewArea()->setWindowScale(scale, scale);
        // The scale is set first so that this layout works with it; drawTree then reads the
        // resulting regions.
        if (CError* e = view->updateViewArea()) qrvFreeError(e);
        CLinearBitmap shot;
        drawTree(*view, sharedData, shot, 200, 170);
        char name[64];
        // %g prints 1.0 as "1" and 2.0 as "2", without the decimals that %f would put into the
        // file name.
        std::snprintf(name, sizeof name, "/controls-selectors-s%g.png", scale);
        ok &= writeStrip(folder + name, {&shot});
    }
    return ok ? 0 : 1;
}
