// The placement layer on described view trees: attribute texts into area settings and their error
// messages, the border syntax, z-index, unclip and dynamic inheritance, init failures, and the
// opacity, visibility, disabled and redraw-request behaviour.
#include <algorithm>
#include <functional>

#include "ViewLayerTestSupport.h"

namespace qrv::viewtest
{
namespace
{

// Builds small view trees from text, changes views through attributes or setters, and compares
// area state, error texts, log lines, recorded calls or queued redraws with values worked out by
// hand. Attribute changes go through set(), which turns the outcome into one string, empty on
// success. Redraw requests gather in a queue of the root area's graph until drainRedraws() takes
// it and resets the views in it. That queue and the recorded calls still hold what earlier steps
// left, so they are emptied before a step that is measured. In the attribute tables the rows run
// in order on one view, so a row can depend on those before it.
class ViewPlacement : public ViewTreeTest
{
protected:
    /// Takes the view-area-update queue as the renderer does: the areas' views in order, requests cleared.
    std::vector<std::string> drainRedraws()
    {
        std::vector<std::string> out;
        // The queue is reached through the root view's area, so a tree without a view "root"
        // cannot be drained.
        CViewArea* rootArea = view("root")->viewArea();
        SViewAreaQueue* queue = rootArea->graph()->detachQueue(kQueueViewAreaUpdate);
        // No queue means that nothing was requested, which callers see as an empty list.
        if (queue == nullptr) return out;
        for (CViewArea* area : queue->areas)
        {
            // The queue may hold null entries; they are skipped and leave no trace in the result.
            if (area == nullptr) continue;
            auto* owner = dynamic_cast<CViewBasePlacement*>(area->owner());
            // An entry is the full name plus the kind of request, such as "ui.root.v full" or
            // "ui.root.v rects=3". Both kinds can appear in one entry, so a test that expects only
            // " full" also proves that no rectangles were kept.
            out.push_back(
                utf8(owner->getFullName()) + (owner->fullRedraw() ? " full" : "") +
                (owner->dirtyRects().empty() ? "" : " rects=" + std::to_string(owner->dirtyRects().count())));
            // This must come after the text is built, because it resets the very state the text
            // reports. Without it a view would stay in its full state and go on ignoring partial
            // requests, as RedrawRequestStates shows.
            owner->clearRedrawRequests();
        }
        // Detaching hands the queue over to the caller, so it is deleted here; the areas in it
        // belong to the tree and stay.
        delete queue;
        return out;
    }

