// The level meter: lamp layout, lamp images, zone colours and, on a headless window fed with meter
// records, the lamp pixels against a per-pixel model, the peak marker, disabled drawing and density.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CAttrValue.h"
#include "Core/CResources.h"
#include "UI/CValueList.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "../WindowRendererTestSupport.h"
#include "tests/UI/SurfacePng.h"

namespace qrv::wintest
{
namespace
{

// ---- Layout ---------------------------------------------------------------------------------------

TEST(LevelMeterLayout, LampCountSpanAndPartialLamp)
{
    struct Case
    {
        double length;
        int32_t lamp;
        bool flat, zeroBase, fromOrigin;
        int32_t count, partial, offset;
        bool hasSpan;
        double a, b;
    };
    const Case cases[] = {
        // 100 px of 4 px lamps fit exactly; 101 leaves a 1 px lamp that is cut off; 99 a 3 px rest
        // that counts as whole.
        {100, 4, false, false, false, 25, 0, 0, true, 0, 99},
        {101, 4, false, false, false, 26, 1, 0, true, 0, 99},
        {99, 4, false, false, false, 25, 0, 0, true, 0, 98},
        {101, 4, false, false, true, 26, 1, 0, true, 1, 100},
        // Zero-based: 12 lamps on each side of the zero lamp.
        {101, 4, false, true, false, 25, 0, 0, true, 1, 100},
        // Flat and zero-based: an odd pixel count keeps the zero lamp in the middle.
        {100, 1, true, true, false, 99, 0, 0, true, 0, 98},
        {101, 1, true, true, false, 101, 0, 0, true, 0, 100},
        // Fewer pixels than one lamp: one lamp, nothing to lay out, never a negative count.
        {0, 1, false, true, false, 1, 0, 0, false, 0, 0},
        {2, 4, false, true, false, 1, 0, 0, false, 0, 0},
        {0, 1, true, false, false, 1, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const SLevelMeterLampLayout r =
            CLevelMeter::computeLampLayout(c.length, c.lamp, c.flat, c.zeroBase, c.fromOrigin, true);
        const std::string at = "L=" + std::to_string(c.length) + " s=" + std::to_string(c.lamp) +
                               " flat=" + std::to_string(c.flat) + " zero=" + std::to_string(c.zeroBase);
        EXPECT_EQ(r.lampCount, c.count) << at;
        EXPECT_EQ(r.partialLampSize, c.partial) << at;
        EXPECT_EQ(r.zeroBaseOffset, c.offset) << at;
        EXPECT_EQ(r.hasSpan, c.hasSpan) << at;
        // Only the cases without any lamp along the axis are unfit to draw.
        EXPECT_EQ(r.fits, c.hasSpan || (!c.zeroBase && c.length >= 1)) << at;
        if (c.hasSpan && r.hasSpan)
        {
            EXPECT_EQ(r.spanStart, c.a) << at;
            EXPECT_EQ(r.spanEnd, c.b) << at;
        }
    }
    // Without the ruler update no partial lamp is recorded.
    EXPECT_EQ(CLevelMeter::computeLampLayout(101, 4, false, false, false, false).partialLampSize, 0);
}

// ---- Lamp images ----------------------------------------------------------------------------------

std::vector<int> greys(const std::vector<uint32_t>& px)
{
    std::vector<int> out;
    for (uint32_t p : px)
    {
        const int g = int(p & 255);
        // Every pixel is grey and opaque.
        EXPECT_EQ((p >> 8) & 255, uint32_t(g));
        EXPECT_EQ((p >> 16) & 255, uint32_t(g));
        EXPECT_EQ(p >> 24, 255u);
        out.push_back(g);
    }
    return out;
}

TEST(LevelMeterLampImage, GreyLevelsOfBorderSeparatorAndShading)
{
    struct Case
    {
        int32_t w, h;
        bool vertical, flat, inverted;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // A vertical lamp 10 wide and 4 high: dark top line, shaded rows 255 and 224, light border.
        {10, 4, true, false, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, //
                                     160, 255, 255, 255, 255, 255, 255, 255, 255, 160, //
                                     160, 224, 224, 224, 224, 224, 224, 224, 224, 160, //
                                     160, 160, 160, 160, 160, 160, 160, 160, 160, 160}},
        // Inverted: the separator moves to the bottom and the shading starts at the top.
        {4,
         4,
         true,
         false,
         true,
         {160, 255, 255, 160, //
          160, 224, 224, 160, //
          160, 160, 160, 160, //
          100, 100, 100, 100}},
        // Two rows: one shaded row, then the separator.
        {5, 2, true, false, false, {160, 255, 255, 255, 160, 100, 100, 100, 100, 100}},
        // A flat lamp: one pixel along the axis, light with darker ends.
        {8, 1, true, true, false, {160, 240, 240, 240, 240, 240, 240, 160}},
        // Horizontal, 4 wide and 3 high: separator column at the right, shading across the middle row.
        {4,
         3,
         false,
         false,
         false,
         {160, 160, 160, 100, //
          255, 224, 192, 100, //
          160, 160, 160, 100}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> px(size_t(c.w * c.h), 0);
        CLevelMeter::renderLampPixels(px.data(), c.w, c.h, c.vertical, c.flat, c.inverted, false);
        EXPECT_EQ(greys(px), c.expected) << c.w << "x" << c.h;
    }
}

// ---- Lamp colours ---------------------------------------------------------------------------------

/// The zone value of a lamp colour built from Zone1 black, Zone2 red and Zone3 yellow: red carries
/// 2x below one half, green 2x - 1 above.
double zoneValue(const SLevelMeterColor& c)
{
    return c.g > 0.0 ? 0.5 + 0.5 * c.g : 0.5 * c.r;
}

TEST(LevelMeterColors, ZoneValuesForTheProductRanges)
{
    const uint8_t z1[3] = {0, 0, 0};
    const uint8_t z2[3] = {255, 0, 0};
    const uint8_t z3[3] = {255, 255, 0};
    CArray<SLevelMeterColor> out;
    // Valve stage: -36..36 dB, yellow at 0, red at 18: Y = 0.5, R = 0.75; 21 lamps put t on 1/20.
    CLevelMeter::computeLampColors(out, 21, z1, z2, z3, 0.75, 0.5, false);
    ASSERT_EQ(out.count(), 21);
    EXPECT_NEAR(zoneValue(out[5]), 0.125, 1e-12); // t = 0.25: a quarter from Zone1 to Zone2
    EXPECT_NEAR(zoneValue(out[12]), 0.58, 1e-12); // t = 0.6: 16 % from Zone2 to Zone3
    for (int i = 15; i <= 20; ++i)
        EXPECT_NEAR(zoneValue(out[i]), 1.0, 1e-12) << i; // from t = 0.75 up pure Zone3
    EXPECT_EQ(zoneValue(out[0]), 0.0);

    // Output meter: -48..6 dB, yellow -12, red 0: Y = 2/3, R = 8/9; just above Y almost pure Zone2.
    CLevelMeter::computeLampColors(out, 55, z1, z2, z3, 8.0 / 9.0, 2.0 / 3.0, false);
    EXPECT_NEAR(zoneValue(out[37]), 0.5 + 0.5 * std::pow((37.0 / 54 - 2.0 / 3) / (8.0 / 9 - 2.0 / 3), 2),
                1e-12);

    // An invalid range puts both positions at -0.0001: every lamp pure Zone3.
    CLevelMeter::computeLampColors(out, 10, z1, z2, z3, -0.0001, -0.0001, false);
    for (const SLevelMeterColor& c : out)
        EXPECT_EQ(zoneValue(c), 1.0);

    // One lamp: Zone1.
    CLevelMeter::computeLampColors(out, 1, z2, z1, z3, 0.75, 0.5, false);
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[0].r, 1.0);
}

TEST(LevelMeterColors, RedEqualToYellowOnlyByTheRelativeTestStaysInRange)
{
    const uint8_t z1[3] = {0, 0, 255};
    const uint8_t z2[3] = {255, 0, 0};
    const uint8_t z3[3] = {255, 255, 0};
    CArray<SLevelMeterColor> out;
    // R above Y by one unit in the last place: q = t / Y reaches 2 at the top lamp.
    CLevelMeter::computeLampColors(out, 11, z1, z2, z3, std::nextafter(0.5, 1.0), 0.5, false);
    ASSERT_EQ(out.count(), 11);
    for (const SLevelMeterColor& c : out)
        for (double v : {c.r, c.g, c.b})
        {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
    EXPECT_EQ(out[10].r, 1.0);
    EXPECT_EQ(out[10].g, 1.0);
    EXPECT_EQ(out[10].b, 0.0);
}

// ---- The meter on a window ------------------------------------------------------------------------

/// A panel at (60, 40): a value ruler 20 wide at its left and the meter, 10 x 40 by default, with one
/// listener on "test.meter"; range -40..0 dB; lamps of 4 px.
struct SMeterSetup
{
    int width = 10;
    int height = 40;
    std::string meterAttrs;
    std::string range = "min=\"-40\" max=\"0\"";
    std::string lampSize = "4";
    /// Children of the meter after its listener, and of the listener.
    std::string meterChildren;
    std::string listenerChildren;
    /// Views beside the panel.
    std::string extra;
    std::string rangePath = "ui.range";
    std::string rulerPath = "ui.main.panel.ruler-scale";
};

SMeterSetup withAttrs(std::string attrs)
{
    SMeterSetup s;
    s.meterAttrs = std::move(attrs);
    return s;
}

std::string meterWindow(const SMeterSetup& s)
{
    return "<ui:min-max name=\"range\" " + s.range +
           " scale-power=\"1\"/><ui:param-group-selector name=\"groupsel\" group-index=\"0\"/>"
           "<ui:view name=\"main\" is-root-view=\"true\" width=\"200\" height=\"160\" "
           "window-alignment=\"center\">" +
           rendererXml() +
           "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"200\" height=\"160\" tone=\"20\"/>"
           "<ui:view name=\"panel\" placement=\"overlay\" outer-border=\"L60 T40\" width=\"" +
           std::to_string(20 + s.width) + "\" height=\"" + std::to_string(s.height) +
           "\"><ui:ruler name=\"ruler-scale\" placement=\"left\" height=\"100%\" "
           "ruled-view=\"ui.main.panel.meter\" min-max=\"ui.range\" hairline-lengths=\"4 5 6 8\" "
           "ruler-size=\"20\" ruler-stepping=\"1/5/10\"/>"
           "<ui:level-meter name=\"meter\" placement=\"full\" width=\"100%\" height=\"100%\" "
           "is-vertical=\"true\" lamp-size=\"" +
           s.lampSize +
           "\" is-update-ruler-scale=\"true\" color=\"LevelMeter\" "
           "min-max=\"" +
           s.rangePath + "\" ruler-scale=\"" + s.rulerPath +
           "\" group-selector=\"ui.groupsel\" "
           "combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\" zone-yellow=\"-12\" "
           "zone-red=\"-3\" " +
           s.meterAttrs +
           "><ui:level-meter-listener name=\"listener\" viz-name=\"test.meter\" inactive-timeout=\"0\" "
           "init-band-count=\"1\" group-selector=\"ui.groupsel\">" +
           s.listenerChildren + "</ui:level-meter-listener>" + s.meterChildren +
           "</ui:level-meter></ui:view>" + s.extra + "</ui:view>";
}

using Rgb = std::array<int, 3>;

class LevelMeterTest : public WindowTest
{
protected:
    std::string build(const SMeterSetup& setup, std::string_view rootAttrs = "")
    {
        return load(meterWindow(setup), rootAttrs);
    }
    CLevelMeter* meter() { return view<CLevelMeter>("main.panel.meter"); }
    CLevelMeterListener* listener() { return view<CLevelMeterListener>("main.panel.meter.listener"); }
    void palette(const Rgb& zone1, const Rgb& zone2, const Rgb& zone3)
    {
        auto* p = view<qrvtest::CViewTestPalette>("palette");
        p->add("LevelMeterZone1", zone1[0], zone1[1], zone1[2]);
        p->add("LevelMeterZone2", zone2[0], zone2[1], zone2[2]);
        p->add("LevelMeterZone3", zone3[0], zone3[1], zone3[2]);
        p->add("LevelMeterPeak", 255, 255, 255);
        p->add("LevelMeterPeakRed", 255, 0, 0);
        p->add("LevelMeterThreshold", 255, 230, 114);
    }
    /// A meter record for channel c of group 0 (linear level and peak).
    void feed(uint32_t channel, double level, double peak, double time = 1.0)
    {
        CAudioVizDataMeter record;
        record.index = channel;
        record.group = 0;
        record.element = 0;
        record.time = time;
        record.value1 = level;
        record.value2 = peak;
        listener()->onVizRecord(CString("test.meter"), record);
    }
    Rgb pixel(int x, int y)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        const uint8_t* p =
            surface.framebuffer().data() + (size_t(y) * size_t(surface.width()) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    SViewAreaRect area() { return meter()->viewArea()->totalRect(); }
    /// One render tick and its paint.
    void paint()
    {
        EXPECT_EQ(run(renderer(), "render-timer"), "");
        system->pumpPaint();
    }

    plat::HeadlessWindow* window = nullptr;
};

double fromDb(double db)
{
    return std::exp(db / 8.685889638065037);
}

/// The canvas blend of a source over a destination at an opacity.
int blend(int d, int s, double opacity)
{
    const int w = int(std::floor(opacity * 32768.0 + 0.5));
    if (w >= 32640) return s;
    return d + (((s - d) * w + 16384) >> 15);
}

TEST_F(LevelMeterTest, LampPixelsFollowTheLevel)
{
    ASSERT_EQ(build(SMeterSetup{}), "");
    palette({0, 255, 0}, {0, 255, 0}, {0, 255, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(meter(), nullptr);
    feed(0, 0.0, 0.0);
    paint();
    EXPECT_EQ(meter()->lampCount(), 10);
    EXPECT_EQ(meter()->columnCount(), 1);

    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    const int bg = pixel(X - 30, Y + 10)[0];
    // Levels: below the range, halfway up, between two lamp centres, at the top.
    for (double db : {-300.0, -20.0, -17.0, 0.0})
    {
        feed(0, fromDb(db), fromDb(db));
        paint();
        // The model: the scale runs over 39 px (rows 0..39), lamp i fully lit once the level reaches
        // its centre, the next one in proportion on the way to its own centre.
        const double u = 39.0 * (db + 40.0) / 40.0 / 4.0 - 0.5;
        for (int lamp = 0; lamp < 10; ++lamp)
        {
            double brightness = 0.0;
            if (u > -0.5)
                brightness = lamp <= std::floor(u)       ? 1.0
                             : lamp == std::floor(u) + 1 ? u - std::floor(u)
                                                         : 0.0;
            const double opacity = std::clamp(brightness * 0.9 + 0.1, 0.0, 1.0);
            // Row 1 of a lamp is its brightest shaded row (grey 255), row 2 grey 224.
            const int top = Y + 40 - 4 * (lamp + 1);
            EXPECT_NEAR(pixel(X + 5, top + 1)[1], blend(bg, 255, opacity), 1) << db << " dB lamp " << lamp;
            EXPECT_NEAR(pixel(X + 5, top + 2)[1], blend(bg, 224, opacity), 1) << db << " dB lamp " << lamp;
            EXPECT_NEAR(pixel(X + 5, top)[1], blend(bg, 100, opacity), 1) << db << " dB lamp " << lamp;
            EXPECT_EQ(pixel(X + 5, top + 1)[0], bg == 0 ? 0 : blend(bg, 0, opacity))
                << db << " lamp " << lamp;
        }
    }
}

TEST_F(LevelMeterTest, ZoneColoursRunFromZone1AtTheBottomToZone3AtTheTop)
{
    ASSERT_EQ(build(SMeterSetup{}), "");
    palette({0, 255, 0}, {255, 255, 0}, {255, 0, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    feed(0, 1.0, 1.0);
    paint();
    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    EXPECT_EQ(pixel(X + 5, Y + 36 + 1), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(X + 5, Y + 1), (Rgb{255, 0, 0}));
    // A colour change of the palette rebuilds the column images.
    view<qrvtest::CViewTestPalette>("palette")->add("LevelMeterZone1", 0, 0, 255);
    ASSERT_EQ(run(view<CView>("main"), "dynamic-palette-updated"), "");
    paint();
    EXPECT_EQ(pixel(X + 5, Y + 36 + 1), (Rgb{0, 0, 255}));
}

// Column images come from one cache for the process: a second window with the same meter draws none
// and paints the same frame; another colour or scale draws them anew.
TEST_F(LevelMeterTest, ColumnImagesAreCachedPerSizeScaleAndColour)
{
    CLevelMeter::clearColumnImageCache();
    struct SOpened
    {
        std::vector<uint8_t> rows, frame;
        double scale = 0.0;
        uint64_t builds = 0;
    };
    auto openMeter = [&](const Rgb& zone1, const char* rootAttrs)
    {
        TearDown();
        SetUp();
        SOpened out;
        const uint64_t before = CLevelMeter::columnImageBuilds();
        EXPECT_EQ(build(SMeterSetup{}, rootAttrs), "");
        palette(zone1, {255, 255, 0}, {255, 0, 0});
        window = open();
        if (window == nullptr || meter() == nullptr) return out;
        feed(0, 1.0, 1.0);
        paint();
        const CImageLayer& layer = meter()->columnImage(0);
        out.rows.assign(layer.rows(), layer.rows() + layer.rowsSize());
        out.scale = layer.scale;
        out.frame = window->framebuffer().framebuffer();
        out.builds = CLevelMeter::columnImageBuilds() - before;
        return out;
    };
    const SOpened green = openMeter({0, 255, 0}, "");
    ASSERT_GE(green.builds, 2u) << "both column variants drawn";
    ASSERT_FALSE(green.rows.empty());

    const SOpened again = openMeter({0, 255, 0}, "");
    EXPECT_EQ(again.builds, 0u);
    EXPECT_EQ(again.rows, green.rows);
    EXPECT_EQ(again.frame, green.frame);

    const SOpened blue = openMeter({0, 0, 255}, "");
    EXPECT_GE(blue.builds, 2u);
    EXPECT_NE(blue.rows, green.rows);
    EXPECT_NE(blue.frame, green.frame);

    const SOpened twice = openMeter({0, 255, 0}, "VisualScale=\"2\"");
    EXPECT_GE(twice.builds, 2u);
    EXPECT_EQ(twice.scale, 2.0);
    EXPECT_NE(twice.rows, green.rows);

    // Emptied, the cache draws the same image again.
    CLevelMeter::clearColumnImageCache();
    const SOpened fresh = openMeter({0, 0, 255}, "");
    EXPECT_GE(fresh.builds, 2u);
    EXPECT_EQ(fresh.rows, blue.rows);
    EXPECT_EQ(fresh.frame, blue.frame);
}

TEST_F(LevelMeterTest, PeakMarkerTurnsRedAtTheRedZoneBorder)
{
    ASSERT_EQ(build(withAttrs("is-peak-shown=\"true\"")), "");
    palette({0, 60, 0}, {0, 60, 0}, {0, 60, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    struct Case
    {
        double peakDb;
        Rgb colour;
    };
    // The marker's row 1 is its brightest row; p = 39 (1 - k) from the top, less half a lamp.
    for (const Case& c :
         {Case{-3.0, Rgb{255, 0, 0}}, Case{-3.2, Rgb{255, 255, 255}}, Case{6.0, Rgb{255, 0, 0}}})
    {
        feed(0, fromDb(-30.0), fromDb(c.peakDb));
        paint();
        const double k = (c.peakDb + 40.0) / 40.0;
        int top = Y + int(std::floor(39.0 * (1.0 - k) + 0.5)) - 2;
        top = std::max(top, Y); // never above the view at the end the values grow towards
        EXPECT_EQ(pixel(X + 5, top + 1), c.colour) << c.peakDb;
    }
}

TEST_F(LevelMeterTest, DisabledMeterDrawsAtAQuarter)
{
    ASSERT_EQ(build(withAttrs("is-disabled=\"true\"")), "");
    palette({0, 255, 0}, {0, 255, 0}, {0, 255, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    feed(0, fromDb(-20.0), fromDb(-20.0));
    paint();
    const int bg = pixel(X - 30, Y + 10)[1];
    EXPECT_NEAR(pixel(X + 5, Y + 37)[1], blend(bg, 255, 0.25), 1); // lit lamp 0
    EXPECT_NEAR(pixel(X + 5, Y + 1)[1], blend(bg, 255, 0.025), 1); // dark lamp 9
}

TEST_F(LevelMeterTest, ColumnsShareTheCrossExtent)
{
    SMeterSetup setup;
    setup.width = 30;
    ASSERT_EQ(build(setup), "");
    palette({0, 255, 0}, {0, 255, 0}, {0, 255, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    for (uint32_t c = 0; c < 4; ++c)
        feed(c, 0.5, 0.5);
    paint();
    // Four channels over 30 px: base width 7, the first and third one pixel wider.
    EXPECT_EQ(meter()->baseColumnWidth(), 7);
    ASSERT_EQ(meter()->columnCount(), 4);
    const std::vector<uint32_t> flags(meter()->wideningFlags().begin(), meter()->wideningFlags().end());
    EXPECT_EQ(flags, (std::vector<uint32_t>{1, 0, 1, 0}));
    for (uint32_t c = 0; c < 3; ++c)
        feed(c, 0.5, 0.5);
    // Three channels: width 10, none widened.
    EXPECT_TRUE(listener()->setChannelCount(3));
    paint();
    EXPECT_EQ(meter()->baseColumnWidth(), 10);
    for (uint32_t f : meter()->wideningFlags())
        EXPECT_EQ(f, 0u);
}

TEST_F(LevelMeterTest, BadLampHeightAndInvalidRangeDrawNothing)
{
    ASSERT_EQ(build(SMeterSetup{}), "");
    window = open();
    ASSERT_NE(window, nullptr);
    feed(0, 0.5, 0.5);
    paint();
    ASSERT_TRUE(meter()->prepareDraw());
    // 0.2 units round to no pixel: the layout stops with the error and changes nothing else.
    ASSERT_EQ(meter()->setAttributeText(CString("lamp-size"), CString("0.2"), true), nullptr);
    CError* error = meter()->updateLamps();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(firstLine(error), "Invalid lamp height."); // frees the record
    EXPECT_EQ(meter()->lampCount(), 10);
    ASSERT_EQ(meter()->setAttributeText(CString("lamp-size"), CString("0.6"), true), nullptr);
    EXPECT_EQ(firstLine(meter()->updateLamps()), "");
    EXPECT_EQ(meter()->lampCount(), 40);

    // An empty range: nothing is drawn.
    ASSERT_EQ(view<CObject>("range")->setAttributeText(CString("max"), CString("-40"), true), nullptr);
    feed(0, 0.5, 0.5);
    EXPECT_FALSE(meter()->prepareDraw());
    EXPECT_FALSE(meter()->isRangeValid());
}

/// A meter whose one channel (group 0) has the threshold -12 dB, and a knob the meter drives.
SMeterSetup thresholdSetup()
{
    SMeterSetup s;
    s.meterAttrs = "threshold-bridge=\"b\" target-knob=\"ui.main.knob-group\"";
    s.meterChildren = "<ui:ui-param name=\"ui-param-threshold\" is-simple-attr=\"true\" "
                      "shared-attribute-value=\"-12\"/>";
    s.listenerChildren = "<ui:value-list-manual name=\"group-per-channel-values\"/>";
    s.extra = "<ui:view name=\"knob-group\" placement=\"overlay\" outer-border=\"L150 T40\" width=\"30\" "
              "height=\"30\"><ui:knob name=\"knob-base\" placement=\"full\" width=\"100%\" "
              "height=\"100%\"><ui:ui-param-controller name=\"ui-param-controller\"/></ui:knob></ui:view>";
    return s;
}

TEST_F(LevelMeterTest, ThresholdLineAndCursorSnap)
{
    ASSERT_EQ(build(thresholdSetup()), "");
    palette({0, 255, 0}, {0, 255, 0}, {0, 255, 0});
    auto* groups = view<CValueList>("main.panel.meter.listener.group-per-channel-values");
    ASSERT_NE(groups, nullptr);
    CStringList items;
    qrvStringListAdd(items, CString("0"));
    ASSERT_EQ(firstLine(groups->setValues(items)), "");
    ASSERT_EQ(meter()->thresholds().size(), 1u);
    window = open();
    ASSERT_NE(window, nullptr);
    feed(0, fromDb(-30.0), fromDb(-30.0));
    paint();
    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    // -12 dB lies at p = 39 x 0.3 = 11.7 from the top; the line is round(scale) + 1 = 2 px thick,
    // starting half of that above p.
    const int top = int(std::floor(11.7 - 1.0 + 0.5));
    EXPECT_EQ(pixel(X + 5, Y + top), (Rgb{255, 230, 114}));
    EXPECT_EQ(pixel(X + 5, Y + top + 1), (Rgb{255, 230, 114}));
    EXPECT_NE(pixel(X + 5, Y + top + 2), (Rgb{255, 230, 114}));
    EXPECT_NE(pixel(X + 5, Y + top - 1), (Rgb{255, 230, 114}));

    // A click on the meter without movement leaves the cursor; press, move and release put it on
    // the line.
    CAttrMap none;
    ASSERT_EQ(firstLine(meter()->onMousePress(none)), "");
    ASSERT_EQ(firstLine(meter()->onMouseRelease(none)), "");
    EXPECT_TRUE(system->warps.empty());
    ASSERT_EQ(firstLine(meter()->onMousePress(none)), "");
    ASSERT_EQ(firstLine(meter()->onMouseMove(none)), "");
    ASSERT_EQ(firstLine(meter()->onMouseRelease(none)), "");
    ASSERT_EQ(system->warps.size(), 1u);
    const plat::Rect frame = window->frame();
    EXPECT_NEAR(system->warps[0].y - frame.y, a.y + 11.7, 1e-9);
}

TEST_F(LevelMeterTest, MinimalMeterShowsTheSummaryAndHidesTheChannelRuler)
{
    SMeterSetup setup;
    setup.width = 30;
    setup.meterAttrs = "is-minimal=\"true\" is-peak-shown=\"true\" ruler-channels=\"ui.main.channels\"";
    setup.extra = "<ui:ruler name=\"channels\" placement=\"overlay\" width=\"30\" height=\"10\" "
                  "ruled-view=\"ui.main.panel.meter\" min-max=\"ui.range\" hairline-lengths=\"4 5 6 8\"/>";
    ASSERT_EQ(build(setup), "");
    palette({0, 255, 0}, {0, 255, 0}, {0, 255, 0});
    window = open();
    ASSERT_NE(window, nullptr);
    feed(0, fromDb(-20.0), fromDb(-20.0));
    feed(1, fromDb(-40.0), fromDb(-10.0));
    paint();
    loop->runUntilIdle();
    EXPECT_EQ(view<CObject>("main.channels")->getAttrInt("is-hidden"), 1);
    // One column over the whole width; the summary level is the mean of the two channel levels.
    ASSERT_EQ(meter()->columnCount(), 1);
    EXPECT_EQ(meter()->baseColumnWidth(), 30);
    const double mean = 20.0 * std::log10(0.5 * (fromDb(-20.0) + fromDb(-40.0)));
    EXPECT_NEAR(meter()->summaryValue(), mean, 1e-9);
    // Its lamp runs and the peak marker of the larger peak (-10 dB).
    int lampRuns = 0;
    int peaks = 0;
    for (const SLevelMeterItem& item : meter()->items())
        (item.hasRegion != 0 ? lampRuns : peaks) += 1;
    EXPECT_GE(lampRuns, 3);
    EXPECT_EQ(peaks, 1);
    const SViewAreaRect a = area();
    const int X = int(a.x), Y = int(a.y);
    // Lamps from the bottom up to the summary level, across all 30 pixels (column 28 inside the lamp).
    const double u = 39.0 * (mean + 40.0) / 40.0 / 4.0 - 0.5;
    EXPECT_EQ(pixel(X + 28, Y + 36 + 1)[1], 255) << u;
}

TEST_F(LevelMeterTest, ZeroBasedMeterShorterThanALampDrawsNothing)
{
    SMeterSetup setup;
    setup.height = 2;
    setup.meterAttrs = "is-zerobase=\"true\"";
    ASSERT_EQ(build(setup), "");
    window = open();
    ASSERT_NE(window, nullptr);
    feed(0, 0.5, 0.5);
    paint();
    EXPECT_EQ(meter()->lampCount(), 1);
    EXPECT_FALSE(meter()->prepareDraw());
}

TEST_F(LevelMeterTest, MissingRangeOrValueRulerDrawsNothing)
{
    struct Case
    {
        const char* range;
        const char* ruler;
    };
    for (const Case& c : {Case{"ui.nowhere", "ui.main.panel.ruler-scale"}, Case{"ui.range", "ui.nowhere"},
                          Case{"ui.groupsel", "ui.range"}})
    {
        TearDown();
        SetUp();
        SMeterSetup setup;
        setup.rangePath = c.range;
        setup.rulerPath = c.ruler;
        // Missing links are reported by the links themselves; the build itself goes on.
        build(setup);
        ASSERT_NE(meter(), nullptr) << c.range << " " << c.ruler;
        window = open();
        ASSERT_NE(window, nullptr);
        feed(0, 0.5, 0.5);
        paint();
        EXPECT_FALSE(meter()->prepareDraw()) << c.range << " " << c.ruler;
        CAttrMap none;
        EXPECT_EQ(firstLine(meter()->onMouseRelease(none)), "");
    }
}

TEST_F(LevelMeterTest, DensityWeightsAndDecay)
{
    ASSERT_EQ(build(withAttrs("is-density-mode=\"true\"")), "");
    window = open();
    ASSERT_NE(window, nullptr);
    paint();
    CLevelMeter* m = meter();
    ASSERT_TRUE(m->isDensityMode());
    ASSERT_EQ(m->lampCount(), 10);
    // The level at the centre of lamp 5: 39 k / 4 - 0.5 = 5.
    const double centre5 = -40.0 + 40.0 * 22.0 / 39.0;
    const double quarterUp = -40.0 + 40.0 * 23.0 / 39.0;
    auto update = [&](double db, double time)
    {
        m->addDensityValue(0, true, db);
        m->updateChannelTime(0, time);
    };
    // The first two updates of a column add nothing: no time step is known yet.
    update(centre5, 0.0);
    update(centre5, 1.0);
    ASSERT_EQ(m->densityHistograms().count(), 1);
    for (double d : *m->densityHistograms()[0])
        EXPECT_EQ(d, 0.0);
    // The third adds dt x 9 / sqrt(T) to lamp 5 alone (T = 1 s).
    update(centre5, 2.0);
    const CArray<double>& h = *m->densityHistograms()[0];
    EXPECT_NEAR(h[5], 9.0, 1e-9);
    EXPECT_EQ(h[4], 0.0);
    EXPECT_EQ(h[6], 0.0);
    // A move up by a quarter lamp covers lamp 5 whole and a quarter of lamp 6, after a decay to a
    // tenth; resting there splits the weight 0.75 / 0.25.
    update(quarterUp, 3.0);
    EXPECT_NEAR(h[5], 0.9 + 9.0, 1e-9);
    EXPECT_NEAR(h[6], 0.25 * 9.0, 1e-9);
    update(quarterUp, 4.0);
    const double h5 = 0.99 + 0.75 * 9.0;
    EXPECT_NEAR(h[5], h5, 1e-9);
    EXPECT_NEAR(h[6], 0.225 + 0.25 * 9.0, 1e-9);
    // An equal time stamp leaves the step as it was; inactive: decay only.
    m->updateChannelTime(0, 4.0);
    EXPECT_EQ(m->channelTimeDeltas()[0], 1.0);
    m->addDensityValue(0, false, centre5);
    EXPECT_NEAR(h[5], h5 * 0.1, 1e-9);
    // Switching the mode off and on starts afresh.
    CAttrValue off = CAttrValue::ofInt(0);
    ASSERT_EQ(m->attrIsDensityMode(off), nullptr);
    CAttrValue on = CAttrValue::ofInt(1);
    ASSERT_EQ(m->attrIsDensityMode(on), nullptr);
    EXPECT_EQ(m->densityHistograms().count(), 0);
}

} // namespace
} // namespace qrv::wintest

namespace qrv::wintest
{
namespace
{

constexpr const char* kShotFont = "<font name=\"fnt\"><core:object name=\"regular\" is-font-style=\"true\" "
                                  "file=\"../../../Gfx/Fonts/micro-sm.fnt\"/></font>";

/// The three product meters: range, yellow and red borders, peak marker.
struct SProductMeter
{
    const char* name;
    const char* range;
    double yellow, red;
    bool peak;
};
constexpr SProductMeter kProductMeters[] = {
    {"valve", "min=\"-36\" max=\"36\"", 0, 18, false},
    {"digital", "min=\"-54\" max=\"6\"", -24, 0, false},
    {"out", "min=\"-48\" max=\"6\"", -12, 0, true},
};

/// One meter panel at (x, y): value ruler at the left, a two-channel meter, channel ruler below.
std::string shotMeterPanel(const std::string& name, int x, int y, const SProductMeter& m,
                           const std::string& extra)
{
    const std::string panel = "ui.main." + name;
    return "<ui:min-max name=\"" + name + "-range\" " + m.range + " scale-power=\"1\"/><ui:view name=\"" +
           name + "\" placement=\"overlay\" outer-border=\"L" + std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"54\" height=\"174\"><ui:ruler name=\"ruler-scale\" placement=\"left\" height=\"100%\" "
           "ruled-view=\"" +
           panel + ".meter\" min-max=\"ui.main." + name +
           "-range\" hairline-lengths=\"4 5 6 8\" ruler-size=\"30\" label-size=\"13\" label-shift=\"12\" "
           "label-format=\"%.0f\" ruler-stepping=\"0.5/1/3 1/3/6 3/6/12\" label-text-align=\"right\" "
           "is-hairline-inward=\"true\" is-hide-overlapping-labels=\"true\" is-show-hairlines=\"true\" "
           "is-show-labels=\"true\" color=\"RulerLabel\" font-name=\"ui.fnt\" "
           "label-area-path=\".label-area\">"
           "<ui:ruler-area name=\"label-area\" text-color=\"Text\" placement=\"window-overlay\" "
           "is-decorative=\"true\" is-click-through=\"true\"/></ui:ruler>"
           "<ui:ruler name=\"ruler-channels\" placement=\"bottom\" width=\"100%\" ruled-view=\"" +
           panel +
           ".meter\" min-max=\"ui.unit-range\" hairline-lengths=\"0 0 0 0\" ruler-size=\"14\" "
           "label-size=\"13\" "
           "label-shift=\"1\" label-format=\"%.0f\" is-labels-linear=\"true\" "
           "is-use-in-channel-labels=\"true\" "
           "label-text-align=\"center\" is-show-labels=\"true\" color=\"RulerLabel\" font-name=\"ui.fnt\" "
           "label-area-path=\".label-area\"><ui:ruler-area name=\"label-area\" text-color=\"Text\" "
           "placement=\"window-overlay\" is-decorative=\"true\" is-click-through=\"true\"/></ui:ruler>"
           "<ui:level-meter name=\"meter\" placement=\"full\" width=\"100%\" height=\"100%\" "
           "is-vertical=\"true\" "
           "lamp-size=\"4\" is-update-ruler-scale=\"true\" color=\"LevelMeter\" min-max=\"ui.main." +
           name + "-range\" ruler-scale=\"" + panel + ".ruler-scale\" ruler-channels=\"" + panel +
           ".ruler-channels\" group-selector=\"ui.groupsel\" combo-mode=\"sum\" combo-mode-peak=\"max\" "
           "out-format=\"%0.1f\" use-channel-routing=\"true\" audio-channels-list=\"ui.channels\" "
           "audio-in-channel-labels=\"ui.channel-labels\" audio-channels-names=\"ui.channel-labels\" "
           "zone-yellow=\"" +
           std::to_string(m.yellow) + "\" zone-red=\"" + std::to_string(m.red) + "\" is-peak-shown=\"" +
           (m.peak ? "true" : "false") + "\" " + extra +
           "><ui:level-meter-listener name=\"listener\" viz-name=\"" + name +
           "\" inactive-timeout=\"0\" init-band-count=\"1\" group-selector=\"ui.groupsel\"/></ui:level-meter>"
           "</ui:view>";
}

class LevelMeterShots : public LevelMeterTest
{
protected:
    void SetUp() override
    {
        LevelMeterTest::SetUp();
        static const bool resources = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)resources;
    }
    /// Builds the panels, lets `drive` feed them, paints and writes build/shots/meters-<file>.png.
    template <class Drive>
    void shoot(const std::string& panels, int w, int h, const std::string& file, const std::string& rootAttrs,
               Drive drive)
    {
        TearDown();
        SetUp();
        const std::string xml =
            std::string(kShotFont) +
            "<ui:min-max name=\"unit-range\" min=\"0\" max=\"1\"/><ui:param-group-selector name=\"groupsel\" "
            "group-index=\"0\"/>"
            "<ui:value-list-manual name=\"channels\"/><ui:value-list-manual name=\"channel-labels\"/>"
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"" +
            std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" window-alignment=\"center\">" +
            rendererXml() + "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"" +
            std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" tone=\"24\"/>" + panels +
            "</ui:view>";
        ASSERT_EQ(load(xml, rootAttrs), "") << file;
        auto* p = view<qrvtest::CViewTestPalette>("palette");
        p->add("RulerLabel", 150, 150, 150);
        p->add("Text", 225, 225, 225);
        p->add("LevelMeterPeak", 255, 255, 255);
        p->add("LevelMeterPeakRed", 255, 0, 0);
        p->add("LevelMeterThreshold", 255, 230, 114);
        p->add("LevelMeterZone1", 0x16, 0xb9, 0x00);
        p->add("LevelMeterZone2", 0xfd, 0xd6, 0x24);
        p->add("LevelMeterZone3", 0xe6, 0x10, 0x10);
        setList("channels", {"1", "2"});
        setList("channel-labels", {"Left;L", "Right;R"});
        window = open();
        ASSERT_NE(window, nullptr);
        drive();
        paint();
        EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), "");
        paint();
        plat::CHeadlessSurface& surface = window->framebuffer();
        const std::string path = std::string(QRV_SHOTS_DIR) + "/meters-" + file + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
    void setList(const char* name, std::initializer_list<const char*> items)
    {
        CStringList values;
        for (const char* item : items)
            qrvStringListAdd(values, CString(item));
        auto* list = view<CValueList>(name);
        ASSERT_NE(list, nullptr) << name;
        ASSERT_EQ(firstLine(list->setValues(values)), "");
    }
    /// A record for the meter of panel "main.<name>", whose listener takes the slot "<name>".
    void feedTo(const std::string& panel, uint32_t channel, double levelDb, double peakDb, double time)
    {
        auto* l = view<CLevelMeterListener>((panel + ".meter.listener").c_str());
        ASSERT_NE(l, nullptr) << panel;
        CAudioVizDataMeter record;
        record.index = channel;
        record.time = time;
        record.value1 = fromDb(levelDb);
        record.value2 = fromDb(peakDb);
        l->onVizRecord(CString(panel.substr(5).c_str()), record);
    }
};

TEST_F(LevelMeterShots, ProductPanelsAtKnownLevels)
{
    // Columns: silence, -12 dB, 0 dB, +3 dB (peak +4; the right channel 6 dB lower); rows: valve,
    // digital and output meters.
    const double levels[] = {-300.0, -12.0, 0.0, 3.0};
    for (const char* scale : {"1", "1.5", "2"})
    {
        std::string panels;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
            {
                const std::string name = std::string(kProductMeters[row].name) + std::to_string(col);
                SProductMeter m = kProductMeters[row];
                panels += shotMeterPanel(name, 10 + 80 * col, 10 + 190 * row, m, "");
            }
        shoot(panels, 330, 580, std::string("levels-s") + scale, std::string("VisualScale=\"") + scale + "\"",
              [&]
              {
                  for (int row = 0; row < 3; ++row)
                      for (int col = 0; col < 4; ++col)
                      {
                          const std::string name =
                              std::string(kProductMeters[row].name) + std::to_string(col);
                          feedTo("main." + name, 0, levels[col], levels[col] + 1.0, 1.0);
                          feedTo("main." + name, 1, levels[col] - 6.0, levels[col] - 5.0, 1.0);
                      }
              });
    }
}

TEST_F(LevelMeterShots, FlatDensityAndDisabled)
{
    const SProductMeter& out = kProductMeters[2];
    std::string panels = shotMeterPanel("flat", 10, 10, out, "is-flat=\"true\"");
    panels += shotMeterPanel("density", 90, 10, out, "is-density-mode=\"true\"");
    panels += shotMeterPanel("disabled", 170, 10, out, "is-disabled=\"true\"");
    shoot(panels, 250, 200, "modes", "",
          [&]
          {
              feedTo("main.flat", 0, -9.5, -3.0, 1.0);
              feedTo("main.flat", 1, -20.3, -15.0, 1.0);
              feedTo("main.disabled", 0, -9.5, -3.0, 1.0);
              feedTo("main.disabled", 1, -20.3, -15.0, 1.0);
              // The first records set the channel count; the relayout that follows starts the
              // histograms afresh, so the sweep comes after it.
              feedTo("main.density", 0, -40.0, -40.0, 0.0);
              feedTo("main.density", 1, -40.0, -40.0, 0.0);
              paint();
              // A sweep from -40 to 0 dB and back within a second (the peak time), 80 records a second.
              for (int i = 0; i <= 80; ++i)
              {
                  const double t = 0.0125 * (i + 1);
                  const double db = -40.0 + 40.0 * (i <= 40 ? i / 40.0 : (80 - i) / 40.0);
                  feedTo("main.density", 0, db, db, t);
                  feedTo("main.density", 1, db * 0.5 - 20.0, db, t);
              }
          });
}

} // namespace
} // namespace qrv::wintest
