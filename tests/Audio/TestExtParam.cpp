// Host parameters: a small list of the product's entries over the test descriptions, a fake host
// bridge that checks it is called outside every parameter lock, and the real-time path of host
// automation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounting.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "CollectorTestSupport.h"
#include "ParamTreeSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

/// Records what reaches the host; every call must come with no parameter lock and no batch open.
class CFakeHostBridge : public CAudioExtParamHostBridge
{
public:
    void setHostParamValue(uint32_t hostIndex, double normalized) override
    {
        calls.push_back({hostIndex, normalized});
        EXPECT_EQ(collector->getBatchDepth(), 0);
        // A lock still held by this thread would keep another thread out.
        for (CAudioParam* p : watched)
        {
            bool free = false;
            std::thread probe(
                [&]
                {
                    free = p->tryLockValueMutex();
                    if (free) p->unlockValueMutex();
                });
            probe.join();
            EXPECT_TRUE(free) << "host told while " << utf8(p->getName()) << " is locked";
        }
    }
    struct SCall
    {
        uint32_t index;
        double value;
    };
    CAudioParamCollector* collector = nullptr;
    std::vector<CAudioParam*> watched;
    std::vector<SCall> calls;
};

/// Counts the change notifications of one parameter.
class CChangeCounter : public CUpdateListener
{
public:
    ~CChangeCounter() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord*) override { ++count; }
    int count = 0;
};

struct SEntry
{
    const char* extName;
    const char* param;
    int element;
};

// A few entries of the product's list, in its order: enum-enable, enum, freq, gain (both bands),
// percent, and the output gain whose range is -16..16 dB.
const SEntry kEntries[] = {
    {"Bypass", "bypass-enable", 0}, {"Oversmp", "oversampling", 0}, {"XFreq", "xover-freq", 0},
    {"VGainL", "valve-pregain", 0}, {"VGainH", "valve-pregain", 1}, {"VFXL", "valve-fx", 0},
    {"OGainL", "outgain", 0},       {"OGainH", "outgain", 1},
};

class ExtParam : public CollectorTest
{
protected:
    void SetUp() override
    {
        paramTree();
        CollectorTest::SetUp();
        for (const SEntry& entry : kEntries)
            bind(entry.param);
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(CString("audio:ext-param-list"), CString("ext-param-list"), &made), nullptr);
        list = dynamic_cast<CAudioExtParamList*>(made);
        ASSERT_NE(list, nullptr);
        for (const SEntry& entry : kEntries)
        {
            CAudioExtParam* ext = nullptr;
            ASSERT_EQ(addExt(entry.extName, (std::string("plugin.modMain.") + entry.param).c_str(),
                             entry.element, &ext),
                      "");
        }
        bridge.collector = collector;
        for (int32_t i = 0; i < list->count(); ++i)
        {
            list->get(i)->setHostIndex(uint32_t(i));
            list->get(i)->setHostBridge(&bridge);
        }
    }
    void TearDown() override
    {
        stopCountingAudioThreadAllocs();
        CollectorTest::TearDown();
    }

    /// The live parameter "plugin.modMain.<name>" bound to the description "host.<name>".
    CAudioParam* bind(const char* name)
    {
        CAudioParam* p = collector->getParam(CString((std::string("plugin.modMain.") + name).c_str()));
        SParamChangeContext now{nullptr, nullptr, 1};
        p->setInfo(&treeInfo((std::string("host.") + name).c_str()), nullptr, &now);
        bridge.watched.push_back(p);
        return p;
    }

    /// Adds and initialises a host parameter; the first line of the error, or "".
    std::string addExt(const char* extName, const char* param, int element, CAudioExtParam** out,
                       int group = 0)
    {
        CObject* made = nullptr;
        CError* e = list->addChild(CString("audio:ext-param"), CString("ext-param"), &made);
        if (e != nullptr) return message(e);
        for (auto [name, value] :
             {std::pair<const char*, std::string>{"param-collector", "^^param-collector"},
              {"ext-name", extName},
              {"param-name", param},
              {"element-index", std::to_string(element)},
              {"group", std::to_string(group)}})
            qrvFreeError(made->setAttributeText(CString(name), CString(value.c_str()), true));
        *out = dynamic_cast<CAudioExtParam*>(made);
        return message(made->init());
    }

    CAudioExtParam* ext(const char* extName)
    {
        for (int32_t i = 0; i < list->count(); ++i)
            if (utf8(list->get(i)->getExtName()) == extName) return list->get(i);
        ADD_FAILURE() << extName;
        return nullptr;
    }
    CAudioParam* param(const char* name)
    {
        return collector->getParam(CString((std::string("plugin.modMain.") + name).c_str()));
    }
    /// Value position 0 of the element's current plain value.
    static double plain(CAudioParam* p, uint32_t group, uint32_t element)
    {
        return p->getValues().readValue(group, element, 0);
    }
    static double dB(double gain) { return 20.0 * std::log10(gain); }

    CAudioExtParamList* list = nullptr;
    CFakeHostBridge bridge;
};

