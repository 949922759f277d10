// The view class: creator rows, initialisation and its failures, colour tables and colour slots,
// whole-pixel rounding, regions and area updates, window events and the debug dump.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "ViewTestSupport.h"

namespace qrvtest
{
namespace
{

/// Counts the events a view posts to its listeners.
class CViewEventCounter : public CObject
{
public:
    // A handler gets just the object and not the event's name, hence one small lambda per event
    // that passes the name on as a literal.
    static void classSetup(CClassRecord* record)
    {
        CObject::classSetup(record);
        add(record, "view-area-update", [](CObject* o) { return count(o, "view-area-update"); });
        add(record, "view-ready", [](CObject* o) { return count(o, "view-ready"); });
        add(record, "update-scroller", [](CObject* o) { return count(o, "update-scroller"); });
    }
    std::vector<std::string> events;

private:
    static void add(CClassRecord* record, const char* name, EventHandler handler)
    {
        SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString(name));
        ASSERT_NE(entry, nullptr);
        entry->handler = handler;
    }
    static CError* count(CObject* o, const char* name)
    {
        static_cast<CViewEventCounter*>(o)->events.push_back(name);
        return nullptr;
    }
};

/// Listens to its parent's "view-ready" from its own init (before the parent's initChilds runs) and
/// writes the order into one shared list.
class CReadyRecorder : public CObject
{
public:
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        listenObject(parent()->getFullName(), CString("view-ready"), CString("view-ready"));
        return nullptr;
    }
    static void classSetup(CClassRecord* record)
    {
        CObject::classSetup(record);
        if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("view-ready")))
            entry->handler = [](CObject* o)
            {
                order().push_back(qrvStringToUtf8(o->parent()->getFullName()));
                // The cast gives the lambda the return type CError*; a bare nullptr would make it
                // std::nullptr_t, which does not fit the handler.
                return static_cast<CError*>(nullptr);
            };
    }
    // One list for the whole process: it outlives a test, so a test clears it before it loads.
    static std::vector<std::string>& order()
    {
        static std::vector<std::string> list;
        return list;
    }
};

/// Writes down every total rectangle its area reports; with "blink" set it hides and shows itself
/// while it is built.
class CAreaRecorder : public CView
{
public:
    // The flag is read after the base has made its children. Hiding and then showing leaves
    // is-hidden at 0 in the end.
    CError* createChildren() override
    {
        if (CError* e = CView::createChildren()) return e;
        if (!getAttrBool("blink")) return nullptr;
        if (CError* e = setAttrInt(CString("is-hidden"), 1, true)) return e;
        return setAttrInt(CString("is-hidden"), 0, true);
    }
    // Notes the total before the base handles it, so the number of reports is the number of area
    // updates the view was given.
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override
    {
        reports.push_back(total);
        return CView::handleViewAreaUpdate(total, clip);
    }
    std::vector<SViewAreaRect> reports;
};

class ViewTest : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        // The view creators are registered before this table, and both before the base SetUp, once
        // per process. The area recorder is built through qrvCreateView, as it is a CView; the
        // other two use qrvCreateObject.
        static const qrvCreatorEntry table[] = {
            {"test:event-counter", qrvCreateObject<CViewEventCounter>, CViewEventCounter::classSetup},
            {"test:ready-recorder", qrvCreateObject<CReadyRecorder>, CReadyRecorder::classSetup},
            {"test:area-recorder", qrvCreateView<CAreaRecorder>, CView::classSetup},
            {"", nullptr, nullptr},
        };
        static const bool done = (registerViewTestCreators(), qrvRegisterCreatorTable(table), true);
        (void)done;
        ViewTreeTest::SetUp();
    }
    // Loads the counter at first use as a tree of its own beside the views, and hands out the same
    // object afterwards. It counts nothing until a test makes it listen.
    CViewEventCounter* counter()
    {
        if (m_counter == nullptr)
        {
            EXPECT_EQ(load("<tree><test:event-counter name=\"counter\"/></tree>"), "");
            m_counter = dynamic_cast<CViewEventCounter*>(root->findObject(CString("counter")));
        }
        return m_counter;
    }

