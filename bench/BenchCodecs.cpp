// TEZK pack/unpack and record write/read throughput beside plain zlib at the records' level 5, on the
// same data in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>
#include <zlib.h>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CTezkCodec.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The values serve both as the benchmark argument and as the index into sample's array, so the
// order here must match the order of the blocks there.
enum EData
{
    kImage,
    kText
};

// An image-like block (32-bit pixels of gradients, flat areas and noise) or text-like records.
const Bytes& sample(int kind)
{
    // Both blocks are built on the first call and then shared. The benchmarks call sample before
    // their timed loop, so building is not measured, and the fixed seeds give the same bytes in
    // every run.
    static const Bytes data[2] = {[]
                                  {
                                      Bytes out;
                                      std::mt19937 rng(1);
                                      // 512 x 512 pixels of 4 bytes make 1048576 bytes, exactly 1
                                      // MiB.
                                      const int w = 512, h = 512;
                                      for (int y = 0; y < h; ++y)
                                          for (int x = 0; x < w; ++x)
                                          {
                                              // Tiles of 64 pixels, flat where the tile numbers
                                              // add up to a multiple of 3: tile (1, 2) gets no
                                              // noise, while tile (1, 1) gets 0 to 3 added per
                                              // pixel. The generator is not advanced for flat
                                              // pixels.
                                              const bool flat = ((x / 64) + (y / 64)) % 3 == 0;
                                              const uint8_t n = flat ? 0 : uint8_t(rng() & 3);
                                              // The sum wraps within a byte: at x = 511 with noise
                                              // 3, 255 + 3 = 258 is stored as 2.
                                              out.push_back(uint8_t(x / 2 + n));
                                              out.push_back(uint8_t(y / 2 + n));
                                              out.push_back(uint8_t((x + y) / 4));
                                              out.push_back(255);
                                          }
                                      return out;
                                  }(),
                                  []
                                  {
                                      Bytes out;
                                      std::mt19937 rng(2);
                                      const char* words[] = {"gain",  "drive", "band",   "valve", "mix",
                                                             "ratio", "curve", "output", "input", "solo"};
                                      // The size is tested between words only, so the block ends 0
                                      // to 7 bytes past 1 MiB: the longest word has 6 characters
                                      // and two more bytes follow it.
                                      while (out.size() < (1u << 20))
                                      {
                                          const char* w = words[rng() % 10];
                                          out.insert(out.end(), w, w + std::char_traits<char>::length(w));
                                          out.push_back(rng() % 4 == 0 ? '\n' : ' ');
                                          out.push_back(uint8_t('0' + rng() % 10));
                                      }
                                      return out;
                                  }()};
    return data[kind];
}

void tezkCompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    // Allocated at the bound for this input and outside the loop, so that the timing covers the
    // codec and not the allocator.
    Bytes out(size_t(qrv::qrvTezkCompressBound(int32_t(in.size()))));
    int32_t packed = 0;
    for (auto _ : state)
    {
        packed = qrv::qrvTezkCompress(in.data(), out.data(), int32_t(in.size()), int32_t(out.size()));
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    // Packed size over raw size, so smaller is better: 262144 bytes from 1048576 would show as
    // 0.25. The size is that of the last iteration.
    state.counters["ratio"] = double(packed) / double(in.size());
}

void tezkDecompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    Bytes packed(size_t(qrv::qrvTezkCompressBound(int32_t(in.size()))));
    // Packs once, untimed, and cuts the buffer to the packed length, which the decoder below takes
    // as its input size. The arguments are evaluated before resize runs, so the compressor still
    // sees the full bound.
    packed.resize(
        size_t(qrv::qrvTezkCompress(in.data(), packed.data(), int32_t(in.size()), int32_t(packed.size()))));
    Bytes out(in.size());
    for (auto _ : state)
    {
        const int32_t r =
            qrv::qrvTezkDecompress(packed.data(), out.data(), int32_t(packed.size()), int32_t(out.size()));
        // Only the full raw size counts as success. SkipWithError does not leave the body; the
        // loop ends when it asks for the next iteration.
        if (r != int32_t(out.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void zlibCompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    Bytes out(compressBound(uLong(in.size())));
    uLongf packed = 0;
    for (auto _ : state)
    {
        // compress2 reads packed as the room in the buffer and overwrites it with the packed size.
        // Without this reset the second iteration would offer only as much room as the first
        // result took.
        packed = uLongf(out.size());
        if (compress2(out.data(), &packed, in.data(), uLong(in.size()), 5) != Z_OK)
            state.SkipWithError("deflate failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packed) / double(in.size());
}

void zlibDecompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    Bytes packed(compressBound(uLong(in.size())));
    uLongf packedSize = uLongf(packed.size());
    // packedSize goes in as the capacity and comes back as the true length. The vector keeps its
    // full size, so the decoder must be given packedSize and not packed.size().
    compress2(packed.data(), &packedSize, in.data(), uLong(in.size()), 5);
    Bytes out(in.size());
    for (auto _ : state)
    {
        // As with compress2, n is both the room offered and the length returned, so it is set
        // again for each call.
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, packed.data(), packedSize) != Z_OK)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
// Collects in memory what a record writer sends, so that no file access enters the timing. Writes
// are appended and report no error; whoever reuses the stream has to clear bytes first.
class CVectorOutput : public qrv::COutputStream
{
public:
    qrv::CError* write(const void* buffer, int32_t n) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        return nullptr;
    }
    Bytes bytes;
};

// Copies a block into the array type the record functions take. setCount has to come first, since
// std::copy writes into elements that already exist.
qrv::CArray<uint8_t> arrayOf(const Bytes& bytes)
{
    qrv::CArray<uint8_t> a;
    a.setCount(int32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), a.data());
    return a;
}

// Writes one record in the chosen format. The caller owns the returned error and has to free it.
qrv::CError* writeRecord(CVectorOutput& out, const qrv::CArray<uint8_t>& data, bool tezk)
{
    return tezk ? out.writeCompressedDataTEZK(data, 0) : out.writeCompressedData(data, 0);
}

// Argument: data kind, then 0 zlib record or 1 TEZK record.
void recordWrite(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    const bool tezk = state.range(1) != 0;
    // Converted once before the loop, so the copy is not charged to the record writer.
    const qrv::CArray<uint8_t> data = arrayOf(in);
    CVectorOutput out;
    for (auto _ : state)
    {
        // clear keeps the vector's capacity, so later iterations append without growing it, and
        // each record starts in an empty stream.
        out.bytes.clear();
        if (qrv::CError* e = writeRecord(out, data, tezk))
        {
            qrv::qrvFreeError(e);
            state.SkipWithError("record write failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(tezk ? "TEZK record" : "zlib record");
}

void recordRead(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    const bool tezk = state.range(1) != 0;
    CVectorOutput out;
    qrv::qrvFreeError(writeRecord(out, arrayOf(in), tezk));
    for (auto _ : state)
    {
        // The embedded-resource reader: TEZK decodes in place.
        qrv::CMemoryReaderStatic reader(out.bytes.data(), int32_t(out.bytes.size()));
        // The reader and the array are new in each iteration: reading starts at the first byte
        // again, and the time to allocate the result belongs to the figure.
        qrv::CArray<uint8_t> data;
        qrv::CError* e = tezk ? reader.readCompressedDataTEZK(data, 0) : reader.readCompressedData(data, 0);
        if (e != nullptr)
        {
            qrv::qrvFreeError(e);
            state.SkipWithError("record read failed");
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(tezk ? "TEZK record" : "zlib record");
}
} // namespace

// Argument: 0 image-like data (1 MiB), 1 text-like data (1 MiB).
BENCHMARK(tezkCompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibCompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(tezkDecompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibDecompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(recordWrite)
    ->Args({kImage, 0})
    ->Args({kText, 0})
    ->Args({kImage, 1})
    ->Args({kText, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recordRead)
    ->Args({kImage, 0})
    ->Args({kText, 0})
    ->Args({kImage, 1})
    ->Args({kText, 1})
    ->Unit(benchmark::kMillisecond);
