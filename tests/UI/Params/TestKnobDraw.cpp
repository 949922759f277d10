// The layers a knob frame draws, read back as image indices of small test sets of both kinds, the
// zero hairline, the glow layer, the colour slots and the pointer ramp's rebuilds.
#include <unistd.h>

#include <cstdio>

#include "Other/CImageSet.h"
#include "UI/CViewColorTable.h"
#include "KnobTestSupport.h"
#include "tests/UI/ViewTestPalette.h"

namespace uitest
{
namespace
{

using Ranges = std::vector<std::tuple<const char*, int, int>>;

/// A set of `count` one-layer images (2 x 2 pixels each) with the ranges, saved to a temporary file.
std::string writeSet(const char* tag, int count, const Ranges& ranges)
{
    CImageSet set;
    for (int i = 0; i < count; ++i)
    {
        auto* image = qrvNew<CImage>();
        EXPECT_TRUE(set.setImage(i, image));
        // Each pixel byte holds the image number cut to eight bits, so image 256 looks like image
        // 0 in the larger set. That does no harm, because frames() tells images apart by layer
        // pointer and not by pixels.
        std::vector<uint8_t> px(4, uint8_t(i));
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, 2, 2, 0, 0, 0, 0, 0, 1, 128, px.data(), 2, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 2);
        EXPECT_TRUE(image->layers.add(layer));
    }
    for (const auto& [name, first, last] : ranges)
    {
        SImageRange* r = set.findOrAddRange(CString(name));
        r->first = first;
        r->last = last;
    }
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    const std::string path = ::testing::TempDir() + "knob-" + tag + "-" + std::to_string(::getpid()) + ".set";
    CString file;
    qrvStringFromUtf8(file, path.c_str());
    EXPECT_EQ(set.save(file), nullptr);
    return path;
}

// Writes one small image set of each kind, opens knobs on them and turns the layers a knob
// prepares back into image indices. Since each image has a single layer and each range covers
// known indices, an expected frame can be read off the range tables in SetUp(). open() has to run
// before frames() or setFx(), as it creates the knobs and lays them out. The files live from
// SetUp() to TearDown().
class KnobDrawTest : public KnobHarness
{
protected:
    void SetUp() override
    {
        KnobHarness::SetUp();
        // The ranges fill 0 to 35 without gaps: ten Base frames and eleven each for LED and
        // Indicator, so a frame number is the range's first index plus the step within it.
        layered = writeSet("2", 36,
                           {{"BG", 0, 0},
                            {"Base", 1, 10},
                            {"LED", 11, 21},
                            {"Indicator", 22, 32},
                            {"Hairlines", 33, 33},
                            {"HairlineZero", 34, 34},
                            {"ColorHover", 35, 35}});
        // Pointer and light have 128 frames each and the teeth eight, 266 images with the two
        // static ones.
        pointer = writeSet("4", 266,
                           {{"KnobPointer", 0, 127},
                            {"KnobTeeth", 128, 135},
                            {"KnobStatic", 136, 136},
                            {"KnobStaticColor", 137, 137},
                            {"KnobLight", 138, 265}});
    }
    void TearDown() override
    {
        // The harness is torn down first; the set files are deleted last.
        KnobHarness::TearDown();
        std::remove(layered.c_str());
        std::remove(pointer.c_str());
    }
    /// A knob without a UI parameter: it never gets a value.
    static std::string bare(const char* name, const char* set, int x)
    {
        return std::string("<ui:knob name=\"") + name + "\" image-set=\"" + set +
               "\" color-swatch=\"/ui.color-swatch\" placement=\"overlay\" outer-border=\"L" +
               std::to_string(x) +
               " T100\" width=\"74\" height=\"74\"><ui:ui-param-controller "
               "name=\"ui-param-controller\"/></ui:knob>";
    }
    void open()
    {
        openWindow(bare("bare2", "ui.k2", 0) + bare("bare4", "ui.k4", 100),
                   knobSupport("<imageset name=\"k2\" file=\"" + layered +
                               "\"/><imageset name=\"k4\" file=\"" + pointer + "\"/>"),
                   400, 200);
        // The two knobs read different channels of one parameter and use different set kinds, so
        // setFx() can drive each on its own.
        flo = addKnob("flo", 0, 0, {{"bridge", "ui.valve-fx"}, {"image-set", "ui.k2"}});
        fhi = addKnob("fhi", 100, 0, {{"bridge", "ui.valve-fx"}, {"element", "1"}, {"image-set", "ui.k4"}});
        pre = addKnob("pre", 200, 0, {{"bridge", "ui.valve-pregain"}, {"image-set", "ui.k2"}});
        none2 = at<CKnob>("main.bare2");
        none4 = at<CKnob>("main.bare4");
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        pump();
    }
    /// The image index of every layer the knob's last prepare listed.
    std::vector<int> frames(CKnob* knob)
    {
        // Preparing fills the layer list that is read below, so it has to come first.
        EXPECT_TRUE(knob->prepareDraw());
        std::vector<int> out;
        CImageSet* set = knob->imageSet();
        const double s = knob->viewArea()->windowScale();
        for (const SKnobLayer& l : knob->layerList())
        {
            int found = -1;
            for (int32_t i = 0; i < set->images.count() && found < 0; ++i)
                for (int32_t j = 0; j < set->images[i]->layers.count(); ++j)
                {
                    CImageLayer* layer = set->images[i]->layers[j];
                    // A listed layer may be the stored one or its copy scaled for the window; both
                    // count as the same image. A layer that matches neither is reported as -1.
                    if (l.draw->layer == layer || l.draw->layer == layer->getScaled(s)) found = i;
                }
            out.push_back(found);
        }
        return out;
    }
    void setFx(double lo, double hi)
    {
        setAudio(param("valve-fx"), {lo, hi});
        pump();
    }

