// Sector drawing of views on tiny bitmaps worked out by hand: the fill and line primitives, the
// opacity layer, the colour crossfade, the debug highlight, and several threads drawing one
// crossfading view at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <thread>

#include "Other/CImageSet.h"
#include "UI/CViewColorTable.h"

#include "ViewTestSupport.h"

namespace qrvtest
{
namespace
{

class ViewDrawingTest : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        palette->add("Panel", 200, 0, 0);
        palette->add("Panel_hover", 0, 200, 0);
        palette->add("Disabled", 100, 100, 100);
    }
    CFillTestView* loadFill(int w, int h, const std::string& extra = "")
    {
        EXPECT_EQ(loadViews("<test:fill-view name=\"main\" is-root-view=\"true\" width=\"" +
                            std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"" + extra + "/>"),
                  "");
        CFillTestView* v = view<CFillTestView>("main");
        EXPECT_NE(v, nullptr);
        if (v != nullptr)
        {
            EXPECT_EQ(v->region(1)->effective.w, w);
        }
        return v;
    }
    /// A crossfade from the base look to "hover" at progress p, as the state layer leaves it mid-way.
    static void crossfade(CView& v, double p)
    {
        SViewStateData* data = v.ensureStateData();
        ASSERT_NE(data, nullptr);
        data->from.colorState = CString("");
        data->to.colorState = CString("hover");
        data->colorMorphRunning = 1;
        data->progress = p;
    }
};

TEST_F(ViewDrawingTest, FillClippedToTheSector)
{
    CFillTestView* v = loadFill(8, 4);
    v->prepareColorStates();
    // The right half of the view, only a 2 x 2 part of it.
    CTestSector s(4, 0, 4, 4);
    s.context.clip = SRect{1, 1, 2, 2};
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "0,0,0 0,0,0 0,0,0 0,0,0|"
                           "0,0,0 200,0,0 200,0,0 0,0,0|"
                           "0,0,0 200,0,0 200,0,0 0,0,0|"
                           "0,0,0 0,0,0 0,0,0 0,0,0");
    EXPECT_EQ(s.context.target, &s.bitmap);
}

TEST_F(ViewDrawingTest, OpacityLayer)
{
    CFillTestView* v = loadFill(2, 1, " opacity=\"0.5\"");
    EXPECT_EQ(v->getDrawOpacity(), 0.5);
    v->prepareColorStates();
    CTestSector s(0, 0, 2, 1);
    s.fill(0, 0, 255);
    v->drawInSector(s.context);
    // Half of (200, 0, 0) over (0, 0, 255): each byte moves by ((s - d) x 16384 + 16384) >> 15.
    EXPECT_EQ(s.picture(), "100,0,128 100,0,128");
}

TEST_F(ViewDrawingTest, CrossfadeBetweenColourStates)
{
    CFillTestView* v = loadFill(1, 1);
    crossfade(*v, 0.25);
    v->prepareColorStates();
    CTestSector s(0, 0, 1, 1);
    v->drawInSector(s.context);
    // Both looks over black, mixed: (200,0,0) then (0,200,0) at 0.25 over it gives 150,50,0 (red
    // 200 + ((0 - 200) x 8192 + 16384) >> 15 = 150, green (200 x 8192 + 16384) >> 15 = 50); no black
    // shows through.
    EXPECT_EQ(s.picture(), "150,50,0");
    EXPECT_EQ(v->draws, 2);

    // Both ends skip the draw whose share is 0.01 or less.
    crossfade(*v, 1.0);
    v->prepareColorStates();
    CTestSector end(0, 0, 1, 1);
    v->drawInSector(end.context);
    EXPECT_EQ(end.picture(), "0,200,0");
    EXPECT_EQ(v->draws, 3);
    crossfade(*v, 0.0);
    CTestSector start(0, 0, 1, 1);
    v->drawInSector(start.context);
    EXPECT_EQ(start.picture(), "200,0,0");
    EXPECT_EQ(v->draws, 4);
}

TEST_F(ViewDrawingTest, HalfOpaqueViewDuringACrossfade)
{
    CFillTestView* v = loadFill(1, 1, " opacity=\"0.5\"");
    crossfade(*v, 0.25);
    v->prepareColorStates();
    CTestSector s(0, 0, 1, 1);
    v->drawInSector(s.context);
    // The background plus half of the cross-faded (150, 50, 0).
    EXPECT_EQ(s.picture(), "75,25,0");
}

