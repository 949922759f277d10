// The "frames" scene of qrv_viewshot: frames at window scales 1, 1.5 and 2: a bordered panel, a caption gap,
// corners only, a textured centre with an offset, a plain fill, the error window and the status line. The
// frame images are raw layers at scale 1, so every scale goes through the prepare pass.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CStdEventBridge.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CImageSetObject.h"
#include "ShotSupport.h"

using namespace qrv;

namespace
{

constexpr int kCorner = 10; // corner side at scale 1

/// One raw layer (scaled by the prepare pass) of w x h from a coverage function.
template <class F> CImage* rawImage(int w, int h, F coverage)
{
    // One byte per pixel, row after row without padding. Coverage is clamped to 0..1 and rounded:
    // 0.55 becomes 140.25, plus 0.5 is 140.75, stored as 140.
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] =
                uint8_t(std::clamp(coverage(x, y), 0.0, 1.0) * 255.0 + 0.5);
    auto* layer = qrvNew<CImageLayer>();
    CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, -1, px.data(), 8, 1.0, 0.0);
    // The layer gets its own copy of the pixels, since `px` ends with this function.
    layer->rowData.setCount(int32_t(px.size()));
    std::copy(px.begin(), px.end(), layer->rowData.data());
    auto* image = qrvNew<CImage>();
    image->layers.add(layer);
    return image;
}

/// The nine frame images: rounded corners with a 2-pixel rim, rim edges, a checked centre texture.
void buildFrameSet(CImageSet& set)
{
    // 9.5, the distance from the centre of the rounding to the middle of the outermost pixel.
    const double r = kCorner - 0.5;
    // `d` is the distance inwards from the outer edge, so the pixels at 0 and 1 form the bright
    // rim.
    auto rim = [](double d) { return d < 2 ? 1.0 : 0.55; }; // bright rim, darker inside
    // `cx` is 0 for left and 1 for right, `cy` is 0 for top and 1 for bottom.
    auto corner = [&](int cx, int cy)
    {
        return rawImage(kCorner, kCorner,
                        [&, cx, cy](int x, int y)
                        {
                            // Distances run from the inner end of the image, so the round side
                            // faces outwards: on the left, x = 0 gives 9.5 and x = 9 gives 0.5; on
                            // the right it is the reverse.
                            const double dx = cx == 0 ? kCorner - 0.5 - x : x + 0.5;
                            const double dy = cy == 0 ? kCorner - 0.5 - y : y + 0.5;
                            const double d = std::sqrt(dx * dx + dy * dy);
                            // Fades the edge over one pixel. In the top left corner image, pixel
                            // (0, 0) lies 13.4 away and gets 0; pixel (0, 9) lies 9.51 away and
                            // gets about 0.49; pixel (9, 9) is well inside and gets 0.55.
                            return (r - d + 0.5) > 0 ? std::min(1.0, r - d + 0.5) * rim(r - d) : 0.0;
                        });
    };
    // The index fixes the part of the frame. An edge image does not change along its edge, so 2
    // pixels in that direction are enough.
    set.setImage(0, rawImage(2, kCorner, [&](int, int y) { return rim(kCorner - 1 - y); })); // bottom
    set.setImage(1, rawImage(kCorner, 2, [&](int x, int) { return rim(x); }));               // left
    set.setImage(2, rawImage(kCorner, 2, [&](int x, int) { return rim(kCorner - 1 - x); })); // right
    set.setImage(3, rawImage(2, kCorner, [&](int, int y) { return rim(y); }));               // top
    // Corners follow as bottom left, bottom right, top left and top right.
    set.setImage(4, corner(0, 1));
    set.setImage(5, corner(1, 1));
    set.setImage(6, corner(0, 0));
    set.setImage(7, corner(1, 0));
    // Squares of 4 pixels: (0, 0) gives 0.5 and (4, 0) gives 0.75. Four squares per side is an
    // even number, so the pattern continues without a seam when repeated.
    set.setImage(8, rawImage(16, 16, [](int x, int y) { return ((x / 4 + y / 4) & 1) ? 0.75 : 0.5; }));
}

} // namespace

