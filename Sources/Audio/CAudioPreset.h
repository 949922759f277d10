#pragma once
// Presets (named sets of parameter state blocks) and banks (named lists of presets), with their
// byte records and their compressed files.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCompressedData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// Most states one preset record may hold; a larger count is a damaged record.
constexpr int32_t kPresetMaxStates = 1 << 16;
/// Most presets one bank record may hold.
constexpr int32_t kPresetBankMaxPresets = 1 << 12;

/// Compressed-data record IDs of preset and bank files.
constexpr uint32_t kPresetRecordId = qrvRecordId("aprs");
constexpr uint32_t kPresetBankRecordId = qrvRecordId("abnk");

/// A named set of parameter state blocks, keyed by the parameter's name relative to its registry's
/// hierarchy. A plain value: copies are deep. Not thread-safe; its owner guards it.
class CAudioPreset
{
public:
    using StateMap = CTreeMap<CString, CArray<uint8_t>>;

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset& other) = default;
    CAudioPreset& operator=(const CAudioPreset& other) = default;

    CError* save(COutputStream& stream) const;
    /// Reads a preset record. On an error the preset keeps what it held before.
    CError* load(CInputStream& stream);
    /// Reads a compressed "aprs" record from the embedded resource of that name, or else the file.
    CError* loadFile(const CString& name);
    /// Empties the states; the name stays.
    void clear() { states.clear(); }
    /// The state block of a key, created empty when missing; null when memory ran out.
    CArray<uint8_t>* findOrAddState(const CString& key);
    const CArray<uint8_t>* findState(const CString& key) const;

    CString name;
    StateMap states;
};

/// A named list of owned presets. Not thread-safe; its owner guards it.
class CAudioPresetBank
{
public:
    CAudioPresetBank() = default;
    ~CAudioPresetBank();
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

    CError* save(COutputStream& stream) const;
    /// Reads a bank record. On an error the bank keeps what it held before.
    CError* load(CInputStream& stream);
    /// Reads a compressed "abnk" record from the embedded resource of that name, or else the file.
    CError* loadFile(const CString& name);

    /// Appends an empty preset; null when memory ran out.
    CAudioPreset* addPreset();
    /// Deletes the presets past n, or appends empty ones up to n.
    bool resize(int32_t n);
    void clearPresets() { resize(0); }
    int32_t count() const noexcept { return presets.count(); }
    CAudioPreset* at(int32_t i) const noexcept
    {
        return i >= 0 && i < presets.count() ? presets[i] : nullptr;
    }

    /// The destination's presets become deep copies of the source's.
    static void copyPresets(CAudioPresetBank& destination, const CAudioPresetBank& source);
    /// The destination takes the source's name and copies of its presets ordered by name, ignoring
    /// ASCII case; equal names come out in any order.
    static void sortPresets(const CAudioPresetBank& source, CAudioPresetBank& destination);

    CString name;
    CObjArray<CAudioPreset> presets;
};

} // namespace qrv
