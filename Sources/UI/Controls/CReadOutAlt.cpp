/*
 * Implements an editable text view that shows one element of a UI parameter. A parameter change or
 * a new element index fetches the value text and writes it to the "title" attribute, whose handler
 * filters and shortens it, stores it and lays it out again. Layout keeps a table of caret
 * positions, which caret, selection, scrolling and drawing all read, so it has to be current
 * before any of them is updated. Drawing is in two steps: prepareDraw builds the glyph list for
 * the current state, then draw paints it sector by sector and inverts the selection or the caret
 * on top.
 */
#include "UI/Controls/CReadOutAlt.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"

namespace qrv
{

namespace
{

const char* const kReadOutAltSource = "UI/Controls/CReadOutAlt";

// The comparison is exact: the caret and selection updates skip their redraw on a match, so a
// tolerance here would leave a slightly moved rectangle undrawn.
bool sameRect(const SViewAreaRect& a, const SViewAreaRect& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

template <CError* (CReadOutAlt::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CReadOutAlt*>(object)->*Handler)(value))
        return qrvMakeError(error, kReadOutAltSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CReadOutAlt::*Handler)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CReadOutAlt*>(object)->*Handler)())
        return qrvMakeError(error, kReadOutAltSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CReadOutAlt::*Handler)(CAttrMap&)>
CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CReadOutAlt*>(object)->*Handler)(arguments))
        return qrvMakeError(error, kReadOutAltSource, 0, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CReadOutAlt::CReadOutAlt() = default;
CReadOutAlt::~CReadOutAlt() = default;

CObject* CReadOutAlt::create()
{
    return qrvCreateView<CReadOutAlt>();
}

// The base class registers first, then the names handled here. "title" is the one every text
// change passes through: updateText sets the attribute, and attrTitle hands the value to
// setEditText.
void CReadOutAlt::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "element", attrThunk<&CReadOutAlt::attrElement>);
    qrvClassSetAttr(record, "font-name", attrThunk<&CReadOutAlt::attrFontName>);
    qrvClassSetAttr(record, "text-alignment", attrThunk<&CReadOutAlt::attrTextAlignment>);
    qrvClassSetAttr(record, "text-alignment-v", attrThunk<&CReadOutAlt::attrTextAlignmentV>);
    qrvClassSetAttr(record, "text-color", attrThunk<&CReadOutAlt::attrTextColor>);
    qrvClassSetAttr(record, "title", attrThunk<&CReadOutAlt::attrTitle>);
    qrvClassSetEvent(record, "cursor-timer", eventThunk<&CReadOutAlt::onCursorTimer>);
    qrvClassSetEvent(record, "copy", eventThunk<&CReadOutAlt::onCopy>);
    qrvClassSetEvent(record, "paste", eventThunk<&CReadOutAlt::onPaste>);
    qrvClassSetEventArgs(record, "virtual-keyboard-press",
                         eventArgsThunk<&CReadOutAlt::onVirtualKeyboardPress>);
}

CError* CReadOutAlt::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kReadOutAltSource, line, getFullName(), qrvEmptyString);
}

