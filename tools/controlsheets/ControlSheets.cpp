// Pictures of the alternative readout at window scales 1 and 2: idle, overflowing with its dots,
// hovered, and edited with the caret and with a selection. Usage: qrv_control_sheets <folder>.
#include <cstdio>
#include <filesystem>
#include <string>

#include "ReadOutAltScene.h"
#include "tools/png/QrvPng.h"

using namespace qrv;
using namespace qrv::scene;

namespace
{

// One field of the sheet. The name becomes the XML name attribute and later the key for
// scene.field(), while attrs is pasted unchanged into the same tag, so it must be valid XML
// attribute text.
struct SRow
{
    const char* name;
    const char* attrs;
};

// The rows "hover", "caret", "selection" and "edit-overflow" are also looked up by literal name in
// writeSheet() to receive input, so renaming one here means changing it there too.
const SRow kRows[] = {
    {"idle", "title=\"Gain 0.0 dB\""},
    {"centred", "title=\"Centred\" text-alignment=\"center\" text-alignment-v=\"center\""},
    {"overflow", "title=\"Left and right channels, summed to mono\""},
    {"hover", "title=\"Hovered\""},
    {"caret", "title=\"Caret after Gain\" word-break-chars=\" \""},
    {"selection", "title=\"Select the second word\" word-break-chars=\" \""},
    {"edit-overflow", "title=\"Left and right channels, summed to mono\""},
    {"missing", "title=\"Glyph \xe2\x98\x83 stand-in\""},
};

// Builds the argument map for one key press; both modifiers are always stored, as 0 or 1.
CAttrMap keyArgs(int32_t code, bool ctrl, bool shift)
{
    CAttrMap a;
    qrvAttrStore(*qrvAttrMapGet(a, "keycode"), CAttrValue::ofInt(code));
    qrvAttrStore(*qrvAttrMapGet(a, "is-ctrl"), CAttrValue::ofInt(ctrl ? 1 : 0));
    qrvAttrStore(*qrvAttrMapGet(a, "is-shift"), CAttrValue::ofInt(shift ? 1 : 0));
    return a;
}

// Returns false if the scene fails to load or lay out, or if the PNG can't be written. Errors from
// the simulated inputs are only logged, and the sheet is still drawn.
bool writeSheet(const std::filesystem::path& folder, double scale)
{
    std::string fields;
    for (const SRow& row : kRows)
        fields +=
            std::string("<ui:readout-alt name=\"") + row.name +
            "\" font-name=\"ui.font\" placement=\"top\" width=\"180\" height=\"22\" outer-border=\"T6 L10\" "
            "inner-border=\"LR4\" text-color=\"Text\" " +
            row.attrs + "/>";
    const int width = 200;
    // Each row takes its height of 22 plus the 6 of top border, and the last 6 leaves a margin
    // below. Eight rows give 8 * 28 + 6 = 230.
    const int height = int(std::size(kRows)) * 28 + 6;
    std::string error;
    CReadOutAltScene scene(fields, width, height, error);
    if (error.empty()) error = scene.layout(scale);
    if (!error.empty())
    {
        std::fprintf(stderr, "scene: %s\n", error.c_str());
        return false;
    }
    // Inputs as the window would send them.
    scene.field("hover")->onMouseEnter();
    CAttrMap none;
    for (const char* name : {"caret", "selection", "edit-overflow"})
    {
        CReadOutAlt* f = scene.field(name);
        qrvLogAndFreeError(f->onFocus(none));
        CAttrMap end = keyArgs(0xE008, false, false);
        qrvLogAndFreeError(f->onKeyPress(end));
    }
    for (int i = 0; i < 3; ++i)
    {
        CAttrMap left = keyArgs(0xE00B, true, false);
        qrvLogAndFreeError(scene.field("caret")->onKeyPress(left));
    }
    CAttrMap home = keyArgs(0xE007, false, false);
    qrvLogAndFreeError(scene.field("selection")->onKeyPress(home));
    CAttrMap right = keyArgs(0xE00C, true, false);
    qrvLogAndFreeError(scene.field("selection")->onKeyPress(right));
    for (int i = 0; i < 2; ++i)
    {
        CAttrMap select = keyArgs(0xE00C, true, true);
        qrvLogAndFreeError(scene.field("selection")->onKeyPress(select));
    }
    // The inputs came after the first layout, so the tree is laid out again before its rectangles
    // are read for drawing.
    scene.layout(scale);

    const int w = int(width * scale);
    const int h = int(height * scale);
    CLinearBitmap canvas;
    qrvLogAndFreeError(canvas.resize(w, h, true));
    CScenePalette colors;
    // The palette matches "Back" exactly, without the "Panel" prefix views use. An unknown name
    // yields the fallback text colour, not null. The pointer refers into colors, which must
    // outlive the fill.
    const CColor* back = colors.findColor(CString("Back"), 0.0);
    canvas.fillRect(SRect{0, 0, w, h}, back, 255, 1.0);
    SSectorDrawContext context = CReadOutAltScene::context(canvas, w, h);
    for (const SRow& row : kRows)
    {
        CReadOutAlt* f = scene.field(row.name);
        // The field's bounds, so that alignment and cut-off can be judged.
        const SViewAreaRect r = f->viewArea()->totalRect();
        // Subtracting 1 makes x1 and y1 the last column and row inside the rectangle: x 10 with
        // width 180 gives 10 and 189.
        const int x0 = int(r.x), y0 = int(r.y), x1 = int(r.x + r.width) - 1, y1 = int(r.y + r.height) - 1;
        canvas.drawHLine(x0, x1, y0, 80, 88, 100, qrvFixedOpacity(1.0));
        canvas.drawHLine(x0, x1, y1, 80, 88, 100, qrvFixedOpacity(1.0));
        canvas.drawVLine(x0, y0, y1, 80, 88, 100, qrvFixedOpacity(1.0));
        canvas.drawVLine(x1, y0, y1, 80, 88, 100, qrvFixedOpacity(1.0));
        scene.prepare(f);
        f->draw(context);
    }
    png::SPngImage image;
    image.pixels = canvas.pixels;
    image.width = w;
    image.height = h;
    // Three colour channels in four-byte pixels: the fourth byte is padding and not alpha.
    image.channels = 3;
    image.pixelBytes = 4;
    image.stride = size_t(canvas.stride);
    // The scale is cut to a whole number, so 1.0 gives "x1" and 2.0 gives "x2". A scale of 1.5
    // would also give "x1" and overwrite the first sheet.
    const std::string file = "readout-alt-x" + std::to_string(int(scale)) + ".png";
    return png::writeFile((folder / file).string().c_str(), image);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: qrv_control_sheets <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    // writeSheet() stands left of && so that a failure at one scale doesn't skip the next.
    for (double scale : {1.0, 2.0})
        ok = writeSheet(folder, scale) && ok;
    return ok ? 0 : 1;
}
