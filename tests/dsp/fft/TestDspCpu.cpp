/*
 * Checks how the library reads a processor and picks its dispatch level, whatever machine runs the
 * tests. A test builds a fake processor from cpuid register values, installs it with
 * dspCpuSetProbe and calls the library, then compares status, level, feature masks or cache size
 * with fixed numbers. Detection results outlive the call that made them, so the probe must be
 * installed before the query that should see it, and the fixture clears it after each test. The
 * fake counts its cpuid calls, which tells a cached answer from a new detection.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"

using namespace qrv;

namespace
{

// A processor described by its cpuid answers; leaves it does not know answer zeros.
class CFakeCpu : public CDspCpuProbe
{
public:
    // The default xcr0 of 6 sets bits 1 and 2, the SSE and AVX register state, so the system
    // appears to save both.
    CFakeCpu(uint32_t ecx1, uint32_t edx1, const char* vendor = "GenuineIntel", uint64_t xcr0 = 6)
        : m_xcr0(xcr0)
    {
        uint32_t v[3];
        // Copies exactly 12 bytes, so vendor needs at least 12 characters. cpuid spreads the text
        // over EBX, EDX and ECX in that order, while the array runs EAX, EBX, ECX, EDX; hence
        // v[0], v[2], v[1] below.
        std::memcpy(v, vendor, 12);
        set(0, 0, {13, v[0], v[2], v[1]});
        set(1, 0, {0x000906EA, 0, ecx1, edx1});
    }

    void set(int32_t leaf, int32_t sub, std::vector<uint32_t> regs)
    {
        // regs needs four entries, since cpuid reads indexes 0 to 3 unchecked. Setting a leaf
        // again replaces it, which lets a test override the constructor's leaf 0.
        m_leaves[{leaf, sub}] = std::move(regs);
    }

    void cpuid(uint32_t regs[4], int32_t leaf, int32_t subleaf) const override
    {
        ++calls;
        const auto it = m_leaves.find({leaf, subleaf});
        for (int i = 0; i < 4; ++i)
            regs[i] = it == m_leaves.end() ? 0 : it->second[static_cast<size_t>(i)];
    }

    uint64_t xgetbv(uint32_t) const override { return m_xcr0; }

    // Mutable because cpuid is const, atomic because several threads may reach cpuid at once in
    // the concurrency test.
    mutable std::atomic<int> calls{0};

private:
    std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> m_leaves;
    uint64_t m_xcr0;
};

// Leaf 1 EDX bits for MMX, SSE and SSE2; LevelRules expects 0x7 when nothing else is present.
constexpr uint32_t kSse2Edx = (1u << 23) | (1u << 25) | (1u << 26);
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kMovbe = 1u << 22, kSse41 = 1u << 19, kSse42 = 1u << 20;
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;

class DspCpu : public ::testing::Test
{
protected:
    // The fakes are locals of the test bodies, so the pointer must not stay installed for the next
    // test.
    void TearDown() override { dspCpuSetProbe(nullptr); }
};

} // namespace

TEST_F(DspCpu, LevelRules)
{
    struct Case
    {
        const char* what;
        uint32_t ecx;
        const char* vendor;
        uint64_t xcr0;
        uint32_t level;
        // Both rows with another vendor expect 20, even the one that reaches level 4: a nonzero
        // status does not imply level 0.
        int32_t status;
        // The mask grows with the level: 0x7, then 0xF with SSE3, 0x1F with SSSE3, 0x5F with
        // SSE4.1. MOVBE alone leaves it at 0x1F, SSE4.2 turns 0x5F into 0xDF.
        uint64_t enabled;
    } cases[] = {
        {"SSE2 only", 0, "GenuineIntel", 6, 0, 36, 0x7},
        {"SSE2 only, other vendor", 0, "AuthenticAMD", 6, 0, 20, 0x7},
        {"SSE3", kSse3, "GenuineIntel", 6, 1, 0, 0xF},
        {"SSSE3 and MOVBE", kSse3 | kSsse3 | kMovbe, "GenuineIntel", 6, 2, 0, 0x1F},
        {"SSE4.1", kSse3 | kSsse3 | kSse41 | kSse42, "GenuineIntel", 6, 3, 0, 0xDF},
        {"AVX saved by the system", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, "GenuineIntel", 6, 4, 0,
         0x15F | 0x200},
        {"AVX state not saved", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, "GenuineIntel", 2, 3, 0, 0x5F},
        {"AVX without OSXSAVE", kSse3 | kSsse3 | kAvx, "GenuineIntel", 6, 2, 0, 0x1F},
        {"AVX, other vendor", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, "AuthenticAMD", 6, 4, 20, 0x35F},
    };
    for (const Case& c : cases)
    {
        CFakeCpu cpu(c.ecx, kSse2Edx, c.vendor, c.xcr0);
        dspCpuSetProbe(&cpu);
        // Installing a probe puts the level back to 0, where it stays until dspCpuInit runs.
        EXPECT_EQ(dspDispatchLevel(), 0u) << c.what;
        EXPECT_EQ(dspCpuInit(), c.status) << c.what;
        EXPECT_EQ(dspDispatchLevel(), c.level) << c.what;
        EXPECT_EQ(dspCpuGetEnabledFeatures(), c.enabled) << c.what;
    }
}

TEST_F(DspCpu, FeatureDetectionIsCachedAndQueriesFollowTheirArguments)
{
    CFakeCpu cpu(kSse3 | kSsse3 | (1u << 12), kSse2Edx);
    // AVX2, BMI1 and BMI2 in leaf 7 EBX, with FMA (bit 12) in leaf 1 ECX, yield dspCpuAvx2Group.
    // Neither OSXSAVE nor AVX is set here, so the group is reported without them.
    cpu.set(7, 0, {0, (1u << 5) | (1u << 3) | (1u << 8), 0, 0});
    cpu.set(6, 0, {11, 22, 33, 44});
    dspCpuSetProbe(&cpu);
    uint64_t mask = 0;
    EXPECT_EQ(dspCpuGetFeatures(nullptr, nullptr), dspErrNullPointer);
    EXPECT_EQ(dspCpuGetFeatures(&mask, nullptr), dspOk);
    EXPECT_EQ(mask, 0x7u | dspCpuSse3 | dspCpuSsse3 | dspCpuAvx2Group);
    const int callsAfterDetection = cpu.calls.load();
    EXPECT_EQ(dspCpuDetectFeatures(&mask), 1);
    EXPECT_EQ(cpu.calls.load(), callsAfterDetection);

    uint32_t regs[4] = {6, 0, 0, 0};
    // These eight characters fill the 64-bit mask as a request tag: with it, regs[0] names the
    // leaf to read, here 6, whose EBX is 22.
    std::memcpy(&mask, "getinfoa", 8);
    EXPECT_EQ(dspCpuGetFeatures(&mask, regs), dspOk);
    EXPECT_EQ(regs[1], 22u);
    mask = 0;
    EXPECT_EQ(dspCpuGetFeatures(&mask, regs), dspOk);
    EXPECT_EQ(regs[2], kSse3 | kSsse3 | (1u << 12)); // leaf 1 without the tag
}

TEST_F(DspCpu, CacheSizeFromLeafFourOrDescriptors)
{
    // Leaf 4 with a data cache (8 ways, 1 partition, 64-byte lines, 64 sets = 32 KB) and a
    // 12-way 2 MB unified cache; type 2 (instructions) is skipped.
    CFakeCpu cpu(0, kSse2Edx);
    cpu.set(4, 0, {2, (7u << 22) | 63u, 63, 0});
    cpu.set(4, 1, {1, (7u << 22) | 63u, 63, 0});
    cpu.set(4, 2, {3, (11u << 22) | 63u, 2730, 0});
    dspCpuSetProbe(&cpu);
    int32_t size = -1;
    EXPECT_EQ(dspCpuGetMaxCacheSize(nullptr), dspErrNullPointer);
    EXPECT_EQ(dspCpuGetMaxCacheSize(&size), dspOk);
    // The fields hold counts minus one: 12 ways, 1 partition, 64-byte lines and 2730 + 1 sets give
    // 2,097,408 bytes, more than the 32 KB data cache. Sub-leaf 3 answers zeros, which ends the
    // list.
    EXPECT_EQ(size, 12 * 64 * 2731);

    CFakeCpu onlyInstructions(0, kSse2Edx);
    onlyInstructions.set(4, 0, {2, (7u << 22) | 63u, 63, 0});
    dspCpuSetProbe(&onlyInstructions);
    EXPECT_EQ(dspCpuGetMaxCacheSize(&size), dspWarnCacheSize);
    EXPECT_EQ(size, 0);
    // A search that found nothing is remembered too: the second query repeats the warning without
    // another cpuid call.
    const int calls = onlyInstructions.calls.load();
    EXPECT_EQ(dspCpuGetMaxCacheSize(&size), dspWarnCacheSize);
    EXPECT_EQ(onlyInstructions.calls.load(), calls);

    CFakeCpu descriptors(0, kSse2Edx);
    // A highest leaf of 2 rules out leaf 4, so the size has to come from the leaf 2 descriptors.
    descriptors.set(0, 0, {2, 0x756E6547, 0x6C65746E, 0x49656E69});
    descriptors.set(2, 0, {0x00430001, 0x80000049, 0x00007D00, 0});
    dspCpuSetProbe(&descriptors);
    EXPECT_EQ(dspCpuGetMaxCacheSize(&size), dspOk);
    EXPECT_EQ(size, 2 * 1024 * 1024); // 0x7D; 0x49 sits in a register marked empty

    CFakeCpu other(0, kSse2Edx, "AuthenticAMD");
    dspCpuSetProbe(&other);
    EXPECT_EQ(dspCpuGetMaxCacheSize(&size), dspWarnNoLevel);
    EXPECT_EQ(size, 0);
}

TEST_F(DspCpu, ExplicitProcessorTypes)
{
    CFakeCpu cpu(kSse3, kSse2Edx);
    dspCpuSetProbe(&cpu);
    EXPECT_EQ(dspCpuInitForType(12), dspWarnProcessorType);
    EXPECT_EQ(dspDispatchLevel(), 0u);
    EXPECT_EQ(dspCpuInitForType(5), dspWarnNoLevel);
    // Type 35 is taken at its word: level 3 and mask 0x5F, although this processor reports nothing
    // beyond SSE3.
    EXPECT_EQ(dspCpuInitForType(35), dspOk);
    EXPECT_EQ(dspDispatchLevel(), 3u);
    EXPECT_EQ(dspCpuGetEnabledFeatures(), 0x5Fu);
    // The forced mask replaces the detected one for later choices.
    EXPECT_EQ(dspCpuInit(), dspOk);
    EXPECT_EQ(dspDispatchLevel(), 3u);
    EXPECT_EQ(dspCpuInitForType(-1), dspOk);
    EXPECT_EQ(dspDispatchLevel(), 3u);
}

TEST_F(DspCpu, EntryPointsRunTheBaseBuildUntilInitialised)
{
    CFakeCpu cpu(kSse3 | kSsse3 | kSse41, kSse2Edx);
    dspCpuSetProbe(&cpu);
    EXPECT_EQ(dspDispatchLevel(), 0u);
    int32_t spec = 0, init = 0, work = 0;
    // Order 7 differs between the base build and the AVX build.
    ASSERT_EQ(dspFftRealGetSize(7, 8, 0, &spec, &init, &work), dspOk);
    // The processor offers SSE4.1, but without an init call the size is still the base build's.
    EXPECT_EQ(work, 1088);
    dspCpuInit();
    EXPECT_EQ(dspDispatchLevel(), 3u);
}

TEST_F(DspCpu, ConcurrentFirstDetectionAgrees)
{
    CFakeCpu cpu(kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, kSse2Edx);
    for (int round = 0; round < 20; ++round)
    {
        dspCpuSetProbe(&cpu);
        std::atomic<bool> go{false};
        uint64_t masks[8] = {};
        std::vector<std::thread> threads;
        for (uint64_t& mask : masks)
            threads.emplace_back(
                [&go, &mask]
                {
                    // Spinning until all threads exist packs their first queries together;
                    // otherwise the early threads could finish before the late ones start.
                    while (!go.load())
                    {
                    }
                    dspCpuGetFeatures(&mask, nullptr);
                });
        go = true;
        for (auto& t : threads)
            t.join();
        for (uint64_t mask : masks)
            EXPECT_EQ(mask, 0x35Fu);
    }
}
