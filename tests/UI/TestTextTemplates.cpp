// The text-editing templates of Resources/UI/TextTemplates.xml: the edit box takes the owner's text
// and rules, and the keys of the on-screen keyboards type into the view that opened them.
#include <fstream>
#include <sstream>

#include "Core/CEventRegistry.h"
#include "UI/CGlobalSettings.h"
#include "TextEditTestSupport.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

// Every load through loadWith gets these two service objects, handed to load apart from the window
// markup.
const char* const kTemplateServices =
    "<ui:window-closer name=\"window-closer\"/>"
    "<ui:window-opener name=\"window-opener\" interval-timer-tag=\"core:timer\" update-interval=\"0.2\" "
    "wait-timeout=\"5\"/>";

// Runs the templates against a small shared tree of its own. The global qrvSharedObject points at
// that tree from the end of SetUp until TearDown puts the saved pointer back.
class TextTemplates : public TextViewTest
{
protected:
    void SetUp() override
    {
        TextViewTest::SetUp();
        // The shared tree's base font, without faces: the templates only need to find it.
        sharedTree = new CObject();
        sharedTree->initAsRoot(qrvEventRegistryInit());
        // The compiled bytes go into a member, so they outlive this function. A deque keeps
        // references to earlier buffers valid when a repeated SetUp adds another one.
        std::vector<uint8_t>& bytes = kept.emplace_back();
        ASSERT_EQ(qrvtest::compileTree(
                      "<tree><content name=\"font\"><font name=\"base\"/></content>"
                      "<content name=\"is\"><imageset name=\"editbox\"/><imageset name=\"framex1\"/>"
                      "<imageset name=\"button\"/></content></tree>",
                      "shared.xml", bytes),
                  "");
        ASSERT_EQ(firstLine(qrvtest::loadCompiled(sharedTree, bytes)), "");
        // The global is switched only after the tree has loaded without an error, so no
        // half-filled tree is ever published.
        saved = qrvSharedObject;
        qrvSharedObject = sharedTree;
    }
    void TearDown() override
    {
        // The base class goes first, while qrvSharedObject still points at the shared tree. Only
        // then is the old pointer restored and the tree destroyed, so the global never refers to a
        // destroyed object.
        TextViewTest::TearDown();
        qrvSharedObject = saved;
        if (sharedTree != nullptr) sharedTree->destroy();
        // Cleared so that a second TearDown without a SetUp between them does not destroy the tree
        // twice.
        sharedTree = nullptr;
    }
    // Puts the given views into a 400 x 300 root view next to the templates, a recorder and a main
    // window renderer. The settings text is used twice, as attributes of the global-settings
    // element and again by applySettings. Returns the error of the load, "" when it succeeded.
    std::string loadWith(const std::string& views, const char* settings = "show-virtual-keyboard=\"false\"")
    {
        const std::string windows =
            "<ui:global-settings name=\"global-settings\" " + std::string(settings) +
            "/><test:text-recorder name=\"rec\"/>" + textTemplates() +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"300\" "
            "window-alignment=\"center\">" +
            rendererXml("is-main-window=\"true\"",
                        "<ui:interval-timer name=\"cursor-timer\" interval=\"0.3\"/>") +
            views + "</ui:view>";
        const std::string error = load(windows, "", kTemplateServices);
        applySettings(settings);
        return error;
    }

    CObject* sharedTree = nullptr;
    CObject* saved = nullptr;
    std::deque<std::vector<uint8_t>> kept;
};

} // namespace

TEST_F(TextTemplates, FragmentHoldsEveryTemplate)
{
    const std::string text = textTemplates();
    // The search text includes the closing bracket, so a template that gains a second attribute no
    // longer matches.
    for (const char* name : {"ui:editbox-popup", "ui:window-app-popup-list", "ui:virtual-keyboard",
                             "ui:virtual-keyboard-digital", "ui:virtual-keyboard-freq"})
        EXPECT_NE(text.find("<template name=\"" + std::string(name) + "\">"), std::string::npos) << name;
    // The fragment has several top-level templates and XML allows one root element, hence the tree
    // element around it.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(qrvtest::compileTree("<tree>" + text + "</tree>", "TextTemplates.xml", bytes), "");
}

