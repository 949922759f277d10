// Shared parameters: a parameter mirrored both ways into an application-data record of a store in a
// temporary folder; writes never happen on the thread that runs the blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "CollectorTestSupport.h"
#include "Core/CAppData.h"
#include "tests/Core/TestEnv.h"

namespace
{

using namespace qrv;
using namespace qrvtest;
namespace fs = std::filesystem;

using qrv::test::EnvOverride;

/// Notes the thread of every write announced for one record.
class CWriteWatcher : public CUpdateListener
{
public:
    ~CWriteWatcher() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord*) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        announced.notify_all();
    }
    std::vector<std::thread::id> writes()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return threads;
    }
    /// The writes once `count` of them are announced, or as many as came within the time limit. A
    /// store makes a written record readable before it announces it, so a reader of the store cannot
    /// tell when the announcement has come: this waits for the announcement itself.
    std::vector<std::thread::id> waitForWrites(size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        announced.wait_for(hold, std::chrono::seconds(30), [&] { return threads.size() >= count; });
        return threads;
    }
    std::mutex mutex;
    std::condition_variable announced;
    std::vector<std::thread::id> threads;
};

class ParamShared : public CollectorTest
{
protected:
    ParamShared()
        : root(fs::temp_directory_path() / ("qrv-shared-" + std::to_string(getpid()))),
          config("XDG_CONFIG_HOME", (root / "config").string()), home("HOME", (root / "home").string())
    {
    }
    ~ParamShared() override { fs::remove_all(root); }

    void SetUp() override
    {
        CollectorTest::SetUp();
        store = std::make_unique<CAppDataLocal>(CString("QrvTest"), CString("Effects"), CString("Shared"));
    }
    void TearDown() override
    {
        watcher.setNotifier(nullptr, 0);
        // The collector's shared parameters detach from the store when the tree goes.
        CollectorTest::TearDown();
        store.reset();
    }

    void describe(CAudioParamInfo& info, uint32_t dataType, const char* defValues)
    {
        info.elementSize = 1;
        info.dataType = dataType;
        info.name = CString("plugin.shared");
        if (dataType == kParamDataFloat)
        {
            // Set directly: parsing would go through whatever converter access another test installed.
            const double value = qrvStringToDouble(CString(defValues));
            info.defValues.setValues(floatSpan(kParamAllGroups, 0, {value}, true));
            return;
        }
        CError* e = info.defValues.parseDefValues(CString(defValues), info);
        ASSERT_EQ(e, nullptr) << errorLines(e)[0];
    }

    CAudioParam* share(const CAudioParamInfo& info, const char* dataName)
    {
        CAudioParam* p = collector->getParam(CString("plugin.shared"));
        SParamChangeContext now{nullptr, nullptr, 1};
        p->setInfo(&info, nullptr, &now);
        name = CString(dataName);
        watcher.setNotifier(store.get(), qrvAppDataNameKey(name));
        collector->addSharedParam(CString("plugin.shared"), store.get(), name);
        return p;
    }

    std::string stored() { return utf8(qrvAppDataGetString(store.get(), name, CString("<none>"))); }

    fs::path root;
    EnvOverride config;
    EnvOverride home;
    std::unique_ptr<CAppDataLocal> store;
    CWriteWatcher watcher;
    CString name;
};

TEST_F(ParamShared, StringParameterMirrorsBothWays)
{
    CAudioParamInfo info;
    describe(info, kParamDataString, "dflt");
    CAudioParam* p = share(info, "shared-text");
    // No record: the default text is set, and nothing is written at start-up.
    EXPECT_EQ(utf8(p->getStringValue(0, 0)), "dflt");
    EXPECT_EQ(stored(), "<none>");
    EXPECT_TRUE(watcher.writes().empty());

    // The write is left to the store writer: the change holds the parameter's lock.
    SParamChangeContext none;
    p->setStringValue(0, 0, CString("hello"), nullptr, nullptr, &none);
    const std::vector<std::thread::id> writes = watcher.waitForWrites(1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0], std::this_thread::get_id());
    EXPECT_EQ(stored(), "hello");

    // A record written by someone else reaches the parameter and is not written back.
    qrvAppDataSetString(store.get(), name, CString("external"), nullptr);
    EXPECT_EQ(utf8(p->getStringValue(0, 0)), "external");
    EXPECT_EQ(watcher.writes().size(), 2u);
}

