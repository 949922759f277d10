// The meter family in a real graph: creator tag, its eleven parameter slots, the "fps" attribute and
// records reaching the viz collector of the instance.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModMeter.h"
#include "tests/Audio/Graph/GraphHarness.h"
#include "tests/Audio/VizTestSupport.h"

namespace qrvtest
{
namespace
{

class MeterFamily : public HarnessTest
{
};

TEST_F(MeterFamily, AMeterTerminalReportsAtItsOwnRateToTheInstancesCollector)
{
    CAudioVizCollector viz;
    viz.bind(env, collector);
    graph = std::make_unique<CGraphHarness>(env, collector);
    graph->vizCollector = &viz;
    CError* e = graph->create(graphDef("mods.meter"), graphDef("graph.out"), 1, 1);
    ASSERT_EQ(e, nullptr) << qrvErrorText(e).data8();
    graph->start();

    auto* host = dynamic_cast<CAudioProcessTerminalBase*>(child("level"));
    ASSERT_NE(host, nullptr);
    ASSERT_GT(host->getModuleEntries().count(), 0);
    auto* meter = dynamic_cast<CModMeterModule*>(host->getModuleEntries()[0]->current);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->fixedRate, 1);
    EXPECT_EQ(meter->reportPeriod, qrvMeterReportPeriod(env->sampleRate, 6.0));
    EXPECT_EQ(meter->outputCount, 0u);

    // The slot carries the terminal's full name, as the editor's listeners ask for it.
    EXPECT_EQ(qrvStringToUtf8(meter->slotName), "plugin.modMain.level");
    SVizSlot* slot = viz.findSlot(meter->slotName);
    ASSERT_NE(slot, nullptr);
    viz.addSlotListener(slot);
    viz.runPendingUpdate();
    const uint32_t period = meter->reportPeriod;
    for (uint32_t done = 0; done < 2 * period + 100; done += 500)
        graph->run(500, 1.0);
    const Bytes bytes = record([&viz](COutputStream& s) { return viz.writeVizData(s, 30.0); });
    const VizBody body = readVizBody(bytes);
    ASSERT_EQ(body.blocks.size(), 1u);
    ASSERT_GE(body.blocks[0].records.size(), 1u);
    double first = 0;
    std::memcpy(&first, body.blocks[0].records.back().data() + 8 + kVizCommonBodyBytes, 8);
    EXPECT_NEAR(first, 2.0, 1e-6) << "the level of the gain's output";
    for (const std::string& line : drainLog())
        ADD_FAILURE() << line;
    graph.reset();
    viz.release();
}

} // namespace
} // namespace qrvtest
