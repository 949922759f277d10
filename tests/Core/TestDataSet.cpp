/*
 * Drives a data set through its load and save paths: embedded resources by name, files in a
 * temporary folder, and byte arrays in memory. The small set used here implements only the two
 * stream methods; the named and in-memory forms come from CDataSet and end in those overrides.
 * Failures are checked by their message line first and then by the context records that follow it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Core/CCompressedData.h"
#include "Core/CDataSet.h"
#include "Core/CResources.h"
#include "StreamTestUtil.h"
#include "TempFolder.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

/// A data set whose format is its text's bytes up to the end of the stream. Its save can be made to
/// fail halfway.
class CTextSet : public CDataSet
{
public:
    using CDataSet::load;
    using CDataSet::save;

    uint32_t getTypeTag() override { return qrvRecordId("text"); }

    CError* load(CInputStream& stream) override
    {
        // Clearing first lets one set be loaded repeatedly, as the resource test does, without the
        // texts piling up.
        text.clear();
        char buffer[7];
        for (;;)
        {
            // n goes in as the room in the buffer and comes back as the bytes read, with zero for
            // the end. A ten-byte text such as "second one" needs more than one round.
            int32_t n = int32_t(sizeof buffer);
            if (CError* e = stream.readPartial(buffer, n)) return e;
            if (n == 0) return nullptr;
            text.append(buffer, size_t(n));
        }
    }

    CError* save(COutputStream& stream) override
    {
        // With an odd size the second write takes the extra byte. A failing save of 24 bytes has
        // handed 12 to the stream before its error.
        const int32_t half = int32_t(text.size() / 2);
        if (CError* e = stream.write(text.data(), half)) return e;
        if (failHalfway) return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "disk on fire");
        return stream.write(text.data() + half, int32_t(text.size()) - half);
    }

    std::string text;
    bool failHalfway = false;
};

class DataSet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The static keeps the table from being added again when the suite is set up more than
        // once in a process, as with repeated runs.
        static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)loaded;
    }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.dir()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempFolder folder;
    CTextSet set;
};

TEST_F(DataSet, LoadsEmbeddedResourcesByName)
{
    // Looks like a relative path, but only the resource map is asked.
    ASSERT_EQ(set.load(CString("../../../Test/dup.txt")), nullptr);
    EXPECT_EQ(set.text, "second one");
    ASSERT_EQ(set.load(CString("Test/Alpha.txt")), nullptr);
    EXPECT_EQ(set.text, "Hello, embedded world.\n");
    // The first character sits in the lowest byte: 0x74 't', 0x65 'e', 0x78 'x', 0x74 't'.
    EXPECT_EQ(set.getTypeTag(), 0x74786574u);
}

TEST_F(DataSet, ANameNeitherEmbeddedNorAnAbsoluteFileFails)
{
    for (const char* name : {"Gfx/Fonts/missing.fnt", "/nonexistent/qrv/missing.fnt"})
    {
        CError* e = set.load(CString(name));
        ASSERT_NE(e, nullptr);
        // The lines are copied out so that the error can be freed before the checks, which may
        // leave the test early.
        const std::vector<std::string> lines = [&]
        {
            std::vector<std::string> out;
            for (int32_t i = 0; i < e->lines.count(); ++i)
                out.push_back(qrvStringToUtf8(*e->lines[i]));
            return out;
        }();
        qrvFreeError(e);
        EXPECT_EQ(lines[0].rfind("Unable to open file '" + std::string(name) + "' for reading", 0), 0u);
        ASSERT_GE(lines.size(), 4u);
        // Records are appended on the way out, so the reader's comes before the data set's. Only
        // the start is compared, which leaves the line number free to change.
        EXPECT_EQ(lines[lines.size() - 2].rfind("Core/CResourceReader( ", 0), 0u);
        EXPECT_EQ(lines.back().rfind("Core/CDataSet( ", 0), 0u);
    }
}

TEST_F(DataSet, RoundTripsThroughFilesAndMemory)
{
    // The file already there is longer than the 14 bytes saved over it, so leftover old bytes
    // would show in the comparison.
    folder.write("set.bin", std::string(100, 'x'));
    set.text = "caf\xC3\xA9 and more";
    ASSERT_EQ(set.save(folder.name("set.bin")), nullptr);
    EXPECT_EQ(folder.read("set.bin"), set.text);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"set.bin"});

    CTextSet loaded;
    ASSERT_EQ(loaded.load(folder.name("set.bin")), nullptr);
    EXPECT_EQ(loaded.text, set.text);

    CArray<uint8_t> bytes;
    ASSERT_EQ(set.saveToMemory(bytes), nullptr);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), set.text);
    CTextSet fromMemory;
    ASSERT_EQ(fromMemory.loadFromMemory(bytes), nullptr);
    EXPECT_EQ(fromMemory.text, set.text);
}

TEST_F(DataSet, AFailedSaveLeavesTheOldFile)
{
    folder.write("set.bin", "old content");
    set.text = "a new and longer content";
    set.failHalfway = true;
    CError* e = set.save(folder.name("set.bin"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]), "disk on fire");
    EXPECT_EQ(qrvStringToUtf8(*e->lines[e->lines.count() - 1]).rfind("Core/CDataSet( ", 0), 0u);
    qrvFreeError(e);
    EXPECT_EQ(folder.read("set.bin"), "old content");
    // The half-written attempt must leave no second file behind either.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"set.bin"});

    CArray<uint8_t> bytes;
    EXPECT_EQ(takeMessage(set.saveToMemory(bytes)), "disk on fire");

    // A relative name is refused rather than written into the current folder.
    set.failHalfway = false;
    EXPECT_NE(takeMessage(set.save(CString("set.bin"))), "");
}

} // namespace
