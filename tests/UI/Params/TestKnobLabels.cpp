// The knob's hover glow on frame ticks, the labels it shows while hovered, the end labels from a
// two-item list, the labels' arc, the pointer ramp and the layers a frame draws.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CValueList.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "KnobTestSupport.h"

namespace uitest
{
namespace
{

// Moves the frame clock by hand, so that fades can be checked at exact times, and hovers knobs to
// make their labels appear. tick() sets the shared frame time and then delivers one render event.
// hover() sets the time and moves the pointer but renders no frame, so a fade starts at the given
// time and advances with the next tick().
class KnobGlowTest : public KnobHarness
{
protected:
    CWindowSharedData* shared() { return at<CWindowSharedData>("window-shared-data"); }
    /// One frame at time t: the renderer's "render" event with the shared frame time at t.
    void tick(double t)
    {
        // The time has to be set before the event is delivered, because the fade takes its
        // progress from it.
        shared()->frameTime = t;
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->postEvent(CString("render"), false)), "");
        pump();
    }
    /// Hovers a knob (inside its outer circle) or leaves it, at frame time t.
    void hover(CKnob* knob, bool on, double t)
    {
        shared()->frameTime = t;
        if (on)
            move(knob, 0, 0);
        else
            moveTo(399, 199);
    }
    // Counts direct children only, which is enough to show whether labels were added twice or left
    // behind.
    size_t children(CObject* o, const char* name)
    {
        size_t n = 0;
        for (int32_t i = 0; i < o->children().count(); ++i)
            n += o->children()[i]->getName() == name ? 1 : 0;
        return n;
    }
};

TEST_F(KnobGlowTest, FadeResumesFromTheCurrentLevelAndStopsListening)
{
    openKnobs();
    tick(10.0);
    hover(flo, true, 10.0);
    EXPECT_TRUE(flo->isHover());
    EXPECT_TRUE(flo->isListeningToFrames());
    // A full fade takes 0.15 seconds, so 0.06 gives a level of 0.4. Leaving at that moment takes
    // the level down at the same rate: 0.2 after 0.03 seconds and 0 after 0.06.
    tick(10.06);
    EXPECT_NEAR(flo->glowLevel(), 0.4, 1e-9);
    hover(flo, false, 10.06);
    EXPECT_NEAR(flo->glowLevel(), 0.4, 1e-9); // falls from where it was
    tick(10.09);
    EXPECT_NEAR(flo->glowLevel(), 0.2, 1e-9);
    tick(10.12);
    EXPECT_NEAR(flo->glowLevel(), 0.0, 1e-9);
    // One more frame past the end pins the level to exactly 0 and ends the listening; the frame
    // before was just near 0 within rounding.
    tick(10.13);
    EXPECT_EQ(flo->glowLevel(), 0.0);
    EXPECT_FALSE(flo->isGlowRunning());
    EXPECT_FALSE(flo->isListeningToFrames());
    tick(10.5); // no longer listening: nothing moves
    EXPECT_EQ(flo->glowLevel(), 0.0);

    // The readout takes the pointer: the glow fades out, the labels stay.
    hover(flo, true, 20.0);
    tick(20.2);
    EXPECT_NEAR(flo->glowLevel(), 1.0, 1e-9);
    // The fade out starts at the last frame time, 20.2, and is complete 0.15 seconds later.
    ASSERT_EQ(firstLine(flo->runEvent(CString("readout-enter"))), "");
    tick(20.35);
    EXPECT_NEAR(flo->glowLevel(), 0.0, 1e-9);
    EXPECT_NE(flo->labels(), nullptr);
}

