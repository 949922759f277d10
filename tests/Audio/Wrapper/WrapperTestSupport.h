#pragma once
// The instance under test: a wrapper whose host hooks record what reaches the host, the compiled
// shared tree "Test/WrapperShared.xml" (one gain module, the instance's own parameters, a template
// with three exported parameters), and a fixture that starts instances over it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace qrvtest
{

using namespace qrv;

/// A parameter event for exported parameter `id` at `offset` with a normalized value.
inline SWrapperEvent paramEvent(uint32_t offset, uint32_t id, double normalized)
{
    SWrapperEvent e;
    e.offset = offset;
    e.type = kWrapperEventParam;
    e.id = id;
    e.value = normalized;
    return e;
}

/// Records every host hook with the thread that called it.
class CTestWrapper : public CAudioWrapper
{
public:
    struct SCall
    {
        std::string what;
        uint32_t index;
        double value;
        std::thread::id thread;
    };

    void setHostParamValue(uint32_t index, double normalized) override
    {
        calls.push_back({"value", index, normalized, std::this_thread::get_id()});
    }
    void onProgramChanged(const SUpdateRecord*) override
    {
        calls.push_back({"program", 0, 0.0, std::this_thread::get_id()});
    }
    void beginHostEdit(uint32_t index) override
    {
        calls.push_back({"begin", index, 0.0, std::this_thread::get_id()});
    }
    void endHostEdit(uint32_t index) override
    {
        calls.push_back({"end", index, 0.0, std::this_thread::get_id()});
    }
    bool requestWindowResize() override
    {
        calls.push_back({"resize", 0, 0.0, std::this_thread::get_id()});
        return false;
    }
    void onHostLatencyChanged() override
    {
        calls.push_back({"latency", getLatencySamples(), 0.0, std::this_thread::get_id()});
    }
    void onParamEvent(const SWrapperEvent& event) override
    {
        events.push_back(event);
        eventTimes.push_back(getEnv() != nullptr ? getEnv()->streamTime : 0.0);
        CAudioWrapper::onParamEvent(event);
    }

    int count(const std::string& what) const
    {
        int n = 0;
        for (const SCall& c : calls)
            n += c.what == what;
        return n;
    }

    std::vector<SCall> calls;
    std::vector<SWrapperEvent> events;
    /// The environment's stream time at each parameter event.
    std::vector<double> eventTimes;
};

/// The shared tree of the instance tests, built at load from "SharedData.xml".
CObject* wrapperTree();
/// First line of an error record ("" for none); the record is freed.
std::string takeMessage(CError* error);

/// Checks that the bootstrap built the shared tree; project attributes changed through setProject are
/// put back afterwards.
class WrapperTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Changes an attribute of "shared::project" for this test (empty value: removed).
    void setProject(const char* name, const char* value);
    /// A constructed, initialised and completed instance; fails the test when start-up fails.
    std::unique_ptr<CTestWrapper> start();

    /// Float value of element e of group 0 of a parameter of the instance.
    static double value(CTestWrapper& w, const char* name, uint32_t element = 0);
    static std::vector<double> values(CTestWrapper& w, const char* name);
    static std::vector<std::string> texts(CTestWrapper& w, const char* name);
    /// Sets elements of group 0 from element 0 (numbers) as the editor would.
    static void setNumbers(CTestWrapper& w, const char* name, const std::vector<double>& v);
    static void setTexts(CTestWrapper& w, const char* name, const std::vector<std::string>& v);

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::vector<std::string> m_absent;
};

} // namespace qrvtest
