// Preset and bank records: round trips, counts, sorting, file IDs, and damaged input that must
// apply whole or not at all.
#include "RegistryTestSupport.h"

namespace qrvtest
{
namespace
{

// The save error is checked with EXPECT, since an ASSERT returns from its function without a value
// and this one has to return an array. A failed save therefore marks the test as failed but still
// hands back whatever was written.
CArray<uint8_t> bankBytes(const CAudioPresetBank& bank)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(bank.save(buffer), nullptr);
    return bytesOf(buffer);
}

// The record ID is the caller's choice, so a test can wrap well-formed bytes under an ID that does
// not belong to them, as FilesCheckTheirRecordIds does.
CArray<uint8_t> compressed(const CArray<uint8_t>& inner, uint32_t id)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.writeCompressedData(inner, id), nullptr);
    return bytesOf(buffer);
}

// An empty brace list gives an empty array, which stands for a state with a block of length 0.
CArray<uint8_t> raw(std::initializer_list<uint8_t> bytes)
{
    CArray<uint8_t> out;
    for (uint8_t b : bytes)
        out.add(b);
    return out;
}

TEST_F(RegistryTest, PresetAndBankRecordsRoundTripByteForByte)
{
    CAudioPresetBank bank;
    bank.name = CString("Bank");
    *bank.addPreset() = makePreset("QRPX:One", 1, 2, "One");
    *bank.addPreset() = makePreset("QRPX:Two", 3, 4, "Two");
    // The third preset gets a name but no states, so a state count of 0 also has to survive the
    // round trip.
    bank.addPreset()->name = CString("QRPX:Empty");
    const CArray<uint8_t> first = bankBytes(bank);
    CAudioPresetBank loaded;
    CMemoryReader reader(first.data(), first.count());
    ASSERT_EQ(loaded.load(reader), nullptr);
    // Saving the loaded bank again and comparing bytes covers each field that is written, without
    // naming the fields one by one.
    EXPECT_EQ(vec(bankBytes(loaded)), vec(first));
    ASSERT_EQ(loaded.count(), 3);
    EXPECT_EQ(loaded.at(2)->states.count(), 0);

    // The preset record: name, count, then key and block per state in key order.
    CAudioPreset p;
    // The states are added as "b" then "a", and the expected bytes hold "a" first, so the order
    // has to come from the keys and not from insertion.
    p.name = CString("N");
    *p.findOrAddState(CString("b")) = raw({9});
    *p.findOrAddState(CString("a")) = raw({});
    // Counts and lengths are 32-bit little-endian: name length 1, 'N', state count 2. Key "a"
    // follows with block length 0. The trailing 1 of the first row is already the low byte of the
    // length of key "b", whose block has length 1 and holds 9.
    EXPECT_EQ(vec(presetBytes(p)), (std::vector<uint8_t>{1, 0, 0, 0, 'N', 2, 0, 0, 0,   1, 0, 0, 0, 'a',
                                                         0, 0, 0, 0, 1,   0, 0, 0, 'b', 1, 0, 0, 0, 9}));
}

TEST(PresetRecords, CountsDuplicatesAndDamage)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        // The number of states the preset must hold after the load. The loop fills the preset with
        // five states first, so 5 in a failing case means that nothing was replaced.
        int32_t states;
    };
    // FF FF FF FF is -1 as a signed count and loads as no states. The bytes 0, 0, 0, 0x10 make
    // 0x10000000 states with nothing left to read them from, and the short block announces 4 bytes
    // where 1 remains.
    const Case cases[] = {
        {"no states", {1, 0, 0, 0, 'N', 0, 0, 0, 0}, true, 0},
        {"negative count", {1, 0, 0, 0, 'N', 0xFF, 0xFF, 0xFF, 0xFF}, true, 0},
        {"later duplicate wins",
         {1, 0, 0, 0, 'N', 2, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 1, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 2},
         true,
         1},
        {"count past the bytes", {1, 0, 0, 0, 'N', 0, 0, 0, 0x10}, false, 5},
        {"short block", {1, 0, 0, 0, 'N', 1, 0, 0, 0, 1, 0, 0, 0, 'k', 4, 0, 0, 0, 1}, false, 5},
        {"empty", {}, false, 5},
    };
    for (const Case& c : cases)
    {
        // The preset starts with a name and five states, so a load that cleared or renamed it
        // before finding the damage would be noticed.
        CAudioPreset p;
        p.name = CString("old");
        for (int i = 0; i < 5; ++i)
            *p.findOrAddState(qrvStringFromInt(i)) = raw({uint8_t(i)});
        CMemoryReader reader(c.bytes.data(), int32_t(c.bytes.size()));
        CError* e = p.load(reader);
        EXPECT_EQ(e == nullptr, c.ok) << c.what;
        // This also runs for the cases that load, where the error is null.
        qrvFreeError(e);
        EXPECT_EQ(p.states.count(), c.states) << c.what;
        EXPECT_EQ(utf8(p.name), c.ok ? "N" : "old") << c.what;
        if (std::string(c.what) == "later duplicate wins")
        {
            // Both entries use key "k", with blocks {1} and {2}. The state count of 1 shows that
            // they merged, and the 2 shows which one stayed.
            EXPECT_EQ((*p.findState(CString("k")))[0], 2);
        }
    }
    // A bank that asks for more presets than its bytes can hold is refused before anything is made.
    const std::vector<uint8_t> huge{1, 0, 0, 0, 'B', 0xFF, 0xFF, 0xFF, 0x7F};
    CAudioPresetBank bank;
    // The count bytes FF FF FF 7F are 0x7FFFFFFF, the largest signed 32-bit value, so a check for
    // negative counts alone would let it through.
    CMemoryReader reader(huge.data(), int32_t(huge.size()));
    CError* e = bank.load(reader);
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
}

