// Pictures of views drawn through their sector drawing at window scales 1 and 2: a colour crossfade
// and an opacity fade as strips of frames, tiled and aligned images, the disabled look and the
// debug-area highlight.
// Usage: qrv_view_shots <folder>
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
#include "tools/png/QrvPng.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

/// Flat ramps by name.
class CShotPalette : public CDynamicPaletteBase
{
public:
    const CColor* findColor(const CString& name, double) override
    {
        const auto it = colors.find(qrvStringToUtf8(name));
        return it != colors.end() ? &it->second : &fallbackColor;
    }
    void add(const char* name, int r, int g, int b)
    {
        CColor& c = colors[name];
        uint8_t* t = c.ensureTable();
        for (int i = 0; i < 256; ++i)
        {
            // A ramp from a darker tone to the colour, so image layers show their shading.
            t[i * 4] = uint8_t(r * (96 + i * 160 / 255) / 256);
            t[i * 4 + 1] = uint8_t(g * (96 + i * 160 / 255) / 256);
            t[i * 4 + 2] = uint8_t(b * (96 + i * 160 / 255) / 256);
            t[i * 4 + 3] = 255;
        }
    }
    std::map<std::string, CColor> colors;
};

/// Fills its region 1 with slot 0 and draws image `image` (tiled or aligned) of the shot set.
class CShotView : public CView
{
public:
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
        if (image < 0) return;
        const SViewRegion& r = *region(1);
        if (tile)
        {
            drawImage(c, drawRecord, SPointI{r.own.x, r.own.y}, 1, true, true);
            return;
        }
        SPointI p{r.own.x, r.own.y};
        getAlignedImageCoords(image, false, alignH, alignV, 1, p);
        drawImage(c, drawRecord, p, 1, false, false);
    }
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
    for (int layerIndex = 0; layerIndex < 2; ++layerIndex)
    {
        std::vector<uint8_t> px(size_t(size) * size_t(size));
        const double c = (size - 1) / 2.0, radius = size / 2.0 - 0.5;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c));
                double a = layerIndex == 0 ? radius - d : 1.0 - std::fabs(d - radius + 1.0);
                a = std::clamp(a, 0.0, 1.0);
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

struct Shot
{
    CObject* root = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<std::vector<uint8_t>> kept;

    bool load(const std::string& xml)
    {
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::vector<std::string> errors;
        if (!treec::CTreeCompiler::compile(xml, "view-shots.xml", bytes, errors))
        {
            std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
            return false;
        }
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        CError* e = root->loadTree(reader, true);
        if (e != nullptr)
        {
            std::fprintf(stderr, "%s\n", qrvStringToUtf8(qrvErrorText(e)).c_str());
            qrvFreeError(e);
            return false;
        }
        return true;
    }
};

