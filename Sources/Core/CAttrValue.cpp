/*
 * Keeps a value in its own form and adds other forms only when they are read. A typed read goes to
 * convert, which returns a form already flagged or runs the table function for the value's type
 * and the wanted form, then sets the flag so the result is kept. The flags, not the fields, say
 * which forms may be read, so the setters here replace the form flags whenever they replace the
 * value. Text setters first classify the text, then store it in the smallest fitting form.
 */
#include "Core/CAttrValue.h"
#include "Core/MathHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qrv
{

// The pending link and the handler keep their null initialisers because they belong to a map
// entry, not to the value. The mask drops the entry's flags too: 32 | 4 is copied as 4.
CAttrValue::CAttrValue(const CAttrValue& other)
    : doubleForm(other.doubleForm), pointerForm(other.pointerForm), intForm(other.intForm),
      stringForm(other.stringForm), boolForm(other.boolForm), type(other.type),
      flags(uint8_t(other.flags & kAttrForms))
{
}

CAttrValue& CAttrValue::operator=(const CAttrValue& other)
{
    if (this != &other)
    {
        // Assignment clears the link and handler of the target as well. A map entry that must keep
        // them has to be written through qrvAttrStore instead.
        nextPending = nullptr;
        handler = nullptr;
        doubleForm = other.doubleForm;
        pointerForm = other.pointerForm;
        intForm = other.intForm;
        stringForm = other.stringForm;
        boolForm = other.boolForm;
        type = other.type;
        flags = uint8_t(other.flags & kAttrForms);
    }
    return *this;
}

CAttrValue CAttrValue::ofBool(bool v)
{
    CAttrValue r;
    r.type = kAttrBool;
    r.boolForm = v ? 1 : 0;
    // The flag must go with the type: without it, a read of the own form would reach the empty
    // diagonal of the table and return the default.
    r.flags = kAttrHasBool;
    return r;
}

CAttrValue CAttrValue::ofInt(int32_t v)
{
    CAttrValue r;
    r.type = kAttrInt;
    r.intForm = v;
    r.flags = kAttrHasInt;
    return r;
}

CAttrValue CAttrValue::ofDouble(double v)
{
    CAttrValue r;
    r.type = kAttrDouble;
    r.doubleForm = v;
    r.flags = kAttrHasDouble;
    return r;
}

// The text is not classified: "42" stays a string here, while qrvAttrSetFromText would make it an
// int.
CAttrValue CAttrValue::ofString(const CString& v)
{
    CAttrValue r;
    r.type = kAttrString;
    r.stringForm = v;
    r.flags = kAttrHasString;
    return r;
}

CAttrValue CAttrValue::ofPointer(void* v)
{
    CAttrValue r;
    r.type = kAttrPointer;
    r.pointerForm = v;
    r.flags = kAttrHasPointer;
    return r;
}

bool qrvStringToBool(const CString& text, bool defaultValue, bool* ok)
{
    if (text == "0" || text == "false")
    {
        if (ok != nullptr) *ok = true;
        return false;
    }
    if (text == "1" || text == "true")
    {
        if (ok != nullptr) *ok = true;
        return true;
    }
    bool parsed = false;
    const double v = qrvStringToDouble(text, &parsed);
    if (ok != nullptr) *ok = parsed;
    if (!parsed) return defaultValue;
    // Numbers other than the two words above follow the same threshold as doubleToBool: "2" and
    // "-0.5" are true, "0.4" is false.
    return v >= 0.5 || v <= -0.5;
}

double qrvStringToDouble(const CString& text, bool* ok, double defaultValue)
{
    bool parsed = false;
    // The call with two arguments picks the other overload, so this does not recurse.
    const double v = qrvStringToDouble(text, &parsed);
    if (ok != nullptr) *ok = parsed;
    return parsed ? v : defaultValue;
}

bool qrvAttrDoubleToText(double v, CString& text)
{
    // On failure the caller's text is left as it was.
    if (!std::isfinite(v)) return false;
    const double scaled = v * 10000.0;
    // Beyond the 64-bit range the fixed-point writer cannot hold the value; print it directly.
    if (scaled >= 9.2e18 || scaled <= -9.2e18)
    {
        // The largest double has 309 digits before the point; with sign, point, four decimals and
        // terminator that makes 316 bytes.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.4f", v);
        text = buffer;
        return true;
    }
    // 1.23456 is scaled to 12345.6 and rounded to 12346, which is then written with four decimals.
    // The check above keeps the cast within 64 bits.
    const double rounded = roundHalfAway(scaled);
    text = qrvFormatFixed(int64_t(rounded), 4);
    return true;
}

namespace
{

int32_t roundToInt(double v, bool& ok)
{
    ok = !std::isnan(v);
    if (!ok) return 0;
    return roundHalfAwaySaturated(v);
}

bool boolToInt(CAttrValue& v)
{
    v.intForm = v.boolForm ? 1 : 0;
    return true;
}
bool boolToString(CAttrValue& v)
{
    v.stringForm = v.boolForm ? "true" : "false";
    return true;
}

// NaN fails both comparisons and so converts to false, whereas doubleToInt refuses it.
bool doubleToBool(CAttrValue& v)
{
    v.boolForm = (v.doubleForm >= 0.5 || v.doubleForm <= -0.5) ? 1 : 0;
    return true;
}
bool doubleToInt(CAttrValue& v)
{
    bool ok = false;
    const int32_t i = roundToInt(v.doubleForm, ok);
    // A refused conversion leaves the field alone, and convert then leaves its flag unset.
    if (ok) v.intForm = i;
    return ok;
}
bool doubleToString(CAttrValue& v)
{
    return qrvAttrDoubleToText(v.doubleForm, v.stringForm);
}

bool intToBool(CAttrValue& v)
{
    v.boolForm = v.intForm != 0 ? 1 : 0;
    return true;
}
bool intToDouble(CAttrValue& v)
{
    v.doubleForm = double(v.intForm);
    return true;
}
bool intToString(CAttrValue& v)
{
    v.stringForm = qrvStringFromInt(v.intForm);
    return true;
}

bool stringToBool(CAttrValue& v)
{
    bool ok = false;
    const bool b = qrvStringToBool(v.stringForm, false, &ok);
    if (ok) v.boolForm = b ? 1 : 0;
    return ok;
}
bool stringToDouble(CAttrValue& v)
{
    bool ok = false;
    const double d = qrvStringToDouble(v.stringForm, &ok);
    if (ok) v.doubleForm = d;
    return ok;
}
bool stringToInt(CAttrValue& v)
{
    bool ok = false;
    const int32_t i = qrvStringToInt(v.stringForm, 0, &ok);
    if (ok) v.intForm = i;
    return ok;
}

// Marks conversions that do not exist. A bool has no double form, so qrvAttrGetDouble on a true
// bool gives 0.0.
bool refuse(CAttrValue&)
{
    return false;
}

bool noneToBool(CAttrValue& v)
{
    v.boolForm = 0;
    return true;
}
bool noneToDouble(CAttrValue& v)
{
    v.doubleForm = 0.0;
    return true;
}
bool noneToInt(CAttrValue& v)
{
    v.intForm = 0;
    return true;
}
bool noneToString(CAttrValue& v)
{
    v.stringForm = CString();
    return true;
}

// Indexed by kAttrBool to kAttrString, in that order. There is no element for pointer or none, so
// convert must not be asked for those forms.
constexpr uint8_t kFormFlag[4] = {kAttrHasBool, kAttrHasDouble, kAttrHasInt, kAttrHasString};

// For an int 7 with flags 4, a string read finds bit 8 unset, runs intToString to write "7" and
// leaves flags 12; the next read stops at the first test. A failed conversion is not remembered
// and is tried again on the next read.
bool convert(CAttrValue& value, int form)
{
    if ((value.flags & kFormFlag[form]) != 0) return true;
    const AttrConversion op = value.type < 6 ? qrvAttrConvTable[value.type][form] : nullptr;
    if (op == nullptr || !op(value)) return false;
    value.flags = uint8_t(value.flags | kFormFlag[form]);
    return true;
}

} // namespace

// Rows and columns follow the numeric values of the type constants, so neither can be reordered
// alone.
const AttrConversion qrvAttrConvTable[6][6] = {
    {nullptr, refuse, boolToInt, boolToString, nullptr, nullptr},
    {doubleToBool, nullptr, doubleToInt, doubleToString, nullptr, nullptr},
    {intToBool, intToDouble, nullptr, intToString, nullptr, nullptr},
    {stringToBool, stringToDouble, stringToInt, nullptr, nullptr, nullptr},
    {refuse, refuse, refuse, refuse, nullptr, nullptr},
    {noneToBool, noneToDouble, noneToInt, noneToString, nullptr, nullptr},
};

namespace
{

// The map's order for n bytes of text: most look-ups end on a full match of a name, which one memcmp
// settles instead of a loop over its characters.
CAttrMap::Node* findByBytes(const CAttrMap& map, const char* text, size_t n)
{
    // Unsigned bytes make the first-character shortcut agree with memcmp for values above 127; a
    // different order would send the search down the wrong branch.
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    return map.findWith(
        [text, t, n](const CString& key) -> int
        {
            if (key.isWide()) return CTreeKeyOrder<CString>::compare(key, text);
            const auto* k = reinterpret_cast<const unsigned char*>(key.data8());
            const size_t m = size_t(key.length());
            // Both lengths are tested first because an empty text has no first character to
            // compare.
            if (m != 0 && n != 0 && k[0] != t[0]) return k[0] < t[0] ? -1 : 1;
            const int c = std::memcmp(k, t, std::min(m, n));
            if (c != 0) return c;
            // With equal leading bytes the shorter text sorts first: "ab" comes before "abc".
            return m < n ? -1 : (m > n ? 1 : 0);
        });
}

} // namespace

CAttrValue* qrvAttrMapGetBytes(CAttrMap& map, const char* name, size_t n)
{
    // Searching by bytes first means that a CString is built only when the name is missing.
    if (CAttrMap::Node* node = findByBytes(map, name, n)) return &node->value;
    return qrvAttrMapGet(map, CString(name));
}

CAttrValue* qrvAttrMapGet(CAttrMap& map, const CString& name)
{
    CAttrMap::Node* node = map.findOrInsert(name);
    return node != nullptr ? &node->value : nullptr;
}

// The result is writable although the map is const, because typed reads store the forms they make.
CAttrValue* qrvAttrMapFindBytes(const CAttrMap& map, const char* name, size_t n)
{
    CAttrMap::Node* node = findByBytes(map, name, n);
    return node != nullptr ? &node->value : nullptr;
}

CAttrValue* qrvAttrMapFind(const CAttrMap& map, const CString& name)
{
    CAttrMap::Node* node = map.find(name);
    return node != nullptr ? &node->value : nullptr;
}

bool qrvAttrGetBool(CAttrValue& value)
{
    return convert(value, kAttrBool) ? value.boolForm != 0 : false;
}

int32_t qrvAttrGetInt(CAttrValue& value)
{
    return convert(value, kAttrInt) ? value.intForm : 0;
}

double qrvAttrGetDouble(CAttrValue& value)
{
    return convert(value, kAttrDouble) ? value.doubleForm : 0.0;
}

const CString& qrvAttrGetString(CAttrValue& value)
{
    return convert(value, kAttrString) ? value.stringForm : qrvEmptyString;
}

void* qrvAttrGetPointer(const CAttrValue& value)
{
    return value.type == kAttrPointer ? value.pointerForm : nullptr;
}

void qrvAttrStore(CAttrValue& entry, const CAttrValue& value)
{
    if (&entry == &value) return;
    // Only these bits survive from the old flags: an entry with 32 | 8 that receives an int with
    // flag 4 ends with 32 | 4.
    const uint8_t entryBits = uint8_t(entry.flags & kAttrEntryBits);
    entry.doubleForm = value.doubleForm;
    entry.pointerForm = value.pointerForm;
    entry.intForm = value.intForm;
    if ((value.flags & kAttrHasString) != 0)
        entry.stringForm = value.stringForm;
    else
        entry.stringForm = CString();
    entry.boolForm = value.boolForm;
    entry.type = value.type;
    entry.flags = uint8_t(entryBits | (value.flags & kAttrForms));
}

void qrvAttrStoreInt(CAttrValue& entry, int32_t v)
{
    entry.doubleForm = 0.0;
    entry.pointerForm = nullptr;
    entry.intForm = v;
    // Kept changes store integers over integers: their text form is empty already.
    if (!entry.stringForm.isEmpty()) entry.stringForm = CString();
    entry.boolForm = 0;
    entry.type = kAttrInt;
    // Dropping the old form bits stops a conversion of the previous value from being returned for
    // the new one.
    entry.flags = uint8_t((entry.flags & kAttrEntryBits) | kAttrHasInt);
}

namespace
{
// The text that formatting the integer would give back: an optional "-", then "0" alone or digits
// without a leading zero, no "-0", within 32 bits. Most texts fail at their first character.
bool canonicalInt(const CString& text, int32_t& out) noexcept
{
    const int32_t n = text.length();
    // The longest accepted text is "-2147483648", with 11 characters.
    if (n == 0 || n > 11) return false;
    const bool negative = text.charAt(0) == '-';
    const int32_t first = negative ? 1 : 0;
    if (first == n) return false;
    // "007" and "-0" would come back as "7" and "0", so they must remain strings.
    if (text.charAt(first) == '0' && (n > first + 1 || negative)) return false;
    // Eleven digits fit in 64 bits, so the range can be checked once after the loop, and
    // 2147483648 can be held before it is negated.
    int64_t value = 0;
    for (int32_t i = first; i < n; ++i)
    {
        const uint32_t c = text.charAt(i);
        if (c < '0' || c > '9') return false;
        value = value * 10 + int64_t(c - '0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = int32_t(value);
    return true;
}
} // namespace

namespace
{
// In line into every text setter.
inline SAttrTextForm textForm(const CString& text) noexcept
{
    SAttrTextForm form;
    // Integers are tested first, so "0" and "1" become ints rather than bools. Only the exact
    // lower-case words become bools; "True" stays a string.
    if (canonicalInt(text, form.intForm))
        form.type = kAttrInt;
    else if (text.isEmpty())
        form.type = kAttrNone;
    else if (text == "true" || text == "false")
    {
        form.type = kAttrBool;
        form.boolForm = text == "true" ? 1 : 0;
    }
    else
        form.type = kAttrString;
    return form;
}

// The form must come from this same text, since the text itself is dropped for ints and bools.
// Nothing is lost: 42 and true convert back to "42" and "true". Double and pointer fields may keep
// old contents, which the new type and flags make unreadable.
template <class Text> void setFromForm(CAttrValue& value, Text&& text, SAttrTextForm form)
{
    const uint8_t entryBits = uint8_t(value.flags & kAttrEntryBits);
    value.type = form.type;
    switch (form.type)
    {
    case kAttrInt:
        value.intForm = form.intForm;
        value.stringForm = CString();
        value.flags = uint8_t(entryBits | kAttrHasInt);
        break;
    case kAttrBool:
        value.boolForm = form.boolForm;
        value.stringForm = CString();
        value.flags = uint8_t(entryBits | kAttrHasBool);
        break;
    case kAttrString:
        // The only branch that consumes the text: an rvalue is moved in, a const reference copied.
        value.stringForm = std::forward<Text>(text);
        value.flags = uint8_t(entryBits | kAttrHasString);
        break;
    default:
        value.stringForm = CString();
        // No form bit is set, so later reads go through the noneTo functions and keep their zero
        // or empty results.
        value.flags = entryBits;
        break;
    }
}

template <class Text> void setFromText(CAttrValue& value, Text&& text)
{
    // Classified before the text is handed on, as it may be moved from afterwards.
    const SAttrTextForm form = textForm(text);
    setFromForm(value, std::forward<Text>(text), form);
}

} // namespace

void qrvAttrSetFromText(CAttrValue& value, const CString& text)
{
    setFromText(value, text);
}

void qrvAttrSetFromText(CAttrValue& value, CString&& text)
{
    setFromText(value, std::move(text));
}

SAttrTextForm qrvAttrTextForm(const CString& text) noexcept
{
    return textForm(text);
}

void qrvAttrSetFromForm(CAttrValue& value, const CString& text, SAttrTextForm form)
{
    setFromForm(value, text, form);
}

} // namespace qrv
