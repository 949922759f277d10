#pragma once
// The owner side of a layout area: receives the area's rectangles after an update and measures the
// content of views that size themselves. Main thread only.
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "UI/CViewAreaGraph.h"

namespace qrv
{

/// x, y, width, height in window pixels.
struct SViewAreaRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// True when any edge of b differs from a's under the layout's relative change test.
inline bool qrvRectChanged(const SViewAreaRect& a, const SViewAreaRect& b)
{
    return qrvLayoutChanged(a.x, b.x) || qrvLayoutChanged(a.y, b.y) || qrvLayoutChanged(a.width, b.width) ||
           qrvLayoutChanged(a.height, b.height);
}

/// "(x y; w x h)" with two decimals, each number rounded half away from zero to hundredths.
CString qrvRectToText(const SViewAreaRect& rect);

/// Base of every object that owns a CViewArea. The base reports rectangles to the log when `debug`
/// is on and measures nothing.
class CViewAreaUpdateHandler : public CCheckedObject
{
public:
    ~CViewAreaUpdateHandler() override = default;

    /// Called with the area's new total and clip rectangles; an error stops the layout update.
    virtual CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip);
    /// Called for areas on the compact-size queue; overrides set the area's compact size.
    virtual CError* updateCompactSize();

    bool debug = false;
    CString name;
};

} // namespace qrv
