#pragma once
// The "alst" record of preset banks that the preset lists read and the preset manager writes.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCompressedData.h"

namespace qrv
{

/// ID of the preset-bank records.
constexpr uint32_t kPresetBankListRecordId = qrvRecordId("alst");

class CAudioPresetBank;
class CError;
class CInputStream;
class COutputStream;

/// Most banks one record may hold.
constexpr uint32_t kPresetBankListMaxBanks = 4096;

/// Reads a u32 bank count and that many banks. Any instance of the plug-in may have written the
/// record, so every count is checked against the bytes left; on an error `banks` keeps what it
/// held, on success it is replaced whole.
CError* qrvReadPresetBankList(CInputStream& stream, CObjArray<CAudioPresetBank>& banks);
/// Writes the form qrvReadPresetBankList reads.
CError* qrvWritePresetBankList(COutputStream& stream, const CObjArray<CAudioPresetBank>& banks);

} // namespace qrv
