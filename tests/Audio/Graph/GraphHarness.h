#pragma once
// What the plug-in instance does for the graph, until the instance exists: the buffer pool and its
// slot 0, the process context, the main and output processes, the host input link, the one-sample
// blocks at start and stop, slices with pending changes applied, the output copy and the latency
// check. Also the compiled test tree and the collector fixture the graph tests share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CDeferredLog.h"
#include "GraphTestModules.h"
#include "tests/Audio/CollectorTestSupport.h"

namespace qrvtest
{

using namespace qrv;

/// The compiled "Test/AudioGraph.xml" as the shared tree (loaded once); the definition at a path.
CObject* graphTree();
CAudioProcessDefBase* graphDef(const char* path);

/// Buffers waiting in the free lists of a slot table.
size_t listedBuffers(const SAudioBufferSlot* slot);

/// Drives a main process and an output node like the plug-in instance does.
class CGraphHarness
{
public:
    static constexpr uint32_t kMaxSlice = 512;

    CGraphHarness(CAudioEnv* env, CAudioParamCollector* collector) noexcept;
    ~CGraphHarness();
    CGraphHarness(const CGraphHarness&) = delete;
    CGraphHarness& operator=(const CGraphHarness&) = delete;

    /// Creates "plugin.modMain" from mainDef and "plugin.modOutput" from outputDef (which must give a
    /// CModOutput), keeps the host input link and connects the main output to the output node.
    CError* create(CAudioProcessDefBase* mainDef, CAudioProcessDefBase* outputDef, uint32_t inputChannels,
                   int32_t hostOutputs);

    /// Host input channels and their groups; sent to the input link before the next slice.
    void setInputGroups(const std::vector<uint32_t>& groups);
    void start();
    void stop();
    /// One host block: in[c] and out[c] hold `length` samples per host channel.
    void process(const std::vector<const double*>& in, const std::vector<double*>& out, uint32_t length);
    /// One host block of a constant on every input; the outputs are returned.
    std::vector<std::vector<double>> run(uint32_t length, double value = 1.0);

    CAudioProcessBase* main = nullptr;
    CModOutput* output = nullptr;
    SAudioLink* hostLink = nullptr;
    SAudioProcessContext context;
    CAudioBufferPool* pool = nullptr;
    /// Handed to the processes in their context when set before create.
    CAudioVizCollector* vizCollector = nullptr;
    /// Latency changes seen after blocks (what the instance would report to the host).
    int latencyReports = 0;

private:
    void slice(const std::vector<const double*>& in, const std::vector<double*>& out, uint32_t offset,
               uint32_t length, bool first);
    void oneSampleBlock();

    CAudioEnv* m_env;
    CAudioParamCollector* m_collector;
    CString m_mainName{"plugin.modMain"};
    CString m_outputName{"plugin.modOutput"};
    std::vector<uint32_t> m_groups;
    bool m_routingChanged = true;
    uint32_t m_lastLatency = 0;
};

/// A collector fixture with the graph tree loaded and the deferred log emptied.
class HarnessTest : public CollectorTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    /// The deferred lines since the last call.
    std::vector<std::string> drainLog();
    /// A process made from the definition at path, owned by the fixture.
    CAudioProcessBase* make(const char* path, const char* name = "t");
    /// A global float parameter's value through the collector, applied at the next slice.
    void setParam(const char* name, double value, uint32_t group = 0);
    /// A harness around the definition at path, started.
    CGraphHarness& harness(const char* path, uint32_t inputs = 1, int32_t outputs = 1);
    /// The child process of the harness's main container.
    CAudioProcessBase* child(const char* name);
    SProcessEntry* entry(const char* name);
    CAudioProcess* container();

    std::unique_ptr<CGraphHarness> graph;
    std::vector<CAudioProcessBase*> made;
    std::vector<CString*> names;
    SAudioProcessContext context;
    CAudioBufferPool* pool = nullptr;
};

} // namespace qrvtest
