// Colour swatches: index to colour name, and the names as a dynamic list.
#include "ColourTestSupport.h"
#include "UI/CColorSwatch.h"

using namespace qrv;
using namespace qrvtest;

TEST_F(ColourTreeTest, SwatchEntries)
{
    // Index 3 comes twice and the later Custom4 replaces Custom1. Custom5 has no index and lands
    // on 0. Custom6 and Custom7 are left out, as a child counts only with is-color set to true.
    ASSERT_EQ(load("<ui:color-swatch name=\"empty\"/>"
                   "<ui:color-swatch name=\"swatch\">"
                   "<core:object name=\"color\" is-color=\"true\" index=\"3\" color=\"Custom1\"/>"
                   "<core:object name=\"color\" is-color=\"true\" index=\"1\" color=\"Custom2\"/>"
                   "<core:object name=\"color\" is-color=\"true\" index=\"3\" color=\"Custom4\"/>"
                   "<core:object name=\"color\" is-color=\"true\" color=\"Custom5\"/>"
                   "<core:object name=\"color\" is-color=\"false\" index=\"7\" color=\"Custom6\"/>"
                   "<core:object name=\"color\" index=\"8\" color=\"Custom7\"/>"
                   "</ui:color-swatch>"),
              "");
    auto* empty = dynamic_cast<CColorSwatch*>(root->findObject(CString("empty")));
    auto* swatch = dynamic_cast<CColorSwatch*>(root->findObject(CString("swatch")));
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(swatch, nullptr);
    EXPECT_TRUE(empty->colors.empty());
    // Copied into a sorted map of plain strings, so one comparison checks keys, names and the
    // absence of extra entries.
    std::map<int32_t, std::string> got;
    for (const auto& entry : swatch->colors)
        got[entry.first] = qrvStringToUtf8(entry.second);
    EXPECT_EQ(got, (std::map<int32_t, std::string>{{0, "Custom5"}, {1, "Custom2"}, {3, "Custom4"}}));
    EXPECT_EQ(swatch->colors.find(2), swatch->colors.end());

    CStringList items;
    // List positions are not swatch indices: the items follow ascending index without gaps, so
    // position 2 holds the colour of index 3.
    ASSERT_EQ(swatch->getListItems(0, items), nullptr);
    ASSERT_EQ(items.count(), 3);
    EXPECT_EQ(qrvStringToUtf8(*items[0]), "Custom5");
    EXPECT_EQ(qrvStringToUtf8(*items[2]), "Custom4");
}

TEST(ColorHsv, RoundTripsThroughHue)
{
    // Grey has no hue or saturation.
    const double grey[3] = {0.5, 0.5, 0.5};
    double hsv[3];
    qrvRgbToHsv(grey, hsv);
    EXPECT_EQ(hsv[0], 0.0);
    EXPECT_EQ(hsv[1], 0.0);
    EXPECT_EQ(hsv[2], 0.5);
    const double black[3] = {0.0, 0.0, 0.0};
    // Black has value 0, where dividing by the largest component would be 0 / 0; the saturation
    // must still be 0.
    qrvRgbToHsv(black, hsv);
    EXPECT_EQ(hsv[1], 0.0);
    // A grid of hues, saturations and values: the hue's pure colour scaled back gives the input.
    for (int hi = 0; hi < 60; ++hi)
        for (const double s : {0.25, 0.5, 1.0})
            for (const double v : {0.3, 1.0})
            {
                // Stops at 59/60, because hue 1 is the same colour as hue 0 and could not come
                // back as 1.
                const double hue = hi / 60.0;
                double pure[3];
                qrvHueToRgb(pure, hue);
                double rgb[3];
                // A pure component of 1 becomes v and one of 0 becomes v * (1 - s). With s = 0.5
                // and v = 1 they are 1 and 0.5, from which saturation (1 - 0.5) / 1 is recovered.
                for (int k = 0; k < 3; ++k)
                    rgb[k] = v * (1.0 - s + s * pure[k]);
                qrvRgbToHsv(rgb, hsv);
                EXPECT_NEAR(hsv[0], hue, 1e-12) << hue << " " << s << " " << v;
                EXPECT_NEAR(hsv[1], s, 1e-12);
                EXPECT_NEAR(hsv[2], v, 1e-12);
            }
}
