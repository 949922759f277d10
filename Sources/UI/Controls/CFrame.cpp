/*
 * Draws a panel from up to nine images around an optional centre fill, splitting the top edge in
 * two when a linked caption has a title. Area updates and caption events only set the dirty mark;
 * the next prepareDraw recomputes the rectangles, then the image positions, and prepares the
 * images and fill colour that draw reads. With neither borders nor corners-only switched on, no
 * regions or layout are used and the view is one flat fill in the colour of image 5.
 */
#include "UI/Controls/CFrame.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Other/CColor.h"
#include "UI/CViewColorTable.h"

namespace qrv
{

namespace
{

// Image of each piece, [column][row]; -1 is no piece.
constexpr int32_t kPieceImage[CFrame::kColumns][CFrame::kRows] = {
    {6, 1, 4},
    {3, 8, 0},
    {7, 2, 5},
    {3, -1, -1},
};

constexpr int32_t kFillImage = 5;

CError* captionChangedThunk(CObject* object)
{
    return static_cast<CFrame*>(object)->markDirty();
}

} // namespace

CFrame::CFrame() = default;

CFrame::~CFrame()
{
    captionLink.clear();
}

CObject* CFrame::create()
{
    return qrvCreateView<CFrame>();
}

void CFrame::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("caption-changed")))
        *entry = SEventEntry{captionChangedThunk, nullptr, 0};
}

int32_t CFrame::pieceImage(int32_t column, int32_t row)
{
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return -1;
    return kPieceImage[column][row];
}

bool CFrame::isPieceDrawn(int32_t column, int32_t row) const
{
    if (pieceImage(column, row) < 0) return false;
    if (column == 1 && row == 1 && texturedBackground == 0) return false;
    // Dropping the middle row and columns 1 and 3 leaves only (0,0), (0,2), (2,0) and (2,2), the
    // four corners.
    if (cornersOnly != 0 && (row == 1 || column == 1 || column == 3)) return false;
    return true;
}

CError* CFrame::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    captionLink.attach(this, qrvEmptyString, qrvEmptyString, this, CString("path-caption"));
    // The caption's width decides where the top edge is split, so a new title has to mark the
    // layout dirty through captionChangedThunk.
    captionLink.listen(CString("title-changed"), CString("caption-changed"));
    hasBorders = getAttrBool("has-borders") ? 1 : 0;
    hasCenter = getAttrBool("has-center") ? 1 : 0;
    cornersOnly = getAttrBool("has-corners-only") ? 1 : 0;
    fixedFrame = getAttrBool("is-fixed-frame") ? 1 : 0;
    ignoreColorOpacity = getAttrBool("is-ignore-color-opacity") ? 1 : 0;
    texturedBackground = getAttrBool("is-textured-background") ? 1 : 0;
    texturedOffset = getAttrInt("textured-background-offset-x");
    // All twelve cells get a region, even those without an image, so layoutPieces can set every
    // rectangle without testing. In the flat-fill mode the ids stay 0.
    if (hasBorders != 0 || cornersOnly != 0)
        for (int32_t c = 0; c < kColumns; ++c)
            for (int32_t r = 0; r < kRows; ++r)
                pieceRegions[c][r] = addRegion();
    const CString& second = getAttrString("second-layer-color");
    if (!second.isEmpty() && colorTable() != nullptr)
    {
        colorTable()->setSlotName(0, qrvEmptyString);
        colorTable()->setSlotName(1, qrvStringConcat(CString("/"), second));
    }
    return nullptr;
}

CError* CFrame::markDirty()
{
    dirty = 1;
    invalidate();
    return nullptr;
}

double CFrame::getOpaqueness()
{
    return opaque != 0 ? 1.0 : 0.0;
}

CError* CFrame::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    CError* error = CView::handleViewAreaUpdate(total, clip);
    // Set before the error is passed on, so a failed base update still leads to a fresh layout.
    dirty = 1;
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

const CColor* CFrame::imageFiveColor(uint32_t& entry)
{
    const CColor* ramp = nullptr;
    entry = 0;
    getImageColor(kFillImage, true, ramp, entry);
    return ramp;
}

