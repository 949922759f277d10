/*
 * Turns XML text into object trees, draws their views into a bitmap without a window and saves the
 * bitmaps side by side as a PNG. The text is compiled to bytes and loaded under a root the caller
 * owns; the caller lays the views out, then passes them to drawTree and the result to writeStrip.
 * For scenes with shared resources, CResourceScene::build compiles two trees and puts the shared
 * one into the global qrvSharedObject. After that loadEditor can run repeatedly, giving a new
 * editor tree each time, and the destructor puts the old global back.
 */
#include "ShotSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CResources.h"
#include "Core/CStdEventBridge.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "tools/png/QrvPng.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrv::shots
{

namespace
{

/// Tag "shot:fill": fills its visible region with its "fill" colour ("r,g,b").
class CShotFill : public CView
{
public:
    // Parses the attribute anew at each draw; if it isn't three numbers, nothing is drawn and what
    // lies beneath stays visible.
    void draw(SSectorDrawContext& c) override
    {
        int r = 0, g = 0, b = 0;
        const std::string fill = qrvStringToUtf8(getAttrString("fill"));
        if (std::sscanf(fill.c_str(), "%d,%d,%d", &r, &g, &b) != 3) return;
        for (int32_t y = c.clip.y; y < c.clip.y + c.clip.h; ++y)
        {
            uint8_t* row = c.target->pixelAt(c.clip.x, y);
            for (int32_t x = 0; x < c.clip.w; ++x)
            {
                // Values are cut to a byte, so 256 becomes 0. The alpha byte is left as drawTree
                // set it.
                row[x * 4] = uint8_t(r);
                row[x * 4 + 1] = uint8_t(g);
                row[x * 4 + 2] = uint8_t(b);
            }
        }
    }
};

CObject* createFill()
{
    return qrvCreateView<CShotFill>();
}

// Takes over the error and frees it, so the caller must not use it afterwards.
void printError(CError* e)
{
    std::fprintf(stderr, "%s\n", qrvStringToUtf8(qrvErrorText(e)).c_str());
    qrvFreeError(e);
}

} // namespace

const CColor* CShotPalette::findColor(const CString& name, double)
{
    const auto it = colors.find(qrvStringToUtf8(name));
    // An unknown name gives the fallback colour, so callers never get null.
    return it != colors.end() ? &it->second : &fallbackColor;
}

void CShotPalette::add(const char* name, int r, int g, int b, bool shaded)
{
    CColor& c = colors[name];
    uint8_t* t = c.ensureTable();
    for (int i = 0; i < 256; ++i)
    {
        // Plain ramps run from black to the full colour, shaded ones from 96/256 of it. For r =
        // 200, plain entry 51 is 200 * 51 / 255 = 40, shaded entry 0 is 200 * 96 / 256 = 75, and
        // both end at 200.
        const int f = shaded ? 96 + i * 160 / 255 : i;
        const int d = shaded ? 256 : 255;
        t[i * 4] = uint8_t(r * f / d);
        t[i * 4 + 1] = uint8_t(g * f / d);
        t[i * 4 + 2] = uint8_t(b * f / d);
        t[i * 4 + 3] = 255;
    }
}

CError* CShotPalette::init()
{
    if (CError* e = CDynamicPaletteBase::init()) return e;
    // "Name=r,g,b;Other=r,g,b"
    const std::string spec = qrvStringToUtf8(getAttrString("colors"));
    size_t pos = 0;
    while (pos < spec.size())
    {
        size_t end = spec.find(';', pos);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(pos, end - pos);
        const size_t eq = item.find('=');
        int r = 0, g = 0, b = 0;
        // An item without "=" or without three numbers is skipped silently; a repeated name
        // overwrites the earlier ramp.
        if (eq != std::string::npos && std::sscanf(item.c_str() + eq + 1, "%d,%d,%d", &r, &g, &b) == 3)
            add(item.substr(0, eq).c_str(), r, g, b, false);
        pos = end + 1;
    }
    return nullptr;
}

void registerShotCreators()
{
    // The static's initialiser runs once per process, so each scene can call this freely. The
    // inner table is static too, to outlive the lambda, and its empty row marks the end since no
    // length is passed.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"shot:palette", qrvCreateObject<CShotPalette>, CObject::classSetup},
            {"shot:fill", createFill, CView::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

bool loadBytes(CObject* root, const std::vector<uint8_t>& bytes)
{
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    // On failure the error is printed and freed here, but the root stays the caller's to destroy.
    if (CError* e = root->loadTree(reader, true))
    {
        printError(e);
        return false;
    }
    return true;
}

bool loadXml(CObject* root, std::vector<std::vector<uint8_t>>& kept, const std::string& xml, const char* name)
{
    // The bytes stay in the caller's list after the call. When that list grows, its vectors move
    // but their buffers keep their addresses.
    std::vector<uint8_t>& bytes = kept.emplace_back();
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(xml, name, bytes, errors))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        return false;
    }
    return loadBytes(root, bytes);
}

namespace
{

void collect(CView& view, std::vector<CView*>& out)
{
    out.push_back(&view);
    // Parents come before their children, so children are drawn on top. An object that is not a
    // view is not searched, so views below it are left out.
    for (CObject* child : view.children())
        if (auto* v = dynamic_cast<CView*>(child)) collect(*v, out);
}

} // namespace

void drawTree(CView& rootView, CWindowSharedData* shared, CLinearBitmap& out, uint8_t light, uint8_t dark)
{
    const int32_t w = rootView.region(1)->own.w;
    const int32_t h = rootView.region(1)->own.h;
    out.resize(w, h, false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // A checker shows what shines through.
            uint8_t* p = out.pixelAt(x, y);
            // Squares of 8 pixels: (0, 0) is dark, (8, 0) light and (8, 8) dark again.
            p[0] = p[1] = p[2] = ((x / 8 + y / 8) & 1) != 0 ? light : dark;
            p[3] = 255;
        }
    std::vector<CView*> views;
    collect(rootView, views);
    std::vector<bool> drawn(views.size());
    for (size_t i = 0; i < views.size(); ++i)
    {
        views[i]->prepareColorStates();
        // All views are prepared, and then the shared data, before the first one draws. A view
        // that answers false here is skipped in the drawing loop.
        drawn[i] = views[i]->prepareDraw();
    }
    if (shared != nullptr) shared->prepare(0);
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
        // As the renderer does: each view draws inside its visible region only.
        c.clip = views[i]->region(1)->effective;
        if (drawn[i] && c.clip.w > 0 && c.clip.h > 0) views[i]->drawInSector(c);
    }
}

