#pragma once
// The mid/side coder ("audio:modMSCoder"): codes pairs of channels into mid and side, or back.
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace qrv
{

/// Two channels given the same pair number; second = -1 while only one is known.
struct SMSPair
{
    int32_t pairIndex = 0;
    uint32_t firstPosition = 0;
    int32_t secondPosition = -1;
    SAudioChannel** firstSource = nullptr;
    SAudioChannel** secondSource = nullptr;
    uint32_t firstNumber = 0;
    double* firstOutput = nullptr;
    uint32_t secondNumber = 0;
    double* secondOutput = nullptr;
};

/// Channels that share a pair number are coded together; every other channel passes unchanged by
/// reference. The encoder gives mid (a + b) / 2 and side (a - b) / 2; the decoder a + b and a - b.
///
/// Threads: built on the thread that creates the graph; update and process on the audio thread.
class CModMSCoder : public CAudioProcessBase
{
public:
    using Routine = void (*)(const double* a, const double* b, double* x, double* y, uint32_t n);

    static void encode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept;
    static void decode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept;
    /// The same codes written over their inputs: x over a, y over b (a and b distinct).
    static void encodeInPlace(double* a, double* b, uint32_t n) noexcept;
    static void decodeInPlace(double* a, double* b, uint32_t n) noexcept;

    void update() override;
    void process() override;
    void registerParams() override;

    // What a block reads comes first, beside the base's publish state, so that a block's walk of the
    // node reads few lines: the counts, the routines, then the first pairs.
    uint32_t pairCount = 0;
    uint32_t passCount = 0;
    Routine routine = nullptr;
    /// The routine's in-place form, for a pair whose two buffers only this node holds.
    void (*inPlaceRoutine)(double* a, double* b, uint32_t n) = nullptr;
    /// One record per pair number met while matching; the incomplete ones are dropped.
    SMSPair pairList[kAudioMaxSlots];
    uint32_t passThrough[kAudioMaxSlots] = {};
    CAudioParamStorage* pairs = nullptr;
    uint32_t pairsMask = 0;
    CAudioParamStorage* mode = nullptr;
    uint32_t modeMask = 0;
    CAudioParamStorage* bypass = nullptr;
    uint32_t bypassMask = 0;

private:
    void rebuildPairs() noexcept;
};

class CModMSCoderDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

} // namespace qrv
