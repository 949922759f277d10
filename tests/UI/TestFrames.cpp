// Frames on a test image set of known sizes: piece rectangles as a table, a drawn frame against a
// per-pixel model of its tiles, plain fills and opaqueness; the window drag frame, the error window
// and the status line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "Core/CClipboard.h"
#include "Other/CImageSet.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "ViewTestSupport.h"

namespace qrvtest
{
namespace
{

// Image sizes of the set "frame" (index: width x height); each image is one uniform layer whose
// value tells it apart.
struct SImageSpec
{
    int w, h;
    uint8_t value;
};
// Left pieces are 4 wide and right ones 5, top pieces are 3 high and bottom ones 2. Because the
// four borders all differ, a swapped side or row shows up in the expected rectangles.
const SImageSpec kImages[9] = {
    {1, 2, 40},  // 0 bottom edge
    {4, 1, 60},  // 1 left edge
    {5, 1, 80},  // 2 right edge
    {1, 3, 100}, // 3 top edge
    {4, 2, 120}, // 4 bottom-left
    {5, 2, 140}, // 5 bottom-right
    {4, 3, 160}, // 6 top-left
    {5, 3, 180}, // 7 top-right
    {2, 2, 200}, // 8 centre texture
};

class FrameTest : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        // The base class comes first, because the palette and the loader used below belong to it.
        ViewTreeTest::SetUp();
        palette->add("Panel", 255, 255, 255);
        palette->add("Fill", 0, 0, 255);
        CImageSet set;
        for (int n = 0; n < 9; ++n)
        {
            auto* image = qrvNew<CImage>();
            ASSERT_TRUE(set.setImage(n, image));
            const SImageSpec& s = kImages[n];
            // One byte per pixel, all with the same value, so every part of a tile looks the same
            // wherever the tiling starts.
            std::vector<uint8_t> px(size_t(s.w * s.h), s.value);
            auto* layer = qrvNew<CImageLayer>();
            // The layer gets its size and format before encode writes the pixels into it.
            CImageLayerData::setup(*layer, 0, s.w, s.h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, 0.0);
            CImageLayerData::encode(*layer, px.data(), 8);
            ASSERT_TRUE(image->layers.add(layer));
        }
        // The process id keeps test processes that run at the same time from overwriting each
        // other's file.
        path = ::testing::TempDir() + "shared-frame-" + std::to_string(::getpid()) + ".set";
        CString file;
        qrvStringFromUtf8(file, path.c_str());
        // The set is saved and then loaded by name through an imageset element, so the frames find
        // it the way a view tree does, by the attribute image-set="frame".
        ASSERT_EQ(set.save(file), nullptr);
        ASSERT_EQ(load("<tree><imageset name=\"frame\" file=\"" + path + "\"/></tree>"), "");
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        ViewTreeTest::TearDown();
    }
    // Builds a root view called "main" from attribute text and optional child elements. It can
    // return null after recording a failure, so callers check the result before use. A test that
    // loads several frames destroys the old one first, because each takes the same name.
    CFrame* loadFrame(double w, double h, const std::string& extra, const std::string& children = "")
    {
        EXPECT_EQ(loadViews("<ui:frame-base name=\"main\" is-root-view=\"true\" width=\"" +
                            std::to_string(w) + "\" height=\"" + std::to_string(h) +
                            "\" image-set=\"frame\" " + extra + ">" + children + "</ui:frame-base>"),
                  "");
        CFrame* f = view<CFrame>("main");
        EXPECT_NE(f, nullptr);
        // No window prepares the view here, so the colour states are set up by hand before a test
        // calls prepareDraw.
        if (f != nullptr) f->prepareColorStates();
        return f;
    }
    std::string path;
};

// %g drops trailing zeros, so whole sizes read as "11x3" while halves stay visible as "4x2.5".
// Comparing text also makes a failed comparison readable.
std::string rectText(const SViewAreaRect& r)
{
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g %gx%g", r.x, r.y, r.width, r.height);
    return text;
}

} // namespace

