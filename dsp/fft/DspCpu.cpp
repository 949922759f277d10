/*
 * Reads processor features and cache size through a replaceable CPUID probe and turns them into a
 * dispatch level from 0 to 4 with a mask of enabled features. Detection runs once and is cached;
 * dspCpuInit, also run as a startup step, derives level and mask from the cached result.
 * dspCpuInitForType instead imposes a fixed level and mask and overwrites the cached detection
 * with that mask. All state sits in atomics shared by the whole process, and changing the probe
 * resets every cached value, after which initialisation has to run again to leave level 0.
 */
#include "dsp/fft/DspCpu.h"

#include "Core/CStartupSteps.h"
#include "dsp/fft/DspFft.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>

namespace qrv
{
namespace
{

class CHardwareCpuProbe final : public CDspCpuProbe
{
public:
    void cpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf) const override
    {
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
        regs[0] = a;
        regs[1] = b;
        regs[2] = c;
        regs[3] = d;
    }

    // Returns the register as EDX:EAX. The instruction faults unless the operating system has
    // enabled XSAVE, so callers test CPUID leaf 1 ECX bit 27 first.
    uint64_t xgetbv(uint32_t index) const override
    {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
        return (static_cast<uint64_t>(hi) << 32) | lo;
    }
};

const CHardwareCpuProbe hardwareProbe;
// Not owned: a probe installed here has to stay alive for as long as it is current.
std::atomic<const CDspCpuProbe*> currentProbe{&hardwareProbe};

// Detected mask and its valid flag: the flag is published after the mask.
std::atomic<uint64_t> detectedFeatures{0};
std::atomic<uint32_t> detectedValid{0};
// The starting value 7 is also what dspCpuInit enables when detection fails and what a probe
// change restores.
std::atomic<uint64_t> enabledFeatures{7};
std::atomic<uint32_t> dispatchLevel{0};
// 1 means "not yet determined"; the size is published before the status.
std::atomic<uint32_t> cacheStatus{1};
std::atomic<uint32_t> cacheSize{0};

// Leaf-2 descriptors and cache sizes, largest first.
struct SCacheDescriptor
{
    uint8_t descriptor;
    uint32_t size;
};
constexpr uint32_t KB = 1024;
constexpr uint32_t MB = 1024 * 1024;
constexpr SCacheDescriptor cacheDescriptorTable[] = {
    {0xEC, 24 * MB},  {0xEB, 18 * MB},  {0x4D, 16 * MB},  {0xEA, 12 * MB},
    {0x4C, 12 * MB},  {0xE4, 8 * MB},   {0xDE, 8 * MB},   {0x4B, 8 * MB},
    {0x47, 8 * MB},   {0x4E, 6 * MB},   {0x4A, 6 * MB},   {0xE3, 4 * MB},
    {0xDD, 4 * MB},   {0xD8, 4 * MB},   {0x49, 4 * MB},   {0x29, 4 * MB},
    {0x46, 4 * MB},   {0x48, 3 * MB},   {0xE2, 2 * MB},   {0xDC, 2 * MB},
    {0xD7, 2 * MB},   {0xD2, 2 * MB},   {0x25, 2 * MB},   {0x7D, 2 * MB},
    {0x85, 2 * MB},   {0x45, 2 * MB},   {0xD6, 1 * MB},   {0xD1, 1 * MB},
    {0x23, 1 * MB},   {0x87, 1 * MB},   {0x7C, 1 * MB},   {0x78, 1 * MB},
    {0x84, 1 * MB},   {0x44, 1 * MB},   {0xD0, 512 * KB}, {0x22, 512 * KB},
    {0x7B, 512 * KB}, {0x80, 512 * KB}, {0x86, 512 * KB}, {0x3E, 512 * KB},
    {0x7F, 512 * KB}, {0x83, 512 * KB}, {0x43, 512 * KB}, {0x3D, 384 * KB},
    {0x21, 256 * KB}, {0x7A, 256 * KB}, {0x82, 256 * KB}, {0x3C, 256 * KB},
    {0x3F, 256 * KB}, {0x42, 256 * KB}, {0x3A, 192 * KB}, {0x79, 128 * KB},
    {0x39, 128 * KB}, {0x3B, 128 * KB}, {0x41, 128 * KB}, {0, 0}};
// 55 descriptors plus the zero row that ends the scan in cacheSizeFromDescriptors.
static_assert(sizeof(cacheDescriptorTable) / sizeof(cacheDescriptorTable[0]) == 56);

bool bit(uint32_t reg, int n)
{
    return ((reg >> n) & 1u) != 0;
}

// CPUID leaf 0 spreads the vendor text over EBX, EDX, ECX in that order, hence r[1], r[3], r[2].
// The 12 bytes have no terminator, so they are compared by length.
bool isGenuineIntel()
{
    uint32_t r[4];
    dspCpuid(r, 0, 0);
    char vendor[12];
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

// Walks the cache entries of CPUID leaf 4 and keeps the largest size. Type 0 ends the list, type 2
// is an instruction cache and is skipped, and the limit of 32 stops a probe that never reports an
// end.
uint32_t cacheSizeFromLeaf4()
{
    uint32_t largest = 0;
    for (int32_t sub = 0; sub < 32; ++sub)
    {
        uint32_t r[4];
        dspCpuid(r, 4, sub);
        const uint32_t type = r[0] & 0x1F;
        if (type == 0) break;
        if (type == 2) continue;
        const uint32_t ways = r[1] >> 22;
        const uint32_t partitions = (r[1] >> 12) & 0x3FF;
        const uint32_t line = r[1] & 0xFFF;
        const uint32_t size = (ways + 1) * (partitions + 1) * (line + 1) * (r[2] + 1);
        if (size > largest) largest = size;
    }
    return largest;
}

uint32_t cacheSizeFromDescriptors()
{
    uint32_t r[4];
    dspCpuid(r, 2, 0);
    // The low byte of EAX is a call count, not a descriptor; only a count of 1 is handled, and the
    // byte is left out below.
    if ((r[0] & 0xFF) != 1) return 0;
    uint8_t bytes[16];
    int count = 0;
    for (int reg = 0; reg < 4; ++reg)
    {
        // A set top bit means the register carries no valid descriptors. At most 3 + 4 + 4 + 4 =
        // 15 bytes are collected, which fits the array.
        if (bit(r[reg], 31)) continue;
        for (int b = (reg == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(r[reg] >> (8 * b));
    }
    // Rows run from large to small, so the first match is the largest cache: descriptors 0x41 and
    // 0x43 yield 512 KB, from the 0x43 row.
    for (const SCacheDescriptor* row = cacheDescriptorTable; row->descriptor != 0; ++row)
        for (int i = 0; i < count; ++i)
            if (bytes[i] == row->descriptor) return row->size;
    return 0;
}

void setLevel(uint32_t level, uint64_t enabled)
{
    enabledFeatures.store(enabled, std::memory_order_relaxed);
    dispatchLevel.store(level, std::memory_order_release);
}

// Makes the enabled mask the cached detection result, so later detection calls return it without
// asking the processor.
void adoptEnabledFeatures()
{
    detectedFeatures.store(enabledFeatures.load(std::memory_order_relaxed), std::memory_order_relaxed);
    detectedValid.store(1, std::memory_order_release);
}

} // namespace

void dspCpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf)
{
    currentProbe.load(std::memory_order_acquire)->cpuid(regs, leaf, subleaf);
}

int32_t dspCpuDetectFeatures(uint64_t* mask)
{
    // Acquire pairs with the release store of the flag, so a caller that sees it set also sees the
    // mask written before it.
    if (detectedValid.load(std::memory_order_acquire) != 0)
    {
        *mask = detectedFeatures.load(std::memory_order_relaxed);
        return 1;
    }
    const CDspCpuProbe* probe = currentProbe.load(std::memory_order_acquire);
    uint32_t r[4];
    probe->cpuid(r, 1, 0);
    const uint32_t eax = r[0], ecx = r[2], edx = r[3];
    uint64_t m = 0;
    m |= bit(edx, 23) ? dspCpuMmx : 0;
    m |= bit(edx, 25) ? dspCpuSse : 0;
    m |= bit(edx, 26) ? dspCpuSse2 : 0;
    m |= bit(ecx, 0) ? dspCpuSse3 : 0;
    m |= bit(ecx, 9) ? dspCpuSsse3 : 0;
    m |= bit(ecx, 22) ? dspCpuMovbe : 0;
    m |= bit(ecx, 19) ? dspCpuSse41 : 0;
    m |= bit(ecx, 20) ? dspCpuSse42 : 0;
    m |= bit(ecx, 28) ? dspCpuAvx : 0;
    // The order matters: xgetbv runs only once bit 27 has allowed it. Bits 1 and 2 of the result
    // say that the system saves SSE and AVX registers; a value of 7 passes, 3 does not.
    if (bit(ecx, 27) && bit(ecx, 28) && (probe->xgetbv(0) & 6) == 6) m |= dspCpuAvxOsSaved;
    m |= bit(ecx, 25) ? dspCpuAes : 0;
    m |= bit(ecx, 1) ? dspCpuPclmulqdq : 0;
    if (((eax >> 8) & 0xF) == 0xB)
    {
        uint32_t e[4];
        probe->cpuid(e, 0x20000001, 0);
        m |= bit(e[3], 1) ? dspCpuFamilyExt : 0;
    }
    m |= bit(ecx, 30) ? dspCpuRdrand : 0;
    m |= bit(ecx, 29) ? dspCpuF16c : 0;
    // This one flag stands for four features together: FMA here, then AVX2, BMI1 and BMI2 from
    // leaf 7.
    if (bit(ecx, 12))
    {
        uint32_t s[4];
        probe->cpuid(s, 7, 0);
        if (bit(s[1], 5) && bit(s[1], 3) && bit(s[1], 8)) m |= dspCpuAvx2Group;
    }
    detectedFeatures.store(m, std::memory_order_relaxed);
    detectedValid.store(1, std::memory_order_release);
    *mask = m;
    return 1;
}

int32_t dspCpuGetFeatures(uint64_t* mask, uint32_t* regs)
{
    if (mask == nullptr) return dspErrNullPointer;
    // The mask is input as well as output, so its old value is saved before detection overwrites
    // it. If its eight bytes spell the tag below, regs[0] and regs[2] choose the leaf and subleaf;
    // otherwise regs receives leaf 1.
    const uint64_t tag = *mask;
    uint64_t detected = 0;
    if (dspCpuDetectFeatures(&detected) == 0) return dspWarnNoLevel;
    *mask = detected;
    if (regs != nullptr)
    {
        uint64_t getinfo = 0;
        std::memcpy(&getinfo, "getinfoa", 8);
        if (tag == getinfo)
            dspCpuid(regs, static_cast<int32_t>(regs[0]), static_cast<int32_t>(regs[2]));
        else
            dspCpuid(regs, 1, 0);
    }
    return 0;
}

// Tests the features from the highest level down and enables only mask bits belonging to the
// chosen level. AVX also needs its registers saved by the system; without that, a processor with
// SSE4.1 gets level 3.
int32_t dspCpuInit()
{
    uint64_t mask = 0;
    uint32_t regs[4] = {};
    int32_t status = 0;
    if (dspCpuGetFeatures(&mask, regs) != 0)
    {
        setLevel(0, 7);
        status = 36;
    }
    else if ((mask & dspCpuAvx) && (mask & dspCpuAvxOsSaved))
        setLevel(4, mask & 0x6fdf);
    else if (mask & dspCpuSse41)
        setLevel(3, mask & 0xCDF);
    else if (mask & dspCpuSsse3)
        setLevel(2, mask & 0x1F);
    else if (mask & dspCpuSse3)
        setLevel(1, mask & 0xF);
    else
    {
        setLevel(0, mask & 0x7);
        status = 36;
    }
    // Replaces whatever status was set above but leaves the chosen level and mask in force.
    if (!isGenuineIntel()) status = 20;
    return status;
}

namespace
{
void identifyProcessor()
{
    (void)dspCpuInit();
}
} // namespace

// The module's bootstrap identifies the processor before anything can transform.
QRV_STARTUP_STEP(g_processorStep, kBootstrapProcessor, "processor identification", identifyProcessor,
                 nullptr);

// Imposes a level and mask by type number without asking the processor: type 37 gives level 3 and
// mask 0xDF. Type -1 uses detection instead. Types that return 36 or 21 change nothing.
int32_t dspCpuInitForType(int32_t type)
{
    struct SRow
    {
        uint32_t level;
        uint64_t mask;
    };
    SRow row{};
    switch (type)
    {
    case 0:
    case 32:
    case 66:
        row = {1, 0xF};
        break;
    case 33:
    case 34:
    case 36:
    case 67:
        row = {2, 0x1F};
        break;
    case 35:
    case 68:
        row = {3, 0x5F};
        break;
    case 37:
    case 69:
        row = {3, 0xDF};
        break;
    case 38:
    case 71:
        row = {3, 0xCDF};
        break;
    case 70:
    case 73:
    case 74:
        row = {4, 0xFDF};
        break;
    case -1:
        return dspCpuInit();
    default:
        if ((type >= 1 && type <= 11) || type == 64 || type == 65 || type == 96) return 36;
        return 21;
    }
    // Must come before the adoption, which copies the enabled mask stored here.
    setLevel(row.level, row.mask);
    adoptEnabledFeatures();
    return 0;
}

int32_t dspCpuSetEnabledFeatures(uint64_t mask)
{
    enabledFeatures.store(mask, std::memory_order_relaxed);
    return 0;
}

uint64_t dspCpuGetEnabledFeatures()
{
    return enabledFeatures.load(std::memory_order_relaxed);
}

// Needs every requested bit: with 0xF enabled, asking for 0x1F gives 0. An empty mask gives 1.
int32_t dspCpuFeaturesEnabled(uint64_t mask)
{
    return (dspCpuGetEnabledFeatures() & mask) == mask ? 1 : 0;
}

// Computes the size on the first call and caches failures too, as status 36 or 37 with size 0.
// Leaf 4 is used where the processor has it, the older descriptors of leaf 2 otherwise.
int32_t dspCpuGetMaxCacheSize(int32_t* size)
{
    if (size == nullptr) return dspErrNullPointer;
    uint32_t status = cacheStatus.load(std::memory_order_acquire);
    if (status == 1)
    {
        uint32_t r[4];
        dspCpuid(r, 0, 0);
        const uint32_t highest = r[0];
        uint32_t found = 0;
        if (highest < 2 || !isGenuineIntel())
            status = 36;
        else
        {
            found = highest >= 4 ? cacheSizeFromLeaf4() : cacheSizeFromDescriptors();
            status = found == 0 ? 37 : 0;
        }
        cacheSize.store(found, std::memory_order_relaxed);
        cacheStatus.store(status, std::memory_order_release);
    }
    *size = static_cast<int32_t>(cacheSize.load(std::memory_order_relaxed));
    return static_cast<int32_t>(status);
}

uint32_t dspDispatchLevel()
{
    return dispatchLevel.load(std::memory_order_relaxed);
}

// Null brings back the hardware probe. The other values return to their initial state, so results
// from the previous probe are not reused.
void dspCpuSetProbe(const CDspCpuProbe* probe)
{
    currentProbe.store(probe != nullptr ? probe : &hardwareProbe, std::memory_order_release);
    detectedFeatures.store(0);
    detectedValid.store(0);
    enabledFeatures.store(7);
    dispatchLevel.store(0);
    cacheSize.store(0);
    cacheStatus.store(1);
}

// Changes the level alone, with no check against the processor or the enabled mask; values above 4
// are ignored.
void dspDispatchForceLevel(uint32_t level)
{
    if (level <= 4) dispatchLevel.store(level, std::memory_order_release);
}

} // namespace qrv
