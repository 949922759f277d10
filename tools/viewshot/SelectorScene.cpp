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

namespace
{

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
    return std::string("<") + tag + " name=\"" + name + "\" placement=\"top\" width=\"100%\" height=\"" +
           (std::string(buttonTag) == "ui:button" ? "24" : "20") + "\" top-gap=\"6\" left-gap=\"6\" " +
           "run-event-params-tag=\"ui:run-event-params\" param-data-tag=\"ui:param\" "
           "view-command-tag=\"ui:view-command\" button-tag=\"" +
           buttonTag + "\" button-width=\"" + (std::string(buttonTag) == "ui:button" ? "80" : "40") +
           "\" button-count=\"0\" active-button=\"-1\" button-title-list=\"ui." + titles + "\" value=\"" +
           value + "\" " + extra + "/>";
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/// The run-time templates of a fragment, without its wrapper.
std::string templates(const char* name)
{
    const std::string text = fileText(std::string(QRV_RESOURCES_DIR) + "/UI/" + name);
    const size_t begin = text.find("<templates>");
    const size_t end = text.find("</templates>");
    return begin == std::string::npos || end == std::string::npos ? ""
                                                                  : text.substr(begin + 11, end - begin - 11);
}

} // namespace

int qrv::shots::selectorScene(const std::string& folder)
{
    registerShotCreators();
    static const bool ready = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    if (!ready) return 1;
    treec::TreeIncludeReader reader = [](const std::string& name, std::string& text, std::string& error)
    {
        text = fileText(std::string(QRV_RESOURCES_DIR) + "/" + name);
        if (text.empty()) error = "cannot read";
        return !text.empty();
    };

    const std::string shared = "<tree><content name=\"font\"><font name=\"compact\"><core:object "
                               "name=\"regular\" is-font-style=\"true\" "
                               "file=\"../../../Gfx/Fonts/compact.fnt\"/></font></content><content "
                               "name=\"is\"><imageset name=\"button\" "
                               "file=\"../../../Gfx/Imagesets/button.is\"/><imageset name=\"shadow\" "
                               "file=\"../../../Gfx/Imagesets/shadow.is\"/><imageset name=\"shadowhard\" "
                               "file=\"../../../Gfx/Imagesets/shadowhard.is\"/></content></tree>";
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

    std::vector<uint8_t> sharedBytes, editorBytes;
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(shared, "selector-shared.xml", sharedBytes, errors, nullptr,
                                       &reader) ||
        !treec::CTreeCompiler::compile(editor, "selectors.xml", editorBytes, errors, nullptr, &reader))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        return 1;
    }
    auto* sharedRoot = new CObject();
    sharedRoot->initAsRoot(qrvEventRegistryInit());
    std::unique_ptr<CObject, void (*)(CObject*)> sharedOwner(sharedRoot, [](CObject* o) { o->destroy(); });
    if (!loadBytes(sharedRoot, sharedBytes)) return 1;
    CObject* savedShared = qrvSharedObject;
    qrvSharedObject = sharedRoot;
    struct SRestore
    {
        CObject* saved;
        ~SRestore() { qrvSharedObject = saved; }
    } restore{savedShared};

    bool ok = true;
    for (const double scale : {1.0, 2.0})
    {
        auto* root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        std::unique_ptr<CObject, void (*)(CObject*)> owner(root, [](CObject* o) { o->destroy(); });
        if (!loadBytes(root, editorBytes)) return 1;
        auto* scheme = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
        const uint32_t words[2] = {1, 0};
        if (scheme == nullptr || scheme->applyScheme(reinterpret_cast<const uint8_t*>(words), 8) != nullptr)
        {
            std::fprintf(stderr, "no palette\n");
            return 1;
        }
        auto* view = dynamic_cast<CView*>(root->findObject(CString("selectors")));
        auto* sharedData =
            dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        if (view == nullptr || sharedData == nullptr) return 1;
        view->viewArea()->setWindowScale(scale, scale);
        if (CError* e = view->updateViewArea()) qrvFreeError(e);
        CLinearBitmap shot;
        drawTree(*view, sharedData, shot, 200, 170);
        char name[64];
        std::snprintf(name, sizeof name, "/controls-selectors-s%g.png", scale);
        ok &= writeStrip(folder + name, {&shot});
    }
    return ok ? 0 : 1;
}