TEST(PresetRecords, SortIgnoresAsciiCaseAndTakesTheSourceName)
{
    CAudioPresetBank source;
    source.name = CString("Src");
    for (const char* n : {"b", "A", "a", "C"})
        source.addPreset()->name = CString(n);
    CAudioPresetBank sorted;
    sorted.name = CString("Dst");
    // This entry must disappear: four presets afterwards, not five, show that sorting replaces the
    // target's contents instead of adding to them.
    sorted.addPreset()->name = CString("gone");
    CAudioPresetBank::sortPresets(source, sorted);
    ASSERT_EQ(sorted.count(), 4);
    EXPECT_EQ(utf8(sorted.name), "Src");
    // "A" and "a" are equal when case is ignored, so their order is left open and both are
    // compared in lower case. "b" and "C" have fixed places; a plain byte order would put "C"
    // before "b".
    EXPECT_EQ(utf8(qrvStringToLower(sorted.at(0)->name)), "a");
    EXPECT_EQ(utf8(qrvStringToLower(sorted.at(1)->name)), "a");
    EXPECT_EQ(utf8(sorted.at(2)->name), "b");
    EXPECT_EQ(utf8(sorted.at(3)->name), "C");
}

TEST_F(RegistryTest, FilesCheckTheirRecordIds)
{
    CAudioPresetBank bank;
    *bank.addPreset() = makePreset("QRPX:One", 1, 2, "One");
    // The two IDs are crossed on purpose: preset bytes go under the bank ID and bank bytes under
    // the preset ID. The contents are well formed, so the ID is what the loaders have to object
    // to.
    const CArray<uint8_t> asPreset = compressed(presetBytes(*bank.at(0)), kPresetBankRecordId);
    const CArray<uint8_t> asBank = compressed(bankBytes(bank), kPresetRecordId);
    folder.write("p.cpf", std::string(asPreset.begin(), asPreset.end()));
    folder.write("b.cbf", std::string(asBank.begin(), asBank.end()));
    CAudioPreset p;
    CError* e = p.loadFile(folder.name("p.cpf"));
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
    CAudioPresetBank b;
    e = b.loadFile(folder.name("b.cbf"));
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
    e = b.loadFile(folder.name("missing.cbf"));
    EXPECT_NE(e, nullptr);
    qrvFreeError(e);
    // The same bank object is used after two refused loads, so this also shows that a failure does
    // not keep it from loading a good file.
    ASSERT_EQ(b.loadFile(CString(factoryPath.c_str())), nullptr);
    EXPECT_EQ(b.count(), 3);
}

// Gives the damage tests a registry that is built and bound, plus a snapshot of what an
// application could alter: two parameter values, the preset name and the undo count.
class DamagedPresets : public RegistryTest
{
public:
    void SetUp() override
    {
        RegistryTest::SetUp();
        buildRegistries(factoryPath);
        bindAll();
    }
    struct SState
    {
        double gain, drive;
        std::string name;
        int32_t undoCount;
        // The defaulted comparison covers each field, with the doubles compared exactly. The undo
        // count is included so that a stray undo entry is noticed even when the values look
        // unchanged.
        bool operator==(const SState&) const = default;
    };
    SState state() { return {value("gain"), value("drive"), text("preset-name"), undo->getCount()}; }
};

