// The process container on compiled toy trees: automatic chains through nodes, bypass states, explicit
// links and their edge cases, link states, cycles, children that cannot be made, and the run order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "GraphHarness.h"

namespace qrvtest
{
namespace
{

using Links = std::vector<std::tuple<std::string, uint32_t, uint32_t>>;

/// {source name ("*" for the input), source port, destination port} of each record.
Links links(const CArray<SProcessLinkRecord>& records)
{
    Links out;
    for (const SProcessLinkRecord& r : records)
    {
        std::string src = "*";
        if (r.source != nullptr)
        {
            const std::string full = qrvStringNarrowCopy(r.source->fullName).data8();
            src = full.substr(full.rfind('.') + 1);
        }
        out.emplace_back(src, r.sourcePort, r.destPort);
    }
    return out;
}

bool logHas(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

using Container = HarnessTest;

TEST_F(Container, AutoChainRunsThroughNodesAndLeavesOutOfOrderChildrenToTheirLinks)
{
    harness("cases.auto");
    EXPECT_EQ(links(entry("a")->inputLinks), (Links{{"*", 0, 0}}));
    EXPECT_EQ(links(entry("n")->inputLinks), (Links{{"a", 0, 0}}));
    EXPECT_EQ(links(entry("b")->inputLinks), (Links{{"a", 0, 0}}));
    EXPECT_EQ(links(entry("c")->inputLinks), (Links{{"*", 0, 0}}));
    EXPECT_EQ(links(container()->getOutputLinkRecords()), (Links{{"b", 0, 0}}));
    EXPECT_EQ(child("n"), nullptr);
    const std::vector<CAudioProcessBase*> seq(container()->getSequence().begin(),
                                              container()->getSequence().end());
    EXPECT_EQ(seq, (std::vector<CAudioProcessBase*>{child("a"), child("b"), child("c")}));
    // Gains of 1 throughout: the chain passes the input.
    EXPECT_EQ(graph->run(16, 0.25)[0], std::vector<double>(16, 0.25));
}

TEST_F(Container, BypassStateDropsAChildAndItsReturnBringsAFreshProcess)
{
    harness("cases.bypass");
    auto* before = static_cast<CTestGainHost*>(child("b"));
    ASSERT_NE(before, nullptr);
    graph->run(32);

    setParam("plugin.modMain.skip", 1.0);
    graph->run(32);
    EXPECT_EQ(child("b"), nullptr);
    EXPECT_EQ(links(entry("c")->inputLinks), (Links{{"a", 0, 0}}));

    // Unrelated value changes leave the links alone.
    const CAudioProcessBase* c = child("c");
    setParam("plugin.modMain.skip", 1.02);
    graph->run(32);
    EXPECT_EQ(child("c"), c);

    setParam("plugin.modMain.skip", 0.0);
    graph->run(32);
    auto* after = static_cast<CTestGainHost*>(child("b"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(links(entry("c")->inputLinks), (Links{{"b", 0, 0}}));
    auto* module = static_cast<CTestGainModule*>(after->getModuleEntries()[0]->current);
    EXPECT_EQ(module->blocks, 1) << "a fresh process with fresh state";
}

TEST_F(Container, RemovedChildLeavesWithItsLinksAtTheNextBlock)
{
    harness("cases.auto");
    container()->removeProcess(CString("b"));
    container()->removeProcess(CString("no-such-child"));
    graph->run(8);
    EXPECT_EQ(container()->findEntry(CString("b")), nullptr);
    EXPECT_EQ(container()->getEntries().count(), 3);
    EXPECT_EQ(links(container()->getOutputLinkRecords()), (Links{{"a", 0, 0}}));
    EXPECT_EQ(graph->run(8, 0.5)[0], std::vector<double>(8, 0.5));
}

TEST_F(Container, ExplicitLinkEdgeCases)
{
    harness("cases.explicit");
    // Through a node, a link starts at source port 0 of the node's source.
    EXPECT_EQ(links(entry("b")->inputLinks), (Links{{"*", 0, 0}, {"a", 0, 2}}));
    // From a node fed only by the input, to the output: nothing; both ends "*": nothing.
    EXPECT_TRUE(container()->getOutputLinkRecords().empty());
    // A child fed only on port 1 loses its inputs and is not made.
    EXPECT_TRUE(entry("p1")->inputLinks.empty());
    EXPECT_EQ(child("p1"), nullptr);
    EXPECT_NE(child("a"), nullptr);
    EXPECT_EQ(child("n"), nullptr);
    EXPECT_EQ(container()->getSequence().count(), 2);
}

TEST_F(Container, LinkStateGroupsExistWhileTheStateRoundsToTheirId)
{
    floatParam("cases-ls", 0.0);
    harness("cases.states");
    EXPECT_EQ(child("b"), nullptr);
    EXPECT_EQ(links(container()->getOutputLinkRecords()), (Links{{"a", 0, 0}}));

    setParam("cases-ls", 3.2);
    graph->run(8);
    CAudioProcessBase* b = child("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(links(container()->getOutputLinkRecords()), (Links{{"a", 0, 0}, {"b", 0, 0}}));
    EXPECT_EQ(graph->run(8, 0.5)[0], std::vector<double>(8, 1.0)) << "two paths summed at the output";

    setParam("cases-ls", 2.6);
    graph->run(8);
    EXPECT_EQ(child("b"), b) << "same rounded state: nothing rebuilt";

    setParam("cases-ls", -1.0);
    graph->run(8);
    EXPECT_EQ(child("b"), nullptr);
}

TEST_F(Container, CyclesEndTheWalkAndMissTheSequence)
{
    harness("cases.cycles");
    const std::vector<std::string> log = drainLog();
    EXPECT_TRUE(logHas(log, "process seq err // plugin.modMain"));
    // a and b feed each other through port 1: connected, but not run.
    EXPECT_NE(child("a"), nullptr);
    EXPECT_NE(child("b"), nullptr);
    EXPECT_TRUE(container()->getSequence().empty());
    // A ring of port-0 links reaches no input: the walk ends and cuts both.
    EXPECT_EQ(child("r1"), nullptr);
    EXPECT_EQ(child("r2"), nullptr);
    EXPECT_TRUE(entry("r1")->inputLinks.empty());
    // What the input hands to the cycle goes back at the end of every block.
    graph->run(64);
    for (SAudioLink* const* r = child("a")->inputLinkList.data(); *r != nullptr; ++r)
        for (uint32_t c = 0; c < (*r)->format.channelCount; ++c)
            EXPECT_EQ((*r)->format.channels[c].buffer, nullptr);
}

TEST_F(Container, ChildrenThatCannotBeMadeAreLoggedNeverRunAndNeverDisconnected)
{
    harness("cases.failing");
    const std::vector<std::string> log = drainLog();
    EXPECT_TRUE(logHas(log, "test host refuses to start"));
    EXPECT_EQ(child("f"), nullptr);
    EXPECT_EQ(child("i"), nullptr);
    ASSERT_NE(child("a"), nullptr);
    ASSERT_NE(child("b"), nullptr);
    const std::vector<CAudioProcessBase*> seq(container()->getSequence().begin(),
                                              container()->getSequence().end());
    EXPECT_EQ(seq, (std::vector<CAudioProcessBase*>{child("a"), child("b")}));
    // b's only input comes through a child without a process: nothing reaches the output.
    EXPECT_EQ(graph->run(64)[0], std::vector<double>(64, 0.0));
    graph->stop();
}

TEST_F(Container, RunOrderFollowsEntryOrder)
{
    harness("cases.order");
    const std::vector<CAudioProcessBase*> seq(container()->getSequence().begin(),
                                              container()->getSequence().end());
    EXPECT_EQ(seq, (std::vector<CAudioProcessBase*>{child("z"), child("m"), child("a")}));
    EXPECT_EQ(graph->run(8, 1.0)[0], std::vector<double>(8, 3.0));
}

TEST_F(Container, EmptyContainerPassesItsInputThrough)
{
    harness("cases.empty", 2, 2);
    EXPECT_TRUE(container()->getSequence().empty());
    const auto out = graph->run(40, 0.75);
    EXPECT_EQ(out[0], std::vector<double>(40, 0.75));
    EXPECT_EQ(out[1], std::vector<double>(40, 0.75));
}

TEST_F(Container, RejectsADefinitionOfAnotherClass)
{
    CAudioProcess process;
    CString name("x");
    process.name = &name;
    process.definition = graphDef("graph.toy.g1");
    CError* e = process.init();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(qrvStringNarrowCopy(qrvErrorText(e)).data8()).find("invalid class"),
              std::string::npos);
    qrvFreeError(e);
}

} // namespace
} // namespace qrvtest
