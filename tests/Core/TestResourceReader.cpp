/*
 * Reads resources through one reader class that serves two sources: blocks embedded in a table,
 * and files when the table has no such name. The first test pins the raw table, and the later ones
 * open entries from it after loadTestResources. Reopening the same reader switches it between the
 * sources, so the tests check isEmbedded and getDataPointer after a switch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Core/CResourceReader.h"
#include "Core/CResources.h"
#include "StreamTestUtil.h"
#include "TreeTestSupport.h"

using namespace qrv;
using namespace qrv::test;
using qrvtest::loadTestResources;

namespace
{
// Reads the whole size in one call, so the reader must stand at the start. An empty resource still
// makes a read of zero bytes, which has to succeed.
std::string readAll(CResourceReader& r)
{
    int64_t size = 0;
    EXPECT_EQ(r.getSize(size), nullptr);
    std::string out(size_t(size), '\0');
    EXPECT_EQ(r.read(out.data(), int32_t(size)), nullptr);
    return out;
}
} // namespace

TEST(Resources, TableLayoutFromTheBuildStep)
{
    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    // An entry with a null block ends the table; there is no separate count.
    for (const SResourceEntry* e = qrvResourceTable; e->block != nullptr; ++e)
    {
        names.push_back(e->name);
        uint32_t size;
        // A block begins with its payload size in four bytes and the payload follows at block + 4.
        // Copying the bytes avoids relying on the block's alignment.
        std::memcpy(&size, e->block, 4);
        sizes.push_back(size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Test/Alpha.txt", "Test/empty.bin", "../../../Test/dup.txt",
                                               "Test/binary.bin", "Test/big.bin", "../../../Test/dup.txt",
                                               "AppDataLocal_uicolor-name", "Test/Loader.xml",
                                               "Test/RoundTrip.xml"}));
    sizes.resize(7); // the compiled trees' sizes follow their sources
    EXPECT_EQ(sizes, (std::vector<uint32_t>{23, 0, 5, 5, 33554432, 10, 28}));
}

TEST(Resources, EmbeddedResourcesAreReadInPlace)
{
    loadTestResources();
    CResourceReader r;
    ASSERT_EQ(r.open(CString("Test/Alpha.txt")), nullptr);
    EXPECT_TRUE(r.isEmbedded());
    EXPECT_EQ(r.getDataPointer(), qrvResourceTable[0].block + 4);
    EXPECT_EQ(readAll(r), "Hello, embedded world.\n");
    // The pointer is null once the 23 bytes are consumed, so a caller has to take it before
    // reading to the end. An empty resource is at its end as soon as it is opened.
    EXPECT_EQ(r.getDataPointer(), nullptr);
    char extra;
    CError* e = r.read(&extra, 1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->lines.count(), 3);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]),
              "Premature end of memory resource while reading (pos 23, count 1, size 23).");
    EXPECT_EQ(qrvStringToUtf8(*e->lines[2]).rfind("Core/CResourceReader( ", 0), 0u);
    qrvFreeError(e);

    // A later entry of the same name wins; names that look like paths are only names.
    ASSERT_EQ(r.open(CString("../../../Test/dup.txt")), nullptr);
    EXPECT_EQ(readAll(r), "second one");

    ASSERT_EQ(r.open(CString("Test/binary.bin")), nullptr);
    // The explicit length is needed because the first byte is zero, which would otherwise end the
    // literal as an empty string.
    EXPECT_EQ(readAll(r), std::string("\x00\x01\x02\xff\xfe", 5));

    ASSERT_EQ(r.open(CString("Test/empty.bin")), nullptr);
    EXPECT_EQ(r.getDataPointer(), nullptr);
    EXPECT_EQ(readAll(r), "");
}

TEST(Resources, LargeResourceIsIntact)
{
    loadTestResources();
    CResourceReader r;
    ASSERT_EQ(r.open(CString("Test/big.bin")), nullptr);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    ASSERT_EQ(size, int64_t(32) << 20);
    const uint8_t* bytes = r.getDataPointer();
    ASSERT_NE(bytes, nullptr);
    const char* period = "0123456789abcde\n";
    size_t wrong = 0;
    // Mismatches are counted, so a damaged resource gives one failure instead of millions. The
    // size is a multiple of the 16-byte pattern, which is why the last three bytes read below are
    // "de\n".
    for (size_t i = 0; i < size_t(size); ++i)
        wrong += bytes[i] != uint8_t(period[i % 16]);
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(r.setPosition(size - 3), nullptr);
    char tail[3];
    ASSERT_EQ(r.read(tail, 3), nullptr);
    EXPECT_EQ(std::string(tail, 3), "de\n");
}

TEST(Resources, NamesAreExactAndOtherNamesAreFiles)
{
    loadTestResources();
    CResourceReader r;
    char buf[4];
    EXPECT_EQ(takeMessage(r.read(buf, 1)), "No resource or file has been opened.");
    EXPECT_EQ(r.getDataPointer(), nullptr);

    // The lookup is case-sensitive, so this name misses the table and is tried as a relative path.
    // Error 2 is ENOENT.
    CError* e = r.open(CString("test/alpha.txt"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]), "Unable to open file 'test/alpha.txt' for reading (error 2).");
    EXPECT_EQ(qrvStringToUtf8(*e->lines.entries()[e->lines.count() - 1]).rfind("Core/CResourceReader( ", 0),
              0u);
    qrvFreeError(e);
    EXPECT_FALSE(r.isEmbedded());
    EXPECT_NE(takeMessage(r.read(buf, 1)), ""); // the closed file reader answers

    CString wide("Test/Alpha.txt");
    qrvStringWiden(wide, wide.length());
    ASSERT_TRUE(wide.isWide());
    ASSERT_EQ(r.open(wide), nullptr);
    EXPECT_TRUE(r.isEmbedded());

    char pattern[] = "/tmp/qrv-resource-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "from a file", 11), 11);
    close(fd);
    ASSERT_EQ(r.open(CString(pattern)), nullptr); // releases the embedded reader
    EXPECT_FALSE(r.isEmbedded());
    EXPECT_EQ(r.getDataPointer(), nullptr);
    EXPECT_EQ(readAll(r), "from a file");
    ASSERT_EQ(r.setPosition(5), nullptr);
    int64_t position = 0;
    ASSERT_EQ(r.getPosition(position), nullptr);
    EXPECT_EQ(position, 5);
    ASSERT_EQ(r.skip(2), nullptr);
    // The count goes in as the number wanted and comes back as the number read: position 5 plus a
    // skip of 2 leaves 11 - 7 = 4 bytes, and the shortfall is no error.
    int32_t n = 10;
    ASSERT_EQ(r.readPartial(buf, n), nullptr);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(r.open(CString("Test/Alpha.txt")), nullptr); // and the file reader again
    std::remove(pattern);
}
