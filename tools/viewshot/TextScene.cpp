// The "text" scene of qrv_viewshot: text views with the generated fonts at window scales 1, 1.5 and 2:
// every markup tag and alignment, wrapped and unwrapped; disabled and rule paragraphs; a list with
// hover, selection, sub-list arrows and the remove glyph; shadowed captions.
#include <cstdio>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "Core/CStdEventBridge.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CUICreatorTable.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "ShotSupport.h"

using namespace qrv;

namespace
{

/// Tag "shot:list": the items of "items" (separated by "|"); item "sub-list-item" opens a sub-list.
class CShotList : public CDynListObject
{
public:
    // Splits the "items" attribute at each bar. "Warm|Cold" has its bar at 4, so the first piece
    // is characters 0 to 3 and the second starts at 5 and runs to the end. The list id is ignored,
    // so a sub-list gets the same items as the list that opened it.
    CError* getListItems(int32_t, CStringList& items) override
    {
        const std::string all = qrvStringToUtf8(getAttrString("items"));
        size_t start = 0;
        // The test is <= so that an empty last piece still counts: "a|" leaves start at 2, equal
        // to the size, and adds one empty item. For the same reason an empty attribute gives one
        // empty item, not none.
        while (start <= all.size())
        {
            const size_t bar = all.find('|', start);
            // Without a further bar the count passed to substr is npos, which takes the rest of
            // the string; subtracting start from it would be pointless but for a found bar it
            // gives the length.
            qrvStringListAdd(
                items, CString(all.substr(start, bar == std::string::npos ? bar : bar - start).c_str()));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return nullptr;
    }
    // The root asks for its own list and gets id 0. Below that, the item equal to "sub-list-item"
    // opens list 1 and the others return -1 for no sub-list. With the scene's value of 1, item 1
    // returns 1 and item 2 returns -1.
    int32_t getSubListId(int32_t listId, int32_t item) override
    {
        if (listId == kDynListRoot) return 0;
        return item == getAttrInt("sub-list-item") ? 1 : -1;
    }
};

// Holds what the views address as shared::font.base and shared::is.button, so the object names
// here and those references must change together. Italic names the same file as regular, and
// bold-italic the same file as bold, so the tree brings no separate slanted font.
const char* const kSharedTree =
    "<tree><core:object name=\"font\"><font name=\"base\">"
    "<core:object name=\"regular\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold-italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"superscript\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/small.fnt\"/>"
    "</font></core:object>"
    "<core:object name=\"is\"><imageset name=\"button\" "
    "file=\"../../../Gfx/Imagesets/button.is\"/></core:object>"
    "</tree>";

// Pastes its arguments into the XML without escaping, so they must hold no double quote, ampersand
// or angle bracket; the text markup passes because it uses square brackets. An attribute already
// written here must not come again in attrs, since XML forbids the same attribute twice on a tag.
std::string textView(const std::string& name, const std::string& attrs, const std::string& title)
{
    return "<ui:textview name=\"" + name +
           "\" placement=\"top\" font-name=\"shared::font.base\" "
           "text-color=\"Text\" text-color1=\"Accent1\" text-color2=\"Accent2\" is-read-only=\"true\" " +
           attrs + " title=\"" + title + "\"/>";
}

// Returns three sibling root views without a common parent; textScene wraps them in a tree tag and
// finds them by the names markup, list and captions.
std::string windows()
{
    const std::string tags =
        "[B]Bold[/B] [I]italic[/I] [B][I]both[/I][/B] [C1]accent one[/C1] "
        "[C2]accent two[/C2] x[SUP]2[/SUP] [IMG=is.button#Lamp:Action] lamp[BR]after a break";
    // One sentence serves the four wrapped views and the unwrapped one, so the pictures differ
    // only by wrapping and alignment.
    const std::string words =
        "Drive sets the input level of every band; the ceiling limits what leaves the chain.";
    // The height is the sum of the views stacked from the top: 70 for the tags, 4 times 36 for the
    // alignments, 18 unwrapped and 30 for the middle one make 262. A view added or resized below
    // needs this number changed as well.
    std::string markup = "<ui:view name=\"markup\" is-root-view=\"true\" width=\"240\" height=\"262\">";
    markup += textView("tags", "width=\"240\" height=\"70\" is-text-wrapped=\"true\" text-alignment=\"left\"",
                       tags);
    for (const char* align : {"left", "right", "center", "justify"})
        markup +=
            textView(std::string("wrap-") + align,
                     std::string("width=\"240\" height=\"36\" is-text-wrapped=\"true\" text-alignment=\"") +
                         align + "\"",
                     words);
    markup += textView("unwrapped", "width=\"240\" height=\"18\" text-alignment=\"left\"", words);
    markup += textView("middle",
                       "width=\"240\" height=\"30\" text-alignment=\"center\" text-alignment-v=\"middle\"",
                       "centred both ways");
    markup += "</ui:view>";

    // The popup takes its paragraphs from the shot:list object through text-source, which is the
    // path list.items, so renaming either the root view or the list breaks the link. The items
    // include one marked [N/A] for the disabled look and one made of the HR image for the rule.
    std::string list =
        "<ui:view name=\"list\" is-root-view=\"true\" width=\"150\" height=\"150\">"
        "<shot:list name=\"items\" items=\"Session Bank|Factory ROM|[N/A]Unavailable|"
        "[IMG=is.button#HR:Action]|Warm|Cold|Bright\" sub-list-item=\"1\"/>"
        "<ui:textview name=\"popup\" placement=\"top\" width=\"150\" height=\"150\" "
        "font-name=\"shared::font.base\" text-source=\"list.items\" dynamic-list-parent-id=\"-1\" "
        "text-color=\"Text\" paragraph-hover-color=\"Hover\" paragraph-select-color=\"Selection\" "
        "paragraph-select-text-color=\"SelectionText\" is-paragraph-hoverable=\"true\" "
        "is-paragraph-selectable=\"true\" selected-paragraph=\"4\" is-read-only=\"true\" "
        "text-alignment=\"left\" paragraph-spacing=\"2\" disabled-paragraph-opacity=\"0.33\" "
        "is-paragraph-removable=\"true\" remove-paragraph-image-set=\"shared::is.button\" "
        "remove-paragraph-glyph=\"GlyphCloseSm\"/></ui:view>";

    // Three captions of height 20 fill the 60 of the root. The first has no shadow-color, so it
    // serves as the comparison for the shadowed ones.
    std::string captions = "<ui:view name=\"captions\" is-root-view=\"true\" width=\"160\" height=\"60\">"
                           "<ui:caption name=\"plain\" placement=\"top\" width=\"160\" height=\"20\" "
                           "font-name=\"shared::font.base\" text-color=\"Text\" title=\"Plain caption\"/>"
                           "<ui:caption name=\"shadow\" placement=\"top\" width=\"160\" height=\"20\" "
                           "font-name=\"shared::font.base\" text-color=\"Text\" shadow-color=\"Shadow\" "
                           "title=\"Shadowed caption\"/>"
                           "<ui:caption name=\"right\" placement=\"top\" width=\"160\" height=\"20\" "
                           "font-name=\"shared::font.base\" text-color=\"Accent1\" shadow-color=\"Shadow\" "
                           "text-alignment=\"right\" title=\"Right [IMG=is.button#Lamp:Action]\"/></ui:view>";
    return markup + list + captions;
}

} // namespace

int qrv::shots::textScene(const std::string& folder)
{
    // The row with the empty name closes the table, because the registering call is given no
    // count.
    static const qrvCreatorEntry table[] = {
        {"shot:list", qrvCreateObject<CShotList>, CObject::classSetup},
        {"", nullptr, nullptr},
    };
    registerShotCreators();
    // The initialiser of a static local runs once, so a second call of the scene does not register
    // the tag again. The comma expression only turns the call into a value to store.
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;
    // The fonts must be in the resource map before the shared tree is loaded, since that tree
    // names the font files.
    if (!qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable))
    {
        std::fprintf(stderr, "qrv_viewshot: the embedded fonts do not load\n");
        return 1;
    }