TEST_F(TextTemplates, EditBoxCarriesTheOwnersRules)
{
    ASSERT_EQ(
        loadWith(
            "<test:textview name=\"ro\" placement=\"overlay\" width=\"100\" height=\"20\" title=\"12.5\" "
            "is-read-only=\"true\" is-editbox-on-singleclick=\"true\" editbox-popup-tag=\"ui:editbox-popup\" "
            "editbox-placement=\"match\" editbox-readout-placement=\"full\" max-paragraph-length=\"7\" "
            "accept-chars=\"0123456789.\" text-alignment=\"right\" editbox-text-alignment=\"inherit\" "
            "text-alignment-v=\"center\" editbox-text-alignment-v=\"center\" "
            "text-source-single-value=\"-1\"/>"),
        "");
    CTextView* owner = text("ro");
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(firstLine(owner->requestEditbox(0, true)), "");
    // The popup's readout is looked up only after this layout pass.
    ASSERT_EQ(firstLine(owner->updateViewArea()), "");
    CTextView* readout = text("ro.temp-editbox.readout");
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(paragraphs(readout), "12.5");
    EXPECT_EQ(readout->maxParagraphLength, 7);
    EXPECT_TRUE(readout->isAcceptEnter);
    EXPECT_TRUE(readout->isVirtualKeyboardAllowed);
    // The owner is read-only, yet its edit box must accept typing: the flag is not passed on with
    // the other rules.
    EXPECT_EQ(readout->textWrapper->isReadOnly, 0);
    EXPECT_TRUE(readout->textWrapper->isAcceptedChar('7'));
    EXPECT_FALSE(readout->textWrapper->isAcceptedChar('x'));
    EXPECT_EQ(utf8(readout->getAttrString("temp-editbox-owner")), "ui.main.ro");
    // "inherit" in editbox-text-alignment resolves to the owner's own alignment, here "right".
    EXPECT_EQ(utf8(readout->getAttrString("text-alignment")), "right");
    EXPECT_EQ(utf8(shared()->keyFocusName), "ui.main.ro.temp-editbox.readout");
}