TEST_F(FrameTest, PieceRectanglesTable)
{
    struct Case
    {
        const char* name;
        double w, h;
        const char* extra;
        // [column][row] for columns 0..3, rows 0..2
        std::vector<std::string> rects;
        bool valid;
    };
    // In the plain case the middle is 20 - 4 - 5 = 11 wide and 10 - 3 - 2 = 5 high. A frame 7 wide
    // is 2 short of 4 + 5, so each side gives 1 and they become 3 and 4. A frame 4 high is 1 short
    // of 3 + 2, so the rows become 2.5 and 1.5. Column 3 stays empty in all of them because there
    // is no caption.
    const std::vector<Case> cases = {
        {"plain",
         20,
         10,
         "has-borders=\"true\"",
         {"0,0 4x3", "0,3 4x5", "0,8 4x2", "4,0 11x3", "4,3 11x5", "4,8 11x2", "15,0 5x3", "15,3 5x5",
          "15,8 5x2", "0,0 0x0", "0,0 0x0", "0,0 0x0"},
         true},
        {"narrower than L + R: both sides give, the middle goes",
         7,
         10,
         "has-borders=\"true\"",
         {"0,0 3x3", "0,3 3x5", "0,8 3x2", "0,0 0x0", "0,0 0x0", "0,0 0x0", "3,0 4x3", "3,3 4x5", "3,8 4x2",
          "0,0 0x0", "0,0 0x0", "0,0 0x0"},
         true},
        {"lower than T + B",
         20,
         4,
         "has-borders=\"true\"",
         {"0,0 4x2.5", "0,0 0x0", "0,2.5 4x1.5", "4,0 11x2.5", "0,0 0x0", "4,2.5 11x1.5", "15,0 5x2.5",
          "0,0 0x0", "15,2.5 5x1.5", "0,0 0x0", "0,0 0x0", "0,0 0x0"},
         true},
        {"below 0.1", 0.05, 10, "has-borders=\"true\"", {}, false},
    };
    for (const Case& c : cases)
    {
        CFrame* f = loadFrame(c.w, c.h, c.extra);
        ASSERT_NE(f, nullptr);
        // The call succeeds even for the frame that is too small; piecesValid is what tells
        // whether there are rectangles to use.
        EXPECT_TRUE(f->prepareDraw()) << c.name;
        EXPECT_EQ(f->piecesValid != 0, c.valid) << c.name;
        if (c.valid)
        {
            std::vector<std::string> got;
            // Columns run in the outer loop, which matches the order of the expected lists.
            for (int col = 0; col < CFrame::kColumns; ++col)
                for (int row = 0; row < CFrame::kRows; ++row)
                    got.push_back(rectText(f->pieceRects[col][row]));
            EXPECT_EQ(got, c.rects) << c.name;
        }
        else
        {
            // A frame without valid pieces must not claim to cover what lies behind it.
            EXPECT_EQ(f->getOpaqueness(), 0.0) << c.name;
        }
        f->destroy();
    }
}

TEST_F(FrameTest, CaptionSplitsTheTopEdgeAfterItsTitleChanges)
{
    CFrame* f = loadFrame(40, 10, "has-borders=\"true\" path-caption=\".caption\"",
                          "<ui:view name=\"caption\" width=\"6\" height=\"3\"/>");
    ASSERT_NE(f, nullptr);
    f->prepareDraw();
    // The whole edge is 40 - 4 - 5 = 31 wide.
    EXPECT_EQ(rectText(f->pieceRects[1][0]), "4,0 31x3"); // no title: the edge is whole
    EXPECT_EQ(rectText(f->pieceRects[3][0]), "0,0 0x0");
    CView* caption = view<CView>("main.caption");
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(caption->setAttributeText(CString("title"), CString("Title"), true), nullptr);
    // The caption's "title-changed" reaches the frame as "caption-changed" through the link.
    ASSERT_NE(f->captionLink.eventMap().find(CString("title-changed")), nullptr);
    f->prepareDraw();
    EXPECT_EQ(rectText(f->pieceRects[3][0]), "0,0 0x0"); // not laid out again before the event
    // The event is run directly on the frame, so the check does not depend on when the link
    // delivers it.
    ASSERT_EQ(f->runEvent(CString("caption-changed")), nullptr);
    // The event just marks the frame; the new layout is computed by the next prepareDraw.
    EXPECT_EQ(f->dirty, 1);
    f->prepareDraw();
    // w' = 31 / 2 - 6 / 2 - 5 = 7.5; the second part starts after the caption and two gaps.
    EXPECT_EQ(rectText(f->pieceRects[1][0]), "4,0 7.5x3");
    // The start is 4 + 7.5 + 5 + 6 + 5 = 27.5, and 27.5 + 7.5 = 35 meets the right corner, which
    // begins at 40 - 5.
    EXPECT_EQ(rectText(f->pieceRects[3][0]), "27.5,0 7.5x3");
}

