// The visualisation collector: listen counts and enable parameters, queues, "viz-data" bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/CAudioVizCollector.h"
#include "CollectorTestSupport.h"
#include "Other/CParamInterface.h"
#include "ParamTreeSupport.h"
#include "VizTestSupport.h"

namespace qrvtest
{
namespace
{

class VizCollectorTest : public CollectorTest
{
protected:
    // The collector is added under the fixture's root after the base set-up, and the fixture
    // itself does not delete it.
    void SetUp() override
    {
        paramTree();
        CollectorTest::SetUp();
        viz = makeViz(root, "viz-collector", {});
    }

    /// A viz collector under `parent` bound to the fixture's environment and parameter collector.
    static CAudioVizCollector* makeViz(CObject* parent, const char* name,
                                       const std::vector<std::pair<const char*, const char*>>& attributes)
    {
        CObject* made = nullptr;
        CError* e = parent->addChild(CString("audio:viz-collector"), CString(name), &made);
        EXPECT_EQ(e, nullptr) << message(e);
        // Both references have to be set before init(), which reports an error when the
        // environment cannot be found. Extra attributes come after them and before init() for the
        // same reason.
        qrvFreeError(made->setAttributeText(CString("env"), CString("^audio-env"), true));
        qrvFreeError(made->setAttributeText(CString("param-collector"), CString("^param-collector"), true));
        for (const auto& [key, value] : attributes)
            qrvFreeError(made->setAttributeText(CString(key), CString(value), true));
        e = made->init();
        EXPECT_EQ(e, nullptr) << message(e);
        return dynamic_cast<CAudioVizCollector*>(made);
    }

    // Tells three conditions apart: -1 when the parameter does not exist, 0 when the slot was
    // switched off, and 1 when it is on. For slot "modMeter" the parameter looked up is
    // "modMeter-enable".
    double enableValue(const char* slotName)
    {
        CAudioParam* p = collector->findParam(qrvStringConcatC(CString(slotName), "-enable"));
        return p != nullptr ? p->getValues().getValue(0, 0) : -1.0;
    }

    // Polling takes the queued records out, so a second call without new data gives a body without
    // blocks. A null collector means the fixture's own.
    VizBody poll(CAudioVizCollector* c = nullptr, double rate = 30.0)
    {
        CWriteSeqBuffer out;
        CError* e = (c != nullptr ? c : viz)->writeVizData(out, rate);
        EXPECT_EQ(e, nullptr) << message(e);
        CArray<uint8_t> bytes;
        out.copyTo(bytes);
        return readVizBody(Bytes(bytes.begin(), bytes.end()));
    }

    // Only fits meter records. It skips the 8 bytes of type and length and then the common fields
    // to reach the first value, and copies it out because that position need not be aligned for a
    // double.
    static std::vector<double> firstValues(const VizBlock& block)
    {
        std::vector<double> out;
        for (const Bytes& r : block.records)
        {
            double v = 0;
            std::memcpy(&v, r.data() + 8 + kVizCommonBodyBytes, 8);
            out.push_back(v);
        }
        return out;
    }