int qrv::shots::frameScene(const std::string& folder)
{
    registerShotCreators();

    CImageSet set;
    buildFrameSet(set);
    // The image set goes through a real file because the tree below names it by path.
    const std::string setPath = folder + "/frame-shots.set";
    CString file;
    qrvStringFromUtf8(file, setPath.c_str());
    // The text has to be taken from the error before the error is freed.
    if (CError* e = set.save(file))
    {
        std::fprintf(stderr, "%s\n", qrvStringToUtf8(qrvErrorText(e)).c_str());
        qrvFreeError(e);
        return 1;
    }

    const std::string frame = "image-set=\"frame\" has-borders=\"true\" has-center=\"true\" ";
    // Three root views, whose names are the ones the drawing loop looks up. "fill" gets the image
    // set without the border and centre attributes of the others.
    const std::string windows =
        "<ui:view name=\"frames\" is-root-view=\"true\" width=\"420\" height=\"90\">"
        "<ui:frame-base name=\"panel\" placement=\"left\" width=\"80\" height=\"60\" " +
        frame +
        "/>"
        "<ui:frame-base name=\"captioned\" placement=\"left\" width=\"80\" height=\"60\" "
        "path-caption=\".caption\" " +
        frame +
        "><ui:view name=\"caption\" placement=\"top\" width=\"30\" height=\"6\" title=\"Caption\"/>"
        "</ui:frame-base>"
        "<ui:frame-base name=\"corners\" placement=\"left\" width=\"80\" height=\"60\" "
        "has-corners-only=\"true\" " +
        frame +
        "/>"
        "<ui:frame-base name=\"textured\" placement=\"left\" width=\"80\" height=\"60\" "
        "is-textured-background=\"true\" textured-background-offset-x=\"3\" " +
        frame +
        "/>"
        "<ui:frame-base name=\"fill\" placement=\"left\" width=\"60\" height=\"60\" image-set=\"frame\"/>"
        "</ui:view>"
        "<ui:win-error-message name=\"error\" is-root-view=\"true\" width=\"160\" height=\"60\" "
        "is-window-draggable=\"true\" title-message=\"Something failed\" " +
        frame +
        "/>"
        "<ui:view name=\"main\" is-root-view=\"true\" width=\"200\" height=\"60\">"
        "<ui:status-line-controller name=\"status\" placement=\"bottom\" width=\"200\" height=\"16\" " +
        frame + "/></ui:view>";

    bool ok = true;
    // Each scale starts from a newly loaded tree, so no state carries over from the one before.
    for (const double scale : {1.0, 1.5, 2.0})
    {
        // Declared outside the load call so that whatever loadXml() leaves in it lasts until after
        // root->destroy().
        std::vector<std::vector<uint8_t>> kept;
        CObject* root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        if (!loadXml(root, kept,
                     "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                     "<shot:palette name=\"palette\"/></core:object><imageset name=\"frame\" file=\"" +
                         setPath + "\"/>" + windows + "</tree>",
                     "frame-shots.xml"))
            return 1;
        auto* palette = dynamic_cast<shots::CShotPalette*>(root->findObject(CString("ui.palette")));
        auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        palette->add("Panel", 90, 130, 200, false);
        char suffix[32];
        // %g drops trailing zeros, which gives file names such as "frames-error-s1.png" and
        // "frames-error-s1.5.png".
        std::snprintf(suffix, sizeof suffix, "-s%g.png", scale);
        for (const char* name : {"frames", "error", "main"})
        {
            auto* v = dynamic_cast<CView*>(root->findObject(CString(name)));
            // The scale must be set before the update, so that the area is worked out for it and
            // not for the previous one.
            v->viewArea()->setWindowScale(scale, scale);
            qrvFreeError(v->updateViewArea());
            CLinearBitmap picture;
            drawTree(*v, shared, picture, 235, 205);
            // A failed write is remembered, but the remaining pictures are still made.
            ok &= writeStrip(folder + "/frames-" + name + suffix, {&picture});
        }
        root->destroy();
    }
    // Each pass of the loop loads the set again, so the file can go only now.
    std::remove(setPath.c_str());
    return ok ? 0 : 1;
}
