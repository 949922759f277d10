/*
 * Keeps a row of captions matched to a value list and sets them on an arc around the parent knob,
 * and computes the colour ramp for the knob's pointer. A change of the list sets a rebuild flag
 * and calls updateLabels, which first adjusts the captions and then places them. A layout change
 * calls the same method without the flag, so it only moves what exists. Placement reads the last
 * areas of both views, so it needs the parent's layout to be current.
 */
#include "UI/Controls/CKnobLabels.h"

#include <cmath>
#include <numbers>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "Other/CColor.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"

namespace qrv
{

namespace
{

const char* const kKnobLabelsSource = "UI/Controls/CKnobLabels";

// The cast relies on classSetup registering this handler for CKnobLabels objects.
CError* scaleValuesThunk(CObject* object)
{
    if (CError* error = static_cast<CKnobLabels*>(object)->onScaleValuesChange())
        return qrvMakeError(error, kKnobLabelsSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CKnobLabels::~CKnobLabels()
{
    m_scale.clear();
}

CObject* CKnobLabels::create()
{
    return qrvCreateView<CKnobLabels>();
}

void CKnobLabels::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetEvent(record, "scale-values-change", scaleValuesThunk);
}

CError* CKnobLabels::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kKnobLabelsSource, line, getFullName(), qrvEmptyString);
}

// The centre is read from the knob once, as fractions of its size; updateLabels turns it into
// pixels at each placement.
CError* CKnobLabels::init()
{
    if (CError* error = CPicture::init()) return wrapError(error, __LINE__);
    if (CView* knob = parentView())
    {
        m_centerX = knob->getAttrDouble("center-x");
        m_centerY = knob->getAttrDouble("center-y");
    }
    m_labelRadius = getAttrDouble("label-radius");
    m_useSmallCircles = getAttrBool("use-small-circles");
    return nullptr;
}

CError* CKnobLabels::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    m_scale.attach(this, CString(".scale"), qrvEmptyString, nullptr, qrvEmptyString);
    m_scale.reportMissing = true;
    // Listening covers later changes only, so the direct call below fetches the values already in
    // the list.
    m_scale.listen(CString("values-changed"), CString("scale-values-change"));
    if (CError* error = onScaleValuesChange()) return wrapError(error, __LINE__);
    return nullptr;
}

// If the list or the parent is not found, updateLabels returns before clearing the flag, and the
// rebuild is made up for by a later call.
CError* CKnobLabels::onScaleValuesChange()
{
    m_rebuildPending = true;
    if (CError* error = updateLabels()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CKnobLabels::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CPicture::handleViewAreaUpdate(total, clip)) return wrapError(error, __LINE__);
    if (CError* error = updateLabels()) return wrapError(error, __LINE__);
    return nullptr;
}

void CKnobLabels::draw(SSectorDrawContext& context)
{
    if (!m_useSmallCircles) CPicture::draw(context);
}