private:
    CViewEventCounter* m_counter = nullptr;
};

TEST_F(ViewTest, CreatorRowsBuildTheirClasses)
{
    registerViewTestCreators();
    for (const char* tag : {"ui:view", "ui:multichange-display-item"})
    {
        const SCreatorInfo* info = qrvFindCreator(CString(tag));
        ASSERT_NE(info, nullptr) << tag;
        // The row builds an object without a tree around it, so the test owns it and deletes it
        // directly.
        CObject* object = info->create();
        EXPECT_NE(dynamic_cast<CView*>(object), nullptr) << tag;
        delete object;
        // The view's own entries sit on top of the lower layers' ones.
        EXPECT_NE(info->record->attrHandlers.find(CString("color")), nullptr);
        EXPECT_NE(info->record->attrHandlers.find(CString("placement")), nullptr);
        EXPECT_NE(info->record->eventHandlers.find(CString("popup-toggle")), nullptr);
        EXPECT_NE(info->record->eventHandlers.find(CString("mouse-press")), nullptr);
        EXPECT_NE(info->record->eventHandlers.find(CString("release-child-bridged")), nullptr);
    }
    const SCreatorInfo* slot = qrvFindCreator(CString("ui:view-color-slot"));
    ASSERT_NE(slot, nullptr);
    CObject* object = slot->create();
    EXPECT_NE(dynamic_cast<CViewColorSlot*>(object), nullptr);
    delete object;
}

TEST_F(ViewTest, PlainViewInitialises)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"40\" height=\"20\">"
                        "<ui:view name=\"knob\"/></ui:view>"),
              "");
    CView* main = view("main");
    CView* knob = view("main.knob");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(knob, nullptr);
    // The sector map belongs to the root view; a child has none and finds the root through
    // rootView().
    EXPECT_NE(main->sectorMap(), nullptr);
    EXPECT_EQ(knob->sectorMap(), nullptr);
    EXPECT_EQ(main->windowSharedData(), shared);
    EXPECT_EQ(knob->windowSharedData(), shared);
    EXPECT_EQ(main->rootView(), main);
    EXPECT_EQ(knob->rootView(), main);
    EXPECT_EQ(knob->parentView(), main);
    EXPECT_EQ(main->parentView(), nullptr);
    EXPECT_EQ(main->getOpaqueness(), 0.0);
    // Regions 0 and 1 are there from the start, and region 1 has region 0 as its parent; regions
    // added later start at 2.
    EXPECT_EQ(knob->regionCount(), 2);
    ASSERT_NE(knob->colorTable(), nullptr);
    EXPECT_EQ(qrvStringToUtf8(knob->colorTable()->colorName), "Panel");
    // The child's table points to the root's table, and that one to the palette.
    EXPECT_EQ(knob->colorTable()->rootColors, main->colorTable());
    EXPECT_EQ(main->colorTable()->palette, palette);
    EXPECT_EQ(knob->regionCount(), 2);
    EXPECT_EQ(qrvStringToUtf8(main->region(1)->parent == main->region(0) ? "r0" : "?"), "r0");
}

TEST_F(ViewTest, ViewReadyOnceAfterTheChildren)
{
    CReadyRecorder::order().clear();
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\"><test:ready-recorder name=\"r\"/>"
                        "<ui:view name=\"knob\"><test:ready-recorder name=\"r\"/></ui:view>"
                        "<ui:view name=\"label\"><test:ready-recorder name=\"r\"/></ui:view></ui:view>"),
              "");
    // main's recorder stands first in the markup, but main is ready last; the child views report
    // in document order, each once.
    EXPECT_EQ(CReadyRecorder::order(), (std::vector<std::string>{"main.knob", "main.label", "main"}));
}