/// Draws one view over a background into a bitmap of its window's size.
void drawView(CView& view, CLinearBitmap& out, int32_t w, int32_t h, uint8_t background)
{
    out.resize(w, h, false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // A checker shows what shines through.
            const uint8_t v = ((x / 8 + y / 8) & 1) != 0 ? background : uint8_t(background - 40);
            uint8_t* p = out.pixelAt(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    CLinearBitmap scratch[3];
    for (CLinearBitmap& b : scratch)
        b.resize(w, h, true);
    SSectorDrawContext c;
    c.sectorWidth = w;
    c.sectorHeight = h;
    c.clip = SRect{0, 0, w, h};
    c.target = &out;
    c.opacityLayer = &scratch[0];
    c.morphSource = &scratch[1];
    c.morphTarget = &scratch[2];
    std::vector<CView*> stack{&view};
    while (!stack.empty())
    {
        CView* v = stack.back();
        stack.pop_back();
        v->prepareColorStates();
        // As the renderer does: each view draws inside its visible region only.
        c.clip = v->region(1)->effective;
        if (v->prepareDraw() && c.clip.w > 0 && c.clip.h > 0) v->drawInSector(c);
        for (int32_t i = v->children().count() - 1; i >= 0; --i)
            if (auto* child = dynamic_cast<CView*>(v->children()[i])) stack.push_back(child);
    }
}

bool writeStrip(const std::string& path, const std::vector<CLinearBitmap*>& frames)
{
    const int32_t gap = 4, w = frames[0]->width, h = frames[0]->height;
    const int32_t total = int32_t(frames.size()) * (w + gap) - gap;
    std::vector<uint8_t> rgb(size_t(total) * size_t(h) * 3, 255);
    for (size_t f = 0; f < frames.size(); ++f)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint8_t* s = frames[f]->pixelAt(x, y);
                uint8_t* d = &rgb[(size_t(y) * size_t(total) + size_t(f) * size_t(w + gap) + size_t(x)) * 3];
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
    png::SPngImage image;
    image.pixels = rgb.data();
    image.width = total;
    image.height = h;
    image.stride = size_t(total) * 3;
    const bool ok = png::writeFile(path.c_str(), image);
    if (ok) std::printf("%s\n", path.c_str());
    return ok;
}

CObject* createShotView()
{
    return qrvCreateView<CShotView>();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qrv_view_shots <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    static const qrvCreatorEntry table[] = {
        {"shot:palette", qrvCreateObject<CShotPalette>, CObject::classSetup},
        {"shot:view", createShotView, CView::classSetup},
        {"", nullptr, nullptr},
    };
    qrvRegisterCreatorTable(qrvCoreCreatorTable);
    qrvRegisterCreatorTable(qrvUICreatorTable);
    qrvRegisterCreatorTable(table);

    CImageSet set;
    addDisc(set, 0, 12);
    CShotView::set = &set;

    bool ok = true;
    for (const int scale : {1, 2})
    {
        Shot shot;
        shot.root = new CStdEventBridge();
        shot.root->initAsRoot(qrvEventRegistryInit());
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
        auto* palette = dynamic_cast<CShotPalette*>(shot.root->findObject(CString("ui.palette")));
        shot.shared =
            dynamic_cast<CWindowSharedData*>(shot.root->findObject(CString("ui.window-shared-data")));
        palette->add("Panel", 220, 60, 40);
        palette->add("Panel_hover", 40, 200, 90);
        palette->add("PanelBack", 60, 70, 90);
        palette->add("PanelRing", 250, 200, 60);
        palette->add("Disabled", 150, 150, 150);
        const std::string suffix = "-s" + std::to_string(scale) + ".png";
        auto viewAt = [&](const char* path)
        { return dynamic_cast<CShotView*>(shot.root->findObject(CString(path))); };
        for (const char* rootName : {"fade", "images", "debug"})
        {
            CView* v = viewAt(rootName);
            v->viewArea()->setWindowScale(scale, scale);
            qrvFreeError(v->updateViewArea());
        }
        auto sizeOf = [](CView* v) { return std::make_pair(v->region(1)->own.w, v->region(1)->own.h); };

        // Crossfade: six frames from the base look to "hover".
        CShotView* fade = viewAt("fade");
        auto [fw, fh] = sizeOf(fade);
        std::vector<std::unique_ptr<CLinearBitmap>> frames;
        std::vector<CLinearBitmap*> strip;
        SViewStateData* data = fade->ensureStateData();
        data->to.colorState = CString("hover");
        for (int i = 0; i <= 5; ++i)
        {
            data->colorMorphRunning = 1;
            data->progress = i / 5.0;
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*fade, *frames.back(), fw, fh, 230);
            strip.push_back(frames.back().get());
        }
        ok &= writeStrip(folder + "/views-crossfade" + suffix, strip);

        // Opacity fade from 1 to 0 over the checker.
        data->colorMorphRunning = 0;
        strip.clear();
        for (int i = 0; i <= 5; ++i)
        {
            fade->setOpacity(1.0 - i / 5.0);
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*fade, *frames.back(), fw, fh, 230);
            strip.push_back(frames.back().get());
        }
        fade->setOpacity(1.0);
        ok &= writeStrip(folder + "/views-opacity" + suffix, strip);

        // Images: tiled, then aligned left, centre and right; then the same drawn disabled.
        CShotView* images = viewAt("images");
        viewAt("images.tiled")->image = 0;
        viewAt("images.tiled")->tile = true;
        viewAt("images.tiled")->fill = false;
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
        auto [iw, ih] = sizeOf(images);
        strip.clear();
        for (const bool disabled : {false, true})
        {
            std::vector<CView*> all{images};
            for (int32_t i = 0; i < images->children().count(); ++i)
                if (auto* child = dynamic_cast<CView*>(images->children()[i])) all.push_back(child);
            for (CView* v : all)
                v->setDrawnDisabled(disabled);
            // Layer records are prepared before drawing, as the renderer's prepare step does.
            for (CView* v : all)
            {
                v->prepareColorStates();
                v->prepareDraw();
            }
            shot.shared->prepare(0);
            frames.push_back(std::make_unique<CLinearBitmap>());
            drawView(*images, *frames.back(), iw, ih, 200);
            strip.push_back(frames.back().get());
        }
        ok &= writeStrip(folder + "/views-images" + suffix, strip);

        // The debug-area highlight of an inner view.
        CShotView* debug = viewAt("debug");
        auto [dw, dh] = sizeOf(debug);
        strip.clear();
        frames.push_back(std::make_unique<CLinearBitmap>());
        drawView(*debug, *frames.back(), dw, dh, 230);
        strip.push_back(frames.back().get());
        ok &= writeStrip(folder + "/views-debug" + suffix, strip);

        shot.root->destroy();
    }
    return ok ? 0 : 1;
}