// The renderer hands out empty scratch canvases: the view that first draws through one sizes it
// like the canvas it stands in for, and views that need none leave them empty.
TEST_F(ViewDrawingTest, ScratchCanvasesAreSizedByTheViewsThatDrawThroughThem)
{
    struct Case
    {
        double opacity;
        double crossfadeAt; // < 0: no crossfade
        const char* picture;
        bool opacitySized, morphSized;
    } cases[] = {
        {1.0, -1.0, "200,0,0 200,0,0", false, false},
        {0.5, -1.0, "100,0,0 100,0,0", true, false},
        {1.0, 0.25, "150,50,0 150,50,0", false, true},
        {0.5, 0.25, "75,25,0 75,25,0", true, true},
    };
    CFillTestView* v = loadFill(2, 1);
    ASSERT_NE(v, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.picture);
        v->setOpacity(c.opacity);
        if (c.crossfadeAt >= 0.0)
            crossfade(*v, c.crossfadeAt);
        else if (SViewStateData* data = v->stateData())
            data->colorMorphRunning = 0;
        v->prepareColorStates();
        CTestSector s(0, 0, 2, 1);
        for (CLinearBitmap& b : s.scratch)
            ASSERT_EQ(b.resize(0, 0, false), nullptr);
        v->drawInSector(s.context);
        EXPECT_EQ(s.picture(), c.picture);
        EXPECT_EQ(s.context.target, &s.bitmap);
        EXPECT_EQ(s.scratch[0].width, c.opacitySized ? 2 : 0);
        EXPECT_EQ(s.scratch[1].width, c.morphSized ? 2 : 0);
        EXPECT_EQ(s.scratch[2].height, c.morphSized ? 1 : 0);
        // A second draw finds them sized and draws the same.
        s.fill(0, 0, 0);
        v->drawInSector(s.context);
        EXPECT_EQ(s.picture(), c.picture);
    }
}

TEST_F(ViewDrawingTest, DebugAreaXor)
{
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"2\" height=\"1\" "
                        "debug-area=\"true\"/>"),
              "");
    CView* v = view("main");
    ASSERT_TRUE(v->isDebugArea());
    CTestSector s(0, 0, 2, 1);
    s.fill(255, 255, 255);
    uint8_t* black = s.bitmap.pixelAt(1, 0);
    black[0] = black[1] = black[2] = 0;
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "0,0,191 255,255,64");
}

TEST_F(ViewDrawingTest, DisabledFillAndInvert)
{
    CFillTestView* v = loadFill(3, 1);
    v->setDrawnDisabled(true);
    v->prepareColorStates();
    CTestSector s(0, 0, 3, 1);
    v->drawInSector(s.context);
    EXPECT_EQ(s.picture(), "100,100,100 100,100,100 100,100,100");
    s.context.clip = SRect{1, 0, 2, 1};
    v->invertRect(s.context, 0);
    EXPECT_EQ(s.picture(), "100,100,100 155,155,36 155,155,36");
    v->invertRect(s.context, 7); // no such region
    EXPECT_EQ(s.picture(), "100,100,100 155,155,36 155,155,36");
}

TEST_F(ViewDrawingTest, FrameLines)
{
    CFillTestView* v = loadFill(4, 4);
    CColor* red = &palette->colors["Panel"];
    CTestSector s(2, 2, 3, 3);
    s.context.clip = SRect{0, 0, 2, 3};
    // Horizontal at window row 3, from x 0 to 9: clipped to sector columns 0..1.
    v->drawFrameRect(s.context, SPointI{9, 3}, SPointI{0, 3}, red, 255, 1.0);
    // Vertical at window column 2, entry 256 draws white.
    v->drawFrameRect(s.context, SPointI{2, 4}, SPointI{2, 4}, red, 256, 1.0);
    // Alpha 128 draws nothing; a row outside the clip draws nothing.
    v->drawFrameRect(s.context, SPointI{2, 2}, SPointI{4, 2}, red, 255, 128.0 / 32768.0);
    v->drawFrameRect(s.context, SPointI{0, 9}, SPointI{4, 9}, red, 255, 1.0);
    EXPECT_EQ(s.picture(), "0,0,0 0,0,0 0,0,0|"
                           "200,0,0 200,0,0 0,0,0|"
                           "255,255,255 0,0,0 0,0,0");
}