TEST_F(ViewTest, InitFailures)
{
    struct Row
    {
        const char* xml;
        const char* message;
    };
    // A child view may not take the palette itself as its shared colour, nor a name that finds
    // nothing; the third view has no view above it and is not a root. Each row uses names of its
    // own.
    const Row rows[] = {
        {"<ui:view name=\"a\" is-root-view=\"true\"><ui:view name=\"b\" "
         "shared-color=\"ui.palette\"/></ui:view>",
         "Unable to find shared color."},
        {"<ui:view name=\"c\" is-root-view=\"true\"><ui:view name=\"d\" shared-color=\"c.none\"/></ui:view>",
         "Unable to find shared color."},
        {"<ui:view name=\"e\"/>", "Unable to locate parent view."},
    };
    for (const Row& row : rows)
    {
        const std::string error = loadViews(row.xml);
        // The text is searched for, not compared, because the error may hold more than the
        // message.
        EXPECT_NE(error.find(row.message), std::string::npos) << row.xml << "\n" << error;
    }
    // The root view needs the palette.
    palette->destroy();
    // The pointer would dangle after destroy(), so it is cleared for whatever still uses the
    // fixture.
    palette = nullptr;
    const std::string error = loadViews("<ui:view name=\"f\" is-root-view=\"true\"/>");
    EXPECT_NE(error.find("Unable to find object 'ui.palette'"), std::string::npos) << error;
}

TEST_F(ViewTest, SharedColourAndColourSlots)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" shared-color=\"ui.palette\" "
                        "color-slots=\"|Text|.\">"
                        "<ui:view name=\"knob\" color=\"Knob\" disabled-color=\"Grey\"/>"
                        "<ui:view name=\"label\" shared-color=\"main.knob\"/></ui:view>"),
              "");
    CView* main = view("main");
    CView* knob = view("main.knob");
    CView* label = view("main.label");
    EXPECT_FALSE(main->isColorTableShared()) << "shared-color on a root view is ignored";
    // The slots text gives two entries: Text, and an empty name for the dot.
    ASSERT_EQ(main->colorTable()->slotNames.size(), 2u);
    EXPECT_EQ(qrvStringToUtf8(main->colorTable()->slotNames[0]), "Text");
    EXPECT_EQ(qrvStringToUtf8(main->colorTable()->slotNames[1]), "");
    // Borrowing means the same table object, not a copy, so later changes to knob's colour reach
    // label too.
    EXPECT_TRUE(label->isColorTableShared());
    EXPECT_EQ(label->colorTable(), knob->colorTable());
    EXPECT_EQ(qrvStringToUtf8(knob->colorTable()->colorName), "Knob");
    // One disabled-color fills both disabled names.
    EXPECT_EQ(qrvStringToUtf8(knob->colorTable()->firstDisabledName), "Grey");
    EXPECT_EQ(qrvStringToUtf8(knob->colorTable()->secondDisabledName), "Grey");

    // "color" on a borrowing view changes nothing; the same text again keeps the table but redraws.
    ASSERT_EQ(label->setAttributeText(CString("color"), CString("Other"), true), nullptr);
    EXPECT_EQ(qrvStringToUtf8(knob->colorTable()->colorName), "Knob");
    // update() clears needsRebuild, and the redraw requests are cleared too, so that the next
    // checks see the effect of the one attribute change alone.
    knob->colorTable()->update();
    knob->clearRedrawRequests();
    ASSERT_EQ(knob->setAttributeText(CString("color"), CString("Knob"), true), nullptr);
    EXPECT_FALSE(knob->colorTable()->needsRebuild);
    EXPECT_TRUE(knob->fullRedraw());
    ASSERT_EQ(knob->setAttributeText(CString("color"), CString("Button"), true), nullptr);
    EXPECT_TRUE(knob->colorTable()->needsRebuild);

    // The owner may go first: the borrower keeps the table until it goes itself.
    knob->destroy();
    ASSERT_NE(label->colorTable(), nullptr);
    // Button is the last name given to knob, so the borrower holds the live table, not one from
    // the time it was linked.
    EXPECT_EQ(qrvStringToUtf8(label->colorTable()->colorName), "Button");
    label->destroy();
}

