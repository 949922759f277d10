/*
 * Runs audio graphs in tests without a host, and provides the fixture that builds them from one
 * shared definition tree. CGraphHarness creates a main process and an output node from
 * definitions, then cuts host blocks into slices; each slice copies host input into pool buffers,
 * runs the main process, then the output node, and copies the result back. HarnessTest keeps a
 * pool and context of its own for single processes, separate from the pool a harness creates. A
 * harness needs create before start, and start before ordinary blocks. Environment and collector
 * are borrowed and must outlive the graph.
 */
#include "GraphHarness.h"

#include <algorithm>
#include <cstring>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioThreadMark.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "GraphSplitModules.h"

namespace qrvtest
{

void registerModuleTestCreators()
{
    // Initialising a function-local static runs the lambda once per program, so repeated calls do
    // not register the tables again.
    static const bool done = []
    {
        static const qrvCreatorEntry rows[] = {
            {"test:modGain", qrvCreateObject<CTestModuleDef<CTestGainHost>>, CObject::classSetup},
            {"test:modPair", qrvCreateObject<CTestModuleDef<CTestPairHost>>, CObject::classSetup},
            {"test:modWhole", qrvCreateObject<CTestModuleDef<CTestWholeHost>>, CObject::classSetup},
            {"test:modFan", qrvCreateObject<CTestModuleDef<CTestFanHost>>, CObject::classSetup},
            {"test:modInitFails", qrvCreateObject<CTestModuleDef<CTestInitFailsHost>>, CObject::classSetup},
            {"test:modCreateFails", qrvCreateObject<CTestCreateFailsDef>, CObject::classSetup},
            {"test:modLow", qrvCreateObject<CTestModuleDef<CTestLowHost>>, CObject::classSetup},
            {"test:modHigh", qrvCreateObject<CTestModuleDef<CTestHighHost>>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(rows);
        // Shared with the node-base tests, which may have registered it first.
        if (qrvFindCreator(CString("test:link-state")) == nullptr)
        {
            static const qrvCreatorEntry linkState[] = {
                {"test:link-state", qrvCreateObject<CAudioProcessLinkStateDef>, CObject::classSetup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(linkState);
        }
        return true;
    }();
    (void)done;
}

// Creators and the resource table are registered before the XML load, which looks up both. If the
// load fails, the failure is recorded once and the same tree is still returned, without another
// attempt.
CObject* graphTree()
{
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        registerAudioCreators();
        registerModuleTestCreators();
        qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        CObject* tree = new CObject();
        tree->initAsRoot(qrvEventRegistryInit());
        qrvSharedObject = tree;
        CError* e = tree->loadXMLData(CString("Test/AudioGraph.xml"), true);
        EXPECT_EQ(e, nullptr) << qrvErrorText(e).data8();
        qrvFreeError(e);
        return tree;
    }();
    // Set on every call, not just the first, so the shared pointer leads back to this tree even if
    // another test has changed it.
    qrvSharedObject = root;
    return root;
}

// A missing path or a definition of another type records a non-fatal failure and returns null, so
// the test carries on after it.
CAudioProcessDefBase* graphDef(const char* path)
{
    auto* def = dynamic_cast<CAudioProcessDefBase*>(graphTree()->findObject(CString(path)));
    EXPECT_NE(def, nullptr) << path;
    return def;
}

size_t listedBuffers(const SAudioBufferSlot* slot)
{
    // A free buffer holds the pointer to the next one in its own first bytes, so the lists need no
    // separate nodes. Heads with chains of two, none and one buffers give 3.
    size_t n = 0;
    for (void* head : slot->heads)
        for (void* b = head; b != nullptr; b = *static_cast<void**>(b))
            ++n;
    return n;
}

CGraphHarness::CGraphHarness(CAudioEnv* env, CAudioParamCollector* collector) noexcept
    : m_env(env), m_collector(collector)
{
}

CGraphHarness::~CGraphHarness()
{
    // As the instance does: both deleted directly, without disconnect, then the pool cleared.
    delete main;
    delete output;
    // The pool is still null if create was never called; deleting the null processes above is
    // harmless as well.
    if (pool != nullptr)
    {
        qrvAudioBufferPoolClear(pool);
        delete pool;
    }
}

// The context must be filled before the processes are created, since both receive its address. On
// an error return, what was already stored in the members stays there for the destructor to
// delete; only an output process not yet stored in output is deleted here.
CError* CGraphHarness::create(CAudioProcessDefBase* mainDef, CAudioProcessDefBase* outputDef,
                              uint32_t inputChannels, int32_t hostOutputs)
{
    pool = new CAudioBufferPool();
    qrvAudioBufferPoolInit(pool);
    SAudioBufferSlot* slot0 = qrvAudioBufferPoolGetSlot(pool, 0);
    context = SAudioProcessContext{m_env, pool, m_collector, vizCollector};
    if (CError* e = mainDef->createProcess(&main, &m_mainName, &context, 0, 0, slot0, false, false)) return e;
    CAudioProcessBase* out = nullptr;
    if (CError* e = outputDef->createProcess(&out, &m_outputName, &context, 0, 0, slot0, false, false))
    {
        delete out;
        return e;
    }
    output = dynamic_cast<CModOutput*>(out);
    if (output == nullptr)
    {
        delete out;
        return QRV_ERROR(nullptr, m_outputName, CString("output is not an output node"));
    }
    output->hostOutputChannels = hostOutputs;
    output->is64Bit = 1;
    hostLink = CAudioProcessBase::addInputLink(main, 0, 0);
    main->connectOutput(output, 0, 0);
    m_groups.assign(inputChannels, 0);
    m_routingChanged = true;
    return nullptr;
}

// The vector's size sets the channel count and each element its channel's group: {0, 0, 1} gives
// three inputs with the last in group 1. Later blocks must supply an input pointer for each of
// these channels.
void CGraphHarness::setInputGroups(const std::vector<uint32_t>& groups)
{
    m_groups = groups;
    m_routingChanged = true;
}

void CGraphHarness::oneSampleBlock()
{
    std::vector<double> zero(m_groups.size(), 0.0);
    std::vector<const double*> in;
    for (double& z : zero)
        in.push_back(&z);
    // A negative channel count is raised to 0 first, as converting it to size_t would ask for a
    // huge vector.
    std::vector<double> sink(size_t(std::max(output->hostOutputChannels, 0)), 0.0);
    std::vector<double*> out;
    for (double& s : sink)
        out.push_back(&s);
    slice(in, out, 0, 1, true);
    // The last latency starts at 0, so a graph that already has latency in its first block counts
    // as one report.
    if (m_env->latency != m_lastLatency)
    {
        m_lastLatency = m_env->latency;
        ++latencyReports;
    }
}

void CGraphHarness::start()
{
    m_env->switchProcessing(true);
    oneSampleBlock();
}

void CGraphHarness::stop()
{
    // Processing is switched off before the last block, so the graph runs once in that state
    // before both processes are reset.
    m_env->switchProcessing(false);
    oneSampleBlock();
    main->reset();
    output->reset();
}

void CGraphHarness::process(const std::vector<const double*>& in, const std::vector<double*>& out,
                            uint32_t length)
{
    // With 1300 samples the slices are 512, 512 and 276 long, at offsets 0, 512 and 1024. Only the
    // slice at offset 0 takes pending parameter changes. A length of 0 runs no slice, so pending
    // changes and routing wait for a later block.
    for (uint32_t offset = 0; offset < length; offset += kMaxSlice)
        slice(in, out, offset, std::min(kMaxSlice, length - offset), offset == 0);
    if (m_env->latency != m_lastLatency)
    {
        m_lastLatency = m_env->latency;
        ++latencyReports;
    }
}

std::vector<std::vector<double>> CGraphHarness::run(uint32_t length, double value)
{
    std::vector<std::vector<double>> inputs(m_groups.size(), std::vector<double>(length, value));
    // The odd fill value makes samples that no slice wrote stand out, because slice writes zeros
    // to channels the graph does not feed.
    std::vector<std::vector<double>> outputs(size_t(std::max(output->hostOutputChannels, 0)),
                                             std::vector<double>(length, -12345.0));
    std::vector<const double*> in;
    for (auto& v : inputs)
        in.push_back(v.data());
    std::vector<double*> out;
    for (auto& v : outputs)
        out.push_back(v.data());
    process(in, out, length);
    return outputs;
}

void CGraphHarness::slice(const std::vector<const double*>& in, const std::vector<double*>& out,
                          uint32_t offset, uint32_t length, bool first)
{
    if (first)
    {
        // As the plug-in instance hands over: into a list of its own, without allocating.
        SParamPendingList list;
        m_collector->takePendingChanges(list);
        m_collector->applyPendingChanges(&list);
    }
    if (m_routingChanged)
    {
        SAudioChannel channels[kAudioMaxChannels];
        const uint32_t n = std::min<uint32_t>(uint32_t(m_groups.size()), kAudioMaxChannels);
        for (uint32_t c = 0; c < n; ++c)
        {
            channels[c] = SAudioChannel{};
            channels[c].channel = int32_t(c);
            channels[c].group = m_groups[c];
        }
        // Channels beyond kAudioMaxChannels are dropped, and the loop below follows the link's
        // resulting channel count, not the size of the input vector.
        CAudioPortFormat::update(&hostLink->format, channels, n, m_env->sampleRate);
        m_routingChanged = false;
    }
    SAudioBufferSlot* slot0 = pool->slotTables[0];
    for (uint32_t c = 0; c < hostLink->format.channelCount; ++c)
    {
        // Each slice gets new buffers filled from its offset, so the graph always sees its samples
        // from index 0.
        double* b = qrvAudioBufferAllocSamples(slot0, length);
        std::memcpy(b, in[c] + offset, length * sizeof(double));
        hostLink->format.channels[c].buffer = b;
    }
    hostLink->blockLength = length;
    main->process();
    output->processBlock();
    const SAudioPort* port = output->port0;
    bool written[kAudioMaxChannels] = {};
    for (uint32_t i = 0; i < port->slotCount; ++i)
    {
        // Slots are matched by channel number, not position. If two slots name the same channel,
        // the later copy replaces the earlier one; they are not summed.
        const int32_t ch = port->slots[i].channel;
        if (ch < 0 || ch >= output->hostOutputChannels || size_t(ch) >= out.size() ||
            ch >= int32_t(kAudioMaxChannels))
            continue;
        std::memcpy(out[size_t(ch)] + offset, port->sources[i]->buffer, length * sizeof(double));
        written[size_t(ch)] = true;
    }
    // The range test comes first to keep the index inside the written array.
    for (size_t c = 0; c < out.size(); ++c)
        if (c >= kAudioMaxChannels || !written[c]) std::fill(out[c] + offset, out[c] + offset + length, 0.0);
    // The port's source buffers were read just above, so they may be released only after the copy.
    output->releaseBuffers();
    // Advanced after processing, so the graph runs with the time at the slice's start; 480 samples
    // at 48000 Hz add 0.01.
    m_env->streamTime += double(length) / m_env->sampleRate;
}

void HarnessTest::SetUp()
{
    graphTree();
    CollectorTest::SetUp();
    pool = new CAudioBufferPool();
    qrvAudioBufferPoolInit(pool);
    context = SAudioProcessContext{env, pool, collector, nullptr};
    drainLog();
}

void HarnessTest::TearDown()
{
    // Order matters: processes go before the names and the pool they were created with, and the
    // base fixture, which supplies the environment and collector, is torn down last.
    graph.reset();
    for (CAudioProcessBase* p : made)
        delete p;
    made.clear();
    for (CString* n : names)
        delete n;
    names.clear();
    qrvAudioBufferPoolClear(pool);
    delete pool;
    drainLog();
    CollectorTest::TearDown();
}

std::vector<std::string> HarnessTest::drainLog()
{
    CStringList lines;
    qrvDeferredLog().drainInto(lines);
    std::vector<std::string> out;
    for (const CString* l : lines)
        out.push_back(qrvStringNarrowCopy(*l).data8());
    return out;
}

CAudioProcessBase* HarnessTest::make(const char* path, const char* name)
{
    // Allocated separately because the process is given the string's address, which stays the same
    // when the names vector grows.
    names.push_back(new CString(name));
    CAudioProcessBase* p = nullptr;
    CError* e = graphDef(path)->createProcess(&p, names.back(), &context, 0, 0,
                                              qrvAudioBufferPoolGetSlot(pool, 0), false, false);
    EXPECT_EQ(e, nullptr) << qrvErrorText(e).data8();
    qrvFreeError(e);
    if (p != nullptr) made.push_back(p);
    return p;
}

void HarnessTest::setParam(const char* name, double value, uint32_t group)
{
    CAudioParam* p = collector->getParam(CString(name));
    // The value is passed as a one-element vector, which stays alive until setValue returns.
    const std::vector<double> v{value};
    SParamChangeContext later;
    p->setValue(floatSpan(group, 0, v), nullptr, &later);
}

} // namespace qrvtest

namespace qrvtest
{

CGraphHarness& HarnessTest::harness(const char* path, uint32_t inputs, int32_t outputs)
{
    // Replaces any earlier harness, so references returned by previous calls become invalid.
    // Because start runs a one-sample block, the stream time has already moved by one sample when
    // the test begins.
    graph = std::make_unique<CGraphHarness>(env, collector);
    CError* e = graph->create(graphDef(path), graphDef("graph.out"), inputs, outputs);
    EXPECT_EQ(e, nullptr) << qrvErrorText(e).data8();
    qrvFreeError(e);
    graph->start();
    return *graph;
}

CAudioProcess* HarnessTest::container()
{
    // Gives null if the main process is not a CAudioProcess; harness must have been called first.
    return dynamic_cast<CAudioProcess*>(graph->main);
}

SProcessEntry* HarnessTest::entry(const char* name)
{
    SProcessEntry* e = container()->findEntry(CString(name));
    EXPECT_NE(e, nullptr) << name;
    return e;
}

CAudioProcessBase* HarnessTest::child(const char* name)
{
    SProcessEntry* e = entry(name);
    // An unknown name has already been recorded as a failure by entry, so null is simply passed
    // on.
    return e != nullptr ? e->process : nullptr;
}

} // namespace qrvtest
