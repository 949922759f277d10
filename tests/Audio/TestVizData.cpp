// Visualisation records: byte layout, the reading factory, copies, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <atomic>

#include "Audio/CAudioVizData.h"
#include "VizTestSupport.h"

namespace qrvtest
{
namespace
{

// Kept outside the watch class because the hook is a lambda that captures nothing and so cannot
// reach an object.
std::atomic<uint64_t> g_largestSystemAlloc{0};

/// Records the largest block the pools ask of the system while it is alive. Storage sized by one of
/// the absurd counts below would take megabytes.
class CLargestAllocWatch
{
public:
    // The maximum is reset before the hook is installed, so a value left by an earlier watch does
    // not count.
    CLargestAllocWatch()
    {
        g_largestSystemAlloc = 0;
        qrvMemSetSystemAllocHook(
            [](uint64_t bytes)
            {
                if (bytes > g_largestSystemAlloc) g_largestSystemAlloc = bytes;
            });
    }
    // Removes the hook instead of restoring an earlier one, so two watches must not be alive at
    // once. Copying is ruled out for the same reason: the copy's destructor would end the watching
    // early.
    ~CLargestAllocWatch() { qrvMemSetSystemAllocHook(nullptr); }
    CLargestAllocWatch(const CLargestAllocWatch&) = delete;
    CLargestAllocWatch& operator=(const CLargestAllocWatch&) = delete;
    static uint64_t largest() { return g_largestSystemAlloc; }
};

CAudioVizData* makeInfo(const char* text, uint32_t value)
{
    auto* r = new CAudioVizDataInfo();
    r->text = CString(text);
    r->value = value;
    return r;
}

// The values start at -3 and rise by 0.5, so six of them are negative before 0 is reached. The
// scalars include a full 32-bit pattern and 1e300, which would not survive being stored in a
// narrower type.
CAudioVizData* makeSpectrum(int n)
{
    auto* r = new CAudioVizDataSpectrum();
    for (int i = 0; i < n; ++i)
        r->values.add(0.5 * i - 3.0);
    r->scalar1 = -1.25;
    r->scalar2 = 7;
    r->scalar3 = 0xFFFFFFFFu;
    r->scalar4 = 1e300;
    r->scalar5 = 42;
    return r;
}

// Each size s adds s * s cells, and extraCells adds some that no grid uses. Sizes {5, 0, 1} with 4
// extra cells give 25 + 0 + 1 + 4 = 30.
CAudioVizData* makeScope(std::vector<int32_t> sizes, int32_t extraCells = 0)
{
    auto* r = new CAudioVizDataVScope();
    int32_t cells = extraCells;
    for (int32_t s : sizes)
    {
        r->sizes.add(s);
        cells += s * s;
    }
    for (int32_t i = 0; i < cells; ++i)
        r->cells.add(0x01000000u * uint32_t(i) + uint32_t(i));
    // Has to come after the sizes and cells are filled, because the grids are worked out from
    // both.
    EXPECT_TRUE(r->deriveGrids());
    return r;
}

// The salt gives each sample different common fields, so mixed-up records do not compare equal.
// Salt 0 leaves the export slot unset and the others use 47.
void setCommon(CAudioVizData* r, uint32_t salt)
{
    r->index = 3 + salt;
    r->group = 7;
    r->element = 11 * salt;
    r->time = 12.5 + salt;
    r->exportSlot = salt == 0 ? kVizNoExportSlot : 47;
}

/// One record of each kind, including lists that outgrow the storage inside the record.
std::vector<VizPtr> sampleRecords()
{
    std::vector<VizPtr> out;
    // Negative zero equals zero as a number, so only a comparison of bytes can show that its sign
    // was kept.
    out.emplace_back(makeMeter(0.25, -0.0));
    out.emplace_back(makeInfo("", 9));
    out.emplace_back(makeInfo("Pegel \xC3\xA4 ok", 0xFFFFFFFFu));
    out.emplace_back(makeSpectrum(0));
    out.emplace_back(makeSpectrum(8));
    out.emplace_back(makeSpectrum(100));
    out.emplace_back(makeScope({}));
    out.emplace_back(makeScope({2, 3}));
    // Covers a grid of size 0 between two others, and cells left over behind the last grid.
    out.emplace_back(makeScope({5, 0, 1}, 4));
    uint32_t salt = 0;
    for (VizPtr& r : out)
        setCommon(r.get(), salt++);
    return out;
}

TEST(VizData, MeterFramedLayoutIsTypeLengthCommonFieldsThenTwoValues)
{
    VizPtr m(makeMeter(1.5, -2.0, 5, 2, 9, 0.75));
    m->exportSlot = 3;
    // The head is type 0 and length 40, which counts only what follows: 24 bytes of common fields
    // and two doubles of 8. The 5 and 2 passed to makeMeter() appear as 2 then 5, since the index
    // is written before the group.
    const Bytes expected =
        RecordBuilder().u32(0).u32(40).u32(2).u32(5).u32(9).f64(0.75).u32(3).f64(1.5).f64(-2.0).bytes;
    EXPECT_EQ(framed(*m), expected);

    VizPtr info(makeInfo("", 77));
    // body() leaves out type and length. An empty text is written as its length 0 alone, directly
    // followed by the value 77.
    EXPECT_EQ(body(*info),
              RecordBuilder().u32(0).u32(0).u32(0).f64(0).u32(kVizNoExportSlot).u32(0).u32(77).bytes);
}

TEST(VizData, EveryKindRoundTripsThroughTheFactoryAndThroughClone)
{
    for (const VizPtr& original : sampleRecords())
    {
        SCOPED_TRACE(original->type);
        const Bytes bytes = framed(*original);
        CAudioVizData* read = nullptr;
        int64_t position = 0;
        ASSERT_EQ(createFrom(bytes, read, &position), "");
        // The holder takes the record over before the checks, so it is freed even when an
        // assertion ends the test early.
        VizPtr holder(read);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(position, int64_t(bytes.size()));
        EXPECT_EQ(read->type, original->type);
        EXPECT_EQ(read->refCount.load(), 1);
        EXPECT_EQ(framed(*read), bytes);

        VizPtr copy(CAudioVizData::clone(*original));
        ASSERT_NE(copy, nullptr);
        // A copy starts with its own single reference and without a successor, whatever queue or
        // owners the original has.
        EXPECT_EQ(copy->refCount.load(), 1);
        EXPECT_EQ(copy->next, nullptr);
        EXPECT_EQ(framed(*copy), bytes);
        if (auto* scope = dynamic_cast<CAudioVizDataVScope*>(copy.get()))
        {
            auto* from = dynamic_cast<CAudioVizDataVScope*>(original.get());
            ASSERT_EQ(scope->gridCount(), from->gridCount());
            for (int32_t k = 0; k < scope->gridCount(); ++k)
            {
                EXPECT_EQ(scope->gridSize(k), from->gridSize(k));
                // The grids point into the record's own cells, so the offsets are compared and not
                // the addresses. A copy that took over the original's pointers would give a wrong
                // offset here and would dangle once the original is deleted.
                EXPECT_EQ(scope->grid(k) - scope->cells.data(), from->grid(k) - from->cells.data());
            }
        }
    }
}

TEST(VizData, ScopeGridsStartAfterTheSquaresOfTheGridsBefore)
{
    VizPtr r(makeScope({2, 3}));
    auto* scope = static_cast<CAudioVizDataVScope*>(r.get());
    EXPECT_EQ(scope->cells.count(), 13);
    ASSERT_EQ(scope->gridCount(), 2);
    EXPECT_EQ(scope->grid(0), scope->cells.data());
    // The first grid has size 2 and takes 2 * 2 = 4 cells, so the second starts at cell 4. With
    // its 9 cells the total is 13.
    EXPECT_EQ(scope->grid(1), scope->cells.data() + 4);
    EXPECT_EQ(scope->gridSize(1), 3);
}

TEST(VizData, CopyOfAnUnknownTypeIsTheCommonPartAndKeepsItsExportSlot)
{
    CAudioVizData odd(9);
    setCommon(&odd, 0);
    VizPtr copy(CAudioVizData::clone(odd));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, kVizTypeCommon);
    EXPECT_EQ(copy->exportSlot, kVizNoExportSlot);
    // The bodies are compared without the type, which differs on purpose: 9 in the original and
    // the common type in the copy.
    EXPECT_EQ(body(*copy), body(odd));
}

TEST(VizData, TypesWithoutAClassAreSkippedByTheirLengthAndTheNextRecordReads)
{
    VizPtr meter(makeMeter(3.0, 4.0));
    const Bytes next = framed(*meter);
    struct Case
    {
        const char* what;
        Bytes skipped;
    };
    // The length does not count the 8 bytes of type and length. The record of length 0 therefore
    // takes 8 bytes, the one of length 4 takes 12 and the common part takes 32.
    const Case cases[] = {
        {"common part of 24 bytes", RecordBuilder().u32(2).u32(24).u32(1).u32(2).u32(3).f64(4).u32(5).bytes},
        {"type 7 of length 0", RecordBuilder().u32(7).u32(0).bytes},
        {"type 0xFFFFFFFF of length 4", RecordBuilder().u32(0xFFFFFFFFu).u32(4).u32(0xAABBCCDD).bytes},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.skipped;
        const size_t first = bytes.size();
        bytes.insert(bytes.end(), next.begin(), next.end());

        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        CAudioVizData* r = makeMeter(9, 9); // replaced by null
        ASSERT_EQ(message(CAudioVizData::create(reader, r)), "");
        EXPECT_EQ(r, nullptr);
        int64_t position = 0;
        qrvFreeError(reader.getPosition(position));
        // The reader has to stand exactly behind the skipped record. One byte off, and the next
        // read would take its type from the wrong place.
        EXPECT_EQ(position, int64_t(first));
        ASSERT_EQ(message(CAudioVizData::create(reader, r)), "");
        VizPtr holder(r);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(framed(*r), next);
    }
}

TEST(VizData, EveryTruncationOfEveryKindFailsAndLeavesTheCallersRecord)
{
    for (const VizPtr& original : sampleRecords())
    {
        const Bytes bytes = framed(*original);
        for (size_t cut = 0; cut < bytes.size(); ++cut)
        {
            // The cut bytes get a vector of their own, so reading beyond them leaves its storage;
            // a short reader over the full record would quietly find the right bytes there.
            const Bytes part(bytes.begin(), bytes.begin() + long(cut));
            CAudioVizData* kept = makeMeter(1, 2);
            CAudioVizData* r = kept;
            EXPECT_NE(createFrom(part, r), "") << "type " << original->type << " cut at " << cut;
            // On failure the caller still has the old record and remains its owner, which is why
            // the test deletes it itself.
            EXPECT_EQ(r, kept);
            delete kept;
        }
    }
}

Bytes commonBody()
{
    return RecordBuilder().u32(0).u32(0).u32(0).f64(0).u32(kVizNoExportSlot).bytes;
}

// The length in the head always matches the payload, so in the damaged cases built with it the
// error has to come from the counts inside the payload.
Bytes frame(uint32_t type, const Bytes& payload)
{
    Bytes b = RecordBuilder().u32(type).u32(uint32_t(commonBody().size() + payload.size())).bytes;
    const Bytes c = commonBody();
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(VizData, DamagedBodiesGiveErrorRecordsWithoutSizingStorage)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* key;
    };
    RecordBuilder eightCells;
    eightCells.u32(8);
    for (int i = 0; i < 8; ++i)
        eightCells.u32(uint32_t(i));
    // Works on a copy of the builder, so the sizes of one case are not appended to those of the
    // next.
    auto scope = [&eightCells](std::vector<int32_t> sizes)
    {
        RecordBuilder b = eightCells;
        b.u32(uint32_t(sizes.size()));
        for (int32_t s : sizes)
            b.u32(uint32_t(s));
        return frame(4, b.bytes);
    };
    // Two of the sizes would pass a careless check: -2 squares to 4, which fits into 8 cells, and
    // 65536 squares to 2^32, which wraps to 0 in 32 bits. The spectrum count 2^29 is similar, as
    // 2^29 * 8 bytes is 2^32.
    const Case cases[] = {
        {"spectrum count 2^32-1", frame(3, RecordBuilder().u32(0xFFFFFFFFu).bytes), "Invalid count"},
        {"spectrum count 2^29 (product 2^32 overflows 32 bits)",
         frame(3, RecordBuilder().u32(1u << 29).bytes), "Invalid count"},
        {"spectrum count beyond the bytes", frame(3, RecordBuilder().u32(1u << 19).f64(1).f64(2).bytes),
         "Invalid count"},
        {"scope cells 2^31", frame(4, RecordBuilder().u32(1u << 31).bytes), "Invalid count"},
        {"scope cells beyond the bytes", frame(4, RecordBuilder().u32(1u << 20).u32(1).bytes),
         "Invalid count"},
        {"scope sizes beyond the bytes", frame(4, RecordBuilder().u32(0).u32(0x40000000).bytes),
         "Invalid count"},
        {"scope sizes need 9 cells, 8 held", scope({3}), "Vector scope grids"},
        {"scope sizes need 10 cells, 8 held", scope({2, 2, 1, 1}), "Vector scope grids"},
        {"scope size negative", scope({-2}), "Vector scope grids"},
        {"scope size whose square overflows 32 bits", scope({65536}), "Vector scope grids"},
        {"info text longer than the bytes", frame(1, RecordBuilder().u32(60000).u32(1).bytes),
         "Invalid count"},
        {"info text longer than any string", frame(1, RecordBuilder().u32(0x7FFFFFF0).bytes),
         "Invalid count"},
        {"unknown type longer than the bytes", RecordBuilder().u32(9).u32(100).u32(0).bytes, "Invalid count"},
        {"unknown type length 2^32-1", RecordBuilder().u32(9).u32(0xFFFFFFFFu).bytes, "Invalid count"},
    };
    // Starts after the cases are built, so their own storage does not count.
    CLargestAllocWatch watch;
    for (const Case& c : cases)
    {
        CAudioVizData* kept = makeMeter(1, 2);
        CAudioVizData* r = kept;
        const std::string e = createFrom(c.bytes, r);
        EXPECT_NE(e.find(c.key), std::string::npos) << c.what << ": " << e;
        EXPECT_EQ(r, kept) << c.what;
        delete kept;
    }
    // The limit is 1 MiB. Storage for the spectrum count of 2^19 would take 4 MiB, and so would
    // 2^20 scope cells of 4 bytes, so sizing by either would exceed it.
    EXPECT_LT(CLargestAllocWatch::largest(), 1u << 20);
}

