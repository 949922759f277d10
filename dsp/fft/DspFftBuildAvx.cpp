// The FFT engine's build for dispatch level 4; compiled with its own instruction-set flags.
#define QRV_FFT_NS fftavx
#define QRV_FFT_LEVEL 4
#include "dsp/fft/DspFftBuildImpl.inl"