TEST_F(ViewTest, ColourSlotChildren)
{
    // Index 3 comes first and stretches the table to four slots; index 1 then fills its place
    // without shrinking it, and slot 2, which nobody names, stays empty. is-color-abs-path puts a
    // slash before Accent.
    ASSERT_EQ(
        loadViews(
            "<ui:view name=\"main\" is-root-view=\"true\">"
            "<ui:view name=\"knob\">"
            "<ui:view-color-slot name=\"a\" slot-index=\"3\" color=\"Accent\" is-color-abs-path=\"true\"/>"
            "<ui:view-color-slot name=\"b\" slot-index=\"1\" color=\"Text\"/>"
            "</ui:view></ui:view>"),
        "");
    CViewColorTable* table = view("main.knob")->colorTable();
    ASSERT_EQ(table->slotNames.size(), 4u);
    EXPECT_EQ(qrvStringToUtf8(table->slotNames[1]), "Text");
    EXPECT_EQ(qrvStringToUtf8(table->slotNames[2]), "");
    EXPECT_EQ(qrvStringToUtf8(table->slotNames[3]), "/Accent");
    table->update();

    // The same path again needs no rebuild; a negative index addresses no slot and is logged.
    CObject* knob = root->findObject(CString("main.knob"));
    CObject* same = nullptr;
    // Added by hand so that the attributes are in place before init(), the step that enters the
    // colour in the table.
    ASSERT_EQ(knob->addChild(CString("ui:view-color-slot"), CString("same"), &same), nullptr);
    ASSERT_EQ(same->setAttributeText(CString("slot-index"), CString("3"), false), nullptr);
    ASSERT_EQ(same->setAttributeText(CString("color"), CString("/Accent"), false), nullptr);
    ASSERT_EQ(same->init(), nullptr);
    EXPECT_FALSE(table->needsRebuild);

    // One index is below the range and one far above it. Both are refused without an error: the
    // table keeps its four slots, and one line naming slot-index goes to the log.
    for (const char* index : {"-1", "1000000"})
    {
        CObject* bad = nullptr;
        ASSERT_EQ(knob->addChild(CString("ui:view-color-slot"), CString("bad"), &bad), nullptr);
        ASSERT_EQ(bad->setAttributeText(CString("slot-index"), CString(index), false), nullptr);
        CViewTestLog log;
        ASSERT_EQ(bad->init(), nullptr);
        EXPECT_EQ(table->slotNames.size(), 4u);
        EXPECT_FALSE(table->needsRebuild);
        ASSERT_EQ(log.lines().size(), 1u) << index;
        EXPECT_NE(log.lines()[0].find("slot-index"), std::string::npos);
    }
}

TEST_F(ViewTest, ColourSlotNeedsAViewParent)
{
    // box is a plain object, so the slot has no view whose table it could write to, and the load
    // fails.
    const std::string error = loadViews(
        "<core:object name=\"box\"><ui:view-color-slot name=\"s\" slot-index=\"0\"/></core:object>");
    EXPECT_NE(error.find("Parent object is not a view."), std::string::npos) << error;
}

TEST(ViewPixels, ToPixelRectRounding)
{
    struct Row
    {
        SViewAreaRect in;
        SRect out;
    };
    // Edges are rounded, not sizes: x -2.5 with width 5 has edges -2.5 and 2.5, which go to -3 and
    // 3, so the width is 6. In the same row 0.49 and 0.51 fall on 0 and 1, giving height 1, while
    // 0.2 to 0.4 in the fourth row shrinks to nothing.
    const Row rows[] = {
        {{10.4999999, 0, 1, 1}, {11, 0, 1, 1}}, // 1/128 first: 10.4999999 rounds like 10.5
        {{10.5, 0, 1, 1}, {11, 0, 1, 1}},
        {{-2.5, 0.49, 5, 0.02}, {-3, 0, 6, 1}}, // half away from zero below 0 as well
        {{0.2, 0.2, 0.2, 0.2}, {0, 0, 0, 0}},
        {{1.5, 2.5, 3.0, 3.0}, {2, 3, 3, 3}},
        {{2.4999999, -0.5, 0, 0}, {3, -1, 0, 0}},
    };
    for (const Row& row : rows)
    {
        // Snapping first evens out tiny errors: 10.4999999 * 128 is about 1343.99999 and goes to
        // 1344, and 1344 / 128 = 10.5 rounds to 11.
        const SRect r = CView::toPixelRect(row.in);
        EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.w, r.h}),
                  (std::vector<int32_t>{row.out.x, row.out.y, row.out.w, row.out.h}))
            << row.in.x << " " << row.in.y << " " << row.in.width << " " << row.in.height;
    }
}

