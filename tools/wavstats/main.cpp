// Prints the peak and RMS level (dBFS, over all channels) of each WAV file given.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Streams each file in turn through libsndfile, folding samples of all channels into one peak and
// one sum of squares, then prints a line per file. The first file that fails to open ends the run
// with status 1, leaving later arguments unprocessed.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: qrv_wavstats FILE.wav...\n");
        return 2;
    }
    for (int a = 1; a < argc; ++a)
    {
        // libsndfile requires the format field to be zero when opening for reading, hence the
        // braces.
        SF_INFO info{};
        SNDFILE* file = sf_open(argv[a], SFM_READ, &info);
        if (file == nullptr)
        {
            std::fprintf(stderr, "qrv_wavstats: cannot read %s: %s\n", argv[a], sf_strerror(nullptr));
            return 1;
        }
        // Holds 4096 frames of interleaved samples; the read below counts frames, not samples.
        std::vector<double> block(size_t(4096) * size_t(info.channels));
        double peak = 0, sum = 0;
        sf_count_t frames = 0;
        for (sf_count_t got; (got = sf_readf_double(file, block.data(), 4096)) > 0; frames += got)
            for (size_t i = 0; i < size_t(got) * size_t(info.channels); ++i)
            {
                peak = std::max(peak, std::abs(block[i]));
                sum += block[i] * block[i];
            }
        sf_close(file);
        const double samples = double(frames) * info.channels;
        const double rms = samples > 0 ? std::sqrt(sum / samples) : 0.0;
        // Full scale is 1.0, so 0.5 gives about -6.02 dB; silence or an empty file gives -inf.
        auto db = [](double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; };
        std::printf("%s: %d ch, %d Hz, %.3f s, peak %.2f dBFS, RMS %.2f dBFS\n", argv[a], info.channels,
                    info.samplerate, info.samplerate > 0 ? double(frames) / info.samplerate : 0.0, db(peak),
                    db(rms));
    }
    return 0;
}