TEST(ViewSectorClip, ClipRectToSector)
{
    SViewRegion region;
    region.effective = SRect{10, 10, 5, 5};
    SSectorDrawContext c;
    c.originX = 8;
    c.originY = 8;
    c.clip = SRect{0, 0, 4, 4};
    SRect out{-1, -1, -1, -1};
    ASSERT_TRUE(qrvClipRectToSector(region, c, out));
    EXPECT_EQ((std::vector<int32_t>{out.x, out.y, out.w, out.h}), (std::vector<int32_t>{2, 2, 2, 2}));
    // Touching the clip's edge only: nothing, the output untouched.
    c.clip = SRect{0, 0, 2, 4};
    out = SRect{-1, -1, -1, -1};
    EXPECT_FALSE(qrvClipRectToSector(region, c, out));
    EXPECT_EQ(out.x, -1);
    EXPECT_FALSE(qrvRegionToSector(region, c, out));
    region.hasOpaque = true;
    region.opaque = SRect{9, 10, 3, 4};
    ASSERT_TRUE(qrvRegionToSector(region, c, out));
    EXPECT_EQ((std::vector<int32_t>{out.x, out.y, out.w, out.h}), (std::vector<int32_t>{1, 2, 3, 4}));
}

/// Image set "icons", written by the test: image 0 a 2 x 1 layer (on, off) of slot 0; image 1 a
/// 5 x 3 full layer of slot 1; range "Big" from 4: image 4 two 1 x 1 layers (slots 0 and 1), image 5
/// a 3 x 2 full layer of slot 1; image 6 an 8 x 4 layer stored at scale 2.
class ViewImageTest : public ViewDrawingTest
{
protected:
    static void addLayer(CImage& image, int slot, int w, int h, std::vector<uint8_t> px, double scale = 1.0)
    {
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, slot, w, h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, scale, 0.0);
        CImageLayerData::encode(*layer, px.data(), 8);
        ASSERT_TRUE(image.layers.add(layer));
    }
    void SetUp() override
    {
        ViewDrawingTest::SetUp();
        palette->add("PanelTint", 0, 0, 250);
        CImageSet set;
        auto image = [&](int n)
        {
            auto* i = qrvNew<CImage>();
            EXPECT_TRUE(set.setImage(n, i));
            return i;
        };
        addLayer(*image(0), 0, 2, 1, {255, 0});
        addLayer(*image(1), 1, 5, 3, std::vector<uint8_t>(15, 255));
        CImage* four = image(4);
        addLayer(*four, 0, 1, 1, {255});
        addLayer(*four, 1, 1, 1, {255});
        addLayer(*image(5), 1, 3, 2, std::vector<uint8_t>(6, 255));
        // Stored like the embedded artwork: two layer pixels per logical unit.
        addLayer(*image(6), 1, 8, 4, std::vector<uint8_t>(32, 255), 2.0);
        SImageRange* big = set.findOrAddRange(CString("Big"));
        ASSERT_NE(big, nullptr);
        big->first = 4;
        big->last = 5;
        path = ::testing::TempDir() + "views-b-icons-" + std::to_string(::getpid()) + ".set";
        CString file;
        qrvStringFromUtf8(file, path.c_str());
        ASSERT_EQ(set.save(file), nullptr);
        ASSERT_EQ(load("<tree><imageset name=\"icons\" file=\"" + path + "\"/></tree>"), "");
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        ViewDrawingTest::TearDown();
    }
    CView* loadImageView(const std::string& extra = "")
    {
        EXPECT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"10\" height=\"4\" "
                            "image-set=\"icons\" color-slots=\".|Tint\"" +
                            extra + "/>"),
                  "");
        CView* v = view("main");
        EXPECT_NE(v, nullptr);
        if (v != nullptr)
        {
            EXPECT_NE(v->imageSet(), nullptr);
            v->prepareColorStates();
        }
        return v;
    }
    std::string path;
};