TEST_F(KnobGlowTest, LabelsAreMadeOncePerHoverAndReleasedThroughTheBridge)
{
    openKnobs();
    hover(flo, true, 1.0);
    CKnobLabels* labels = flo->labels();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->labels().size(), 7u);
    EXPECT_TRUE(labels->isStateActive(CString("show")));
    move(flo, 2, 2);
    // Moving about within the knob must keep the same object and not build a second set.
    EXPECT_EQ(flo->labels(), labels);
    EXPECT_EQ(children(flo, "knob-labels"), 1u);
    hover(flo, false, 2.0);
    // The knob forgets its labels at once, but the child itself goes away only when the queue is
    // pumped.
    EXPECT_EQ(flo->labels(), nullptr);
    pump();
    EXPECT_EQ(children(flo, "knob-labels"), 0u);

    // A disabled knob never shows them; with the global setting off no knob does.
    ASSERT_EQ(fhi->setAttributeText(CString("element"), CString("-1"), true), nullptr);
    hover(fhi, true, 3.0);
    EXPECT_EQ(fhi->labels(), nullptr);
    hover(fhi, false, 3.0);
    // The setting suppresses the labels alone; the glow still runs.
    at<CGlobalSettings>("global-settings")->showKnobLabels = false;
    hover(flo, true, 4.0);
    EXPECT_EQ(flo->labels(), nullptr);
    EXPECT_TRUE(flo->isGlowRunning());
}

TEST_F(KnobGlowTest, EndLabelsComeFromATwoItemList)
{
    openWindow("<ui:view name=\"labels\"><ui:caption name=\"label-min\" title=\"-\"/><ui:caption "
               "name=\"label-max\" title=\"-\"/></ui:view>",
               knobSupport("<ui:value-list-manual name=\"values\"/>"), 400, 200);
    // The knob's own labels are off here. Its three paths name two captions in the window and the
    // list that supplies their texts.
    CKnob* k = addKnob("ends", 0, 100,
                       {{"bridge", "ui.valve-fx"},
                        {"is-knob-labels", "0"},
                        {"knob-path-label-min", "/ui.main.labels.label-min"},
                        {"knob-path-label-max", "/ui.main.labels.label-max"},
                        {"knob-path-label-values", "/ui.values"}});
    ASSERT_NE(k, nullptr);
    auto* list = at<CValueList>("values");
    auto setItems = [list](std::vector<const char*> items)
    {
        CStringList l;
        for (const char* s : items)
            qrvStringListAdd(l, CString(s));
        ASSERT_EQ(list->setValues(l), nullptr);
    };
    // The first item goes to the minimum caption, the second to the maximum.
    setItems({"Lo", "Hi"});
    pump();
    EXPECT_EQ(utf8(at<CObject>("main.labels.label-min")->getAttrString("title")), "Lo");
    EXPECT_EQ(utf8(at<CObject>("main.labels.label-max")->getAttrString("title")), "Hi");
    // A list that does not have two items is ignored, so the caption keeps "Hi".
    setItems({"a", "b", "c"});
    pump();
    EXPECT_EQ(utf8(at<CObject>("main.labels.label-max")->getAttrString("title")), "Hi");
}

TEST_F(KnobGlowTest, LabelsSpreadOverTheArcAtEitherWindowScale)
{
    for (const bool retina : {false, true})
    {
        SCOPED_TRACE(retina);
        openWindow("", knobSupport(), 400, 200, true, true, retina);
        flo = addKnob("flo", 100, 60, {{"bridge", "ui.valve-fx"}});
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        pump();
        hover(flo, true, 1.0);
        CKnobLabels* labels = flo->labels();
        ASSERT_NE(labels, nullptr);
        ASSERT_EQ(labels->labels().size(), 7u);
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), ""); // the next frame's layout
        // Areas are in window pixels, so the radius of 38.5 below has to grow with the window
        // scale.
        const double s = labels->viewArea()->windowScale();
        EXPECT_EQ(s, retina ? 2.0 : 1.0);
        const SViewAreaRect k = flo->lastTotal();
        const double cx = k.x + k.width * 0.5;
        // The dial's centre lies at 0.4 of the height, not in the middle.
        const double cy = k.y + k.height * 0.4;
        for (size_t i = 0; i < 7; ++i)
        {
            CCaption* c = labels->labels()[i];
            const SViewAreaRect r = c->lastTotal();
            // The first label at the lower left, the fourth straight above the centre.
            const double a = 2 * std::numbers::pi * (0.15 + 0.7 * double(i) / 6.0) - std::numbers::pi / 2;
            // The seven labels span 0.7 of a turn, 42 degrees apart. The first has an angle of 54
            // - 90 = -36 degrees, which puts it left of and below the centre; the fourth has 90,
            // straight above. One pixel of tolerance leaves room for positions rounded to whole
            // pixels.
            EXPECT_NEAR(r.x + r.width / 2, cx - std::cos(a) * 38.5 * s, 1.0) << i;
            EXPECT_NEAR(r.y + r.height / 2, cy - std::sin(a) * 38.5 * s, 1.0) << i;
        }
        closeEditor(editors.back());
    }
}