TEST_F(DamagedPresets, EveryTruncationFailsAndAppliesNothing)
{
    const CArray<uint8_t> record = presetBytes(makePreset("QRPX:Nine", 9, 99, "Nine"));
    const CArray<uint8_t> file = compressed(record, kPresetRecordId);
    const SState before = state();
    // The length n stops one short of the full size, so only true truncations are tried, starting
    // with no bytes at all.
    for (int32_t n = 0; n < file.count(); ++n)
    {
        CMemoryReader reader(file.data(), n);
        CArray<uint8_t> inner;
        CError* e = reader.readCompressedData(inner, kPresetRecordId);
        // A cut file may fail while unpacking or only when the unpacked preset is applied. Either
        // is accepted, as long as one of them reports an error.
        if (e == nullptr)
        {
            CMemoryReader presetReader(inner.data(), inner.count());
            e = registry->activatePreset(presetReader, 1, ~0u);
        }
        EXPECT_NE(e, nullptr) << n;
        qrvFreeError(e);
        // ASSERT ends the test at the first difference, because later rounds compare with the same
        // snapshot and would only repeat the failure.
        ASSERT_EQ(state(), before) << n;
    }
    // The second pass cuts the plain record, so that the preset reader itself meets each short
    // length without the compressed wrapper catching it first.
    for (int32_t n = 0; n < record.count(); ++n)
    {
        CMemoryReader reader(record.data(), n);
        CError* e = registry->activatePreset(reader, 1, ~0u);
        EXPECT_NE(e, nullptr) << n;
        qrvFreeError(e);
        ASSERT_EQ(state(), before) << n;
    }
}

TEST_F(DamagedPresets, ASingleChangedByteAppliesWholeOrNothing)
{
    const CArray<uint8_t> record = presetBytes(makePreset("QRPX:Nine", 9, 99, "Nine"));
    for (int32_t i = 0; i < record.count(); ++i)
    {
        CArray<uint8_t> damaged = record;
        // XOR with a nonzero mask always changes the byte, so no round tests an undamaged record.
        // For example 'N', 0x4E, becomes 0x14.
        damaged[i] ^= 0x5A;
        // Taken anew in each round, because applying the good record at the end of the previous
        // round may have moved the undo count.
        const SState before = state();
        CMemoryReader reader(damaged.data(), damaged.count());
        CError* e = registry->activatePreset(reader, 0, ~0u);
        if (e != nullptr)
        {
            qrvFreeError(e);
            ASSERT_EQ(state(), before) << i;
            continue;
        }
        // Applied: one undo entry and the program took the preset's name, as a whole application does.
        EXPECT_EQ(undo->getCount(), std::min(before.undoCount + 1, 32)) << i;
        // The changed byte may lie in the name itself, so the expected name is read from the same
        // damaged bytes and not from the good record. The undo check above stops at 32 entries: 31
        // becomes 32, and 32 stays 32.
        CAudioPreset readBack;
        CMemoryReader again(damaged.data(), damaged.count());
        ASSERT_EQ(readBack.load(again), nullptr);
        EXPECT_EQ(utf8(registry->getPresetName(0)), utf8(readBack.name)) << i;
        // Back to a known state for the next byte.
        CMemoryReader good(record.data(), record.count());
        // Without this the next snapshot would start from whatever the damaged preset applied.
        ASSERT_EQ(registry->activatePreset(good, 0, ~0u), nullptr);
    }
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

TEST(PresetRecords, KeysThatWriteAlikeBecomeOneEntry)
{
    // Keys whose characters UTF-8 cannot carry are written alike; a loaded preset keeps them as
    // written, so saving, loading and saving again gives the same bytes.
    const std::vector<uint8_t> bytes{
        0x27, 0x00, 0x00, 0x00, 0x51, 0x52, 0x50, 0x8c, 0x8c, 0x50, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
        0x8c, 0x8c, 0x8c, 0x8c, 0x8c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0x00, 0x00, 0x00, 0x58, 0x01, 0x04, 0x00, 0x00, 0x00, 0x42, 0x61, 0x6e, 0x6b, 0x02, 0x00,
        0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xf4, 0x52, 0x50, 0x58, 0x00, 0x00, 0x3a, 0x31, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00};
    CAudioPreset first;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(first.load(reader), nullptr);
    const CArray<uint8_t> saved = presetBytes(first);
    CAudioPreset second;
    CMemoryReader again(saved.data(), saved.count());
    ASSERT_EQ(second.load(again), nullptr);
    EXPECT_EQ(vec(presetBytes(second)), vec(saved));
    // If the first load had kept two keys that are written alike, the second load would merge them
    // and its count would be lower.
    EXPECT_EQ(second.states.count(), first.states.count());
}

} // namespace
} // namespace qrvtest
