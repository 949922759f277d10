// Pictures of frames at window scales 1, 1.5 and 2: a bordered panel, a caption gap, corners only,
// a textured centre with an offset, a plain fill, the error window and the status line. The frame
// images are raw layers at scale 1, so every scale goes through the prepare pass.
// Usage: qrv_frame_shots <folder>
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
#include "tools/png/QrvPng.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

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
            t[i * 4] = uint8_t(r * i / 255);
            t[i * 4 + 1] = uint8_t(g * i / 255);
            t[i * 4 + 2] = uint8_t(b * i / 255);
            t[i * 4 + 3] = 255;
        }
    }
    std::map<std::string, CColor> colors;
};

constexpr int kCorner = 10; // corner side at scale 1

/// One raw layer (scaled by the prepare pass) of w x h from a coverage function.
template <class F> CImage* rawImage(int w, int h, F coverage)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] =
                uint8_t(std::clamp(coverage(x, y), 0.0, 1.0) * 255.0 + 0.5);
    auto* layer = qrvNew<CImageLayer>();
    CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, -1, px.data(), 8, 1.0, 0.0);
    layer->rowData.setCount(int32_t(px.size()));
    std::copy(px.begin(), px.end(), layer->rowData.data());
    auto* image = qrvNew<CImage>();
    image->layers.add(layer);
    return image;
}

/// The nine frame images: rounded corners with a 2-pixel rim, rim edges, a checked centre texture.
void buildFrameSet(CImageSet& set)
{
    const double r = kCorner - 0.5;
    auto rim = [](double d) { return d < 2 ? 1.0 : 0.55; }; // bright rim, darker inside
    auto corner = [&](int cx, int cy)
    {
        return rawImage(kCorner, kCorner,
                        [&, cx, cy](int x, int y)
                        {
                            const double dx = cx == 0 ? kCorner - 0.5 - x : x + 0.5;
                            const double dy = cy == 0 ? kCorner - 0.5 - y : y + 0.5;
                            const double d = std::sqrt(dx * dx + dy * dy);
                            return (r - d + 0.5) > 0 ? std::min(1.0, r - d + 0.5) * rim(r - d) : 0.0;
                        });
    };
    set.setImage(0, rawImage(2, kCorner, [&](int, int y) { return rim(kCorner - 1 - y); })); // bottom
    set.setImage(1, rawImage(kCorner, 2, [&](int x, int) { return rim(x); }));               // left
    set.setImage(2, rawImage(kCorner, 2, [&](int x, int) { return rim(kCorner - 1 - x); })); // right
    set.setImage(3, rawImage(2, kCorner, [&](int, int y) { return rim(y); }));               // top
    set.setImage(4, corner(0, 1));
    set.setImage(5, corner(1, 1));
    set.setImage(6, corner(0, 0));
    set.setImage(7, corner(1, 0));
    set.setImage(8, rawImage(16, 16, [](int x, int y) { return ((x / 4 + y / 4) & 1) ? 0.75 : 0.5; }));
}

bool load(CObject* root, std::vector<std::vector<uint8_t>>& kept, const std::string& xml)
{
    std::vector<uint8_t>& bytes = kept.emplace_back();
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(xml, "frame-shots.xml", bytes, errors))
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

void collect(CView& view, std::vector<CView*>& out)
{
    out.push_back(&view);
    for (CObject* child : view.children())
        if (auto* v = dynamic_cast<CView*>(child)) collect(*v, out);
}

/// Prepares every view (one prepare pass for all), then draws them in tree order over a checker.
void drawWindow(CView& rootView, CWindowSharedData& shared, CLinearBitmap& out)
{
    const int32_t w = rootView.region(1)->own.w;
    const int32_t h = rootView.region(1)->own.h;
    out.resize(w, h, false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint8_t* p = out.pixelAt(x, y);
            p[0] = p[1] = p[2] = ((x / 8 + y / 8) & 1) != 0 ? 235 : 205;
            p[3] = 255;
        }
    std::vector<CView*> views;
    collect(rootView, views);
    std::vector<bool> drawn(views.size());
    for (size_t i = 0; i < views.size(); ++i)
    {
        views[i]->prepareColorStates();
        drawn[i] = views[i]->prepareDraw();
    }
    shared.prepare(0);
    CLinearBitmap scratch[3];
    for (CLinearBitmap& b : scratch)
        b.resize(w, h, true);
    SSectorDrawContext c;
    c.sectorWidth = w;
    c.sectorHeight = h;
    c.target = &out;
    c.opacityLayer = &scratch[0];
    c.morphSource = &scratch[1];
    c.morphTarget = &scratch[2];
    for (size_t i = 0; i < views.size(); ++i)
    {
        c.clip = views[i]->region(1)->effective;
        if (drawn[i] && c.clip.w > 0 && c.clip.h > 0) views[i]->drawInSector(c);
    }
}

bool writePng(const std::string& path, const CLinearBitmap& b)
{
    std::vector<uint8_t> rgb(size_t(b.width) * size_t(b.height) * 3);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
        {
            const uint8_t* s = b.pixelAt(x, y);
            uint8_t* d = &rgb[(size_t(y) * size_t(b.width) + size_t(x)) * 3];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    png::SPngImage image;
    image.pixels = rgb.data();
    image.width = b.width;
    image.height = b.height;
    image.stride = size_t(b.width) * 3;
    const bool ok = png::writeFile(path.c_str(), image);
    if (ok) std::printf("%s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qrv_frame_shots <folder>\n");
        return 2;
    }
    // The framework opens absolute paths only.
    char* resolved = realpath(argv[1], nullptr);
    if (resolved == nullptr)
    {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 2;
    }
    const std::string folder = resolved;
    std::free(resolved);
    static const qrvCreatorEntry table[] = {
        {"shot:palette", qrvCreateObject<CShotPalette>, CObject::classSetup},
        {"", nullptr, nullptr},
    };
    qrvRegisterCreatorTable(qrvCoreCreatorTable);
    qrvRegisterCreatorTable(qrvUICreatorTable);
    qrvRegisterCreatorTable(table);

    CImageSet set;
    buildFrameSet(set);
    const std::string setPath = folder + "/frame-shots.set";
    CString file;
    qrvStringFromUtf8(file, setPath.c_str());
    if (CError* e = set.save(file))
    {
        std::fprintf(stderr, "%s\n", qrvStringToUtf8(qrvErrorText(e)).c_str());
        qrvFreeError(e);
        return 1;
    }

    const std::string frame = "image-set=\"frame\" has-borders=\"true\" has-center=\"true\" ";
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
    for (const double scale : {1.0, 1.5, 2.0})
    {
        std::vector<std::vector<uint8_t>> kept;
        CObject* root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        if (!load(root, kept,
                  "<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                  "<shot:palette name=\"palette\"/></core:object><imageset name=\"frame\" file=\"" +
                      setPath + "\"/>" + windows + "</tree>"))
            return 1;
        auto* palette = dynamic_cast<CShotPalette*>(root->findObject(CString("ui.palette")));
        auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        palette->add("Panel", 90, 130, 200);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-s%g.png", scale);
        for (const char* name : {"frames", "error", "main"})
        {
            auto* v = dynamic_cast<CView*>(root->findObject(CString(name)));
            v->viewArea()->setWindowScale(scale, scale);
            qrvFreeError(v->updateViewArea());
            CLinearBitmap picture;
            drawWindow(*v, *shared, picture);
            ok &= writePng(folder + "/frames-" + name + suffix, picture);
        }
        root->destroy();
    }
    std::remove(setPath.c_str());
    return ok ? 0 : 1;
}
