// The input is both a TEZK stream to decode and data to pack and unpack again. The first two bytes
// choose the output size for the decode, so that short, exact and long outputs are all reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CTezkCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    const int32_t outSize = int32_t(data[0] | (data[1] << 8)) + 1;
    const uint8_t* stream = data + 2;
    const int32_t packed = int32_t(size - 2);

    // Exact-size heap buffers: any access past an end is caught.
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    const int32_t r = qrv::qrvTezkDecompress(stream, out.data(), packed, outSize);
    if (r != outSize && (r < qrv::kTezkUnknownFormat || r > qrv::kTezkBadArguments)) std::abort();

    if (packed < 1) return 0;
    std::vector<uint8_t> packedBuf(static_cast<size_t>(qrv::qrvTezkCompressBound(packed)));
    const int32_t n = qrv::qrvTezkCompress(stream, packedBuf.data(), packed, int32_t(packedBuf.size()));
    if (n < 8 || n > int32_t(packedBuf.size())) std::abort();
    std::vector<uint8_t> back(static_cast<size_t>(packed));
    if (qrv::qrvTezkDecompress(packedBuf.data(), back.data(), n, packed) != packed) std::abort();
    if (std::memcmp(back.data(), stream, back.size()) != 0) std::abort();
    return 0;
}
