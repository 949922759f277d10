// The fixed-size kernel tables of the drivers: real kernels in slots 0 to 11, complex kernels after.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Fixed-size kernel tables.

template <bool Inv> constexpr DspFftKernel realUnscaled(int order)
{
    switch (order)
    {
    case 0:
        return &realKernelFwd<0, false>; // its own inverse
    case 1:
        return &realKernelFwd<1, false>; // its own inverse
    case 2:
        return Inv ? &realKernelInv<2, false> : &realKernelFwd<2, false>;
    case 3:
        return Inv ? &realKernelInv<3, false> : &realKernelFwd<3, false>;
    case 4:
        return Inv ? &realKernelInv<4, false> : &realKernelFwd<4, false>;
    default:
        return Inv ? &realKernelInv<5, false> : &realKernelFwd<5, false>;
    }
}

template <bool Inv> constexpr DspFftKernel realScaled(int order)
{
    switch (order)
    {
    case 0:
        return &realKernelFwd<0, true>; // its own inverse
    case 1:
        return &realKernelFwd<1, true>; // its own inverse
    case 2:
        return Inv ? &realKernelInv<2, true> : &realKernelFwd<2, true>;
    case 3:
        return Inv ? &realKernelInv<3, true> : &realKernelFwd<3, true>;
    case 4:
        return Inv ? &realKernelInv<4, true> : &realKernelFwd<4, true>;
    default:
        return Inv ? &realKernelInv<5, true> : &realKernelFwd<5, true>;
    }
}

template <bool Inv, bool Scaled> constexpr DspFftKernel complexSlot(int order)
{
    switch (order)
    {
    case 1:
        return &complexKernel<1, Inv, Scaled>;
    case 2:
        return &complexKernel<2, Inv, Scaled>;
    case 3:
        return &complexKernel<3, Inv, Scaled>;
    case 4:
        return &complexKernel<4, Inv, Scaled>;
    case 5:
        return &complexKernel<5, Inv, Scaled>;
    case 6:
        return &complexKernel<6, Inv, Scaled>;
    default:
#if QRV_FFT_LEVEL == 4
        return &complexKernel<7, Inv, Scaled>;
#else
        return &complexKernel<6, Inv, Scaled>; // no 64-point slot in these tables
#endif
    }
}

template <bool Inv> constexpr DspFftKernel slotKernel(int slot)
{
    if (slot < 6) return realUnscaled<Inv>(slot);
    if (slot < 12) return realScaled<Inv>(slot - 6);
    if (slot < kScaledComplexSlot) return complexSlot<Inv, false>(slot - 11);
    return complexSlot<Inv, true>(slot - kScaledComplexSlot + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Build interface.

const DspFftKernel dspFftCodeletTables[2][codeletSlots] = {
#define QRV_FWD(s) slotKernel<false>(s)
#define QRV_INV(s) slotKernel<true>(s)
    {QRV_FWD(0),  QRV_FWD(1),  QRV_FWD(2),  QRV_FWD(3),  QRV_FWD(4),  QRV_FWD(5),  QRV_FWD(6),  QRV_FWD(7),
     QRV_FWD(8),  QRV_FWD(9),  QRV_FWD(10), QRV_FWD(11), QRV_FWD(12), QRV_FWD(13), QRV_FWD(14), QRV_FWD(15),
     QRV_FWD(16), QRV_FWD(17), QRV_FWD(18), QRV_FWD(19), QRV_FWD(20), QRV_FWD(21), QRV_FWD(22), QRV_FWD(23),
#if QRV_FFT_LEVEL == 4
     QRV_FWD(24), QRV_FWD(25)
#endif
    },
    {QRV_INV(0),  QRV_INV(1),  QRV_INV(2),  QRV_INV(3),  QRV_INV(4),  QRV_INV(5),  QRV_INV(6),  QRV_INV(7),
     QRV_INV(8),  QRV_INV(9),  QRV_INV(10), QRV_INV(11), QRV_INV(12), QRV_INV(13), QRV_INV(14), QRV_INV(15),
     QRV_INV(16), QRV_INV(17), QRV_INV(18), QRV_INV(19), QRV_INV(20), QRV_INV(21), QRV_INV(22), QRV_INV(23),
#if QRV_FFT_LEVEL == 4
     QRV_INV(24), QRV_INV(25)
#endif
    },
#undef QRV_FWD
#undef QRV_INV
};

} // namespace qrv::QRV_FFT_NS
