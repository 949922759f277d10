/*
 * Draws an aligned image that can be cropped and tiled. init reads the attributes and chooses the
 * draw region, handleViewAreaUpdate works out the crop rectangle and image position for each
 * layout, and prepareDraw fills the layers that draw then paints at that position. Setting an
 * image attribute also writes the image's size back as the view's compact size.
 */
#include "UI/Controls/CPicture.h"

#include "Core/CError.h"
#include "UI/CViewArea.h"

namespace qrv
{
namespace
{

// `last` is the word for the far edge, "right" or "bottom". Other text, including an empty string,
// gives -1, and so does "bottom" on the horizontal axis.
int32_t alignment(const CString& text, const char* last)
{
    if (text == "center") return 0;
    if (text == last) return 1;
    return -1;
}

} // namespace

CError* CPicture::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    alignH = alignment(getAttrString("pic-alignment-h"), "right");
    alignV = alignment(getAttrString("pic-alignment-v"), "bottom");
    alignmentTarget.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("pic-alignment-target"));
    const CString crop = getAttrString("crop");
    // No attribute crops nothing, like "0": the draw region stays the one an alignment target shares.
    isCropOn = !(crop == "0") && !crop.isEmpty();
    drawRegion = 1;
    if (isCropOn)
    {
        parseBorder(crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
        // A negative index means no region was added; init fails then, since later layout and
        // drawing use the index as it is.
        const int32_t index = addRegion();
        if (index < 0)
            return QRV_ERROR(nullptr, getFullName(),
                             CString("@qrvstr_CPicture_init_OutOfMemory Out of memory."));
        drawRegion = index;
    }
    isTilingX = getAttrBool("is-tiling-x");
    isTilingY = getAttrBool("is-tiling-y");
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return QRV_PASS_ERROR(error, getFullName());
    // The rectangle starts at the crop borders and not at total.x, so it is relative to the view:
    // 200 wide with 10 cropped left and 30 right gives x = 10 and width 160.
    if (isCropOn)
        setRegionRect(drawRegion, SViewAreaRect{cropLeft, cropTop, total.width - cropLeft - cropRight,
                                                total.height - cropTop - cropBottom});
    // Reset first, so no position from an earlier layout can remain.
    imagePosition = SPointI{};
    // With a target, that view computes the position, but with this picture's alignment and region
    // number; otherwise the picture aligns itself.
    CView* target = alignmentTarget.find();
    (target != nullptr ? target : this)
        ->getAlignedImageCoords(0, true, alignH, alignV, drawRegion, imagePosition);
    return nullptr;
}

bool CPicture::prepareDraw()
{
    prepareImage(layers, 0, true, false, nullptr, 1.0);
    return true;
}

void CPicture::draw(SSectorDrawContext& context)
{
    drawImage(context, layers, imagePosition, drawRegion, isTilingX, isTilingY);
}

CError* CPicture::attrImageSet(CAttrValue& value)
{
    // The base takes the new value first, as the size measured next depends on it.
    if (CError* error = CView::attrImageSet(value)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = updateCompactSize()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CPicture::attrImageSetRange(CAttrValue& value)
{
    if (CError* error = CView::attrImageSetRange(value)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = updateCompactSize()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// Shared by both image attributes. The sizes start at 0, so that is what gets written if no size
// is filled in.
CError* CPicture::updateCompactSize()
{
    double width = 0.0;
    double height = 0.0;
    getImageSize(0, true, width, height, false);
    if (CError* error = setAttrDouble(CString("compact-width"), width, true))
        return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = setAttrDouble(CString("compact-height"), height, true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
