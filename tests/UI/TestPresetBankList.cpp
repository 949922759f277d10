// The "alst" bank list: round trip, and damaged records that must leave the banks as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "Audio/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetBankList.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// EXPECT rather than ASSERT is needed here, because gtest's ASSERT macros return without a value
// and this helper returns an array.
CArray<uint8_t> write(const CObjArray<CAudioPresetBank>& banks)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(qrvWritePresetBankList(buffer, banks), nullptr);
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return out;
}

void addBank(CObjArray<CAudioPresetBank>& banks, const char* name, std::initializer_list<const char*> presets)
{
    CAudioPresetBank* bank = banks.addNew();
    bank->name = CString(name);
    for (const char* preset : presets)
        bank->addPreset()->name = CString(preset);
}

// Each test gets fresh banks: `source` is what gets written, `old` is the target of each read.
// Their names and counts differ, so a replaced or half-replaced target shows.
class PresetBankList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        addBank(source, "Mine", {"QRPX:Warm", "Cold"});
        // A bank without presets covers a preset count of zero.
        addBank(source, "Other", {});
        addBank(old, "Old", {"Kept"});
    }
    /// Reads bytes into `old`; true when it succeeded. On failure `old` must be unchanged.
    bool readInto(const uint8_t* data, int32_t size)
    {
        CMemoryReader reader(data, size);
        CError* error = qrvReadPresetBankList(reader, old);
        // Runs on success too, when the pointer is null.
        qrvFreeError(error);
        return error == nullptr;
    }
    void expectOldKept()
    {
        // Stops this helper before `old[0]` is indexed on a wrong count; the calling test still
        // goes on.
        ASSERT_EQ(old.count(), 1);
        EXPECT_EQ(old[0]->name, "Old");
        ASSERT_EQ(old[0]->count(), 1);
    }
    CObjArray<CAudioPresetBank> source;
    CObjArray<CAudioPresetBank> old;
};

TEST_F(PresetBankList, RoundTrip)
{
    const CArray<uint8_t> bytes = write(source);
    ASSERT_TRUE(readInto(bytes.data(), bytes.count()));
    // Two banks, not three: reading replaces the earlier contents instead of appending.
    ASSERT_EQ(old.count(), 2);
    EXPECT_EQ(old[0]->name, "Mine");
    ASSERT_EQ(old[0]->count(), 2);
    EXPECT_EQ(old[0]->at(0)->name, "QRPX:Warm");
    EXPECT_EQ(old[1]->count(), 0);
}

TEST_F(PresetBankList, EveryTruncationKeepsTheOldBanks)
{
    const CArray<uint8_t> bytes = write(source);
    // Starts at the empty input and stops one byte short of the full size, which would succeed.
    for (int32_t size = 0; size < bytes.count(); ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_FALSE(readInto(bytes.data(), size));
        expectOldKept();
    }
}

TEST_F(PresetBankList, DamagedCountsKeepTheOldBanks)
{
    CArray<uint8_t> bytes = write(source);
    // The list holds 2 banks, so 3 is just one too many; the last two are INT32_MAX and -1 when
    // taken as signed.
    const uint32_t counts[] = {3, 1000, 0x7fffffffu, 0xffffffffu};
    for (uint32_t count : counts)
    {
        SCOPED_TRACE(count);
        std::memcpy(bytes.data(), &count, 4);
        EXPECT_FALSE(readInto(bytes.data(), bytes.count()));
        expectOldKept();
    }
    // A preset count past the bytes left inside the first bank.
    CObjArray<CAudioPresetBank> empty;
    addBank(empty, "Mine", {});
    // With no presets, the single bank's preset count is the last four bytes written. `source`
    // starts with a bank of the same name, so its count sits at the same offset.
    const int32_t presetCountAt = write(empty).count() - 4;
    CArray<uint8_t> inner = write(source);
    uint32_t written = 0;
    std::memcpy(&written, inner.data() + presetCountAt, 4);
    // Proves the offset hits the count of "Mine", which has 2 presets, before it is overwritten.
    ASSERT_EQ(written, 2u);
    const uint32_t huge = 0x10000000u;
    std::memcpy(inner.data() + presetCountAt, &huge, 4);
    EXPECT_FALSE(readInto(inner.data(), inner.count()));
    expectOldKept();
}

} // namespace
} // namespace qrvtest
