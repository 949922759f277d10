/*
 * Draws the hairlines of a scale along one edge of another view and keeps its labels in step with
 * that view's range. Changes of range, stepping, format or ruled view mostly just request an area
 * update; handleViewAreaUpdate then runs updateLayout, which feeds the shared scale object, lets
 * it compute positions and turns them into window pixels. These pixel points are kept by hairline
 * level for draw, and the unrounded coordinates of the main lines for getHairlineCoords. init must
 * have set up the links and the four hairline lengths before a layout can give anything useful,
 * and prepareDraw fetches the colour that draw uses.
 */
#include "UI/Controls/CRuler.h"

#include <cfloat>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRulerArea.h"
#include "UI/Resources/CFontObject.h"

namespace qrv
{

namespace
{

const char* const kRulerSource = "Sources/UI/Controls/CRuler";

// Guards conversions to int32_t, where a value out of range would be undefined behaviour. The
// limit of 1e9 lies well below 2147483647, which leaves room for adding offsets; infinities and
// NaN fail too.
bool fitsInt(double v) noexcept
{
    return std::isfinite(v) && std::fabs(v) < 1e9;
}

// The handler tables take plain functions, so the member to call is a template argument and each
// handler gets its own function. The cast is unchecked: these entries may be used only with CRuler
// objects.
template <CError* (CRuler::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CRuler*>(object)->*Handler)(value))
        return qrvMakeError(error, kRulerSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

// The same bridge for events, whose handlers take no value.
template <CError* (CRuler::*Handler)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CRuler*>(object)->*Handler)())
        return qrvMakeError(error, kRulerSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

// One error for both sources of a stepping text, the attribute and the UI parameter; the line
// tells them apart.
CError* badStepping(CRuler* ruler, int32_t line)
{
    return qrvMakeError(nullptr, kRulerSource, line, ruler->getFullName(),
                        "@qrvstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
}

} // namespace

CRuler::CRuler() = default;
CRuler::~CRuler() = default;

CObject* CRuler::create()
{
    return qrvCreateView<CRuler>();
}

void CRuler::classSetup(CClassRecord* record)
{
    // The base class fills the record first; an own entry of the same name then replaces the
    // inherited one.
    CView::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("font-name")) = attrThunk<&CRuler::attrFontName>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("label-format")) = attrThunk<&CRuler::attrLabelFormat>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("label-shift")) = attrThunk<&CRuler::attrLabelShift>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("label-size")) = attrThunk<&CRuler::attrLabelSize>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("min-max")) = attrThunk<&CRuler::attrMinMax>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("ruler-stepping")) =
        attrThunk<&CRuler::attrRulerStepping>;
    // Events that the links set up in init and initChilds send to this object. A name used there
    // has to have an entry here to reach its handler.
    const struct
    {
        const char* name;
        EventHandler handler;
    } events[] = {
        {"hover-update-timer", eventThunk<&CRuler::onHoverUpdateTimer>},
        {"readout-editbox-shown", eventThunk<&CRuler::onReadoutEditboxShown>},
        {"readout-editbox-hidden", eventThunk<&CRuler::onReadoutEditboxHidden>},
        {"titles-update", eventThunk<&CRuler::onTitlesUpdate>},
        {"update-hint", eventThunk<&CRuler::onUpdateHint>},
        {"update-ruler", eventThunk<&CRuler::onUpdateRuler>},
    };
    for (const auto& e : events)
        *qrvClassEventMapGet(record->eventHandlers, CString(e.name)) = SEventEntry{e.handler, nullptr, 0};
}

CError* CRuler::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kRulerSource, line, getFullName(), qrvEmptyString);
}

// Window pixels per layout unit; 1.0 while the view has no area.
double CRuler::pixelScale() const
{
    return viewArea() != nullptr ? viewArea()->windowScale() : 1.0;
}

// Handlers call this instead of updateLayout, so the layout work stays in the area update. Without
// an area nothing is requested.
void CRuler::requestLayout()
{
    if (CViewArea* area = viewArea()) area->requestRectUpdate();
}

// ---- Lifecycle ----------------------------------------------------------------------------------

