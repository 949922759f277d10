// The ruler's label step (captions of the ruler area, or readout children), its range readouts and
// the hover and edit-box state that shows them.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"

namespace qrv
{

namespace
{

const char* const kRulerLabelsSource = "Sources/UI/Controls/CRuler";

/// Inside low..high, a difference within the relative tolerance counting as inside.
bool insideRange(double v, double low, double high) noexcept
{
    // A NaN or infinite coordinate counts as outside, whatever the limits are.
    if (!std::isfinite(v)) return false;
    return (v >= low || nearlyEqual(v, low)) && (v <= high || nearlyEqual(v, high));
}

/// Long form: the text before the first ";"; short form: the text after it. Without ";" both are
/// the whole text.
void splitForms(const CString& text, CString& longForm, CString& shortForm)
{
    // Only the first ";" splits: "Left;L" gives "Left" and "L", while "a;b;c" gives "a" and "b;c".
    const int32_t at = qrvStringFind(text, CString(";"), 0);
    if (at < 0)
    {
        longForm = text;
        shortForm = text;
        return;
    }
    longForm = qrvStringMid(text, 0, at);
    shortForm = qrvStringMid(text, at + 1);
}

struct SBox
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // A default box is empty, which lets the caller's bounds start out as "nothing collected yet".
    bool isEmpty() const noexcept { return width < 0.00001 || height < 0.00001; }
};

void grow(SBox& bounds, const SBox& box)
{
    if (box.isEmpty()) return;
    // The first real box replaces the bounds; merging it with the default box would drag the
    // origin (0, 0) into the result.
    if (bounds.isEmpty())
    {
        bounds = box;
        return;
    }
    // The far edges are taken before x and y change, because they need the old origin. Bounds at x
    // 10, width 20, grown by a box at x 25, width 20, get right edge 45 and so width 35.
    const double right = std::max(bounds.x + bounds.width, box.x + box.width);
    const double bottom = std::max(bounds.y + bounds.height, box.y + box.height);
    bounds.x = std::min(bounds.x, box.x);
    bounds.y = std::min(bounds.y, box.y);
    bounds.width = right - bounds.x;
    bounds.height = bottom - bounds.y;
}

} // namespace