TEST_F(ViewTest, AreaUpdateRegionsAndOpaqueRectangle)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"100\">"
                        "<ui:view name=\"panel\" opaque-border=\"1\"/></ui:view>"),
              "");
    CView* panel = view("main.panel");
    CViewEventCounter* events = counter();
    ASSERT_NE(events, nullptr);
    events->listenObject(CString("main.panel"), CString("view-area-update"), CString("view-area-update"));
    ASSERT_EQ(panel->runEvent(CString("request-view-area-updates")), nullptr);

    const int32_t sub = panel->addRegion();
    ASSERT_EQ(sub, 2);
    // The total ends at x = 30 but the clip at 25, so region 1 keeps its own width of 20 while 15
    // of it are effective.
    const SViewAreaRect total{10, 10, 20, 10}, clip{0, 0, 25, 100};
    ASSERT_EQ(panel->handleViewAreaUpdate(total, clip), nullptr);
    // Taken after addRegion() and read again after later updates, so these references follow the
    // regions as they change.
    const SViewRegion& r0 = *panel->region(0);
    const SViewRegion& r1 = *panel->region(1);
    EXPECT_EQ((std::vector<int32_t>{r0.effective.x, r0.effective.y, r0.effective.w, r0.effective.h}),
              (std::vector<int32_t>{0, 0, 25, 100}));
    EXPECT_EQ((std::vector<int32_t>{r1.own.x, r1.own.y, r1.own.w, r1.own.h}),
              (std::vector<int32_t>{10, 10, 20, 10}));
    EXPECT_EQ((std::vector<int32_t>{r1.effective.x, r1.effective.y, r1.effective.w, r1.effective.h}),
              (std::vector<int32_t>{10, 10, 15, 10}));
    // The border of 1 leaves x 11 to 29 and y 11 to 19; the clip then cuts x at 25, so the opaque
    // part is 14 by 8. Cutting first and taking the border off afterwards would have given a width
    // of 13.
    ASSERT_TRUE(r1.hasOpaque);
    EXPECT_EQ((std::vector<int32_t>{r1.opaque.x, r1.opaque.y, r1.opaque.w, r1.opaque.h}),
              (std::vector<int32_t>{11, 11, 14, 8}));
    EXPECT_EQ(events->events, std::vector<std::string>{"view-area-update"});

    // Sub-regions are placed relative to the area's total rectangle and follow the clip.
    const SViewAreaRect areaTotal = panel->viewArea()->totalRect();
    // The base is the area's own total rectangle, not the one passed to handleViewAreaUpdate()
    // above. The width of 100 is kept in own and cut in effective.
    panel->setRegionRect(sub, SViewAreaRect{2, 3, 100, 4});
    panel->setRegionRect(0, SViewAreaRect{0, 0, 1, 1});
    panel->setRegionRect(1, SViewAreaRect{0, 0, 1, 1});
    const SViewRegion& r2 = *panel->region(sub);
    EXPECT_EQ(r2.own.x, int32_t(std::lround(areaTotal.x)) + 2);
    EXPECT_EQ(r2.own.w, 100);
    EXPECT_EQ(r2.effective.x + r2.effective.w, 25) << "clipped to region 0";
    EXPECT_EQ(r0.own.w, 25) << "regions 0 and 1 are not set by setRegionRect";

    // Equal rectangles post nothing; a total outside the clip leaves region 1 and the opaque part empty.
    ASSERT_EQ(panel->handleViewAreaUpdate(total, SViewAreaRect{0, 0, 25, 100 + 1e-15}), nullptr);
    // 1e-15 is less than half the step between doubles near 100, so 100 + 1e-15 is exactly 100 and
    // the rectangles are equal.
    EXPECT_EQ(events->events.size(), 1u);
    ASSERT_EQ(panel->handleViewAreaUpdate(SViewAreaRect{50, 50, 10, 10}, SViewAreaRect{200, 200, 5, 5}),
              nullptr);
    EXPECT_EQ(r1.effective.w, 0);
    EXPECT_EQ(r1.effective.h, 0);
    EXPECT_FALSE(r1.hasOpaque);
    EXPECT_EQ(r2.effective.w, 0) << "a sub-region outside the new clip is empty";
    EXPECT_EQ(events->events.size(), 2u);
}