    CAudioVizCollector* viz = nullptr;
};

TEST_F(VizCollectorTest, InitNeedsTheEnvironmentAndTheParameterCollector)
{
    CObject* made = nullptr;
    ASSERT_EQ(root->addChild(CString("audio:viz-collector"), CString("lonely"), &made), nullptr);
    qrvFreeError(made->setAttributeText(CString("env"), CString("^no-such-env"), true));
    CError* e = made->init();
    EXPECT_NE(e, nullptr);
    // The error has to name the failing object, so that one collector among several can be found
    // from the text.
    EXPECT_NE(qrvStringToUtf8(qrvErrorText(e)).find("lonely"), std::string::npos);
    qrvFreeError(e);
}

TEST_F(VizCollectorTest, AnEmptyPollIsTheTimeAndTheEndMark)
{
    env->blockTime = 2.5;
    CWriteSeqBuffer out;
    ASSERT_EQ(viz->writeVizData(out, 24.0), nullptr);
    CArray<uint8_t> bytes;
    out.copyTo(bytes);
    // With no records the body is 12 bytes: the block time as a double and a 32-bit 0 that ends
    // the list of blocks.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), RecordBuilder().f64(2.5).u32(0).bytes);
    EXPECT_EQ(env->requestedFrameRate, 24.0);
}

TEST_F(VizCollectorTest, TheFirstListenerSwitchesTheSlotOnAtTheNextUpdateAndTheLastOffDropsItsQueue)
{
    SVizSlot* slot = viz->getSlot(CString("modMeter"));
    // Asking twice for one name must give the same pointer, because listeners and producers each
    // look the slot up and then share its count and queue.
    ASSERT_EQ(viz->getSlot(CString("modMeter")), slot);
    viz->addSlotListener(slot);
    viz->addData(slot, makeMeter(1, 0)); // before the update: nobody listens yet
    // Adding a listener only notes the change. The enable parameter does not exist until
    // runPendingUpdate() applies it, hence -1 and not 0.
    EXPECT_EQ(enableValue("modMeter"), -1.0);

    viz->runPendingUpdate();
    EXPECT_EQ(slot->listenCount, 1);
    EXPECT_EQ(enableValue("modMeter"), 1.0);
    for (double v : {2.0, 3.0, 4.0})
        viz->addData(slot, makeMeter(v, 0));
    // The record with value 1 is absent, since it was added before the update switched the slot
    // on. Only 2, 3 and 4 arrive.
    VizBody body = poll();
    ASSERT_EQ(body.error, "");
    ASSERT_EQ(body.blocks.size(), 1u);
    EXPECT_EQ(body.blocks[0].name, "modMeter");
    EXPECT_EQ(firstValues(body.blocks[0]), (std::vector<double>{2, 3, 4}));
    EXPECT_TRUE(poll().blocks.empty());

    // This record is queued while the slot is still on. The update that removes the last listener
    // has to drop it, or the next listener would receive old data.
    viz->addData(slot, makeMeter(5, 0));
    viz->removeSlotListener(slot);
    viz->runPendingUpdate();
    // The value is now 0 and not -1, because the parameter was created when the slot was first
    // switched on.
    EXPECT_EQ(enableValue("modMeter"), 0.0);
    EXPECT_TRUE(poll().blocks.empty());
}

TEST_F(VizCollectorTest, ListenChangesThatCancelWithinABlockSwitchNothing)
{
    SVizSlot* slot = viz->getSlot(CString("a"));
    viz->addSlotListener(slot);
    viz->addSlotListener(slot);
    viz->removeSlotListener(slot);
    viz->removeSlotListener(slot);
    // Two additions and two removals sum to 0 before the update sees them, so the enable parameter
    // is not even created.
    viz->runPendingUpdate();
    EXPECT_EQ(slot->listenCount, 0);
    EXPECT_EQ(enableValue("a"), -1.0);

    // A removal below 0 stays at 0 and switches nothing.
    viz->removeSlotListener(slot);
    viz->runPendingUpdate();
    EXPECT_EQ(slot->listenCount, 0);
    EXPECT_EQ(enableValue("a"), -1.0);
    // Shows that the removal above left no debt: had the count gone to -1, this addition would
    // bring it to 0 and the slot would stay off.
    viz->addSlotListener(slot);
    viz->runPendingUpdate();
    EXPECT_EQ(slot->listenCount, 1);
    EXPECT_EQ(enableValue("a"), 1.0);
}

TEST_F(VizCollectorTest, QueuesKeepTheNewest1024InTheOrderAdded)
{
    SVizSlot* a = viz->getSlot(CString("a"));
    SVizSlot* b = viz->getSlot(CString("b"));
    viz->addSlotListener(a);
    viz->addSlotListener(b);
    viz->runPendingUpdate();
    // Adds 1325 records with the values 0 to 1324. Keeping the newest 1024 drops the first 301, so
    // the remaining values run from 301 to 1324.
    for (int i = 0; i < 1025 + 300; ++i)
        viz->addData(a, makeMeter(i, 0));
    // One record in the second slot shows that the limit belongs to each queue: the overflow of
    // the first must not push it out.
    viz->addData(b, makeMeter(-1, 0));
    VizBody body = poll();
    ASSERT_EQ(body.blocks.size(), 2u);
    EXPECT_EQ(body.blocks[0].name, "a");
    const std::vector<double> values = firstValues(body.blocks[0]);
    ASSERT_EQ(values.size(), 1024u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(values[size_t(i)], 301 + i);
    EXPECT_EQ(firstValues(body.blocks[1]), std::vector<double>{-1});
}

TEST_F(VizCollectorTest, RecordsOfGroupsOutsideTheEightAreDropped)
{
    SVizSlot* slot = viz->getSlot(CString("a"));
    viz->addSlotListener(slot);
    viz->runPendingUpdate();
    // 0 and 7 are the ends of the accepted range and 8 is the first value beyond it. 0xFFFFFFFF
    // would be -1 as a signed number and slip past a check of the upper end alone. The group is
    // also the first value, so the survivors can be told apart.
    for (uint32_t g : {0u, 7u, 8u, 0xFFFFFFFFu})
        viz->addData(slot, makeMeter(g, 0, g));
    VizBody body = poll();
    ASSERT_EQ(body.blocks.size(), 1u);
    EXPECT_EQ(firstValues(body.blocks[0]), (std::vector<double>{0, 7}));
}

/// A stream that fails once `room` bytes were written.
class CShortStream : public COutputStream
{
public:
    explicit CShortStream(int32_t room) : m_room(room) {}
    CError* write(const void*, int32_t n) override
    {
        // A refused write leaves the remaining room unchanged, so a smaller write afterwards could
        // still succeed. The caller has to stop at the first error, not just hope that the later
        // ones fail too.
        if (n > m_room) return QRV_ERROR(nullptr, CString("test"), CString("disk full"));
        m_room -= n;
        return nullptr;
    }

private:
    int32_t m_room;
};

TEST_F(VizCollectorTest, AFailedWriteStopsTheBodyAndStillFreesTheRecords)
{
    SVizSlot* slot = viz->getSlot(CString("a"));
    viz->addSlotListener(slot);
    viz->runPendingUpdate();
    // The rooms let the body break off at different points. Even the largest is too small: two
    // framed meters of 48 bytes and the 8-byte time already need 104.
    for (int32_t room : {0, 8, 13, 60, 100})
    {
        viz->addData(slot, makeMeter(1, 2));
        viz->addData(slot, makeMeter(3, 4));
        CShortStream out(room);
        CError* e = viz->writeVizData(out, 30.0);
        ASSERT_NE(e, nullptr) << room;
        EXPECT_NE(qrvStringToUtf8(qrvErrorText(e)).find("viz-collector"), std::string::npos);
        qrvFreeError(e);
        // An empty poll also means that the next round starts with an empty queue and its two
        // records are the only ones written.
        EXPECT_TRUE(poll().blocks.empty()) << "the taken records are gone";
    }
}

TEST_F(VizCollectorTest, AddDataAndUpdateMakeNoSystemAllocationOnceWarm)
{
    SVizSlot* a = viz->getSlot(CString("a"));
    SVizSlot* b = viz->getSlot(CString("b"));
    viz->addSlotListener(a);
    viz->addSlotListener(b);
    viz->runPendingUpdate();
    std::vector<CAudioVizData*> records;
    auto round = [&](bool count)
    {
        records.clear();
        // The records are made before the thread is marked and counting starts, so their own
        // allocations stay out of the result. Half go to each slot, 550 apiece, which stays below
        // the queue limit of 1024.
        for (int i = 0; i < 1100; ++i)
            records.push_back(makeMeter(i, 0, 0));
        CAudioThreadScope audio;
        if (count) startCountingAudioThreadAllocs();
        viz->runPendingUpdate();
        // The collector takes the records over here. The vector keeps only their addresses and is
        // cleared in the next round without deleting anything.
        for (size_t i = 0; i < records.size(); ++i)
            viz->addData(i % 2 == 0 ? a : b, records[i]);
        if (count)
        {
            EXPECT_EQ(audioThreadAllocs(), 0u);
            stopCountingAudioThreadAllocs();
        }
    };
    // The warm rounds have the same size as the counted one, so storage that grows on first use
    // has grown by then. Each poll takes the records out again before the next round.
    for (int warm = 0; warm < 2; ++warm)
    {
        round(false);
        poll();
    }
    round(true);
    poll();
}

TEST_F(VizCollectorTest, TheBodyTravelsAsTheFieldOfAVizDataMessage)
{
    SVizSlot* slot = viz->getSlot(CString("modMeterOut"));
    viz->addSlotListener(slot);
    viz->runPendingUpdate();
    for (double v : {0.5, 0.25})
        viz->addData(slot, makeMeter(v, v * 2, 1, 4, 2, v));
    env->blockTime = 7.0;
    CParamInterfaceMessageWriter writer(CString("viz-data"), true);
    writer.field(viz->writeVizData(writer.stream(), 30.0));
    SParamInterfaceMessage message;
    ASSERT_TRUE(writer.finish(message));
    EXPECT_EQ(writer.failedFields(), 0);
    EXPECT_EQ(qrvStringToUtf8(CParamInterface::messageName(message)), "viz-data");
    // The body starts right after the message name, at nameEnd(). The comparison of consumed bytes
    // below then shows that nothing follows the end mark.
    const VizBody body = readVizBody(Bytes(message.data + writer.nameEnd(), message.data + message.size));
    ASSERT_EQ(body.error, "");
    EXPECT_EQ(body.time, 7.0);
    EXPECT_EQ(body.consumed, message.size - writer.nameEnd());
    ASSERT_EQ(body.blocks.size(), 1u);
    EXPECT_EQ(body.blocks[0].name, "modMeterOut");
    EXPECT_EQ(firstValues(body.blocks[0]), (std::vector<double>{0.5, 0.25}));
    // The second record was made with v = 0.25, so its second value is 0.5. Comparing the framed
    // bytes covers the common fields too, which firstValues() leaves out.
    VizPtr expected(makeMeter(0.25, 0.5, 1, 4, 2, 0.25));
    EXPECT_EQ(body.blocks[0].records[1], framed(*expected));
}

TEST_F(VizCollectorTest, AnAudioThreadAddsWhileTheMessageThreadListensAndPolls)
{
    SVizSlot* slot = viz->getSlot(CString("m"));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> added{0};
    std::thread audio(
        [&]
        {
            CAudioThreadScope mark;
            // The value rises with each record over the whole life of the thread, also while
            // nobody listens. Dropped records leave gaps, so the poller checks for rising values
            // and not for consecutive ones.
            double v = 0;
            while (!stop.load())
            {
                viz->runPendingUpdate();
                for (int i = 0; i < 16; ++i)
                    viz->addData(slot, makeMeter(v++, 0));
                added.fetch_add(16);
            }
        });
    uint64_t polled = 0;
    double last = -1;
    // Listen, poll until enough arrived, leave and listen again, then leave for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int phase = 0; phase < 2; ++phase)
    {
        viz->addSlotListener(slot);
        // Counts from what was already polled, so the second phase needs 2000 fresh records and
        // cannot pass on those of the first. A poll is read to its end, so the total may overshoot
        // the target.
        const uint64_t target = polled + 2000;
        while (polled < target && std::chrono::steady_clock::now() < deadline)
            for (const VizBlock& b : poll().blocks)
                for (double v : firstValues(b))
                {
                    EXPECT_GT(v, last) << "records arrive in the order added";
                    last = v;
                    ++polled;
                }
        viz->removeSlotListener(slot);
    }
    // The thread has to be joined before the update below is run from here; until then the audio
    // thread is the one that calls it.
    stop = true;
    audio.join();
    viz->runPendingUpdate();
    EXPECT_GT(polled, 0u);
    // Records added without a listener or beyond the queue limit are dropped, so fewer may arrive
    // than were added, but not more. The count is complete because the thread has ended.
    EXPECT_LE(polled, added.load());
}

} // namespace
} // namespace qrvtest