TEST_F(ExtParam, ListKeepsTheHostOrderAndOnlyHostParameters)
{
    ASSERT_EQ(list->count(), int32_t(std::size(kEntries)));
    for (int32_t i = 0; i < list->count(); ++i)
        EXPECT_EQ(utf8(list->get(i)->getExtName()), kEntries[i].extName);
    CObject* other = add(list, "not-a-host-parameter", "core:object");
    EXPECT_EQ(list->count(), int32_t(std::size(kEntries)));
    CAudioExtParam* second = list->get(1);
    list->removeChild(second);
    EXPECT_EQ(list->count(), int32_t(std::size(kEntries)) - 1);
    EXPECT_EQ(utf8(list->get(1)->getExtName()), "XFreq");
    second->destroy();
    other->destroy();
}

TEST_F(ExtParam, ConvertersAndDefaults)
{
    // Set values through the host, then read what the parameter holds.
    ext("Bypass")->setNormalizedValue(0.6);
    EXPECT_EQ(plain(param("bypass-enable"), 0, 0), 1.0); // the enum rounds
    ext("Bypass")->setNormalizedValue(0.0);
    ext("Bypass")->setNormalizedValue(1.7);
    EXPECT_EQ(plain(param("bypass-enable"), 0, 0), 1.0);
    EXPECT_EQ(ext("Bypass")->getNormalized(), 1.0);
    ext("Bypass")->setNormalizedValue(std::nan(""));
    EXPECT_EQ(plain(param("bypass-enable"), 0, 0), 0.0);

    ext("XFreq")->setNormalizedValue(0.5);
    EXPECT_NEAR(plain(param("xover-freq"), 0, 0), std::sqrt(40.0 * 8000.0), 1e-9); // about 565.7 Hz

    const struct
    {
        const char* extName;
        double normalizedDefault;
        const char* label;
    } defaults[] = {
        {"Bypass", 0.0, ""},
        {"Oversmp", 0.25, ""},
        {"XFreq", std::log(700.0 / 40.0) / std::log(200.0), "Hz"},
        {"VGainH", 12.0 / 60.0, "dB"},
        {"VFXL", 0.4, "%"},
        {"OGainL", 0.5, "dB"}, // -16..16 dB, default 0
    };
    for (const auto& c : defaults)
    {
        EXPECT_NEAR(ext(c.extName)->getNormalizedDefault(), c.normalizedDefault, 1e-12) << c.extName;
        EXPECT_EQ(utf8(ext(c.extName)->getLabel()), c.label) << c.extName;
    }

    CAudioExtParam* oversampling = ext("Oversmp");
    EXPECT_EQ(utf8(oversampling->normalizedToText(0.5)), "2X");
    EXPECT_EQ(utf8(oversampling->normalizedToText(7.0)), "8X");
    EXPECT_EQ(oversampling->textToNormalized(CString("4x")), 0.75);
    EXPECT_EQ(oversampling->textToNormalized(CString("no such")), 0.25);

    ext("OGainH")->setNormalizedValue(1.0);
    EXPECT_NEAR(dB(plain(param("outgain"), 0, 1)), 16.0, 1e-9);
    EXPECT_NEAR(ext("OGainL")->textToNormalized(CString("-16")), 0.0, 1e-12);
    EXPECT_NEAR(ext("OGainL")->textToNormalized(CString("99")), 1.0, 1e-12);
}

TEST_F(ExtParam, HostChangeFillsMissingElementsInOneChange)
{
    CAudioParam* gain = param("valve-pregain");
    // Group 0 empty: the description's defaults remain, no element is held.
    SParamChangeContext now{nullptr, nullptr, 1};
    const std::vector<double> none;
    gain->setValue(floatSpan(0, 0, none, true), nullptr, &now);
    ASSERT_EQ(gain->getValues().getElementCount(0), 0);
    CChangeCounter changes;
    changes.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(gain)));
    bridge.calls.clear();

    ext("VGainH")->setNormalizedValue(0.5);
    EXPECT_EQ(changes.count, 1);
    ASSERT_EQ(gain->getValues().getElementCount(0), 2);
    EXPECT_NEAR(dB(plain(gain, 0, 0)), 0.0, 1e-9);
    EXPECT_NEAR(dB(plain(gain, 0, 1)), 18.0, 1e-9);
    // The other band's host parameter saw its element written; the changer does not echo.
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].index, 3u);
    EXPECT_NEAR(bridge.calls[0].value, 0.2, 1e-12);
    // The audio side gets it as a pending change.
    SParamPendingList* pending = collector->takePendingChanges();
    EXPECT_NE(pending, nullptr);
    collector->applyPendingChanges(pending);
    qrvDelete(pending);
    EXPECT_NEAR(dB(gain->getAudioValues().readValue(0, 1, 0)), 18.0, 1e-9);
}