TEST_F(KnobGlowTest, LabelsReadTheScaleFromMinimumToMaximum)
{
    openKnobs();
    auto titles = [this](CKnob* knob)
    {
        // Labels exist only while the knob is hovered, so their texts are copied before the
        // pointer leaves.
        hover(knob, true, 1.0);
        std::vector<std::string> out;
        if (knob->labels() != nullptr)
            for (CCaption* c : knob->labels()->labels())
                out.push_back(utf8(c->getAttrString("title")));
        hover(knob, false, 2.0);
        return out;
    };
    auto printed = [](double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%1.0f", v);
        return std::string(text);
    };
    // Decibels spaced evenly, hertz spaced as the logarithmic knob turns.
    std::vector<std::string> gain, freq;
    for (int k = 0; k < 7; ++k)
    {
        // Six equal steps of 10 dB lead from -12 to 48.
        gain.push_back(printed(-12.0 + 60.0 * k / 6.0));
        // Each step multiplies by the sixth root of 200, from 40 up to 8000 Hz. The middle label
        // is 40 times the root of 200, 565.7, printed as 566.
        freq.push_back(printed(40.0 * std::pow(200.0, k / 6.0)));
    }
    EXPECT_EQ(titles(pre), gain);
    EXPECT_EQ(titles(xf), freq);
    EXPECT_EQ(freq[3], "566");
}

TEST_F(KnobGlowTest, LabelsDiscIsCentredOnTheDialFromItsFirstFrame)
{
    for (const bool retina : {false, true})
    {
        SCOPED_TRACE(retina);
        openWindow("", knobSupport(), 400, 200, true, true, retina);
        flo = addKnob("flo", 100, 60, {{"bridge", "ui.valve-fx"}});
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        pump();
        hover(flo, true, 1.0);
        CKnobLabels* labels = flo->labels();
        ASSERT_NE(labels, nullptr);
        const SViewAreaRect k = flo->lastTotal();
        const double cx = k.x + k.width * 0.5;
        const double cy = k.y + k.height * 0.4;
        auto expectCentred = [&](const char* when)
        {
            const SViewAreaRect r = labels->lastTotal();
            // The disc must be wider than the knob, otherwise the clip check below would prove
            // nothing.
            EXPECT_GT(r.width, k.width) << when;
            EXPECT_LE(std::fabs(r.x + r.width / 2 - cx), 0.5) << when;
            EXPECT_LE(std::fabs(r.y + r.height / 2 - cy), 0.5) << when;
            // The disc reaches past the knob's own area and is not cut to it.
            const SViewAreaRect c = labels->lastClip();
            EXPECT_EQ(c.width, r.width) << when;
            EXPECT_EQ(c.height, r.height) << when;
        };
        // Checked before any frame has been drawn, so a disc that starts off centre and jumps into
        // place later would fail.
        expectCentred("when shown");
        CAttrMap none;
        // Runs a real frame and paints it; the layout done on the way must not shift the disc.
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("render-timer"), none)),
                  "");
        system->pumpPaint();
        expectCentred("after the first frame");
        closeEditor(editors.back());
    }
}

