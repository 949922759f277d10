#pragma once
// The digital saturators (SatPX, third-order), the master tanh stage and the waveshaper gain
// smoother. The saturators keep their per-sample arithmetic in DCDAW kernels with a pooled state
// block; the smoother computes in place. All operations run on the thread that drives the terminal.
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"

namespace qrv
{

/// Shared by the three kernel-driven saturators: the state block (a pooled buffer, owned) and the
/// selected process routine. Not a family of its own.
class CModSatKernelModule : public CAudioModule
{
public:
    ~CModSatKernelModule() override;

    void reset() override;
    void process() override;
    /// The third-order direct routine runs both channels in one pass; the other routines one by one.
    bool processPair(CAudioModule& other) override;
    bool hasPairForm() const noexcept override { return true; }

    /// Keeps a block of at least minBytes, else takes a 512-byte one; false when the pool has none.
    bool ensureStateBlock(uint32_t minBytes) noexcept;
    /// Runs the init routine, then picks the process routine from the rounded mode.
    void initAndSelect(double mode) noexcept;
    /// The selected routine from `in` into `out`, or the input passed on when out is null.
    void runRoutine(const double* in, double* out) noexcept;

    const CDCDAWRoutine* routines = nullptr;
    double* stateBlock = nullptr;
    const CDCDAWRoutine* processRoutine = nullptr;
};

/// Slots: 0 mode, 1 smoothness, 2 gain.
class CModSatPXModule : public CModSatKernelModule
{
public:
    CModSatPXModule() noexcept;
    void update() override;
    void registerParams() override;

    CAudioParamStorage* slots[3] = {};
    uint8_t changed[3] = {};
};

/// Slots: 0 mode, 1 smoothness, 2 freq, 3 gain.
class CModSatThirdFModule : public CModSatKernelModule
{
public:
    CModSatThirdFModule() noexcept;
    void update() override;
    void registerParams() override;

    CAudioParamStorage* slots[4] = {};
    uint8_t changed[4] = {};
};

/// Slot 0 mode.
class CModSatTanhModule : public CModSatKernelModule
{
public:
    CModSatTanhModule() noexcept;
    void update() override;
    void registerParams() override;

    CAudioParamStorage* slots[1] = {};
    uint8_t changed[1] = {};
};

/// Slots: 0 freq, 1 type (0 law A, else law B). Input 0 is a gain signal, output 0 its smoothed form.
class CModWSSmootherModule : public CAudioModule
{
public:
    using Law = void (CModWSSmootherModule::*)(const double* in, double* out, int32_t count) noexcept;

    /// Divisors and gains are kept at or above this: the laws divide by states that follow the input,
    /// and a zero or negative gain (silence from a bypassed path) would drive them to 0 or below.
    static constexpr double kFloor = 1e-9;

    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;

    void smoothTypeA(const double* in, double* out, int32_t count) noexcept;
    /// Law A over two modules at once, each with exactly the result of smoothTypeA.
    static void smoothTypeAPair(CModWSSmootherModule& a, const double* inA, double* outA,
                                CModWSSmootherModule& b, const double* inB, double* outB,
                                int32_t count) noexcept;
    /// Law A runs both channels in one SSE2 pass.
    bool processPair(CAudioModule& other) override;
    bool hasPairForm() const noexcept override { return true; }
    void smoothTypeB(const double* in, double* out, int32_t count) noexcept;

    CAudioParamStorage* slots[2] = {};
    uint8_t changed[2] = {};
    double F = 300.0;
    int32_t type = 0;
    Law law = &CModWSSmootherModule::smoothTypeA;
    double c1 = 0.0;
    double g1 = 1.0;
    double c2 = 0.0;
    double g2 = 1.0, g3 = 1.0;
    double c3 = 0.0;
    double g4 = 1.0, g5 = 1.0;
};

class CModSatPX : public CAudioProcessTerminal<CModSatPXModule>
{
};
class CModSatThirdF : public CAudioProcessTerminal<CModSatThirdFModule>
{
};
class CModSatTanh : public CAudioProcessTerminal<CModSatTanhModule>
{
};
class CModWSSmoother : public CAudioProcessTerminal<CModWSSmootherModule>
{
};

/// "audio:modSatPX"
class CModSatPXDef : public CAudioModuleDef<CModSatPX>
{
};
/// "audio:modSatThirdF"
class CModSatThirdFDef : public CAudioModuleDef<CModSatThirdF>
{
};
/// "audio:modSatTanh"
class CModSatTanhDef : public CAudioModuleDef<CModSatTanh>
{
};
/// "audio:modWSSmoother"
class CModWSSmootherDef : public CAudioModuleDef<CModWSSmoother>
{
};

} // namespace qrv