void CFrame::layoutPieces()
{
    // Cleared first so that each early return leaves the pieces marked invalid, which makes draw
    // skip them.
    piecesValid = 0;
    if (viewArea() == nullptr) return;
    const SViewAreaRect& total = viewArea()->totalRect();
    const SViewAreaRect& clip = viewArea()->clipRect();
    const SViewAreaRect& frame = fixedFrame != 0 ? clip : total;
    const double W = frame.width;
    const double H = frame.height;
    if (W < 0.1 || H < 0.1) return;

    double w4 = 0, h4 = 0, w5 = 0, h5 = 0, w6 = 0, h6 = 0, w7 = 0, h7 = 0;
    getImageSize(4, true, w4, h4, true);
    getImageSize(5, true, w5, h5, true);
    getImageSize(6, true, w6, h6, true);
    getImageSize(7, true, w7, h7, true);
    // Each border is as thick as the larger of its two corners: top-left and bottom-left images 12
    // and 10 wide give L = 12.
    double L = std::max(w6, w4);
    double R = std::max(w5, w7);
    double T = std::max(h6, h7);
    double B = std::max(h5, h4);
    // When the corners don't fit, the excess is shared equally: L = 30, R = 20 and W = 40 give cut
    // = 5, so 25 and 15, and the middle column gets width 0.
    if (L + R > W)
    {
        const double cut = (L + R - W) / 2;
        L -= cut;
        R -= cut;
    }
    if (T + B > H)
    {
        const double cut = (T + B - H) / 2;
        T -= cut;
        B -= cut;
    }
    const double xs[3] = {0, L, W - R};
    const double ws[3] = {L, W - L - R, R};
    const double ys[3] = {0, T, H - B};
    const double hs[3] = {T, H - T - B, B};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r)
        {
            SViewAreaRect rect;
            if (ws[c] > 0.1 && hs[r] > 0.1) rect = SViewAreaRect{xs[c], ys[r], ws[c], hs[r]};
            pieceRects[c][r] = rect;
        }
    piecesValid = pieceRects[0][0].width > 0 ? 1 : 0;
    // Column 3 is emptied on each layout, so a right-hand top piece from an earlier caption
    // doesn't linger once the title is gone.
    for (int32_t r = 0; r < kRows; ++r)
        pieceRects[3][r] = SViewAreaRect{};

    // The cells were computed from a 0,0 origin with the clip's size; this moves them to where the
    // clip lies in the view. It comes before the caption split, which derives column 3 from the
    // shifted top edge.
    if (fixedFrame != 0)
    {
        const double dx = clip.x - total.x;
        const double dy = clip.y - total.y;
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t r = 0; r < 3; ++r)
            {
                pieceRects[c][r].x += dx;
                pieceRects[c][r].y += dy;
            }
    }

    CView* caption = captionLink.find();
    if (caption != nullptr && !caption->getAttrString("title").isEmpty() && caption->viewArea() != nullptr)
    {
        // The caption is centred with a gap on both sides. For a top edge at x = 10 and 200 wide,
        // a caption 60 wide and scale 1, half is 100 - 30 - 5 = 65: the left piece covers 10 to
        // 75, the right one 145 to 210.
        SViewAreaRect& top = pieceRects[1][0];
        const double gap = 5.0 * windowScale();
        const double wc = caption->viewArea()->totalRect().width;
        const double half = top.width * 0.5 - wc * 0.5 - gap;
        pieceRects[3][0] = SViewAreaRect{top.x + half + 2 * gap + wc, top.y, half, top.height};
        top.width = half;
    }
    if (hasBorders == 0 && cornersOnly == 0) return;
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r)
            setRegionRect(pieceRegions[c][r], pieceRects[c][r]);
}

// Needs the region rectangles set by layoutPieces, because the images are aligned inside them. The
// right column and the bottom row align with 1, the others with -1.
void CFrame::placePieces()
{
    if (hasBorders == 0 && cornersOnly == 0) return;
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r)
        {
            if (!isPieceDrawn(c, r)) continue;
            SPointI point;
            getAlignedImageCoords(pieceImage(c, r), true, c == 2 ? 1 : -1, r == 2 ? 1 : -1,
                                  pieceRegions[c][r], point);
            // The offset shifts only the top and bottom edges and the centre texture, never the
            // corners or sides. It is scaled before rounding: 3 at scale 1.5 is 4.5, which becomes
            // 5.
            if (c == 1 || c == 3) point.x += int32_t(std::round(double(texturedOffset) * windowScale()));
            piecePos[c][r] = point;
        }
}

bool CFrame::prepareDraw()
{
    // Reset first, so a return before the fill colour is known reports the view as not opaque.
    opaque = 0;
    if (hasBorders == 0 && cornersOnly == 0)
    {
        fillColor = imageFiveColor(fillIndex);
        if (fillColor == nullptr) return false;
        opaque = fillColor->opacity > 0.99 ? 1 : 0;
        return true;
    }
    if (dirty != 0)
    {
        dirty = 0;
        layoutPieces();
        placePieces();
    }
    if (piecesValid == 0) return true;
    fillColor = nullptr;
    fillIndex = 0;
    // The flat colour is used only without a centre texture; the two never share the centre.
    if (hasCenter != 0 && texturedBackground == 0) fillColor = imageFiveColor(fillIndex);
    opaque = fillColor != nullptr && fillColor->opacity > 0.99 ? 1 : 0;
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r)
        {
            if (pieceImage(c, r) < 0) continue;
            if (c == 1 && r == 1 && texturedBackground == 0) continue;
            // The layers are indexed [row][column], the reverse of the other piece arrays. Edges
            // are prepared even for corners-only frames, so this set always covers what
            // isPieceDrawn lets draw use.
            prepareImage(pieceLayers[r][c], pieceImage(c, r), true, ignoreColorOpacity != 0, nullptr, 1.0);
        }
    return true;
}

void CFrame::draw(SSectorDrawContext& context)
{
    if (hasBorders == 0 && cornersOnly == 0)
    {
        if (fillColor != nullptr) fillRegion(context, 0, fillColor, fillIndex);
        return;
    }
    if (piecesValid == 0) return;
    // Filled before the images and limited to the centre cell, so the colour doesn't show behind
    // the border pieces.
    if (fillColor != nullptr) fillRegion(context, pieceRegions[1][1], fillColor, fillIndex);
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r)
        {
            if (!isPieceDrawn(c, r)) continue;
            drawImage(context, pieceLayers[r][c], piecePos[c][r], pieceRegions[c][r], c == 1 || c == 3,
                      r == 1);
        }
}

} // namespace qrv
