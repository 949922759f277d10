#pragma once
// What the VST3 test module offers its tests beside the VST3 entry points. Plain C calls only: the
// module and the test each link their own copy of the framework.
#include <cstdint>

namespace Steinberg
{
class FUnknown;
}

extern "C"
{
    /// Marks the calling thread as the audio thread inside the module (or clears the mark).
    using VstTestMarkAudioThreadFunc = void (*)(bool on);
    /// Counts the system allocations of the module's memory pools made on marked threads from now on.
    using VstTestStartCountingFunc = void (*)();
    using VstTestAllocationsFunc = uint64_t (*)();
    /// An editor gesture on exported parameter `index` of the instance: begin, `count` changes ending at
    /// `last` (plain value), end. False when the object is not an instance of the module.
    using VstTestEditorGestureFunc = bool (*)(Steinberg::FUnknown* instance, int32_t index, int32_t count,
                                              double last, uint32_t group);
    /// The instance's environment latency becomes `samples`, as a graph change would set it.
    using VstTestSetLatencyFunc = bool (*)(Steinberg::FUnknown* instance, uint32_t samples);
    /// The plain value of element 0, group 0 of exported parameter `index`; NaN when there is none.
    using VstTestPlainValueFunc = double (*)(Steinberg::FUnknown* instance, int32_t index);
}
