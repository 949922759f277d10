#pragma once
// Parameter descriptions: the static facts of a parameter kind, read from "audio:param" definitions
// of the object tree or from a description record.
#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamConverter;

/// Caps on counts read from description records; larger counts are damage.
constexpr uint32_t kParamInfoMaxStates = 4096;
constexpr uint32_t kParamInfoMaxSwitches = 256;
/// Range of string and raw ids.
constexpr double kParamIdRangeMax = 8388608.0;

/// What a parameter's values are: element size, data type, flags, names, a converter and a range
/// per component of an element, state names, switch entries and default values. A plain value type:
/// embedded in definitions (filled once by init, then read-only and shared by all instances) and
/// built from records on the editor side. The converters belong to the shared tree.
class CAudioParamInfo
{
public:
    CAudioParamInfo() noexcept = default;
    ~CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;
    CAudioParamInfo(CAudioParamInfo&&) noexcept = default;
    CAudioParamInfo& operator=(CAudioParamInfo&&) noexcept = default;

    /// Writes the description record, version 1.
    CError* save(COutputStream& stream) const;
    /// Reads a record into this description, resolving converters in this side's shared tree.
    /// Reads into a temporary and swaps: on failure this description is unchanged.
    CError* load(CInputStream& stream);
    /// Loads into the holder's description (made when the holder is empty); on failure the holder's
    /// description is destroyed and the holder emptied. The description is a qrvNew block.
    static CError* loadOwned(CAudioParamInfo*& holder, CInputStream& stream);
    /// Destroys a description made by loadOwned.
    static void freeOwned(CAudioParamInfo*& holder) noexcept;

    CError* parseConverterNames();
    CError* parseMinMaxValues(const CString& minText, const CString& maxText);
    /// Inline "A;B|b" form, or "@name" (local) / "@/name" (global) application-data "alst" records.
    CError* parseStateNames(CObject* definition, const CString& text);
    bool findSwitchValue(const CString& text, double& value) const;
    bool findSwitchName(CString& text, double value) const;

    CAudioParamConverter* getConverter(int32_t position) const noexcept;
    double getMin(int32_t position) const noexcept;
    double getMax(int32_t position) const noexcept;
    int32_t getStateCount() const noexcept { return stateNames.count(); }

    int32_t elementSize = 0;
    uint32_t dataType = kParamDataFloat;
    bool isSingleGroup = false;
    bool isSingleElement = false;
    bool isGlobal = false;
    bool isStorable = false;
    bool isPersistent = false;
    CString visualName;
    CString name;
    CString registryName;
    CStringList converterNames;
    CArray<CAudioParamConverter*> converters;
    CArray<double> maxValues;
    CArray<double> minValues;
    CStringList stateNames;
    CStringList stateShortNames;
    CArray<double> switchValues;
    CStringList switchNames;
    CAudioParamStorage defValues;
};

/// "audio:param": a definition object of the shared tree that fills its description from its
/// attributes in init. Read-only once the tree is built.
class CAudioParamDef : public CObject
{
public:
    CError* init() override;

    CAudioParamInfo info;
};

/// Hooks by which descriptions reach the converters (their classes live above this file). The
/// converter library sets them once at start-up; while unset, converter names resolve to nothing.
struct SParamConverterAccess
{
    /// The object as a converter, or null.
    CAudioParamConverter* (*cast)(CObject* object) = nullptr;
    /// Text in display units to a plain value of the given component; clamped to the range unless
    /// `unclamped`.
    double (*textToValue)(CAudioParamConverter* converter, const CAudioParamInfo& info, int32_t position,
                          const CString& text, bool unclamped, bool* ok) = nullptr;
};
void qrvSetParamConverterAccess(const SParamConverterAccess& access) noexcept;
const SParamConverterAccess& qrvParamConverterAccess() noexcept;

} // namespace qrv