/// An input stream that cannot tell its size: counts are held to their caps alone.
class CUnsizedReader : public CInputStream
{
public:
    explicit CUnsizedReader(const Bytes& bytes) : m_inner(bytes.data(), int32_t(bytes.size())) {}
    // Only reading is passed on. The inner reader knows its size, but this class does not forward
    // it, so counts cannot be compared with the remaining bytes.
    CError* read(void* buffer, int32_t n) override { return m_inner.read(buffer, n); }

private:
    CMemoryReader m_inner;
};

TEST(VizData, CountsAboveTheirCapsAreRefusedOnStreamsOfUnknownSize)
{
    // Each count is just one above its cap and no data follows. The error has to be the one about
    // the count, not one about running out of bytes after storage was made.
    const Bytes bytes[] = {
        frame(3, RecordBuilder().u32(kVizMaxSpectrumValues + 1).bytes),
        frame(4, RecordBuilder().u32(kVizMaxScopeCells + 1).bytes),
        frame(4, RecordBuilder().u32(0).u32(kVizMaxScopeGrids + 1).bytes),
    };
    CLargestAllocWatch watch;
    for (const Bytes& b : bytes)
    {
        CUnsizedReader reader(b);
        CAudioVizData* r = nullptr;
        EXPECT_NE(message(CAudioVizData::create(reader, r)).find("Invalid count"), std::string::npos);
        EXPECT_EQ(r, nullptr);
    }
    EXPECT_LT(CLargestAllocWatch::largest(), 1u << 20);
}