TEST_F(ExtParam, ChangesFromElsewhereReachTheHost)
{
    CAudioParam* gain = param("outgain");
    const double up6 = std::pow(10.0, 6.0 / 20.0);
    const double n6 = (6.0 + 16.0) / 32.0;
    struct SCase
    {
        const char* what;
        CAudioParamValueSpan span;
        const void* source;
        std::vector<uint32_t> told; // host indices, in order
    };
    const std::vector<double> one{up6};
    const std::vector<double> two{up6, up6};
    CAudioExtParam* low = ext("OGainL");
    const auto span = [](uint32_t group, uint32_t first, const std::vector<double>& values, bool truncate)
    { return floatSpan(group, first, values, truncate); };
    const SCase cases[] = {
        {"other group", span(3, 0, two, false), nullptr, {}},
        {"element 1 only", span(0, 1, one, false), nullptr, {7}},
        {"both elements", span(0, 0, two, false), nullptr, {6, 7}},
        {"by the low host parameter", span(0, 0, two, false), low, {7}},
        // Cutting the group to one element changes element 1 back to its default.
        {"truncated below element 1", span(0, 0, one, true), nullptr, {6, 7}},
        // A whole new content (its defaults included) moves every host parameter of the parameter.
        {"all groups", span(kParamAllGroups, 0, two, true), nullptr, {6, 7}},
        {"all groups by the low host parameter", span(kParamAllGroups, 0, two, true), low, {6, 7}},
    };
    for (const SCase& c : cases)
    {
        SParamChangeContext none;
        const std::vector<double> unity{1.0, 1.0};
        gain->setValue(floatSpan(0, 0, unity, true), nullptr, &none);
        gain->setValue(floatSpan(3, 0, unity, true), nullptr, &none);
        bridge.calls.clear();
        CAudioParamValueSpan s = c.span;
        s.source = c.source;
        gain->setValue(s, nullptr, &none);
        std::vector<uint32_t> told;
        for (const auto& call : bridge.calls)
            told.push_back(call.index);
        std::sort(told.begin(), told.end()); // listeners run in no set order
        EXPECT_EQ(told, c.told) << c.what;
        for (const auto& call : bridge.calls)
        {
            const double expected =
                std::string(c.what).find("truncated") != std::string::npos && call.index == 7 ? 0.5 : n6;
            EXPECT_NEAR(call.value, expected, 1e-12) << c.what;
            EXPECT_NEAR(list->get(int32_t(call.index))->getNormalized(), expected, 1e-12) << c.what;
        }
    }
    // A host change of one band reaches the host only through the other host parameters.
    bridge.calls.clear();
    ext("OGainH")->setNormalizedValue(0.25);
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_EQ(ext("OGainH")->getNormalized(), 0.25);
}

TEST_F(ExtParam, ChangesInsideALockWaitForItsEnd)
{
    CAudioParam* fx = param("valve-fx");
    SParamLock lock;
    qrvParamLock(lock, fx, nullptr);
    SParamChangeContext none;
    const std::vector<double> value{0.9};
    fx->setValue(floatSpan(0, 0, value), &lock, &none);
    EXPECT_TRUE(bridge.calls.empty());
    qrvParamUnlock(lock);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].index, 5u);
    EXPECT_NEAR(bridge.calls[0].value, 0.9, 1e-12);
}