// The result is above zero even without a view area or with a zero window scale. updateCompactSize
// divides by it.
double CReadOutAlt::scale() const
{
    const CViewArea* area = viewArea();
    const double s = area != nullptr ? area->windowScale() : 1.0;
    return s > 0.0 ? s : 1.0;
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CReadOutAlt::init()
{
    if (CError* error = CView::init()) return wrap(error, __LINE__);
    // With -1 as the start value, setElement in initChilds sees even element 0 as a change and
    // fetches the text. With 0 it would return early and the view would stay empty.
    m_element = -1;
    m_settings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_settings.reportMissing = true;
    m_caretRegion = addRegion();
    m_selectionRegion = addRegion();
    m_textRegion = addRegion();

    // An empty set means that no character list applies, so isKept then checks the code range
    // alone. Codes outside 1 to 0xDFFF are left out because isKept refuses them anyway.
    m_acceptedChars.clear();
    const CString& accept = getAttrString("accept-chars");
    for (int32_t i = 0; i < accept.length(); ++i)
    {
        const uint32_t c = accept.charAt(i);
        if (c >= 1 && c <= 0xDFFF) m_acceptedChars.insert(c);
    }
    m_selectAllOnFocus = getAttrBool("is-select-all-on-focus");
    m_keyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    m_maxLength = getAttrInt("max-paragraph-length");
    m_wordBreakChars = getAttrString("word-break-chars");

    // Without a bridge or a shared attribute no parameter is created. m_uiParam then stays null
    // unless something else attaches one, and setElement does nothing.
    if (!getAttrString("bridge").isEmpty() || !getAttrString("shared-attribute").isEmpty())
        if (CError* error = createUIParam()) return wrap(error, __LINE__);
    if (!getAttrString("tab-group").isEmpty())
        if (CError* error = joinTabGroup()) return wrap(error, __LINE__);
    return nullptr;
}

CError* CReadOutAlt::createUIParam()
{
    CAttrMap map;
    for (const char* name : {"bridge", "group-selector", "shared-attribute"})
        *qrvAttrMapGet(map, name) = CAttrValue::ofString(getAttrStringC(name));
    const CString& attrName = getAttrString("shared-attribute-name");
    if (!attrName.isEmpty())
    {
        CString live("{*/");
        qrvStringAppend(live, getAttrString("shared-attribute"));
        qrvStringAppendC(live, " ");
        qrvStringAppend(live, attrName);
        qrvStringAppendC(live, "}");
        *qrvAttrMapGet(map, "shared-attribute-value") = CAttrValue::ofString(live);
    }
    // The child announces itself while it initialises, which reaches attachUIParam.
    CObject* child = nullptr;
    return createChild(&child, getAttrString("ui-param-tag"), CString("ui-param"), true, &map, nullptr);
}

// The search starts at the root view, where joinTabGroup creates the list, so views in different
// places of the tree share one list per group. The path is empty until a group is joined, and the
// result is then null.
CValueList* CReadOutAlt::findTabGroupList()
{
    if (m_tabGroupListPath.isEmpty()) return nullptr;
    CObject* from = rootView() != nullptr ? static_cast<CObject*>(rootView()) : this;
    return dynamic_cast<CValueList*>(from->findObject(m_tabGroupListPath));
}

CError* CReadOutAlt::joinTabGroup()
{
    const CString& group = getAttrString("tab-group");
    // The leading '.' belongs to the lookup path, not to the child's name. Any '.' or '#' in the
    // group name becomes "--", so the group "osc.1" gives the path ".tab-group-value-list-osc--1".
    CString path(".tab-group-value-list-");
    for (int32_t i = 0; i < group.length(); ++i)
    {
        const uint32_t c = group.charAt(i);
        if (c == '.' || c == '#')
            qrvStringAppendC(path, "--");
        else
            qrvStringAppendCodePoint(path, c);
    }
    m_tabGroupListPath = path;
    CValueList* list = findTabGroupList();
    // The first view of a group creates the list and later ones find it. The child's name is the
    // path without its first character, so that the same path finds it next time.
    if (list == nullptr)
    {
        CObject* owner = rootView() != nullptr ? static_cast<CObject*>(rootView()) : this;
        CObject* child = nullptr;
        if (CError* error = owner->createChild(&child, getAttrString("value-list-manual-tag"),
                                               qrvStringMid(path, 1), true, nullptr, nullptr))
            return wrap(error, __LINE__);
        list = dynamic_cast<CValueList*>(child);
        if (list == nullptr)
            return qrvMakeError(
                nullptr, kReadOutAltSource, __LINE__, getFullName(),
                "@qrvstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
    }
    // setValues takes the complete list, so the titles already there are copied first and this
    // view's full name goes at the end. Tab order in the list is therefore the order of joining.
    CStringList titles;
    for (int32_t i = 0; i < list->count(); ++i)
        qrvStringListAdd(titles, list->title(i));
    qrvStringListAdd(titles, getFullName());
    if (CError* error = list->setValues(titles)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CReadOutAlt::initChilds()
{
    if (CError* error = CView::initChilds()) return wrap(error, __LINE__);
    // This has to come after init, where the parameter child attaches itself: setElement ignores
    // the index while there is no parameter.
    if (CError* error = setElement(getAttrInt("element"))) return wrap(error, __LINE__);
    // A fixed size is passed on as the compact size. For "compact" nothing is set here, because
    // updateCompactSize works the value out from the text.
    const CString width = getAttrString("width");
    if (!(width == "compact"))
        if (CError* error = setAttributeText(CString("compact-width"), width, true))
            return wrap(error, __LINE__);
    const CString height = getAttrString("height");
    if (!(height == "compact"))
        if (CError* error = setAttributeText(CString("compact-height"), height, true))
            return wrap(error, __LINE__);
    ensureColorSlot();
    if (colorTable() != nullptr && !(colorTable()->slotNames[0] == getAttrString("text-color")))
        colorTable()->setSlotName(0, getAttrString("text-color"));
    return nullptr;
}

// Gives an unnamed colour table its single slot, the text colour. A table that already has slots
// is left as it is, so repeated calls change nothing. Callers rely on slot 0 existing afterwards
// whenever there is a table.
void CReadOutAlt::ensureColorSlot()
{
    CViewColorTable* table = colorTable();
    if (table == nullptr || !table->slotNames.empty()) return;
    table->slotNames.resize(1);
    table->needsRebuild = true;
}

// Takes this view's name out of its tab group before the base class detaches it, while the root
// view and the full name are still those used for joining. Only the first match is dropped, as
// joining added one entry. The method returns nothing, so a failure is logged.
void CReadOutAlt::detachFromParent()
{
    if (CValueList* list = findTabGroupList())
    {
        CStringList titles;
        bool removed = false;
        for (int32_t i = 0; i < list->count(); ++i)
        {
            if (!removed && list->title(i) == getFullName())
            {
                removed = true;
                continue;
            }
            qrvStringListAdd(titles, list->title(i));
        }
        qrvLogAndFreeError(list->setValues(titles));
    }
    CView::detachFromParent();
}

// ---- UI parameter ---------------------------------------------------------------------------------

void CReadOutAlt::attachUIParam(CUIParam* uiParam)
{
    m_uiParam = uiParam;
}

// The new index is stored before the updates because updateText reads it. An unchanged index costs
// nothing, and a negative one is accepted and shows the default text.
CError* CReadOutAlt::setElement(int32_t index)
{
    if (m_uiParam == nullptr || index == m_element) return nullptr;
    m_element = index;
    if (CError* error = updateDisabledFromParam()) return wrap(error, __LINE__);
    if (CError* error = updateText()) return wrap(error, __LINE__);
    return nullptr;
}

// A view without a parameter counts as enabled; only an attached parameter that is not active
// disables it.
CError* CReadOutAlt::updateDisabledFromParam()
{
    const bool disabled = m_uiParam != nullptr && !m_uiParam->checkActive();
    if (CError* error = setDisabled(disabled)) return wrap(error, __LINE__);
    return nullptr;
}

void CReadOutAlt::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam == m_uiParam) qrvLogAndFreeError(updateDisabledFromParam());
}

void CReadOutAlt::onUIParamDeactivated(CUIParam* uiParam)
{
    if (uiParam == m_uiParam) qrvLogAndFreeError(updateDisabledFromParam());
}

// The changed range is not compared with m_element: the text is simply fetched again. If it is the
// same, setEditText stops before any layout or redraw.
CError* CReadOutAlt::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return updateText();
}

CError* CReadOutAlt::updateText()
{
    CString text;
    // Without a parameter, or with a negative element, the text stays empty and "default-value"
    // takes its place. A parameter that reports an empty text gets the same default.
    if (m_uiParam != nullptr && m_element >= 0) m_uiParam->getValueText(m_element, text, 0, -1, 0);
    if (text.isEmpty()) text = getAttrString("default-value");
    if (CError* error = setAttributeText(CString("title"), text, true)) return wrap(error, __LINE__);
    return nullptr;
}

// ---- Attributes -----------------------------------------------------------------------------------

CError* CReadOutAlt::attrElement(CAttrValue& value)
{
    return setElement(qrvAttrGetInt(value));
}

CError* CReadOutAlt::attrFontName(CAttrValue& value)
{
    const CString name = qrvAttrGetString(value);
    if (name.isEmpty())
        return qrvMakeError(nullptr, kReadOutAltSource, __LINE__, getFullName(),
                            "@qrvstr_CReadOutAlt_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    if (font == nullptr)
        return qrvMakeError(nullptr, kReadOutAltSource, __LINE__, getFullName(),
                            "@qrvstr_CReadOutAlt_attrFontName_NoFont Font '%1' not found.", name);
    if (font == m_font) return nullptr;
    m_font = font;
    // The stored caret positions were measured with the previous font, so all of them must be
    // measured again.
    m_keptPositions = 0;
    if (CError* error = updateCompactSize()) return wrap(error, __LINE__);
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignment(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    // The alignment is coded as 1 for right, 0 for center and -1 for anything else, so an unknown
    // word acts as left. The layout call only moves the text: the caret positions are still valid
    // and no glyph is measured again.
    const int32_t align = text == "right" ? 1 : text == "center" ? 0 : -1;
    if (align != m_alignH)
    {
        m_alignH = align;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignmentV(CAttrValue& value)
{
    const CString& text = qrvAttrGetString(value);
    const int32_t align = text == "bottom" ? 1 : text == "center" ? 0 : -1;
    if (align != m_alignV)
    {
        m_alignV = align;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextColor(CAttrValue& value)
{
    // The slot must exist before its name is compared below.
    ensureColorSlot();
    CViewColorTable* table = colorTable();
    const CString& name = qrvAttrGetString(value);
    if (table != nullptr && !(table->slotNames[0] == name)) table->setSlotName(0, name);
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::attrTitle(CAttrValue& value)
{
    return setEditText(qrvAttrGetString(value));
}

// ---- Text and layout ------------------------------------------------------------------------------

bool CReadOutAlt::isKept(uint32_t c) const
{
    return c >= 1 && c <= 0xDFFF && (m_acceptedChars.empty() || m_acceptedChars.count(c) != 0);
}

// Returns the index of the first character that isKept would refuse, or the text's length when all
// pass. Callers compare the result with the length to see whether filtering is needed.
int32_t CReadOutAlt::firstRejected(const CString& text) const
{
    const int32_t n = text.length();
    int32_t i = 0;
    if (m_acceptedChars.empty())
    {
        // Without a character list only 0 and codes above 0xDFFF are refused.
        if (!text.isWide())
        {
            // An 8-bit text cannot hold a code above 0xDFFF, so looking for 0 is enough here.
            const char* p = text.data8();
            while (i < n && p[i] != 0)
                ++i;
            return i;
        }
        const uint32_t* p = text.data32();
        while (i < n && p[i] >= 1 && p[i] <= 0xDFFF)
            ++i;
        return i;
    }
    while (i < n && isKept(text.charAt(i)))
        ++i;
    return i;
}

CString CReadOutAlt::filterText(const CString& text) const
{
    // Most texts pass whole: copy them instead of rebuilding them character by character.
    const int32_t first = firstRejected(text);
    if (first == text.length()) return text;
    // The accepted start is copied in one piece and only the rest is checked one by one. With
    // digits accepted, "12a3" has its first refusal at 2, so "12" is copied and "3" added, giving
    // "123".
    CString out = qrvStringMid(text, 0, first);
    for (int32_t i = first; i < text.length(); ++i)
    {
        const uint32_t c = text.charAt(i);
        if (isKept(c)) qrvStringAppendCodePoint(out, c);
    }
    return out;
}

namespace
{

/// How many leading characters two texts share.
int32_t commonPrefix(const CString& a, const CString& b) noexcept
{
    const int32_t n = std::min(a.length(), b.length());
    int32_t i = 0;
    if (!a.isWide() && !b.isWide())
    {
        const char* pa = a.data8();
        const char* pb = b.data8();
        while (i < n && pa[i] == pb[i])
            ++i;
        return i;
    }
    while (i < n && a.charAt(i) == b.charAt(i))
        ++i;
    return i;
}

} // namespace

CError* CReadOutAlt::setEditText(CString text)
{
    // Filtering comes before shortening, so refused characters do not use up the length limit. A
    // limit below 1 means no limit.
    if (firstRejected(text) < text.length()) text = filterText(text);
    if (m_maxLength >= 1 && text.length() > m_maxLength) text = qrvStringMid(text, 0, m_maxLength);
    // Changing "12.5" to "12.7" shares 3 characters, so 4 positions stay and measuring restarts at
    // the last character. Appending to "12" to get "123" shares 2, but only 2 positions stay: the
    // "2" was last and had its advance rounded, and now it has to be floored.
    const int32_t same = commonPrefix(text, m_editText);
    const int32_t oldLength = m_editText.length();
    const int32_t newLength = text.length();
    if (same == oldLength && same == newLength) return nullptr;
    // Caret positions up to the first changed character stay: each is the sum of the floored
    // advances before it, and only the last character's advance is rounded.
    m_keptPositions =
        std::min(m_keptPositions, std::max(0, std::min({same, oldLength - 1, newLength - 1})) + 1);
    m_editText = std::move(text);
    // Deferred: when it runs it finds the same text and stops above.
    if (CError* error = setAttributeText(CString("title"), m_editText, false)) return wrap(error, __LINE__);
    // Runs for fixed sizes too, because this call also lays the new text out.
    if (CError* error = updateCompactSize()) return wrap(error, __LINE__);
    invalidate();
    return nullptr;
}

CFont* CReadOutAlt::regularFace() const
{
    return m_font != nullptr ? m_font->getFace(kFontStyleRegular) : nullptr;
}

// Images are indexed by character code. A code without an image falls back to image 63, the
// question mark, and sets the flag that makes prepareDraw draw it at half opacity. Null means that
// there is no fallback either; such a character has no width and is not drawn.
const CImageLayer* CReadOutAlt::glyphFor(CFont* face, uint32_t code, bool& substituted) const
{
    substituted = false;
    const int32_t count = face->images.count();
    if (code < uint32_t(count))
        if (const CImageLayer* layer = qrvFirstLayer(face->images[int32_t(code)])) return layer;
    if (count >= 64)
        if (const CImageLayer* layer = qrvFirstLayer(face->images[63]))
        {
            substituted = true;
            return layer;
        }
    return nullptr;
}

// The advance is stored at the layer's own scale: 14 in a layer of scale 2, at a window scale of
// 1.5, gives 10.5. The result is not rounded, which is left to the caller.
double CReadOutAlt::glyphAdvance(const CImageLayer& layer) const
{
    const double layerScale = layer.scale > 0.0 ? layer.scale : 1.0;
    return scale() * layer.advance / layerScale;
}

// An index outside the table gives the full text width. That lets updateCaretRect ask for the
// position after the caret when the caret is at the end, where the difference comes out as 0.
double CReadOutAlt::px(int32_t i) const noexcept
{
    return i >= 0 && i < m_caretPositions.count() ? m_caretPositions[i] : m_textWidth;
}

void CReadOutAlt::layoutText()
{
    CFont* face = regularFace();
    if (face == nullptr)
    {
        // Without a font the table still holds one position, 0, and every measure is zero, so the
        // caret and selection code below can run as usual.
        m_caretPositions.clear();
        m_caretPositions.add(0.0);
        m_keptPositions = 0;
        m_textTop = m_textX = m_baseline = m_textWidth = m_lineHeight = 0.0;
        setRegionRect(m_textRegion, SViewAreaRect{});
        updateCaretRect(false);
        updateSelectionRect();
        return;
    }
    const double s = scale();
    m_lineHeight = (face->ascent + face->descent) * s;
    const int32_t length = m_editText.length();
    // Kept positions hold for one face at one scale only.
    if (face != m_layoutFace || !(s == m_layoutScale)) m_keptPositions = 0;
    // There is one position more than there are characters, the last being the end of the text. If
    // the table cannot grow it is emptied, the loop below does not run and the width becomes 0.
    if (!m_caretPositions.setCount(length + 1))
    {
        m_caretPositions.clear();
        m_keptPositions = 0;
    }
    // A typed character re-measures from where the text changed.
    const int32_t start = std::clamp(m_keptPositions - 1, 0, std::max(0, m_caretPositions.count() - 1));
    double x = start > 0 ? m_caretPositions[start] : 0.0;
    const int32_t end = std::min(length, m_caretPositions.count());
    const int32_t glyphs = face->images.count();
    for (int32_t i = start; i < end; ++i)
    {
        m_caretPositions[i] = x;
        const uint32_t code = m_editText.charAt(i);
        const CImageLayer* layer =
            code < uint32_t(glyphs) ? qrvFirstLayer(face->images[int32_t(code)]) : nullptr;
        if (layer == nullptr)
        {
            bool substituted = false;
            layer = glyphFor(face, code, substituted);
        }
        const double advance =
            layer != nullptr ? s * layer->advance / (layer->scale > 0.0 ? layer->scale : 1.0) : 0.0;
        // Advances are floored so that every glyph starts on a whole pixel, and only the last is
        // rounded. Three advances of 7.6 give positions 0, 7 and 14 and a width of 22.
        x += i + 1 < length ? std::floor(advance) : roundHalfAway(advance);
    }
    m_textWidth = x;
    if (length < m_caretPositions.count()) m_caretPositions[length] = x;
    m_keptPositions = m_caretPositions.count();
    m_layoutFace = face;
    m_layoutScale = s;

    const CViewArea* area = viewArea();
    const double left = area != nullptr ? area->var(CViewArea::kIbL) : 0.0;
    const double top = area != nullptr ? area->var(CViewArea::kIbT) : 0.0;
    const double right = area != nullptr ? area->var(CViewArea::kIbR) : 0.0;
    const double bottom = area != nullptr ? area->var(CViewArea::kIbB) : 0.0;
    const SViewAreaRect total = area != nullptr ? area->totalRect() : SViewAreaRect{};
    const double innerW = total.width - left - right;
    const double innerH = total.height - top - bottom;

    int32_t alignH = m_alignH;
    // Text too wide for the inner area is aligned right whatever the attribute says, so its end
    // stays in view. The overflow edge then marks where visible text begins, and 0 stands for text
    // that fits.
    if (m_textWidth > innerW)
    {
        m_overflowEdge = left;
        alignH = 1;
    }
    else
        m_overflowEdge = 0.0;
    // The 2 scaled pixels leave room for a caret after the last character. With left 4, an inner
    // width of 100, a text width of 130 and scale 1, the text starts at -28 and ends at 102,
    // before the inner edge at 104.
    if (alignH == 1)
        m_textX = left + innerW - m_textWidth - 2.0 * s;
    else if (alignH == 0)
        m_textX = left + (innerW - m_textWidth) * 0.5;
    else
        m_textX = left;
    if (m_alignV == 1)
        m_textTop = top + innerH - m_lineHeight;
    else if (m_alignV == 0)
        m_textTop = top + (innerH - m_lineHeight) * 0.5;
    else
        m_textTop = top;
    m_baseline = m_textTop + face->ascent * s;
    setRegionRect(m_textRegion, SViewAreaRect{left, top, innerW, innerH});
    // The caret goes first because it may change the scroll offset, which the selection rectangle
    // uses. Both need the text position set above.
    updateCaretRect(false);
    updateSelectionRect();
}

// Finds the caret's rectangle and the scroll offset that keeps it visible. Without a caret the
// rectangle is empty and the offset goes back to 0. The redraw flag matters only when the
// rectangle has not changed.
void CReadOutAlt::updateCaretRect(bool redraw)
{
    const double w = 2.0 * scale();
    const double edge = m_overflowEdge;
    const double x0 = m_textX;
    SViewAreaRect rect;
    double offset = 0.0;
    if (m_caret >= 0)
    {
        const double cx = x0 + px(m_caret);
        offset = edge == 0.0 ? 0.0 : m_scrollOffset;
        // The first step brings a caret left of the edge back to it, the second prevents a gap
        // before the first character. With the edge at 4 and the text at -28, a caret at index 0
        // gives an offset of 32, which puts the first character exactly on the edge.
        if (offset + cx < edge) offset = edge - cx;
        if (edge != 0.0 && edge < offset + x0) offset = edge - x0;
        const double limit = x0 + px(m_editText.length()) - (px(m_caret + 1) - px(m_caret)) + w;
        if (limit < offset + cx) offset = limit - cx;
        rect = SViewAreaRect{offset + cx - 1.0, m_textTop, w, m_lineHeight};
        if (rect.x < edge - w) rect = SViewAreaRect{};
    }
    // A new offset moves every glyph, so the whole view is redrawn and not just the caret.
    if (!nearlyEqual(offset, m_scrollOffset))
    {
        m_scrollOffset = offset;
        invalidate();
    }
    if (sameRect(rect, m_caretRect))
    {
        if (redraw) invalidateRect(rect.x, rect.y, rect.width, rect.height);
        return;
    }
    // The old place is invalidated before it is overwritten, or the previous caret would stay on
    // screen.
    invalidateRect(m_caretRect.x, m_caretRect.y, m_caretRect.width, m_caretRect.height);
    m_caretRect = rect;
    setRegionRect(m_caretRegion, rect);
    invalidateRect(rect.x, rect.y, rect.width, rect.height);
}

// A negative index means no selection, and equal ends select nothing. The anchor may lie after the
// end, so users of the range have to sort the two.
bool CReadOutAlt::hasSelection() const noexcept
{
    return m_selectionAnchor >= 0 && m_selectionEnd >= 0 && m_selectionAnchor != m_selectionEnd;
}

void CReadOutAlt::updateSelectionRect()
{
    SViewAreaRect rect;
    if (hasSelection())
    {
        const int32_t lo = std::min(m_selectionAnchor, m_selectionEnd);
        const int32_t hi = std::max(m_selectionAnchor, m_selectionEnd);
        const double x0 = m_textX + m_scrollOffset + px(lo);
        const double x1 = m_textX + m_scrollOffset + px(hi);
        const double x = std::max(m_overflowEdge, x0);
        rect = SViewAreaRect{x, m_textTop, x1 - x, m_lineHeight};
        if (rect.width >= 1e-5 && rect.height >= 1e-5)
        {
            const CViewArea* area = viewArea();
            const SViewAreaRect total = area != nullptr ? area->totalRect() : SViewAreaRect{};
            // The inner edges are rounded to whole pixels and the selection is cut to them, so
            // that inverting does not reach into the border area. A selection wholly outside keeps
            // a position but has zero size.
            const double l = roundHalfAway(area != nullptr ? area->var(CViewArea::kIbL) : 0.0);
            const double t = roundHalfAway(area != nullptr ? area->var(CViewArea::kIbT) : 0.0);
            const double r =
                roundHalfAway(total.width - (area != nullptr ? area->var(CViewArea::kIbR) : 0.0));
            const double b =
                roundHalfAway(total.height - (area != nullptr ? area->var(CViewArea::kIbB) : 0.0));
            const double ix0 = std::max(rect.x, l);
            const double iy0 = std::max(rect.y, t);
            const double ix1 = std::min(rect.x + rect.width, r);
            const double iy1 = std::min(rect.y + rect.height, b);
            if (ix1 > ix0 && iy1 > iy0)
                rect = SViewAreaRect{ix0, iy0, ix1 - ix0, iy1 - iy0};
            else
                rect = SViewAreaRect{ix0, iy0, 0.0, 0.0};
        }
    }
    if (sameRect(rect, m_selectionRect)) return;
    invalidateRect(m_selectionRect.x, m_selectionRect.y, m_selectionRect.width, m_selectionRect.height);
    m_selectionRect = rect;
    setRegionRect(m_selectionRegion, rect);
    invalidateRect(rect.x, rect.y, rect.width, rect.height);
}

// Compact sizes are stored without the window scale, hence the division. The height is rounded up
// first: a line height of 18.4 at scale 2 becomes 19 and is stored as 9.5.
CError* CReadOutAlt::updateCompactSize()
{
    layoutText();
    const double s = scale();
    if (getAttrString("width") == "compact")
        if (CError* error = setAttrDouble(CString("compact-width"), m_textWidth / s, true))
            return wrap(error, __LINE__);
    if (getAttrString("height") == "compact")
        if (CError* error = setAttrDouble(CString("compact-height"), std::ceil(m_lineHeight) / s, true))
            return wrap(error, __LINE__);
    return nullptr;
}

CError* CReadOutAlt::handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return wrap(error, __LINE__);
    if (CViewArea* area = viewArea())
    {
        const double s = area->windowScale();
        // A compact size depends on rounded advances and so on the scale. The last scale is
        // remembered so that ordinary area updates do not queue another size pass.
        if (!(s == m_lastWindowScale))
        {
            m_lastWindowScale = s;
            area->graph()->queueCompactSizeUpdate(area);
        }
    }
    m_keptPositions = 0;
    layoutText();
    // The indexes are saved because they are set to -1 for a first pass over the rectangles and
    // put back, clamped to the text, for a second one against the new layout. caretMoveRule is
    // called each time before m_caret changes.
    const int32_t caret = m_caret;
    const int32_t anchor = m_selectionAnchor;
    const int32_t end = m_selectionEnd;
    caretMoveRule(-1);
    m_caret = m_selectionAnchor = m_selectionEnd = -1;
    updateRects();
    caretMoveRule(clampIndex(caret));
    m_caret = clampIndex(caret);
    m_selectionAnchor = clampIndex(anchor);
    m_selectionEnd = clampIndex(end);
    updateRects();
    // A waiting keyboard request is served last, when the layout and the caret are up to date.
    if (m_keyboardPending)
        if (CError* error = openVirtualKeyboard()) return wrap(error, __LINE__);
    return nullptr;
}

// ---- Drawing --------------------------------------------------------------------------------------

bool CReadOutAlt::prepareDraw()
{
    CViewColorTable* table = colorTable();
    if (table != nullptr)
    {
        // Editing takes the hover colours too, so the text keeps them when the pointer leaves
        // during input.
        const CString state = m_editing || m_hovered ? CString("Hover") : CString();
        table->currentState = table->findOrAddState(state);
        if (!isColorTableShared()) m_drawStateFrom = m_drawStateTo = table->currentState;
        table->update();
    }
    CFont* face = regularFace();
    if (face == nullptr) return true;
    const CColor* color =
        table != nullptr && !table->slotNames.empty() ? table->getColorIn(0, table->currentState) : nullptr;
    const SViewAreaRect origin = viewArea() != nullptr ? viewArea()->totalRect() : SViewAreaRect{};
    m_glyphList.clear();

    // While the view is not being edited, overflowing text loses its start and shows three dots
    // there. With the edge at 4 and a dot advance of 3.6, floored to 3, the cut is at 13:
    // characters starting before 13 are dropped, and the dots fit between the edge and the first
    // one shown.
    double cut = m_overflowEdge;
    bool dots = false;
    double dotAdvance = 0.0;
    // Image 46 is the full stop, so the face needs at least 47 images. Without it the text is cut
    // at the edge and gets no dots.
    const CImageLayer* dotLayer = face->images.count() >= 47 ? qrvFirstLayer(face->images[46]) : nullptr;
    if (!m_editing && m_overflowEdge != 0.0 && dotLayer != nullptr)
    {
        // The advance as laid out (already at the window scale).
        dotAdvance = std::floor(glyphAdvance(*dotLayer));
        cut = m_overflowEdge + 3.0 * dotAdvance;
        dots = true;
    }
    const int32_t y = snapPixel(origin.y + m_baseline);
    const double s = windowScale();
    // Own records, one per glyph list place: an unchanged field is not prepared again.
    const bool keep =
        m_keptDraws.count() >= m_editText.length() + 3 || m_keptDraws.setCount(m_editText.length() + 3);
    auto take = [&](SGlyphDrawItem& item, const CImageLayer& layer, double opacity)
    {
        // The item has already been added, so its place is the last index. Records go by place in
        // the list, not by character, and the 3 extra ones are for the dots. Without a usable
        // record the layer is prepared through addLayerDraw.
        const int32_t place = m_glyphList.count() - 1;
        item.layer = keep ? qrvKeepLayerDraw(*this, m_keptDraws[place], const_cast<CImageLayer&>(layer),
                                             color, false, false, opacity, s)
                          : nullptr;
        if (item.layer == nullptr)
            addLayerDraw(item.layer, const_cast<CImageLayer&>(layer), color, false, false, opacity);
    };
    double firstX = 0.0;
    bool haveFirst = false;
    for (int32_t i = 0; i < m_editText.length(); ++i)
    {
        const double x = m_textX + m_scrollOffset + px(i);
        // During editing nothing is dropped: the scroll offset decides what is in view and the
        // clip in draw cuts off the rest.
        if (!m_editing && x < cut) continue;
        const uint32_t code = m_editText.charAt(i);
        bool substituted = false;
        const CImageLayer* layer = glyphFor(face, code, substituted);
        if (layer == nullptr) continue;
        SGlyphDrawItem* item = m_glyphList.add();
        if (item == nullptr) break;
        item->x = snapPixel(origin.x + x);
        item->y = y;
        take(*item, *layer, substituted ? 0.5 : 1.0);
        // Spaces are passed over, so the dots stand directly before the first visible character
        // and not before a blank.
        if (!haveFirst && code != ' ')
        {
            haveFirst = true;
            firstX = x;
        }
    }
    // The dots go leftwards from the first visible character, the nearest one first. If only
    // spaces or nothing remained, none are drawn.
    if (dots && haveFirst)
        for (int32_t k = 1; k <= 3; ++k)
        {
            SGlyphDrawItem* item = m_glyphList.add();
            if (item == nullptr) break;
            item->x = snapPixel(origin.x + firstX - k * dotAdvance);
            item->y = y;
            take(*item, *dotLayer, 1.0);
        }
    return true;
}

void CReadOutAlt::draw(SSectorDrawContext& context)
{
    if (context.target == nullptr) return;
    const SViewRegion* text = region(m_textRegion);
    SRect clip;
    // Glyph positions are in window pixels, and subtracting the sector's origin turns them into
    // target positions. The clip keeps scrolled text inside the inner area.
    if (text != nullptr && qrvClipRectToSector(*text, context, clip))
        for (const SGlyphDrawItem& item : m_glyphList)
            if (item.layer != nullptr)
                context.target->drawLayer(*item.layer, item.x - context.originX, item.y - context.originY,
                                          clip);
    if (!m_editing) return;
    // Inverting works on pixels already drawn, so it has to follow the glyphs. A selection
    // replaces the caret: the two are not shown together.
    if (hasSelection())
        invertRect(context, m_selectionRegion);
    else if (m_caret >= 0 && m_caretShown)
        invertRect(context, m_caretRegion);
}

CError* CReadOutAlt::onMouseEnter()
{
    // prepareDraw reads this flag to choose the colour state, so the change shows only after the
    // redraw requested here.
    m_hovered = true;
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::onMouseExit()
{
    m_hovered = false;
    invalidate();
    return nullptr;
}

} // namespace qrv