TEST(VizData, KnownTypesAreReadByTheirLayoutWhateverTheLengthSays)
{
    VizPtr meter(makeMeter(3.0, 4.0));
    Bytes bytes = framed(*meter);
    // Byte 4 is the lowest byte of the little-endian length, right behind the 4-byte type, so this
    // one change turns 40 into 7.
    bytes[4] = 7; // length 7 instead of 40
    Bytes twice = bytes;
    // Two such records in a row show where the first read ends: moving on by the stated 7 bytes
    // would start the second inside the first, and its value would not be 4.
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    CMemoryReader reader(twice.data(), int32_t(twice.size()));
    for (int i = 0; i < 2; ++i)
    {
        CAudioVizData* r = nullptr;
        ASSERT_EQ(message(CAudioVizData::create(reader, r)), "");
        VizPtr holder(r);
        EXPECT_EQ(static_cast<CAudioVizDataMeter*>(r)->value2, 4.0);
    }
}

TEST(VizData, ReleaseDeletesOnlyAtTheLastReference)
{
    CAudioVizData* r = makeMeter(1, 2);
    // A new record already holds one reference, so two more make 3, and the three releases take it
    // to 2, 1 and 0.
    r->takeRef();
    r->takeRef();
    qrvVizRelease(r);
    EXPECT_EQ(r->refCount.load(), 2);
    qrvVizRelease(r);
    EXPECT_EQ(r->refCount.load(), 1);
    qrvVizRelease(r); // deletes; ASan reports a leak or a double free otherwise
    // Releasing null has to be accepted and do nothing.
    qrvVizRelease(nullptr);
}

} // namespace
} // namespace qrvtest
