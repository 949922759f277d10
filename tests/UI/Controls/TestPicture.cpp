// The picture view: alignment, the alignment target, cropping, tiling and the compact size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "../ViewTestSupport.h"
#include "Other/CImageSet.h"
#include "UI/Controls/CPicture.h"

namespace qrvtest
{
namespace
{

/// Image set "pics": image 0 a 2 x 1 layer (on, off); range "Tall" from 1: image 1 a 1 x 1 lit pixel.
class PictureTest : public ViewTreeTest
{
protected:
    static void addLayer(CImage& image, int w, int h, std::vector<uint8_t> px)
    {
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 8);
        ASSERT_TRUE(image.layers.add(layer));
    }
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        palette->add("Panel", 200, 0, 0);
        CImageSet set;
        for (int n = 0; n < 2; ++n)
        {
            auto* image = qrvNew<CImage>();
            ASSERT_TRUE(set.setImage(n, image));
            if (n == 0)
                addLayer(*image, 2, 1, {255, 0});
            else
                addLayer(*image, 1, 1, {255});
        }
        SImageRange* tall = set.findOrAddRange(CString("Tall"));
        ASSERT_NE(tall, nullptr);
        tall->first = 1;
        tall->last = 1;
        path = ::testing::TempDir() + "picture-set-" + std::to_string(::getpid()) + ".set";
        CString file;
        qrvStringFromUtf8(file, path.c_str());
        ASSERT_EQ(set.save(file), nullptr);
        ASSERT_EQ(load("<tree><imageset name=\"pics\" file=\"" + path + "\"/></tree>"), "");
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        ViewTreeTest::TearDown();
    }
    /// A root view of w x h holding the picture "main.pic" with the given attributes.
    CPicture* loadPicture(int w, int h, const std::string& attrs)
    {
        if (root->findObject(CString("main")) != nullptr)
        {
            TearDown();
            SetUp();
        }
        const std::string size = "width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"";
        EXPECT_EQ(
            loadViews(
                "<ui:view name=\"main\" is-root-view=\"true\" " + size +
                "><ui:picture name=\"pic\" image-set=\"pics\" color-slots=\".\" placement=\"overlay\" " +
                (attrs.find("width=") == std::string::npos ? size : std::string()) + " " + attrs +
                "/></ui:view>"),
            "");
        auto* pic = view<CPicture>("main.pic");
        EXPECT_NE(pic, nullptr);
        if (pic != nullptr) pic->prepareColorStates();
        return pic;
    }
    /// The picture drawn alone into a sector covering the root view.
    std::string drawn(CPicture* pic, int w, int h)
    {
        EXPECT_TRUE(pic->prepareDraw());
        CTestSector s(0, 0, w, h);
        pic->drawInSector(s.context);
        return s.picture();
    }
    std::string path;
};

} // namespace

TEST_F(PictureTest, AlignmentPlacesTheImage)
{
    const struct
    {
        const char* attrs;
        int x, y;
    } cases[] = {
        {"", 0, 0},
        {"pic-alignment-h=\"center\" pic-alignment-v=\"center\"", 2, 1},
        {"pic-alignment-h=\"right\" pic-alignment-v=\"bottom\"", 4, 2},
        // Anything else is left and top.
        {"pic-alignment-h=\"bottom\" pic-alignment-v=\"right\"", 0, 0},
    };
    for (const auto& c : cases)
    {
        CPicture* pic = loadPicture(6, 3, c.attrs);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(std::make_pair(pic->imagePosition.x, pic->imagePosition.y), std::make_pair(c.x, c.y))
            << c.attrs;
    }
    CPicture* pic = loadPicture(4, 1, "pic-alignment-h=\"right\"");
    EXPECT_EQ(drawn(pic, 4, 1), "0,0,0 0,0,0 200,0,0 0,0,0");
}

TEST_F(PictureTest, CropShrinksTheDrawRegion)
{
    // The one-pixel image of range "Tall", tiled both ways over a 3 x 4 view.
    CPicture* pic = loadPicture(
        3, 4, "image-set-range=\"Tall\" is-tiling-x=\"true\" is-tiling-y=\"true\" crop=\"TB1 L1\"");
    ASSERT_NE(pic, nullptr);
    EXPECT_TRUE(pic->isCropOn);
    EXPECT_GE(pic->drawRegion, 2);
    EXPECT_EQ(drawn(pic, 3, 4), "0,0,0 0,0,0 0,0,0|"
                                "0,0,0 200,0,0 200,0,0|"
                                "0,0,0 200,0,0 200,0,0|"
                                "0,0,0 0,0,0 0,0,0");
    // "0" draws over the whole visible part.
    pic = loadPicture(3, 2, "image-set-range=\"Tall\" is-tiling-x=\"true\" is-tiling-y=\"true\" crop=\"0\"");
    EXPECT_FALSE(pic->isCropOn);
    EXPECT_EQ(pic->drawRegion, 1);
    EXPECT_EQ(drawn(pic, 3, 2), "200,0,0 200,0,0 200,0,0|200,0,0 200,0,0 200,0,0");
}

TEST_F(PictureTest, AlignmentTargetCopiesTheTargetsPlacement)
{
    // The target draws its own (2 x 1) image centred in 6 x 3; the picture inside lands there too,
    // although its own view is smaller and elsewhere.
    ASSERT_EQ(
        loadViews("<ui:view name=\"main\" is-root-view=\"true\" width=\"6\" height=\"3\" image-set=\"pics\">"
                  "<ui:view name=\"knob\" placement=\"overlay\" width=\"6\" height=\"3\" image-set=\"pics\">"
                  "<ui:picture name=\"pic\" image-set=\"pics\" color-slots=\".\" placement=\"overlay\" "
                  "width=\"1\" height=\"1\" "
                  "pic-alignment-h=\"center\" pic-alignment-v=\"center\" pic-alignment-target=\"^\"/>"
                  "</ui:view></ui:view>"),
        "");
    auto* pic = view<CPicture>("main.knob.pic");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(std::make_pair(pic->imagePosition.x, pic->imagePosition.y), std::make_pair(2, 1));
}

TEST_F(PictureTest, CompactSizeIsTheImageSize)
{
    CPicture* pic = loadPicture(6, 3, "width=\"compact\" height=\"compact\"");
    ASSERT_NE(pic, nullptr);
    EXPECT_DOUBLE_EQ(pic->getAttrDouble("compact-width"), 2.0);
    EXPECT_DOUBLE_EQ(pic->getAttrDouble("compact-height"), 1.0);
    ASSERT_NE(pic->viewArea(), nullptr);
    EXPECT_DOUBLE_EQ(pic->viewArea()->totalRect().width, 2.0);
    // A range whose image does not exist: 0 x 0 and nothing drawn.
    pic = loadPicture(6, 3, "");
    ASSERT_EQ(pic->setAttributeText(CString("image-set"), CString(""), true), nullptr);
    ASSERT_EQ(pic->updateCompactSize(), nullptr);
    EXPECT_DOUBLE_EQ(pic->getAttrDouble("compact-width"), 0.0);
    EXPECT_DOUBLE_EQ(pic->getAttrDouble("compact-height"), 0.0);
    EXPECT_EQ(drawn(pic, 2, 1), "0,0,0 0,0,0");
}

} // namespace qrvtest
