#pragma once
// One image of the view's image set, aligned in the view (or where another view draws its own image),
// optionally cropped and tiled; its size can serve as the view's compact size.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

/// Tag "ui:picture". Attributes, read once in init: "pic-alignment-h" ("center", "right", else left),
/// "pic-alignment-v" ("center", "bottom", else top), "pic-alignment-target" (a view whose image
/// placement it copies), "crop" ("0" or border insets such as "TB2"), "is-tiling-x", "is-tiling-y".
/// Writes "compact-width" and "compact-height" of its own view. Base of the knob labels, which reuse
/// prepareDraw, draw and updateCompactSize.
///
/// Threads: main thread, except draw, which render workers run and which only reads.
class CPicture : public CView
{
public:
    CPicture() = default;
    ~CPicture() override = default;

    CError* init() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;
    /// Image 0 of the range without the window scale; 0 x 0 when there is no image.
    CError* updateCompactSize() override;
    /// A new image set or range changes the image, so the compact size follows.
    CError* attrImageSet(CAttrValue& value) override;
    CError* attrImageSetRange(CAttrValue& value) override;

    SPointI imagePosition;
    CTarget<CView*> alignmentTarget;
    int32_t alignH = -1;
    int32_t alignV = -1;
    double cropBottom = 0.0;
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    SImageDraw layers;
    bool isCropOn = false;
    bool isTilingX = false;
    bool isTilingY = false;
    /// 1, the view's visible part, or a region of its own while cropping.
    int32_t drawRegion = 1;
};

} // namespace qrv
