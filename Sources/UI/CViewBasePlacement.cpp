/*
 * Turns attribute texts into layout, opacity and redraw state for a view. classSetup puts a thunk
 * for each listed attribute into the class record; the thunk calls the virtual handler, which
 * parses the value and stores the result in the view's CViewArea. init creates that area and links
 * the view to its parent and root, so a parent has to be initialised before its children. Handlers
 * store no layout while the area is null. Opacity is combined down the parent chain, and redraw
 * requests gather in the view until clearRedrawRequests, with the area queued on its graph. Errors
 * travel as CError chains in which null means success.
 */
#include "UI/CViewBasePlacement.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "UI/CViewAreaGraph.h"
#include "UI/UIViewCast.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// The path that goes into this class's error records.
const CString& placementPath()
{
    // A function-local static is built on the first call, so it does not depend on the
    // initialisation order of other translation units.
    static const CString path("UI/CViewBasePlacement");
    return path;
}

// A record in front of a handler's error that names this class, without message or context.
CError* wrapHandler(CError* error, int32_t line)
{
    return qrvMakeError(error, placementPath(), line, qrvEmptyString, qrvEmptyString);
}

// Puts a record with context in front of an existing error, for failures that come up from a
// called operation.
CError* placementError(CError* error, int32_t line, const CString& context)
{
    return qrvMakeError(error, placementPath(), line, context, qrvEmptyString);
}

// Starts a new error chain, hence the null cause. The argument supplies the text for the message's
// %1.
CError* makeError(int32_t line, const CString& context, const char* message,
                  const CString& arg = qrvEmptyString)
{
    return qrvMakeError(nullptr, placementPath(), line, context, CString(message), arg);
}

// The value's number form; the default when it has none (no value, or a text that is no number).
// Infinities and NaN count as no number: they would reach the layout and the pixel rectangles.
double readNumber(CAttrValue& value, double defaultValue)
{
    if (value.type == kAttrNone) return defaultValue;
    // Convert first, test the flag second: the flag tells whether the value has a number form, and
    // the conversion can be what fills it in.
    const double v = qrvAttrGetDouble(value);
    return (value.flags & kAttrHasDouble) != 0 && std::isfinite(v) ? v : defaultValue;
}

// A text read whole as a number, 0 when it is none (or not finite).
double textNumber(const CString& text)
{
    const double v = qrvStringToDouble(text, nullptr, 0.0);
    return std::isfinite(v) ? v : 0.0;
}

// Adds through unsigned, because signed overflow is undefined in C++. The sum wraps instead:
// 2147483647 + 1 gives -2147483648. Z-indexes are built from attribute numbers of unlimited size,
// so this can happen.
int32_t wrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// The same for products: 100000 * 30000 is 3000000000, which comes out as -1294967296.
int32_t wrapMul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}

// The result can be null, for no object or one that is not a view; the callers in this file test
// it before use.
CViewBasePlacement* asView(CObject* object)
{
    return qrvViewCast<CViewBasePlacement>(object);
}

// Attribute entries reach the virtual handlers, so derived classes override the operation only.
template <CError* (CViewBasePlacement::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    // The cast is unchecked, so the entry may only be installed for classes derived from
    // CViewBasePlacement. Calling through a pointer to a virtual member still picks the override.
    // The line recorded on failure is the same for every attribute; the record behind it tells
    // which handler failed.
    CError* error = (static_cast<CViewBasePlacement*>(object)->*Handler)(value);
    return error != nullptr ? wrapHandler(error, __LINE__) : nullptr;
}

// Needs no cast, since the operation is called on CObject itself. Its error is passed on without
// an extra record.
CError* releaseChildBridgedThunk(CObject* object, CAttrMap& arguments)
{
    return object->onReleaseChildBridged(arguments);
}

// One row of the attribute table: the attribute's name and the thunk that serves it.
struct SPlacementAttr
{
    const char* name;
    AttrHandler handler;
};