// Works in four steps: match the number of holders to the labels, choose long or short forms for
// the whole ruler, place and fill each holder, then set the range readouts and the label area's
// rectangle. It relies on the scale's labels and hairlines being current, since positions are
// snapped to those hairlines.
CError* CRuler::updateLabels(const SViewAreaRect& area, const SViewAreaRect& clip, double s)
{
    // With no labels left, the steps below drop the captions or fade out the label readouts, and
    // both range readouts end up hidden.
    if (showLabels == 0) scale.labels.clear();
    const int32_t n = scale.labels.count();
    const bool isVertical = vertical != 0;
    const int32_t placement = viewArea()->placement();

    // Holders: one readout or one caption record per label.
    CRulerArea* captionArea = nullptr;
    if (readoutLabels != 0)
    {
        // Surplus readouts stay in the list at zero opacity and are used again when the label
        // count rises. With 5 readouts and 3 labels, indexes 3 and 4 are faded out.
        for (int32_t i = n; i < labelReadouts.count(); ++i)
            labelReadouts[i]->setOpacity(0.0);
        while (labelReadouts.count() < n)
        {
            CAttrMap attributes;
            *qrvAttrMapGet(attributes, "element") = CAttrValue::ofInt(labelReadouts.count());
            *qrvAttrMapGet(attributes, "opacity") = CAttrValue::ofInt(0);
            *qrvAttrMapGet(attributes, "title") = CAttrValue::ofString(CString());
            *qrvAttrMapGet(attributes, "tab-group") = CAttrValue::ofString(getAttrString("tab-group"));
            if (isVertical)
                *qrvAttrMapGet(attributes, "text-alignment-v") = CAttrValue::ofString(CString("center"));
            *qrvAttrMapGet(attributes, "virtual-keyboard-tag") =
                CAttrValue::ofString(getAttrString("virtual-keyboard-tag"));
            CView* readout = nullptr;
            if (CError* error = createChild(&readout, labelReadoutTag, CString("label"), true, &attributes))
                return qrvMakeError(error, kRulerLabelsSource, 110, getFullName(), qrvEmptyString);
            // readoutTitles runs parallel to labelReadouts: entry i holds the last title given to
            // readout i. It starts empty, like the title attribute passed at creation.
            if (!labelReadouts.add(readout) || qrvStringListAdd(readoutTitles, CString()) == nullptr)
                return qrvMakeError(nullptr, kRulerLabelsSource, 113, getFullName(),
                                    CString("Out of memory"));
        }
    }
    else
    {
        // An unresolved label area is logged by the link; the captions wait for the next pass.
        captionArea = labelArea.getChecked();
        if (captionArea != nullptr)
        {
            // Which caption goes does not matter, because the loop below refills the remaining
            // ones by index.
            while (captionArea->captions.count() > n)
                captionArea->removeCaption(0);
            while (captionArea->captions.count() < n)
            {
                CCaptionLayout* caption = captionArea->appendCaption();
                if (caption == nullptr)
                    return qrvMakeError(nullptr, kRulerLabelsSource, 126, getFullName(),
                                        CString("Out of memory"));
                // Owner, colour, gap and alignment are set once, at creation; font, text, scale
                // and box are renewed for each label placed. Colour index 0 is the slot that
                // CRulerArea::init names from "text-color".
                caption->owner = captionArea;
                caption->textColorIndex = 0;
                caption->rightSideGap = 2.0;
                caption->alignH = labelAlignment;
                caption->alignV = isVertical ? 0 : -1;
                caption->windowScale = s;
            }
        }
    }

    // rulerSize spans across the ruler and labelSize along it. Vertical with rulerSize 40,
    // labelSize 12 and s 2, a box is 80 wide and 24 high.
    const double boxWidth = isVertical ? rulerSize * s : scale.labelSize * s;
    const double boxHeight = isVertical ? scale.labelSize * s : rulerSize * s;

    // Short forms: always, unless channel labels with a font find that every long form fits.
    bool useShort = true;
    if (channelLabels != 0 && font != nullptr)
    {
        useShort = false;
        CCaptionLayout measurer;
        measurer.font = font;
        measurer.windowScale = s;
        for (const SRulerLabel* label : scale.labels)
        {
            CString longForm, shortForm;
            splitForms(label->text, longForm, shortForm);
            if (isVertical)
            {
                // A vertical ruler does not measure: a long form of two or more characters is
                // enough to choose the short forms.
                useShort = longForm.length() >= 2;
            }
            else
            {
                measurer.text = longForm;
                double width = 0.0, height = 0.0;
                measurer.measure(width, height, false);
                useShort = width > boxWidth;
            }
            // One long form that does not fit switches all labels, so a ruler never mixes the two
            // forms.
            if (useShort) break;
        }
    }

    // Label positions count from the start of the clip rectangle, but the range test uses the
    // ruled view's total extent.
    const double origin = isVertical ? clip.y : clip.x;
    const double low = isVertical ? area.y : area.x;
    const double high = isVertical ? area.y + area.height : area.x + area.width;
    const double clipStart = isVertical ? clip.y : clip.x;
    const double clipLength = isVertical ? clip.height : clip.width;
    const double shift = labelShift * s;
    const double size = rulerSize * s;
    const SViewAreaRect ownClip = viewArea()->clipRect();
    CView* maxView = readoutMax.find();
    CView* minView = readoutMin.find();
    const bool rangeReadouts = maxView != nullptr && minView != nullptr;
    bool showMax = false;
    bool showMin = false;
    SBox bounds;

    for (int32_t i = 0; i < n; ++i)
    {
        const SRulerLabel& label = *scale.labels[i];
        CView* readout = readoutLabels != 0 ? labelReadouts[i] : nullptr;
        CCaptionLayout* caption = captionArea != nullptr ? captionArea->captions[i] : nullptr;
        // Hiding a caption only blanks its text; the record stays, so captions and labels keep
        // matching by index.
        auto hide = [&]
        {
            if (readout != nullptr) readout->setOpacity(0.0);
            if (caption != nullptr) caption->text = CString();
        };

        CString longForm, shortForm;
        splitForms(label.text, longForm, shortForm);
        const CString& text = useShort ? shortForm : longForm;

        // Snap to the nearest hairline; on a tie the one met first (the lower level) stays.
        const double p = scale.snapToHairline(label.position);
        const double v = p + origin;
        if (!insideRange(v, low, high))
        {
            // Skipping the rest also keeps this caption out of the area's bounds and stops the
            // label from showing a range readout.
            hide();
            continue;
        }

        // Centres the box on the hairline with a whole-pixel offset: labelSize 15 at s 1 moves it
        // back by 7, so a line at 100 gives a start of 93. Both coordinates take this value, and
        // the placement branches overwrite the one across the ruler.
        const double along = v - std::floor(scale.labelSize * 0.5 * s);
        double x = along;
        double y = along;
        if (isVertical)
        {
            // When maxed, the box lies inside the ruled view's edge, otherwise outside it. With
            // the left edge at 100, shift 4 and size 30, x is 104 inside and 66 outside. A
            // vertical placement other than left is handled as right, a horizontal one other than
            // bottom as top.
            if (placement == CViewArea::kLeft)
                x = maxed != 0 ? area.x + shift : area.x - shift - size;
            else
                x = maxed != 0 ? area.x + area.width - shift - size : area.x + area.width + shift;
        }
        else if (placement == CViewArea::kBottom)
            y = maxed != 0 ? area.y + area.height - shift - size : area.y + area.height + shift;
        else
            y = maxed != 0 ? area.y + shift : area.y - shift - size;

        if (readout != nullptr)
        {
            // The title attribute is only written when the text differs from the last one, so a
            // pass that merely moves labels leaves it alone.
            if (!(*readoutTitles[i] == text))
            {
                *readoutTitles[i] = text;
                if (CError* error = readout->setAttributeText(CString("title"), text, true))
                    return qrvMakeError(error, kRulerLabelsSource, 214, getFullName(), qrvEmptyString);
            }
            if (CViewArea* readoutArea = readout->viewArea())
            {
                readoutArea->setWidth(boxWidth);
                readoutArea->setHeight(boxHeight);
                readoutArea->setOuterBorderLeft(x);
                readoutArea->setOuterBorderTop(y);
            }
        }
        if (caption != nullptr)
        {
            caption->font = font;
            caption->text = text;
            caption->windowScale = s;
            // Measuring comes after font, text and scale are set, so the stored text size belongs
            // to this pass.
            caption->measure(caption->textWidth, caption->textHeight, false);
            caption->areaX = roundHalfAway(x);
            caption->areaY = roundHalfAway(y);
            caption->areaWidth = roundHalfAway(boxWidth);
            caption->areaHeight = roundHalfAway(boxHeight);
            // The box counts towards the bounds even if the overhang test below blanks the text.
            grow(bounds, SBox{caption->areaX, caption->areaY, caption->areaWidth, caption->areaHeight});
        }

        bool shown = true;
        if (maxed != 0)
        {
            const double start = isVertical ? y : x;
            const double extent = isVertical ? boxHeight : boxWidth;
            // A maxed label may overhang either end of the clip by up to 30 percent of its length.
            // For a 20 pixel box and a clip starting at 100, a start of 95 is shown and 93 is
            // hidden.
            shown = !(start - clipStart < -0.3 * extent ||
                      start + extent - (clipStart + clipLength) > 0.3 * extent);
        }
        if (readout != nullptr) readout->setOpacity(shown ? 1.0 : 0.0);
        if (!shown && caption != nullptr) caption->text = CString();

        if (!rangeReadouts) continue;
        // The ends are matched by the unsnapped position. The label at scale.start drives the
        // maximum readout and the one at scale.end the minimum; if both ends coincide, the maximum
        // wins.
        const bool isMax = nearlyEqual(label.position, scale.start);
        const bool isMin = !isMax && nearlyEqual(label.position, scale.end);
        if (!isMax && !isMin) continue;
        double rx = x - ownClip.x;
        double ry = y - ownClip.y;
        double width = boxWidth;
        if (maxed != 0)
        {
            // Only a maxed ruler applies these offsets; otherwise the readout sits on its label's
            // box. Vertical with insideOffset 3, maxOffset 5 and s 2, the maximum readout moves 6
            // left and 10 down.
            const double offset = (isMax ? maxOffset : minOffset) * s;
            if (isVertical)
            {
                rx -= insideOffset * s;
                ry += offset;
            }
            else
            {
                ry -= insideOffset * s;
                rx += offset;
            }
            width = boxWidth + widthIncrement * s;
        }
        CView* target = isMax ? maxView : minView;
        // Placement happens even while the readout is hidden, because onHoverUpdateTimer tests the
        // mouse against its rectangle. The height is left as it is.
        if (CViewArea* targetArea = target->viewArea())
        {
            targetArea->setWidth(width);
            targetArea->setOuterBorderLeft(rx);
            targetArea->setOuterBorderTop(ry);
        }
        if (hover != 0 || editBox != 0) (isMax ? showMax : showMin) = true;
    }

    // Opacity is set after the loop, so a readout whose end label is absent or out of range is
    // hidden too.
    if (minView != nullptr) minView->setOpacity(showMin ? 1.0 : 0.0);
    if (maxView != nullptr) maxView->setOpacity(showMax ? 1.0 : 0.0);

    if (captionArea != nullptr)
    {
        // The area shrinks to the union of the caption boxes, or to a zero rectangle when there
        // are none.
        if (CViewArea* labelViewArea = captionArea->viewArea())
        {
            labelViewArea->setWidth(bounds.isEmpty() ? 0.0 : bounds.width);
            labelViewArea->setHeight(bounds.isEmpty() ? 0.0 : bounds.height);
            labelViewArea->setOuterBorderLeft(bounds.isEmpty() ? 0.0 : bounds.x);
            labelViewArea->setOuterBorderTop(bounds.isEmpty() ? 0.0 : bounds.y);
        }
        captionArea->invalidate();
    }
    return nullptr;
}