CError* CKnobLabels::updateLabels()
{
    CValueList* list = m_scale.find();
    CView* knob = parentView();
    if (list == nullptr || knob == nullptr) return nullptr;
    if (m_rebuildPending)
    {
        m_rebuildPending = false;
        const size_t n = size_t(list->count());
        while (m_labels.size() > n)
        {
            if (CCaption* caption = m_labels.back()) caption->sendReleaseChildBridged();
            m_labels.pop_back();
        }
        // Slot i always belongs to list item i. With small circles only items 0, 3, 6 and so on
        // get a caption; the others hold null to keep the indices aligned, so each user of
        // m_labels must check for null.
        while (m_labels.size() < n)
        {
            const size_t j = m_labels.size();
            CCaption* caption = nullptr;
            if (!m_useSmallCircles || j % 3 == 0)
            {
                if (CError* error =
                        createChild<CCaption>(&caption, getAttrString("label-tag"), CString("label"), true))
                    return wrapError(error, __LINE__);
            }
            m_labels.push_back(caption);
        }
        for (size_t i = 0; i < n; ++i)
            if (m_labels[i] != nullptr)
                if (CError* error =
                        m_labels[i]->setAttributeText(CString("title"), list->title(int32_t(i)), true))
                    return wrapError(error, __LINE__);
    }
    if (m_labels.empty()) return nullptr;
    const double s = windowScale();
    const SViewAreaRect p = knob->lastTotal();
    const SViewAreaRect a = lastTotal();
    // The knob's centre in this view's own coordinates, as the caption borders are relative to
    // this view.
    const double cx = (p.x - a.x) + p.width * m_centerX;
    const double cy = (p.y - a.y) + p.height * m_centerY;
    const size_t m = m_labels.size();
    for (size_t i = 0; i < m; ++i)
    {
        CCaption* caption = m_labels[i];
        if (caption == nullptr || caption->viewArea() == nullptr) continue;
        // A single item goes to the middle of the arc, which also avoids dividing 0 by 0.
        const double t = list->count() == 1 ? 0.5 : double(i) / double(m - 1);
        // Runs from -36 degrees at t = 0 over 90 at 0.5 to 216 at 1. Because the offsets are
        // subtracted from the centre below, these are lower left, top and lower right.
        const double angle = 2.0 * std::numbers::pi * (0.15 + 0.7 * t) - std::numbers::pi / 2.0;
        double w = 0.0, h = 0.0;
        caption->measureText(w, h, false);
        // Half the measured size is added so that the caption's middle, not its corner, lies on
        // the arc.
        const double dx = snapPixelRound(std::cos(angle) * m_labelRadius * s + w / 2.0);
        const double dy = snapPixelRound(std::sin(angle) * m_labelRadius * s + h / 2.0);
        caption->viewArea()->setOuterBorderLeft(snapPixelRound(cx) - dx);
        caption->viewArea()->setOuterBorderTop(snapPixelRound(cy) - dy);
    }
    return nullptr;
}

// Scales the colour linearly from black at entry 0 to full at 255, then reshapes each entry in
// HSV. The counter moves on before the table is requested, so it changes even when no table is
// available.
void qrvBuildKnobRamp(CColor& ramp, double red, double green, double blue)
{
    ++ramp.changeCounter;
    ramp.opacity = 1.0;
    uint8_t* table = ramp.ensureTable();
    if (table == nullptr) return;
    for (int32_t i = 0; i < 256; ++i)
    {
        const double k = double(i) / 255.0;
        const double c[3] = {red * k, green * k, blue * k};
        double hsv[3] = {0.0, 0.0, 0.0};
        qrvRgbToHsv(c, hsv);
        // The factor is 1 / 49, so t rises from 0 at entry 193 to 1 at entry 242.
        double t = (double(i) - 193.0) * 0.0204081632653;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        // Saturation is multiplied by 1.65 up to entry 193 and by 1 from 242 on, while the value
        // factor goes from 1 to 1.35. Neither result is limited here: a saturation of 0.8 becomes
        // 1.32 and makes p negative, which the clamp before storing corrects.
        const double s = hsv[1] * (1.0 + 0.65 * (1.0 - t));
        const double v = hsv[2] * (1.0 + 0.35 * t);
        const double h6 = 6.0 * hsv[0];
        const double fl = std::floor(h6);
        // The modulo wraps a hue of exactly 1 back to sector 0.
        const int32_t sector = int32_t(fl) % 6;
        const double f = h6 - fl;
        const double p = v * (1.0 - s);
        const double q = v * (1.0 - f * s);
        const double u = v * (1.0 - (1.0 - f) * s);
        double out[3] = {c[0], c[1], c[2]};
        switch (sector)
        {
        case 0:
            out[0] = v, out[1] = u, out[2] = p;
            break;
        case 1:
            out[0] = q, out[1] = v, out[2] = p;
            break;
        case 2:
            out[0] = p, out[1] = v, out[2] = u;
            break;
        case 3:
            out[0] = p, out[1] = q, out[2] = v;
            break;
        case 4:
            out[0] = u, out[1] = p, out[2] = v;
            break;
        case 5:
            out[0] = v, out[1] = p, out[2] = q;
            break;
        default:
            break;
        }
        for (int32_t ch = 0; ch < 3; ++ch)
        {
            // A grey of 0.5 reaches 0.5 * 1.35 = 0.675 at entry 255 and is stored as 172; brighter
            // colours can pass 1 and are cut to 255.
            const double x = out[ch] < 0.0 ? 0.0 : (out[ch] > 1.0 ? 1.0 : out[ch]);
            table[i * 4 + ch] = uint8_t(std::round(x * 255.0));
        }
        table[i * 4 + 3] = 255;
    }
}

} // namespace qrv
