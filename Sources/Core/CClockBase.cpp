#include "Core/CClockBase.h"

#include "Platform/PlatFile.h"

namespace qrv
{

// Zero until the module's static initialiser takes it.
constinit uint64_t qrvClockBase = 0;

void qrvClockBaseInit() noexcept
{
    qrvClockBase = plat::monotonicRawNanoseconds();
}

double qrvSecondsSince(uint64_t start) noexcept
{
    return double(plat::monotonicRawNanoseconds() - start) / 1e9;
}

} // namespace qrv