    std::string layered, pointer;
    CKnob* none2 = nullptr;
    CKnob* none4 = nullptr;
};

TEST_F(KnobDrawTest, LayeredKnobFramesRepeatTheBaseEveryTenDegrees)
{
    open();
    EXPECT_EQ(flo->imageKind(), 2);
    struct Case
    {
        double v;
        std::vector<int> frames; // hairlines, background, base, LED, indicator
    };
    // The sweep is 270 degrees, and the Base step fits (degrees + 5) modulo 10. At 4 degrees that
    // is 9, image 10; at 0 and 270 it is 5, image 6. At 0.0185 the angle is 4.995, and 9.995
    // rounds to 10 and wraps to image 1. LED and Indicator take ten steps over the whole range:
    // 0.5 is step 5, images 16 and 27.
    for (const Case& c : {Case{0.5, {33, 0, 1, 16, 27}}, Case{0.0185, {33, 0, 1, 11, 22}},
                          Case{4.0 / 270.0, {33, 0, 10, 11, 22}}, Case{0.0, {33, 0, 6, 11, 22}},
                          Case{1.0, {33, 0, 6, 21, 32}}})
    {
        setFx(c.v, 0.4);
        EXPECT_EQ(frames(flo), c.frames) << c.v;
    }
    // Before the first value the clamped layers show their first frames.
    ASSERT_NE(none2, nullptr);
    EXPECT_EQ(none2->value(), -1.0);
    EXPECT_EQ(frames(none2), (std::vector<int>{33, 0, 1, 11, 22})); // deg -270: the remainder -5 clamps to 0
}

TEST_F(KnobDrawTest, PointerKnobTeethCycleWithThePointer)
{
    open();
    EXPECT_EQ(fhi->imageKind(), 4);
    struct Case
    {
        double v;
        std::vector<int> frames; // static, teeth, pointer, static colour, light
    };
    // The pointer frame is the value times 127, rounded: 0.3 gives 38.1, frame 38. The light uses
    // the same step, 138 + 38 = 176. The teeth repeat every eight frames: 38 modulo 8 is 6, image
    // 134.
    for (const Case& c : {Case{0.5, {136, 128, 64, 137, 202}}, Case{0.3, {136, 134, 38, 137, 176}},
                          Case{1.0, {136, 135, 127, 137, 265}}, Case{0.0, {136, 128, 0, 137, 138}}})
    {
        setFx(0.4, c.v);
        EXPECT_EQ(frames(fhi), c.frames) << c.v;
    }
    // Before a value the teeth ring is at its first frame too, like the pointer.
    ASSERT_NE(none4, nullptr);
    EXPECT_EQ(none4->value(), -1.0);
    EXPECT_EQ(frames(none4), (std::vector<int>{136, 128, 0, 137, 138}));
}

TEST_F(KnobDrawTest, ZeroHairlineOnlyForBipolarScalesOffTheMiddle)
{
    open();
    // Valve pregain: -12..48 dB, zero at 0.2: the hairline sits at 171 degrees on the outer radius.
    EXPECT_NE(pre->zeroHairlinePosition().x, 0);
    std::vector<int> f = frames(pre);
    ASSERT_GE(f.size(), 2u);
    // The zero hairline is drawn second, right after the ordinary hairlines.
    EXPECT_EQ(f[1], 34);
    const double r = 0.38 * 74;
    // Zero dB is 12 of 60 dB up the scale, 0.2, and 225 - 54 = 171 degrees. This angle runs
    // counterclockwise with y upwards, so the y offset is subtracted below.
    const double a = (225.0 - 270.0 * 0.2) * std::numbers::pi / 180.0;
    EXPECT_EQ(pre->zeroHairlinePosition().x, pre->imagePosition().x + int(std::round(std::cos(a) * r)));
    EXPECT_EQ(pre->zeroHairlinePosition().y, pre->imagePosition().y - int(std::round(std::sin(a) * r)));
    // Unipolar: none.
    EXPECT_EQ(flo->zeroHairlinePosition().x, 0);
    EXPECT_EQ(flo->zeroHairlinePosition().y, 0);
}

TEST_F(KnobDrawTest, GlowLayerWhileTheGlowIsUp)
{
    open();
    setFx(0.5, 0.5);
    EXPECT_EQ(frames(flo).size(), 5u);
    // The hover starts at 5.0 and the next frame comes at 5.3, longer than the whole fade, so the
    // glow is at its full level of 1.
    at<CWindowSharedData>("window-shared-data")->frameTime = 5.0;
    move(flo, 0, 0);
    at<CWindowSharedData>("window-shared-data")->frameTime = 5.3;
    ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->postEvent(CString("render"), false)), "");
    pump();
    EXPECT_EQ(flo->glowLevel(), 1.0);
    // The glow image 35 goes between the background and the base.
    EXPECT_EQ(frames(flo), (std::vector<int>{33, 0, 35, 1, 16, 27}));
}

