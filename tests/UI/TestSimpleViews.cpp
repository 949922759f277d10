// Simple views on tiny canvases: the colour fill, gradients in both modes, the spotlight.
#include <cmath>

#include "UI/Controls/CSimpleViews.h"
#include "ViewTestSupport.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Each test loads a tree of one root view, has it compute its colour tables, draws it into a
// bitmap of a few pixels and compares the result with values worked out by hand. The call order is
// fixed: loadRoot, prepareColorStates, for the spotlight also prepareDraw, then drawInSector on a
// CTestSector as large as the view. Gradients that multiply start from a filled sector, because
// their result depends on the pixels already there.
class SimpleViews : public ViewTreeTest
{
protected:
    // A load error fails the test without stopping it, and the view comes back by its fixed name
    // "main". Callers therefore check the pointer for null before they use it.
    template <class T> T* loadRoot(const char* tag, int w, int h, const std::string& extra)
    {
        EXPECT_EQ(loadViews(std::string("<") + tag + " name=\"main\" is-root-view=\"true\" width=\"" +
                            std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" " + extra + "/>"),
                  "");
        return view<T>("main");
    }
};

} // namespace

TEST_F(SimpleViews, ColourFillDrawsItsRampAndWhiteWithoutTable)
{
    auto* v = loadRoot<CColorFill>("ui:color-fill", 2, 1, "");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    CTestSector s(0, 0, 2, 1);
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "255,255,255 255,255,255");
    // From here the fill has a colour table, so the second draw must replace the white of the
    // first.
    viewTestFlatRamp(v->fill, 10, 20, 30);
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "10,20,30 10,20,30");
}

// The factors are 16.16 fixed point and lose their fraction: 1.1 x 65536 = 72089.6 becomes 72089,
// and 100 x 72089 >> 16 gives 109, not 110.
TEST_F(SimpleViews, GradientMultiplierRowsByHand)
{
    auto* v = loadRoot<CGradientBase>("ui:gradient-base", 2, 4,
                                      "mult-top=\"1.0\" mult-center=\"1.2\" mult-bottom=\"1.0\"");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    CTestSector s(0, 0, 2, 4);
    s.fill(100, 250, 0);
    v->drawInSector(s.context);
    // t = 0, 0.25, 0.5, 0.75: factors 65536, 72089, 78643, 72089; 100 x f >> 16 and 250 clamps at 255.
    EXPECT_EQ(s.picture(), "100,250,0 100,250,0|109,255,0 109,255,0|119,255,0 119,255,0|109,255,0 109,255,0");
}

TEST_F(SimpleViews, GradientOpacityZeroAndNegativeFactors)
{
    const struct
    {
        const char* attrs;
        const char* picture;
    } cases[] = {
        // Draw opacity 0 leaves the pixels as they are.
        {"mult-top=\"2\" mult-center=\"2\" mult-bottom=\"2\" draw-opacity=\"0\"", "100,100,100|100,100,100"},
        // A multiplier far below 0 gives a factor below 0: clamped to black, never wrapped.
        {"mult-top=\"-5\" mult-center=\"-5\" mult-bottom=\"-5\"", "0,0,0|0,0,0"},
        // Huge multipliers saturate.
        {"mult-top=\"1e9\" mult-center=\"1e9\" mult-bottom=\"1e9\"", "255,255,255|255,255,255"},
    };
    for (const auto& c : cases)
    {
        // The view is named "main" in every case, so each one starts again from a fresh fixture.
        TearDown();
        SetUp();
        auto* v = loadRoot<CGradientBase>("ui:gradient-base", 1, 2, c.attrs);
        ASSERT_NE(v, nullptr);
        v->prepareColorStates();
        CTestSector s(0, 0, 1, 2);
        s.fill(100, 100, 100);
        v->drawInSector(s.context);
        EXPECT_EQ(s.picture(), c.picture) << c.attrs;
    }
}

// The colours are packed as 0xRRGGBB: 16711680 is red, 65280 green and 255 blue. A draw opacity of
// 0.01 would leave the rows almost black if this mode applied it, so the full colours show that it
// does not.
TEST_F(SimpleViews, GradientColourModeIsOpaque)
{
    auto* v = loadRoot<CGradientBase>("ui:gradient-base", 1, 4,
                                      "is-rgb-mode=\"true\" draw-opacity=\"0.01\" color-top=\"16711680\" "
                                      "color-center=\"65280\" color-bottom=\"255\"");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    CTestSector s(0, 0, 1, 4);
    v->drawInSector(s.context);
    // t = 0.25: half red, half green, 127.5 rounds away from zero.
    EXPECT_EQ(s.picture(), "255,0,0|128,128,0|0,255,0|0,128,128");
}