// classSetup walks this table, so a new attribute needs a row here besides its handler. The order
// of the rows has no effect as long as the names are distinct.
const SPlacementAttr kPlacementAttrs[] = {
    {"alignment-h", attrThunk<&CViewBasePlacement::attrAlignmentH>},
    {"alignment-v", attrThunk<&CViewBasePlacement::attrAlignmentV>},
    {"compact-width", attrThunk<&CViewBasePlacement::attrCompactWidth>},
    {"compact-height", attrThunk<&CViewBasePlacement::attrCompactHeight>},
    {"draw-opacity", attrThunk<&CViewBasePlacement::attrDrawOpacity>},
    {"inline-alignment-h", attrThunk<&CViewBasePlacement::attrInlineAlignmentH>},
    {"inline-alignment-v", attrThunk<&CViewBasePlacement::attrInlineAlignmentV>},
    {"inner-border", attrThunk<&CViewBasePlacement::attrInnerBorder>},
    {"is-disabled", attrThunk<&CViewBasePlacement::attrIsDisabled>},
    {"is-hidden", attrThunk<&CViewBasePlacement::attrIsHidden>},
    {"is-inline-vertical", attrThunk<&CViewBasePlacement::attrIsInlineVertical>},
    {"is-new-inline-row", attrThunk<&CViewBasePlacement::attrIsNewInlineRow>},
    {"is-visible", attrThunk<&CViewBasePlacement::attrIsVisible>},
    {"max-width", attrThunk<&CViewBasePlacement::attrMaxWidth>},
    {"max-height", attrThunk<&CViewBasePlacement::attrMaxHeight>},
    {"min-ratio-x", attrThunk<&CViewBasePlacement::attrMinRatioX>},
    {"min-ratio-y", attrThunk<&CViewBasePlacement::attrMinRatioY>},
    {"min-width", attrThunk<&CViewBasePlacement::attrMinWidth>},
    {"min-height", attrThunk<&CViewBasePlacement::attrMinHeight>},
    {"offset-x", attrThunk<&CViewBasePlacement::attrOffsetX>},
    {"offset-y", attrThunk<&CViewBasePlacement::attrOffsetY>},
    {"opacity", attrThunk<&CViewBasePlacement::attrOpacity>},
    {"opaque-border", attrThunk<&CViewBasePlacement::attrOpaqueBorder>},
    {"outer-border", attrThunk<&CViewBasePlacement::attrOuterBorder>},
    {"placement", attrThunk<&CViewBasePlacement::attrPlacement>},
    {"ratio-x", attrThunk<&CViewBasePlacement::attrRatioX>},
    {"ratio-y", attrThunk<&CViewBasePlacement::attrRatioY>},
    {"scroller-width", attrThunk<&CViewBasePlacement::attrScrollerWidth>},
    {"scroller-height", attrThunk<&CViewBasePlacement::attrScrollerHeight>},
    {"spread", attrThunk<&CViewBasePlacement::attrSpread>},
    {"width", attrThunk<&CViewBasePlacement::attrWidth>},
    {"height", attrThunk<&CViewBasePlacement::attrHeight>},
};

// Maps a "placement" text to the CViewArea constant that setPlacement takes.
struct SPlacementName
{
    const char* name;
    int32_t kind;
};

// attrPlacement takes the first row whose name is equal and reports a text without a row as an
// error. "match" also needs a target view, which the handler looks up itself.
const SPlacementName kPlacementNames[] = {
    {"inline", CViewArea::kInline},
    {"full", CViewArea::kFull},
    {"top", CViewArea::kTop},
    {"bottom", CViewArea::kBottom},
    {"left", CViewArea::kLeft},
    {"right", CViewArea::kRight},
    {"overlay", CViewArea::kOverlay},
    {"window-overlay", CViewArea::kWindowOverlay},
    {"match", CViewArea::kMatch},
    {"scroller-h", CViewArea::kScrollerH},
    {"scroller-v", CViewArea::kScrollerV},
    {"scroller-p", CViewArea::kScrollerP},
};

// -1, 0 or 1 for the three names, 2 for any other text.
int32_t alignmentCode(const CString& text, const char* lowName, const char* highName)
{
    // The two outer names depend on the axis: with "top" and "bottom", the text "left" gives 2,
    // which callers reject before they touch the area.
    if (text == lowName) return -1;
    if (text == "center") return 0;
    if (text == highName) return 1;
    return 2;
}

} // namespace

CViewBasePlacement::CViewBasePlacement() = default;

CViewBasePlacement::~CViewBasePlacement()
{
    // The view owns its area through a raw pointer. Deleting null is fine when init did not get as
    // far as creating one.
    delete m_area;
    m_area = nullptr;
}

void CViewBasePlacement::release()
{
    // The root goes last, with its graph: its views' values need not be unlinked one by one.
    if (m_rootView == this && m_area != nullptr) m_area->graph()->beginTeardown();
    // The teardown mark has to be set before this call, while the area and its graph are still
    // there.
    CObject::release();
}

void CViewBasePlacement::classSetup(CClassRecord* record)
{
    // A null lookup result means the record offers no slot for the name, and the entry is skipped.
    // The attribute loop below does the same.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("release-child-bridged")))
        *entry = SEventEntry{nullptr, releaseChildBridgedThunk, 1};
    for (const SPlacementAttr& attr : kPlacementAttrs)
        if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString(attr.name)))
            *handler = attr.handler;
}