TEST_F(TextTemplates, KeyboardKeysTypeIntoTheirView)
{
    // Sizes: 6 around the blocks and 6 between them; letter and digit keys take 26 x 24 and function
    // keys 75 x 24, each with 1 all round. The widest letter row holds ten keys; every block has four
    // rows. The fonts here have no faces, so CAPS is only as wide as its borders.
    struct Case
    {
        const char* tag;
        int32_t keys;
        bool hasCaps;
        double width, height;
    };
    // Worked out, the full keyboard has 44 keys and measures 465 x 116, the other two 16 keys and
    // 179 x 116. A letter or digit key counts 26 + 2 = 28 across, a function key 75 + 2 = 77, and
    // a row 24 + 2 = 26.
    const Case cases[] = {
        {"ui:virtual-keyboard", 26 + 2 + 12 + 4, true, 6 + 10 * 28 + 6 + 3 * 28 + 6 + 77 + 6, 6 + 4 * 26 + 6},
        {"ui:virtual-keyboard-digital", 12 + 4, false, 6 + 3 * 28 + 6 + 77 + 6, 6 + 4 * 26 + 6},
        {"ui:virtual-keyboard-freq", 12 + 4, false, 6 + 3 * 28 + 6 + 77 + 6, 6 + 4 * 26 + 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tag);
        // Each case starts from a fresh tree. The framework has already run SetUp once and runs
        // TearDown after the body, so this order keeps the calls paired.
        TearDown();
        SetUp();
        ASSERT_EQ(loadWith("<test:textview name=\"t\" placement=\"overlay\" width=\"200\" height=\"40\" "
                           "is-focusable=\"true\" is-virtual-keyboard-allowed=\"true\" title=\"\" "
                           "virtual-keyboard-tag=\"" +
                               std::string(c.tag) + "\"/>",
                           "show-virtual-keyboard=\"true\""),
                  "");
        CTextView* t = text("t");
        ASSERT_NE(open(), nullptr);
        ASSERT_EQ(firstLine(shared()->setKeyFocus(t, false)), "");
        ASSERT_EQ(firstLine(t->updateViewArea()), "");
        // Nothing above asks for the keyboard by name. Focus and the layout pass must open it, and
        // the renderer's attribute then tells where it is.
        CObject* keyboard = root->findObject(renderer()->getAttrString("last-virtual-keyboard"));
        ASSERT_NE(keyboard, nullptr);
        // The attribute may lead to the popup's renderer instead of the popup itself; the size and
        // key checks need the popup, which is its parent.
        if (dynamic_cast<CWindowRenderer*>(keyboard) != nullptr) keyboard = keyboard->parent();
        // Every tag of the keyboard has a class.
        for (const std::string& line : logLines())
            EXPECT_EQ(line.find("Creating CObject"), std::string::npos) << line;

        // The popup takes its blocks' size, and every key lies inside it, apart from the others.
        auto* popup = dynamic_cast<CView*>(keyboard);
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(firstLine(popup->updateViewArea()), "");
        const SViewAreaRect box = popup->viewArea()->totalRect();
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
        std::vector<std::pair<std::string, SViewAreaRect>> rects;
        // Keys are the grandchildren of the popup that have a "press" child; other objects in the
        // blocks are not counted.
        for (CObject* block : keyboard->children())
            for (CObject* key : block->children())
                if (key->findChild(CString("press")) != nullptr)
                    rects.emplace_back(utf8(key->getName()),
                                       dynamic_cast<CView*>(key)->viewArea()->totalRect());
        EXPECT_EQ(int32_t(rects.size()), c.keys);
        for (size_t i = 0; i < rects.size(); ++i)
        {
            const auto& [name, r] = rects[i];
            EXPECT_TRUE(r.width > 0 && r.height > 0 && r.x >= box.x && r.y >= box.y &&
                        r.x + r.width <= box.x + box.width && r.y + r.height <= box.y + box.height)
                << name << " " << r.x << " " << r.y << " " << r.width << " " << r.height;
            // Each pair is compared once. The comparisons are strict, so keys that merely share an
            // edge do not overlap.
            for (size_t j = 0; j < i; ++j)
            {
                const SViewAreaRect& o = rects[j].second;
                EXPECT_FALSE(r.x < o.x + o.width && o.x < r.x + r.width && r.y < o.y + o.height &&
                             o.y < r.y + r.height)
                    << name << " overlaps " << rects[j].first;
            }
        }

        // Sends only the release event, with no attributes. A missing key returns "missing", so
        // the caller's comparison with "" fails too.
        auto release = [&](const char* path)
        {
            CObject* key = keyboard->findObject(CString(path));
            EXPECT_NE(key, nullptr) << path;
            CAttrMap a;
            return key != nullptr ? run(key, "mouse-release", &a) : std::string("missing");
        };
        EXPECT_EQ(release(".digits.k-7"), "");
        if (c.hasCaps)
        {
            EXPECT_EQ(release(".letters.k-q"), "");
            // CAPS adds no text itself but changes the next letter: 7, q, CAPS, q gives "7qQ".
            EXPECT_EQ(release(".letters.k-caps"), "");
            EXPECT_EQ(release(".letters.k-q"), "");
            EXPECT_EQ(paragraphs(t), "7qQ");
        }
        else
            EXPECT_EQ(paragraphs(t), "7");
        EXPECT_EQ(release(".keys.k-bkspace"), "");
        EXPECT_EQ(release(".keys.k-cancel"), "");
        // Cancel also gives up the key focus, so no view is named any more.
        EXPECT_EQ(utf8(shared()->keyFocusName), "");
    }
}
