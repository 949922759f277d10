// The FFT engine's build for dispatch level 3; compiled with its own instruction-set flags.
#define QRV_FFT_NS fftsse41
#define QRV_FFT_LEVEL 3
#include "dsp/fft/DspFftBuildImpl.inl"