CError* CRuler::init()
{
    if (CError* error = CView::init()) return wrapError(error, 80);
    // The ids are kept because onUIParamIdChanged tells the two parameters apart by them.
    scaleParamId = registerUIParam(CString(".ui-param-ruler-scale"), false);
    steppingParamId = registerUIParam(CString(".ui-param-ruler-stepping"), false);

    // The range, the readouts and the ruled view all report to this one event, since each of them
    // can change the layout.
    const CString updateRuler("update-ruler");
    range.attach(this, qrvEmptyString, updateRuler, nullptr, CString("min-max"));
    range.listen(CString("min-max-update"), updateRuler);
    readoutMax.attach(this, qrvEmptyString, updateRuler, nullptr, CString("readout-max"));
    readoutMaxTitle.attach(this, qrvEmptyString, updateRuler, nullptr, CString("readout-max-title"));
    readoutMaxTitle.listen(CString("editbox-shown"), CString("readout-editbox-shown"));
    readoutMaxTitle.listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));
    readoutMin.attach(this, qrvEmptyString, updateRuler, nullptr, CString("readout-min"));
    readoutMinTitle.attach(this, qrvEmptyString, updateRuler, nullptr, CString("readout-min-title"));
    readoutMinTitle.listen(CString("editbox-shown"), CString("readout-editbox-shown"));
    readoutMinTitle.listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));

    ruledView.attach(this, qrvEmptyString, updateRuler, nullptr, CString("ruled-view"));
    ruledView.listen(CString("view-area-update"), updateRuler);
    // The ruled view may not exist yet when the ruler is set up. In that case its "view-ready"
    // event, listened for by path, brings the first layout.
    if (ruledView.find() == nullptr)
    {
        const CString path = getAttrString("ruled-view");
        if (!path.isEmpty()) listenObject(resolveName(path), CString("view-ready"), updateRuler);
    }
    labelArea.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("label-area-path"));
    labelArea.reportMissing = true;

    CStringList parts;
    qrvStringSplit(getAttrString("hairline-lengths"), parts, ' ', true, true);
    // One length for each hairline level, 0 to 3. draw indexes this list by level, so another
    // count is refused.
    if (parts.count() != 4)
        return qrvMakeError(nullptr, kRulerSource, 120, getFullName(),
                            "@qrvstr_CRuler_init_InvalidHairlineLengths Invalid 'hairline-lengths' value.");
    hairlineLengths.clear();
    for (const CString* part : parts)
    {
        // Lengths are rounded to whole units here, before the window scale is applied; "4.5"
        // becomes 5. A value that does not fit counts as 0.
        const double v = roundHalfAway(qrvStringToDouble(*part));
        hairlineLengths.add(fitsInt(v) ? int32_t(v) : 0);
    }

    // While this is 0, updateLayout derives the start and end of the scale from the size of the
    // ruled view.
    rangeSet = 0;
    editBox = 0;
    hover = 0;
    // Only a starting value; updateLayout sets it from the placement of the area.
    vertical = 1;
    exportHint = getAttrBool("is-export-channels-to-hint");
    inward = getAttrBool("is-hairline-inward");
    readoutLabels = getAttrBool("is-label-readout");
    maxed = getAttrBool("is-maxed");
    showHairlines = getAttrBool("is-show-hairlines");
    showLabels = getAttrBool("is-show-labels");
    channelLabels = getAttrBool("is-use-in-channel-labels");
    labelShift = getAttrDouble("label-shift");
    labelReadoutTag = getAttrString("label-readout-tag");
    hoverThreshold = getAttrDouble("maxed-readout-hover-threshold");
    insideOffset = getAttrDouble("maxed-readout-offset-inside");
    minOffset = getAttrDouble("maxed-readout-offset-min");
    maxOffset = getAttrDouble("maxed-readout-offset-max");
    widthIncrement = getAttrDouble("maxed-readout-width-incr");
    rulerSize = getAttrDouble("ruler-size");
    scale.hideOverlapping = getAttrBool("is-hide-overlapping-labels");
    scale.labelsLinear = getAttrBool("is-labels-linear");
    scale.isWaveform = getAttrBool("is-waveform");
    scale.labelSize = getAttrDouble("label-size");
    // A label size of 10 gives a threshold of 16.
    scale.stepThreshold = scale.labelSize * 1.6;
    scale.lineCount = getAttrInt("line-count");
    const CString& align = getAttrString("label-text-align");
    // Any value other than "left" or "right" means centred.
    labelAlignment = align == "left" ? -1 : align == "right" ? 1 : 0;
    return nullptr;
}

