#include "Core/CClockBase.h"

#include "Platform/PlatFile.h"

namespace qrv
{

uint64_t qrvClockBase = plat::monotonicRawNanoseconds();

double qrvSecondsSince(uint64_t start) noexcept
{
    return double(plat::monotonicRawNanoseconds() - start) / 1e9;
}

} // namespace qrv
