#pragma once
// The small modules of a band and of the master road: gain (with mute and phase inversion), mix of
// two inputs, sample product, band mute with solo, and bypass with group solo. Each decides in update
// whether process passes a buffer on by reference, outputs guard noise, or computes.
#include <cstdint>

#include "Audio/DCDAW/CDenormNoise.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"

namespace qrv
{

/// Slots: 0 "gain" (linear), 1 "mute", 2 "phase-invert".
class CModGainModule : public CAudioModule
{
public:
    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    SDenormNoise noise;
    CAudioParamStorage* slots[3] = {};
    uint8_t changed[3] = {};
    uint8_t muted = 0;
    uint8_t active = 0;
    double factor = 1.0;
};

/// Slot 0 "mix"; input 0 is a, the port-1 input b: out = (b - a) w + a, w = 0.5 - 0.5 cos(pi m).
class CModMixModule : public CAudioModule
{
public:
    void update() override;
    void process() override;
    void registerParams() override;

    CAudioParamStorage* slots[1] = {};
    uint8_t changed[1] = {};
    double weight = 0.0;
    uint8_t passFirst = 1;
    uint8_t passSecond = 0;
    SAudioChannel** second = nullptr;
};

/// Product of input 0 (a) and the port-1 input (b), by the routine chosen from "is-inverted" and
/// "is-division".
class CModMultModule : public CAudioModule
{
public:
    using Routine = void (*)(double* out, const double* a, const double* b, int32_t count);

    void init() override;
    void update() override;
    void process() override;

    SAudioChannel** second = nullptr;
    Routine routine = nullptr;
};

/// out = b a.
void qrvMultPlain(double* out, const double* a, const double* b, int32_t count) noexcept;
/// out = a (1 - b).
void qrvMultInverted(double* out, const double* a, const double* b, int32_t count) noexcept;
/// out = a / b (no guard against b = 0).
void qrvMultDivide(double* out, const double* a, const double* b, int32_t count) noexcept;

/// Slots: 0 "mute", 1 "solo" (one switch per element), 2 "solo-count".
class CModMuteModule : public CAudioModule
{
public:
    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    SDenormNoise noise;
    CAudioParamStorage* slots[3] = {};
    uint8_t changed[3] = {};
    uint8_t muted = 0;
};

/// Slots: 0 "enable", 1 "group-solo"; the port-1 input is the dry signal.
class CModBypassModule : public CAudioModule
{
public:
    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    SDenormNoise noise;
    CAudioParamStorage* slots[2] = {};
    uint8_t changed[2] = {};
    uint8_t passFirst = 1;
    uint8_t silent = 0;
    SAudioChannel** second = nullptr;
};

class CModGain : public CAudioProcessTerminal<CModGainModule>
{
};
class CModMix : public CAudioProcessTerminal<CModMixModule>
{
};
class CModMult : public CAudioProcessTerminal<CModMultModule>
{
};
class CModMute : public CAudioProcessTerminal<CModMuteModule>
{
};
class CModBypass : public CAudioProcessTerminal<CModBypassModule>
{
};

/// "audio:modGain"
class CModGainDef : public CAudioModuleDef<CModGain>
{
};
/// "audio:modMix"
class CModMixDef : public CAudioModuleDef<CModMix>
{
};
/// "audio:modMult"
class CModMultDef : public CAudioModuleDef<CModMult>
{
};
/// "audio:modMute"
class CModMuteDef : public CAudioModuleDef<CModMute>
{
};
/// "audio:modBypass"
class CModBypassDef : public CAudioModuleDef<CModBypass>
{
};

} // namespace qrv