TEST_F(ViewImageTest, SelectionByRangeAndSizes)
{
    CView* v = loadImageView(" image-set-range=\"Big\"");
    double w = 0, h = 0;
    v->getImageSize(1, true, w, h, true);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(3.0, 2.0)) << "range start 4 + index 1";
    v->getImageSize(1, false, w, h, false);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(5.0, 3.0));
    v->getImageSize(6, false, w, h, false);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(4.0, 2.0)) << "8 x 4 pixels at 2 per unit";
    v->getImageSize(8, false, w, h, true);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(0.0, 0.0));
    v->getImageSize(-1, false, w, h, true);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(0.0, 0.0));

    // Without a range in the from state the attribute counts: an unknown range counts from 0 after
    // the set's log line, an empty one without it.
    SViewStateData* data = v->ensureStateData();
    const CString fromRange = data->from.imageSetRange;
    data->from.imageSetRange = CString("");
    ASSERT_EQ(v->setAttributeText(CString("image-set-range"), CString("Nope"), true), nullptr);
    {
        CViewTestLog log;
        v->getImageSize(1, true, w, h, false);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(5.0, 3.0));
    ASSERT_EQ(v->setAttributeText(CString("image-set-range"), CString(""), true), nullptr);
    CViewTestLog log;
    v->getImageSize(1, true, w, h, false);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(5.0, 3.0));
    EXPECT_TRUE(log.lines().empty());

    // The from state's range wins over the attribute.
    data->from.imageSetRange = CString("Big");
    v->getImageSize(0, true, w, h, false);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1.0, 1.0));
    (void)fromRange;

    const CColor* ramp = nullptr;
    uint32_t entry = 7;
    v->getImageColor(9, false, ramp, entry);
    EXPECT_EQ(ramp, nullptr);
    EXPECT_EQ(entry, 0u);
}

TEST_F(ViewImageTest, ImageSetAttribute)
{
    CView* v = loadImageView();
    ASSERT_EQ(v->setAttributeText(CString("image-set"), CString(""), true), nullptr);
    EXPECT_EQ(v->imageSet(), nullptr) << "an empty name clears the set";
    for (const char* name : {"nothing", "ui.palette"})
    {
        CError* e = v->setAttributeText(CString("image-set"), CString(name), true);
        EXPECT_NE(e, nullptr) << name;
        EXPECT_TRUE(viewErrorHas(e, "UI/CView")) << name;
        qrvFreeError(e);
    }
    ASSERT_EQ(v->setAttributeText(CString("image-set"), CString("icons"), true), nullptr);
    EXPECT_NE(v->imageSet(), nullptr);
}

TEST_F(ViewImageTest, AlignedCoordinates)
{
    CView* v = loadImageView();
    const int32_t r = v->addRegion();
    v->setRegionRect(r, SViewAreaRect{0, 0, 10, 4});
    struct Row
    {
        int h, v, x, y;
    };
    // Image 1 is 5 x 3 in a 10 x 4 region: centre 2.5 rounds to 3, 0.5 to 1.
    const Row rows[] = {{0, 0, 3, 1}, {1, 1, 5, 1}, {-1, -1, 0, 0}, {7, 2, 0, 0}};
    for (const Row& row : rows)
    {
        SPointI p{-9, -9};
        v->getAlignedImageCoords(1, false, row.h, row.v, r, p);
        EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(row.x, row.y)) << row.h << " " << row.v;
    }
    SPointI unchanged{-9, -9};
    v->getAlignedImageCoords(3, false, 0, 0, r, unchanged);
    EXPECT_EQ(unchanged.x, -9);
    CViewTestLog log;
    v->getAlignedImageCoords(1, false, 0, 0, 0, unchanged);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "getAlignedImageCoords CLIP 0 // main");
}

