/*
 * Checks how audio graph nodes link to each other, carry channel formats along those links and
 * pass sample buffers on. The tests build small graphs and compare both ends of a link, since the
 * sender's output table and the receiver's port hold the same record pointer. Blocks are driven by
 * hand: a record's channels get buffers, the node processes, and the test looks at where the
 * buffers and their reference counts ended up. Composites get the closest look, because they
 * forward input over pass-through links whose routes are kept between blocks and must follow later
 * changes of layout or wiring.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/CAudioParam.h"
#include "GraphTestSupport.h"

using namespace qrvtest;

namespace
{

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class NodeBase : public GraphTest
{
};

// Counts the links on the receiving side, so a test can set the number against the sender's own
// outputLinkCount. The port must exist on the node, as the result of the lookup is used directly.
int32_t linkCount(CAudioProcessBase* n, int32_t port)
{
    SAudioPort* p = n->getInputPort(port);
    return p->links.count();
}

} // namespace

// Follows two equal links through both tables that refer to them: the sender's outputRecords and
// the receiver's port links. The two must shrink in the same way, or one side would keep a record
// that the other has dropped.
TEST_F(NodeBase, ConnectAndDisconnectKeepRecordsInStep)
{
    TestNode* a = node<TestNode>("a");
    TestNode* b = node<TestNode>("b");
    a->outputChannelCount = 1;
    a->outputChannels[0] = chan(0);
    a->outputSampleRate = 48000;
    // Taken before the first connect, so that the later check proves wiring alone moves the
    // counter, without any block being processed.
    const uint32_t before = b->inputChangeCounter;
    EXPECT_TRUE(a->connectOutput(b, 0, 0));
    // Connecting the same pair of ports again is not folded into the first link: it makes a second
    // record, hence the count of 2 below.
    EXPECT_TRUE(a->connectOutput(b, 0, 0));
    EXPECT_GT(b->inputChangeCounter, before);
    ASSERT_EQ(linkCount(b, 0), 2);
    SAudioLink* second = a->outputRecords[1];
    EXPECT_EQ(b->port0->links[1], second);
    // The format reaches the record at connect time; nothing has been processed or sent explicitly
    // up to here.
    EXPECT_EQ(second->format.channelCount, 1u);
    EXPECT_EQ(second->format.sampleRate, 48000.0);
    // This field trails the link count by one: two links give 1.
    EXPECT_EQ(a->outputLinkCountMinusOne, 1);

    // With two links that match equally, the first one goes. The survivor moves down to index 0 on
    // both sides, and the freed place in outputRecords is cleared to null.
    a->disconnectOutput(b, 0, 0);
    ASSERT_EQ(linkCount(b, 0), 1);
    EXPECT_EQ(b->port0->links[0], second);
    EXPECT_EQ(a->outputRecords[0], second);
    EXPECT_EQ(a->outputRecords[1], nullptr);
    a->disconnectOutput(b, 0, 7); // not there
    // A disconnect that matches no link leaves the remaining one alone.
    EXPECT_EQ(a->outputLinkCount, 1);
    a->disconnect();
    EXPECT_EQ(linkCount(b, 0), 0);
    // The receiver's flat link list ends in null, so with no links left its first entry is null.
    EXPECT_EQ(b->inputLinkList[0], nullptr);
    delete a;
    delete b;
}

// A composite without output processes feeds its targets straight from its own input port. Adding
// an output process hands the target links to that process, and removing the last one brings the
// pass-through link back.
TEST_F(NodeBase, PassThroughLinksMoveWithOutputProcesses)
{
    TestComposite* c = node<TestComposite>("c");
    TestNode* t = node<TestNode>("t");
    TestNode* p1 = node<TestNode>("p1");
    TestNode* p2 = node<TestNode>("p2");
    Feeder in(c, 0, slot);
    in.format({chan(0), chan(1)}, 44100);

    // The link is asked for with source port 1, but the pass-through record reads source port 0.
    // Port 1 shows up again on the record of p1, once p1 takes the link over.
    c->connectOutput(t, 0, 1);
    ASSERT_EQ(linkCount(t, 0), 1);
    SAudioLink* pass = t->port0->links[0];
    EXPECT_EQ(pass->sourcePort, 0u);
    EXPECT_EQ(c->port0->passLinks.count(), 1);

    // The pass-through record carries port 0's slots once the composite has read its formats.
    in.block(4, [](uint32_t ch, uint32_t i) { return ch * 10.0 + i; });
    c->process();
    EXPECT_EQ(pass->format.channelCount, 2u);
    EXPECT_EQ(pass->format.sampleRate, 44100.0);
    t->process();
    ASSERT_EQ(t->received.size(), 2u);
    // Channel 1 of the feed holds 1 * 10 + i for i from 0 to 3, which gives 10, 11, 12, 13.
    EXPECT_EQ(t->received[1], (std::vector<double>{10, 11, 12, 13}));

    // The first output process replaces the pass-through link, so the target still has one link,
    // now fed by p1's record.
    c->addOutputProcess(p1);
    EXPECT_EQ(c->port0->passLinks.count(), 0);
    ASSERT_EQ(linkCount(t, 0), 1);
    EXPECT_EQ(t->port0->links[0], p1->outputRecords[0]);
    EXPECT_EQ(t->port0->links[0]->sourcePort, 1u);
    // A second output process adds its own link beside p1's instead of sharing it, so the target
    // has two.
    c->addOutputProcess(p2);
    EXPECT_EQ(linkCount(t, 0), 2);
    c->removeOutputProcess(p2);
    // Removing a process that is already out must change nothing; the count stays at p1's single
    // link.
    c->removeOutputProcess(p2);
    EXPECT_EQ(linkCount(t, 0), 1);
    c->removeOutputProcess(p1);
    EXPECT_EQ(p1->outputLinkCount, 0);
    ASSERT_EQ(linkCount(t, 0), 1);
    EXPECT_EQ(c->port0->passLinks.count(), 1);
    // The record is looked up again through passLinks and not through the earlier pointer, since
    // the link was taken down and made again in between.
    EXPECT_EQ(t->port0->links[0], c->port0->passLinks[0].record);

    c->disconnect();
    EXPECT_EQ(linkCount(t, 0), 0);
    // The element type is spelled out because the pointers have different static types, from which
    // a plain braced list could not deduce one.
    for (CAudioProcessBase* n : std::initializer_list<CAudioProcessBase*>{c, t, p1, p2})
        delete n;
}

TEST_F(NodeBase, PassThroughFollowsChangesOfItsSourcesAndTargets)
{
    // The composite looks its routes up once: a change of its slots, a link replaced by one of the
    // same layout, and a target format changed elsewhere must each reach the targets.
    TestComposite* c = node<TestComposite>("c");
    TestNode* t1 = node<TestNode>("t1");
    TestNode* t2 = node<TestNode>("t2");
    TestNode* a = node<TestNode>("a");
    TestNode* b = node<TestNode>("b");
    // Both sources get the same layout and rate, so that swapping one for the other later leaves
    // the composite's port layout as it was.
    for (TestNode* s : {a, b})
    {
        s->outputChannelCount = 2;
        s->outputChannels[0] = chan(0);
        s->outputChannels[1] = chan(1);
        s->outputSampleRate = 44100;
    }
    c->connectOutput(t1, 0, 0);
    c->connectOutput(t2, 0, 0);
    // Channel k of the feeding record gets base + 10 k + i; each target must see it in slot k.
    const auto run = [&](SAudioLink* record, double base, uint32_t slots)
    {
        // One buffer per channel of the record, each sample telling its channel and position: with
        // base 100, slot 2 must receive 120 and 121. A buffer sent to the wrong slot or left from
        // an earlier run therefore shows as a wrong number.
        for (uint32_t k = 0; k < record->format.channelCount; ++k)
        {
            double* buffer = qrvAudioBufferAllocSamples(slot, 2);
            buffer[0] = base + 10.0 * k;
            buffer[1] = base + 10.0 * k + 1;
            record->format.channels[k].buffer = buffer;
        }
        record->blockLength = 2;
        c->process();
        for (TestNode* t : {t1, t2})
        {
            // Samples of the previous run are dropped first, or a target that received nothing
            // would still pass the size check.
            t->received.clear();
            t->process();
            ASSERT_EQ(t->received.size(), slots) << t->getName().data8();
            for (uint32_t k = 0; k < slots; ++k)
                EXPECT_EQ(t->received[k], (std::vector<double>{base + 10.0 * k, base + 10.0 * k + 1}))
                    << t->getName().data8() << " slot " << k << " base " << base;
        }
    };
    ASSERT_TRUE(a->connectOutput(c, 0, 0));
    run(a->outputRecords[0], 0, 2);

    a->outputChannelCount = 3;
    a->outputChannels[2] = chan(2);
    // Changing the output fields alone does not touch the connected record; this call sends the
    // third channel on, and both targets must then report three slots.
    a->sendOutputFormats();
    run(a->outputRecords[0], 100, 3);

    // The same slots from another link: the port's layout does not change, its sources do.
    a->outputChannelCount = 2;
    a->sendOutputFormats();
    // The new source is connected before the old one goes, so the port is at no time without a
    // link. Only the record behind its slots differs afterwards, which a check of the layout alone
    // would miss.
    ASSERT_TRUE(b->connectOutput(c, 0, 0));
    a->disconnectOutput(c, 0, 0);
    run(b->outputRecords[0], 200, 2);
    // Run again with nothing changed, so that the routes found in the run before are used a second
    // time, with a fresh base to expose old buffers.
    run(b->outputRecords[0], 300, 2);

    // A target's record laid out anew (its channel records swap numbers) with the composite's
    // slots unchanged.
    SAudioLink* pass = c->port0->passLinks[1].record;
    const std::vector<SAudioChannel> swapped{chan(1), chan(0)};
    // Only the second target's record changes here, behind the composite's back. Its channel
    // records now stand in the order 1, 0, yet slot k must still receive channel k, so a route
    // that kept the old record position would cross the two channels.
    ASSERT_TRUE(CAudioPortFormat::update(pass, swapped.data(), 2, 44100));
    run(b->outputRecords[0], 400, 2);

    // The whole graph is unlinked before the first delete, so no node is destroyed while another
    // still holds a link to it.
    for (CAudioProcessBase* n : std::initializer_list<CAudioProcessBase*>{a, b, c, t1, t2})
        n->disconnect();
    for (CAudioProcessBase* n : std::initializer_list<CAudioProcessBase*>{a, b, c, t1, t2})
        delete n;
}

TEST_F(NodeBase, PassThroughHoldsEachBufferOnceForEachTargetWhenALaterTargetChanges)
{
    // The second target's record is laid out anew between blocks: the routes are resolved again in
    // the middle of the hand-on, and the first target's buffers must not be counted twice. A node
    // that moves its buffers on hands the last target its own references instead.
    for (const uint8_t moves : {0, 1})
    {
        SCOPED_TRACE(moves != 0 ? "moving" : "referencing");
        TestComposite* c = node<TestComposite>("c");
        // With 1 the composite gives its own references to the last target; with 0 the targets get
        // references added. The counts expected below are the same for both.
        c->passMoves = moves;
        TestNode* a = node<TestNode>("a");
        std::vector<TestNode*> targets{node<TestNode>("t1"), node<TestNode>("t2"), node<TestNode>("t3")};
        a->outputChannelCount = 2;
        a->outputChannels[0] = chan(0);
        a->outputChannels[1] = chan(1);
        a->outputSampleRate = 44100;
        for (TestNode* t : targets)
            c->connectOutput(t, 0, 0);
        ASSERT_TRUE(a->connectOutput(c, 0, 0));
        SAudioLink* record = a->outputRecords[0];
        const std::vector<SAudioChannel> swapped{chan(1), chan(0)};
        // The first round, -1, changes nothing and sets the routes up. Then the middle, last and
        // first target change in turn. Each target is changed once only, because sending the
        // swapped layout a second time would be no change and update would return false.
        for (int32_t changed : {-1, 1, 2, 0})
        {
            if (changed >= 0)
            {
                SAudioLink* pass = c->port0->passLinks[changed].record;
                ASSERT_TRUE(CAudioPortFormat::update(pass, swapped.data(), 2, 44100));
            }
            double* buffers[2];
            for (uint32_t k = 0; k < 2; ++k)
            {
                buffers[k] = qrvAudioBufferAllocSamples(slot, 1);
                buffers[k][0] = double(k);
                record->format.channels[k].buffer = buffers[k];
            }
            record->blockLength = 1;
            c->process();
            // Read before the targets run, while they still hold the buffers. Three targets must
            // give a count of 3: a 4 would mean a target counted twice or a reference left with
            // the composite, a 2 a target without its own.
            for (uint32_t k = 0; k < 2; ++k)
                EXPECT_EQ(qrvAudioBufferRefCount(buffers[k]), int32_t(targets.size()))
                    << "slot " << k << " after a change of target " << changed;
            for (TestNode* t : targets)
            {
                // The targets also have to take the block in each round, so that the next round
                // starts with empty records.
                t->received.clear();
                t->process();
                ASSERT_EQ(t->received.size(), 2u);
                for (uint32_t k = 0; k < 2; ++k)
                    EXPECT_EQ(t->received[k], std::vector<double>{double(k)}) << t->getName().data8();
            }
        }
        const std::initializer_list<CAudioProcessBase*> all{a, c, targets[0], targets[1], targets[2]};
        for (CAudioProcessBase* n : all)
            n->disconnect();
        for (CAudioProcessBase* n : all)
            delete n;
    }
}

TEST_F(NodeBase, MovedPassThroughBuffersStayWithTheirTargetWhenALaterPortsTargetChanges)
{
    // Port 0's only entry moves its buffer to t0 before port 1's target is found laid out anew: the
    // hand-on goes on from there, leaving t0 what it was given.
    TestComposite* c = node<TestComposite>("c");
    c->passMoves = 1;
    TestNode* t0 = node<TestNode>("t0");
    TestNode* t1 = node<TestNode>("t1");
    Feeder in0(c, 0, slot);
    Feeder in1(c, 1, slot);
    in0.format({chan(0), chan(1)}, 44100);
    in1.format({chan(0), chan(1)}, 44100);
    c->addPassThrough(0, t0, 0);
    c->addPassThrough(1, t1, 0);
    const std::vector<SAudioChannel> swapped{chan(1), chan(0)};
    // Two blocks run on settled routes; before the third, the record behind port 1 is laid out
    // anew, so the change is met after port 0 has already moved its buffers.
    for (int block = 0; block < 3; ++block)
    {
        if (block == 2)
        {
            // This record belongs to port 1's target. Starting the hand-on over from port 0 would
            // find its buffers already gone.
            ASSERT_TRUE(
                CAudioPortFormat::update(c->getInputPort(1)->passLinks[0].record, swapped.data(), 2, 44100));
        }
        // Port 0 carries 0 and 1, port 1 carries 10 and 11, so a buffer that reaches the wrong
        // target or channel can be told by its value.
        in0.block(1, [](uint32_t ch, uint32_t) { return double(ch); });
        in1.block(1, [](uint32_t ch, uint32_t) { return 10.0 + double(ch); });
        c->process();
        for (TestNode* t : {t0, t1})
        {
            t->received.clear();
            t->process();
            ASSERT_EQ(t->received.size(), 2u) << t->getName().data8() << " block " << block;
            const double base = t == t0 ? 0.0 : 10.0;
            for (uint32_t k = 0; k < 2; ++k)
                EXPECT_EQ(t->received[k], std::vector<double>{base + double(k)}) << t->getName().data8();
        }
    }
    // The casts give the list one common pointer type, which lets the loop deduce its element
    // type.
    for (CAudioProcessBase* n : {static_cast<CAudioProcessBase*>(c), static_cast<CAudioProcessBase*>(t0),
                                 static_cast<CAudioProcessBase*>(t1)})
        n->disconnect();
    delete c;
    delete t0;
    delete t1;
}

TEST_F(NodeBase, MovingCompositeGivesBackEveryInputBufferItsRoutesDoNotTake)
{
    // A moving composite skips its release only while every channel of its links is taken by a
    // route or by a gathered slot that a route takes: a channel of another source port still holds
    // a buffer after the hand-on. The layouts follow each other on the same nodes, so that a skip
    // left over from an earlier layout shows too.
    struct SLayout
    {
        // One wiring of the composite's port 0: the channels of the first producer's link and
        // those of the second's.
        const char* name;
        std::vector<SAudioChannel> first;
        /// Empty: no second link.
        std::vector<SAudioChannel> second;
    };
    // Channel number 17, or 0x11: the low four bits hold channel 1 and the bits above them source
    // port 1.
    const SAudioChannel otherPort = chan(1 | 1 << 4);
    const std::vector<SLayout> layouts{
        {"every channel routed", {chan(0), chan(1)}, {}},
        {"a channel of source port 1", {chan(0), otherPort}, {}},
        {"every channel routed again", {chan(0), chan(1)}, {}},
        {"a second link", {chan(0)}, {chan(1)}},
        {"one channel routed", {chan(0)}, {}},
        {"a gathered slot", {chan(0), chan(1)}, {chan(1)}},
        {"a gathered slot and a channel of source port 1", {chan(0), chan(1)}, {chan(1), otherPort}},
        {"a gathered slot again", {chan(0), chan(1)}, {chan(1)}},
        {"the second link holds a channel of source port 1", {chan(0)}, {chan(1), otherPort}},
    };
    TestComposite* c = node<TestComposite>("c");
    c->passMoves = 1;
    TestNode* t = node<TestNode>("t");
    t->keep = false;
    // The only route of the composite, from its input port 0. It does not carry channels of source
    // port 1, so the composite has to give those buffers back itself.
    c->addPassThrough(0, t, 0);
    // The producers are not run: the test fills their records as their blocks would.
    TestNode* producers[2] = {node<TestNode>("a"), node<TestNode>("b")};
    for (const SLayout& layout : layouts)
    {
        SCOPED_TRACE(layout.name);
        for (int i = 0; i < 2; ++i)
        {
            TestNode* p = producers[i];
            const std::vector<SAudioChannel>& channels = i == 0 ? layout.first : layout.second;
            // An empty list means the producer has no link in this layout. The disconnect may find
            // none to remove, which is harmless.
            if (channels.empty())
            {
                p->disconnectOutput(c, 0, 0);
                continue;
            }
            p->outputSampleRate = 44100;
            p->outputChannelCount = uint32_t(channels.size());
            for (size_t k = 0; k < channels.size(); ++k)
                p->outputChannels[k] = channels[k];
            // The first use of a producer connects it; later layouts are sent over the link that
            // already stands, so the composite sees a format change and not a new link.
            if (p->outputLinkCount == 0)
                ASSERT_TRUE(p->connectOutput(c, 0, 0));
            else
                p->sendOutputFormats();
        }
        int listedAfterFirst = 0;
        // Two blocks for each layout: the first meets the new layout, the second runs on what the
        // first one settled.
        for (int block = 0; block < 2; ++block)
        {
            for (TestNode* p : producers)
            {
                SAudioLink* r = p->outputRecords[0];
                // A producer without a link in this layout has no record to fill.
                if (p->outputLinkCount == 0 || r == nullptr) continue;
                for (uint32_t k = 0; k < r->format.channelCount; ++k)
                {
                    double* b = qrvAudioBufferAllocSamples(slot, 4);
                    std::fill(b, b + 4, double(k));
                    r->format.channels[k].buffer = b;
                }
                r->blockLength = 4;
            }
            c->process();
            for (TestNode* p : producers)
            {
                SAudioLink* r = p->outputRecords[0];
                if (p->outputLinkCount == 0 || r == nullptr) continue;
                // After the block no input record may still hold a buffer, whether a route moved
                // it on or the composite released it.
                for (uint32_t k = 0; k < r->format.channelCount; ++k)
                    EXPECT_EQ(r->format.channels[k].buffer, nullptr)
                        << p->getName().data8() << " channel " << k << " block " << block;
            }
            // The same goes for the composite's own slots. Where both links carry channel 1, as in
            // the gathered layouts, the two are combined in a slot that must be handed on too.
            for (uint32_t k = 0; k < c->port0->slotCount; ++k)
                EXPECT_EQ(c->port0->slots[k].buffer, nullptr) << "slot " << k << " block " << block;
            // The target has to run before the count, since the routed buffers are with it until
            // then.
            t->process();
            if (block == 0)
                listedAfterFirst = listed();
            else
                EXPECT_EQ(listed(), listedAfterFirst) << "every buffer back once";
        }
    }
    const std::initializer_list<CAudioProcessBase*> all{c, t, producers[0], producers[1]};
    for (CAudioProcessBase* n : all)
        n->disconnect();
    for (CAudioProcessBase* n : all)
        delete n;
}

// The update returns false both for an unchanged layout and for a refused one. The change counter,
// the kept format and the log tell the two cases apart.
TEST_F(NodeBase, FormatUpdateCountsOnlyChangesAndRefusesWhatTablesCannotHold)
{
    TestNode* t = node<TestNode>("t");
    SAudioLink* r = CAudioProcessBase::addInputLink(t, 0, 0);
    // Cleared after the link is made, as wiring moves the counter too.
    t->inputChangeCounter = 0;
    const std::vector<SAudioChannel> two{chan(0, 1, 5), chan(0x11, 2, 5)};
    EXPECT_TRUE(CAudioPortFormat::update(r, two.data(), 2, 44100));
    EXPECT_EQ(t->inputChangeCounter, 1u);
    // The number 0x11 is split on the record: channel 1 in the channel field and source port 1 in
    // the count field. The index table keeps the unsplit number as its key.
    EXPECT_EQ(r->format.channels[1].channel, 1);
    EXPECT_EQ(r->format.channels[1].count, 1) << "source port";
    EXPECT_EQ(r->format.index[0x11], &r->format.channels[1]);
    EXPECT_FALSE(CAudioPortFormat::update(r, two.data(), 2, 44100));
    EXPECT_EQ(t->inputChangeCounter, 1u);
    // Only the group of the second channel differs, 3 instead of 2, and that alone counts as a
    // change.
    const std::vector<SAudioChannel> regrouped{chan(0, 1, 5), chan(0x11, 3, 5)};
    EXPECT_TRUE(CAudioPortFormat::update(r, regrouped.data(), 2, 44100));
    EXPECT_EQ(t->inputChangeCounter, 2u);

    std::vector<SAudioChannel> many(33, chan(0));
    EXPECT_FALSE(CAudioPortFormat::update(r, many.data(), 33, 44100));
    // 0x20 is channel 0 of source port 2, the number 32 that the log line names.
    const std::vector<SAudioChannel> port2{chan(0x20)};
    EXPECT_FALSE(CAudioPortFormat::update(r, port2.data(), 1, 44100));
    // A refused update leaves the earlier two channels and the counter as they were.
    EXPECT_EQ(r->format.channelCount, 2u);
    EXPECT_EQ(t->inputChangeCounter, 2u);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("33 channels refused"), std::string::npos);
    EXPECT_NE(lines[1].find("channel number 32 refused"), std::string::npos);

    TestNode* s = node<TestNode>("plugin.src");
    // Equal links each take a place, so one target is enough to fill the sender's table. The limit
    // is 17, as the refusal below reports.
    for (int i = 0; i < kAudioMaxOutputLinks; ++i)
        EXPECT_TRUE(s->connectOutput(t, 1, 0));
    EXPECT_FALSE(s->connectOutput(t, 1, 0));
    EXPECT_EQ(s->outputLinkCount, kAudioMaxOutputLinks);
    // Just one line is expected, because the earlier call already took the two refusals of the
    // format update out of the log.
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"output link refused: a node feeds at most 17 links // plugin.src"});
    s->disconnect();
    delete s;
    delete t;
}

TEST_F(NodeBase, FindInputChannelsPrefersChannelThenGroup)
{
    TestNode* t = node<TestNode>("t");
    Feeder side(t, 1, slot);
    side.format({chan(0, 0), chan(1, 1), chan(2, 1), chan(3, 2)}, 44100);
    Feeder main(t, 0, slot);
    main.format({chan(0)}, 44100);
    SAudioChannel** results[2];
    // Each entry gives a channel and a group. In turn they stand for an exact match, a channel the
    // port lacks in a group it has, another exact match, and channel 3 paired with a group that is
    // not its own.
    const SAudioChannel want[] = {chan(1, 1), chan(5, 1), chan(3, 2), chan(3, 1)};
    const SAudioChannel* r0[] = {&want[0]};
    t->findInputChannels(results, r0, 1, 1);
    EXPECT_EQ(results[0], nullptr) << "formats not read yet: no slots";
    main.block(1, [](uint32_t, uint32_t) { return 0.0; });
    side.block(1, [](uint32_t, uint32_t) { return 0.0; });
    t->process();
    SAudioPort* p1 = t->getInputPort(1);
    t->findInputChannels(results, r0, 1, 1);
    // The lookup answers with the address of the port's source entry, here the one for channel 1.
    EXPECT_EQ(results[0], &p1->sources[1]);
    const SAudioChannel* r1[] = {&want[1]};
    t->findInputChannels(results, r1, 1, 1);
    // Channel 5 is not there, so group 1 decides. Its members are slots 1 and 2, and the later one
    // is given.
    EXPECT_EQ(results[0], &p1->sources[2]) << "last slot of the group";
    const SAudioChannel* r2[] = {&want[2], &want[3]};
    t->findInputChannels(results, r2, 2, 1);
    EXPECT_EQ(results[0], &p1->sources[3]);
    // Channel 3 belongs to group 2 on this port. Asked for with group 1 it gets null, and no slot
    // of group 1 stands in for it.
    EXPECT_EQ(results[1], nullptr);
    t->findInputChannels(results, r2, 2, 5);
    // Nothing is linked to port 5. Both results are written as null, so the pointer left by the
    // previous call does not survive.
    EXPECT_EQ(results[0], nullptr);
    EXPECT_EQ(results[1], nullptr);
    delete t;
}

// Gives a node a subscription, a remap claim and a filter, proves that each is in place, then
// expects the delete to take them all back from the objects that outlive the node.
TEST_F(NodeBase, DestructorGivesBackSubscriptionsClaimsAndFilters)
{
    CAudioParam* p = floatParam("x.gain", 1.0);
    // Needed as the target of the second filter, which resolves its name to x.out.
    floatParam("x.out", 0.0);
    TestNode* n = node<TestNode>("x");
    CAudioParamStorage* values = nullptr;
    uint32_t mask = 0;
    n->bindParamByName(CString("x.gain"), &values, &mask, false, false);
    EXPECT_NE(p->subscriptionHead, nullptr);
    EXPECT_NE(values, nullptr);
    collector->addRemap(CString("x.alias"), CString("x.gain"));
    // The claim is entered by hand on both sides, in the collector and in the node's list, as the
    // destructor goes by that list.
    qrvStringListAdd(n->claimedNames, CString("x.alias"));
    auto filterDef = [this](const char* tag, const char* dst)
    {
        CObject* made = nullptr;
        EXPECT_EQ(root->addChild(CString(tag), CString("f"), &made), nullptr);
        for (auto [k, v] : {std::pair{"src", "^gain"}, {"dst", dst}, {"min", "0"}, {"max", "1"}})
            qrvFreeError(made->setAttributeText(CString(k), CString(v), true));
        EXPECT_EQ(made->init(), nullptr);
        return dynamic_cast<CAudioParamFilterDef*>(made);
    };
    // A filter whose init fails is dropped; its error names the node.
    CError* e = n->addParamFilter(filterDef("audio:param-filter-fx", ".out"), CString(".sub"), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(qrvStringToUtf8(qrvErrorText(e)).find("'x.sub.out'"), std::string::npos);
    EXPECT_NE(qrvStringToUtf8(qrvErrorText(e)).find("// x"), std::string::npos);
    qrvFreeError(e);
    // The failed filter must stay neither with the node nor with the source parameter.
    EXPECT_EQ(n->filters.count(), 0);
    EXPECT_EQ(p->getFilters().count(), 0);
    // The caret drops the last part of x.sub, so this target becomes x.out, which exists.
    e = n->addParamFilter(filterDef("audio:param-filter-bypass-ms", "^out"), CString(".sub"), nullptr);
    ASSERT_EQ(e, nullptr) << errorMessage(e);
    EXPECT_EQ(p->getFilters().count(), 1) << "source resolved against x.sub: x.gain";
    // Checked just before the delete, so that the same check afterwards proves the destructor
    // removed the claim.
    EXPECT_TRUE(collector->isRemapped(CString("x.alias")));
    delete n;
    EXPECT_EQ(p->subscriptionHead, nullptr);
    EXPECT_EQ(p->getFilters().count(), 0);
    EXPECT_FALSE(collector->isRemapped(CString("x.alias")));
}

TEST_F(NodeBase, NodeWithoutInputLinkTakesAnEmptyBlock)
{
    TestNode* n = node<TestNode>("n");
    // A left-over length, so that the 0 below can only come from the process call itself.
    n->blockLength = 99;
    n->process();
    EXPECT_EQ(n->blockLength, 0u);
    // The node's update step is skipped for an empty block.
    EXPECT_EQ(n->updates, 0);
    delete n;
}

TEST_F(NodeBase, BlockReleasesEveryLinkAndFollowsTheFirstLinkThatRemains)
{
    TestNode* a = node<TestNode>("a");
    TestNode* c = node<TestNode>("c");
    TestComposite* n = node<TestComposite>("n");
    for (TestNode* s : {a, c})
    {
        s->outputChannelCount = 1;
        s->outputChannels[0] = chan(0);
        s->outputSampleRate = 48000;
    }
    // Three links over two input ports, two of them between the same pair, so that stopping after
    // the first link or the first port would leave buffers behind.
    ASSERT_TRUE(a->connectOutput(n, 0, 0));
    ASSERT_TRUE(c->connectOutput(n, 1, 0));
    ASSERT_TRUE(c->connectOutput(n, 1, 0));
    // Each record gets a buffer that the test holds a second reference to: the block must give
    // back the node's reference of every link, not only of the first.
    auto runBlock = [&](std::initializer_list<SAudioLink*> records, uint32_t length)
    {
        std::vector<double*> held;
        for (SAudioLink* r : records)
        {
            double* b = qrvAudioBufferAllocSamples(slot, length);
            // Raises the count to 2. After the block it must be 1, the test's own reference;
            // without this second reference the buffer could not be looked at once the node had
            // let go.
            ++qrvAudioBufferRefCount(b);
            held.push_back(b);
            r->format.channels[0].buffer = b;
            r->blockLength = length;
        }
        n->process();
        // The lengths differ from run to run, 8, 5 and 3, so a length left from the run before is
        // noticed.
        EXPECT_EQ(n->blockLength, length);
        for (SAudioLink* r : records)
            EXPECT_EQ(r->format.channels[0].buffer, nullptr);
        for (double* b : held)
        {
            EXPECT_EQ(qrvAudioBufferRefCount(b), 1);
            qrvAudioBufferRelease(b);
        }
    };
    runBlock({a->outputRecords[0], c->outputRecords[0], c->outputRecords[1]}, 8);
    // The first link goes: the block takes its length from the next one.
    a->disconnectOutput(n, 0, 0);
    runBlock({c->outputRecords[0], c->outputRecords[1]}, 5);
    c->disconnectOutput(n, 1, 0);
    // One of the two equal links is gone, and the survivor has moved to the first place of the
    // sender's table.
    runBlock({c->outputRecords[0]}, 3);
    c->disconnectOutput(n, 1, 0);
    // Without any link the node falls back to an empty block instead of keeping the last length of
    // 3.
    n->process();
    EXPECT_EQ(n->blockLength, 0u);
    for (CAudioProcessBase* p : std::initializer_list<CAudioProcessBase*>{a, c, n})
        delete p;
}

TEST_F(NodeBase, OneLinkOutputFollowsWiringAndFormatChanges)
{
    // Feeder -> a (x2) -> one link; the test takes what a's one record receives each block.
    TestNode* a = node<TestNode>("a");
    TestNode* b = node<TestNode>("b");
    TestNode* c = node<TestNode>("c");
    // Doubles the feed, so the first samples 1 and 2 arrive as 2 and 4, and a copy of the input
    // that skipped the node's own work would be seen.
    a->gain = 2.0;
    Feeder feed(a, 0, slot);
    ASSERT_TRUE(a->connectOutput(b, 0, 0));
    // Per channel of the record, its first sample (-1 for no buffer); the node must keep none.
    auto block = [&](const std::vector<SAudioChannel>& channels)
    {
        feed.format(channels, 48000);
        feed.block(4, [](uint32_t ch, uint32_t) { return double(ch + 1); });
        a->process();
        // Having handed its output on, the node must not keep the pointer, or the buffer would
        // have two owners with one reference.
        for (uint32_t k = 0; k < kAudioMaxChannels; ++k)
            EXPECT_EQ(a->outputChannels[k].buffer, nullptr) << "channel " << k;
        std::vector<double> got;
        SAudioLink* r = a->outputRecords[0];
        for (uint32_t k = 0; k < r->format.channelCount; ++k)
        {
            // Taken by reference, because the test plays the receiver: it releases the buffer and
            // clears the record for the next block.
            double*& buffer = r->format.channels[k].buffer;
            got.push_back(buffer != nullptr ? buffer[0] : -1.0);
            if (buffer != nullptr) qrvAudioBufferRelease(buffer);
            buffer = nullptr;
        }
        return got;
    };
    const std::vector<SAudioChannel> one = {chan(0)};
    const std::vector<SAudioChannel> two = {chan(0), chan(1)};
    EXPECT_EQ(block(one), (std::vector<double>{2.0}));
    // The same format again, so that the output also runs with nothing changed since the block
    // before.
    EXPECT_EQ(block(one), (std::vector<double>{2.0}));
    // More channels on the same record.
    EXPECT_EQ(block(two), (std::vector<double>{2.0, 4.0}));
    // Another record: the one of b is gone.
    a->disconnectOutput(b, 0, 0);
    // The sender still has one link, but to another node and through another record, so a record
    // pointer remembered from the earlier blocks would no longer hold.
    ASSERT_TRUE(a->connectOutput(c, 0, 0));
    EXPECT_EQ(linkCount(b, 0), 0);
    EXPECT_EQ(block(two), (std::vector<double>{2.0, 4.0}));
    EXPECT_EQ(c->port0->links[0], a->outputRecords[0]);
    // Channel numbers the record refuses: it keeps its format and the buffers go back.
    a->outPort = 2;
    a->setLatency(0);
    // The record still has the two channels of its last good format, but neither gets a buffer.
    // The check inside the lambda shows that the node did not keep them either.
    EXPECT_EQ(block(two), (std::vector<double>{-1.0, -1.0}));
    EXPECT_FALSE(logLines().empty());
    a->outPort = 0;
    a->setLatency(0);
    // A refusal does not last: with accepted channel numbers the same link carries samples again.
    EXPECT_EQ(block(two), (std::vector<double>{2.0, 4.0}));
    for (CAudioProcessBase* p : std::initializer_list<CAudioProcessBase*>{a, b, c})
        delete p;
}
