// The "views" scene of qrv_viewshot: views drawn through their sector drawing at window scales 1
// and 2: a colour crossfade and an opacity fade as strips of frames, tiled and aligned images, the
// disabled look and the debug-area highlight.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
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
#include "ShotSupport.h"

using namespace qrv;

namespace
{

/// Fills its region 1 with slot 0 and draws image `image` (tiled or aligned) of the shot set.
class CShotView : public CView
{
public:
    // Fills drawRecord, which draw() hands to drawImage, so a view with an image must be prepared
    // before it is drawn. The shot set is taken over only when the view has no image set of its
    // own.
    bool prepareDraw() override
    {
        if (m_imageSet == nullptr && set != nullptr) m_imageSet = set;
        if (image >= 0) prepareImage(drawRecord, image, false, false, nullptr, 1.0);
        return true;
    }
    void draw(SSectorDrawContext& c) override
    {
        // A darker tone of the ramp behind the images, so they stand out even when disabled.
        if (fill) fillRegion(c, 1, getSlotColor(c, 0), 128);
        // A negative number means no image. The fade and debug views keep that default and show
        // just their fill.
        if (image < 0) return;
        const SViewRegion& r = *region(1);
        if (tile)
        {
            // Tiling starts at the region's own corner and needs no alignment, so this branch
            // leaves before the coordinates are adjusted.
            drawImage(c, drawRecord, SPointI{r.own.x, r.own.y}, 1, true, true);
            return;
        }
        // The point starts at the region's corner and is then moved by the alignment. For the 12
        // pixel disc in a 24 by 36 view at scale 1, the centred place is 6 to the right and 12
        // down.
        SPointI p{r.own.x, r.own.y};
        getAlignedImageCoords(image, false, alignH, alignV, 1, p);
        drawImage(c, drawRecord, p, 1, false, false);
    }
    // Shared by all views of the class and not owned by them; viewScene sets it before it builds a
    // tree.
    static CImageSet* set;
    bool fill = true;
    int32_t image = -1;
    bool tile = false;
    int32_t alignH = 0;
    int32_t alignV = 0;
    SImageDraw drawRecord;
};
CImageSet* CShotView::set = nullptr;

/// A round knob-like image: a disc of slot 1 under a rim of slot 0.
void addDisc(CImageSet& set, int32_t number, int32_t size)
{
    auto* image = qrvNew<CImage>();
    // The disc is added first and takes slot 1, the rim second with slot 0, so the rim lies over
    // the disc.
    for (int layerIndex = 0; layerIndex < 2; ++layerIndex)
    {
        std::vector<uint8_t> px(size_t(size) * size_t(size));
        // The centre is measured between pixel centres. A size of 12 gives a centre of 5.5 and a
        // radius of 5.5, so the shape is symmetric for even sizes too.
        const double c = (size - 1) / 2.0, radius = size / 2.0 - 0.5;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c));
                // The disc fades out over its last pixel; the rim peaks one pixel inside the
                // radius and falls to zero one pixel to either side. For size 12, pixel (10, 5)
                // lies about 4.53 from the centre, so both values are about 0.97, stored as 248.
                double a = layerIndex == 0 ? radius - d : 1.0 - std::fabs(d - radius + 1.0);
                a = std::clamp(a, 0.0, 1.0);
                // The clamp above keeps the sum at 255.5 or less, so adding a half rounds to the
                // nearest value without overflowing the byte.
                px[size_t(y) * size_t(size) + size_t(x)] = uint8_t(a * 255.0 + 0.5);
            }
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, layerIndex == 0 ? 1 : 0, size, size, 0, 0, 0, 0, 0, 1, 128, px.data(),
                               8, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 8);
        image->layers.add(layer);
    }
    set.setImage(number, image);
}

// What one scale needs. There is no destructor: viewScene destroys the root itself, and kept must
// last until then because the tree is loaded from it.
struct Shot
{
    CObject* root = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<std::vector<uint8_t>> kept;

