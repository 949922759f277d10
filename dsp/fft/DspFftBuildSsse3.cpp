// The FFT engine's build for dispatch level 2; compiled with its own instruction-set flags.
#define QRV_FFT_NS fftssse3
#define QRV_FFT_LEVEL 2
#include "dsp/fft/DspFftBuildImpl.inl"