/// Hue, saturation and value back to RGB the textbook way.
void hsvToRgb(double h, double s, double v, double out[3])
{
    const double c = v * s;
    // The hue comes as a fraction of a turn and is split into six sectors; a hue of 1 wraps to 0.
    // For example 0.5 gives 3, and with full saturation and value x is 1, so green and blue are
    // both 1.
    const double hp = std::fmod(h * 6.0, 6.0);
    const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1)
        r = c, g = x;
    else if (hp < 2)
        r = x, g = c;
    else if (hp < 3)
        g = c, b = x;
    else if (hp < 4)
        g = x, b = c;
    else if (hp < 5)
        r = x, b = c;
    else
        r = c, b = x;
    // Lifts all three channels so that the largest equals the value. With a saturation above 1
    // this is negative, and a channel can fall below 0.
    const double m = v - c;
    out[0] = r + m, out[1] = g + m, out[2] = b + m;
}

TEST(KnobRamp, MatchesAnIndependentHsvComputation)
{
    struct Colour
    {
        double r, g, b;
    };
    for (const Colour& colour : {Colour{0, 0, 0}, Colour{1, 1, 1}, Colour{1, 0.64, 0.26},
                                 Colour{0.2, 0.5, 0.9}, Colour{0.5, 0.5, 0.5}, Colour{0.9, 0.1, 0.6}})
    {
        CColor ramp;
        const int32_t before = ramp.changeCounter;
        qrvBuildKnobRamp(ramp, colour.r, colour.g, colour.b);
        EXPECT_EQ(ramp.changeCounter, before + 1);
        EXPECT_EQ(ramp.opacity, 1.0);
        ASSERT_NE(ramp.table(), nullptr);
        for (int i = 0; i < 256; ++i)
        {
            const double k = i / 255.0;
            const double c[3] = {colour.r * k, colour.g * k, colour.b * k};
            const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
            double h = 0;
            // Greys and black have no hue and keep 0, which also avoids dividing by zero.
            if (mx > mn)
            {
                if (mx == c[0])
                    h = std::fmod((c[1] - c[2]) / (mx - mn) + 6.0, 6.0);
                else if (mx == c[1])
                    h = (c[2] - c[0]) / (mx - mn) + 2.0;
                else
                    h = (c[0] - c[1]) / (mx - mn) + 4.0;
                h /= 6.0;
            }
            const double s = mx > 0 ? (mx - mn) / mx : 0.0;
            // The blend is 0 up to entry 193 and reaches 1 at entry 242, as 193 + 49 = 242.
            const double t = std::clamp((i - 193) / 49.0, 0.0, 1.0);
            double rgb[3];
            // Along the blend the saturation boost falls from 1.65 to none while the brightness
            // boost grows from none to 1.35. Either can push channels out of range, hence the
            // clamp in the comparison.
            hsvToRgb(h, s * (1 + 0.65 * (1 - t)), mx * (1 + 0.35 * t), rgb);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(ramp.table()[i * 4 + ch], std::round(std::clamp(rgb[ch], 0.0, 1.0) * 255.0), 1.0)
                    << i << " " << ch;
            EXPECT_EQ(ramp.table()[i * 4 + 3], 255);
        }
        // Entry 0 scales the colour by zero, so its first channel is 0 for every colour.
        EXPECT_EQ(ramp.table()[0], 0);
    }
    CColor white;
    qrvBuildKnobRamp(white, 1, 1, 1);
    // White reaches its ceiling at entry 218: the blend is 25 / 49, and 218 / 255 times 1.179 is
    // just over 1. Entry 217 still falls short, at about 0.997.
    for (int i = 218; i < 256; ++i)
        EXPECT_EQ(white.table()[i * 4], 255) << i;
}

} // namespace
} // namespace uitest