CError* CRuler::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, 160);
    scale.titles.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("titles"));
    // A ruler can opt out of following changes of its titles; the titles themselves stay attached.
    if (!getAttrBool("is-ignore-titles-update"))
        scale.titles.listen(CString("values-changed"), CString("titles-update"));
    // Only a maxed ruler needs the hover timer, so others do not listen to its ticks.
    if (maxed != 0)
    {
        hoverTimer.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("hover-update-timer"));
        hoverTimer.reportMissing = true;
        hoverTimer.listen(CString("tick"), CString("hover-update-timer"));
    }
    if (exportHint != 0)
    {
        // The template has to be copied now: onUpdateHint overwrites the "hint" attribute, and the
        // markers in it would be lost after the first update.
        hintTemplate = getAttrString("hint");
        routingLabels.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("audio-routing-labels"));
        routingLabels.reportMissing = true;
        routingLabels.listen(CString("values-changed"), CString("update-hint"));
        // Fills the hint once at the start, since the listener above reacts only to later changes.
        if (CError* error = onUpdateHint()) return wrapError(error, 176);
    }
    // Posted last, when the links and the hint are in place.
    if (CError* error = postEvent(CString("ruler-ready"), false)) return wrapError(error, 178);
    return nullptr;
}

void CRuler::release()
{
    // The links unregister their listeners while the tree still exists.
    routingLabels.clear();
    hoverTimer.clear();
    labelArea.clear();
    range.clear();
    readoutMax.clear();
    readoutMaxTitle.clear();
    readoutMin.clear();
    readoutMinTitle.clear();
    ruledView.clear();
    scale.titles.clear();
    // The base class comes last, after the links are gone.
    CView::release();
}

// ---- Stepping -----------------------------------------------------------------------------------

bool CRuler::parseRulerStepping(const CString& text, SRulerScale& scale)
{
    // Reads entries separated by spaces, each with three steps separated by slashes. The result is
    // all or nothing: one bad entry empties the list and returns false. A text without entries
    // succeeds with an empty list, so callers that need steps must check the count too.
    scale.steps.clear();
    CStringList entries;
    qrvStringSplit(text, entries, ' ', true, true);
    for (const CString* entryText : entries)
    {
        CStringList parts;
        qrvStringSplit(*entryText, parts, '/', true, true);
        // Two parts are a short form in which the first step counts twice: "10/50" is read as
        // "10/10/50".
        if (parts.count() == 2)
        {
            CStringList three;
            qrvStringListAdd(three, *parts[0]);
            qrvStringListAdd(three, *parts[0]);
            qrvStringListAdd(three, *parts[1]);
            parts = std::move(three);
        }
        if (parts.count() != 3)
        {
            scale.steps.clear();
            return false;
        }
        SRulerStep entry;
        for (int32_t i = 0; i < 3; ++i)
        {
            const CString& part = *parts[i];
            // A part that is no number reads as 0; the scale then leaves that pass out.
            if (part.length() > 0 && part.charAt(part.length() - 1) == '%')
            {
                // A percentage is kept as a fraction, apart from absolute steps: "25%" sets the
                // flag and the fraction 0.25.
                entry.isPercent[i] = 1;
                entry.fraction[i] = qrvStringToDouble(qrvStringMid(part, 0, part.length() - 1)) * 0.01;
            }
            else
                entry.step[i] = qrvStringToDouble(part);
        }
        // If an entry cannot be stored, the list is emptied as well, so no half-read stepping
        // stays behind.
        if (!scale.steps.add(entry))
        {
            scale.steps.clear();
            return false;
        }
    }
    return true;
}

// Gives the unrounded window coordinates from the last layout, level by level, so the list as a
// whole need not ascend. Fine hairlines are not in it, because updateLayout leaves them out.
int32_t CRuler::getHairlineCoords(CArray<double>& out) const
{
    out.clear();
    for (const auto& node : hairlineCoords)
        for (double c : node.value)
            out.add(c);
    return out.count();
}

// ---- Handlers -----------------------------------------------------------------------------------