TEST_F(FrameTest, PlacementsForCornersOnlyAndTexturedOffset)
{
    // With corners alone, the edge pieces are left out although their images exist in the set.
    CFrame* f = loadFrame(20, 10, "has-corners-only=\"true\" has-center=\"true\"");
    ASSERT_NE(f, nullptr);
    f->prepareDraw();
    EXPECT_TRUE(f->isPieceDrawn(0, 0));
    EXPECT_TRUE(f->isPieceDrawn(2, 2));
    EXPECT_FALSE(f->isPieceDrawn(1, 0));
    EXPECT_FALSE(f->isPieceDrawn(0, 1));
    EXPECT_NE(f->fillColor, nullptr); // the centre between the corners is filled
    f->destroy();

    f = loadFrame(20, 10,
                  "has-borders=\"true\" is-textured-background=\"true\" has-center=\"true\" "
                  "textured-background-offset-x=\"3\"");
    ASSERT_NE(f, nullptr);
    f->prepareDraw();
    // Fill and texture exclude each other: has-center is set in both frames, but here the centre
    // piece is drawn from its image and no fill colour is chosen.
    EXPECT_EQ(f->fillColor, nullptr); // texture instead of the fill
    EXPECT_TRUE(f->isPieceDrawn(1, 1));
    // Middle-column pieces move by the offset; corners and side edges do not.
    EXPECT_EQ(f->piecePos[1][0].x, 4 + 3);
    EXPECT_EQ(f->piecePos[1][1].x, 4 + 3);
    EXPECT_EQ(f->piecePos[1][2].x, 4 + 3);
    EXPECT_EQ(f->piecePos[0][0].x, 0);
    // The right column starts at 20 - 5 = 15, with no offset added.
    EXPECT_EQ(f->piecePos[2][1].x, 15);
    // The bottom images are 2 high, so they start at 10 - 2 = 8.
    EXPECT_EQ(f->piecePos[0][2].y, 8); // bottom row aligned to the bottom
}

TEST_F(FrameTest, DrawnFrameEqualsTheModelOfItsTiles)
{
    CFrame* f = loadFrame(20, 10, "has-borders=\"true\" is-textured-background=\"true\"");
    ASSERT_NE(f, nullptr);
    // The piece rectangles and positions have to exist before draw uses them.
    ASSERT_TRUE(f->prepareDraw());
    CTestSector s(0, 0, 20, 10);
    f->draw(s.context);

    // Each image's own colour on a black pixel, from a 1 x 1 draw of it.
    std::string tone[9];
    for (int n = 0; n < 9; ++n)
    {
        // The tone is taken from the frame's own image drawing and not worked out from the layer
        // value, so the comparison tests which tile lands where and does not depend on how a value
        // is turned into a colour.
        SImageDraw d;
        f->prepareImage(d, n, true, false, nullptr, 1.0);
        CTestSector one(0, 0, 1, 1);
        f->drawImage(one.context, d, SPointI{0, 0}, 1, false, false);
        tone[n] = one.rgb(0, 0);
    }
    // These are the piece edges of a 20 x 10 frame: columns change at 4 and 15, rows at 3 and 8.
    // Pixel 14,7 is still in the centre, while 15,8 belongs to column 2 and row 2.
    const int xs[4] = {0, 4, 15, 20};
    const int ys[4] = {0, 3, 8, 10};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
        {
            int col = x < xs[1] ? 0 : x < xs[2] ? 1 : 2;
            int row = y < ys[1] ? 0 : y < ys[2] ? 1 : 2;
            // The tiles are uniform, so the model needs to know just which piece covers a pixel
            // and not the position inside the tile.
            EXPECT_EQ(s.rgb(x, y), tone[CFrame::pieceImage(col, row)]) << x << "," << y;
        }
}

