/*
 * Turns the texts of a choice parameter into whole-number values and back. Names come from the
 * converter's own attributes, set through the handlers that classSetup installs, or else from the
 * description passed in. Reading tries full names, then an integer, then boolean words and short
 * names; printing subtracts the range minimum from the value to get an index into the names. Full
 * and short names are parallel lists, so both must be filled in the same order.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "Audio/Converters/ConverterMath.h"
#include "Core/CError.h"

namespace qrv
{

using namespace cvt;

namespace
{

CError* onIsBoolean(CObject* object, CAttrValue& value)
{
    // Objects of another class are passed over without an error.
    if (auto* converter = dynamic_cast<CAudioParamConverterEnum*>(object)) converter->setIsBoolean(value);
    return nullptr;
}

CError* onStateNames(CObject* object, CAttrValue& value)
{
    if (auto* converter = dynamic_cast<CAudioParamConverterEnum*>(object)) converter->setStateNames(value);
    return nullptr;
}

// Index of the first entry that equals text in lower case, or -1.
int32_t findLowerCase(const CStringList& names, const CString& text)
{
    // The text must already be in lower case, since just the names are lowered here; of duplicate
    // names the first wins.
    for (int32_t i = 0; i < names.count(); ++i)
        if (qrvStringToLower(*names[i]) == text) return i;
    return -1;
}

// May return a reference to fallback itself, so a caller passing a temporary must copy the result
// within the same expression, as valueToText does.
const CString& entryOr(const CStringList& names, int32_t i, const CString& fallback)
{
    return i >= 0 && i < names.count() ? *names[i] : fallback;
}

} // namespace

void CAudioParamConverterEnum::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, "is-boolean")) *handler = onIsBoolean;
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, "state-names"))
        *handler = onStateNames;
}

void CAudioParamConverterEnum::setIsBoolean(CAttrValue& value)
{
    m_isBoolean = qrvAttrGetBool(value);
}

void CAudioParamConverterEnum::setStateNames(CAttrValue& value)
{
    // "Low Pass|LP;High Pass" leaves the names "Low Pass" and "High Pass" with the short names
    // "LP" and "High Pa". One short name is added per name, so an index fits both lists.
    qrvStringSplit(qrvAttrGetString(value), m_stateNames, ';', true, true);
    qrvStringListClear(m_stateShortNames);
    for (int32_t i = 0; i < m_stateNames.count(); ++i)
    {
        CString& entry = *m_stateNames[i];
        CStringList parts;
        qrvStringSplit(entry, parts, '|', true, true);
        if (parts.count() >= 2)
        {
            const CString shortName = qrvStringMid(*parts[1], 0, 7);
            entry = *parts[0];
            qrvStringListAdd(m_stateShortNames, shortName);
        }
        else
        {
            qrvStringListAdd(m_stateShortNames, qrvStringMid(entry, 0, 7));
        }
    }
}

bool CAudioParamConverterEnum::lookupFullName(const CAudioParamInfo& info, const CString& text, double base,
                                              double& result) const
{
    const CString t = qrvStringToLower(qrvStringTrim(text));
    int32_t i = findLowerCase(m_stateNames, t);
    if (i < 0) i = findLowerCase(info.stateNames, t);
    if (i < 0) return false;
    result = base + double(i);
    return true;
}

bool CAudioParamConverterEnum::lookupName(const CAudioParamInfo& info, const CString& text, double base,
                                          double& result) const
{
    const CString t = qrvStringToLower(qrvStringTrim(text));
    // The boolean words ignore base: they give 0 and 1 even when the range starts elsewhere.
    if (m_isBoolean)
    {
        if (t == "false" || t == "0")
        {
            result = 0.0;
            return true;
        }
        if (t == "true" || t == "1")
        {
            result = 1.0;
            return true;
        }
    }
    int32_t i = findLowerCase(m_stateNames, t);
    if (i < 0) i = findLowerCase(info.stateNames, t);
    if (i < 0)
    {
        // Short names made by setStateNames hold at most 7 characters, so the text is cut to
        // match: "High Pass Filter" finds "High Pa".
        const CString t7 = qrvStringMid(t, 0, 7);
        i = findLowerCase(m_stateShortNames, t7);
        if (i < 0) i = findLowerCase(info.stateShortNames, t7);
    }
    if (i < 0) return false;
    result = base + double(i);
    return true;
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                             const CString& text, bool* ok) const
{
    const SRange r = rangeOf(info, valueIndex);
    const double base = double(roundToInt32(r.min));
    double v = 0.0;
    // A state named like a number ("-6;-12;-24") is that state, not the number its name reads as.
    bool read = lookupFullName(info, text, base, v);
    // A number is the plain value itself, not an index: with a range starting at 1, "2" gives 2,
    // while the name at index 2 gives 3.
    if (!read) v = double(qrvStringToInt(text, 0, &read));
    if (!read) read = lookupName(info, text, base, v);
    setOk(ok, read);
    return read ? clampTo(v, r) : base;
}

double CAudioParamConverterEnum::textToValueUnclamped(const CAudioParamInfo& info, int32_t,
                                                      const CString& text, bool* ok) const
{
    double v = 0.0;
    // With base 0 the result is the bare index, and the range is neither read nor applied.
    bool read = lookupFullName(info, text, 0.0, v);
    if (!read) v = double(qrvStringToInt(text, 0, &read));
    if (!read) read = lookupName(info, text, 0.0, v);
    setOk(ok, read);
    return read ? v : 0.0;
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t valueIndex,
                                              const CAudioParamData*, int32_t textStyle, double value) const
{
    if (m_stateNames.count() == 0 && info.stateNames.count() == 0) return intText(value);
    // Subtracted in 64 bits because two 32-bit integers can lie up to 4294967295 apart. With a
    // minimum of 1, the value 3 is index 2.
    const int64_t i = int64_t(roundToInt32(value)) - int64_t(roundToInt32(rangeOf(info, valueIndex).min));
    const CStringList* names = nullptr;
    const CStringList* shortNames = nullptr;
    // An index past the converter's own names falls through to the description's list, not
    // straight to the reserve text.
    if (i >= 0 && i < m_stateNames.count())
    {
        names = &m_stateNames;
        shortNames = &m_stateShortNames;
    }
    else if (i >= 0 && i < info.stateNames.count())
    {
        names = &info.stateNames;
        shortNames = &info.stateShortNames;
    }
    if (names == nullptr) return CString(textStyle == kParamTextCompact ? "Rsv" : "Reserve");
    const int32_t index = int32_t(i);
    const CString& fullName = *(*names)[index];
    if (textStyle != kParamTextShort && textStyle != kParamTextCompact) return fullName;
    // A damaged description may lack a short name: the full name's first 7 characters serve.
    const CString shortName = qrvStringCopy(entryOr(*shortNames, index, qrvStringMid(fullName, 0, 7)));
    return textStyle == kParamTextShort ? shortName : qrvStringMid(shortName, 0, 3);
}

} // namespace qrv
