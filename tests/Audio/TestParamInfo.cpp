/*
 * Checks how parameter descriptions are filled from definitions, saved and loaded as binary
 * records, searched for switch entries and given state names from application data. Descriptions
 * taken from the shared test tree serve twice: their fields are compared directly, and their saved
 * bytes feed the round-trip and failure tests. Errors are compared as text, with "" standing for
 * success. The last test opens the process-wide data stores under a temporary directory, so it
 * must close them and restore the environment before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Audio/CAudioParamInfo.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "ParamTestSupport.h"
#include "ParamTreeSupport.h"

using namespace qrvtest;

namespace
{

std::vector<std::string> texts(const CStringList& list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count(); ++i)
        out.push_back(qrvStringToUtf8(*list[i]));
    return out;
}

std::vector<double> numbers(const CArray<double>& array)
{
    return std::vector<double>(array.begin(), array.end());
}

// Saving to bytes gives one value that stands for everything save() writes, so two descriptions
// can be compared without listing their fields.
Bytes infoRecord(const CAudioParamInfo& info)
{
    return record([&](COutputStream& s) { return info.save(s); });
}

} // namespace

TEST(ParamInfo, DefinitionsFillTheirDescriptions)
{
    const CAudioParamInfo& gain = treeInfo("defs.gain");
    EXPECT_EQ(gain.elementSize, 1);
    EXPECT_EQ(gain.dataType, kParamDataFloat);
    EXPECT_TRUE(gain.isStorable && gain.isGlobal && !gain.isPersistent);
    EXPECT_EQ(qrvStringToUtf8(gain.name), "defs.gain");
    EXPECT_EQ(qrvStringToUtf8(gain.visualName), "Gain");
    EXPECT_EQ(qrvStringToUtf8(gain.registryName), "reg");
    EXPECT_EQ(numbers(gain.minValues), (std::vector<double>{-1}));
    EXPECT_EQ(numbers(gain.maxValues), (std::vector<double>{1}));
    EXPECT_EQ(texts(gain.stateNames), (std::vector<std::string>{"Off", "Mid level", "On"}));
    EXPECT_EQ(texts(gain.stateShortNames), (std::vector<std::string>{"o", "Middle-", "On"}));
    EXPECT_EQ(numbers(gain.switchValues), (std::vector<double>{1.5, 2}));
    // Names and values of switches pair up by index, so the value 2 has an empty name here rather
    // than none.
    EXPECT_EQ(texts(gain.switchNames), (std::vector<std::string>{"Max", ""}));
    EXPECT_EQ(describeStorage(gain.defValues),
              "es=1 dt=0 set=1 | g0: 0.250000 g1: 0.500000 0.500000 | def: 0.250000");

    const CAudioParamInfo& names = treeInfo("defs.names");
    EXPECT_TRUE(names.isPersistent && !names.isStorable && names.isGlobal);
    EXPECT_EQ(numbers(names.minValues), (std::vector<double>{0}));
    EXPECT_EQ(numbers(names.maxValues), (std::vector<double>{kParamIdRangeMax}));
    // Text defaults are read per group: group 0 has two elements, while group 1 has one element
    // holding an empty text, which is not the same as an empty group.
    EXPECT_EQ(groupTexts(names.defValues, 0), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(groupTexts(names.defValues, 1), (std::vector<std::string>{""}));

    const CAudioParamInfo& pair = treeInfo("defs.pair");
    EXPECT_TRUE(pair.isSingleGroup && pair.isSingleElement && !pair.isGlobal);
    EXPECT_EQ(pair.converters.count(), 2) << "converter3 is not read at element size 2";
    // Limits have one entry for each value of an element: the first value runs from 0 to 10, the
    // second from 0 to 1.
    EXPECT_EQ(numbers(pair.minValues), (std::vector<double>{0, 0}));
    EXPECT_EQ(numbers(pair.maxValues), (std::vector<double>{10, 1}));
    // With two values to an element, these four numbers are two elements, (1, 0.25) and (2, 0.5).
    EXPECT_EQ(groupValues(pair.defValues, 0), (std::vector<double>{1, 0.25, 2, 0.5}));
}

// Each case creates one definition from a template, initialises it and compares the error. An
// empty expected text means that init() must succeed in spite of the odd input.
TEST(ParamInfo, InitErrors)
{
    CObject* tree = paramTree();
    struct Case
    {
        const char* templateName;
        const char* error;
    } cases[] = {
        {"no-size", "Invalid element size  specified."},
        {"size-zero", "Invalid element size 0 specified."},
        {"string-pair", "Invalid element size 2 for non-float data specified."},
        {"float-text", ""},
        {"no-converter2", "Audio parameter converter '' not found."},
        {"bad-converter", "Audio parameter converter 'shared::cvt.other' not found."},
        {"one-min", "Not enough minimum values defined 1 (should be 2)."},
        {"one-max", "Not enough maximum values defined 1 (should be 2)."},
        {"zero-range", "Zero default min-max values difference detected in element 0."},
        {"bad-def", "Default values parsing error."},
        {"short-def", "Not enough default elements at pos 1."},
        {"no-state-data", "No state names data available in '@/no-such-list'."},
        {"bad-switch", ""},
    };
    for (const auto& c : cases)
    {
        CObject* child = nullptr;
        ASSERT_EQ(message(tree->addChild(CString(c.templateName), CString("case"), true, &child)), "");
        // This check ends the test on a wrong type, which is what makes the unchecked cast further
        // down valid.
        ASSERT_NE(dynamic_cast<CAudioParamDef*>(child), nullptr) << c.templateName;
        CError* e = child->init();
        if (e != nullptr)
        {
            // The context is looked for in the last line of the error, while the table's expected
            // texts leave it out.
            EXPECT_NE(qrvStringToUtf8(*e->lines[e->lines.count() - 1]).find("case"), std::string::npos)
                << "the definition's name is the context";
        }
        EXPECT_EQ(message(e), c.error) << c.templateName;
        auto* def = static_cast<CAudioParamDef*>(child);
        // The cases without an error are "float-text" and "bad-switch". Both must end up as float
        // data with no switch entries, so unusable input is dropped whole rather than half kept.
        if (*c.error == 0)
        {
            EXPECT_EQ(def->info.dataType, kParamDataFloat) << c.templateName;
            EXPECT_EQ(def->info.switchValues.count(), 0) << c.templateName;
            EXPECT_EQ(def->info.switchNames.count(), 0) << c.templateName;
        }
        // The child is destroyed before the next round because every case uses the same name,
        // "case", under the same parent.
        child->destroy();
    }
}

// A record is loaded into a fresh description and saved again, and the bytes must match. The
// separate field checks name the part that differs, which a byte comparison alone would not.
TEST(ParamInfo, RecordRoundTrip)
{
    for (const char* path : {"defs.gain", "defs.names", "defs.pair"})
    {
        const CAudioParamInfo& info = treeInfo(path);
        const Bytes bytes = infoRecord(info);
        CAudioParamInfo back;
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(message(back.load(reader)), "") << path;
        EXPECT_EQ(infoRecord(back), bytes) << path;
        EXPECT_EQ(back.converters.count(), info.elementSize);
        EXPECT_EQ(describeStorage(back.defValues), describeStorage(info.defValues)) << path;
        EXPECT_EQ(texts(back.stateShortNames), texts(info.stateShortNames));
    }
    // The record's layout, field by field.
    const CAudioParamInfo& pair = treeInfo("defs.pair");
    // The leading 1 is the version number that load() checks. Each converter is written as its
    // name followed by its minimum and maximum, so "shared::cvt.plain" carries 0 and 10. The four
    // numbers at the end are the default values of group 0, element after element.
    const Bytes expected = RecordBuilder()
                               .u32(1)
                               .u32(0)
                               .u32(0)
                               .u32(0)
                               .str("")
                               .str("defs.pair")
                               .str("")
                               .u32(2)
                               .u32(0)
                               .u32(1)
                               .u32(1)
                               .str("shared::cvt.plain")
                               .f64(0)
                               .f64(10)
                               .str("shared::cvt.percent")
                               .f64(0)
                               .f64(1)
                               .u32(0)
                               .u32(0)
                               .u32(1)
                               .u32(2)
                               .u32(0)
                               .u32(1)
                               .u32(2)
                               .f64(1)
                               .f64(0.25)
                               .f64(2)
                               .f64(0.5)
                               .bytes;
    EXPECT_EQ(infoRecord(pair), expected);
    // Only as many switch names as switch values travel.
    CAudioParamInfo extra;
    const Bytes gainBytes = infoRecord(treeInfo("defs.gain"));
    CMemoryReader r1(gainBytes.data(), int32_t(gainBytes.size()));
    ASSERT_EQ(message(extra.load(r1)), "");
    // There are now three names against two values. Saving and loading again must bring back two,
    // so the third name is lost on the way.
    qrvStringListAdd(extra.switchNames, CString("surplus"));
    CAudioParamInfo trimmed;
    const Bytes extraBytes = infoRecord(extra);
    CMemoryReader r2(extraBytes.data(), int32_t(extraBytes.size()));
    ASSERT_EQ(message(trimmed.load(r2)), "");
    EXPECT_EQ(trimmed.switchNames.count(), 2);
}

TEST(ParamInfo, LoadFailuresChangeNothing)
{
    Bytes bytes = infoRecord(treeInfo("defs.gain"));
    // The version is stored with its low byte first, so changing byte 0 turns version 1 into
    // version 2 and leaves the rest of the record intact.
    bytes[0] = 2;
    CAudioParamInfo* holder = nullptr;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(message(CAudioParamInfo::loadOwned(holder, reader)), "Unsupported data set version 2.");
    EXPECT_EQ(holder, nullptr) << "a failed owned load leaves the holder empty";

    // An unknown converter name in the record fails on this side.
    const Bytes renamed = []
    {
        Bytes b = infoRecord(treeInfo("defs.pair"));
        const std::string from = "shared::cvt.plain";
        auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
        // Index 12 is the 'p' of "plain", after the twelve characters of "shared::cvt.". Replacing
        // one character keeps the text's length, so the record still parses and only the converter
        // lookup fails.
        it[12] = 'X';
        return b;
    }();
    CMemoryReader r(renamed.data(), int32_t(renamed.size()));
    CAudioParamInfo target;
    EXPECT_EQ(message(target.load(r)), "Audio parameter converter 'shared::cvt.Xlain' not found.");

    // The callbacks give the target a recognisable name, load into it and take its saved bytes as
    // a snapshot. A field changed by a failed load would show up in that snapshot if save() writes
    // it.
    checkDamage<CAudioParamInfo>(
        infoRecord(treeInfo("defs.names")), [](CAudioParamInfo& i) { i.name = CString("kept"); },
        [](CAudioParamInfo& i, CInputStream& in) { return i.load(in); },
        [](const CAudioParamInfo& i)
        {
            const Bytes b = infoRecord(i);
            return std::string(b.begin(), b.end());
        });
}

// The lookups work in both directions, from name to value and from value to name, and both report
// a miss by returning false. With no entries at all the search by name simply fails.
TEST(ParamInfo, SwitchLookups)
{
    CAudioParamInfo info;
    double value = 0;
    CString name;
    EXPECT_FALSE(info.findSwitchValue(CString("Max"), value));
    info.switchValues.add(100);
    qrvStringListAdd(info.switchNames, CString("Max"));
    info.switchValues.add(5);
    qrvStringListAdd(info.switchNames, CString("Five"));
    EXPECT_TRUE(info.findSwitchValue(CString("Max"), value));
    EXPECT_EQ(value, 100);
    EXPECT_FALSE(info.findSwitchValue(CString("Five"), value)) << "only the first entry takes part";
    // A name has to match in full; a prefix is not enough.
    EXPECT_FALSE(info.findSwitchValue(CString("Ma"), value));
    // Values match within a tolerance: 100.4 still finds the entry for 100, while 100.6 does not.
    EXPECT_TRUE(info.findSwitchName(name, 100.4));
    EXPECT_EQ(name, "Max");
    EXPECT_FALSE(info.findSwitchName(name, 100.6));
    // Only the value changes, so the entry keeps its name "Max". Around -100 the match is tighter:
    // a difference of 0.004 is accepted, but 0.4, which passed at 100, is not.
    info.switchValues[0] = -100;
    EXPECT_TRUE(info.findSwitchName(name, -100.004));
    EXPECT_FALSE(info.findSwitchName(name, -100.4));
}

TEST(ParamInfo, StateNamesFromApplicationData)
{
    // The test opens and closes the process-wide stores itself, which would pull them away from
    // any other user in the same process.
    if (qrvAppDataGlobal() != nullptr) GTEST_SKIP() << "the process-wide stores are in use";
    char pattern[] = "/tmp/qrv-states-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so pattern must be writable and
    // dir can be taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate the pointer that getenv returned. After
    // that, oldConfig is only tested for null, to tell an unset variable from an empty one.
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
    // This has to come before the stores are initialised, so that a lookup of the variable made
    // there finds the temporary directory.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ASSERT_TRUE(qrvAppDataStoresInit(CString("TestMaker"), CString("Tests"), CString("StateNames")));

    const uint32_t listId = qrvRecordId("alst");
    const auto put = [&](CAppData* store, const char* name, const Bytes& bytes)
    {
        CArray<uint8_t> data;
        for (uint8_t b : bytes)
            data.add(b);
        store->setData(CString(name), data, nullptr, listId);
    };
    // A flag, then a bank: the part of each preset name after the ':' gives a state; anything after
    // the bank is ignored.
    Bytes lists =
        RecordBuilder().u32(1).str("Bank").u32(3).str("QRPX:First state;F1").u32(1).str("key").u32(2).bytes;
    // These are the two data bytes announced by the closing u32(2) for "key". The parser has to
    // step over them to reach the next preset.
    lists.push_back('a');
    lists.push_back('b');
    // "Second" has neither ':' nor ';', so the whole name serves as both the long and the short
    // name. "X:;" gives a state whose names are both empty, and it still counts as the third
    // state.
    const Bytes rest = RecordBuilder().str("Second").u32(0).str("X:;").u32(0).str("ignored").bytes;
    lists.insert(lists.end(), rest.begin(), rest.end());
    put(qrvAppDataGlobal(), "lists", lists);
    put(qrvAppDataLocal(), "none", RecordBuilder().u32(0).bytes);
    put(qrvAppDataLocal(), "short", Bytes{1, 0});

    CAudioParamInfo info;
    EXPECT_EQ(message(info.parseStateNames(nullptr, CString("@/lists"))), "");
    EXPECT_EQ(texts(info.stateNames), (std::vector<std::string>{"First state", "Second", ""}));
    EXPECT_EQ(texts(info.stateShortNames), (std::vector<std::string>{"F1", "Second", ""}));
    // A flag of 0 means that no bank follows. This is not an error, and it clears the three states
    // left by the previous call.
    EXPECT_EQ(message(info.parseStateNames(nullptr, CString("@none"))), "");
    EXPECT_EQ(info.stateNames.count(), 0);
    EXPECT_EQ(message(info.parseStateNames(nullptr, CString("@lists"))),
              "No state names data available in '@lists'.")
        << "without '/' the local store is read";
    // Two bytes cannot hold the four-byte flag, so reading fails at the very start.
    EXPECT_NE(message(info.parseStateNames(nullptr, CString("@short"))), "");

    // The stores are closed while the variable and the directory still exist; the directory goes
    // last, so closing never meets a missing path.
    qrvAppDataStoresDone();
    if (oldConfig != nullptr)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}