double CViewBasePlacement::windowScale() const
{
    // Without an area the factor is 1.0, so lengths stay as written.
    return m_area != nullptr ? m_area->windowScale() : 1.0;
}

// The order of steps matters: parent and root links come first, then the area, then the dynamic
// flag, then the z-index that depends on all of these, and last the opacities, which walk the
// parent chain.
CError* CViewBasePlacement::init()
{
    if (CError* error = CObject::init()) return placementError(error, __LINE__, getFullName());
    debug = getAttrBool("debug");
    name = getFullName();
    const bool isRoot = getAttrBool("is-root-view");
    m_sharedData = nullptr;
    // The shared data is required: a failed lookup ends init before any area is created.
    if (CError* error = findObjectChecked<CWindowSharedData>(&m_sharedData, CString("ui.window-shared-data")))
        return placementError(error, __LINE__, getFullName());

    if (isRoot)
    {
        // Deleting first keeps a repeated init from leaking the old area. The pointer is nulled
        // before the new one is built, so an exception from the allocation or constructor cannot
        // leave it dangling for the destructor.
        delete m_area;
        m_area = nullptr;
        m_area = new CViewArea(this, nullptr, false);
        // A root is its own root view; release relies on this to recognise it. The null parent
        // ends the upward walks over the view tree.
        m_rootView = this;
        m_parentView = nullptr;
        m_isDecorative = getAttrBool("is-decorative");
        m_isDynamic = false;
        // Zero is the base from which the automatic z-indexes of the root's children are counted,
        // unless the root sets its own base attributes.
        m_zIndex = 0;
    }
    else
    {
        // Null both when there is no parent object and when the parent is not a view; either one
        // is an error for a non-root view.
        m_parentView = asView(parent());
        if (m_parentView == nullptr)
            return makeError(__LINE__, getFullName(),
                             "@qrvstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
        // The root is handed down from parent to child. A parent that has not been through init
        // has none to give, which ends in the error below.
        m_rootView = m_parentView->m_rootView;
        if (m_rootView == nullptr)
            return makeError(__LINE__, getFullName(),
                             "@qrvstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
        // Read before the area is created, since the constructor takes it.
        m_isScrollable = getAttrBool("is-scrollable");
        delete m_area;
        m_area = nullptr;
        m_area = new CViewArea(this, m_parentView->m_area, m_isScrollable);

        // A level of its own wins. Otherwise a positive parent level grows by one per generation
        // (parent 2, child 3, grandchild 4), a negative one is inherited unchanged, and 0 sets
        // nothing.
        const int32_t unclip = getAttrInt("unclip-level");
        if (unclip != 0)
            m_area->setUnclipLevel(unclip);
        else if (m_parentView->m_area != nullptr)
        {
            const int32_t parentLevel = m_parentView->m_area->unclipLevel();
            if (parentLevel > 0)
                m_area->setUnclipLevel(parentLevel + 1);
            else if (parentLevel < 0)
                m_area->setUnclipLevel(parentLevel);
        }
        m_isDecorative = getAttrBool("is-decorative");
        // Being dynamic is inherited by the whole subtree; "is-force-non-dynamic" wins over both
        // sources and so also ends the inheritance below this view.
        m_isDynamic = m_parentView->m_isDynamic || getAttrBool("is-dynamic");
        if (getAttrBool("is-force-non-dynamic")) m_isDynamic = false;
        // Has to follow the dynamic flag, which selects the base attribute and the offset.
        m_zIndex = computeZIndex();
    }
    updateEffectiveOpacity();
    updateEffectiveDrawOpacity();
    return nullptr;
}

// Finds the z-index from one of three forms of the "z-index" text: "topmost N", "N path" relative
// to another view, or a plain number added to an automatic value. Needs m_parentView, m_rootView
// and m_isDynamic to be set.
int32_t CViewBasePlacement::computeZIndex()
{
    const CString text = getAttrString("z-index");
    // Tested before the search for a blank, because this form contains one too. "topmost 3" gives
    // 900000000 + 3 * 100000 = 900300000.
    if (text.length() >= 8 && qrvStringStartsWith(text, CString("topmost ")))
        return wrapAdd(900000000, wrapMul(100000, qrvStringToInt(qrvStringMid(text, 8), 0)));

    const int32_t blank = qrvStringFind(text, CString(" "));
    if (blank >= 0)
    {
        // Splits at the first blank, so the path may contain more of them. With the target at
        // 3000, "2 path" gives 3002.
        const CString targetPath = qrvStringMid(text, blank + 1);
        CViewBasePlacement* target = asView(findObject(targetPath));
        if (target != nullptr)
        {
            // Reads the target's z-index as it is now: a target initialised later does not move
            // this view.
            const int32_t z = wrapAdd(qrvStringToInt(qrvStringMid(text, 0, blank), 0), target->m_zIndex);
            // A sum of -1 is not accepted as a result and falls through to the automatic value.
            if (z != -1) return z;
        }
        else
        {
            // A missing target is logged and is no error; the view gets the automatic value below.
            const std::string line = "Z-index target not found: " + qrvStringToUtf8(targetPath);
            qrvLogWithContext(line.c_str(), getFullName());
        }
    }

    // The parent's current child count goes into the value, so views initialised while the parent
    // grows end up above earlier ones. With base 2000 and a count of 3, a static view gets 3003
    // and a dynamic one 3503.
    const int32_t n = m_parentView->children().count();
    int32_t base = m_isDynamic ? m_parentView->getAttrInt("z-index-dynamic-childs")
                               : m_parentView->getAttrInt("z-index-static-childs");
    // A base attribute of 0 counts as not set, and the parent's own z-index takes its place.
    if (base == 0) base = m_parentView->m_zIndex;
    int32_t z = wrapAdd(wrapAdd(base, n), m_isDynamic ? 1500 : 1000);
    z = wrapAdd(z, qrvStringToInt(text, 0));
    // Direct children of the root lie 100000 apart, which leaves room for their descendants. With
    // base 0 and static views, counts 3 and 4 give 301003 and 401004; a first static child inside
    // the former gets 302004, still below the latter.
    if (m_parentView == m_rootView) z = wrapAdd(z, wrapMul(100000, n));
    return z;
}

CError* CViewBasePlacement::updateViewArea()
{
    // Having no area is no error: there is nothing to lay out.
    if (m_area == nullptr) return nullptr;
    if (CError* error = m_area->update()) return placementError(error, __LINE__, getFullName());
    return nullptr;
}

double CViewBasePlacement::getOpaqueness()
{
    return 0.0;
}

// ---- Value parsers ----

double CViewBasePlacement::parsePercent(const CString& text)
{
    // Drops the last character without looking at it, so callers check for the '%' first. "50%"
    // gives 0.5; a lone "%" leaves an empty text.
    if (text.isEmpty()) return 0.0;
    return textNumber(qrvStringMid(text, 0, text.length() - 1)) * 0.01;
}

// Reads blank-separated parts, each made of side letters, an optional '*' and a number. Without
// letters a part applies to the four sides; with '*' it adds to what earlier parts set, otherwise
// it replaces it. "4 LR*2" sets the sides to 4, then raises left and right to 6. The order of the
// parts therefore matters.
void CViewBasePlacement::parseBorder(const CString& text, double& left, double& top, double& right,
                                     double& bottom, bool rounded, bool scaled)
{
    // An empty text thus gives four zeros, and callers can pass uninitialised variables.
    left = top = right = bottom = 0.0;
    CStringList parts;
    qrvStringSplit(text, parts, ' ', true, true);
    for (const CString* part : parts)
    {
        bool l = false, t = false, r = false, b = false, add = false;
        int32_t i = 0;
        const int32_t length = part->length();
        // Letters and '*' may come in any order and either case; the first other character starts
        // the number.
        for (; i < length; ++i)
        {
            const uint32_t c = part->charAt(i);
            if (c == 'L' || c == 'l')
                l = true;
            else if (c == 'T' || c == 't')
                t = true;
            else if (c == 'R' || c == 'r')
                r = true;
            else if (c == 'B' || c == 'b')
                b = true;
            else if (c == '*')
                add = true;
            else
                break;
        }
        // A part without a number, such as "LR", changes nothing.
        if (i == length) continue;
        // A plus sign is skipped here because the character check below does not accept it.
        if (part->charAt(i) == '+') ++i;
        const CString number = qrvStringMid(*part, i);
        for (int32_t k = 0; k < number.length(); ++k)
        {
            const uint32_t c = number.charAt(k);
            // Admits digits, '-' and '.', so an exponent form like "1e3" is refused. The text is
            // logged and parsing stops; sides set by earlier parts keep their values.
            if (!((c >= '0' && c <= '9') || c == '-' || c == '.'))
            {
                const std::string line = "Invalid border syntax: '" + qrvStringToUtf8(text) + "' (2)";
                qrvLogWithContext(line.c_str(), getFullName());
                return;
            }
        }
        double v = textNumber(number);
        if (!l && !t && !r && !b) l = t = r = b = true;
        // Scaling comes before rounding, so that the final length is whole: 3 at scale 1.25 is
        // 3.75 and becomes 4. The other order could leave a fraction.
        if (scaled) v *= windowScale();
        if (rounded) v = roundHalfAway(v);
        if (l) left = add ? left + v : v;
        if (t) top = add ? top + v : v;
        if (r) right = add ? right + v : v;
        if (b) bottom = add ? bottom + v : v;
    }
}

// ---- Attribute handlers ----

CError* CViewBasePlacement::attrAlignmentH(CAttrValue& value)
{
    // The text is checked even when there is no area, so a wrong name is reported in either case.
    // On error the area keeps its previous alignment.
    const CString& text = qrvAttrGetString(value);
    const int32_t code = alignmentCode(text, "left", "right");
    if (code == 2)
        return makeError(
            __LINE__, getFullName(),
            "@qrvstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.", text);
    if (m_area != nullptr) m_area->setAlignmentH(code);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    const int32_t code = alignmentCode(text, "top", "bottom");
    if (code == 2)
        return makeError(
            __LINE__, getFullName(),
            "@qrvstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.", text);
    if (m_area != nullptr) m_area->setAlignmentV(code);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    const int32_t code = alignmentCode(text, "left", "right");
    if (code == 2)
        return makeError(__LINE__, getFullName(),
                         "@qrvstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid "
                         "inline-alignment-h '%1'.",
                         text);
    if (m_area != nullptr) m_area->setInlineAlignmentH(code);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    const int32_t code = alignmentCode(text, "top", "bottom");
    if (code == 2)
        return makeError(__LINE__, getFullName(),
                         "@qrvstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid "
                         "inline-alignment-v '%1'.",
                         text);
    if (m_area != nullptr) m_area->setInlineAlignmentV(code);
    return nullptr;
}

CError* CViewBasePlacement::attrCompactWidth(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    // "auto" leaves the area's compact width as it is; it does not reset a number set earlier.
    if (text == "auto" || m_area == nullptr) return nullptr;
    m_area->setCompactWidth(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (text == "auto" || m_area == nullptr) return nullptr;
    m_area->setCompactHeight(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue& value)
{
    // A value without a number form means fully opaque here.
    setDrawOpacity(clamp01(readNumber(value, 1.0)));
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue& value)
{
    // A number stored as such (an opacity morph writes doubles) keeps its precision; its text form
    // has only four decimals.
    if (value.type == kAttrDouble || value.type == kAttrInt)
    {
        setOpacity(clamp01(readNumber(value, 0.0)));
        return nullptr;
    }
    const CString& text = qrvAttrGetString(value);
    // Percent texts are scaled before the clamp: "50%" gives 0.5, "150%" gives 1.5 and is cut to
    // 1. A text that is no number gives 0.
    setOpacity(clamp01(qrvStringEndsWithChar(text, '%') ? parsePercent(text) : textNumber(text)));
    return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue& value)
{
    double l, t, r, b;
    // Inner borders are neither rounded nor scaled by this layer.
    parseBorder(qrvAttrGetString(value), l, t, r, b, false, false);
    if (m_area == nullptr) return nullptr;
    m_area->setInnerBorderLeft(l);
    m_area->setInnerBorderTop(t);
    m_area->setInnerBorderRight(r);
    m_area->setInnerBorderBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue& value)
{
    double l, t, r, b;
    // Outer borders are scaled and rounded. At scale 1.25 the text "3" gives 4 here, 3.75 as a
    // spread and 3 as an inner border.
    parseBorder(qrvAttrGetString(value), l, t, r, b, true, true);
    if (m_area == nullptr) return nullptr;
    m_area->setOuterBorderLeft(l);
    m_area->setOuterBorderTop(t);
    m_area->setOuterBorderRight(r);
    m_area->setOuterBorderBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue& value)
{
    double l, t, r, b;
    // The spread is scaled but keeps its fraction.
    parseBorder(qrvAttrGetString(value), l, t, r, b, false, true);
    if (m_area == nullptr) return nullptr;
    m_area->setSpreadLeft(l);
    m_area->setSpreadRight(r);
    m_area->setSpreadTop(t);
    m_area->setSpreadBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrOpaqueBorder(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (m_area == nullptr) return nullptr;
    // An empty text switches the opaque border off, whereas "0" switches it on with four zero
    // widths.
    if (text.isEmpty())
    {
        m_area->setOpaqueBorder(false, 0, 0, 0, 0);
        return nullptr;
    }
    double l, t, r, b;
    parseBorder(text, l, t, r, b, false, false);
    m_area->setOpaqueBorder(true, l, t, r, b);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue& value)
{
    if (CError* error = setDisabled(qrvAttrGetBool(value)))
        return placementError(error, __LINE__, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue& value)
{
    const bool hidden = qrvAttrGetBool(value);
    if (m_area == nullptr) return nullptr;
    // An unchanged state ends here, which saves the redraw request and the hover update.
    if (m_area->isVisible() == !hidden) return nullptr;
    // Has to run before setVisible, while the area still describes the place the view occupied.
    // Dynamic views take no part in this.
    if (hidden && !m_isDynamic && m_rootView != nullptr)
        m_rootView->invalidateSectors(m_area->totalRect(), this);
    m_area->setVisible(!hidden);
    // A weak hide or show changes visibility without looking again at which view is under the
    // mouse.
    if (getAttrBool("is-weak-hide")) return nullptr;
    if (CError* error = updateMouseHover()) return placementError(error, __LINE__, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue& value)
{
    const bool visible = qrvAttrGetBool(value);
    // Goes through "is-hidden" with the inverse value, so both attributes share one state and
    // attrIsHidden does the work.
    if (CError* error = setAttrInt(CString("is-hidden"), visible ? 0 : 1, true))
        return placementError(error, __LINE__, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setInlineVertical(qrvAttrGetBool(value));
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setNewInlineRow(qrvAttrGetBool(value));
    return nullptr;
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (m_area == nullptr) return nullptr;
    // A percentage is kept as a ratio and is not scaled, while a plain length is: "50%" stores
    // 0.5, and "200" at scale 1.5 stores 300.
    if (qrvStringEndsWithChar(text, '%'))
        m_area->setMaxWidthRatio(parsePercent(text));
    else
        m_area->setMaxWidth(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (m_area == nullptr) return nullptr;
    if (qrvStringEndsWithChar(text, '%'))
        m_area->setMaxHeightRatio(parsePercent(text));
    else
        m_area->setMaxHeight(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (m_area == nullptr) return nullptr;
    // The keywords are tested before the number, since textNumber would turn them into 0.
    if (text == "balanced")
        m_area->setMinWidthBalanced();
    else if (text == "compact")
        m_area->setMinWidthCompact();
    else if (qrvStringEndsWithChar(text, '%'))
        m_area->setMinWidthRatio(parsePercent(text));
    else
        m_area->setMinWidth(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    if (m_area == nullptr) return nullptr;
    if (text == "balanced")
        m_area->setMinHeightBalanced();
    else if (text == "compact")
        m_area->setMinHeightCompact();
    else if (qrvStringEndsWithChar(text, '%'))
        m_area->setMinHeightRatio(parsePercent(text));
    else
        m_area->setMinHeight(textNumber(text) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue& value)
{
    // A value without a number form gives 0.0001, not 0.
    if (m_area != nullptr) m_area->setMinRatioX(readNumber(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setMinRatioY(readNumber(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttrValue& value)
{
    // Offsets are handed over as written; unlike the scroller sizes, they are not multiplied by
    // the window scale here.
    if (m_area != nullptr) m_area->setOffsetX(readNumber(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setOffsetY(readNumber(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setRatioX(readNumber(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setRatioY(readNumber(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setScrollerWidth(readNumber(value, 0.0) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue& value)
{
    if (m_area != nullptr) m_area->setScrollerHeight(readNumber(value, 0.0) * windowScale());
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue& value)
{
    // The root has no parent to be placed in, so its placement is ignored.
    if (m_parentView == nullptr || m_area == nullptr) return nullptr;
    const CString& text = qrvAttrGetString(value);
    for (const SPlacementName& entry : kPlacementNames)
    {
        if (!(text == entry.name)) continue;
        if (entry.kind == CViewArea::kMatch)
        {
            // "placement-match" is read at this moment, so it must be set before "placement", and
            // the target must already have its area. On failure both the match area and the
            // placement stay as they were.
            const CString matchPath = getAttrString("placement-match");
            CViewBasePlacement* target = asView(findObject(matchPath));
            if (target == nullptr || target->m_area == nullptr)
                return makeError(__LINE__, getFullName(),
                                 "@qrvstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.",
                                 matchPath);
            m_area->setMatchArea(target->m_area);
        }
        m_area->setPlacement(entry.kind);
        return nullptr;
    }
    return makeError(__LINE__, getFullName(),
                     "@qrvstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.",
                     text);
}

// Moves a view out of the inline flow before it takes a "full-simple" or "compact N%" size: "top"
// for a width, "left" for a height. Other placements are left alone.
CError* CViewBasePlacement::replaceInlinePlacement(int axis)
{
    if (!(getAttrString("placement") == "inline")) return nullptr;
    // Set as an attribute and not on the area directly, so that the attribute's text changes along
    // with the layout.
    if (CError* error = setAttributeText(CString("placement"), CString(axis == 0 ? "top" : "left"), true))
        return placementError(error, __LINE__, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttrValue& value)
{
    return sizeAttr(value, 0);
}

CError* CViewBasePlacement::attrHeight(CAttrValue& value)
{
    return sizeAttr(value, 1);
}

// Shared by width (axis 0) and height (axis 1). The first letter selects a keyword form; other
// texts are a percentage or a length.
CError* CViewBasePlacement::sizeAttr(CAttrValue& value, int axis)
{
    // A view placed by "match" ignores its size texts, including empty or malformed ones, because
    // the check comes before the parsing.
    if (m_area == nullptr || m_area->placement() == CViewArea::kMatch) return nullptr;
    // Keep the text: replacing the placement below runs handlers that may store into attributes.
    const CString text = qrvAttrGetString(value);
    if (text.isEmpty())
        return makeError(__LINE__, getFullName(),
                         axis == 0
                             ? "@qrvstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty."
                             : "@qrvstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.");
    // Bad texts of either axis are reported with the width message (one message key for both).
    const char* badWidth = "@qrvstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.";
    // The empty text was refused above, so there is a first character.
    const uint32_t first = text.charAt(0);
    if (first == 'b')
    {
        if (!(text == "balanced")) return makeError(__LINE__, getFullName(), badWidth, text);
        if (axis == 0)
            m_area->setWidthBalanced();
        else
            m_area->setHeightBalanced();
        return nullptr;
    }
    if (first == 'f')
    {
        if (!(text == "full-simple")) return makeError(__LINE__, getFullName(), badWidth, text);
        if (CError* error = replaceInlinePlacement(axis)) return error;
        if (axis == 0)
            m_area->setWidthFullSimple();
        else
            m_area->setHeightFullSimple();
        return nullptr;
    }
    if (first == 'c')
    {
        if (text == "compact")
        {
            if (axis == 0)
                m_area->setWidthCompact();
            else
                m_area->setHeightCompact();
            return nullptr;
        }
        // Both ends are checked, so the last part is known to carry the '%' that parsePercent
        // drops.
        if (!qrvStringStartsWith(text, CString("compact ")) || !qrvStringEndsWithChar(text, '%'))
            return makeError(__LINE__, getFullName(), badWidth, text);
        if (CError* error = replaceInlinePlacement(axis)) return error;
        CStringList parts;
        qrvStringSplit(text, parts, ' ', false, true);
        // Refuses extra parts: "compact 10 20%" passes the check above but splits into three.
        if (parts.count() != 2)
            return makeError(__LINE__, getFullName(),
                             axis == 0
                                 ? "@qrvstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid compact "
                                   "width syntax '%1'."
                                 : "@qrvstr_CViewBasePlacement_attrWidth_BadCompactHeight Invalid compact "
                                   "height syntax '%1'.",
                             text);
        // "compact 50%" gives the factor 0.5.
        const double factor = parsePercent(*parts[1]);
        if (axis == 0)
            m_area->setWidthCompactFactor(factor);
        else
            m_area->setHeightCompactFactor(factor);
        return nullptr;
    }
    if (qrvStringEndsWithChar(text, '%'))
    {
        if (axis == 0)
            m_area->setWidthRatio(parsePercent(text));
        else
            m_area->setHeightRatio(parsePercent(text));
        return nullptr;
    }
    const double v = textNumber(text) * windowScale();
    if (axis == 0)
        m_area->setWidth(v);
    else
        m_area->setHeight(v);
    return nullptr;
}

// ---- Opacity, visibility, disabled state, redraw requests ----

void CViewBasePlacement::setOpacity(double opacity)
{
    // A change too small for qrvLayoutChanged is dropped before anything is stored, which spares
    // the walk over the subtree and the redraw.
    if (!qrvLayoutChanged(m_opacity, opacity)) return;
    m_opacity = opacity;
    updateEffectiveOpacity();
    invalidate();
}

void CViewBasePlacement::setDrawOpacity(double opacity)
{
    if (!qrvLayoutChanged(m_drawOpacity, opacity)) return;
    m_drawOpacity = opacity;
    updateEffectiveDrawOpacity();
    invalidate();
}

// Multiplies the view's own opacity with those of its ancestors: 0.5 inside a parent of 0.8 gives
// 0.4. It starts from the own values, not from the parent's product, so the parent's product need
// not be up to date.
void CViewBasePlacement::updateEffectiveOpacity()
{
    const double old = m_effectiveOpacity;
    double product = m_opacity;
    for (CViewBasePlacement* v = m_parentView; v != nullptr; v = v->m_parentView)
        product *= v->m_opacity;
    m_effectiveOpacity = product;
    // Descendants depend on this view through its product, so an unchanged product ends the walk.
    // Under a parent of opacity 0, for instance, changes further down stay without effect and stop
    // here.
    if (!qrvLayoutChanged(old, product)) return;
    for (CObject* child : children())
        if (CViewBasePlacement* view = asView(child)) view->updateEffectiveOpacity();
}

// Works like updateEffectiveOpacity on a separate product; the two are not mixed here.
void CViewBasePlacement::updateEffectiveDrawOpacity()
{
    const double old = m_effectiveDrawOpacity;
    double product = m_drawOpacity;
    for (CViewBasePlacement* v = m_parentView; v != nullptr; v = v->m_parentView)
        product *= v->m_drawOpacity;
    m_effectiveDrawOpacity = product;
    if (!qrvLayoutChanged(old, product)) return;
    for (CObject* child : children())
        if (CViewBasePlacement* view = asView(child)) view->updateEffectiveDrawOpacity();
}

CError* CViewBasePlacement::setDisabled(bool disabled)
{
    if (disabled == m_disabled) return nullptr;
    // Stored before the event runs, so handlers of "mouse-exit" already see the new state.
    m_disabled = disabled;
    // Runs on enabling as well as on disabling. If it fails, the flag stays changed, but the
    // redraw requests and the children's update do not happen.
    if (CError* error = runEvent(CString("mouse-exit")))
        return placementError(error, __LINE__, getFullName());
    invalidate();
    invalidateChildren();
    if (CError* error = updateDisabledState()) return placementError(error, __LINE__, getFullName());
    return nullptr;
}

// Passes the call down the tree and changes nothing in this layer. The children's own m_disabled
// is left as it is. The first error stops the walk, and each level adds a record with its name.
CError* CViewBasePlacement::updateDisabledState()
{
    for (CObject* child : children())
        if (CViewBasePlacement* view = asView(child))
            if (CError* error = view->updateDisabledState())
                return placementError(error, __LINE__, getFullName());
    return nullptr;
}

void CViewBasePlacement::markRedraw()
{
    // A negative stamp blocks redraw requests, and a view that is not shown needs none.
    if (m_prepareStamp < 0 || m_area == nullptr || !m_area->isShown()) return;
    m_prepareStamp = 0;
    // With this flag set, invalidateRect has nothing to add and returns early until
    // clearRedrawRequests.
    m_fullRedraw = true;
    m_area->graph()->queueViewAreaUpdate(m_area);
}

void CViewBasePlacement::invalidate()
{
    markRedraw();
}

void CViewBasePlacement::invalidateRect(double x, double y, double width, double height)
{
    // A pending full redraw already covers the rectangle, and one with almost no width or height
    // would show nothing.
    if (m_prepareStamp < 0 || m_fullRedraw || width < 0.00001 || height < 0.00001 || m_area == nullptr)
        return;
    // Callers give coordinates relative to the view; the stored rectangle is shifted by the view's
    // origin. (5, 5) in a view at (100, 40) becomes (105, 45).
    const SViewAreaRect& total = m_area->totalRect();
    if (!m_dirtyRects.add(SViewAreaRect{x + total.x, y + total.y, width, height}))
    {
        // Out of memory for one more rectangle: the whole view is the safe request.
        markRedraw();
        return;
    }
    m_prepareStamp = 0;
    m_area->graph()->queueViewAreaUpdate(m_area);
}

// Marks the descendants but not this view itself. A child that refuses the request is still
// descended into, as its children decide for themselves.
void CViewBasePlacement::invalidateChildren()
{
    for (CObject* child : children())
    {
        if (CViewBasePlacement* view = asView(child))
        {
            view->markRedraw();
            view->invalidateChildren();
        }
    }
}

// Leaves m_prepareStamp alone: it drops what was requested and does not change whether new
// requests are accepted.
void CViewBasePlacement::clearRedrawRequests() noexcept
{
    m_fullRedraw = false;
    m_dirtyRects.clear();
}

} // namespace qrv
