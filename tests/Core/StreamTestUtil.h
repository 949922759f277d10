#pragma once
// Small streams for the stream tests: a sink that records every write, and a source without its own
// skip that records every read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qrv::test
{

/// Records each write's size and all bytes; fails every write after `failAfter` successful ones.
class CRecordingOutput : public COutputStream
{
public:
    CError* write(const void* buffer, int32_t n) override
    {
        if (failAfter >= 0 && int32_t(writes.size()) >= failAfter)
            return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "sink full");
        writes.push_back(n);
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (n > 0) bytes.insert(bytes.end(), p, p + n);
        return nullptr;
    }

    std::vector<int32_t> writes;
    std::vector<uint8_t> bytes;
    int32_t failAfter = -1;
};

/// Serves a byte vector through `read` only, recording the count of every read.
class CCountingInput : public CInputStream
{
public:
    explicit CCountingInput(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    CError* read(void* buffer, int32_t n) override
    {
        reads.push_back(n);
        if (n < 0 || m_position + size_t(n) > m_data.size())
            return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "end of test data");
        if (n > 0) std::memcpy(buffer, m_data.data() + m_position, size_t(n));
        m_position += size_t(n);
        return nullptr;
    }

    size_t position() const { return m_position; }
    std::vector<int32_t> reads;

private:
    std::vector<uint8_t> m_data;
    size_t m_position = 0;
};

/// The first line of a record (its message), or "" for none; the record is freed.
inline std::string takeMessage(CError* e)
{
    if (e == nullptr) return "";
    std::string first = qrvStringToUtf8(*e->lines[0]);
    qrvFreeError(e);
    return first;
}

inline std::vector<uint8_t> bytesOf(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(uint8_t(b));
    return out;
}

} // namespace qrv::test
