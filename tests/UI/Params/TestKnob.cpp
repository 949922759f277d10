// The knob on the product's instance in a headless window: gestures from injected pointer input,
// one undo entry and one host gesture per drag, linked knobs, edits over several groups, and the
// argument maps a level meter forwards.
#include <numbers>

#include "Core/CClassRecord.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CKnobLabels.h"
#include "KnobTestSupport.h"

namespace uitest
{
namespace
{

// Adds a way to hand a control an event with exactly the arguments a test chooses, without passing
// through the window's pointer input. That allows presses at fractional coordinates, presses
// outside the knob and the extra flags a level meter sends. The other gestures use the harness
// helpers, whose coordinates are offsets from a point on the knob.
class KnobTest : public KnobHarness
{
protected:
    std::string run(CObject* object, const char* event,
                    const std::vector<std::pair<const char*, std::string>>& args)
    {
        CAttrMap map;
        for (const auto& [name, text] : args)
            qrvAttrSetFromText(*qrvAttrMapGet(map, name), CString(text.c_str()));
        // An empty result means the event ran without an error, which is why callers compare with
        // "".
        return firstLine(object->runEvent(CString(event), map));
    }
};

TEST_F(KnobTest, TemplateBuildsTheProductsKnob)
{
    openKnobs();
    EXPECT_EQ(flo->getAttrDouble("zone-start"), 0.89);
    EXPECT_EQ(flo->getAttrDouble("zone-end"), 0.60);
    EXPECT_EQ(flo->getAttrDouble("inner-radius"), 0.20);
    EXPECT_EQ(flo->getAttrDouble("outer-radius"), 0.38);
    EXPECT_EQ(flo->getAttrInt("knob-label-count"), 7);
    ASSERT_NE(flo->uiParam(), nullptr);
    ASSERT_NE(flo->controller(), nullptr);
    EXPECT_NE(at<CMultiChangeDisplay>("main.flo.knob-base.multichange-display"), nullptr);
    EXPECT_EQ(flo->imageKind(), 2);
    EXPECT_EQ(pre->imageKind(), 4);
    EXPECT_FALSE(flo->disabled());
    // Default valve FX 40 % of 0..100.
    EXPECT_NEAR(flo->value(), 0.4, 1e-9);
    EXPECT_EQ(flo->linkedKnobs().size(), 0u); // resolved on first use
}

TEST_F(KnobTest, DragIsOneUndoEntryAndOneHostGestureAndFollowsThePointer)
{
    openKnobs();
    // Entries are counted against this baseline, so whatever opening the window recorded does not
    // matter.
    const size_t before = history().size();
    const double start = fx(0);
    press(flo, 0, 0);
    release(flo, 0, 0);
    EXPECT_EQ(history().size(), before); // a press without movement leaves nothing
    EXPECT_EQ(instance->begins, 0);
    EXPECT_EQ(fx(0), start);

    press(flo, 0, 0);
    move(flo, 0, -1);
    const double oneStep = fx(0) - start;
    // No jump: one pixel up is exactly one drag step.
    EXPECT_NEAR(oneStep, flo->controller()->dragInfo().dragScale, 1e-9);
    // Offsets are measured from the press point and do not add up: the last move is ten pixels in
    // total, which makes ten steps.
    for (int i = 2; i <= 10; ++i)
        move(flo, 0, -i);
    EXPECT_NEAR(fx(0) - start, 10 * oneStep, 1e-6);
    release(flo, 0, -10);
    EXPECT_EQ(flo->dragMode(), 0);
    // All ten moves fold into one entry, and the host sees one begin and one end around them.
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Valve FX change (1)");
    EXPECT_EQ(instance->begins, 1);
    EXPECT_EQ(instance->ends, 1);
    EXPECT_GT(instance->performs, 0);
    EXPECT_NEAR(flo->value(), fx(0), 1e-9); // the knob shows what the audio side holds
    EXPECT_EQ(fx(1), 0.4);                  // the linked knob stays without ctrl
}

TEST_F(KnobTest, InnerDiscAgainstRingAndTheRadialScale)
{
    for (const bool radial : {false, true})
    {
        SCOPED_TRACE(radial);
        openKnobs("", radial);
        // Centre (37, 37), inner radius 18.5, outer radius 37: exact in binary.
        CKnob* k = addKnob("zz", 0, 100,
                           {{"bridge", "ui.valve-fx"},
                            {"center-y", "0.5"},
                            {"inner-radius", "0.25"},
                            {"outer-radius", "0.5"}});
        // The knob is 74 pixels wide, so 0.5 gives the centre at 37 and 0.25 the inner radius of
        // 18.5.
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        struct Case
        {
            double x, y;
            int mode;
        };
        // Mode 0 is no drag, 1 a relative drag and 2 a drag that points the knob at the pointer.
        // The ring gives 2 with the radial scale on; the inner disc gives 1 either way.
        const int ring = radial ? 2 : 1;
        // Both borders belong to the outside. At x 55.4 the distance is 18.4, still the inner
        // disc; at 55.5 it is exactly 18.5 and already the ring. At y 0.5 the distance is 36.5,
        // still the ring; at y 0 it is 37 and nothing starts.
        for (const Case& c : {Case{37, 37, 1}, Case{55.4, 37, 1}, Case{55.5, 37, ring}, Case{37, 0.5, ring},
                              Case{37, 0, 0}, Case{74, 37, 0}, Case{73, 73, 0}})
        {
            EXPECT_EQ(run(k, "mouse-press", {{"x", std::to_string(c.x)}, {"y", std::to_string(c.y)}}), "");
            EXPECT_EQ(k->dragMode(), c.mode) << c.x << "," << c.y;
            EXPECT_EQ(run(k, "mouse-release", {}), "");
        }
        // The scale runs from 0.89 through the left, where a turn ends and begins, to 0.60: 0.11 +
        // 0.60 = 0.71 of a turn.
        const double span = 0.71;
        struct Radial
        {
            double a, value;
        };
        // Angles are fractions of a turn, clockwise from the left: 0.25 is the top and 0.5 the
        // right. 0.95 lies 0.06 past the start at 0.89. The gap from 0.60 to 0.89 has its middle
        // at 0.745, so 0.74 snaps to the maximum and 0.75 to the minimum.
        for (const Radial& r :
             {Radial{0.5, 0.61 / span}, Radial{0.75, 0.0}, Radial{0.74, 1.0}, Radial{0.0, 0.11 / span},
              Radial{0.25, (0.25 + 0.11) / span}, Radial{0.95, 0.06 / span}})
        {
            // Zero radians points right, hence the shift by half a turn. Screen y grows downwards,
            // so a growing angle turns clockwise.
            const double t = (r.a - 0.5) * 2 * std::numbers::pi;
            EXPECT_NEAR(k->radialValue(37 + 30 * std::cos(t), 37 + 30 * std::sin(t)), r.value, 1e-9) << r.a;
        }
        // Zones that do not pass through the left: a ring press is a relative drag.
        CKnob* flat = addKnob("flat", 100, 100,
                              {{"bridge", "ui.valve-fx"},
                               {"center-y", "0.5"},
                               {"inner-radius", "0.25"},
                               {"outer-radius", "0.5"},
                               {"zone-start", "0.2"},
                               {"zone-end", "0.8"}});
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        // The point is 33 pixels right of the centre, inside the ring, yet the mode is 1 even with
        // the radial scale on.
        EXPECT_EQ(run(flat, "mouse-press", {{"x", "70"}, {"y", "37"}}), "");
        EXPECT_EQ(flat->dragMode(), 1);
        EXPECT_EQ(run(flat, "mouse-release", {}), "");
        if (radial)
        {
            // A ring press points the knob at once: right is (0.5 + 0.11) / 0.71.
            EXPECT_EQ(run(k, "mouse-press", {{"x", "70"}, {"y", "37"}}), "");
            EXPECT_EQ(run(k, "mouse-release", {}), "");
            pump();
            EXPECT_NEAR(fx(0), 0.61 / span, 1e-6);
        }
        // Each round opens its own editor, so this one is closed before the next starts.
        closeEditor(editors.back());
    }
}

TEST_F(KnobTest, DoubleClickResetsAndWithCtrlTheLinkedKnobToo)
{
    for (const bool ctrl : {false, true})
    {
        SCOPED_TRACE(ctrl);
        openKnobs();
        // Both channels are moved off their default of 0.4, so a reset, or its absence, shows on
        // each.
        setAudio(param("valve-fx"), {0.9, 0.8});
        pump();
        // A double click is a complete click followed by a second press that carries the double
        // flag.
        press(flo, 0, 0, 1, ctrl);
        release(flo, 0, 0, 1, ctrl);
        press(flo, 0, 0, 1, ctrl, false, true);
        release(flo, 0, 0, 1, ctrl);
        EXPECT_NEAR(fx(0), 0.4, 1e-9);
        EXPECT_NEAR(fx(1), ctrl ? 0.4 : 0.8, 1e-9);
        closeEditor(editors.back());
    }
}

TEST_F(KnobTest, WheelStepsTheKnobAndWithCtrlEachLinkedKnobOnce)
{
    double plainStep = 0.0;
    for (const bool ctrl : {false, true})
    {
        SCOPED_TRACE(ctrl);
        openKnobs();
        setAudio(param("valve-fx"), {0.4, 0.4});
        pump();
        wheel(flo, 1, ctrl);
        const double step = fx(0) - 0.4;
        EXPECT_GT(step, 0.0);
        // The round without ctrl comes first and supplies the reference. With ctrl the wheeled
        // knob must take the same step, and the linked knob exactly one step, not two.
        if (!ctrl) plainStep = step;
        EXPECT_NEAR(step, plainStep, 1e-9);
        EXPECT_NEAR(fx(1) - 0.4, ctrl ? step : 0.0, 1e-9);
        closeEditor(editors.back());
    }
}

TEST_F(KnobTest, CtrlDuringADragTakesTheLinkedKnobAlongFromThatMoment)
{
    openKnobs();
    const size_t before = history().size();
    press(flo, 0, 0);
    move(flo, 0, -2);
    EXPECT_EQ(fx(1), 0.4);
    // The linked knob's start is taken at offset 2, so when the pointer reaches 5 it has moved 3
    // steps while the dragged knob has moved 5.
    move(flo, 0, -2, true); // ctrl goes down: the start is taken here
    move(flo, 0, -5, true);
    const double step = flo->controller()->dragInfo().dragScale;
    EXPECT_NEAR(fx(0), 0.4 + 5 * step, 1e-9);
    EXPECT_NEAR(fx(1), 0.4 + 3 * step, 1e-9);
    move(flo, 0, -6); // ctrl up: the linked knob stays where it is
    EXPECT_NEAR(fx(1), 0.4 + 3 * step, 1e-9);
    release(flo, 0, -6);
    EXPECT_FALSE(flo->isLinkedActive());
    EXPECT_EQ(fhi->dragMode(), 0);
    // A lower bound is enough here; the test does not fix how many entries a drag leaves when ctrl
    // changes midway.
    EXPECT_GE(history().size(), before + 1);
}

TEST_F(KnobTest, RightButtonDragMovesTheLinkedKnobByTheInversionRule)
{
    struct Case
    {
        bool ctrlAtPress, inversed;
        double direction;
    };
    // The linked knob moves the opposite way when exactly one of the two flags is set. With both
    // set they cancel out and it follows again.
    for (const Case& c :
         {Case{false, false, 1}, Case{true, false, -1}, Case{false, true, -1}, Case{true, true, 1}})
    {
        SCOPED_TRACE(std::to_string(c.ctrlAtPress) + std::to_string(c.inversed));
        openKnobs("", false, c.inversed);
        setAudio(param("valve-fx"), {0.5, 0.5});
        pump();
        // Taken after the audio values are set, so that only the drag is counted.
        const size_t before = history().size();
        const int begins = instance->begins;
        // Button 3 links the knobs from the press on, with or without ctrl.
        press(flo, 0, 0, 3, c.ctrlAtPress);
        EXPECT_TRUE(flo->isLinkedActive());
        move(flo, 0, -4, c.ctrlAtPress);
        const double moved = fx(0) - 0.5;
        EXPECT_NEAR(moved, 4 * flo->controller()->dragInfo().dragScale, 1e-9);
        EXPECT_NEAR(fx(1) - 0.5, c.direction * moved, 1e-9);
        release(flo, 0, -4, 3);
        EXPECT_FALSE(flo->isLinkedActive());
        // The drag moves two values, so the test asks for balanced host gestures rather than a
        // fixed number, but still for a single undo entry.
        EXPECT_EQ(instance->begins, instance->ends);
        EXPECT_GT(instance->begins, begins);
        EXPECT_EQ(history().size(), before + 1);
        closeEditor(editors.back());
    }
}

TEST_F(KnobTest, AltShowsTheMultiChangeDisplayOnlyForPerGroupParameters)
{
    openKnobs();
    auto* preDisplay = at<CMultiChangeDisplay>("main.pre.knob-base.multichange-display");
    auto* xfDisplay = at<CMultiChangeDisplay>("main.xf.knob-base.multichange-display");
    // Alt opens the display for pregain, which is a per-group parameter; the same press on the
    // other knob below must leave its display hidden.
    press(pre, 0, 0, 1, false, true);
    EXPECT_TRUE(preDisplay->isShown());
    EXPECT_TRUE(pre->controller()->isMultiGroup());
    EXPECT_EQ(preDisplay->getAttrInt("offset-y"), -62); // labels on
    release(pre, 0, 0);
    EXPECT_FALSE(preDisplay->isShown());
    press(xf, 0, 0, 1, false, true);
    EXPECT_FALSE(xfDisplay->isShown());
    release(xf, 0, 0);

    // The switch behind "show-all-channels-bridge" decides how many groups a value set holds.
    SKnobValueSet set;
    // With the switch off, a set holds one value and asks for no further groups.
    pre->collectValues(set, false);
    EXPECT_EQ(set.values.size(), 1u);
    EXPECT_TRUE(set.groupsToOpen.empty());
    setAudio(std::string(kIo) + "show-all-channels", {1});
    pump();
    std::vector<uint32_t> active;
    // The expected size comes from the group selector, so the test does not depend on how many
    // groups are active. As the set is reused, a matching size also shows that collecting replaces
    // the old contents.
    groupSelector()->getActiveGroups(active);
    pre->collectValues(set, false);
    EXPECT_EQ(set.values.size(), active.size());
    EXPECT_EQ(set.groupsToOpen.size(), active.size());
    // Passing true restricts the set to one group even while the switch is on.
    pre->collectValues(set, true);
    EXPECT_EQ(set.values.size(), 1u);
}

TEST_F(KnobTest, AdjustValueTakesDecimalTextsAsOneChange)
{
    openKnobs();
    struct Case
    {
        const char* delta;
        double displayChange;
    };
    // The delta is subtracted in display units: "0,25" takes 40 to 39.75, then "-1.5e1" takes that
    // to 54.75. Comma and point both serve as decimal mark. Text that is not one number, such as
    // "1,2,3", counts as no change.
    for (const Case& c : {Case{"0,25", -0.25}, Case{"-1.5e1", 15.0}, Case{"0", 0.0}, Case{"abc", 0.0},
                          Case{"", 0.0}, Case{"1,2,3", 0.0}})
    {
        SCOPED_TRACE(c.delta);
        CUIParam* p = flo->uiParam();
        // Cases build on each other's result, so the starting value is read afresh each time.
        const double before = p->toDisplayValue(0, fx(0));
        const size_t entries = history().size();
        EXPECT_EQ(run(flo, "adjust-value", {{"delta", c.delta}}), "");
        pump();
        EXPECT_NEAR(p->toDisplayValue(0, fx(0)), before + c.displayChange, 1e-6);
        // A change of zero must not leave an undo entry.
        EXPECT_EQ(history().size(), entries + (c.displayChange != 0.0 ? 1 : 0));
    }
}

TEST_F(KnobTest, ElementChangesAndTheDisabledState)
{
    openKnobs();
    setAudio(param("valve-fx"), {0.1, 0.7});
    pump();
    EXPECT_NEAR(flo->value(), 0.1, 1e-9);
    // An element of -1 selects no channel, which disables the knob; gestures and wheel below must
    // then leave the history as it was.
    ASSERT_EQ(flo->setAttributeText(CString("element"), CString("-1"), true), nullptr);
    EXPECT_TRUE(flo->disabled());
    const size_t before = history().size();
    press(flo, 0, 0);
    move(flo, 0, -3);
    release(flo, 0, -3);
    wheel(flo, 1);
    EXPECT_EQ(history().size(), before);
    // Element 1 is the second channel, so the knob comes back enabled and shows 0.7 straight away.
    ASSERT_EQ(flo->setAttributeText(CString("element"), CString("1"), true), nullptr);
    EXPECT_FALSE(flo->disabled());
    EXPECT_NEAR(flo->value(), 0.7, 1e-9);
}

TEST_F(KnobTest, LevelMeterArgumentsStartRelativeDragsAnywhere)
{
    openKnobs();
    // Far outside both circles, as a meter beside the knob forwards it.
    EXPECT_EQ(
        run(flo, "mouse-press",
            {{"x", "300"}, {"y", "150"}, {"is-from-level-meter", "1"}, {"is-level-meter-vertical", "1"}}),
        "");
    EXPECT_EQ(flo->dragMode(), 1);
    // The move carries the same point as the press, with the inverse flag added; the drag goes on
    // and the knob counts as hovered although the point is off its dial.
    EXPECT_EQ(run(flo, "mouse-move",
                  {{"x", "300"},
                   {"y", "150"},
                   {"is-from-level-meter", "1"},
                   {"is-level-meter-vertical", "1"},
                   {"is-level-meter-inverse", "1"}}),
              "");
    EXPECT_TRUE(flo->isHover());
    EXPECT_EQ(run(flo, "mouse-release", {}), "");
    EXPECT_EQ(flo->dragMode(), 0);
    EXPECT_EQ(fhi->dragMode(), 0);
    // The same point without the meter flag goes through the normal distance test and fails it.
    EXPECT_EQ(run(flo, "mouse-press", {{"x", "300"}, {"y", "150"}}), "");
    EXPECT_EQ(flo->dragMode(), 0); // without the flag nothing starts out there
}

TEST_F(KnobTest, EachTagBuildsItsClass)
{
    openWindow("<ui:knob name=\"k\"><ui:ui-param-controller name=\"ui-param-controller\"/></ui:knob>"
               "<ui:knob-labels name=\"l\"/>",
               knobSupport());
    EXPECT_NE(at<CKnob>("main.k"), nullptr);
    EXPECT_NE(at<CKnobLabels>("main.l"), nullptr);
    std::string error;
    CObject* knobWithout = nullptr;
    // A knob cannot be made without its controller child, and the error has to name that child.
    error =
        firstLine(at<CView>("main")->createChild(&knobWithout, CString("ui:knob"), CString("bare"), false));
    EXPECT_NE(error.find("ui-param-controller"), std::string::npos) << error;
}

} // namespace
} // namespace uitest
