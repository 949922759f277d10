// A parameter change on the way to the audio side: setValue of one element, then the block's detach
// and apply of the pending list, for 1, 16 and 64 changes per block. Reported per change.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"

namespace
{

using namespace qrv;

void BM_SetValueAndApply(benchmark::State& state)
{
    const int changes = int(state.range(0));
    CAudioEnv env;
    env.processing = 1;
    CAudioParamCollector collector;
    collector.setEnv(&env);
    std::vector<CAudioParam*> params;
    SParamChangeContext now{nullptr, nullptr, 1};
    for (int i = 0; i < 64; ++i)
    {
        CAudioParam* p = collector.getParam(CString(("plugin.p" + std::to_string(i)).c_str()));
        const double zero = 0.0;
        CAudioParamValueSpan format;
        format.group = kParamAllGroups;
        format.elementCount = 1;
        format.truncate = 1;
        format.values = &zero;
        p->setValue(format, nullptr, &now);
        params.push_back(p);
    }
    uint8_t changed = 0;
    uint32_t mask = 0;
    std::vector<SParamSubscription*> subscriptions;
    for (CAudioParam* p : params)
        subscriptions.push_back(collector.subscribe(p, nullptr, &changed, &mask, -1, -1));

    SParamChangeContext none;
    double value = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < changes; ++i)
        {
            value += 1.0;
            CAudioParamValueSpan span;
            span.group = uint32_t(i & 3);
            span.elementCount = 1;
            span.values = &value;
            params[size_t(i)]->setValue(span, nullptr, &none);
        }
        SParamPendingList* list = collector.takePendingChanges();
        collector.applyPendingChanges(list);
        qrvDelete(list);
        benchmark::DoNotOptimize(changed);
    }
    // Seconds per change, shown with an SI prefix ("90n" is 90 ns).
    state.counters["per-change"] = benchmark::Counter(
        double(changes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    for (SParamSubscription* s : subscriptions)
        collector.unsubscribe(s);
}
BENCHMARK(BM_SetValueAndApply)->Arg(1)->Arg(16)->Arg(64);

} // namespace
