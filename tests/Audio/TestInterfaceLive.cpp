// The editor's client against the real audio side of a small instance tree: parameter round trips,
// the start-up answers, and an audio thread that changes parameters and adds meter records while the
// main thread requests and polls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../Other/ClientTestSupport.h"
#include "ParamTreeSupport.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"

namespace qrvtest
{
namespace
{

/// Keeps the last value of group 0, element 0 that reached it.
class LastValueListener : public CParamInterfaceParamListener
{
public:
    // The body is a 4-byte flag, followed by a description only when the flag is not zero. infos
    // counts complete bodies, as a read error leaves before it.
    CError* onParamInfo(CMemoryReader& reader) override
    {
        uint32_t flag = 0;
        if (CError* e = reader.read(&flag, 4)) return e;
        if (flag != 0)
        {
            CAudioParamInfo info;
            if (CError* e = info.load(reader)) return e;
        }
        ++infos;
        return nullptr;
    }
    // updates counts every call, including those for other groups. A span may be empty or carry no
    // values, so both are checked before the first value is read.
    void onParamUpdate(const CAudioParamValueSpan& span) override
    {
        ++updates;
        if (span.group == 0 && span.firstElement == 0 && span.elementCount > 0 && span.values != nullptr)
            last = span.values[0];
    }
    int infos = 0;
    int updates = 0;
    // Starts at a value the tests never set in group 0, so an update that did not arrive is
    // noticed.
    double last = -1;
};

/// Reads "viz-data" bodies as the exchange does and counts the meter records by name.
class CountingProcessor : public CAudioInterfaceVizProcessor
{
public:
    void onStartViz() override {}
    void onStopViz() override {}
    void onClearClient() override {}
    // The body is an 8-byte time, then blocks of a record count, a name and that many records; a
    // count of 0 ends it. Records of other names have to be created too, because only that moves
    // the reader on to the next one.
    CError* onVizData(CMemoryReader& reader) override
    {
        double time = 0;
        if (CError* e = reader.read(&time, 8)) return e;
        ++replies;
        for (;;)
        {
            uint32_t count = 0;
            if (CError* e = reader.read(&count, 4)) return e;
            if (count == 0) return nullptr;
            CString name;
            if (CError* e = reader.readString(name)) return e;
            for (uint32_t i = 0; i < count; ++i)
            {
                CAudioVizData* record = nullptr;
                if (CError* e = CAudioVizData::create(reader, record)) return e;
                if (record != nullptr && name == "meter")
                {
                    // Values may repeat but not fall. A smaller one is counted and does not move
                    // lastValue: 5, 7, 6 gives lastValue 7 and outOfOrder 1.
                    auto* meter = dynamic_cast<CAudioVizDataMeter*>(record);
                    if (meter != nullptr && meter->value1 >= lastValue)
                        lastValue = meter->value1;
                    else if (meter != nullptr)
                        outOfOrder++;
                    ++records;
                }
                // Each record created here is released here, whatever its name, so nothing
                // outlives the call.
                qrvVizRelease(record);
            }
        }
    }
    CError* onExportSlotNames(CMemoryReader&) override { return nullptr; }
    int replies = 0;
    int records = 0;
    int outOfOrder = 0;
    double lastValue = -1;
};

// Builds one instance and lets the tests open editors on it. Editors and instance exchange
// messages only when pump() runs, so a test decides when an answer arrives.
class InterfaceLiveTest : public PITreeTest
{
protected:
    // The attributes starting with "^" refer to the other objects by name. Both collectors use the
    // same audio-env, whose lock the audio thread takes below, and the interface base reaches
    // parameters and meters through the two collectors.
    std::string instancePluginXml() const override
    {
        return "<audio:audio-env name=\"audio-env\"/>"
               "<audio:param-collector name=\"param-collector\" env=\"^audio-env\"/>"
               "<audio:viz-collector name=\"viz-collector\" env=\"^audio-env\" "
               "param-collector=\"^param-collector\"/>"
               "<audio:interface-base name=\"interface-base\" base-connector=\"^interface-base-connector\" "
               "param-collector=\"^param-collector\" viz-collector=\"^viz-collector\" "
               "undo-count-max=\"32\"/>";
    }
    std::string editorUiXml() const override
    {
        return "<audio:interface-client name=\"interface-client\" "
               "client-connector=\"^interface-client-connector\"/>";
    }

