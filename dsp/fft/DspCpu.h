// Processor identification and the choice of the FFT build. dspCpuInit runs once at start-up and
// fixes the dispatch level (0..4) that every later FFT call uses; the level is only read afterwards.
// The cpuid/xgetbv answers come through CDspCpuProbe so that tests can fake any processor.
// Detection and cache-size results are cached with atomics: racing first calls compute and store
// the same values.
#pragma once

#include <cstdint>

namespace qrv
{

/// Feature bits of the detected mask.
inline constexpr uint64_t dspCpuMmx = 0x1;
inline constexpr uint64_t dspCpuSse = 0x2;
inline constexpr uint64_t dspCpuSse2 = 0x4;
inline constexpr uint64_t dspCpuSse3 = 0x8;
inline constexpr uint64_t dspCpuSsse3 = 0x10;
inline constexpr uint64_t dspCpuMovbe = 0x20;
inline constexpr uint64_t dspCpuSse41 = 0x40;
inline constexpr uint64_t dspCpuSse42 = 0x80;
inline constexpr uint64_t dspCpuAvx = 0x100;
inline constexpr uint64_t dspCpuAvxOsSaved = 0x200;
inline constexpr uint64_t dspCpuAes = 0x400;
inline constexpr uint64_t dspCpuPclmulqdq = 0x800;
inline constexpr uint64_t dspCpuFamilyExt = 0x1000;
inline constexpr uint64_t dspCpuRdrand = 0x2000;
inline constexpr uint64_t dspCpuF16c = 0x4000;
inline constexpr uint64_t dspCpuAvx2Group = 0x8000;

/// Source of cpuid and xgetbv answers. The default one executes the instructions.
class CDspCpuProbe
{
public:
    virtual ~CDspCpuProbe() = default;
    /// Stores eax, ebx, ecx, edx of cpuid(leaf, subleaf).
    virtual void cpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf) const = 0;
    /// Extended control register `index`.
    virtual uint64_t xgetbv(uint32_t index) const = 0;
};

int32_t dspCpuInit();
int32_t dspCpuInitForType(int32_t type);
int32_t dspCpuDetectFeatures(uint64_t* mask);
int32_t dspCpuGetFeatures(uint64_t* mask, uint32_t* regs);
int32_t dspCpuSetEnabledFeatures(uint64_t mask);
uint64_t dspCpuGetEnabledFeatures();
int32_t dspCpuFeaturesEnabled(uint64_t mask);
int32_t dspCpuGetMaxCacheSize(int32_t* size);
void dspCpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf);

/// The level every FFT entry point dispatches on.
uint32_t dspDispatchLevel();

/// Test hooks. dspCpuSetProbe replaces the processor (null: the real one) and returns the engine
/// to its load state (level 0, enabled mask 7, nothing cached). dspDispatchForceLevel sets the level
/// directly (0..4; other values are ignored). Never call either while transforms run.
void dspCpuSetProbe(const CDspCpuProbe* probe);
void dspDispatchForceLevel(uint32_t level);

} // namespace qrv
