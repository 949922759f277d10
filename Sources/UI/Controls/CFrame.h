#pragma once
// The framed panel view: a scalable frame of nine images, an optional fill, a gap for a caption.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CColor;

/// Tags "ui:frame-base" and "ui:shadow". Reads its attributes once in init. Piece images, counted
/// from the view's image-set range: 0 bottom edge, 1 left, 2 right, 3 top, 4 bottom-left, 5
/// bottom-right, 6 top-left, 7 top-right corner, 8 centre texture. Column 3 is the part of the top
/// edge to the right of a caption. The fill colour is image 5's. Main thread.
class CFrame : public CView
{
public:
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kRows = 3;

    CFrame();
    ~CFrame() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    double getOpaqueness() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(SSectorDrawContext& context) override;

    virtual CError* markDirty();
    virtual void layoutPieces();
    virtual void placePieces();

    /// The image of a piece (column, row), counted from the range start; -1 for unused pieces.
    static int32_t pieceImage(int32_t column, int32_t row);
    /// Whether a piece is placed and drawn with the frame's current switches.
    bool isPieceDrawn(int32_t column, int32_t row) const;

    CTarget<CView*> captionLink;
    const CColor* fillColor = nullptr;
    uint32_t fillIndex = 0;
    SImageDraw pieceLayers[kRows][kColumns];
    int32_t pieceRegions[kColumns][kRows] = {};
    SPointI piecePos[kColumns][kRows] = {};
    uint8_t hasBorders = 0;
    uint8_t hasCenter = 0;
    uint8_t cornersOnly = 0;
    uint8_t fixedFrame = 0;
    uint8_t ignoreColorOpacity = 0;
    uint8_t texturedBackground = 0;
    uint8_t piecesValid = 0;
    uint8_t dirty = 1;
    int32_t texturedOffset = 0;
    uint8_t opaque = 0;
    /// The rectangles of the last layout (view coordinates), [column][row].
    SViewAreaRect pieceRects[kColumns][kRows] = {};

protected:
    /// The colour and tone index of image 5 (the fill colour), or null.
    const CColor* imageFiveColor(uint32_t& entry);
};

} // namespace qrv