TEST_F(KnobDrawTest, PointerColourSlotAndRampRebuilds)
{
    open();
    auto* palette = at<qrvtest::CViewTestPalette>("palette");
    ASSERT_NE(palette, nullptr);
    CColor& custom = palette->add("Custom1", 255, 128, 0);
    CKnob* k = addKnob("pc", 300, 100, {{"bridge", "ui.valve-fx"}, {"is-use-knob-pointer-color", "true"}});
    ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
    // -1 marks a ramp that has not been built yet; the first prepare builds it.
    EXPECT_EQ(k->pointerColorStamp(), -1);
    k->prepareDraw();
    EXPECT_EQ(utf8(k->colorTable()->indexNames[2]), "RAW");
    EXPECT_EQ(k->pointerColorStamp(), custom.changeCounter);
    // The ramp's own counter goes up by one per build, which makes rebuilds countable.
    const int32_t built = k->pointerRamp().changeCounter;
    k->prepareDraw();
    EXPECT_EQ(k->pointerRamp().changeCounter, built); // same colour: no rebuild
    // The counter moves while the colour stays the same: the knob compares counters, not colour
    // values, to decide on a rebuild.
    ++custom.changeCounter;
    k->prepareDraw();
    EXPECT_EQ(k->pointerRamp().changeCounter, built + 1);
    EXPECT_EQ(k->pointerColorStamp(), custom.changeCounter);
    // The ramp follows entry 255 of the colour: its top entries are brighter than its bottom ones.
    EXPECT_GT(k->pointerRamp().table()[250 * 4], k->pointerRamp().table()[10 * 4]);
}

TEST_F(KnobDrawTest, ColourSlotsAndASwatchThatDoesNotResolve)
{
    // This knob names a swatch that does not exist; it must still be built and get its colour
    // slots.
    openWindow("<ui:knob name=\"lost\" color-swatch=\"/ui.no-swatch\" placement=\"overlay\" width=\"40\" "
               "height=\"40\"><ui:ui-param-controller name=\"ui-param-controller\"/></ui:knob>",
               knobSupport(), 400, 200);
    // The index counts from zero, so 1 selects Custom2, while 9 finds no colour.
    flo = addKnob("flo", 0, 0, {{"bridge", "ui.valve-fx"}, {"color-index", "1"}});
    fhi = addKnob("fhi", 100, 0, {{"bridge", "ui.valve-fx"}, {"color-index", "9"}});
    CKnob* lost = at<CKnob>("main.lost");
    ASSERT_NE(lost, nullptr);
    struct Case
    {
        CKnob* knob;
        const char* slot2;
    };
    // An index without a colour and a swatch that does not resolve end alike, with a bare "/" in
    // slot 2. The other slots do not depend on the swatch.
    for (const Case& c : {Case{flo, "/Custom2"}, Case{fhi, "/"}, Case{lost, "/"}})
    {
        const std::vector<CString>& names = c.knob->colorTable()->indexNames;
        ASSERT_GE(names.size(), 5u);
        EXPECT_EQ(utf8(names[0]), "");
        EXPECT_EQ(utf8(names[1]), "Indicator");
        EXPECT_EQ(utf8(names[2]), c.slot2);
        EXPECT_EQ(utf8(names[3]), "/RulerLabelText");
        EXPECT_EQ(utf8(names[4]), "/KnobHoverGlow");
    }
}

} // namespace
} // namespace uitest
