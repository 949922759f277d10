#pragma once
// The tiled render cache of a window: sectors with their canvases and the views that reach into them.
#include <cstdint>
#include <map>

#include "Core/CArray.h"
#include "Other/CLinearBitmapDC.h"
#include "Other/CSectorMapView.h"

namespace qrv
{

/// One sector, and the drawing context handed to the views while it is rendered.
struct SSector
{
    int32_t sectorWidth = 0;
    int32_t sectorHeight = 0;
    int32_t column = 0;
    int32_t row = 0;
    /// 0, 0 and the visible size (the last column and row are cut by the window).
    SRect local;
    SRect window;
    SRect clip;
    CLinearBitmapDC* canvas = nullptr;
    CLinearBitmap* target = nullptr;
    CLinearBitmap scratch[3];
    /// Views by z-index, each array in insertion order.
    std::map<int32_t, CArray<CSectorMapView*>> viewMap;
    CLinearBitmap background;
    CArray<CSectorMapView*> drawList;
    /// The canvas still holds exactly the snapshot, which is not yet copied into background.
    bool backgroundInCanvas = false;
    /// The canvas still holds whatever its memory held (see CSectorMap::setClearsCanvasesLater).
    bool canvasUncleared = false;
    SRectD dirty;

    ~SSector();
};

/// Cuts a window into sectors, keeps per sector the views that reach into it, and tracks what is
/// dirty. Owned by the root view; all operations on the main thread (render workers only draw into
/// the sectors' canvases while none of these runs).
class CSectorMap
{
public:
    CSectorMap() noexcept;
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;
    ~CSectorMap();

    /// Lays the window out in sectors; a scale that is not finite or below 0.005 counts as 1.0.
    void resize(CSectorMapView* root, double width, double height, double scale);
    /// The sector range of a rectangle; first 0 and last -1 when empty.
    void getSectorRange(const SRectD& rect, int32_t& firstColumn, int32_t& lastColumn, int32_t& firstRow,
                        int32_t& lastRow) const;
    void invalidateRect(const SRectD& rect, CSectorMapView* view);
    void resetDrawLists(const SRectD& rect, CSectorMapView* view);
    void moveView(CSectorMapView* view, const SRectD& oldRect, const SRectD& newRect);
    void removeView(CSectorMapView* view, const SRectD& rect);
    CSectorMapView* findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const;
    /// The mouse's view and the hint's view at once (a move needs both): one pass over the sector,
    /// same answers as findViewAt without and with hint mode. hint may be null when not wanted.
    void findViewsAt(bool skipClickThrough, double x, double y, CSectorMapView*& hit,
                     CSectorMapView** hint) const;

    /// The surface whose bitmaps new sector canvases use (none: plain memory).
    void setSurface(plat::CSurface* surface) noexcept { m_surface = surface; }
    /// New canvases keep what their memory held (canvasUncleared) for a painter that clears them
    /// itself; otherwise they start black.
    void setClearsCanvasesLater(bool later) noexcept { m_clearsLater = later; }
    SSector* sectorAt(int32_t column, int32_t row) const noexcept
    {
        return column < 0 || row < 0 || column >= columns || row >= rows ? nullptr
                                                                         : sectors[row * columns + column];
    }

    double scale = 1.0;
    int32_t sectorWidth = 256;
    int32_t sectorHeight = 128;
    int32_t columns = 0;
    int32_t rows = 0;
    /// Scale, granule and the window's rectangle rounded up to the granule; no pixels.
    CLinearBitmapDC window;
    CArray<SSector*> sectors;
    SRectD dirty;
    /// Sectors waiting to be rendered, keyed (row << 16) | column.
    std::map<int32_t, uint8_t> dirtySectors;

private:
    void markDirty(const SSector& sector);
    /// Adds the view and its descendants to the view map of every sector they cover.
    void rebuildViewMaps(CSectorMapView* view);
    SSector* createSector();
    void destroySector(SSector* sector) noexcept;

    plat::CSurface* m_surface = nullptr;
    bool m_clearsLater = false;
};

/// Rectangles narrower or lower than 0.00001 are empty.
bool qrvRectIsEmpty(const SRectD& r) noexcept;
/// Becomes the added rectangle when empty, else the bounding box of both.
void qrvRectUnion(SRectD& into, const SRectD& add) noexcept;

} // namespace qrv
