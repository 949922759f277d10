/*
 * Links a scale setting and a drop-down button in both directions. Changes of the scale attributes
 * run through thunks into updateDropdown, which rewrites the button's title and looks up the
 * matching list item; a picked item goes through onSelectScale to applyScale, which turns the
 * number into text and stores it. Both directions consult m_secondScale to choose the attribute
 * read and the shared attribute written, so that flag must be settled before either runs. The
 * links are attached in initChilds and dropped in release.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>
#include <cstdio>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

const char* const kSelectorScaleSource = "Sources/UI/Controls/CSelectorScale";

CError* scaleError(CError* error, int32_t line)
{
    return qrvMakeError(error, CString("UI/Controls/CSelectorScale"), line, qrvEmptyString, qrvEmptyString);
}

// The member pointer is a template argument, so each handler gets a plain function that can be
// registered by address. The call through it still dispatches virtually, so an override in a
// derived class is reached.
template <CError* (CSelectorScale::*Op)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CSelectorScale*>(object)->*Op)(value))
        return scaleError(error, __LINE__);
    return nullptr;
}

CError* selectScaleThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CSelectorScale*>(object)->onSelectScale(arguments))
        return scaleError(error, __LINE__);
    return nullptr;
}

/// Scales at or above this are no interface scale; their text would not fit the integer form.
constexpr double kAbsurdScale = 1e9;

} // namespace

bool qrvScaleToText(double scale, CString& text)
{
    // The upper bound keeps the product near 1e13 at most, well within int64_t. It has to be
    // tested before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(scale) || !(scale > 0.0) || scale >= kAbsurdScale) return false;
    const int64_t p = int64_t(std::floor(scale * 10000.0 + 0.5));
    // A scale that would be stored as 0.0000 reads back as scale 0.
    if (p <= 0) return false;
    char buffer[48];
    // Whole part and fraction are printed as integers, so the locale's decimal sign cannot get
    // into the stored text. A scale of 0.05 gives p = 500 and "0.0500"; the %04 keeps the leading
    // zero of the fraction.
    std::snprintf(buffer, sizeof buffer, "%lld.%04lld", static_cast<long long>(p / 10000),
                  static_cast<long long>(p % 10000));
    text = CString(buffer);
    return true;
}

CObject* CSelectorScale::create()
{
    return qrvCreateView<CSelectorScale>();
}

void CSelectorScale::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetAttr(record, "scale", attrThunk<&CSelectorScale::attrScale>);
    qrvClassSetAttr(record, "scale2", attrThunk<&CSelectorScale::attrScale2>);
    qrvClassSetAttr(record, "scale-usesr", attrThunk<&CSelectorScale::attrScaleUsesr>);
    qrvClassSetEventArgs(record, "select-scale", selectScaleThunk);
}

CError* CSelectorScale::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(kSelectorScaleSource), line, getFullName(), qrvEmptyString);
}

CError* CSelectorScale::init()
{
    if (CError* error = CView::init()) return wrapError(error, __LINE__);
    m_secondScale = false;
    return nullptr;
}

CError* CSelectorScale::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    m_dropdown.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("dropdown-button-path"));
    m_sharedAttribute.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("shared-attribute"));
    m_sharedAttribute2.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("shared-attribute2"));
    if (CError* error = updateDropdown()) return wrapError(error, __LINE__);
    return nullptr;
}

void CSelectorScale::release()
{
    m_sharedAttribute2.clear();
    m_sharedAttribute.clear();
    m_dropdown.clear();
    CView::release();
}

CError* CSelectorScale::attrScale(CAttrValue&)
{
    if (CError* error = updateDropdown()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorScale::attrScale2(CAttrValue&)
{
    if (CError* error = updateDropdown()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorScale::attrScaleUsesr(CAttrValue&)
{
    // Cleared first, so that updateDropdown shows "scale" and applyScale writes the first shared
    // attribute. The number applied is read from "scale", not from the value passed in.
    m_secondScale = false;
    if (CError* error = updateDropdown()) return wrapError(error, __LINE__);
    if (CError* error = applyScale(getAttrDouble("scale"))) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorScale::onSelectScale(CAttrMap& arguments)
{
    CString text;
    if (CAttrValue* value = qrvAttrMapFind(arguments, "text")) text = qrvAttrGetString(*value);
    CStringList parts;
    qrvStringSplit(text, parts, ';', false, true);
    // An item must hold exactly one ';': "125%;1.25" applies 1.25, and a text that splits into any
    // other number of parts is ignored without an error.
    if (parts.count() != 2) return nullptr;
    if (CError* error = applyScale(qrvStringToDouble(*parts[1], nullptr, 0.0)))
        return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorScale::updateDropdown()
{
    CButton* button = m_dropdown.find();
    if (button == nullptr) return nullptr;
    const double scale = m_secondScale ? getAttrDouble("scale2") : getAttrDouble("scale");
    // The title is a whole percentage, so 1.25 shows as "125%" and finer steps are lost in the
    // display, though not in the stored scale.
    CString text = qrvStringFromInt(qrvRoundHalfAway(scale * 100.0));
    qrvStringAppendChar(text, '%');
    if (CError* error = button->setAttributeText(CString("title"), text, true))
        return wrapError(error, __LINE__);

    auto* list = dynamic_cast<CValueList*>(findObject(CString(".ui-scale-titles")));
    if (list == nullptr || list->count() == 0) return nullptr;
    const CString separator(";");
    for (int32_t i = 0; i < list->values().count(); ++i)
    {
        const CString& item = *list->values()[i];
        const int32_t at = qrvStringFindLast(item, separator);
        // Matching compares title texts, not numbers: "125%;1.25" is cut at its last ';' and
        // "125%" must equal the button's text. If no item matches, "selected-item" keeps its
        // former value.
        if (at < 0 || !(qrvStringMid(item, 0, at) == text)) continue;
        if (CError* error = button->setAttrInt(CString("selected-item"), i, true))
            return wrapError(error, __LINE__);
        break;
    }
    return nullptr;
}

CError* CSelectorScale::tellWindows(int32_t mode)
{
    CWindowSharedData* shared = windowSharedData();
    if (shared == nullptr) return nullptr;
    // A window's handler may open or close windows: walk a copy of the names.
    CStringList names;
    for (const CString* name : shared->windowNames)
        qrvStringListAdd(names, *name);
    for (const CString* name : names)
    {
        // Each name is looked up again on its turn, since an earlier window's handler may have
        // removed this one. The first handler that fails ends the walk, and the windows after it
        // are not told.
        auto* window = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (window == nullptr || window->isCloseRequested()) continue;
        CAttrMap arguments;
        if (CAttrValue* value = qrvAttrMapGet(arguments, "mode"))
            qrvAttrStore(*value, CAttrValue::ofInt(mode));
        if (CError* error = window->runEvent(CString("update-window-scale"), arguments))
            return wrapError(error, __LINE__);
    }
    return nullptr;
}

CError* CSelectorScale::applyScale(double scale)
{
    CSharedAttribute* first = m_sharedAttribute.find();
    CSharedAttribute* second = m_sharedAttribute2.find();
    // Both shared attributes must be found, even though one call writes just one of them.
    if (first == nullptr || second == nullptr) return nullptr;
    CString text;
    if (!qrvScaleToText(scale, text)) return nullptr;

    const double visual = root() != nullptr ? root()->getAttrDouble("VisualScale") : 0.0;
    // For a finite value this holds only at zero: 0 <= 0 is true, while 1.0 <= 2.2e-16 is not. A
    // missing root counts as zero too.
    const bool noVisualScale = std::fabs(visual) <= std::fabs(visual) * 2.2204461e-16;
    if (noVisualScale)
        if (CError* error = tellWindows(1)) return wrapError(error, __LINE__);
    (m_secondScale ? second : first)->setValue(text);
    // An error from the first round leaves the setting unwritten; an error here comes after the
    // write, and the new scale stays stored.
    if (noVisualScale)
        if (CError* error = tellWindows(2)) return wrapError(error, __LINE__);
    return nullptr;
}

} // namespace qrv