CError* CRuler::attrFontName(CAttrValue& value)
{
    const CString path = qrvAttrGetString(value);
    // Both errors return before the font is touched, so a wrong name leaves the current font in
    // use.
    if (path.isEmpty())
        return qrvMakeError(nullptr, kRulerSource, 240, getFullName(),
                            "@qrvstr_CRuler_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    CFontObject* found = dynamic_cast<CFontObject*>(findObject(path));
    if (found == nullptr)
        return qrvMakeError(nullptr, kRulerSource, 245, getFullName(),
                            "@qrvstr_CRuler_attrFontName_NoFont Font '%1' not found.", path);
    // The same font again needs no new layout.
    if (found == font) return nullptr;
    font = found;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrLabelFormat(CAttrValue& value)
{
    const CString format = qrvAttrGetString(value);
    // An unchanged format ends here, before the check and without a layout request.
    if (format == scale.labelFormat) return nullptr;
    // The format is handed to printf with one double: anything else would read arguments that are
    // not there.
    if (!qrvIsRulerLabelFormat(format))
        return qrvMakeError(
            nullptr, kRulerSource, 262, getFullName(),
            "@qrvstr_CRuler_attrLabelFormat_BadLabelFormat Invalid 'label-format' value '%1'.", format);
    scale.labelFormat = format;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrLabelShift(CAttrValue& value)
{
    const double v = qrvAttrGetDouble(value);
    // A value that does not really differ is dropped, which saves a layout pass when the same
    // attribute is set again.
    if (!differs(labelShift, v)) return nullptr;
    labelShift = v;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrLabelSize(CAttrValue& value)
{
    const double v = qrvAttrGetDouble(value);
    if (!differs(scale.labelSize, v)) return nullptr;
    scale.labelSize = v;
    requestLayout();
    return nullptr;
}

// The value itself is not read here: updateLayout takes the limits from the range link when the
// requested update arrives.
CError* CRuler::attrMinMax(CAttrValue&)
{
    requestLayout();
    return nullptr;
}

CError* CRuler::attrRulerStepping(CAttrValue& value)
{
    // Parses straight into the live scale, so a bad text leaves it without steps; the error is
    // returned and no layout is requested.
    if (!parseRulerStepping(qrvAttrGetString(value), scale)) return badStepping(this, 290);
    requestLayout();
    return nullptr;
}

CError* CRuler::onTitlesUpdate()
{
    requestLayout();
    return nullptr;
}

CError* CRuler::onUpdateRuler()
{
    requestLayout();
    return nullptr;
}

// Builds the hint from the stored template each time, putting the joined channel names in place of
// every "%s".
CError* CRuler::onUpdateHint()
{
    CString text = hintTemplate;
    CString names;
    if (CValueList* list = routingLabels.find()) names = qrvStringListJoin(list->titles(), CString(", "));
    // Covers a missing list as well as an empty one.
    if (names.isEmpty()) names = CString("N/A");
    const CString marker("%s");
    // The search goes on behind the inserted names. A channel name that itself contains "%s" is
    // therefore not replaced again, which would otherwise never end. "Out %s" with the channels L
    // and R becomes "Out L, R".
    for (int32_t at = qrvStringFind(text, marker, 0); at >= 0;
         at = qrvStringFind(text, marker, at + names.length()))
        qrvStringReplace(text, at, marker.length(), names);
    if (CError* error = setAttributeText(CString("hint"), text, true)) return wrapError(error, 320);
    return nullptr;
}

// Reacts to the two parameters registered in init; other ids are ignored.
CError* CRuler::onUIParamIdChanged(const SUIParamChange& change)
{
    // Nothing to copy for the scale parameter: updateLayout hands the parameter to the scale
    // object, which is updated during the layout.
    if (int32_t(change.id) == scaleParamId)
    {
        requestLayout();
        return nullptr;
    }
    if (int32_t(change.id) != steppingParamId || change.uiParam == nullptr) return nullptr;
    CString text;
    change.uiParam->getValueText(0, text, 0, -1, -1);
    // Parsed into a scale of its own, because a failed parse empties the steps it works on and the
    // live ones must not be lost that way.
    SRulerScale parsed;
    // The parameter's text wins if it is valid and has at least one entry. Otherwise the
    // "ruler-stepping" attribute is read again, and only if that is bad too does an error result.
    if (parseRulerStepping(text, parsed) && parsed.steps.count() > 0)
        scale.steps = parsed.steps;
    else if (!parseRulerStepping(getAttrString("ruler-stepping"), scale))
        return badStepping(this, 340);
    requestLayout();
    return nullptr;
}

// ---- Layout -------------------------------------------------------------------------------------

CError* CRuler::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    // The base class handles the new area first; updateLayout then works on top of it.
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return wrapError(error, 350);
    if (CError* error = updateLayout()) return wrapError(error, 352);
    return nullptr;
}

// Recomputes everything in a fixed order: inputs of the scale, the scale itself, hairline points,
// labels, then the event. A step moved ahead of scale.update would read positions of the previous
// layout.
CError* CRuler::updateLayout()
{
    CView* ruled = ruledView.find();
    // Without a ruled view or one of the areas there is nothing to measure. That is no error,
    // since a later event brings another try.
    if (ruled == nullptr || ruled->viewArea() == nullptr || viewArea() == nullptr) return nullptr;
    // Without a range object the scale keeps the limits it had.
    if (CMinMax* minMax = range.find())
    {
        scale.isLog = minMax->isLog ? 1 : 0;
        // A power that is no positive number would put every value at one end.
        scale.power =
            std::isfinite(minMax->scalePower) && minMax->scalePower > 0.0 ? minMax->scalePower : 1.0;
        scale.minimum = minMax->min;
        scale.maximum = minMax->max;
    }
    const double s = pixelScale();
    scale.windowScale = s;
    const SViewAreaRect area = ruled->viewArea()->totalRect();
    const SViewAreaRect clip = ruled->viewArea()->clipRect();

    const int32_t placement = viewArea()->placement();
    const bool isLeft = placement == CViewArea::kLeft;
    const bool isRight = placement == CViewArea::kRight;
    const bool isTop = placement == CViewArea::kTop;
    const bool isBottom = placement == CViewArea::kBottom;
    vertical = isLeft || isRight ? 1 : 0;
    // A maxed ruler takes no room of its own beside the view; otherwise the size attribute is
    // scaled to window pixels.
    const double thickness = maxed != 0 ? 0.0 : rulerSize * s;
    if (vertical != 0)
        viewArea()->setWidth(thickness);
    else
        viewArea()->setHeight(thickness);

    // Positions count from 0 to the last pixel and run in opposite directions: a clip 400 high
    // starts at 0 and ends at 399, one 400 wide starts at 399 and ends at 0.
    if (rangeSet == 0)
    {
        scale.start = vertical != 0 ? 0.0 : clip.width - 1.0;
        scale.end = vertical != 0 ? clip.height - 1.0 : 0.0;
    }
    // The area's extent in coordinates relative to the clip rectangle, which the scale works in.
    // With the area at y = 100 and 300 high and the clip at 80, the range is 20 to 320.
    if (vertical != 0)
    {
        scale.visibleLow = area.y - clip.y;
        scale.visibleHigh = area.y - clip.y + area.height;
    }
    else
    {
        scale.visibleLow = area.x - clip.x;
        scale.visibleHigh = area.x - clip.x + area.width;
    }

    // Looked up again at each layout until it is found, since the parameter may appear later than
    // the ruler. Once found, the pointer is kept.
    if (scale.lineCountParam == nullptr)
    {
        const CString& path = getAttrString("line-count-ui-param");
        if (!path.isEmpty()) scale.lineCountParam = dynamic_cast<CUIParam*>(findObject(path));
    }
    if (scale.scaleParam == nullptr) scale.scaleParam = registeredUIParam(scaleParamId);

    // Needs all the fields set above and fills scale.hairlines, which the loop below reads.
    scale.update(vertical);

    hairlinePoints.clear();
    hairlineCoords.clear();
    // The edge of the ruled view that the ruler touches: its left edge for a ruler on the left,
    // its bottom edge for one at the bottom. Hairlines are drawn outwards from there.
    const double acrossRaw =
        vertical != 0 ? (isLeft ? area.x : area.x + area.width) : (isBottom ? area.y + area.height : area.y);
    (void)isTop;
    // Added to the positions of the scale, which are relative to the clip rectangle, to get window
    // coordinates.
    const double origin = vertical != 0 ? clip.y : clip.x;
    const double low = vertical != 0 ? area.y : area.x;
    const double high = vertical != 0 ? area.y + area.height : area.x + area.width;
    if (fitsInt(acrossRaw))
    {
        const int32_t across = snapPixel(acrossRaw);
        for (const auto& node : scale.hairlines)
        {
            CArray<uint64_t>* points = nullptr;
            CArray<double>* coords = nullptr;
            for (const SRulerHairline& h : node.value)
            {
                const double c = h.position + origin;
                // No position that is no number reaches the rounding to whole pixels.
                if (!fitsInt(c)) continue;
                // Lines outside the area are left out, but one that misses the edge only by a
                // rounding error still counts as on it.
                const bool below = c < low && differs(c, low);
                const bool above = c > high && differs(c, high);
                if (below || above) continue;
                // The entries of a level are created with its first visible line, so a level
                // without visible lines has none. If one cannot be created, the rest of the level
                // is skipped.
                if (points == nullptr)
                {
                    points = qrvIntMapGet(hairlinePoints, node.key);
                    coords = qrvIntMapGet(hairlineCoords, node.key);
                    if (points == nullptr || coords == nullptr) break;
                }
                const int32_t along = snapPixel(c);
                points->add(vertical != 0 ? packPoint(across, along) : packPoint(along, across));
                // Fine hairlines are drawn but not reported through getHairlineCoords. The
                // coordinate is stored unrounded, the drawn point as whole pixels.
                if (h.fine == 0) coords->add(c);
            }
        }
    }

    if (CError* error = updateLabels(area, clip, s)) return wrapError(error, 430);
    // Posted after points, coordinates and labels are complete, so a listener that asks for the
    // coordinates gets the new ones.
    if (CError* error = postEvent(CString("hairlines-update"), false)) return wrapError(error, 432);
    invalidate();
    return nullptr;
}

// ---- Drawing ------------------------------------------------------------------------------------

bool CRuler::prepareDraw()
{
    // The colour is looked up by name before drawing, so draw only uses the stored pointer. It
    // becomes null without a palette or a colour name.
    if (showHairlines != 0)
    {
        CDynamicPaletteBase* palette = dynamic_cast<CDynamicPaletteBase*>(findObject(CString("ui.palette")));
        const CString& name = getAttrString("color");
        hairlineColor = palette != nullptr && !name.isEmpty() ? palette->findColor(name, 0.0) : nullptr;
    }
    return showHairlines != 0;
}

// Draws one line for each stored point, going away from the ruled view. Positions come from the
// last layout; only lengths and gap are computed here.
void CRuler::draw(SSectorDrawContext& context)
{
    if (showHairlines == 0 || hairlineLengths.count() != 4) return;
    const double s = pixelScale();
    // Gap between the view's edge and the line, 3 units before scaling: at a scale of 1.5 it is
    // 4.5, rounded to 5 pixels.
    const int32_t d = int32_t(roundHalfAway(3.0 * s));
    const int32_t placement = viewArea() != nullptr ? viewArea()->placement() : -1;
    // Level 3 is taken as the longest line and serves as the measure for lining up the others.
    const int32_t longest = int32_t(roundHalfAway(hairlineLengths[3] * s));
    for (const auto& node : hairlinePoints)
    {
        const int32_t level = node.key;
        // Levels outside 0 to 3 have no length in the list and are skipped.
        if (level < 0 || level > 3) continue;
        const int32_t len = int32_t(roundHalfAway(hairlineLengths[level] * s));
        const int32_t extra = longest - len;
        for (uint64_t p : node.value)
        {
            const int32_t x = pointX(p);
            const int32_t y = pointY(p);
            SPointI a{x, y};
            SPointI b{x, y};
            int32_t dx = 0;
            int32_t dy = 0;
            if (placement == CViewArea::kLeft)
            {
                // Both ends are included. With x = 100, a gap of 3 and a length of 5 the line
                // covers 96 down to 92, which is five pixels, and leaves 97 to 99 free.
                a = {x - d - 1, y};
                b = {x - d - len, y};
                dx = -extra;
            }
            else if (placement == CViewArea::kRight)
            {
                // Here the point itself belongs to the gap: x = 100 leaves 100 to 102 free and the
                // line covers 103 to 107.
                a = {x + d, y};
                b = {x + d + len - 1, y};
                dx = extra;
            }
            else if (placement == CViewArea::kTop)
            {
                a = {x, y - d};
                b = {x, y - d - len + 1};
                dy = -extra;
            }
            else if (placement == CViewArea::kBottom)
            {
                a = {x, y + d};
                b = {x, y + d + len - 1};
                dy = extra;
            }
            // Shifts shorter lines outwards so that their far ends line up with the longest. On
            // the left, with a length of 5 against 9, the line from 96 to 92 moves by 4 to 92 to
            // 88, where the longest ends too. For an inward ruler the lines stay aligned at the
            // view.
            if (inward == 0)
            {
                a.x += dx;
                b.x += dx;
                a.y += dy;
                b.y += dy;
            }
            drawFrameRect(context, a, b, hairlineColor, 255, 1.0);
        }
    }
}

} // namespace qrv
