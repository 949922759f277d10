// Reads the input as a compressed-data record of either kind, through a plain memory reader or one
// that exposes its bytes in place; then writes the record bytes as data into both kinds and reads
// them back. Byte 0 chooses the kind and the reader; bit 2 of it repairs the header's check value so
// that the size fields and the packed data behind them are reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"

namespace
{
class CVectorOutput : public qrv::COutputStream
{
public:
    qrv::CError* write(const void* buffer, int32_t n) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (n > 0) bytes.insert(bytes.end(), p, p + n);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
};

uint32_t idOf(const std::vector<uint8_t>& record)
{
    uint32_t id = 0;
    if (record.size() >= 4) std::memcpy(&id, record.data(), 4);
    return id;
}

void readOnce(const std::vector<uint8_t>& record, bool tezk, bool inPlace)
{
    qrv::CMemoryReader plain(record.data(), int32_t(record.size()));
    qrv::CMemoryReaderStatic embedded(record.data(), int32_t(record.size()));
    qrv::CInputStream& in = inPlace ? static_cast<qrv::CInputStream&>(embedded) : plain;
    qrv::CArray<uint8_t> data;
    qrv::CError* e =
        tezk ? in.readCompressedDataTEZK(data, idOf(record)) : in.readCompressedData(data, idOf(record));
    if (e == nullptr && record.size() >= 8)
    {
        uint32_t size = 0;
        std::memcpy(&size, record.data() + 4, 4);
        if (uint32_t(data.count()) != size) std::abort();
    }
    qrv::qrvFreeError(e);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = input[0];
    const bool tezk = (mode & 1) != 0;
    std::vector<uint8_t> record(input + 1, input + size);
    if ((mode & 4) != 0)
    {
        const size_t fields = tezk ? 8 : 4;
        if (record.size() >= 8 + fields)
        {
            const uint32_t check = uint32_t(adler32(1, record.data() + 4, uInt(fields)));
            std::memcpy(record.data() + 4 + fields, &check, 4);
        }
    }
    readOnce(record, tezk, (mode & 2) != 0);

    // Any bytes survive both kinds of record unchanged.
    qrv::CArray<uint8_t> data;
    if (!data.setCount(int32_t(record.size()))) std::abort();
    if (!record.empty()) std::memcpy(data.data(), record.data(), record.size());
    for (bool kind : {false, true})
    {
        CVectorOutput out;
        qrv::CError* e = kind ? out.writeCompressedDataTEZK(data, 7) : out.writeCompressedData(data, 7);
        if (e != nullptr) std::abort();
        qrv::CMemoryReaderStatic in(out.bytes.data(), int32_t(out.bytes.size()));
        qrv::CArray<uint8_t> back;
        e = kind ? in.readCompressedDataTEZK(back, 7) : in.readCompressedData(back, 7);
        if (e != nullptr || back.count() != data.count()) std::abort();
        if (data.count() > 0 && std::memcmp(back.data(), data.data(), size_t(data.count())) != 0)
            std::abort();
    }
    return 0;
}