TEST_F(SimpleViews, SpotlightAgainstTheExponential)
{
    palette->add("Glow", 255, 255, 255);
    auto* v = loadRoot<CSpotlightBase>(
        "ui:spotlight-base", 8, 3,
        "color=\"Glow\" brightness=\"1.0\" center-x=\"0\" center-y=\"0\" radius=\"4\"");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    ASSERT_TRUE(v->prepareDraw());
    EXPECT_DOUBLE_EQ(v->falloff[0], 32768.0);
    EXPECT_NEAR(v->falloff[100], 32768.0 * 0.0017196962734455372, 1e-9);
    CTestSector s(0, 0, 8, 3);
    v->drawInSector(s.context);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const double r2 = double(x * x + y * y);
            // With radius 4 the square is 16. At x = 4, y = 0 the glow has dropped to 255 x
            // exp(-2.25), about 27, and it goes on past the radius without a hard edge. The
            // tolerance of 2 leaves room for the steps of the table and for rounding.
            const double expected = 255.0 * std::exp(-2.25 * r2 / 16.0);
            EXPECT_NEAR(s.bitmap.pixelAt(x, y)[0], expected, 2.0) << x << "," << y;
        }
    // The centre pixel gets the full glow.
    EXPECT_EQ(s.rgb(0, 0), "255,255,255");
}

TEST_F(SimpleViews, SpotlightDrawsNothingWithoutRadiusOrAmplitude)
{
    // Zero radius, negative radius, zero brightness and a colour added with 0.0 as its last value
    // must each leave the grey background untouched.
    const char* cases[] = {
        "color=\"Glow\" brightness=\"1\" radius=\"0\"",
        "color=\"Glow\" brightness=\"1\" radius=\"-3\"",
        "color=\"Glow\" brightness=\"0\" radius=\"4\"",
        "color=\"Clear\" brightness=\"1\" radius=\"4\"",
    };
    for (const char* attrs : cases)
    {
        palette->add("Glow", 255, 255, 255);
        palette->add("Clear", 255, 255, 255, 0.0);
        auto* v = loadRoot<CSpotlightBase>("ui:spotlight-base", 2, 1, attrs);
        ASSERT_NE(v, nullptr);
        v->prepareColorStates();
        // The result is not checked here, since what counts is that the draw after it changes no
        // pixel.
        v->prepareDraw();
        CTestSector s(0, 0, 2, 1);
        s.fill(10, 10, 10);
        v->drawInSector(s.context);
        EXPECT_EQ(s.picture(), "10,10,10 10,10,10") << attrs;
        TearDown();
        SetUp();
    }
    // A brightness above 1 is limited to the full glow instead of overflowing the blend.
    palette->add("Glow", 255, 255, 255);
    auto* v =
        loadRoot<CSpotlightBase>("ui:spotlight-base", 1, 1, "color=\"Glow\" brightness=\"50\" radius=\"4\"");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    v->prepareDraw();
    EXPECT_DOUBLE_EQ(v->cachedAmplitude, 32768.0);
    CTestSector s(0, 0, 1, 1);
    s.fill(10, 10, 10);
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "255,255,255");
}

// Percentages are taken of the view's size and the offsets are added in pixels: 30% of 200 + 10 =
// 70 and 20% of 100 - 5 = 15. The radius of 50% gives 100, so it is measured on the width of 200
// and not on the height.
TEST_F(SimpleViews, SpotlightPercentagesAndOffsets)
{
    palette->add("Glow", 255, 255, 255);
    auto* v = loadRoot<CSpotlightBase>("ui:spotlight-base", 200, 100,
                                       "color=\"Glow\" brightness=\"1\" center-x=\"30%\" center-y=\"20%\" "
                                       "offset-x=\"10\" offset-y=\"-5\" radius=\"50%\"");
    ASSERT_NE(v, nullptr);
    v->prepareColorStates();
    v->prepareDraw();
    EXPECT_DOUBLE_EQ(v->centerX, 70.0);
    EXPECT_DOUBLE_EQ(v->centerY, 15.0);
    EXPECT_DOUBLE_EQ(v->radius, 100.0);
}