TEST_F(ExtParam, StartUpFailures)
{
    const struct
    {
        const char* extName;
        int element;
        int group;
        const char* message;
    } cases[] = {
        {"Bypass12", 0, 0, "Externalized parameter name 'Bypass12' is too long"},
        {"", 0, 0, "Externalized parameter name '' is too long"},
        {"Elem", -1, 0, "Invalid group '0' or element index '-1' of externalized parameter 'Elem'"},
        {"Group", 0, 9999, "Invalid group '9999' or element index '0' of externalized parameter 'Group'"},
    };
    for (const auto& c : cases)
    {
        CAudioExtParam* made = nullptr;
        EXPECT_EQ(addExt(c.extName, "plugin.modMain.outgain", c.element, &made, c.group), c.message);
    }
    CAudioExtParam* seven = nullptr;
    EXPECT_EQ(addExt("Bypass1", "plugin.modMain.outgain", 0, &seven), "");
    CObject* made = nullptr;
    ASSERT_EQ(list->addChild(CString("audio:ext-param"), CString("ext-param"), &made), nullptr);
    qrvFreeError(made->setAttributeText(CString("ext-name"), CString("X"), true));
    EXPECT_NE(message(made->init()), "");
}

TEST_F(ExtParam, WithoutDescription)
{
    CAudioExtParam* bare = nullptr;
    ASSERT_EQ(addExt("Bare", "plugin.modMain.undescribed", 0, &bare), "");
    EXPECT_EQ(bare->getNormalizedDefault(), 0.5);
    EXPECT_EQ(bare->textToNormalized(CString("1")), 0.5);
    EXPECT_EQ(utf8(bare->normalizedToText(0.3)), "");
    EXPECT_EQ(utf8(bare->getLabel()), "");
    bare->setNormalizedValue(0.3);
    EXPECT_EQ(bare->getNormalized(), 0.3);
    EXPECT_EQ(collector->takePendingChanges(), nullptr);
}

TEST_F(ExtParam, AutomationOnTheAudioThreadAllocatesNothingAndLocksOnlyItsParameter)
{
    env->processing = 1;
    std::vector<CAudioExtParam*> all;
    for (int32_t i = 0; i < list->count(); ++i)
        all.push_back(list->get(i));
    auto block = [&](int n)
    {
        CAudioThreadScope mark;
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->setNormalizedValue(double((n + int(i)) % 17) / 16.0);
        SParamPendingList* pending = collector->takePendingChanges();
        collector->applyPendingChanges(pending);
        qrvDelete(pending);
    };
    for (int n = 0; n < 64; ++n)
        block(n);
    bridge.calls.clear();
    startCountingAudioThreadAllocs();
    const uint64_t mutexesBefore = qrvAudioThreadMutexCount();
    for (int n = 0; n < 1000; ++n)
        block(n);
#if !QRV_POOL_SYSTEM_ALLOC
    // The list that takePendingChanges hands out comes from the pools; where the pools pass every
    // block to the system (sanitizer builds) there is nothing to count.
    EXPECT_EQ(audioThreadAllocs(), 0u);
#endif
    // One lock per host change: its parameter's.
    EXPECT_EQ(qrvAudioThreadMutexCount() - mutexesBefore, 1000u * all.size());
    // Each host change touches its own element only: nothing goes back to the host.
    EXPECT_TRUE(bridge.calls.empty());
}

} // namespace

namespace
{

TEST_F(ExtParam, AutomationAndEditorChangesLeaveTheCachedValueInStep)
{
    CAudioParam* gain = param("outgain");
    CAudioExtParam* low = ext("OGainL");
    bridge.watched.clear(); // the probes would only slow the race down
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            SParamChangeContext none;
            for (int n = 0; n < 3000; ++n)
            {
                const std::vector<double> values{std::pow(10.0, double(n % 33 - 16) / 20.0), 1.0};
                gain->setValue(floatSpan(n % 5 == 0 ? kParamAllGroups : 0, 0, values, n % 5 == 0), nullptr,
                               &none);
            }
            done.store(true);
        });
    int changes = 0;
    while (!done.load() || changes < 100)
    {
        CAudioThreadScope mark;
        low->setNormalizedValue(double(changes % 11) / 10.0);
        ++changes;
    }
    editor.join();
    // Host notifications that the block thread's locks held back go out at the main thread's tick.
    collector->deliverAudioChanges();
    const CAudioParamInfo& info = *gain->getInfo();
    const double expected =
        info.getConverter(0)->valueToNormalized(info, 0, gain->getValues().readValue(0, 0, 0));
    EXPECT_NEAR(low->getNormalized(), expected, 1e-9);
    // The editor's changes reached the host for both bands; the high band always held 0 dB.
    int high = 0;
    for (const auto& call : bridge.calls)
        if (call.index == 7)
        {
            ++high;
            EXPECT_NEAR(call.value, 0.5, 1e-9);
        }
    // Block-thread changes that the ring could not hold reach each listener of the parameter once
    // more, from nobody in particular.
    EXPECT_GE(high, 3000);
    EXPECT_LE(high, collector->getNotifyOverflowCount() > 0 ? 3001 : 3000);
}

} // namespace