    std::string set(CObject* object, const char* name, const char* text)
    {
        return firstLine(object->setAttributeText(CString(name), CString(text), true));
    }
};

// One table of attribute texts: the area call each makes, or the message it fails with.
TEST_F(ViewPlacement, AttributeTextsBecomeAreaSettingsOrFailWithTheirMessage)
{
    // "v" starts inline because the compact rows below check that such a view leaves that
    // placement; "other" is there only as the target for "match" at the end.
    ASSERT_EQ(load(rootView("<test:view name=\"v\" placement=\"inline\"/><test:view name=\"other\"/>",
                            "width=\"400\" height=\"300\"")),
              "");
    struct Case
    {
        const char* attr;
        const char* text;
        const char* error; // first line of the error, "" for success
        std::function<bool(CViewArea*)> check;
    };
    using A = CViewArea;
    // The order of the rows matters. A failing row checks that the value of an earlier row
    // survived: "middle" fails after "right" and must still find 1, and "bad" must still find the
    // ratio set by "40%". Text that is no number is not always an error: "abc" and "1e999" give a
    // fixed width of 0, and "-10" gives a minimum width of 0.
    const Case cases[] = {
        {"alignment-h", "left", "", [](A* a) { return a->alignmentH() == -1; }},
        {"alignment-h", "right", "", [](A* a) { return a->alignmentH() == 1; }},
        {"alignment-h", "middle", "Invalid alignment-h 'middle'.", [](A* a) { return a->alignmentH() == 1; }},
        {"alignment-v", "bottom", "", [](A* a) { return a->alignmentV() == 1; }},
        {"alignment-v", "left", "Invalid alignment-v 'left'.", [](A* a) { return a->alignmentV() == 1; }},
        {"inline-alignment-h", "center", "", [](A* a) { return a->inlineAlignmentH() == 0; }},
        {"inline-alignment-h", "Left", "Invalid inline-alignment-h 'Left'.",
         [](A* a) { return a->inlineAlignmentH() == 0; }},
        {"inline-alignment-v", "top", "", [](A* a) { return a->inlineAlignmentV() == -1; }},
        {"inline-alignment-v", "up", "Invalid inline-alignment-v 'up'.",
         [](A* a) { return a->inlineAlignmentV() == -1; }},
        {"width", "100", "", [](A* a) { return a->widthKind() == A::kSizeFixed && a->var(A::kW) == 100; }},
        {"width", "abc", "", [](A* a) { return a->widthKind() == A::kSizeFixed && a->var(A::kW) == 0; }},
        {"width", "1e999", "", [](A* a) { return a->widthKind() == A::kSizeFixed && a->var(A::kW) == 0; }},
        {"width", "balanced", "", [](A* a) { return a->widthKind() == A::kSizeBalanced; }},
        {"width", "compact", "", [](A* a) { return a->widthKind() == A::kSizeCompact; }},
        {"width", "40%", "", [](A* a) { return a->widthKind() == A::kSizeRatio; }},
        {"width", "bad", "Invalid width syntax 'bad'.", [](A* a) { return a->widthKind() == A::kSizeRatio; }},
        {"width", "fullsimple", "Invalid width syntax 'fullsimple'.",
         [](A* a) { return a->widthKind() == A::kSizeRatio; }},
        {"width", "", "Width cannot be empty.", [](A* a) { return a->widthKind() == A::kSizeRatio; }},
        // An inline view moves to "top" before the text is split, even when the split then fails.
        {"width", "compact  50%", "Invalid compact width syntax 'compact  50%'.",
         [](A* a) { return a->placement() == A::kTop && a->widthKind() == A::kSizeRatio; }},
        {"placement", "inline", "", [](A* a) { return a->placement() == A::kInline; }},
        {"width", "compact 50%", "",
         [](A* a) { return a->placement() == A::kTop && a->widthKind() == A::kSizeCompactFactor; }},
        {"placement", "inline", "", [](A* a) { return a->placement() == A::kInline; }},
        {"height", "compact 100%", "",
         [](A* a) { return a->placement() == A::kLeft && a->heightKind() == A::kSizeCompactFactor; }},
        {"width", "full-simple", "", [](A* a) { return a->widthKind() == A::kSizeFullSimple; }},
        {"height", "bogus", "Invalid width syntax 'bogus'.",
         [](A* a) { return a->heightKind() == A::kSizeCompactFactor; }},
        {"height", "", "Height cannot be empty.",
         [](A* a) { return a->heightKind() == A::kSizeCompactFactor; }},
        {"min-width", "-10", "",
         [](A* a) { return a->minWidthKind() == A::kSizeFixed && a->var(A::kMinW) == 0; }},
        {"min-width", "balanced", "", [](A* a) { return a->minWidthKind() == A::kSizeBalanced; }},
        {"min-height", "compact", "", [](A* a) { return a->minHeightKind() == A::kSizeCompact; }},
        {"min-height", "25%", "", [](A* a) { return a->minHeightKind() == A::kSizeRatio; }},
        {"max-width", "50%", "", [](A* a) { return a->maxWidthKind() == A::kSizeRatio; }},
        {"max-height", "80", "",
         [](A* a) { return a->maxHeightKind() == A::kSizeFixed && a->var(A::kMaxH) == 80; }},
        {"compact-width", "40", "",
         [](A* a) { return !a->autoCompactWidth() && a->var(A::kCompactW) == 40; }},
        {"compact-width", "auto", "",
         [](A* a) { return !a->autoCompactWidth() && a->var(A::kCompactW) == 40; }},
        {"min-ratio-x", "abc", "", [](A* a) { return a->minRatioX() == 0.0001; }},
        {"min-ratio-y", "0.25", "", [](A* a) { return a->minRatioY() == 0.25; }},
        {"is-inline-vertical", "true", "", [](A* a) { return a->inlineVertical(); }},
        {"is-new-inline-row", "1", "", [](A* a) { return a->newInlineRow(); }},
        {"placement", "Top", "Invalid placement 'Top'.", [](A* a) { return a->placement() == A::kLeft; }},
        {"placement", "right", "", [](A* a) { return a->placement() == A::kRight; }},
        {"placement", "window-overlay", "", [](A* a) { return a->placement() == A::kWindowOverlay; }},
    };
    CTestView* v = view("root.v");
    // The state is checked after failures too, since a rejected text may still have had a side
    // effect, as with the placement in the "compact  50%" row.
    for (const Case& c : cases)
    {
        EXPECT_EQ(set(v, c.attr, c.text), c.error) << c.attr << " '" << c.text << "'";
        EXPECT_TRUE(c.check(v->viewArea())) << c.attr << " '" << c.text << "'";
    }

    // "match": the target is resolved from the view; a miss reports the "placement-match" text.
    EXPECT_EQ(set(v, "placement-match", "^nothing"), "");
    // Storing an unresolvable "placement-match" succeeds; the error comes only when "placement"
    // asks for the match. The placement then stays at window-overlay, which the last table row
    // left.
    EXPECT_EQ(set(v, "placement", "match"), "Invalid match '^nothing'.");
    EXPECT_EQ(v->viewArea()->placement(), CViewArea::kWindowOverlay);
    EXPECT_EQ(set(v, "placement-match", "^other"), "");
    EXPECT_EQ(set(v, "placement", "match"), "");
    EXPECT_EQ(v->viewArea()->placement(), CViewArea::kMatch);
    // The match is held as the target's area itself, so the pointers are compared.
    EXPECT_EQ(v->viewArea()->matchArea(), view("root.other")->viewArea());
    // A matched view takes its size from the match: width and height are ignored.
    EXPECT_EQ(set(v, "width", "bad"), "");
    EXPECT_EQ(set(v, "height", ""), "");

    // The root view ignores "placement".
    EXPECT_EQ(set(view("root"), "placement", "nonsense"), "");
}

TEST_F(ViewPlacement, NumbersAreScaledByTheWindowScale)
{
    ASSERT_EQ(load(rootView("<test:view name=\"v\"/>")), "");
    CTestView* v = view("root.v");
    // The scale is set on the root's area after loading and before the attributes, and it reaches
    // the child: width 100 becomes 200 and compact height 7 becomes 14.
    view("root")->viewArea()->setWindowScale(2.0, 1.0);
    EXPECT_EQ(set(v, "width", "100"), "");
    EXPECT_EQ(v->viewArea()->var(CViewArea::kW), 200);
    EXPECT_EQ(set(v, "compact-height", "7"), "");
    EXPECT_EQ(v->viewArea()->var(CViewArea::kCompactH), 14);
    // Ratios are not scaled.
    EXPECT_EQ(set(v, "ratio-x", "0.5"), "");
    EXPECT_EQ(set(v, "max-width", "50%"), "");
    EXPECT_EQ(v->viewArea()->maxWidthKind(), CViewArea::kSizeRatio);
    // Outer borders are scaled and rounded half away from zero: 2.75 × 2 = 5.5 gives 6.
    EXPECT_EQ(set(v, "outer-border", "B2.75 L-1.25"), "");
    EXPECT_EQ(v->viewArea()->var(CViewArea::kObB), 6);
    // -1.25 × 2 = -2.5, which goes away from zero to -3; rounding halves upward would give -2.
    EXPECT_EQ(v->viewArea()->var(CViewArea::kObL), -3);
}

TEST_F(ViewPlacement, ScrollValuesReadNumbersWithTheirDefaults)
{
    ASSERT_EQ(load(rootView("<test:view name=\"s\" is-scrollable=\"true\"/>")), "");
    CTestView* s = view("root.s");
    ASSERT_TRUE(s->scrollable());
    view("root")->viewArea()->setWindowScale(2.0, 1.0);
    struct Case
    {
        const char* attr;
        const char* text;
        int var;
        double expected;
    };
    // Only the scroller sizes follow the window scale of 2: 4 becomes 8, while offset 12 stays 12.
    // Text that is no number gives 0 for sizes and offsets. For a ratio "-75%" gives 1.0, and
    // since the row before it stored 0.5, this shows that the value is replaced and not just left
    // alone.
    const Case cases[] = {
        {"scroller-width", "4", CViewArea::kScrW, 8},  {"scroller-height", "abc", CViewArea::kScrH, 0},
        {"offset-x", "12", CViewArea::kOffX, 12},      {"offset-y", "abc", CViewArea::kOffY, 0},
        {"ratio-x", "0.5", CViewArea::kRatioX, 0.5},   {"ratio-x", "-75%", CViewArea::kRatioX, 1.0},
        {"ratio-y", "0.25", CViewArea::kRatioY, 0.25},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(set(s, c.attr, c.text), "");
        EXPECT_DOUBLE_EQ(s->viewArea()->var(c.var), c.expected) << c.attr << " " << c.text;
    }
}

TEST_F(ViewPlacement, BorderSyntax)
{
    ASSERT_EQ(load(rootView("<test:view name=\"v\"/>")), "");
    CTestView* v = view("root.v");
    view("root")->viewArea()->setWindowScale(2.0, 1.0);
    struct Case
    {
        // The expected sides stand in the order left, top, right, bottom, the same as the output
        // arguments of parseBorder().
        const char* text;
        bool rounded;
        bool scaled;
        double l, t, r, b;
        bool logged;
    };
    // Parts are applied from left to right and a later one overrides: "LR5 LR4 LR0 LR4" ends at 4,
    // and a leading "0" sets all four sides before "*LT-0.9" changes two. Sides that are not named
    // become 0. Letters without a number, or with a malformed one such as "L1-2", give 0 without a
    // log line, while foreign characters as in "L3x" are logged.
    const Case cases[] = {
        {"4", false, false, 4, 4, 4, 4, false},
        {"LR5 TB2", false, false, 5, 2, 5, 2, false},
        {"LR5 LR4 LR0 LR4", false, false, 4, 0, 4, 0, false},
        {"0 *LT-0.9 *RB0.9", false, false, -0.9, -0.9, 0.9, 0.9, false},
        {"T1 B-3", false, false, 0, 1, 0, -3, false},
        {"  lt2   rb3 ", false, false, 2, 2, 3, 3, false},
        {"B2.75", true, true, 0, 0, 0, 6, false},
        {"L1.5", false, true, 3, 0, 0, 0, false},
        {"L-2.5", true, false, -3, 0, 0, 0, false},
        {"LT", false, false, 0, 0, 0, 0, false},
        {"+2", false, false, 2, 2, 2, 2, false},
        {"*2", false, false, 2, 2, 2, 2, false},
        {"L1-2", false, false, 0, 0, 0, 0, false},
        {"L3x", false, false, 0, 0, 0, 0, true},
        // Parsing stops at the bad part; earlier parts stay.
        {"T4 L2px R1", false, false, 0, 4, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        // The console keeps the lines of earlier rows, so only the difference tells what this row
        // logged.
        const int32_t linesBefore = console->lineCount();
        // No row expects -1, so a side that parseBorder() failed to write would show up here, even
        // where 0 is expected.
        double l = -1, t = -1, r = -1, b = -1;
        v->parseBorder(CString(c.text), l, t, r, b, c.rounded, c.scaled);
        EXPECT_DOUBLE_EQ(l, c.l) << c.text;
        EXPECT_DOUBLE_EQ(t, c.t) << c.text;
        EXPECT_DOUBLE_EQ(r, c.r) << c.text;
        EXPECT_DOUBLE_EQ(b, c.b) << c.text;
        EXPECT_EQ(console->lineCount() - linesBefore, c.logged ? 1 : 0) << c.text;
        if (c.logged)
        {
            // The message quotes the whole border text and not just the part that failed.
            EXPECT_EQ(logLines().back(),
                      "Invalid border syntax: '" + std::string(c.text) + "' (2) // ui.root.v");
        }
    }
    EXPECT_DOUBLE_EQ(CViewBasePlacement::parsePercent(CString("100%")), 1.0);
    EXPECT_DOUBLE_EQ(CViewBasePlacement::parsePercent(CString("-75%")), -0.75);
    // Without digits before the sign the result is 0, not an error.
    EXPECT_DOUBLE_EQ(CViewBasePlacement::parsePercent(CString("%")), 0.0);
    EXPECT_DOUBLE_EQ(CViewBasePlacement::parsePercent(CString("x%")), 0.0);
}

TEST_F(ViewPlacement, ZIndexRules)
{
    // The order of these views is part of the test: the children of the root count from 1, so "a"
    // has position 1 and "k" position 11. Adding, removing or moving one changes the expected
    // numbers of those after it.
    ASSERT_EQ(
        load(rootView("<test:view name=\"a\"/>"
                      "<test:view name=\"b\"/>"
                      "<test:view name=\"c\"><test:view name=\"c1\"/></test:view>"
                      "<test:view name=\"d\" z-index=\"topmost 5\"/>"
                      "<test:view name=\"e\" z-index=\"2 ^\"/>"
                      "<test:view name=\"f\" z-index=\"topmost\"/>"
                      "<test:view name=\"g\" z-index=\"7 missing.view\"/>"
                      "<test:view name=\"h\" z-index=\"5\"/>"
                      "<test:view name=\"i\" is-dynamic=\"true\">"
                      "  <test:view name=\"i1\"/><test:view name=\"i2\" is-force-non-dynamic=\"true\"/>"
                      "</test:view>"
                      "<test:view name=\"j\" z-index-static-childs=\"50\" z-index-dynamic-childs=\"70\">"
                      "  <test:view name=\"j1\"/><test:view name=\"j2\" is-dynamic=\"true\"/>"
                      "</test:view>"
                      "<test:view name=\"k\" z-index=\"-1 ^\"/>")),
        "");
    EXPECT_EQ(view("root")->zIndex(), 0);
    // A static child of the root gets position + 1000 + position × 100000, here 101001. The large
    // step keeps the subtree of one sibling below the next sibling.
    EXPECT_EQ(view("root.a")->zIndex(), 1 + 1000 + 100000);
    EXPECT_EQ(view("root.c")->zIndex(), 0 + 3 + 1000 + 3 * 100000);
    // Below the first level the step of 100000 is gone: the child adds its position and 1000 to
    // its parent's 301003, giving 302004.
    EXPECT_EQ(view("root.c.c1")->zIndex(), 3 + 1000 + 3 * 100000 + 1 + 1000);
    // "topmost 5" ignores the position 4 of the view: 900000000 + 500000.
    EXPECT_EQ(view("root.d")->zIndex(), 900000000 + 5 * 100000);
    // A number with a target is an offset from the target's z-index; "^" is the parent, here the
    // root at 0, so the result is just 2.
    EXPECT_EQ(view("root.e")->zIndex(), 2);
    // "topmost" without a number counts as not set, so the usual formula applies with position 6.
    EXPECT_EQ(view("root.f")->zIndex(), 6 + 1000 + 6 * 100000);
    // When the target is missing the number is dropped as well; had the 7 been kept, the result
    // would be 7 higher.
    EXPECT_EQ(view("root.g")->zIndex(), 7 + 1000 + 7 * 100000);
    // A plain number is added to the usual value instead of replacing it: 8 + 1000 + 5 + 800000 =
    // 801013.
    EXPECT_EQ(view("root.h")->zIndex(), 8 + 1000 + 5 + 8 * 100000);
    // Dynamic views lie 500 above static siblings, and a dynamic parent makes its children dynamic.
    const int32_t zi = 9 + 1500 + 9 * 100000;
    EXPECT_EQ(view("root.i")->zIndex(), zi);
    EXPECT_TRUE(view("root.i.i1")->dynamic());
    EXPECT_EQ(view("root.i.i1")->zIndex(), zi + 1 + 1500);
    EXPECT_FALSE(view("root.i.i2")->dynamic());
    EXPECT_EQ(view("root.i.i2")->zIndex(), zi + 2 + 1000);
    // The base given by the parent for its static or dynamic children takes the place of the
    // parent's own z-index, so the 10 × 100000 of "j" does not enter.
    EXPECT_EQ(view("root.j.j1")->zIndex(), 50 + 1 + 1000);
    EXPECT_EQ(view("root.j.j2")->zIndex(), 70 + 2 + 1500);
    // -1 after a target counts as not set.
    EXPECT_EQ(view("root.k")->zIndex(), 11 + 1000 + 11 * 100000);

    const std::vector<std::string> log = logLines();
    EXPECT_TRUE(std::find(log.begin(), log.end(), "Z-index target not found: missing.view // ui.root.g") !=
                log.end());
    // Read once in init.
    CTestView* a = view("root.a");
    // Both texts are accepted after init but change nothing: the z-index stays 101001 and the root
    // view stays the old one.
    EXPECT_EQ(set(a, "z-index", "topmost 1"), "");
    EXPECT_EQ(set(a, "is-root-view", "true"), "");
    EXPECT_EQ(a->zIndex(), 1 + 1000 + 100000);
    EXPECT_EQ(a->rootView(), view("root"));
}

TEST_F(ViewPlacement, UnclipLevelAndDynamicInheritance)
{
    ASSERT_EQ(load(rootView("<test:view name=\"u\" unclip-level=\"1\">"
                            "  <test:view name=\"u1\"><test:view name=\"u11\"/></test:view>"
                            "  <test:view name=\"u2\" unclip-level=\"-2\"/>"
                            "</test:view>"
                            "<test:view name=\"n\" unclip-level=\"-1\">"
                            "  <test:view name=\"n1\"/><test:view name=\"n2\" unclip-level=\"3\"/>"
                            "</test:view>"
                            "<test:view name=\"z\"><test:view name=\"z1\"/></test:view>")),
              "");
    struct Case
    {
        const char* path;
        int32_t level;
    };
    // A positive level grows by one per generation, so 1 on "u" gives 2 and 3 below it. A negative
    // level is passed on unchanged, and 0 stays 0. A level set on the view itself wins over the
    // inherited one, as -2 under 1 and 3 under -1 show.
    const Case cases[] = {{"root.u", 1},     {"root.u.u1", 2}, {"root.u.u1.u11", 3},
                          {"root.u.u2", -2}, {"root.n", -1},   {"root.n.n1", -1},
                          {"root.n.n2", 3},  {"root.z", 0},    {"root.z.z1", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(view(c.path)->viewArea()->unclipLevel(), c.level) << c.path;
}

TEST_F(ViewPlacement, InitFailures)
{
    // A view whose parent object is no view.
    EXPECT_EQ(load(rootView("") + "<core:object name=\"box\"><test:view name=\"orphan\"/></core:object>"),
              "Unable to locate parent view.");
}

TEST_F(ViewPlacement, InitNeedsTheWindowSharedData)
{
    const std::string missing = load(rootView(""), false);
    // rfind() with start 0 can match only at the beginning, so this tests for a prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(missing.rfind("Unable to find object 'ui.window-shared-data'", 0), 0u) << missing;
}

TEST_F(ViewPlacement, InitNeedsTheWindowSharedDataClass)
{
    // An object with the right name but another class lets the lookup succeed, so that the type
    // check is what fails.
    const std::string wrong = load("<core:object name=\"window-shared-data\"/>" + rootView(""), false);
    EXPECT_EQ(wrong.rfind("Incompatible type of object 'ui.window-shared-data'", 0), 0u) << wrong;
}

TEST_F(ViewPlacement, InitFailsWithoutRootView)
{
    ASSERT_EQ(load(""), "");
    // A parent view that never ran its init has no root view.
    CObject* ui = root->findObject(CString("ui"));
    CObject* parent = nullptr;
    ASSERT_EQ(ui->addChild(CString("test:view"), CString("p"), &parent), nullptr);
    CObject* child = nullptr;
    // The child does have a view as its parent, which is why the error below is about the root
    // view and not about the parent view.
    ASSERT_EQ(parent->addChild(CString("test:view"), CString("c"), &child), nullptr);
    EXPECT_EQ(firstLine(child->init()), "Unable to locate root view.");
}

// ---- Opacity, visibility, disabled state, redraw requests ----

TEST_F(ViewPlacement, OpacityTextsAreClampedAndMultiplyDownTheTree)
{
    ASSERT_EQ(load(rootView("<test:view name=\"p\"><test:view name=\"c\"/></test:view>", "width=\"100\" "
                                                                                         "height=\"100\"")),
              "");
    CTestView* p = view("root.p");
    CTestView* c = view("root.p.c");
    struct Case
    {
        const char* attr;
        const char* text;
        double own;
    };
    // Both values are clamped to 0..1, but they differ on text that is no number: "abc" makes
    // opacity 0 and draw opacity 1.
    const Case cases[] = {
        {"opacity", "50%", 0.5},    {"opacity", "150%", 1.0},     {"opacity", "-1", 0.0},
        {"opacity", "abc", 0.0},    {"opacity", "0.25", 0.25},    {"draw-opacity", "abc", 1.0},
        {"draw-opacity", "2", 1.0}, {"draw-opacity", "0.4", 0.4}, {"draw-opacity", "-3", 0.0},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(set(c, k.attr, k.text), "");
        EXPECT_DOUBLE_EQ(std::string(k.attr) == "opacity" ? c->opacity() : c->drawOpacity(), k.own)
            << k.attr << " " << k.text;
    }

    EXPECT_EQ(set(c, "opacity", "0.5"), "");
    EXPECT_EQ(set(p, "opacity", "0.5"), "");
    EXPECT_DOUBLE_EQ(c->effectiveOpacity(), 0.25);
    EXPECT_EQ(set(p, "opacity", "1"), "");
    // Restoring the parent changes only the product; the child's own 0.5 was never overwritten by
    // the 0.25.
    EXPECT_DOUBLE_EQ(c->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(c->effectiveOpacity(), 0.5);
    EXPECT_EQ(set(c, "draw-opacity", "0.5"), "");
    EXPECT_EQ(set(p, "draw-opacity", "0.2"), "");
    // The two opacities multiply separately: 0.5 × 0.2 = 0.1 for drawing, while the other product
    // stays at 1 × 0.5.
    EXPECT_DOUBLE_EQ(c->effectiveDrawOpacity(), 0.1);
    EXPECT_DOUBLE_EQ(c->effectiveOpacity(), 0.5);

    // An unchanged value (within the change test) asks for no redraw.
    drainRedraws();
    p->setOpacity(1.0);
    p->setOpacity(1.0 + 1e-17);
    c->setDrawOpacity(0.5);
    EXPECT_TRUE(drainRedraws().empty());
    p->setOpacity(0.9);
    // Only the changed view is queued, although the effective opacity of its child falls from 0.5
    // to 0.45 with it.
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.p full"});
}

TEST_F(ViewPlacement, HideShowAndTheirEventsInOrder)
{
    ASSERT_EQ(load(rootView("<test:view name=\"s\" width=\"30\" height=\"20\"/>"
                            "<test:view name=\"d\" is-dynamic=\"true\" width=\"10\" height=\"10\"/>"
                            "<test:view name=\"w\" is-weak-hide=\"true\" width=\"10\" height=\"10\"/>"
                            "<test:view name=\"f\" fail-hover=\"true\" width=\"10\" height=\"10\"/>",
                            "width=\"100\" height=\"100\"")),
              "");
    // The layout has to run first, so that the rectangle read below is the place where the view
    // lies.
    ASSERT_EQ(view("root")->updateViewArea(), nullptr);
    calls().lines.clear();
    CTestView* s = view("root.s");
    // Taken before the view is hidden, because the recorded sector call must name the area it
    // covered until then.
    const std::string total = utf8(qrvRectToText(s->viewArea()->totalRect()));

    EXPECT_EQ(set(s, "is-hidden", "true"), "");
    EXPECT_EQ(calls().lines, (std::vector<std::string>{"sectors ui.root.s " + total, "hover ui.root.s"}));
    EXPECT_FALSE(s->viewArea()->isVisible());
    calls().lines.clear();
    // "1" means the same as "true", so the view is already hidden and nothing is called.
    EXPECT_EQ(set(s, "is-hidden", "1"), "");
    EXPECT_TRUE(calls().lines.empty());
    // Showing asks for nothing but the hover update; the layout update brings the view back.
    EXPECT_EQ(set(s, "is-hidden", "false"), "");
    EXPECT_EQ(calls().lines, std::vector<std::string>{"hover ui.root.s"});
    EXPECT_TRUE(s->viewArea()->isVisible());

    calls().lines.clear();
    EXPECT_EQ(set(view("root.d"), "is-hidden", "true"), "");
    // Hiding a dynamic view makes no sector call, only the hover update.
    EXPECT_EQ(calls().lines, std::vector<std::string>{"hover ui.root.d"});
    calls().lines.clear();
    EXPECT_EQ(set(view("root.w"), "is-hidden", "true"), "");
    EXPECT_EQ(calls().lines.size(), 1u);
    EXPECT_FALSE(view("root.w")->viewArea()->isVisible());

    // "is-visible" writes the integer into "is-hidden".
    EXPECT_EQ(set(s, "is-visible", "false"), "");
    CAttrValue* hidden = qrvAttrMapFind(s->attributes(), "is-hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->type, kAttrInt);
    EXPECT_EQ(hidden->intForm, 1);
    EXPECT_FALSE(s->viewArea()->isVisible());

    // A failing hover update comes back wrapped; the view stays hidden.
    const std::string error =
        allLines(view("root.f")->setAttributeText(CString("is-hidden"), CString("1"), true));
    // The original message comes first and the wrapping adds the place it passed through, so the
    // two are checked separately.
    EXPECT_EQ(error.rfind("hover failed", 0), 0u) << error;
    EXPECT_NE(error.find("UI/CViewBasePlacement"), std::string::npos);
    EXPECT_FALSE(view("root.f")->viewArea()->isVisible());
}

TEST_F(ViewPlacement, DisablingSendsMouseExitOnceAndNotifiesTheSubtree)
{
    ASSERT_EQ(load(rootView("<test:view name=\"p\" width=\"10\" height=\"10\">"
                            "  <ui:view-command name=\"cmd\" on-event=\"mouse-exit\" run-event=\"ping\" "
                            "                   run-event-target=\".\"/>"
                            "  <test:view name=\"c\"/>"
                            "</test:view>",
                            "width=\"100\" height=\"100\"")),
              "");
    CTestView* p = view("root.p");
    drainRedraws();
    calls().lines.clear();
    EXPECT_EQ(set(p, "is-disabled", "true"), "");
    // The mouse-exit event runs while p has not yet been notified, then the notification goes from
    // p down to its child.
    EXPECT_EQ(calls().lines, (std::vector<std::string>{"ping ui.root.p []", "disabled-state ui.root.p",
                                                       "disabled-state ui.root.p.c"}));
    EXPECT_EQ(drainRedraws(), (std::vector<std::string>{"ui.root.p full", "ui.root.p.c full"}));
    EXPECT_TRUE(p->disabled());
    // The child is notified and redrawn, but its own switch stays off; only p was set.
    EXPECT_FALSE(view("root.p.c")->disabled());

    calls().lines.clear();
    EXPECT_EQ(p->setDisabled(true), nullptr);
    EXPECT_TRUE(calls().lines.empty());

    // A failing subtree notification is returned; the switch stays set.
    EXPECT_EQ(set(view("root.p.c"), "fail-disabled-state", "true"), "");
    const std::string error = allLines(p->setDisabled(false));
    EXPECT_EQ(error.rfind("disabled state failed", 0), 0u) << error;
    // The switch changes before the subtree is notified, so the error from c does not bring the
    // old value back.
    EXPECT_FALSE(p->disabled());
}

TEST_F(ViewPlacement, RedrawRequestStates)
{
    ASSERT_EQ(
        load(rootView("<test:view name=\"v\" placement=\"inline\" width=\"30\" height=\"20\">"
                      "  <test:view name=\"c\" width=\"5\" height=\"5\"><test:view name=\"g\"/></test:view>"
                      "</test:view>"
                      "<test:view name=\"h\" is-hidden=\"true\" width=\"5\" height=\"5\"/>",
                      "width=\"100\" height=\"100\" inner-border=\"LT10\"")),
        "");
    ASSERT_EQ(view("root")->updateViewArea(), nullptr);
    drainRedraws();
    CTestView* v = view("root.v");
    const SViewAreaRect total = v->viewArea()->totalRect();
    ASSERT_GT(total.x, 0); // the rectangles below must move by the view's place

    // Idle to partial: rectangles in window coordinates, past the two kept inside the view.
    v->invalidateRect(1, 2, 3, 4);
    // A rectangle without width is dropped, which is why four calls leave three entries and index
    // 2 is the 2 × 2 one.
    v->invalidateRect(0, 0, 0, 4);
    v->invalidateRect(5, 5, 1, 1);
    v->invalidateRect(6, 6, 2, 2);
    ASSERT_EQ(v->dirtyRects().count(), 3);
    EXPECT_EQ(v->dirtyRects()[0].x, total.x + 1);
    EXPECT_EQ(v->dirtyRects()[0].y, total.y + 2);
    EXPECT_EQ(v->dirtyRects()[2].width, 2);
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.v rects=3"});

    // Full: partial requests are ignored until the queue is drained.
    v->invalidate();
    v->invalidateRect(1, 1, 1, 1);
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.v full"});
    // Draining cleared the full request, so the view takes partial ones again.
    v->invalidateRect(1, 1, 1, 1);
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.v rects=1"});

    // A hidden view takes partial requests only.
    CTestView* h = view("root.h");
    h->invalidate();
    EXPECT_TRUE(drainRedraws().empty());
    h->invalidateRect(0, 0, 1, 1);
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.h rects=1"});

    // Requests made while the renderer prepares the view are dropped; other requests reset the stamp.
    v->setPrepareStamp(-1);
    // A stamp of -1 marks a view being prepared; both kinds of request must leave the queue empty.
    v->invalidate();
    v->invalidateRect(0, 0, 1, 1);
    EXPECT_TRUE(drainRedraws().empty());
    v->setPrepareStamp(7);
    v->invalidateRect(0, 0, 1, 1);
    // The 7 is gone after one accepted request, so the view no longer counts as prepared for that
    // stamp.
    EXPECT_EQ(v->prepareStamp(), 0);
    drainRedraws();

    // Descendants: a child being prepared is skipped, its own children still asked.
    view("root.v.c")->setPrepareStamp(-1);
    v->invalidateChildren();
    // Neither v, whose children were asked, nor c appears; c's stamp blocks its own request but
    // not the walk to g.
    EXPECT_EQ(drainRedraws(), std::vector<std::string>{"ui.root.v.c.g full"});
}

} // namespace
} // namespace qrv::viewtest
