#pragma once
// Definitions of a container's links and of the states that switch links and bypass processes.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamStorage;

/// "audio:process-link": which output of which child feeds which input. Read-only after init.
class CAudioProcessLinkDef : public CObject
{
public:
    CError* init() override;
    static CObject* createLinkDef();

    int32_t stateId = -1;
    CArray<int32_t> bypassStateIds;
    CString srcName;
    int32_t srcPort = 0;
    CString dstName;
    int32_t dstPort = 0;
};

/// A closed or open interval of value / unit, rounded.
struct SAudioRange
{
    uint8_t valid = 0;
    int32_t low = 0;
    uint8_t lowOpen = 0;
    uint8_t lowInclusive = 0;
    int32_t high = 0;
    uint8_t highOpen = 0;
    uint8_t highInclusive = 0;
    double unit = 0.0;

    bool contains(double value) const noexcept;
};

class CAudioProcessBypassStateDef;

/// Run-time holder of a bypass state (made by the container).
struct SAudioBypassStateHolder
{
    uint32_t group = 0;
    CAudioProcessBypassStateDef* definition = nullptr;
    CAudioParamStorage* values = nullptr;
    CAudioParamStorage* andValues = nullptr;
};

/// Run-time holder of a link state.
struct SAudioLinkStateHolder
{
    int32_t group = 0;
    int32_t last = 0;
    CAudioParamStorage* values = nullptr;
};

/// "audio:process-bypass-state": a numbered condition on one or two parameters.
class CAudioProcessBypassStateDef : public CObject
{
public:
    CError* init() override;
    static CObject* createBypassStateDef();

    /// "[low;high]" or "(low;high;unit)", "*" for an open end; false (range invalid) on anything
    /// else, including a unit that is not above 0.
    static bool parseRange(SAudioRange& range, const CString& text);
    /// Whether the state is active for that element of the holder's group.
    bool evaluate(const SAudioBypassStateHolder& holder, uint32_t element) const;

    int32_t id = 0;
    CString param;
    double value = 0.0;
    SAudioRange range;
    CString andParam;
    double andValue = 0.0;
    SAudioRange andRange;
    uint8_t isInverted = 0;
};

/// A parameter that selects the link state of a container. Has no creator tag.
class CAudioProcessLinkStateDef : public CObject
{
public:
    CError* init() override;

    CString param;
};

/// Whether the holder's parameter, rounded, differs from the last value read (which it becomes).
bool qrvLinkStatePoll(SAudioLinkStateHolder& holder);
/// Value of a storage for (group, element) with the defaults' fallback; `none` when it has no values.
double qrvAudioStorageValue(const CAudioParamStorage* storage, uint32_t group, uint32_t element, double none);

} // namespace qrv
