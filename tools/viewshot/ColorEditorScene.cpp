// The "color-editor" scene of qrv_viewshot: the colour picker over the shipped colour scheme with the
// embedded "colorpicker" pictures (the field's white and black fades over the hue fill, the hue strip,
// both marks), a colour chosen from the list, a tone typed into its readout and the colour loaded again.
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
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CColorPicker.h"
#include "ShotSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

/// The row of a slider: a view that holds the slider's UI parameter.
class CShotSliderRow : public CView, public CUIParamUpdateHandler
{
};

// Set as the readout's title and later printed beside the tone the colour reports, so the output
// shows both.
const char* const kTone = "3a8fd0";

// `extra` is pasted in as ready attribute text, here placement, size and tiling. Nothing is
// escaped, so the arguments must already be valid inside XML.
std::string picture(const char* name, const char* range, const char* extra)
{
    return std::string("<ui:picture name=\"") + name + "\" image-set=\"colorpicker\" image-set-range=\"" +
           range + "\" " + extra + "/>";
}

// The child has to be called "ui-param", because the picker's attributes refer to it by paths such
// as ".rows.brightness.ui-param". Its range runs from 0 to 1.
std::string sliderRow(const char* name)
{
    return std::string("<shot:slider-row name=\"") + name +
           "\"><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
           "simple-max-value=\"1\"/></shot:slider-row>";
}

// The picker finds its parts by path, and each path follows the `name` attributes of the nested
// elements: ".grad-frame.grad.selector" is the picture "selector" in "grad" in "grad-frame".
// Renaming or moving an element means changing the picker's attribute as well, and the lookups in
// colorEditorScene() if they pass through it. The list and the rows are hidden 1 by 1 views: the
// picker needs them to work with, but they are not part of the picture.
std::string editorXml()
{
    // The sizes add up: a gap of 8, the field of 256, another gap of 8 and the strip of 32 make
    // 304 of the 312 wide view, and 8 plus 256 make 264 of its 272 height, which leaves 8 at the
    // right and at the bottom.
    return "<ui:view name=\"editor\" is-root-view=\"true\" width=\"312\" height=\"272\">"
           "<ui:color-picker name=\"picker\" placement=\"overlay\" width=\"312\" height=\"272\" "
           "brightness-param=\".rows.brightness.ui-param\" "
           "color-fill=\".grad-frame.grad.color-fill\" color-list=\"ui.palette.color-list\" "
           "color-list-object=\".list\" color-readout=\".rows.tone.readout\" "
           "contrast-param=\".rows.contrast.ui-param\" edit-group-brightness=\".rows.brightness\" "
           "edit-group-contrast=\".rows.contrast\" edit-group-enabled=\".rows.enabled\" "
           "edit-group-opacity=\".rows.opacity\" edit-group-tone=\".rows.tone\" "
           "enabled-checkbox=\".rows.enabled.button\" grad=\".grad-frame.grad\" "
           "grad-selector=\".grad-frame.grad.selector\" opacity-param=\".rows.opacity.ui-param\" "
           "spec=\".spec-frame.spec\" spec-selector=\".spec-frame.spec.selector\" "
           "update-timer=\".update-timer\">"
           "<core:object name=\"update-timer\"/>"
           "<ui:textview name=\"list\" text-source=\"ui.palette.color-list\" separator-char=\";\" "
           "is-paragraph-selectable=\"true\" selected-paragraph=\"1\" placement=\"overlay\" width=\"1\" "
           "height=\"1\" is-hidden=\"true\"/>"
           "<ui:view name=\"grad-frame\" placement=\"left\" width=\"256\" height=\"256\" left-gap=\"8\" "
           "top-gap=\"8\"><ui:picture name=\"grad\" placement=\"overlay\" width=\"256\" height=\"256\">"
           "<ui:color-fill name=\"color-fill\" placement=\"overlay\" width=\"256\" height=\"256\"/>" +
           picture("white", "GradWhite",
                   "placement=\"overlay\" width=\"256\" height=\"256\" is-tiling-y=\"true\"") +
           picture("black", "GradBlack",
                   "placement=\"overlay\" width=\"256\" height=\"256\" is-tiling-x=\"true\"") +
           picture("selector", "GradSelector", "placement=\"overlay\" width=\"30\" height=\"30\"") +
           "</ui:picture></ui:view>"
           "<ui:view name=\"spec-frame\" placement=\"left\" width=\"32\" height=\"256\" left-gap=\"8\" "
           "top-gap=\"8\">" +
           "<ui:picture name=\"spec\" image-set=\"colorpicker\" image-set-range=\"Spectrum\" "
           "placement=\"overlay\" width=\"32\" height=\"256\" is-tiling-x=\"true\">" +
           picture("selector", "SpectrumSelector", "placement=\"overlay\" width=\"32\" height=\"512\"") +
           "</ui:picture></ui:view>"
           "<ui:view name=\"rows\" placement=\"overlay\" width=\"1\" height=\"1\" is-hidden=\"true\">" +
           sliderRow("brightness") + sliderRow("contrast") + sliderRow("opacity") +
           "<ui:view name=\"enabled\"><ui:view name=\"button\"/></ui:view>"
           "<ui:view name=\"tone\"><ui:view name=\"readout\"/></ui:view>"
           "</ui:view></ui:color-picker></ui:view>";
}

} // namespace

