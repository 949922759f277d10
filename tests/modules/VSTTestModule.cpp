// The VST3 test module: the binding over a small shared tree, loaded by the binding's tests through
// its entry points like a host would. Besides the entry points it exports a few test calls
// (VSTTestModuleApi.h) that reach inside the module's own copy of the framework.
#include <atomic>
#include <cmath>
#include <limits>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CMemPool.h"
#include "tests/modules/VSTTestModuleApi.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qrv;

extern "C" __attribute__((visibility("hidden")))
const qrvCreatorEntry* const qrvCreatorTables[] = {qrvCoreCreatorTable, qrvAudioCreatorTable, nullptr};

namespace
{

// Besides counting, its address marks the source of the changes made by setPlain.
std::atomic<uint64_t> g_allocs{0};
std::atomic<bool> g_counting{false};

// Counts only while counting is on and on a thread marked as the audio thread, so allocations
// elsewhere do not disturb the result. Relaxed order is enough, as no other data depends on the
// counter.
void countSystemAlloc(uint64_t)
{
    if (g_counting.load(std::memory_order_relaxed) && qrvIsAudioThread())
        g_allocs.fetch_add(1, std::memory_order_relaxed);
}

// The reference gained from queryInterface is given back at once, so the result is borrowed and
// valid only while the caller holds its own. Null comes back for a null object or one of another
// class.
CAudioWrapperVST3* instanceOf(Steinberg::FUnknown* unknown)
{
    if (unknown == nullptr) return nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (unknown->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
            Steinberg::kResultOk ||
        processor == nullptr)
        return nullptr;
    processor->release();
    return dynamic_cast<CAudioWrapperVST3*>(processor);
}

// Accepts a null instance, so callers can pass on the result of instanceOf unchecked.
CAudioExtParam* extParam(CAudioWrapperVST3* instance, int32_t index)
{
    if (instance == nullptr || index < 0 || index >= instance->getExtParamCount()) return nullptr;
    return instance->getExtParamList()->get(index);
}

// A change as the editor makes it: from outside the exported parameter, under the parameter's lock.
void setPlain(CAudioParam* param, double value)
{
    const double v[1] = {value};
    SParamChangeContext context;
    CAudioParamValueSpan span;
    span.elementCount = 1;
    // An address that belongs to no parameter, so the change is not taken for the exported
    // parameter's own.
    span.source = &g_allocs;
    span.values = v;
    SParamLock lock;
    // Taken before the storage is looked at, so the layout copied into the span still fits when
    // the value is set.
    qrvParamLock(lock, param, nullptr);
    const CAudioParamStorage& values = param->getValues();
    span.elementSize = values.getElementSize();
    span.isSingleGroup = values.isSingleGroup();
    span.isSingleElement = values.isSingleElement();
    param->setValue(span, &lock, &context);
    qrvParamUnlock(lock);
}

} // namespace

MODULE_EXPORT void vstTestMarkAudioThread(bool on)
{
    qrvSetAudioThread(on);
}

MODULE_EXPORT void vstTestStartCounting()
{
    qrvMemSetSystemAllocHook(countSystemAlloc);
    // Reset before counting is switched on, so the total starts from zero.
    g_allocs.store(0);
    g_counting.store(true);
}

MODULE_EXPORT uint64_t vstTestAllocations()
{
    return g_allocs.load();
}

MODULE_EXPORT bool vstTestEditorGesture(Steinberg::FUnknown* unknown, int32_t index, int32_t count,
                                        double last, uint32_t group)
{
    CAudioWrapperVST3* instance = instanceOf(unknown);
    CAudioExtParam* ext = extParam(instance, index);
    if (ext == nullptr || ext->getParam() == nullptr) return false;
    instance->beginParamEdit(ext->getParam(), group, uint32_t(ext->getElementIndex()));
    // Climbs in equal steps to `last`: with last 1.0 and count 4 it sets 0.25, 0.5, 0.75 and 1.0.
    // A count of 0 makes no change, leaving a bare begin and end.
    for (int32_t i = 1; i <= count; ++i)
        setPlain(ext->getParam(), last * double(i) / double(count));
    instance->endParamEdit(ext->getParam(), group, uint32_t(ext->getElementIndex()));
    return true;
}

MODULE_EXPORT bool vstTestSetLatency(Steinberg::FUnknown* unknown, uint32_t samples)
{
    CAudioWrapperVST3* instance = instanceOf(unknown);
    if (instance == nullptr || instance->getEnv() == nullptr) return false;
    // Stored before the notification, so that whoever asks during it sees the new value.
    instance->getEnv()->latency = samples;
    instance->onLatencyChanged();
    return true;
}

MODULE_EXPORT double vstTestPlainValue(Steinberg::FUnknown* unknown, int32_t index)
{
    CAudioExtParam* ext = extParam(instanceOf(unknown), index);
    // NaN cannot be mistaken for a real value, but it never compares equal, so a caller has to
    // test for it with std::isnan.
    if (ext == nullptr || ext->getParam() == nullptr) return std::numeric_limits<double>::quiet_NaN();
    SParamLock lock;
    qrvParamLock(lock, ext->getParam(), nullptr);
    const double v = ext->getParam()->getValues().readValue(0, uint32_t(ext->getElementIndex()), 0);
    qrvParamUnlock(lock);
    return v;
}