    void SetUp() override
    {
        // The collectors look their definitions up in a shared tree.
        paramTree();
        PITreeTest::SetUp();
        // A dynamic_cast gives null both for a missing object and for one of the wrong type; the
        // assertions below catch either before a test uses the pointer.
        params = dynamic_cast<CAudioParamCollector*>(instance->findObject(CString("plugin.param-collector")));
        viz = dynamic_cast<CAudioVizCollector*>(instance->findObject(CString("plugin.viz-collector")));
        env = dynamic_cast<CAudioEnv*>(instance->findObject(CString("plugin.audio-env")));
        ASSERT_NE(params, nullptr);
        ASSERT_NE(viz, nullptr);
        ASSERT_NE(env, nullptr);
        ASSERT_NE(instance->findObject(CString("plugin.interface-base")), nullptr);
        // Comes last, as it creates the parameter through params.
        gain = floatParam("plugin.gain", 0.5);
    }

    /// A parameter described like the tree's "gain" (-100 to 100), group 0 at a value.
    CAudioParam* floatParam(const char* name, double defaultValue)
    {
        CAudioParam* p = params->getParam(CString(name));
        {
            SParamLock lock;
            qrvParamLock(lock, p, nullptr);
            SParamChangeContext context;
            p->setInfo(&treeInfo("shared::defs.gain"), &lock, &context);
            // The lock has to be released before the setValue below, which is given no lock and
            // takes its own.
            qrvParamUnlock(lock);
        }
        const double d[] = {defaultValue};
        CAudioParamValueSpan span;
        // Writes the values that groups without any of their own fall back to; truncate cuts the
        // list to this one value.
        span.group = kParamAllGroups;
        span.elementCount = 1;
        span.truncate = 1;
        span.values = d;
        SParamChangeContext now{nullptr, nullptr, 1};
        p->setValue(span, nullptr, &now);
        return p;
    }

    // The span only points at the caller's value, which therefore has to outlive it. That is why
    // the tests name their values instead of passing literals. Group and first element keep their
    // defaults, so it addresses element 0 of group 0.
    static CAudioParamValueSpan one(const double& value)
    {
        CAudioParamValueSpan span;
        span.elementCount = 1;
        span.values = &value;
        return span;
    }

    /// The main thread's tick: the instance's deferred changes, then the editors' polls.
    void pump()
    {
        // The order matters: changes made on the audio thread are delivered first, so the polls
        // after it can pick them up in the same tick. The loop runs last, for whatever the polls
        // left to do.
        params->deliverAudioChanges();
        for (CObject* editor : editors)
            qrvFreeError(clientConnector(editor)->poll());
        loop->runUntilIdle();
    }