TEST_F(ViewImageTest, DrawPlainAndTiled)
{
    CView* v = loadImageView();
    SImageDraw d;
    v->prepareImage(d, 0, false, false, nullptr, 1.0);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 1);
    CColor* red = &palette->colors["Panel"];

    // Image 0 lights the left of its two pixels. Sector from window x 3, five wide.
    auto row = [&](SPointI p, bool tile)
    {
        CTestSector s(3, 0, 5, 1);
        v->drawImage(s.context, d, p, 1, tile, false);
        return s.picture();
    };
    EXPECT_EQ(row({4, 0}, false), "0,0,0 200,0,0 0,0,0 0,0,0 0,0,0");
    // Left of the sector: tiles from 2 (window 2, 4, 6); right of it: moved left to 3 (3, 5, 7).
    EXPECT_EQ(row({0, 0}, true), "0,0,0 200,0,0 0,0,0 200,0,0 0,0,0");
    EXPECT_EQ(row({9, 0}, true), "200,0,0 0,0,0 200,0,0 0,0,0 200,0,0");
    (void)red;

    // A region that is empty in this sector draws nothing.
    const int32_t r = v->addRegion();
    v->setRegionRect(r, SViewAreaRect{0, 0, 2, 1});
    CTestSector s(3, 0, 5, 1);
    v->drawImage(s.context, d, SPointI{0, 0}, r, true, false);
    EXPECT_EQ(s.picture(), "0,0,0 0,0,0 0,0,0 0,0,0 0,0,0");
}

TEST_F(ViewImageTest, LayerRampsFirstLayerAndDisabled)
{
    CView* v = loadImageView(" image-set-range=\"Big\"");
    CColor* white = &palette->add("White", 255, 255, 255);
    auto draw = [&](const CColor* first)
    {
        SImageDraw d;
        v->prepareImage(d, 0, true, false, first, 1.0);
        EXPECT_EQ(d.count, 2);
        // Layer 1 is drawn over layer 0: only the last layer shows, so draw each layer alone.
        std::string out;
        for (int32_t j = 0; j < d.count; ++j)
        {
            SImageDraw one;
            one.layers.add(d.layers[j]);
            one.count = 1;
            one.width = one.height = 1;
            CTestSector s(0, 0, 1, 1);
            v->drawImage(s.context, one, SPointI{0, 0}, 1, false, false);
            out += (j > 0 ? " / " : "") + s.picture();
        }
        return out;
    };
    EXPECT_EQ(draw(nullptr), "200,0,0 / 0,0,250") << "slot colours";
    EXPECT_EQ(draw(white), "255,255,255 / 0,0,250") << "the first-layer ramp";
    v->setDrawnDisabled(true);
    v->prepareColorStates();
    EXPECT_EQ(draw(nullptr), "100,100,100 / 100,100,100");
    EXPECT_EQ(draw(white), "255,255,255 / 100,100,100");
}

// Render workers draw different sectors of one crossfading view at once; each draw carries its
// colour state, so no draw changes the colours of another and nobody writes the shared table.
TEST_F(ViewDrawingTest, ThreadsDrawOneCrossfadingViewIntoDifferentSectors)
{
    palette->add("Panel_hover", 0, 90, 240);
    ASSERT_EQ(loadViews("<test:fill-view name=\"main\" is-root-view=\"true\" width=\"64\" height=\"32\">"
                        "<test:fill-view name=\"borrower\" shared-color=\"main\"/></test:fill-view>"),
              "");
    CFillTestView* v = view<CFillTestView>("main");
    ASSERT_NE(v, nullptr);
    crossfade(*v, 0.4);
    v->prepareColorStates();
    const int kSectors = 8, kRounds = 40;
    auto sectorOf = [](int i) { return std::make_unique<CTestSector>((i % 4) * 16, (i / 4) * 16, 16, 16); };
    std::vector<std::string> alone;
    for (int i = 0; i < kSectors; ++i)
    {
        auto s = sectorOf(i);
        v->drawInSector(s->context);
        alone.push_back(s->picture());
    }
    EXPECT_NE(alone[0], sectorOf(0)->picture()) << "the draw changes pixels";
    // Everything is allocated before the threads start, so nothing but the draws runs in them.
    std::vector<std::unique_ptr<CTestSector>> sectors;
    for (int i = 0; i < kSectors * kRounds; ++i)
        sectors.push_back(sectorOf(i / kRounds));
    std::atomic<int> waiting{kSectors};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSectors; ++i)
        threads.emplace_back(
            [&, i]
            {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                for (int round = 0; round < kRounds; ++round)
                    v->drawInSector(sectors[size_t(i * kRounds + round)]->context);
            });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kSectors * kRounds; ++i)
        ASSERT_EQ(sectors[size_t(i)]->picture(), alone[size_t(i / kRounds)]) << "sector " << i / kRounds;
    EXPECT_EQ(v->colorTable()->currentState, 0) << "the table stays at the from state";
}

} // namespace
} // namespace qrvtest
