// Writes the demo's test signal: a deterministic stereo 48 kHz, 24-bit WAV of a chord, a sweep and
// noise bursts. Everything is computed from integers and a fixed generator, so every build writes the
// same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Raised-cosine fade over `len` samples at both ends of a section of `total` samples.
double fade(int i, int total, int len)
{
  if (i < len) return 0.5 - 0.5 * std::cos(kPi * i / len);
  if (i >= total - len) return 0.5 - 0.5 * std::cos(kPi * (total - 1 - i) / len);
  return 1.0;
}

struct Rng {
  uint32_t state = 0x12345678u;
  // Uniform in [-1, 1).
  double next()
  {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / 8388608.0) - 1.0;
  }
};

void putU16(std::vector<uint8_t>& out, uint32_t v)
{
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

int32_t toPcm24(double x)
{
  const double scaled = std::nearbyint(x * 8388607.0);
  if (scaled > 8388607.0) return 8388607;
  if (scaled < -8388608.0) return -8388608;
  return static_cast<int32_t>(scaled);
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: qrv_testsignal OUT.wav\n");
    return 2;
  }

  const int chordLen = 2 * kRate, sweepLen = 2 * kRate, noiseLen = 2 * kRate;
  const int total = chordLen + sweepLen + noiseLen;
  std::vector<double> left(total, 0.0), right(total, 0.0);

  // A minor chord with a few harmonics; the right channel is slightly detuned for width.
  const double notes[] = {220.0, 261.6256, 329.6276, 440.0};
  const double chordGain = dbToGain(-12.0) / 4.0;
  for (int i = 0; i < chordLen; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double l = 0.0, r = 0.0;
    for (double f : notes) {
      for (int h = 1; h <= 3; ++h) {
        const double a = 1.0 / (h * h);
        l += a * std::sin(2.0 * kPi * f * h * t);
        r += a * std::sin(2.0 * kPi * f * 1.002 * h * t + 0.3 * h);
      }
    }
    const double g = chordGain * fade(i, chordLen, kRate / 50);
    left[i] = g * l;
    right[i] = g * r;
  }

  // Logarithmic sweep 20 Hz to 20 kHz, the same on both channels.
  const double f0 = 20.0, f1 = 20000.0, dur = static_cast<double>(sweepLen) / kRate;
  const double k = std::log(f1 / f0);
  const double sweepGain = dbToGain(-6.0);
  for (int i = 0; i < sweepLen; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double phase = 2.0 * kPi * f0 * dur / k * (std::exp(t * k / dur) - 1.0);
    const double v = sweepGain * fade(i, sweepLen, kRate / 100) * std::sin(phase);
    left[chordLen + i] = v;
    right[chordLen + i] = v;
  }

  // Noise bursts: 100 ms on, 150 ms off, independent per channel.
  Rng rng;
  const double noiseGain = dbToGain(-12.0);
  const int burst = kRate / 10, period = kRate / 4;
  for (int i = 0; i < noiseLen; ++i) {
    const int pos = i % period;
    const double l = rng.next(), r = rng.next();
    if (pos >= burst) continue;
    const double g = noiseGain * fade(pos, burst, kRate / 500);
    left[chordLen + sweepLen + i] = g * l;
    right[chordLen + sweepLen + i] = g * r;
  }

  const uint32_t dataBytes = static_cast<uint32_t>(total) * kChannels * 3;
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  putU32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putU32(out, 16);
  putU16(out, 1); // PCM
  putU16(out, kChannels);
  putU32(out, kRate);
  putU32(out, kRate * kChannels * 3);
  putU16(out, kChannels * 3);
  putU16(out, 24);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  putU32(out, dataBytes);
  for (int i = 0; i < total; ++i) {
    for (double x : {left[i], right[i]}) {
      const uint32_t v = static_cast<uint32_t>(toPcm24(x));
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v >> 16));
    }
  }

  // Write beside the target and rename, so a failed run never leaves half a file.
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "qrv_testsignal: cannot write %s\n", temp.c_str());
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "qrv_testsignal: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
