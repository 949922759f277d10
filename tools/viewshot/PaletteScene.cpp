// The "palette" scene of qrv_viewshot: the editor's colour scheme as shipped (Resources/Palette.xml at
// its defaults), every colour's ramp as a strip in tree order with its name in the embedded small font,
// and a sample panel in the flat and the realistic look (colour fill, row gradient, spotlight).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "Core/CStdEventBridge.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "Other/CFont.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CSimpleViews.h"
#include "ShotSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

// Pixels left of each ramp for its name; with one pixel for each of the 256 ramp entries, a strip
// is 190 + 256 = 446 pixels wide.
constexpr int kNameWidth = 190;

/// Draws text with its baseline at y through the glyphs' layer draws, as captions do at scale 1.
void drawName(CLinearBitmap& canvas, CFont& font, const std::string& text, const CColor* ink, int x, int y)
{
    // The pen stays fractional and is rounded only where a glyph is drawn, so rounding errors
    // don't add up: from x = 0, advances of 5.4 land at 0, 5 and 11, not at 0, 5 and 10.
    double pen = x;
    for (const unsigned char c : text)
    {
        // Text is looked up byte by byte, and a byte without a glyph is skipped without moving the
        // pen.
        auto* glyph = const_cast<CImageLayer*>(font.findGlyph(c));
        if (glyph == nullptr) continue;
        SLayerDraw record;
        CLinearBitmap::prepareLayerDraw(record, *glyph->getScaled(1.0), ink, false, 1.0);
        canvas.drawLayer(record, int32_t(std::lround(pen)), y, {0, 0, canvas.width, canvas.height});
        pen += glyph->advance * glyph->invScale;
    }
}

// Appends depth first, a parent before its children, without testing the object passed in. The
// pointers are borrowed and hold only as long as the tree does.
void collectColours(CObject* o, std::vector<CDynamicColor*>& out)
{
    for (CObject* child : o->children())
    {
        if (auto* colour = dynamic_cast<CDynamicColor*>(child)) out.push_back(colour);
        collectColours(child, out);
    }
}

/// The sample panel of one look: the Panel colour, the row gradient, the spotlight.
std::string panelXml(const char* name, bool realistic)
{
    // Both looks hold the same three views, so the same paths work in each; the flat one sets the
    // gradient's opacity to 0 and hides the spotlight, leaving the plain fill.
    return std::string("<ui:view name=\"") + name +
           "\" is-root-view=\"true\" width=\"200\" height=\"120\">"
           "<ui:color-fill name=\"fill\" placement=\"overlay\" width=\"200\" height=\"120\"/>"
           "<ui:gradient-base name=\"gradient\" placement=\"overlay\" width=\"200\" height=\"120\" "
           "mult-top=\"1.0\" "
           "mult-center=\"1.2\" mult-bottom=\"1.0\" draw-opacity=\"" +
           (realistic ? "1.0" : "0") +
           "\"/><ui:spotlight-base name=\"spotlight\" placement=\"overlay\" width=\"200\" height=\"120\" "
           "center-x=\"30%\" center-y=\"20%\" radius=\"160\" brightness=\"1.0\" color=\"SpotlightColor\" "
           "draw-opacity=\"0.45\" is-hidden=\"" +
           (realistic ? "false" : "true") + "\"/></ui:view>";
}

} // namespace