bool writeStrip(const std::string& path, const std::vector<const CLinearBitmap*>& frames)
{
    if (frames.empty()) return false;
    const int32_t gap = 4, w = frames[0]->width, h = frames[0]->height;
    // Two frames 100 wide give 2 * 104 - 4 = 204 pixels, the second starting at 104. The size
    // comes from the first frame, so the others must be at least as large; the gap keeps the
    // buffer's initial white.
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

} // namespace qrv::shots

std::string qrv::shots::resourceText(const std::string& name)
{
    // A file that can't be opened gives an empty string, which callers take as failure.
    std::ifstream in(std::string(QRV_RESOURCES_DIR) + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

qrv::shots::CResourceScene::~CResourceScene()
{
    // A null root means build never replaced the global, so there is nothing to restore. Otherwise
    // the global is put back first, so that it doesn't point into a tree being destroyed.
    if (m_sharedRoot == nullptr) return;
    qrvSharedObject = m_savedShared;
    m_sharedRoot->destroy();
}

bool qrv::shots::CResourceScene::build(const std::string& shared, const std::string& editor, const char* name)
{
    registerShotCreators();
    static const bool ready = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    // A scene can be built only once; a second build would lose the saved global and the first
    // shared tree.
    if (!ready || m_sharedRoot != nullptr) return false;
    treec::TreeIncludeReader reader = [](const std::string& file, std::string& text, std::string& error)
    {
        text = resourceText(file);
        if (text.empty()) error = "cannot read";
        return !text.empty();
    };
    std::vector<uint8_t> sharedBytes;
    std::vector<std::string> errors;
    const std::string base(name);
    if (!treec::CTreeCompiler::compile(shared, base + "-shared.xml", sharedBytes, errors, nullptr, &reader) ||
        !treec::CTreeCompiler::compile(editor, base + ".xml", m_editorBytes, errors, nullptr, &reader))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        return false;
    }
    auto* root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    // The members and the global are set only after a successful load, so a failed tree must be
    // destroyed here: the destructor would not know of it.
    if (!loadBytes(root, sharedBytes))
    {
        root->destroy();
        return false;
    }
    m_sharedRoot = root;
    m_savedShared = qrvSharedObject;
    qrvSharedObject = root;
    return true;
}

qrv::shots::CResourceScene::Root qrv::shots::CResourceScene::loadEditor()
{
    auto* root = new CStdEventBridge();
    root->initAsRoot(qrvEventRegistryInit());
    Root owner(root, [](CObject* o) { o->destroy(); });
    if (!loadBytes(root, m_editorBytes)) return Root(nullptr, [](CObject*) {});
    // From here on a failure return destroys the new tree through its owner, and the caller gets a
    // null Root to test for.
    auto* scheme = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
    const uint32_t words[2] = {1, 0};
    CError* error =
        scheme != nullptr ? scheme->applyScheme(reinterpret_cast<const uint8_t*>(words), 8) : nullptr;
    if (scheme == nullptr || error != nullptr)
    {
        if (error != nullptr) qrvFreeError(error);
        std::fprintf(stderr, "no palette\n");
        return Root(nullptr, [](CObject*) {});
    }
    return owner;
}
