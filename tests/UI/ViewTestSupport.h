#pragma once
// View trees for tests: descriptions compiled in process into a tree that holds "ui.window-shared-data"
// and "ui.palette" (a test palette), small view classes that fill regions, and tiny sector contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CStdEventBridge.h"
#include "Other/CLinearBitmap.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "TreeTestSupport.h"
#include "ViewTestPalette.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrvtest
{

/// A view that fills its region 1 with entry 255 of slot 0 in the draw's colour state, and counts draws.
class CFillTestView : public CView
{
public:
    void draw(SSectorDrawContext& context) override
    {
        draws.fetch_add(1, std::memory_order_relaxed); // relaxed: no order between the drawing threads
        fillRegion(context, 1, getSlotColor(context, 0), 255);
    }
    std::atomic<int> draws{0};
};

/// True when some line of the record contains the text.
inline bool viewErrorHas(const CError* e, const std::string& text)
{
    for (const std::string& line : viewErrorLines(e))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

inline void registerViewTestCreators()
{
    static const qrvCreatorEntry table[] = {
        {"test:view-palette", qrvCreateObject<CViewTestPalette>, CObject::classSetup},
        {"test:fill-view", qrvCreateView<CFillTestView>, CView::classSetup},
        {"", nullptr, nullptr},
    };
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// A tree root with "ui.window-shared-data" and "ui.palette"; views are loaded below the root.
class ViewTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerViewTestCreators();
        // The editor root owns the event bridge, so that listeners below it hear posted events.
        root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        ASSERT_EQ(load("<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<test:view-palette name=\"palette\"/></core:object></tree>"),
                  "");
        palette = dynamic_cast<CViewTestPalette*>(root->findObject(CString("ui.palette")));
        shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        ASSERT_NE(palette, nullptr);
        ASSERT_NE(shared, nullptr);
    }
    void TearDown() override
    {
        if (root != nullptr) root->destroy();
        root = nullptr;
    }

    /// Compiles and builds the description below the root; "" or the first error line.
    std::string load(const std::string& xml)
    {
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::string compiled = compileTree(xml, "view-test.xml", bytes);
        if (!compiled.empty()) return compiled;
        CError* e = loadCompiled(root, bytes);
        lastError = viewErrorLines(e);
        qrvFreeError(e);
        std::string all;
        for (const std::string& line : lastError)
            all += line + "\n";
        return all;
    }
    /// Loads views under the root element "<tree>...</tree>".
    std::string loadViews(const std::string& xml) { return load("<tree>" + xml + "</tree>"); }

    template <class T = CView> T* view(const char* path)
    {
        return dynamic_cast<T*>(root->findObject(CString(path)));
    }

    CObject* root = nullptr;
    CViewTestPalette* palette = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<std::string> lastError;
    std::deque<std::vector<uint8_t>> kept;
};

/// The context of one sector of w x h pixels at a window origin, with its own bitmaps; the clip is
/// the whole sector unless set.
struct CTestSector
{
    CTestSector(int32_t originX, int32_t originY, int32_t w, int32_t h)
    {
        EXPECT_EQ(bitmap.resize(w, h, true), nullptr);
        for (CLinearBitmap& b : scratch)
            EXPECT_EQ(b.resize(w, h, true), nullptr);
        context.originX = originX;
        context.originY = originY;
        context.sectorWidth = w;
        context.sectorHeight = h;
        context.clip = SRect{0, 0, w, h};
        context.target = &bitmap;
        context.opacityLayer = &scratch[0];
        context.morphSource = &scratch[1];
        context.morphTarget = &scratch[2];
    }
    void fill(int r, int g, int b)
    {
        for (int32_t y = 0; y < bitmap.height; ++y)
            for (int32_t x = 0; x < bitmap.width; ++x)
            {
                uint8_t* p = bitmap.pixelAt(x, y);
                p[0] = uint8_t(r);
                p[1] = uint8_t(g);
                p[2] = uint8_t(b);
                p[3] = 255;
            }
    }
    /// "r,g,b" of a pixel.
    std::string rgb(int32_t x, int32_t y) const
    {
        const uint8_t* p = bitmap.pixelAt(x, y);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }
    /// Rows of "r,g,b" joined by blanks, rows by "|".
    std::string picture() const
    {
        std::string out;
        for (int32_t y = 0; y < bitmap.height; ++y)
        {
            if (y > 0) out += "|";
            for (int32_t x = 0; x < bitmap.width; ++x)
                out += (x > 0 ? " " : "") + rgb(x, y);
        }
        return out;
    }

    CLinearBitmap bitmap;
    CLinearBitmap scratch[3];
    SSectorDrawContext context;
};

} // namespace qrvtest