TEST_F(ViewTest, AutoRatiosOfScrollableViews)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"100\">"
                        "<ui:view name=\"list\" width=\"50\" height=\"40\" is-scrollable=\"true\" "
                        "is-auto-ratio-x=\"true\" "
                        "is-auto-ratio-y=\"true\" offset-x=\"0.8\" offset-y=\"0.2\"/></ui:view>"),
              "");
    CView* list = view("main.list");
    CViewEventCounter* events = counter();
    events->listenObject(CString("main.list"), CString("update-scroller"), CString("update-scroller"));
    CViewArea* area = list->viewArea();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->clipRect().width, 50.0);
    ASSERT_EQ(area->clipRect().height, 40.0);
    // The first layout saw no content (ratio 1, offsets 0); now content twice the clip across, lower
    // than a pixel down.
    EXPECT_EQ(list->getAttrDouble("offset-x"), 0.0);
    ASSERT_EQ(list->setAttributeText(CString("offset-x"), CString("0.8"), true), nullptr);
    ASSERT_EQ(list->setAttributeText(CString("offset-y"), CString("0.2"), true), nullptr);
    // Setting the offsets may have posted events of its own; from here on just the update below
    // counts.
    events->events.clear();
    // The compact size plays the content: 2 * 50 = 100 across gives ratio 0.5, which leaves an
    // offset of at most 1 - 0.5 = 0.5, so 0.8 is pulled back. Down, half a pixel gives ratio 1 and
    // no room to scroll, so 0.2 becomes 0.
    area->setCompactWidth(2 * area->clipRect().width);
    area->setCompactHeight(0.5);
    // The rectangles are the area's current ones, so the new content sizes alone drive the change.
    ASSERT_EQ(list->handleViewAreaUpdate(area->totalRect(), area->clipRect()), nullptr);
    EXPECT_NEAR(list->getAttrDouble("ratio-x"), 0.5, 1e-9);
    EXPECT_NEAR(list->getAttrDouble("offset-x"), 0.5, 1e-9);
    EXPECT_EQ(list->getAttrDouble("ratio-y"), 1.0);
    EXPECT_EQ(list->getAttrDouble("offset-y"), 0.0);
    EXPECT_EQ(events->events, std::vector<std::string>{"update-scroller"});
}

TEST_F(ViewTest, WindowEventsWithoutAWindowSucceed)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\"><ui:view name=\"knob\"/></ui:view>"),
              "");
    CView* knob = view("main.knob");
    for (const char* event : {"close-window", "minimize-window", "popup-closed", "request-view-area-updates"})
        EXPECT_EQ(knob->runEvent(CString(event)), nullptr) << event;
    CAttrMap args;
    // An empty map, which is a drop that names no files, must not fail either.
    EXPECT_EQ(knob->runEvent(CString("drop-files"), args), nullptr);
}