// ---- Hover and edit boxes -----------------------------------------------------------------------

CError* CRuler::onMouseEnter()
{
    // While maxed, enter and exit leave hover alone, and onHoverUpdateTimer sets it from the mouse
    // distance instead.
    if (maxed == 0)
    {
        hover = 1;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::onMouseExit()
{
    if (maxed == 0)
    {
        hover = 0;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::onReadoutEditboxShown()
{
    // Kept apart from hover, so the range readouts stay visible when the mouse leaves during
    // editing.
    editBox = 1;
    requestLayout();
    return nullptr;
}

CError* CRuler::onReadoutEditboxHidden()
{
    editBox = 0;
    requestLayout();
    return nullptr;
}

CError* CRuler::onHoverUpdateTimer()
{
    // While a left or right button is held, hover keeps its value, so dragging away from a readout
    // does not hide it.
    if (CHIDInfo* hid = getHIDInfo())
        if (hid->isButtonL != 0 || hid->isButtonR != 0) return nullptr;
    const double t = hoverThreshold * pixelScale();
    double mx = 0.0;
    double my = 0.0;
    getMousePos(mx, my, false, false);
    auto near = [&](CView* readout)
    {
        if (readout == nullptr || readout->viewArea() == nullptr) return false;
        const SViewAreaRect& r = readout->viewArea()->totalRect();
        // The rectangle grows by t on each side, with the far edges excluded: x 100, width 50 and
        // t 10 accept mx from 90 up to but not including 160.
        return r.x - t <= mx && mx < r.x + r.width + t && r.y - t <= my && my < r.y + r.height + t;
    };
    const uint8_t now = near(readoutMin.find()) || near(readoutMax.find()) ? 1 : 0;
    // A layout pass is queued only when the state flips, not on every timer call.
    if (now != hover)
    {
        hover = now;
        requestLayout();
    }
    return nullptr;
}

} // namespace qrv
