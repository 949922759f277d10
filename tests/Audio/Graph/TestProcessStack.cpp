// Process stacks on compiled test trees: group stacks from the input format, channel stacks, layer
// counts per group, the last layer as output processes, vanished groups, input limits and copies that
// cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessStack.h"
#include "GraphHarness.h"
#include "GraphSplitModules.h"

namespace qrvtest
{
namespace
{

class ProcessStack : public HarnessTest
{
protected:
    CAudioProcessStack* stack() { return dynamic_cast<CAudioProcessStack*>(child("st")); }

    /// The gain of each output channel for an input of 0.5 everywhere.
    std::vector<double> gains()
    {
        std::vector<double> g;
        for (const std::vector<double>& channel : graph->run(16, 0.5))
            g.push_back(channel[15] / 0.5);
        return g;
    }

    /// The last layer's copies, which must be exactly the container's output processes.
    void expectLastLayerIsOutput(const char* what)
    {
        std::vector<CAudioProcessBase*> last;
        for (const SStackGroup* s : stack()->getGroups())
            if (!s->layers.empty())
                for (CAudioProcessBase* p : *s->layers[s->layers.count() - 1])
                    last.push_back(p);
        std::vector<CAudioProcessBase*> outputs(stack()->outputProcesses.begin(),
                                                stack()->outputProcesses.end());
        EXPECT_EQ(outputs, last) << what;
    }
};

TEST_F(ProcessStack, GroupStacksFromTheInputFormat)
{
    for (auto [path, perChannel] : {std::pair{"stack.plain", false}, {"stack.chan", true}})
    {
        harness(path, 4, 4);
        graph->setInputGroups({0, 0, 1, 1});
        EXPECT_EQ(gains(), (std::vector<double>{2, 2, 2, 2})) << path;
        ASSERT_EQ(stack()->getGroups().count(), 2) << path;
        for (int32_t g = 0; g < 2; ++g)
        {
            const SStackGroup* s = stack()->getGroups()[g];
            EXPECT_EQ(s->group, uint32_t(g));
            ASSERT_EQ(s->layers.count(), 1);
            const CArray<CAudioProcessBase*>& copies = *s->layers[0];
            ASSERT_EQ(copies.count(), perChannel ? 2 : 1) << path;
            // Each copy hears its own channels: the group's two, or one each.
            for (int32_t j = 0; j < copies.count(); ++j)
            {
                const SAudioPort* port = copies[j]->port0;
                ASSERT_NE(port, nullptr);
                ASSERT_EQ(port->links.count(), 1);
                const CAudioPortFormat& f = port->links[0]->format;
                ASSERT_EQ(f.channelCount, perChannel ? 1u : 2u) << path;
                EXPECT_EQ(f.channels[0].channel, 2 * g + (perChannel ? j : 0));
                EXPECT_EQ(f.channels[0].group, uint32_t(g));
                EXPECT_EQ(copies[j]->group, uint32_t(g));
            }
        }
        expectLastLayerIsOutput(path);
        // A group that leaves the input takes its stack with it.
        graph->setInputGroups({0, 0, 0, 0});
        EXPECT_EQ(gains(), (std::vector<double>{2, 2, 2, 2})) << path;
        ASSERT_EQ(stack()->getGroups().count(), 1) << path;
        EXPECT_EQ(stack()->getGroups()[0]->layers[0]->count(), perChannel ? 4 : 1) << path;
        expectLastLayerIsOutput(path);
        EXPECT_TRUE(drainLog().empty());
        graph.reset();
    }
}

TEST_F(ProcessStack, LayerCountsPerGroup)
{
    for (const char* path : {"stack.plain", "stack.chan"})
    {
        harness(path, 4, 4);
        graph->setInputGroups({0, 0, 1, 1});
        setParam("plugin.modMain.st.layers", 3, 0);
        setParam("plugin.modMain.st.layers", 1, 1);
        EXPECT_EQ(gains(), (std::vector<double>{30, 30, 2, 2})) << path;
        const SStackGroup* s0 = stack()->getGroups()[0];
        ASSERT_EQ(s0->layers.count(), 3);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ((*s0->layers[k])[0]->element, uint32_t(k));
        expectLastLayerIsOutput(path);

        setParam("plugin.modMain.st.layers", 2, 0);
        setParam("plugin.modMain.st.layers", 4, 1);
        EXPECT_EQ(gains(), (std::vector<double>{6, 6, 210, 210})) << path;
        expectLastLayerIsOutput(path);
        setParam("plugin.modMain.st.layers", 0, 0);
        EXPECT_EQ(gains(), (std::vector<double>{0, 0, 210, 210})) << path << ": no layer, no output";
        setParam("plugin.modMain.st.layers", 1, 0);
        EXPECT_EQ(gains(), (std::vector<double>{2, 2, 210, 210})) << path;
        expectLastLayerIsOutput(path);
        graph.reset();
    }
}

TEST_F(ProcessStack, GroupsAndSlotsOutsideTheTablesAreIgnored)
{
    harness("stack.plain", 3, 3);
    graph->setInputGroups({0, 40, 31});
    const std::vector<double> g = gains();
    EXPECT_EQ(g[0], 2);
    EXPECT_EQ(g[1], 0) << "group 40 has no stack";
    EXPECT_EQ(g[2], 2);
    ASSERT_EQ(stack()->getGroups().count(), 2);
    EXPECT_EQ(stack()->getGroups()[1]->group, 31u);
    const std::vector<std::string> log = drainLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("stack input"), std::string::npos) << log[0];
}

TEST_F(ProcessStack, CopiesWithOneChildAreSkippedUntilTheyChange)
{
    harness("stack.plain", 4, 4);
    graph->setInputGroups({0, 0, 1, 1});
    setParam("plugin.modMain.st.layers", 2, 0);
    // What a block runs: the run list with each first-layer copy's one child in the copy's place.
    auto expectSkipped = [&](const char* what)
    {
        std::vector<CAudioProcessBase*> expected;
        for (const SStackGroup* s : stack()->getGroups())
            for (int32_t k = 0; k < s->layers.count(); ++k)
                for (CAudioProcessBase* p : *s->layers[k])
                {
                    auto* copy = static_cast<CAudioProcess*>(p);
                    expected.push_back(k == 0 && copy->getSequence().count() == 1 ? copy->getSequence()[0]
                                                                                  : p);
                }
        expected.push_back(nullptr);
        const CArray<CAudioProcessBase*>& blocks = stack()->getBlockList();
        EXPECT_EQ(std::vector<CAudioProcessBase*>(blocks.begin(), blocks.end()), expected) << what;
    };
    for (int block = 0; block < 3; ++block)
        EXPECT_EQ(gains(), (std::vector<double>{6, 6, 2, 2}));
    expectSkipped("two layers in group 0");
    // Rewiring clears the skips at the next block; the copies left are skipped again after it.
    graph->setInputGroups({0, 0, 0, 0});
    EXPECT_EQ(gains(), (std::vector<double>{6, 6, 6, 6}));
    EXPECT_EQ(gains(), (std::vector<double>{6, 6, 6, 6}));
    expectSkipped("one group");
    setParam("plugin.modMain.st.layers", 1, 0);
    EXPECT_EQ(gains(), (std::vector<double>{2, 2, 2, 2}));
    expectSkipped("one layer");
    // A change inside a skipped copy reaches the output at the next block: without its child the
    // copy passes its input through.
    auto* copy = static_cast<CAudioProcess*>((*stack()->getGroups()[0]->layers[0])[0]);
    copy->removeProcess(CString("g"));
    EXPECT_EQ(gains(), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(gains(), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(stack()->getBlockList()[0], copy);
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(ProcessStack, CopiesThatCannotBeMadeAreNeverRun)
{
    for (const char* path : {"stack.init-fails", "stack.create-fails"})
    {
        harness(path, 2, 2);
        graph->setInputGroups({0, 1});
        // Nothing to stand in the copies' place: the input passes through.
        EXPECT_EQ(gains(), (std::vector<double>{1, 1})) << path;
        EXPECT_EQ(stack()->getRunList()[0], nullptr) << path;
        EXPECT_FALSE(drainLog().empty()) << path;
        graph.reset();
    }
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

using StackedSplit = HarnessTest;

TEST_F(StackedSplit, EachGroupSplitsWithItsOwnBandCount)
{
    CGraphHarness& h = harness("stack.bands", 2, 2);
    h.setInputGroups({0, 1});
    setParam("plugin.modMain.st.mb.count", 2, 0);
    setParam("plugin.modMain.st.mb.count", 3, 1);
    h.run(16);
    const std::vector<std::vector<double>> out = h.run(16, 0.5);
    const double a0 = splitShare(500), a1 = splitShare(2000);
    EXPECT_NEAR(out[0][0], 0.5 * (a0 + 10 * (1 - a0)), 1e-12);
    EXPECT_NEAR(out[1][0], 0.5 * (a0 + 10 * a1 * (1 - a0) + 100 * (1 - a1) * (1 - a0)), 1e-12);
    setParam("plugin.modMain.st.mb.count", 1, 1);
    EXPECT_NEAR(h.run(16, 0.5)[1][0], 0.5, 1e-12);
    EXPECT_TRUE(drainLog().empty());
}

} // namespace
} // namespace qrvtest
