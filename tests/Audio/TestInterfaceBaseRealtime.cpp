// Parameter notifications of the interface base for changes made on the audio thread: the audio
// thread only records them, without any allocation; the main thread's tick queues the messages for
// the client. Safe beside the editor's requests on another thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "InterfaceBaseTestSupport.h"
#include "Other/CParamInterfaceUni.h"

namespace qrvtest
{
namespace
{

class RealtimeBaseTest : public InterfaceBaseTest
{
public:
    void SetUp() override
    {
        InterfaceBaseTest::SetUp();
        uni = static_cast<CParamInterfaceBaseConnectorUni*>(
            build("uni-connector", "other:param-interface-base-connector-uni", {}));
        ASSERT_NE(uni, nullptr);
        uniBase = static_cast<GestureBase*>(build("uni-base", "test:gesture-interface-base",
                                                  {{"base-connector", "^uni-connector"},
                                                   {"param-collector", "^param-collector"},
                                                   {"undo-count-max", "32"}}));
        ASSERT_NE(uniBase, nullptr);
        client = uni->addClient(nullptr);
        ASSERT_EQ(client, 0u);
        CError* e = sendUni(buildRequest("listen-param",
                                         [](CParamInterfaceMessageWriter& w)
                                         {
                                             w.writeString(CString("plugin.modMain.gain"));
                                             w.writeU32(1);
                                         }));
        ASSERT_EQ(e, nullptr) << message(e);
        drain();
    }

    CError* sendUni(const SParamInterfaceMessage& m)
    {
        CMemoryReader reader(m.data, int32_t(m.size));
        return uni->processClientData(reader);
    }
    /// Takes the client's queue; returns the names in order, and with `spans` how many spans each
    /// "update-param" carries (0 for other messages).
    std::vector<std::string> drain(std::vector<int>* spans = nullptr)
    {
        std::vector<std::string> out;
        SParamInterfaceMessage m;
        while (uni->popMessage(client, m))
        {
            out.push_back(utf8(CParamInterface::messageName(m)));
            if (spans == nullptr) continue;
            int n = 0;
            CMemoryReader r(m.data, int32_t(m.size));
            CString name;
            uint32_t id = 0;
            qrvFreeError(r.readString(name));
            qrvFreeError(CParamInterface::readU32(r, id));
            while (out.back() == "update-param" && r.bytesLeft() > 0)
            {
                CAudioParamValueSpan span;
                CAudioParamValueSpan::SHolder holder;
                CError* e = span.load(r, holder, nullptr);
                EXPECT_EQ(e, nullptr) << message(e);
                if (e != nullptr) break;
                ++n;
            }
            spans->push_back(n);
        }
        return out;
    }
    /// What the collector delivers when a change of the gain closes.
    void notifyGain(uint32_t group, double v)
    {
        const double values[1] = {v};
        CAudioParamValueSpan span;
        span.group = group;
        span.elementCount = 1;
        span.truncate = 1;
        span.values = values;
        SParamChangeEvent event;
        event.param = param("gain");
        event.span = &span;
        collector->notifyChange(event);
    }

    CParamInterfaceBaseConnectorUni* uni = nullptr;
    GestureBase* uniBase = nullptr;
    uint32_t client = 0;
};

TEST_F(RealtimeBaseTest, NotificationsOnTheAudioThreadAllocateNothingOnceWarm)
{
    CAudioParam* gain = param("gain");
    auto round = [&](bool count)
    {
        {
            CAudioThreadScope audio;
            if (count) startCountingAudioThreadAllocs();
            for (int i = 0; i < 64; ++i)
                notifyGain(i % 4 == 3 ? kParamAllGroups : uint32_t(i % 3), double(i));
            if (count)
            {
                // Not even from the pools: the messages are made on the main thread.
                EXPECT_EQ(audioThreadAllocs(), 0u);
                stopCountingAudioThreadAllocs();
            }
        }
        EXPECT_TRUE(drain().empty());
        collector->deliverAudioChanges();
        // Every change arrives: groups 0 to 2 of the listener one after another, so joined in one
        // update, then the whole-content change as its own description update.
        std::vector<int> spans;
        const std::vector<std::string> names = drain(&spans);
        ASSERT_EQ(names.size(), 32u);
        for (size_t k = 0; k < names.size(); ++k)
        {
            EXPECT_EQ(names[k], k % 2 == 0 ? "update-param" : "update-param-info") << k;
            EXPECT_EQ(spans[k], k % 2 == 0 ? 3 : 0) << k;
        }
    };
    ASSERT_NE(gain, nullptr);
    round(false);
    round(false);
    round(true);
}

TEST_F(RealtimeBaseTest, AudioThreadNotifiesWhileTheEditorRequestsAndDrains)
{
    std::atomic<bool> stop{false};
    std::atomic<int> notified{0};
    std::thread audio(
        [&]
        {
            CAudioThreadScope mark;
            while (!stop.load())
            {
                notifyGain(uint32_t(notified.load() % 2), 1.0);
                notified.fetch_add(1);
                // One change per block: a notifier's walk mutex is not fair, and a thread that
                // notifies without pause could keep the editor's own notifications waiting.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    int received = 0;
    for (int i = 0; i < 200; ++i)
    {
        const uint32_t id = 2 + uint32_t(i % 5);
        CError* e = sendUni(buildRequest("listen-param",
                                         [&](CParamInterfaceMessageWriter& w)
                                         {
                                             w.writeString(CString("plugin.modMain.gain"));
                                             w.writeU32(id);
                                         }));
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        const std::vector<double> v{double(i % 40)};
        e = sendUni(buildRequest("change-param",
                                 [&](CParamInterfaceMessageWriter& w)
                                 {
                                     w.writeU32(1);
                                     w.writeU32(0xFFFFFFFF);
                                     w.field(floatSpan(0, 0, v, true).save(w.stream()));
                                 }));
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        e = sendUni(buildRequest("unlisten-param", [&](CParamInterfaceMessageWriter& w) { w.writeU32(id); }));
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        collector->deliverAudioChanges();
        std::vector<int> spans;
        const std::vector<std::string> names = drain(&spans);
        for (size_t k = 0; k < names.size(); ++k)
        {
            EXPECT_TRUE(names[k] == "update-param" || names[k] == "update-param-info") << names[k];
            received += std::max(spans[k], 1);
        }
    }
    while (notified.load() < 100)
        std::this_thread::yield();
    stop = true;
    audio.join();
    collector->deliverAudioChanges();
    std::vector<int> spans;
    drain(&spans);
    for (int n : spans)
        received += std::max(n, 1);
    // One span or description at least per record (updates of one listener one after another
    // travel joined); a change the full ring could not hold was coalesced.
    EXPECT_GE(received + int(collector->getNotifyOverflowCount()), notified.load());
    EXPECT_EQ(uniBase->getParamListenerCount(), 1);
}

} // namespace
} // namespace qrvtest
