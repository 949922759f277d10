// TEZK pack/unpack throughput beside plain zlib at the records' level 5, on the same data in one run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>
#include <zlib.h>

#include "Core/CTezkCodec.h"

namespace
{
using Bytes = std::vector<uint8_t>;

enum EData
{
    kImage,
    kText
};

// An image-like block (32-bit pixels of gradients, flat areas and noise) or text-like records.
const Bytes& sample(int kind)
{
    static const Bytes data[2] = {[]
                                  {
                                      Bytes out;
                                      std::mt19937 rng(1);
                                      const int w = 512, h = 512;
                                      for (int y = 0; y < h; ++y)
                                          for (int x = 0; x < w; ++x)
                                          {
                                              const bool flat = ((x / 64) + (y / 64)) % 3 == 0;
                                              const uint8_t n = flat ? 0 : uint8_t(rng() & 3);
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
    Bytes out(size_t(qrv::qrvTezkCompressBound(int32_t(in.size()))));
    int32_t packed = 0;
    for (auto _ : state)
    {
        packed = qrv::qrvTezkCompress(in.data(), out.data(), int32_t(in.size()), int32_t(out.size()));
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packed) / double(in.size());
}

void tezkDecompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    Bytes packed(size_t(qrv::qrvTezkCompressBound(int32_t(in.size()))));
    packed.resize(
        size_t(qrv::qrvTezkCompress(in.data(), packed.data(), int32_t(in.size()), int32_t(packed.size()))));
    Bytes out(in.size());
    for (auto _ : state)
    {
        const int32_t r =
            qrv::qrvTezkDecompress(packed.data(), out.data(), int32_t(packed.size()), int32_t(out.size()));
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
    compress2(packed.data(), &packedSize, in.data(), uLong(in.size()), 5);
    Bytes out(in.size());
    for (auto _ : state)
    {
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, packed.data(), packedSize) != Z_OK)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
} // namespace

// Argument: 0 image-like data (1 MiB), 1 text-like data (1 MiB).
BENCHMARK(tezkCompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibCompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(tezkDecompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibDecompress)->Arg(kImage)->Arg(kText)->Unit(benchmark::kMillisecond);
