// The level meter's density decay time through the product's meter peak time parameter.
#include "UI/Controls/CLevelMeter.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

const char* const kPeakTime = "plugin.modMain.meter-peaktime";

class LevelMeterPeakTimeTest : public ControlWindowHarness
{
};

TEST_F(LevelMeterPeakTimeTest, PeakTimeParameterArrivesInSeconds)
{
    const std::string meter =
        "<ui:ruler name=\"ruler\" placement=\"left\" height=\"100%\" ruled-view=\"ui.main.meter\" "
        "min-max=\"ui.meter-range\" hairline-lengths=\"4 5 6 8\" ruler-size=\"20\"/>"
        "<ui:level-meter name=\"meter\" placement=\"overlay\" outer-border=\"L30 T10\" width=\"10\" "
        "height=\"80\" is-vertical=\"true\" lamp-size=\"4\" is-update-ruler-scale=\"true\" "
        "is-density-mode=\"true\" min-max=\"ui.meter-range\" ruler-scale=\"ui.main.ruler\" "
        "group-selector=\"ui.meter-groups\" combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\">"
        "<ui:level-meter-listener name=\"listener\" viz-name=\"slot\" inactive-timeout=\"0\" "
        "init-band-count=\"1\" group-selector=\"ui.meter-groups\"/>"
        "<ui:ui-param name=\"ui-param-peaktime\" bridge=\"ui.peak\"/></ui:level-meter>";
    openWindow(meter, bridgeXml("peak", kPeakTime) +
                          "<ui:param-group-selector name=\"meter-groups\" group-index=\"0\"/>"
                          "<ui:min-max name=\"meter-range\" min=\"-48\" max=\"6\" scale-power=\"1\"/>");
    pump();
    auto* m = at<CLevelMeter>("main.meter");
    ASSERT_NE(m, nullptr);
    // The description's range 100..10000 (default 1000) is in milliseconds, but the time converter
    // keeps and delivers seconds: the meter takes the value as it comes. The value is stored with the
    // product's settings, so the test sets its start and puts the default back.
    setAudio(kPeakTime, {1.0});
    pump();
    EXPECT_DOUBLE_EQ(m->peakTime(), 1.0);
    setAudio(kPeakTime, {0.25});
    pump();
    EXPECT_DOUBLE_EQ(m->peakTime(), 0.25);
    setAudio(kPeakTime, {1.0});
    pump();
}

} // namespace
} // namespace uitest