int qrv::shots::paletteScene(const std::string& folder)
{
    registerShotCreators();
    // An empty text counts as unreadable, so a missing include is reported to the compiler as an
    // error instead of passing as an empty fragment.
    treec::TreeIncludeReader reader = [](const std::string& name, std::string& text, std::string& error)
    {
        std::ifstream in(std::string(QRV_RESOURCES_DIR) + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.empty()) error = "cannot read";
        return !text.empty();
    };
    const std::string xml =
        "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
        "<ui:param-bridge name=\"uicolor-palette-bridge\"/><include file=\"Palette.xml\"/>"
        "</core:object>" +
        panelXml("flat", false) + panelXml("realistic", true) + "</tree>";
    // Declared before the tree's owner and therefore destroyed after it, so the bytes outlive the
    // tree loaded from them.
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(xml, "palette-scene.xml", bytes, errors, nullptr, &reader))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        return 1;
    }
    auto* root = new CStdEventBridge();
    root->initAsRoot(qrvEventRegistryInit());
    std::unique_ptr<CObject, void (*)(CObject*)> owner(root, [](CObject* o) { o->destroy(); });
    if (!loadBytes(root, bytes)) return 1;
    auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
    const uint32_t scheme[2] = {1, 0};
    // The two words go in as 8 raw bytes, and null means success. Testing the palette first keeps
    // a failed lookup from being dereferenced.
    if (palette == nullptr || palette->applyScheme(reinterpret_cast<const uint8_t*>(scheme), 8) != nullptr)
    {
        std::fprintf(stderr, "no palette\n");
        return 1;
    }

    // Every name once, in tree order: the name, then its ramp from entry 0 (left) to 255 (right).
    std::vector<CDynamicColor*> colours;
    collectColours(palette, colours);
    std::set<std::string> seen;
    std::vector<std::pair<std::string, const CColor*>> ramps;
    for (CDynamicColor* c : colours)
    {
        const std::string name = qrvStringToUtf8(c->name);
        // A name seen before fails the insert and adds no second row. Only a pointer to the ramp
        // is kept, so the tree must live until the strips are drawn.
        if (seen.insert(name).second) ramps.emplace_back(name, palette->findColor(c->name, 0.0));
    }
    static const bool tableAdded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    CFont font;
    // If the resource table was not added, no load is tried and the error is null; the check after
    // this block then ends the scene.
    if (CError* e = tableAdded ? font.load(CString("../../../Gfx/Fonts/small.fnt")) : nullptr)
    {
        qrvFreeError(e);
        std::fprintf(stderr, "the small font does not load\n");
        return 1;
    }
    if (!tableAdded) return 1;
    const int ascent = int(std::ceil(font.ascent));
    // An ascent of 9.2 and a descent of 2.5 give 10 + 3 + 2 = 15 pixels: one spare above the text
    // and one below, which the ramp leaves free as a separating line.
    const int rowHeight = ascent + int(std::ceil(font.descent)) + 2;
    CColor ink;
    qrvBuildLinearRamp(ink, 20, 20, 24);
    // Rounds up, so 7 ramps give 4 rows per column with the last one blank. Both strips get the
    // same size, which writeStrip relies on.
    const int half = int(ramps.size() + 1) / 2;
    CLinearBitmap strips[2];
    for (int column = 0; column < 2; ++column)
    {
        strips[column].resize(kNameWidth + 256, half * rowHeight, true);
        for (int i = 0; i < half; ++i)
        {
            const size_t index = size_t(column * half + i);
            const uint8_t* table = index < ramps.size() ? ramps[index].second->table() : nullptr;
            for (int y = 0; y < rowHeight; ++y)
                for (int x = 0; x < kNameWidth + 256; ++x)
                {
                    uint8_t* p = strips[column].pixelAt(x, i * rowHeight + y);
                    // The ramp runs from entry 0 at x = 190 to entry 255 at x = 445; a row past
                    // the last name has no table and stays background.
                    const bool ramp = table != nullptr && x >= kNameWidth && y < rowHeight - 1;
                    for (int k = 0; k < 3; ++k)
                        p[k] = ramp ? table[(x - kNameWidth) * 4 + k] : (i % 2 != 0 ? 236 : 250);
                    p[3] = 255;
                }
            if (index < ramps.size())
                drawName(strips[column], font, ramps[index].first, &ink, 3, i * rowHeight + 1 + ascent);
        }
    }
    bool ok = writeStrip(folder + "/palette-ramps.png", {&strips[0], &strips[1]});

    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
    const CColor* panel = palette->findColor(CString("Panel"), 0.0);
    const uint8_t* tone = panel->table() + 4 * 255;
    CLinearBitmap looks[2];
    int i = 0;
    for (const char* look : {"flat", "realistic"})
    {
        auto* view = dynamic_cast<CView*>(root->findObject(CString(look)));
        auto* fill =
            dynamic_cast<CColorFill*>(root->findObject(CString((std::string(look) + ".fill").c_str())));
        if (view == nullptr || fill == nullptr) return 1;
        qrvBuildLinearRamp(fill->fill, tone[0], tone[1], tone[2]);
        // Layout has to come before drawTree, which takes the picture's size from the view's
        // region. A layout error is dropped and the view is still drawn.
        if (CError* e = view->updateViewArea()) qrvFreeError(e);
        drawTree(*view, shared, looks[i++], 230, 200);
    }
    // Runs even when the ramps could not be written, so one failed file doesn't cost the other;
    // the return value still reports it.
    ok &= writeStrip(folder + "/palette-panels.png", {&looks[0], &looks[1]});
    return ok ? 0 : 1;
}
