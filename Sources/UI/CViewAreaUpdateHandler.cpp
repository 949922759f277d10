#include "UI/CViewAreaUpdateHandler.h"

#include <cmath>

#include "Core/CLog.h"

namespace qrv
{

namespace
{

CString hundredths(double v)
{
    const double scaled = v * 100.0;
    const double r = scaled >= 0 ? std::floor(scaled + 0.5) : -std::floor(0.5 - scaled);
    // Absurd coordinates must not overflow the integer conversion.
    const double limit = 9.2e18;
    return qrvFormatFixed(
        static_cast<int64_t>(std::isfinite(r) ? std::fmax(-limit, std::fmin(limit, r)) : 0.0), 2);
}

bool differs(double a, double b)
{
    return std::fabs(a - b) > 2.2204461e-16 * (std::fabs(a) + std::fabs(b));
}

} // namespace

CString qrvRectToText(const SViewAreaRect& rect)
{
    CString s("(");
    qrvStringAppend(s, hundredths(rect.x));
    qrvStringAppendC(s, " ");
    qrvStringAppend(s, hundredths(rect.y));
    qrvStringAppendC(s, "; ");
    qrvStringAppend(s, hundredths(rect.width));
    qrvStringAppendC(s, " x ");
    qrvStringAppend(s, hundredths(rect.height));
    qrvStringAppendC(s, ")");
    return s;
}

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (!debug) return nullptr;
    const CString narrowName = qrvStringNarrowCopy(name);
    const CString totalText = qrvRectToText(total);
    const bool clipped = differs(clip.x, total.x) || differs(clip.y, total.y) ||
                         differs(clip.width, total.width) || differs(clip.height, total.height);
    const CString clipText = clipped ? qrvRectToText(clip) : CString("no");
    qrvLogf("handleViewAreaUpdate \"%s\" Total=%s Clip=%s", narrowName.data8(), totalText.data8(),
            clipText.data8());
    return nullptr;
}

CError* CViewAreaUpdateHandler::updateCompactSize()
{
    return nullptr;
}

} // namespace qrv
