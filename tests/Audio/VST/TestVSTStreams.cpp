/*
 * Tests the adapters that put the library's input and output streams on top of a host stream.
 * Success is a null CError pointer, and an error is released by the caller with qrvFreeError. Full
 * reads and writes must move every byte or fail, while a partial read reports how many bytes it
 * got.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/VST/CVSTStreams.h"
#include "Core/CError.h"
#include "host/HostMemoryStream.h"

using namespace qrv;

TEST(VSTStreams, WritesLandAtTheHostPositionAndShortWritesAreErrors)
{
    struct SCase
    {
        int64_t limit;
        bool refuse;
        bool ok;
    };
    // Eight bytes are written each time: no limit (-1) and a limit of exactly 8 succeed, and
    // smaller limits fail whether the host refuses or just takes less.
    const SCase cases[] = {
        {-1, false, true}, {8, false, true}, {5, false, false}, {5, true, false}, {0, false, false}};
    for (const SCase& c : cases)
    {
        host::CHostMemoryStream host(std::vector<uint8_t>{9, 9});
        host.seek(2, Steinberg::IBStream::kIBSeekSet, nullptr);
        host.limitWrites(c.limit, c.refuse);
        COutputStreamVST stream(&host);
        const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        CError* e = stream.write(bytes, 8);
        EXPECT_EQ(e == nullptr, c.ok) << c.limit;
        qrvFreeError(e);
        // After a failure the content is left open, as the host may have kept some of the bytes.
        if (c.ok)
        {
            EXPECT_EQ(host.bytes(), (std::vector<uint8_t>{9, 9, 1, 2, 3, 4, 5, 6, 7, 8}));
        }
    }
}

TEST(VSTStreams, ShortReadsAreErrorsAndPartialReadsReportTheCount)
{
    host::CHostMemoryStream host(std::vector<uint8_t>{1, 2, 3});
    CInputStreamVST stream(&host);
    uint8_t buffer[4] = {};
    CError* e = stream.read(buffer, 2);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(buffer[1], 2);
    e = stream.read(buffer, 2);
    EXPECT_NE(e, nullptr); // one byte left
    qrvFreeError(e);

    host::CHostMemoryStream more(std::vector<uint8_t>{1, 2, 3});
    CInputStreamVST partial(&more);
    int32_t n = 8;
    ASSERT_EQ(partial.readPartial(buffer, n), nullptr);
    EXPECT_EQ(n, 3);
    // The count goes in as the wish and comes out as the result, so it is set again. At the end of
    // the stream the result is 0 without an error.
    n = 8;
    ASSERT_EQ(partial.readPartial(buffer, n), nullptr);
    EXPECT_EQ(n, 0);
}