TEST_F(FrameTest, PlainFillIsOpaqueOnlyWithAnOpaqueColour)
{
    CFrame* f = loadFrame(6, 4, "");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->prepareDraw());
    // Without borders or texture the fill covers the whole view, so an opaque colour makes the
    // frame fully opaque.
    EXPECT_EQ(f->getOpaqueness(), 1.0);
    CTestSector s(0, 0, 6, 4);
    f->draw(s.context);
    EXPECT_EQ(s.rgb(0, 0), "255,255,255");
    // The far corner shows that the fill reaches the last pixel of the 6 x 4 area.
    EXPECT_EQ(s.rgb(5, 3), "255,255,255");
    f->destroy();

    palette->add("Glass", 255, 255, 255, 0.5);
    f = loadFrame(6, 4, "color=\"Glass\"");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->prepareDraw());
    // The result for a half transparent colour is 0 and not 0.5: a frame counts as opaque or not,
    // with nothing in between.
    EXPECT_EQ(f->getOpaqueness(), 0.0);
}

TEST_F(FrameTest, ErrorWindowCopiesItsMessage)
{
    // The title and the message differ, so the clipboard text shows which one was copied. The
    // umlaut and the escaped "<" check that the text arrives decoded and in UTF-8.
    EXPECT_EQ(loadViews("<ui:win-error-message name=\"err\" is-root-view=\"true\" width=\"50\" height=\"20\" "
                        "title=\"Error occured\" title-message=\"Überlauf: 3 &lt; 4\"/>"),
              "");
    auto* err = view<CWinErrorMessage>("err");
    ASSERT_NE(err, nullptr);
    ASSERT_EQ(err->runEvent(CString("copy-to-clipboard")), nullptr);
    CString text;
    qrvClipboardGetText(text);
    EXPECT_EQ(qrvStringToUtf8(text), "Überlauf: 3 < 4");
}

TEST_F(FrameTest, StatusLineFlipsOnEveryEntry)
{
    EXPECT_EQ(
        loadViews(
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"50\">"
            "<ui:status-line-controller name=\"status\" placement=\"bottom\" height=\"10\"/></ui:view>"),
        "");
    auto* status = view<CStatusLineController>("main.status");
    ASSERT_NE(status, nullptr);
    // Each entry moves the line to the other edge, from bottom to top and back again. No leave
    // event is needed in between, and the current side is read from the placement attribute
    // itself.
    ASSERT_EQ(status->runEvent(CString("mouse-enter")), nullptr);
    EXPECT_EQ(qrvStringToUtf8(status->getAttrStringC("placement")), "top");
    ASSERT_EQ(status->runEvent(CString("mouse-enter")), nullptr);
    EXPECT_EQ(qrvStringToUtf8(status->getAttrStringC("placement")), "bottom");
}

} // namespace qrvtest

namespace qrvtest
{

TEST_F(FrameTest, FixedFrameLaysOutOverItsClipRectangle)
{
    // The frame is 20 wide in a parent of 12, so part of it is cut off and its clip rectangle is
    // smaller than its total one.
    ASSERT_EQ(loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"12\" height=\"10\">"
                        "<ui:frame-base name=\"f\" width=\"20\" height=\"10\" "
                        "image-set=\"frame\" has-borders=\"true\" is-fixed-frame=\"true\"/></ui:view>"),
              "");
    CFrame* f = view<CFrame>("main.f");
    ASSERT_NE(f, nullptr);
    const SViewAreaRect total = f->viewArea()->totalRect();
    const SViewAreaRect clip = f->viewArea()->clipRect();
    f->prepareDraw();
    SCOPED_TRACE("total " + rectText(total) + " clip " + rectText(clip));
    // Piece rectangles are relative to the frame, while the two areas share another origin, so the
    // difference of their left edges converts between them.
    const double dx = clip.x - total.x;
    // If both widths were equal, the checks below would also pass for a frame that ignores its
    // clip rectangle.
    ASSERT_LT(clip.width, total.width); // the frame is wider than its parent
    EXPECT_EQ(rectText(f->pieceRects[0][0]), rectText(SViewAreaRect{dx, 0, 4, 3}));
    // The right corner ends at the visible edge. With a clip 12 wide it starts at dx + 7, where a
    // frame that is not fixed would put it at 15.
    EXPECT_EQ(rectText(f->pieceRects[2][0]), rectText(SViewAreaRect{dx + clip.width - 5, 0, 5, 3}));
}

} // namespace qrvtest
