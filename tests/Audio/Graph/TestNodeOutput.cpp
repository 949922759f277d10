// The junction node as a process of its own, and the output node's latency report.
#include <gtest/gtest.h>

#include <vector>

#include "GraphHarness.h"

namespace qrvtest
{
namespace
{

using NodeOutput = HarnessTest;

/// A link record into the node's port 0 carrying one channel on slot 0 with a constant block.
void feed(SAudioLink* record, SAudioBufferSlot* slot, double value, uint32_t length)
{
    SAudioChannel c;
    c.channel = 0;
    CAudioPortFormat::update(&record->format, &c, 1, 44100.0);
    double* b = qrvAudioBufferAllocSamples(slot, length);
    for (uint32_t s = 0; s < length; ++s)
        b[s] = value;
    record->format.channels[0].buffer = b;
    record->blockLength = length;
}

TEST_F(NodeOutput, NodeHandsTheCombinationOfItsLinksToEveryOutputLink)
{
    SAudioBufferSlot* slot = qrvAudioBufferPoolGetSlot(pool, 0);
    CAudioProcessBase* node = make("cases.node", "n");
    CAudioProcessBase* t1 = make("graph.out", "t1");
    CAudioProcessBase* t2 = make("graph.out", "t2");
    ASSERT_NE(dynamic_cast<CModNode*>(node), nullptr);
    SAudioLink* a = CAudioProcessBase::addInputLink(node, 0, 0);
    SAudioLink* b = CAudioProcessBase::addInputLink(node, 0, 0);
    node->connectOutput(t1, 0, 0);
    node->connectOutput(t2, 0, 0);
    for (int block = 0; block < 3; ++block)
    {
        feed(a, slot, 1.0, 24);
        feed(b, slot, 2.5, 24);
        node->process();
        for (CAudioProcessBase* t : {t1, t2})
        {
            t->processBlock();
            ASSERT_EQ(t->port0->slotCount, 1u);
            EXPECT_EQ(t->blockLength, 24u);
            for (uint32_t s = 0; s < 24; ++s)
                ASSERT_EQ(t->port0->sources[0]->buffer[s], 3.5);
            t->releaseBuffers();
        }
    }
    // Without output links the input is gathered and released: every buffer is back in its list.
    node->disconnectOutput(t1, 0, 0);
    node->disconnectOutput(t2, 0, 0);
    const size_t listed = listedBuffers(slot);
    feed(a, slot, 1.0, 24);
    feed(b, slot, 1.0, 24);
    node->process();
    EXPECT_EQ(listedBuffers(slot), listed);
}

TEST_F(NodeOutput, OutputNodeReportsTheGraphLatency)
{
    CGraphHarness& h = harness("graph.late");
    EXPECT_EQ(env->latency, 584u);
    EXPECT_EQ(h.latencyReports, 1);
    h.run(128);
    EXPECT_EQ(h.latencyReports, 1) << "a settled latency is reported once";
}

} // namespace
} // namespace qrvtest