TEST_F(ViewTest, PaletteUpdateAndGradientAnimation)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\"><ui:view name=\"knob\"/></ui:view>"),
              "");
    CView* main = view("main");
    CView* knob = view("main.knob");
    // Clears needsRebuild, so that the flag found later comes from the palette's event.
    main->colorTable()->update();
    ASSERT_EQ(palette->postEvent(CString("dynamic-palette-updated"), false), nullptr);
    EXPECT_TRUE(main->colorTable()->needsRebuild) << "the root listens to the palette";

    // Set before the animation is switched on, so that the time added below counts from its start.
    shared->frameTime = 10.0;
    ASSERT_EQ(main->setAttributeText(CString("is-gradient-animated"), CString("true"), true), nullptr);
    EXPECT_TRUE(knob->getAttrBool("is-gradient-animated")) << "passed on to the child views";
    shared->frameTime = 10.0 + 3.14159265358979323846 * 3.14159265358979323846 / 40.0; // a quarter period
    ASSERT_EQ(main->runEvent(CString("gradient-timer")), nullptr);
    // Pi squared / 40 is about 0.247 s after the switch-on. The time is the value the test put in
    // frameTime, not a running clock, so the tolerance can be this tight.
    EXPECT_NEAR(main->colorTable()->gradientPhase, 0.5, 1e-12);
    ASSERT_EQ(main->setAttributeText(CString("is-gradient-animated"), CString("false"), true), nullptr);
    // With the animation off, the same event must leave the phase at 0 and not at the 0.5 reached
    // before.
    ASSERT_EQ(main->runEvent(CString("gradient-timer")), nullptr);
    EXPECT_EQ(main->colorTable()->gradientPhase, 0.0);
}

// Views hidden or shown while the tree is built end up where the same changes made after the build
// put them, and the build lays the tree out once, at its end.
TEST_F(ViewTest, HiddenDuringTheBuildLaysOutAsChangedAfterIt)
{
    struct Change
    {
        // A path below the root, such as p.d, because the root's name differs between the two
        // trees.
        const char* view;
        const char* attr;
        const char* value;
    };
    // "p" is as wide as its shown children; "r" is a recorder.
    const std::vector<std::vector<Change>> cases = {
        {{"a", "is-hidden", "true"}},
        {{"b", "is-hidden", "1"}, {"p.d", "is-hidden", "true"}},
        {{"a", "is-hidden", "true"}, {"p.e", "is-hidden", "true"}, {"p.d", "is-hidden", "true"}},
        {{"p.e", "is-hidden", "true"}, {"b", "is-hidden", "true"}},
        {{"r", "blink", "true"}, {"a", "is-hidden", "true"}},
    };
    // The markup is the same for both trees apart from the root's name and the spliced attributes;
    // an empty list gives the plain tree.
    auto tree = [](const std::string& name, const std::vector<Change>& changes)
    {
        // Collects the attributes meant for one view, each with a leading blank so that it can
        // follow the width; no match gives an empty string.
        auto attrs = [&](const char* view)
        {
            std::string out;
            for (const Change& c : changes)
                if (std::string(c.view) == view) out += std::string(" ") + c.attr + "=\"" + c.value + "\"";
            return out;
        };
        return "<ui:view name=\"" + name + "\" is-root-view=\"true\" width=\"200\" height=\"100\">" +
               "<ui:view name=\"a\" placement=\"left\" width=\"30\"" + attrs("a") + "/>" +
               "<ui:view name=\"b\" placement=\"left\" width=\"40\"" + attrs("b") + "/>" +
               "<ui:view name=\"p\" placement=\"left\" width=\"compact\"" + attrs("p") + ">" +
               "<ui:view name=\"d\" placement=\"left\" width=\"10\"" + attrs("p.d") + "/>" +
               "<ui:view name=\"e\" placement=\"left\" width=\"15\"" + attrs("p.e") + "/></ui:view>" +
               "<test:area-recorder name=\"r\" placement=\"left\" width=\"20\"/>" +
               "<ui:view name=\"c\" placement=\"right\" width=\"20\"/></ui:view>";
    };
    // A hidden view keeps the rectangles of its last layout, if it had one: only its state counts.
    auto rects = [](CView* v)
    {
        // A hidden view yields one number and a shown one 13, so a difference in visibility alone
        // makes the vectors unequal.
        std::vector<double> out{v->viewArea()->isVisible() ? 1.0 : 0.0};
        if (!v->viewArea()->isVisible()) return out;
        for (const SViewAreaRect* r :
             {&v->viewArea()->totalRect(), &v->viewArea()->clipRect(), &v->lastTotal()})
            out.insert(out.end(), {r->x, r->y, r->width, r->height});
        return out;
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // The case number keeps the names apart, as the trees of earlier cases stay loaded.
        const std::string built = "built" + std::to_string(i), after = "after" + std::to_string(i);
        ASSERT_EQ(loadViews(tree(built, cases[i])), "") << i;
        ASSERT_EQ(loadViews(tree(after, {})), "") << i;
        for (const Change& c : cases[i])
        {
            CView* target = view((after + "." + c.view).c_str());
            ASSERT_NE(target, nullptr);
            if (std::string(c.attr) == "blink")
            {
                ASSERT_EQ(target->setAttrInt(CString("is-hidden"), 1, true), nullptr);
                ASSERT_EQ(target->setAttrInt(CString("is-hidden"), 0, true), nullptr);
                continue;
            }
            ASSERT_EQ(target->setAttributeText(CString(c.attr), CString(c.value), true), nullptr);
        }
        // Views that are not changed themselves are compared too, since hiding one moves or
        // resizes others: without p.e, p shrinks from 25 to 10.
        for (const char* name : {"r", "a", "b", "p", "p.d", "p.e", "c"})
        {
            // b is the view from the built tree and a the one changed afterwards; these names have
            // nothing to do with the views a and b.
            CView* b = view((built + "." + name).c_str());
            CView* a = view((after + "." + name).c_str());
            ASSERT_NE(b, nullptr);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(rects(b), rects(a)) << "case " << i << " view " << name;
        }
        // Counted in the built tree alone, because changes made after a build may cause further
        // passes.
        auto* recorder = view<CAreaRecorder>((built + ".r").c_str());
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(recorder->reports.size(), 1u) << "case " << i << ": one layout pass for the build";
    }
}

