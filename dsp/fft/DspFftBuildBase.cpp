// The FFT engine's build for dispatch levels 0 and 1; compiled with its own instruction-set flags.
#define QRV_FFT_NS fftbase
#define QRV_FFT_LEVEL 0
#include "dsp/fft/DspFftBuildImpl.inl"