// Compiles two trees in memory, loads them under one root, drives the picker through its list and
// readout, and draws the result. Returns 0 when the picture was written and 1 for a failure on the
// way.
int qrv::shots::colorEditorScene(const std::string& folder)
{
    // The creators must be known before the trees are loaded, since both use tags that are
    // registered here.
    registerShotCreators();
    // Static storage keeps the rows valid after the scene has returned.
    static const qrvCreatorEntry rows[] = {
        {"shot:slider-row", qrvCreateView<CShotSliderRow>, CView::classSetup},
        {"", nullptr, nullptr},
    };
    // Runs once per process, so calling the scene again does not register anything twice. The
    // comma drops the result of the first call; `ready` holds only that of adding the resource
    // table.
    static const bool ready =
        (qrvRegisterCreatorTable(rows), qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable));
    if (!ready) return 1;
    // Resolves include names against the resource folder, here for "Palette.xml". Only the text is
    // tested, so an empty file counts as unreadable just like a missing one.
    treec::TreeIncludeReader reader = [](const std::string& name, std::string& text, std::string& error)
    {
        std::ifstream in(std::string(QRV_RESOURCES_DIR) + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.empty()) error = "cannot read";
        return !text.empty();
    };
    // Compiled as two trees because work is needed between loading them: the editor refers to
    // "ui.palette.color-list", so the palette is loaded and given its scheme first. The second
    // compile is skipped if the first fails, and one message at most is printed.
    std::vector<uint8_t> palette, editor;
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(
            "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:param-bridge name=\"uicolor-palette-bridge\"/><include file=\"Palette.xml\"/></core:object>"
            "<imageset name=\"colorpicker\" file=\"../../../Gfx/Imagesets/colorpicker.is\"/></tree>",
            "color-editor-palette.xml", palette, errors, nullptr, &reader) ||
        !treec::CTreeCompiler::compile("<tree>" + editorXml() + "</tree>", "color-editor.xml", editor, errors,
                                       nullptr, &reader))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        return 1;
    }
    auto* root = new CStdEventBridge();
    root->initAsRoot(qrvEventRegistryInit());
    // Takes over the root before anything is loaded, so each return below destroys the whole
    // object tree. The deleter calls destroy() instead of using delete.
    std::unique_ptr<CObject, void (*)(CObject*)> owner(root, [](CObject* o) { o->destroy(); });
    if (!loadBytes(root, palette)) return 1;
    auto* scheme = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
    // Handed over as eight raw bytes, two 32-bit words in the byte order of the machine. A null
    // result from applyScheme() counts as success.
    const uint32_t words[2] = {1, 0};
    if (scheme == nullptr || scheme->applyScheme(reinterpret_cast<const uint8_t*>(words), 8) != nullptr)
    {
        std::fprintf(stderr, "no palette\n");
        return 1;
    }
    if (!loadBytes(root, editor)) return 1;
    // These paths follow the names in editorXml(); if one no longer resolves to the expected type,
    // the scene ends with 1.
    auto* view = dynamic_cast<CView*>(root->findObject(CString("editor")));
    auto* picker = dynamic_cast<CColorPicker*>(root->findObject(CString("editor.picker")));
    CObject* readout = root->findObject(CString("editor.picker.rows.tone.readout"));
    if (view == nullptr || picker == nullptr || readout == nullptr) return 1;

    // The first colour of the list whose tone is editable, then a tone typed into its readout: the
    // colour takes it and both marks move to it.
    auto* list = dynamic_cast<CTextView*>(root->findObject(CString("editor.picker.list")));
    if (list == nullptr || list->textWrapper == nullptr) return 1;
    // Tries paragraphs 1 to 399 in turn and stops at the first that gives the picker a colour with
    // an editable tone, leaving that paragraph selected.
    for (int32_t paragraph = 1; paragraph < 400; ++paragraph)
    {
        // The field is written directly, so the change event is posted by hand before the picker's
        // target is read. An error from the event is only freed: what counts is the colour found
        // afterwards.
        list->textWrapper->selectedParagraph = paragraph;
        if (CError* e = list->postEvent(CString("selected-paragraph-changed"), false)) qrvFreeError(e);
        CDynamicColor* colour = picker->targetColor.find();
        if (colour != nullptr && colour->editTone) break;
    }
    // Looked up again because the loop may also have run out without a match; the test below tells
    // the two endings apart.
    CDynamicColor* colour = picker->targetColor.find();
    if (colour == nullptr || !colour->editTone)
    {
        std::fprintf(stderr, "no colour with an editable tone\n");
        return 1;
    }
    // The same two steps as for the list: set the new text, then post the event that announces it.
    if (CError* e = readout->setAttributeText(CString("title"), CString(kTone), true)) qrvFreeError(e);
    if (CError* e = readout->postEvent(CString("text-changed"), false)) qrvFreeError(e);
    // A typed tone moves the marks when the colour is next loaded.
    if (CError* e = picker->loadSelectedColor()) qrvFreeError(e);
    // Prints the tone read back from the colour, so a tone that was not taken shows up in the
    // output even though it does not fail the scene.
    std::printf("color-editor: %s set to %s (tone %s)\n", qrvStringToUtf8(colour->name).c_str(), kTone,
                qrvStringToUtf8(colour->getAttrStringC("tone")).c_str());

    // Brings the view area up to date after all the changes and before drawing, so that the
    // picture shows the final state.
    if (CError* e = view->updateViewArea()) qrvFreeError(e);
    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
    CLinearBitmap shot;
    drawTree(*view, shared, shot, 200, 170);
    // The strip consists of this one picture, and the exit status depends on whether it could be
    // written.
    return writeStrip(folder + "/color-editor.png", {&shot}) ? 0 : 1;
}
