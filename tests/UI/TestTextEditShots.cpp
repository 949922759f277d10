// Pictures of text editing for build/shots/editing-*.png (`./run shots`), painted headless with the
// embedded fonts: a text view during editing with a selection across paragraphs and the caret.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "TextEditTestSupport.h"
#include "UI/UIKeyCodes.h"
#include "tests/UI/SurfacePng.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

std::string textTemplates()
{
    std::ifstream in(QRV_TEXT_TEMPLATES);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t begin = text.find("<templates>");
    const size_t end = text.find("</templates>");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return text.substr(begin + 11, end - begin - 11);
}

const char* const kSharedTree =
    "<tree><content name=\"font\"><font name=\"base\">"
    "<core:object name=\"regular\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/>"
    "<core:object name=\"bold-italic\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/base_b.fnt\"/>"
    "<core:object name=\"superscript\" is-font-style=\"true\" file=\"../../../Gfx/Fonts/small.fnt\"/>"
    "</font></content></tree>";

class EditingShots : public TextViewTest
{
protected:
    void SetUp() override
    {
        static const bool resources = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)resources;
        TextViewTest::SetUp();
        sharedTree = new CObject();
        sharedTree->initAsRoot(qrvEventRegistryInit());
        std::vector<uint8_t>& bytes = kept.emplace_back();
        ASSERT_EQ(qrvtest::compileTree(kSharedTree, "shared.xml", bytes), "");
        ASSERT_EQ(firstLine(qrvtest::loadCompiled(sharedTree, bytes)), "");
        saved = qrvSharedObject;
        qrvSharedObject = sharedTree;
    }
    void TearDown() override
    {
        TextViewTest::TearDown();
        qrvSharedObject = saved;
        if (sharedTree != nullptr) sharedTree->destroy();
        sharedTree = nullptr;
    }
    std::string loadWith(const std::string& views, const std::string& outside, const char* settings)
    {
        const std::string windows =
            "<ui:global-settings name=\"global-settings\" " + std::string(settings) + "/>" + textTemplates() +
            outside +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"320\" height=\"120\" "
            "window-alignment=\"center\">" +
            rendererXml("is-main-window=\"true\"",
                        "<ui:interval-timer name=\"cursor-timer\" interval=\"0.3\"/>") +
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"320\" height=\"120\" tone=\"34\"/>" +
            views + "</ui:view>";
        const std::string error =
            load(windows, "",
                 "<ui:window-closer name=\"window-closer\"/><ui:window-opener name=\"window-opener\" "
                 "interval-timer-tag=\"core:timer\" update-interval=\"0.2\" wait-timeout=\"5\"/>");
        applySettings(settings);
        if (auto* palette = view<qrvtest::CViewTestPalette>("palette"))
        {
            palette->add("Text", 230, 230, 230);
            palette->add("Selection", 60, 110, 190);
            palette->add("Panel", 44, 48, 58);
            palette->add("SelectionText", 255, 255, 255);
        }
        return error;
    }
    std::string pressKey(CObject* target, int32_t code, bool ctrl = false, bool shift = false)
    {
        CAttrMap a = args({{"keycode", CAttrValue::ofInt(code)},
                           {"is-ctrl", CAttrValue::ofInt(ctrl ? 1 : 0)},
                           {"is-shift", CAttrValue::ofInt(shift ? 1 : 0)}});
        return run(target, "key-press", &a);
    }
    /// Paints every open window and writes each as build/shots/editing-<name>[-<n>].png.
    void writeWindows(const std::string& name)
    {
        EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
        loop->runUntilIdle();
        system->pumpPaint();
        int n = 0;
        for (plat::HeadlessWindow* window : system->windows())
        {
            plat::CHeadlessSurface& surface = window->framebuffer();
            if (surface.width() <= 0 || surface.height() <= 0) continue;
            const std::string path = std::string(QRV_SHOTS_DIR) + "/editing-" + name +
                                     (n > 0 ? "-" + std::to_string(n) : std::string()) + ".png";
            EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
            ++n;
        }
        EXPECT_GT(n, 0);
    }

    CObject* sharedTree = nullptr;
    CObject* saved = nullptr;
    std::deque<std::vector<uint8_t>> kept;
};

} // namespace

TEST_F(EditingShots, SelectionAcrossParagraphsAndTheCaret)
{
    ASSERT_EQ(
        loadWith(
            "<ui:textview name=\"notes\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"300\" "
            "height=\"100\" font-name=\"shared::font.base\" text-color=\"Text\" "
            "paragraph-select-color=\"Selection\" "
            "paragraph-select-text-color=\"SelectionText\" text-alignment=\"left\" is-focusable=\"true\" "
            "text-source=\"ui.vl\" text-source-single-value=\"-1\"/>",
            valueListXml("vl", {"Drive sets the input level", "of every band; the ceiling",
                                "limits what leaves the chain."}),
            "show-virtual-keyboard=\"false\""),
        "");
    CTextView* notes = text("notes");
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(firstLine(shared()->setKeyFocus(notes, false)), "");
    // From the sixth letter of the first paragraph to the middle of the second.
    ASSERT_EQ(pressKey(notes, kKeyHome, true), "");
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pressKey(notes, kKeyRight), "");
    ASSERT_EQ(pressKey(notes, kKeyDown, false, true), "");
    EXPECT_NE(notes->textWrapper->selAnchor.lineTop, notes->textWrapper->selEnd.lineTop);
    writeWindows("selection");
}