TEST_F(ViewTest, DebugDumpShape)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" color=\"Panel\">"
                        "<ui:view name=\"knob\" debug-area=\"true\"/>"
                        "<ui:view-color-slot name=\"slot\" slot-index=\"0\"/></ui:view>"),
              "");
    CViewTestLog log;
    ASSERT_EQ(view("main")->printDebugInfo(nullptr, 0, nullptr), nullptr);
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "<main> // main");
    EXPECT_EQ(lines.back(), "</main>");
    // Matches whole lines, including indent and trailing blanks, and returns the first index, or
    // -1 if there is none.
    auto find = [&](const std::string& text)
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text) return int(i);
        return -1;
    };
    const int color = find("    color=\"Panel\"");
    // A child's tag lines end in four blanks, which the exact match needs.
    const int knobOpen = find("    <knob>    ");
    const int knobAttr = find("        debug-area=\"true\"");
    const int knobClose = find("    </knob>    ");
    const int slotOpen = find("    <slot>    ");
    const int slotAttr = find("        slot-index=\"0\"");
    const int slotClose = find("    </slot>    ");
    // Each index must exceed the one before, which also catches a text that was not found, as -1
    // cannot be greater.
    EXPECT_GT(color, 0);
    EXPECT_GT(knobOpen, color);
    EXPECT_GT(knobAttr, knobOpen);
    EXPECT_GT(knobClose, knobAttr);
    EXPECT_GT(slotOpen, knobClose);
    EXPECT_GT(slotAttr, slotOpen);
    EXPECT_EQ(slotClose, slotAttr + 1);
    for (int i = slotOpen + 1; i < slotClose; ++i)
        EXPECT_EQ(lines[size_t(i)].find("* "), std::string::npos) << "a non-view child has no area lines";
    // Five area lines for each view, each under its own indent.
    EXPECT_EQ(knobAttr - knobOpen - 1, 5);
    // rfind with position 0 tests the start of the line: eight blanks, the same indent as knob's
    // attributes.
    for (int i = knobOpen + 1; i < knobAttr; ++i)
        EXPECT_EQ(lines[size_t(i)].rfind("        ", 0), 0u) << lines[size_t(i)];
}

} // namespace
} // namespace qrvtest
