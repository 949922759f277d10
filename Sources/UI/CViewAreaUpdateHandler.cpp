/*
 * Formats layout rectangles as text and gives area owners their default behaviour. When debug is
 * on, the update callback logs the total rectangle, and the clip as well if it differs; otherwise
 * it does nothing. Both callbacks return null, which lets the layout update go on.
 */
#include "UI/CViewAreaUpdateHandler.h"

#include <cmath>

#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "UI/CViewAreaGraph.h"

namespace qrv
{

namespace
{

// Scales before rounding, so that the formatter gets a whole number of hundredths: 2.5 is passed
// as 250 with 2 decimals.
CString hundredths(double v)
{
    const double scaled = v * 100.0;
    const double r = roundHalfAway(scaled);
    // Absurd coordinates must not overflow the integer conversion.
    const double limit = 9.2e18;
    // The limit lies just below the int64_t maximum of about 9.223e18. NaN and infinities are
    // written as 0.
    return qrvFormatFixed(
        static_cast<int64_t>(std::isfinite(r) ? std::fmax(-limit, std::fmin(limit, r)) : 0.0), 2);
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
    const bool clipped = qrvLayoutChanged(clip.x, total.x) || qrvLayoutChanged(clip.y, total.y) ||
                         qrvLayoutChanged(clip.width, total.width) ||
                         qrvLayoutChanged(clip.height, total.height);
    // "no" means that the clip equals the total within the layout's change test, so nothing was
    // cut off.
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