    bool load(const std::string& xml) { return shots::loadXml(root, kept, xml, "view-shots.xml"); }
};

/// Draws one view tree over a checker of background and a darker tone.
void drawView(CView& view, CWindowSharedData* shared, CLinearBitmap& out, uint8_t background)
{
    // The second tone is 40 lower, so 230 is paired with 190 and 200 with 160. Backgrounds below
    // 40 would wrap round in the cast: 30 would give 246.
    shots::drawTree(view, shared, out, background, uint8_t(background - 40));
}

// A plain function is needed because the creator table stores function pointers; it goes through
// qrvCreateView, unlike the list of the text scene, which is not a view.
CObject* createShotView()
{
    return qrvCreateView<CShotView>();
}

} // namespace

int qrv::shots::viewScene(const std::string& folder)
{
    // The tag uses the setup of CView, so a description can set only what CView knows. The image,
    // tiling, fill and alignment fields are set from code further down.
    static const qrvCreatorEntry table[] = {
        {"shot:view", createShotView, CView::classSetup},
        {"", nullptr, nullptr},
    };
    registerShotCreators();
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;

    // Declared outside the scale loop so that it outlives the views that point to it; each pass
    // destroys its tree before the next begins.
    CImageSet set;
    addDisc(set, 0, 12);
    CShotView::set = &set;

    bool ok = true;
    for (const int scale : {1, 2})
    {
        Shot shot;
        shot.root = new CStdEventBridge();
        shot.root->initAsRoot(qrvEventRegistryInit());
        // The four children fill the width of their parent: 48 plus three times 24 is 120. They
        // name images as their shared-color, so the slots Back and Ring are declared once, on the
        // parent.
        if (!shot.load("<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<shot:palette name=\"palette\"/></core:object>"
                       "<shot:view name=\"fade\" is-root-view=\"true\" width=\"40\" height=\"24\"/>"
                       "<shot:view name=\"images\" is-root-view=\"true\" width=\"120\" height=\"36\" "
                       "color-slots=\"Back|Ring\">"
                       "<shot:view name=\"tiled\" shared-color=\"images\" placement=\"left\" width=\"48\" "
                       "height=\"36\"/>"
                       "<shot:view name=\"l\" shared-color=\"images\" placement=\"left\" width=\"24\" "
                       "height=\"36\"/>"
                       "<shot:view name=\"c\" shared-color=\"images\" placement=\"left\" width=\"24\" "
                       "height=\"36\"/>"
                       "<shot:view name=\"r\" shared-color=\"images\" placement=\"left\" width=\"24\" "
                       "height=\"36\"/></shot:view>"
                       "<shot:view name=\"debug\" is-root-view=\"true\" width=\"40\" height=\"24\">"
                       "<shot:view name=\"inner\" placement=\"overlay\" width=\"20\" height=\"12\" "
                       "debug-area=\"true\"/></shot:view></tree>"))
            return 1;
        auto* palette = dynamic_cast<shots::CShotPalette*>(shot.root->findObject(CString("ui.palette")));
        shot.shared =
            dynamic_cast<CWindowSharedData*>(shot.root->findObject(CString("ui.window-shared-data")));
        // Panel_hover is the ramp for the state "hover" of Panel: the state name set for the
        // crossfade and the part after the underscore must agree.
        palette->add("Panel", 220, 60, 40, true);
        palette->add("Panel_hover", 40, 200, 90, true);
        palette->add("PanelBack", 60, 70, 90, true);
        palette->add("PanelRing", 250, 200, 60, true);
        palette->add("Disabled", 150, 150, 150, true);
        const std::string suffix = "-s" + std::to_string(scale) + ".png";
        // Gives null when the path is wrong or names another type. The callers use the result
        // directly, so the paths must follow the names in the description above.
        auto viewAt = [&](const char* path)
        { return dynamic_cast<CShotView*>(shot.root->findObject(CString(path))); };
        for (const char* rootName : {"fade", "images", "debug"})
        {
            CView* v = viewAt(rootName);
            v->viewArea()->setWindowScale(scale, scale);
            qrvFreeError(v->updateViewArea());
        }

        // Crossfade: six frames from the base look to "hover".
        CShotView* fade = viewAt("fade");
        // frames owns the bitmaps and strip only points to them. Since each bitmap is a separate
        // heap object, the pointers stay valid while frames grows.
        std::vector<std::unique_ptr<CLinearBitmap>> frames;
        std::vector<const CLinearBitmap*> strip;
        SViewStateData* data = fade->ensureStateData();
        data->to.colorState = CString("hover");
        for (int i = 0; i <= 5; ++i)
        {
            // The flag and the progress are set again for each frame, so no frame depends on what
            // drawing the previous one left behind. The steps are 0, 0.2, 0.4, 0.6, 0.8 and 1,
            // which includes both end looks.
            data->colorMorphRunning = 1;
            data->progress = i / 5.0;
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*fade, shot.shared, *frames.back(), 230);
            strip.push_back(frames.back().get());
        }
        ok &= writeStrip(folder + "/views-crossfade" + suffix, strip);

        // Opacity fade from 1 to 0 over the checker.
        data->colorMorphRunning = 0;
        // Only the pointers are dropped; the earlier bitmaps stay in frames until the pass ends.
        strip.clear();
        for (int i = 0; i <= 5; ++i)
        {
            // The values run 1, 0.8, 0.6, 0.4, 0.2 and 0.
            fade->setOpacity(1.0 - i / 5.0);
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*fade, shot.shared, *frames.back(), 230);
            strip.push_back(frames.back().get());
        }
        fade->setOpacity(1.0);
        ok &= writeStrip(folder + "/views-opacity" + suffix, strip);

        // Images: tiled, then aligned left, centre and right; then the same drawn disabled.
        CShotView* images = viewAt("images");
        viewAt("images.tiled")->image = 0;
        viewAt("images.tiled")->tile = true;
        // The children do not fill, so the ground painted by their parent shows around the discs.
        // The parent keeps its fill and has no image.
        viewAt("images.tiled")->fill = false;
        // Each pair is the horizontal and then the vertical alignment, in the order of the names
        // below.
        const int32_t aligns[3][2] = {{-1, -1}, {0, 0}, {1, 1}};
        const char* names[3] = {"images.l", "images.c", "images.r"};
        for (int i = 0; i < 3; ++i)
        {
            CShotView* v = viewAt(names[i]);
            v->image = 0;
            v->fill = false;
            v->alignH = aligns[i][0];
            v->alignV = aligns[i][1];
        }
        strip.clear();
        for (const bool disabled : {false, true})
        {
            // Takes the parent and its direct children, which is the whole tree here. The disabled
            // look is set on each of them, and the cast leaves out children that are not views.
            std::vector<CView*> all{images};
            for (int32_t i = 0; i < images->children().count(); ++i)
                if (auto* child = dynamic_cast<CView*>(images->children()[i])) all.push_back(child);
            for (CView* v : all)
                v->setDrawnDisabled(disabled);
            // Layer records are prepared before drawing, as the renderer's prepare step does.
            for (CView* v : all)
            {
                // All views go through their colour states and image records before the single
                // shared prepare, so that it finds the records of the whole tree.
                v->prepareColorStates();
                v->prepareDraw();
            }
            shot.shared->prepare(0);
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*images, shot.shared, *frames.back(), 200);
            strip.push_back(frames.back().get());
        }
        ok &= writeStrip(folder + "/views-images" + suffix, strip);

        // The debug-area highlight of an inner view.
        CShotView* debug = viewAt("debug");
        strip.clear();
        frames.push_back(std::make_unique<CLinearBitmap>());
        drawView(*debug, shot.shared, *frames.back(), 230);
        strip.push_back(frames.back().get());
        ok &= writeStrip(folder + "/views-debug" + suffix, strip);

        // The tree goes while kept and the image set still exist; both are used by its views.
        shot.root->destroy();
    }
    return ok ? 0 : 1;
}
