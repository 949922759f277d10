// The text view's model: its text sources in their order, refills that keep unchanged paragraphs,
// unavailable items, tab groups, the remove glyph and font errors, and the attribute handlers.
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "TextViewTestSupport.h"
#include "UI/CViewColorTable.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Gives the expected texts a type that EXPECT_EQ can compare. A bare brace list would be split at
// its commas by the macro.
std::vector<std::string> list(std::initializer_list<const char*> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

// Replaces the whole content of the list. A failed assertion leaves only this helper, and the
// calling test goes on.
void setValues(CValueList* values, std::initializer_list<const char*> items)
{
    CStringList l;
    for (const char* item : items)
        qrvStringListAdd(l, CString(item));
    ASSERT_EQ(values->setValues(l), nullptr);
}

} // namespace

// Checks the order of the sources. With a title set, the value list is not even looked up. With
// neither title nor text-source, the view's own child paragraphs are shown.
TEST_F(TextViewTreeTest, TitleWinsAndChildrenAreTheLastSource)
{
    ASSERT_EQ(
        loadViews(
            "<ui:value-list-manual name=\"values\"><ui:textview-p content=\"V\"/></ui:value-list-manual>"),
        "");
    CTextView* v = loadText("title=\"Hello\" text-source=\"values\"");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(texts(v), list({"Hello"}));
    EXPECT_EQ(v->valueSource.find(), nullptr); // never attached
    EXPECT_EQ(v->sourceItems.count(), 0);
    // Makes room for the next view, which is loaded under the same name "main".
    root->findChild(CString("main"))->destroy();

    v = loadText("", "<ui:textview-p content=\"One\"/><ui:textview-p content=\"Two\"/>");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(texts(v), list({"One", "Two"}));
}

TEST_F(TextViewTreeTest, ValueListSeparatorAndSingleValue)
{
    ASSERT_EQ(loadViews("<ui:value-list-manual name=\"values\"><ui:textview-p content=\"Low;1\"/>"
                        "<ui:textview-p content=\"High;2\"/></ui:value-list-manual>"),
              "");
    // The attribute is an index into the two items: -1 shows all, 1 the second, and 5, past the
    // end, a single empty paragraph. The separator cuts "Low;1" down to "Low".
    const struct
    {
        const char* attrs;
        std::vector<std::string> shown;
    } cases[] = {
        {"text-source-single-value=\"-1\"", {"Low", "High"}},
        {"text-source-single-value=\"1\"", {"High"}},
        {"text-source-single-value=\"5\"", {""}},
        {"", {"Low"}}, // absent reads 0
    };
    for (const auto& c : cases)
    {
        CTextView* v = loadText(std::string("text-source=\"values\" separator-char=\";\" ") + c.attrs);
        ASSERT_NE(v, nullptr) << c.attrs;
        EXPECT_EQ(texts(v), c.shown) << c.attrs;
        // The source is read in full whatever is shown; the single value is picked from the kept
        // items afterwards.
        EXPECT_EQ(v->sourceItems.count(), 2) << c.attrs;
        root->findChild(CString("main"))->destroy();
    }
}

// An empty source shows the no-items title and disables the view; both must be undone once items
// arrive.
TEST_F(TextViewTreeTest, NoItemsRoundTrip)
{
    ASSERT_EQ(loadViews("<ui:value-list-manual name=\"values\"/>"), "");
    CTextView* v =
        loadText("text-source=\"values\" text-source-single-value=\"-1\" no-items-title=\"(none)\"");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isNoItems);
    EXPECT_EQ(v->getAttrInt("is-disabled"), 1);
    EXPECT_EQ(texts(v), list({"(none)"}));

    // The view is not told to refresh here: changing the list has to reach it by itself.
    setValues(view<CValueList>("values"), {"A", "B"});
    EXPECT_FALSE(v->isNoItems);
    EXPECT_EQ(v->getAttrInt("is-disabled"), 0);
    EXPECT_EQ(texts(v), list({"A", "B"}));
}

