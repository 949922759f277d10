#pragma once
// What the sector map reads of a view: the views' own class derives from this.
#include <cstdint>

namespace qrv
{

/// A rectangle in window pixels with f64 coordinates.
struct SRectD
{
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

/// A view's rectangle in window pixels and whether it is shown.
struct SSectorViewArea
{
    SRectD rect;
    bool visible = false;
};

/// The view properties the sector map uses. Main thread.
class CSectorMapView
{
public:
    virtual ~CSectorMapView() = default;

    /// A larger value is drawn later and hit first.
    virtual int32_t getZIndex() const = 0;
    /// Redrawn over the background cache every time; never joins a draw list.
    virtual bool isDynamic() const = 0;
    virtual bool isDecorative() const = 0;
    virtual bool isClickThrough() const = 0;
    /// Effective opacity; 0 for a view that is not drawn.
    virtual double getDrawOpacity() const = 0;
    virtual const SSectorViewArea& getViewArea() const = 0;
    /// The parent in the layout; none for the root view.
    virtual CSectorMapView* getParentView() const = 0;
    /// The parent used for hints.
    virtual CSectorMapView* getHintParentView() const = 0;
    /// Child objects in order; those that are not views give null.
    virtual int32_t getChildCount() const = 0;
    virtual CSectorMapView* getChildView(int32_t index) const = 0;
    /// Whether the "hint" attribute is not empty.
    virtual bool hasHint() const = 0;
};

} // namespace qrv
