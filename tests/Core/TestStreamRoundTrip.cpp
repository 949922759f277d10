/*
 * Writes one random sequence of items through three output paths (a memory buffer, a file writer,
 * and a buffered stream over a file writer) and reads each result back through a different reader.
 * Writing and reading go through the base stream interfaces, so the same two helpers serve each
 * kind. The streams carry no item tags: the reader must follow the same list of kinds as the
 * writer, and one wrong length would shift whatever comes after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
/// A random mix of the shared encodings: integers, doubles, strings of both widths and byte blocks.
struct SItems
{
    // Holds the order of the items. The other vectors hold the values of one kind each, so a pass
    // keeps one index per vector and advances it when that kind comes up.
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> ints;
    std::vector<double> doubles;
    std::vector<CString> strings;
    std::vector<std::vector<uint8_t>> blocks;
};

// The same seed gives the same items on each run, since the standard fixes the output of mt19937,
// so a failure can be repeated.
SItems makeItems(uint32_t seed)
{
    std::mt19937 rng(seed);
    SItems items;
    for (int i = 0; i < 600; ++i)
    {
        const uint32_t kind = rng() % 4;
        items.kinds.push_back(kind);
        if (kind == 0) items.ints.push_back(rng());
        if (kind == 1) items.doubles.push_back(double(rng()) / 7.0 - 1e6);
        if (kind == 2)
        {
            CString s;
            const int length = int(rng() % 90);
            // Characters run from 1 to 255, so no zero appears inside a string. The length may be
            // 0, which covers empty strings.
            for (int k = 0; k < length; ++k)
                qrvStringAppendChar(s, char(1 + rng() % 255));
            if (rng() % 3 == 0)
            {
                qrvStringWiden(s, s.length());
                // A character from 0x10000 up fits in neither 8 nor 16 bits, so the wide string
                // has real need of its 32-bit storage. An empty string has no character to
                // replace.
                if (s.length() > 0) s.data32()[0] = 0x10000 + rng() % 0x1000;
            }
            items.strings.push_back(s);
        }
        if (kind == 3)
        {
            // Blocks are usually 0 to 199 bytes long; at indexes 0, 100, 200 and so on, a block
            // may reach 99999 bytes.
            std::vector<uint8_t> block(rng() % (i % 100 == 0 ? 100000 : 200));
            for (auto& b : block)
                b = uint8_t(rng());
            items.blocks.push_back(block);
        }
    }
    return items;
}

CError* writeItems(COutputStream& out, const SItems& items)
{
    size_t ints = 0, doubles = 0, strings = 0, blocks = 0;
    for (uint32_t kind : items.kinds)
    {
        CError* e = nullptr;
        if (kind == 0) e = out.write(&items.ints[ints++], 4);
        if (kind == 1) e = out.write(&items.doubles[doubles++], 8);
        if (kind == 2) e = out.writeString(items.strings[strings++]);
        if (kind == 3)
        {
            const auto& b = items.blocks[blocks++];
            CArray<uint8_t> block;
            block.setCount(int32_t(b.size()));
            // An empty vector may return a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!b.empty()) std::memcpy(block.data(), b.data(), b.size());
            e = out.writeBuffer(block);
        }
        if (e != nullptr) return e;
    }
    return nullptr;
}

// Returns void because the ASSERT macros need it. A failed one leaves this function only, so the
// caller goes on to the next reader; `what` tells which one failed.
void expectItems(CInputStream& in, const SItems& items, const char* what)
{
    size_t ints = 0, doubles = 0, strings = 0, blocks = 0;
    for (uint32_t kind : items.kinds)
    {
        if (kind == 0)
        {
            uint32_t v = 0;
            ASSERT_EQ(in.read(&v, 4), nullptr) << what;
            ASSERT_EQ(v, items.ints[ints++]) << what;
        }
        if (kind == 1)
        {
            double v = 0;
            ASSERT_EQ(in.read(&v, 8), nullptr) << what;
            ASSERT_EQ(v, items.doubles[doubles++]) << what;
        }
        if (kind == 2)
        {
            CString s;
            ASSERT_EQ(in.readString(s), nullptr) << what;
            ASSERT_TRUE(s == items.strings[strings++]) << what;
        }
        if (kind == 3)
        {
            CArray<uint8_t> block;
            ASSERT_EQ(in.readBuffer(block), nullptr) << what;
            const auto& b = items.blocks[blocks++];
            ASSERT_EQ(std::vector<uint8_t>(block.begin(), block.end()), b) << what;
        }
    }
    // One more byte must be refused, which proves that the items used up the stream exactly.
    char extra;
    EXPECT_NE(takeMessage(in.read(&extra, 1)), "") << what;
}
} // namespace

TEST(StreamRoundTrip, EveryStreamKindCarriesTheSameItems)
{
    const SItems items = makeItems(2024);
    char pattern[] = "/tmp/qrv-roundtrip-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const CString direct((dir + "/direct.bin").c_str());
    const CString buffered((dir + "/buffered.bin").c_str());

    // Into memory through the sequential buffer.
    CWriteSeqBuffer seq;
    ASSERT_EQ(writeItems(seq, items), nullptr);
    CArray<uint8_t> memory;
    ASSERT_TRUE(seq.copyTo(memory));

    // Into files, one system call per item and batched through the buffered stream.
    {
        CFileWriter w;
        ASSERT_EQ(w.open(direct, false), nullptr);
        ASSERT_EQ(writeItems(w, items), nullptr);
    }
    {
        CFileWriter w;
        ASSERT_EQ(w.open(buffered, false), nullptr);
        // Declared after the writer it feeds, so it is destroyed first.
        COutputBufStream buf;
        ASSERT_EQ(buf.open(w), nullptr);
        ASSERT_EQ(writeItems(buf, items), nullptr);
        // Without the flush, bytes could still sit in the buffer when the file is read, and a late
        // write error would go unseen.
        ASSERT_EQ(buf.flush(), nullptr);
    }

    CMemoryReader fromMemory(memory.data(), memory.count());
    expectItems(fromMemory, items, "memory reader");
    CFileReader fromFile;
    ASSERT_EQ(fromFile.open(direct, false), nullptr);
    expectItems(fromFile, items, "file reader");
    CResourceReader fromResource;
    ASSERT_EQ(fromResource.open(buffered), nullptr);
    expectItems(fromResource, items, "resource reader over a file");

    // Both readers are at their end by now, so this also shows that getSize reports the total and
    // not the rest. Equal sizes mean that batching adds no bytes of its own.
    int64_t a = 0, b = 0;
    ASSERT_EQ(fromFile.getSize(a), nullptr);
    ASSERT_EQ(fromResource.getSize(b), nullptr);
    EXPECT_EQ(a, memory.count());
    EXPECT_EQ(b, memory.count());
    std::filesystem::remove_all(dir);
}
