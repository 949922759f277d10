// The factory bank: its embedded resource, its structure, and the generator that builds it.
#include <cmath>
#include <fstream>
#include <sstream>

#include "Core/CResourceReader.h"
#include "RegistryTestSupport.h"
#include "tools/presetbank/PresetBankSource.h"

namespace qrvtest
{
namespace
{

// Reads the bank source whole and in binary mode, so the text keeps its line ends as stored; the
// search patterns with "\n" below rely on that. A file that can't be opened gives an empty string,
// which the caller has to check for.
std::string factorySource()
{
    std::ifstream in(QRV_FACTORY_BANK_SOURCE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FactoryBank, EmbeddedResourceHasTheFifteenPresetsAndTheirStates)
{
    paramTree();
    CResourceReader reader;
    ASSERT_EQ(reader.open(CString("FactoryROM.cbf")), nullptr);
    EXPECT_TRUE(reader.isEmbedded());
    CAudioPresetBank bank;
    CError* e = bank.loadFile(CString("FactoryROM.cbf"));
    ASSERT_EQ(e, nullptr) << message(e);
    EXPECT_EQ(utf8(bank.name), "Bank");
    ASSERT_EQ(bank.count(), 15);
    EXPECT_EQ(utf8(bank.at(0)->name), "QRPX:Default");
    for (int32_t i = 0; i < bank.count(); ++i)
    {
        const CAudioPreset& p = *bank.at(i);
        const std::string name = utf8(p.name);
        // Each name starts with the five characters "QRPX:", which is why substr(5) further down
        // turns "QRPX:Default" into "Default".
        ASSERT_EQ(name.rfind("QRPX:", 0), 0u) << name;
        EXPECT_EQ(p.states.count(), 28) << name;
        for (const auto& entry : p.states)
        {
            const std::string key = utf8(entry.key);
            // A state block holds the full parameter name first and the stored values after it.
            // The string must be read before storage.load, which goes on from where the reader
            // stopped.
            CMemoryReader block(entry.value.data(), entry.value.count());
            CString def;
            ASSERT_EQ(block.readString(def), nullptr);
            EXPECT_EQ(utf8(def), "audio.modMain." + key);
            // The storage format has to be set before loading. These four keys hold strings, all
            // others floats.
            const bool isString = key == "instance-name" || key == "preset-name" ||
                                  key == "io-params.group-names" || key == "io-params.in-channel-names";
            CAudioParamStorage storage;
            storage.setFormat(1, isString ? kParamDataString : kParamDataFloat, 0, 0);
            e = storage.load(block);
            ASSERT_EQ(e, nullptr) << name << " " << key << message(e);
            if (key == "preset-name")
            {
                // A string parameter's value is an id into the string table of its own storage, so
                // the text takes two lookups.
                const uint32_t id = qrvParamValueToId(storage.getValue(0, 0));
                EXPECT_EQ(utf8(storage.getData().getStringItem(id)), name.substr(5));
            }
            if (key == "modPelorix.outgain" && storage.getGroupCount() > 0)
                for (int32_t g = 0; g < storage.getGroupCount(); ++g)
                    for (int32_t el = 0; el < storage.getElementCount(g); ++el)
                    {
                        // The gain is a factor, not decibels: -16 dB is 10^(-16/20), about 0.158,
                        // and 16 dB is 10^(16/20), about 6.31.
                        const double v = storage.getValue(uint32_t(g), uint32_t(el));
                        // Linear factors of -16 to 16 dB.
                        EXPECT_TRUE(v >= std::pow(10.0, -0.8) && v <= std::pow(10.0, 0.8)) << name;
                    }
            if (i == 0 && key.rfind("modPelorix.", 0) == 0 && key != "modPelorix.xover-type")
            {
                EXPECT_EQ(storage.getGroupCount(), 8) << key;
            }
        }
    }
}

TEST(FactoryBank, GeneratorIsDeterministicAndRefusesBadSources)
{
    paramTree();
    const std::string source = factorySource();
    ASSERT_FALSE(source.empty());
    CArray<uint8_t> first;
    CArray<uint8_t> second;
    // Each pass builds and saves with its own bank and buffer, so the second result can't borrow
    // anything from the first.
    for (CArray<uint8_t>* out : {&first, &second})
    {
        CAudioPresetBank bank;
        std::string error;
        ASSERT_TRUE(presetbank::buildBank(source, bank, error)) << error;
        CWriteSeqBuffer buffer;
        ASSERT_EQ(bank.save(buffer), nullptr);
        *out = bytesOf(buffer);
    }
    EXPECT_EQ(vec(first), vec(second));
    // The embedded bank inflates to the same bytes.
    CResourceReader reader;
    ASSERT_EQ(reader.open(CString("FactoryROM.cbf")), nullptr);
    CArray<uint8_t> inflated;
    ASSERT_EQ(reader.readCompressedData(inflated, kPresetBankRecordId), nullptr);
    EXPECT_EQ(vec(inflated), vec(first));

    struct Case
    {
        // One fault per case: the first occurrence of "from" in the good source becomes "to". An
        // empty "to" deletes the line.
        const char* what;
        std::string from, to;
    };
    const Case cases[] = {
        {"missing key", "groupsel = 0\n", ""},
        {"unknown key", "groupsel = 0\n", "groupsel = 0\nno-such-key = 1\n"},
        {"too many groups", "modPelorix.xover-type = 0", "modPelorix.xover-type = 0; 1"},
        {"too many elements", "modPelorix.band-count = 2", "modPelorix.band-count = 2,2"},
        {"not a number", "oversampling = 1", "oversampling = one"},
        {"name disagrees", "preset-name = \"Default\"", "preset-name = \"Other\""},
    };
    for (const Case& c : cases)
    {
        // Starts from the good source each time, so faults don't add up and a refusal belongs to
        // this case alone.
        std::string bad = source;
        const size_t at = bad.find(c.from);
        // If the source no longer contains the pattern, the case would test nothing, and replace
        // would throw on npos.
        ASSERT_NE(at, std::string::npos) << c.what;
        bad.replace(at, c.from.size(), c.to);
        CAudioPresetBank bank;
        std::string error;
        EXPECT_FALSE(presetbank::buildBank(bad, bank, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST_F(RegistryTest, MasterStartsFromTheEmbeddedFactoryBank)
{
    buildRegistries("FactoryROM.cbf");
    bindAll();
    EXPECT_EQ(registry->getPresetCount(), 15);
    EXPECT_EQ(utf8(registry->getPresetName(0)), "QRPX:Default");
    EXPECT_EQ(text("preset-name"), "Default");
    CStringList names;
    // Starts at 0 so that the -1 expected below can only have been written by getPresetNames.
    int32_t index = 0;
    registry->getPresetNames(true, names, index);
    EXPECT_EQ(names.count(), 15);
    EXPECT_EQ(index, -1);
}

} // namespace
} // namespace qrvtest