TEST_F(TextViewTreeTest, RefillKeepsUnchangedParagraphs)
{
    ASSERT_EQ(loadViews("<ui:value-list-manual name=\"values\"/>"), "");
    CTextView* v = loadText("text-source=\"values\" text-source-single-value=\"-1\"");
    ASSERT_NE(v, nullptr);
    CValueList* values = view<CValueList>("values");
    setValues(values, {"A", "B", "C"});
    // Wraps everything once, so that the pointers and the count taken next describe a settled
    // layout.
    v->textWrapper->updateLayout();
    // Kept to compare identity, not text: a refill that rebuilt equal paragraphs would show the
    // right words and still fail.
    STextParagraph* before[3] = {v->textWrapper->paragraphs[0], v->textWrapper->paragraphs[1],
                                 v->textWrapper->paragraphs[2]};
    const uint64_t wraps = v->textWrapper->wrapCount;

    setValues(values, {"A", "B", "C"});
    v->textWrapper->updateLayout();
    EXPECT_EQ(v->textWrapper->wrapCount, wraps);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(v->textWrapper->paragraphs[i], before[i]) << i;

    // Dropping the last value removes one paragraph and must not wrap the other two again.
    setValues(values, {"A", "B"});
    v->textWrapper->updateLayout();
    EXPECT_EQ(v->textWrapper->wrapCount, wraps);
    ASSERT_EQ(v->textWrapper->paragraphCount(), 2);
    EXPECT_EQ(v->textWrapper->paragraphs[0], before[0]);
    EXPECT_EQ(v->textWrapper->paragraphs[1], before[1]);

    setValues(values, {"A", "X"});
    v->textWrapper->updateLayout();
    // The two refills before this one added no wraps, so the first count still serves as the base.
    EXPECT_EQ(v->textWrapper->wrapCount, wraps + 1); // only the changed paragraph
    EXPECT_EQ(texts(v), list({"A", "X"}));
}

// Items are separated by "|". Both "!" and "[N/A]" mark an item as unavailable, and either one
// shows as a leading "-". The image item passes through unchanged.
TEST_F(TextViewTreeTest, DynamicListUnavailableItemsComeBack)
{
    ASSERT_EQ(
        loadViews("<test:dynlist name=\"items\" items=\"One|!Two|[N/A]Three|[IMG=is.button#HR:Action]\" "
                  "selected=\"1\"/>"),
        "");
    CTextView* v =
        loadText("text-source=\"items\" dynamic-list-parent-id=\"-1\" active-paragraph-prefix=\"&gt;\"");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(texts(v), list({"One", "-Two", "-Three", "[IMG=is.button#HR:Action]"}));
    EXPECT_EQ(v->textWrapper->activeParagraph, 0);
    EXPECT_EQ(v->listId, 0);

    // The same texts, now available: every paragraph that showed the mark is enabled again.
    auto* items = view<CTextTestDynList>("items");
    ASSERT_EQ(setAttrText(items, "items", "One|Two|Three|[IMG=is.button#HR:Action]"), nullptr);
    // The attribute is set first and the views are told second, so that the refill reads the new
    // items.
    ASSERT_EQ(items->notifyListUpdated(), nullptr);
    EXPECT_EQ(texts(v), list({"One", "Two", "Three", "[IMG=is.button#HR:Action]"}));
}

TEST_F(TextViewTreeTest, TabGroupNamesAndOrder)
{
    ASSERT_EQ(
        loadViews(
            "<ui:view name=\"win\" is-root-view=\"true\" width=\"100\" height=\"100\">"
            "<ui:textview name=\"a\" tab-group=\"main.a#b\" value-list-manual-tag=\"ui:value-list-manual\"/>"
            "<ui:textview name=\"b\" tab-group=\"main.a#b\" value-list-manual-tag=\"ui:value-list-manual\"/>"
            "<ui:textview name=\"c\" tab-group=\"main.a#b\" value-list-manual-tag=\"ui:value-list-manual\"/>"
            "</ui:view>"),
        "");
    CTextView* a = view<CTextView>("win.a");
    ASSERT_NE(a, nullptr);
    // Each "." and "#" of the group name becomes "--", so "main.a#b" ends as "main--a--b" and can
    // be one object name. The leading dot is part of the stored path.
    EXPECT_EQ(utf8(a->tabGroup), ".tab-group-value-list-main--a--b");
    // The three views name the same group and share one list inside their window, which holds
    // their paths in load order.
    auto* group = view<CValueList>("win.tab-group-value-list-main--a--b");
    ASSERT_NE(group, nullptr);
    std::vector<std::string> names;
    for (const CString* n : group->values())
        names.push_back(utf8(*n));
    EXPECT_EQ(names, list({"win.a", "win.b", "win.c"}));

    // A view that leaves its parent leaves the group.
    CObject* b = root->findObject(CString("win.b"));
    b->detachFromParent();
    names.clear();
    for (const CString* n : group->values())
        names.push_back(utf8(*n));
    EXPECT_EQ(names, list({"win.a", "win.c"}));
    // A detached view no longer goes down with the tree, so the test destroys it itself.
    b->destroy();
}