    // Null when the editor has no such object. The client belongs to the editor, so callers do not
    // free it.
    static CAudioInterfaceClient* clientOf(CObject* editor)
    {
        return dynamic_cast<CAudioInterfaceClient*>(editor->findObject(CString("ui.interface-client")));
    }

    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParam* gain = nullptr;
};

TEST_F(InterfaceLiveTest, StartUpAnswersReplaceTheDefaults)
{
    CAudioInterfaceClient* client = clientOf(openEditor(""));
    ASSERT_NE(client, nullptr);
    // The client's own default is 2 groups and the instance reports 1, so the change seen after
    // pump() proves that the answer arrived.
    EXPECT_EQ(client->groupCount(), 2u);
    pump();
    // The base reports one channel and one group until the instance gives it a provider.
    EXPECT_EQ(client->internalChannelCount(), 1u);
    EXPECT_EQ(client->groupCount(), 1u);
    EXPECT_EQ(client->inChannelCount(), 1u);
    EXPECT_EQ(client->outChannelCount(), 1u);
    EXPECT_EQ(client->sidechainChannelCount(), 0u);
    EXPECT_EQ(client->sampleRate(), 44100.0);
    EXPECT_EQ(client->sampleRateSerial(), 1u);
    ASSERT_GE(client->undoHistory().count(), 1);
    EXPECT_EQ(piUtf8(*client->undoHistory()[0]), "Undo history start");
}

TEST_F(InterfaceLiveTest, AChangeComesBackAsAnUpdateOnTheNextPoll)
{
    CAudioInterfaceClient* client = clientOf(openEditor(""));
    LastValueListener listener;
    const uint32_t id = client->addParamListener(CString("plugin.gain"), &listener);
    // Adding a listener only sends the request; the description and the first value come with the
    // next poll.
    EXPECT_EQ(listener.infos, 0);
    pump();
    EXPECT_EQ(listener.infos, 1);
    EXPECT_EQ(listener.last, 0.5);

    const double value = 0.75;
    client->changeParam(id, one(value), kPINoUndoId);
    // The instance's parameter has the new value at once, before any poll. The editor's listener
    // hears of it only in the pump() below, and exactly once.
    EXPECT_EQ(gain->getValues().getValue(0, 0), 0.75);
    const int before = listener.updates;
    pump();
    EXPECT_EQ(listener.updates, before + 1);
    EXPECT_EQ(listener.last, 0.75);

    // A second editor of the same instance hears the change made through the first.
    CAudioInterfaceClient* other = clientOf(openEditor(""));
    LastValueListener watcher;
    other->addParamListener(CString("plugin.gain"), &watcher);
    pump();
    // 0.5, 0.75 and 0.125 are exact in binary, so comparing them for equality is sound.
    const double next = 0.125;
    client->changeParam(id, one(next), kPINoUndoId);
    pump();
    EXPECT_EQ(watcher.last, 0.125);
}

// Two threads work on one parameter: the audio thread writes group 0 and adds a meter record per
// block, while the main thread writes group 1, requests and polls. In the end the newest value and
// the newest record must have arrived, with no record out of order.
TEST_F(InterfaceLiveTest, AudioThreadChangesAndRecordsWhileTheEditorRequestsAndPolls)
{
    CAudioInterfaceClient* client = clientOf(openEditor(""));
    LastValueListener listener;
    const uint32_t id = client->addParamListener(CString("plugin.gain"), &listener);
    CountingProcessor processor;
    client->setVizProcessor(&processor);
    client->addVizListener(kVizNoExportSlot, CString("meter"));
    SVizSlot* slot = viz->getSlot(CString("meter"));
    ASSERT_NE(slot, nullptr);
    // Lets the start-up messages and both listeners get through before the thread begins.
    pump();

    // Block n sets gain to n * 0.01, so the last value is 60, inside the range of -100 to 100.
    // Clamping never alters a value.
    constexpr int kBlocks = 6000;
    // blocks tells the main thread how far the audio thread has come, polls lets the audio thread
    // wait for the editor, and stop ends such a wait.
    std::atomic<int> blocks{0};
    std::atomic<int> polls{0};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            CAudioThreadScope mark;
            SParamChangeContext none;
            for (int n = 1; n <= kBlocks; ++n)
            {
                viz->runPendingUpdate();
                const double value = double(n) * 0.01;
                gain->setValue(one(value), nullptr, &none);
                auto* meter = new CAudioVizDataMeter();
                meter->value1 = double(n);
                {
                    // blockTime belongs to the shared environment, so it is written and read back
                    // under the lock. The braces release the lock before the record is added.
                    CAudioEnvLock hold(env);
                    env->blockTime = double(n) * 0.001;
                    meter->time = env->blockTime;
                }
                viz->addData(slot, meter);
                // Stored last, so once the main thread sees block n, its value and its record have
                // already been handed over.
                blocks.store(n);
                // Every 32 blocks the host waits for the editor's next poll, as real block periods
                // would: the backlog stays bounded.
                if ((n & 31) == 0)
                {
                    // Waits for the counter to move on from the value just read. The last wait is
                    // at block 5984, as 6000 is not a multiple of 32, and the main loop is still
                    // polling then.
                    const int seen = polls.load();
                    while (polls.load() == seen && !stop.load())
                        std::this_thread::yield();
                }
            }
            qrvMemFlushThreadCache();
        });

    // The editor: requests data, changes another parameter element now and then, and polls.
    int requests = 0;
    while (blocks.load() < kBlocks)
    {
        client->requestVizData(60);
        ++requests;
        // Every 16th request writes to group 1 of the same parameter. Both threads thus compete
        // for it, while the listener's last value, which follows group 0 only, still comes from
        // the audio thread.
        if ((requests & 15) == 0)
        {
            const double editorValue = -1.0;
            CAudioParamValueSpan span = one(editorValue);
            span.group = 1;
            client->changeParam(id, span, kPINoUndoId);
        }
        pump();
        // Raised after the poll and not before it, so a waiting audio thread goes on only when a
        // full tick is done.
        polls.fetch_add(1);
    }
    stop.store(true);
    // After the join nothing new can be added, so one more request and tick fetch whatever the
    // loop had not collected yet.
    audio.join();
    client->requestVizData(60);
    pump();

    EXPECT_GT(requests, 0);
    // Computed the same way as in the thread, so the rounding is the same and the values can be
    // compared exactly.
    EXPECT_EQ(listener.last, double(kBlocks) * 0.01);
    // Several changes may reach the editor as one update, so the number of updates is not fixed.
    EXPECT_GT(listener.updates, 1);
    EXPECT_EQ(processor.lastValue, double(kBlocks));
    EXPECT_EQ(processor.outOfOrder, 0);
    EXPECT_GT(processor.records, 0);
    // Fewer records than blocks are allowed; more would mean that one was delivered twice.
    EXPECT_LE(processor.records, kBlocks);
    // The processor is a local of this test and the client outlives it, so the client has to let
    // go of it here.
    client->setVizProcessor(nullptr);
}

} // namespace
} // namespace qrvtest
