#include "UI/CPresetBankList.h"

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qrv
{

namespace
{

const char* const kPresetBankListSource = "Sources/UI/CPresetBankList";
// A bank is at least its name's length and its preset count.
constexpr int64_t kMinBankBytes = 8;

} // namespace

CError* qrvReadPresetBankList(CInputStream& stream, CObjArray<CAudioPresetBank>& banks)
{
    uint32_t n = 0;
    if (CError* e = stream.read(&n, 4))
        return qrvMakeError(e, kPresetBankListSource, __LINE__, qrvEmptyString, qrvEmptyString);
    const int64_t remaining = qrvStreamRemaining(stream);
    if (n > kPresetBankListMaxBanks || (remaining >= 0 && int64_t(n) * kMinBankBytes > remaining))
        return qrvMakeError(nullptr, kPresetBankListSource, __LINE__, qrvEmptyString,
                            CString("Bad bank count %1"), qrvStringFromInt64(int64_t(n)));
    CObjArray<CAudioPresetBank> fresh;
    for (uint32_t i = 0; i < n; ++i)
    {
        CAudioPresetBank* bank = fresh.addNew();
        if (bank == nullptr)
            return qrvMakeError(nullptr, kPresetBankListSource, __LINE__, qrvEmptyString,
                                CString("Out of memory"));
        if (CError* e = bank->load(stream))
            return qrvMakeError(e, kPresetBankListSource, __LINE__, qrvEmptyString, qrvEmptyString);
    }
    banks = std::move(fresh);
    return nullptr;
}

CError* qrvWritePresetBankList(COutputStream& stream, const CObjArray<CAudioPresetBank>& banks)
{
    const uint32_t n = uint32_t(banks.count());
    if (CError* e = stream.write(&n, 4))
        return qrvMakeError(e, kPresetBankListSource, __LINE__, qrvEmptyString, qrvEmptyString);
    for (const CAudioPresetBank* bank : banks)
    {
        if (CError* e = bank->save(stream))
            return qrvMakeError(e, kPresetBankListSource, __LINE__, qrvEmptyString, qrvEmptyString);
    }
    return nullptr;
}

} // namespace qrv
