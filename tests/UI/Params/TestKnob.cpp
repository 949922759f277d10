// The knob on the product's instance in a headless window: gestures from injected pointer input,
// one undo entry and one host gesture per drag, linked knobs, edits over several groups, and the
// argument maps a level meter forwards.
#include "Core/CClassRecord.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CKnobLabels.h"
#include "KnobTestSupport.h"

namespace uitest
{
namespace
{

class KnobTest : public KnobHarness
{
protected:
    std::string run(CObject* object, const char* event,
                    const std::vector<std::pair<const char*, std::string>>& args)
    {
        CAttrMap map;
        for (const auto& [name, text] : args)
            qrvAttrSetFromText(*qrvAttrMapGet(map, name), CString(text.c_str()));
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
    for (int i = 2; i <= 10; ++i)
        move(flo, 0, -i);
    EXPECT_NEAR(fx(0) - start, 10 * oneStep, 1e-6);
    release(flo, 0, -10);
    EXPECT_EQ(flo->dragMode(), 0);
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Valve FX change (1)");
    EXPECT_EQ(instance->begins, 1);
    EXPECT_EQ(instance->ends, 1);
    EXPECT_GT(instance->performs, 0);
    EXPECT_NEAR(flo->value(), fx(0), 1e-9); // the knob shows what the audio side holds
    EXPECT_EQ(fx(1), 0.4);                  // the linked knob stays without ctrl
}

} // namespace
} // namespace uitest