// The tag names a plain view where a value list is needed, so the load must fail and not carry on
// without a group.
TEST_F(TextViewTreeTest, TabGroupTemplateOfAnotherClassFails)
{
    EXPECT_NE(
        loadViews("<ui:view name=\"win\" is-root-view=\"true\" width=\"10\" height=\"10\">"
                  "<ui:textview name=\"a\" tab-group=\"g\" value-list-manual-tag=\"ui:view\"/></ui:view>"),
        "");
    bool found = false;
    // The error comes as several lines, and the message may stand in any of them.
    for (const std::string& line : lastError)
        found = found || line.find("Unable to create tab group value list") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(TextViewTreeTest, RemoveGlyphNeedsAnImageSet)
{
    // A removable paragraph needs a glyph image, and this tree offers no image set to take it
    // from.
    EXPECT_NE(loadViews("<ui:textview name=\"main\" is-root-view=\"true\" width=\"10\" height=\"10\" "
                        "is-paragraph-removable=\"true\"/>"),
              "");
    bool found = false;
    for (const std::string& line : lastError)
        found = found || line.find("Image set not found") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(TextViewTreeTest, FontErrors)
{
    CTextView* v = loadText("title=\"x\"");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(utf8(v->fontName), "testfont");
    EXPECT_NE(v->textWrapper->fonts[kFontStyleRegular], nullptr);

    CError* e = setAttrText(v, "font-name", "");
    EXPECT_TRUE(viewErrorHas(e, "Attribute 'font-name' is empty"));
    // The caller owns a returned error and frees it, after its text has been checked.
    qrvFreeError(e);
    // A bad name fails every time and the old font stays.
    for (int i = 0; i < 2; ++i)
    {
        // The second round matters: if the failed name had been stored, setting it again could
        // pass as no change.
        e = setAttrText(v, "font-name", "nofont");
        EXPECT_TRUE(viewErrorHas(e, "Font 'nofont' not found.")) << i;
        qrvFreeError(e);
    }
    EXPECT_EQ(utf8(v->fontName), "testfont");
    EXPECT_EQ(v->textWrapper->fonts[kFontStyleRegular], font->getFace(kFontStyleRegular));
}

TEST_F(TextViewTreeTest, AttributeHandlers)
{
    CTextView* v = loadText("title=\"x\" is-read-only=\"true\"");
    ASSERT_NE(v, nullptr);
    const struct
    {
        // Only the exact lower-case words are known. "Left" and "centre" give 0 without an error,
        // and since they follow "justify" they also show that the old alignment is not kept.
        const char* value;
        uint32_t alignment;
    } alignments[] = {{"left", 1}, {"right", 2}, {"justify", 3}, {"Left", 0}, {"centre", 0}};
    for (const auto& c : alignments)
    {
        ASSERT_EQ(setAttrText(v, "text-alignment", c.value), nullptr);
        EXPECT_EQ(v->textWrapper->textAlignment, c.alignment) << c.value;
    }
    ASSERT_EQ(setAttrText(v, "text-alignment-v", "middle"), nullptr);
    EXPECT_EQ(v->textWrapper->isTopAligned, 0u);
    ASSERT_EQ(setAttrText(v, "text-alignment-v", "top"), nullptr);
    EXPECT_EQ(v->textWrapper->isTopAligned, 1u);

    ASSERT_EQ(setAttrText(v, "text-color2", "Accent"), nullptr);
    // Checked before indexing, because slot 5 exists only with at least six names. "text-color2"
    // fills slot 5 and leaves slot 4 empty.
    ASSERT_GE(v->colorTable()->slotNames.size(), 6u);
    EXPECT_EQ(utf8(v->colorTable()->slotNames[5]), "Accent");
    EXPECT_EQ(utf8(v->colorTable()->slotNames[4]), "");

    // While editing, a new title is ignored unless the view takes updates when focused.
    v->isEditing = true;
    ASSERT_EQ(setAttrText(v, "title", "new"), nullptr);
    EXPECT_EQ(texts(v), list({"x"}));
    v->doUpdateWhenFocused = true;
    // The same value as before: the ignored title must not count as already shown, or this call
    // would change nothing.
    ASSERT_EQ(setAttrText(v, "title", "new"), nullptr);
    EXPECT_EQ(texts(v), list({"new"}));
    v->isEditing = false;
}

// The height limit comes from max-item-count, not from the two paragraphs present: 9 x 0.9998 + 3
// is 11.9982, and six times that is 71.9892. The attribute and the field must agree.
TEST_F(TextViewTreeTest, MaxItemCountAndSelectedParagraph)
{
    CTextView* v = loadText("max-item-count=\"5\" is-paragraph-selectable=\"true\"",
                            "<ui:textview-p content=\"A\"/><ui:textview-p content=\"B\"/>");
    ASSERT_NE(v, nullptr);
    // (5 + 1) x (9 x 0.9998 + 3) with no spacing at scale 1.
    EXPECT_NEAR(v->getAttrDouble("max-text-height"), 6 * (9 * 0.9998 + 3), 1e-9);
    EXPECT_NEAR(v->maxTextHeight, 6 * (9 * 0.9998 + 3), 1e-9);
    EXPECT_EQ(v->textWrapper->selectedParagraph, 0); // "selected-paragraph" absent reads 0
    // The selected paragraph is also the one the view is to scroll to.
    EXPECT_EQ(v->scrollTargetParagraph, 0);
}