    bool ok = true;
    for (const double scale : {1.0, 1.5, 2.0})
    {
        // Holds the compiled descriptions that the trees are loaded from. It is declared before
        // both trees and outlives their destruction at the end of the pass.
        std::vector<std::vector<uint8_t>> kept;
        // The shared tree (fonts and image sets) is a tree of its own, as in the product.
        CObject* sharedRoot = new CStdEventBridge();
        sharedRoot->initAsRoot(qrvEventRegistryInit());
        if (!loadXml(sharedRoot, kept, kSharedTree, "text-shared.xml")) return 1;
        // The shared tree has to be in place before the view tree loads, because the views refer
        // to it with shared:: names. The former pointer is kept so that each scale leaves the
        // global as it found it.
        CObject* savedShared = qrvSharedObject;
        qrvSharedObject = sharedRoot;
        CObject* root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        // The palette and the window data are loaded ahead of the views, so the ramps can be
        // filled in before any view that uses them exists.
        if (!loadXml(root, kept,
                     "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                     "<shot:palette name=\"palette\"/></core:object></tree>",
                     "text-ui.xml"))
            return 1;
        auto* palette = dynamic_cast<shots::CShotPalette*>(root->findObject(CString("ui.palette")));
        auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        // The views write short names such as Text and Hover, while the palette holds them with
        // Panel in front, as PanelText and PanelHover. Action, used by the image markup, is
        // entered under its bare name.
        palette->add("Panel", 40, 44, 52, false);
        palette->add("PanelText", 25, 28, 40, false);
        palette->add("PanelAccent1", 220, 110, 0, false);
        palette->add("PanelAccent2", 0, 110, 210, false);
        palette->add("PanelHover", 70, 80, 100, false);
        palette->add("PanelSelection", 60, 110, 190, false);
        palette->add("PanelSelectionText", 255, 255, 255, false);
        palette->add("PanelShadow", 120, 170, 255, false);
        palette->add("Action", 255, 200, 80, true);
        if (!loadXml(root, kept, "<tree>" + windows() + "</tree>", "text-shots.xml")) return 1;

        char suffix[32];
        // The %g format drops trailing zeros, so the three scales give -s1.png, -s1.5.png and
        // -s2.png.
        std::snprintf(suffix, sizeof suffix, "-s%g.png", scale);
        for (const char* name : {"markup", "list", "captions"})
        {
            auto* v = dynamic_cast<CView*>(root->findObject(CString(name)));
            // The scale is set before the areas are updated, so that the layout is computed for
            // it.
            v->viewArea()->setWindowScale(scale, scale);
            qrvFreeError(v->updateViewArea());
            if (std::string(name) == "list")
            {
                // The pointer rests on the first item: it is hovered and shows the remove glyph.
                auto* popup = dynamic_cast<CTextView*>(root->findObject(CString("list.popup")));
                // The wrapper must be laid out first, since the pointer position below is taken
                // from the top and height of paragraph 0.
                popup->textWrapper->updateLayout();
                const STextParagraph& first = popup->textWrapper->paragraphAt(0);
                // Places the pointer 10 units in from the left edge and halfway down the first
                // paragraph. With the view at y 0, a top of 0 and a height of 16, that is y 8.
                popup->pendingHoverX = popup->viewArea()->totalRect().x + 10.0;
                popup->pendingHoverY = popup->viewArea()->totalRect().y + first.top + first.height * 0.5;
                popup->prepareDraw();
                popup->updateRegions();
            }
            CLinearBitmap picture;
            drawTree(*v, shared, picture, 235, 205);
            // The & form does not short-circuit: after one failed picture the rest are still
            // written, and the failure shows in the return value.
            ok &= writeStrip(folder + "/text-" + name + suffix, {&picture});
        }
        // The view tree goes first, while the shared tree it refers to still exists. The global is
        // put back before the shared tree is destroyed, so it does not point at a dead object.
        root->destroy();
        qrvSharedObject = savedShared;
        sharedRoot->destroy();
    }
    return ok ? 0 : 1;
}