TEST_F(ParamShared, ChangesOnTheBlockThreadAreWrittenElsewhere)
{
    CAudioParamInfo info;
    describe(info, kParamDataString, "dflt");
    CAudioParam* p = share(info, "shared-host");
    std::thread::id blockThread;
    std::thread block(
        [&]
        {
            CAudioThreadScope mark;
            blockThread = std::this_thread::get_id();
            SParamChangeContext none;
            p->setStringValue(0, 0, CString("from-host"), nullptr, nullptr, &none);
            qrvMemFlushThreadCache();
        });
    block.join();
    // Listeners hear of block-thread changes at the main thread's next tick.
    EXPECT_TRUE(watcher.writes().empty());
    collector->deliverAudioChanges();
    // The store writer runs on its own thread; the announcement follows the write.
    std::vector<std::thread::id> writes = watcher.waitForWrites(1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(stored(), "from-host");
    EXPECT_NE(writes[0], blockThread);
    EXPECT_NE(writes[0], std::this_thread::get_id());

    // A later change on the block thread is written too, by the same writer.
    std::thread again(
        [&]
        {
            CAudioThreadScope mark;
            SParamChangeContext none;
            p->setStringValue(0, 0, CString("from-host-2"), nullptr, nullptr, &none);
            qrvMemFlushThreadCache();
        });
    again.join();
    collector->deliverAudioChanges();
    writes = watcher.waitForWrites(2);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(stored(), "from-host-2");
    EXPECT_EQ(writes[1], writes[0]);
}

TEST_F(ParamShared, FloatParameterGoesThroughItsConverter)
{
    CAudioParamConverterReal converter;
    qrvFreeError(converter.setAttributeText(CString("decimals"), CString("2"), true));
    ASSERT_EQ(converter.init(), nullptr);
    CAudioParamInfo info;
    info.converters.add(&converter);
    describe(info, kParamDataFloat, "0.25");

    qrvAppDataSetString(store.get(), CString("shared-float"), CString("0.75"), nullptr);
    CAudioParam* p = share(info, "shared-float");
    EXPECT_EQ(utf8(collector->getSharedParam(0)->getDefaultText()), "0.25");
    EXPECT_EQ(p->getValues().getValue(0, 0), 0.75);

    p->setValueSingle(0, nullptr, nullptr, 0.5);
    ASSERT_EQ(watcher.waitForWrites(1).size(), 1u);
    EXPECT_EQ(stored(), "0.50");
    // An unreadable record leaves the parameter as it was.
    qrvAppDataSetString(store.get(), name, CString("loud"), nullptr);
    EXPECT_EQ(p->getValues().getValue(0, 0), 0.5);
}

TEST_F(ParamShared, ChangesAndOutsideWritesAtOnceDoNotDeadlock)
{
    // A change holds its parameter's lock; an outside write holds the store's while it announces
    // itself, and the announcement takes the parameter's lock. Neither side may wait for the other.
    CAudioParamInfo info;
    describe(info, kParamDataString, "dflt");
    CAudioParam* p = share(info, "shared-both");
    constexpr int kRounds = 200;
    std::thread editor(
        [&]
        {
            SParamChangeContext none;
            for (int i = 0; i < kRounds; ++i)
                p->setStringValue(0, 0, CString(("editor-" + std::to_string(i)).c_str()), nullptr, nullptr,
                                  &none);
            qrvMemFlushThreadCache();
        });
    for (int i = 0; i < kRounds; ++i)
        qrvAppDataSetString(store.get(), name, CString(("outside-" + std::to_string(i)).c_str()), nullptr);
    editor.join();
    // Every outside write was announced; the writer added at least one of the editor's.
    EXPECT_GT(watcher.waitForWrites(kRounds + 1).size(), size_t(kRounds));
}

} // namespace
