#pragma once
// Typed attribute values and the name-ordered maps that hold them (object attributes, stored
// attributes of descriptions, event arguments).
#include <cstdint>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CError;
class CObject;
struct CAttrValue;

/// Called after an attribute's value changed; null on success.
using AttrHandler = CError* (*)(CObject* object, CAttrValue& value);

enum : uint8_t
{
    kAttrBool = 0,
    kAttrDouble = 1,
    kAttrInt = 2,
    kAttrString = 3,
    kAttrPointer = 4,
    kAttrNone = 5,
};

enum : uint8_t
{
    kAttrHasBool = 1,
    kAttrHasDouble = 2,
    kAttrHasInt = 4,
    kAttrHasString = 8,
    kAttrHasPointer = 16,
    kAttrForms = 31,
    kAttrQueued = 32,
    kAttrHandlerKnown = 64,
    kAttrEntryBits = kAttrQueued | kAttrHandlerKnown,
};

/// One attribute value: the form of its own type plus any conversions already made and kept.
/// The pending link, the handler cache and flags 32/64 belong to the map entry: storing a value into
/// an entry keeps them. Copies carry the value only (type, forms, form flags).
/// No lock: whoever shares a value serialises every access, reads included (reads keep forms).
struct CAttrValue
{
    CAttrValue* nextPending = nullptr;
    AttrHandler handler = nullptr; // null with kAttrHandlerKnown: the attribute has no handler
    double doubleForm = 0.0;
    void* pointerForm = nullptr;
    int32_t intForm = 0;
    CString stringForm;
    uint8_t boolForm = 0;
    uint8_t type = kAttrNone;
    uint8_t flags = 0;

    CAttrValue() = default;
    CAttrValue(const CAttrValue& other);
    CAttrValue& operator=(const CAttrValue& other);

    static CAttrValue ofBool(bool v);
    static CAttrValue ofInt(int32_t v);
    static CAttrValue ofDouble(double v);
    static CAttrValue ofString(const CString& v);
    static CAttrValue ofPointer(void* v);
};

/// Attribute name to value, in the framework's string order. Owns its nodes, names and texts.
class CAttrMap : public CTreeMap<CString, CAttrValue>
{
};

/// Conversion into one form: reads the value's own form, writes the wanted one; false when refused.
using AttrConversion = bool (*)(CAttrValue& value);
/// [type of the value][wanted form: bool, double, int, string]; columns 4 and 5 and the diagonal are
/// empty (nothing converts into a pointer or none; the own form is always present).
extern const AttrConversion qrvAttrConvTable[6][6];

/// The value under name, a C string of length n, or null.
CAttrValue* qrvAttrMapFindBytes(const CAttrMap& map, const char* name, size_t n);
/// As qrvAttrMapGet for name, a C string of length n.
CAttrValue* qrvAttrMapGetBytes(CAttrMap& map, const char* name, size_t n);

/// The value under name, inserted as type none when missing; null only when out of memory.
/// In line: most names are literals, whose length is then known at compile time.
inline CAttrValue* qrvAttrMapGet(CAttrMap& map, const char* name)
{
    return qrvAttrMapGetBytes(map, name == nullptr ? "" : name, name == nullptr ? 0 : __builtin_strlen(name));
}
CAttrValue* qrvAttrMapGet(CAttrMap& map, const CString& name);
/// The value under name, or null.
inline CAttrValue* qrvAttrMapFind(const CAttrMap& map, const char* name)
{
    return name != nullptr ? qrvAttrMapFindBytes(map, name, __builtin_strlen(name)) : nullptr;
}
CAttrValue* qrvAttrMapFind(const CAttrMap& map, const CString& name);

/// Typed reads: the kept form, else the conversion (kept on success), else the default
/// (false, 0, 0.0, the shared empty string). Never fail.
bool qrvAttrGetBool(CAttrValue& value);
int32_t qrvAttrGetInt(CAttrValue& value);
double qrvAttrGetDouble(CAttrValue& value);
/// Valid until the next store into the value.
const CString& qrvAttrGetString(CAttrValue& value);
/// The pointer when the type is pointer, else null; nothing is converted.
void* qrvAttrGetPointer(const CAttrValue& value);

/// Replaces the value of an entry by another value, keeping the entry's pending link, handler
/// cache and flags 32/64.
void qrvAttrStore(CAttrValue& entry, const CAttrValue& value);
/// qrvAttrStore(entry, CAttrValue::ofInt(v)) without making the value first.
void qrvAttrStoreInt(CAttrValue& entry, int32_t v);
/// Sets a value from a text: a canonical decimal integer becomes an int, the empty text none,
/// "true"/"false" a bool, anything else a string. Keeps flags 32/64.
void qrvAttrSetFromText(CAttrValue& value, const CString& text);
/// As above; a text kept as the string form is moved in rather than copied.
void qrvAttrSetFromText(CAttrValue& value, CString&& text);

/// What qrvAttrSetFromText makes of a text: the type, with the int or bool it holds.
struct SAttrTextForm
{
    int32_t intForm = 0;
    uint8_t type = kAttrNone;
    uint8_t boolForm = 0;
};
SAttrTextForm qrvAttrTextForm(const CString& text) noexcept;
/// qrvAttrSetFromText with the form of the same text worked out before, for texts set again and again.
void qrvAttrSetFromForm(CAttrValue& value, const CString& text, SAttrTextForm form);

/// "0"/"false" false, "1"/"true" true, else a number (true when |v| >= 0.5); other texts give the
/// default. ok tells whether the text was understood.
bool qrvStringToBool(const CString& text, bool defaultValue, bool* ok = nullptr);
/// The framework's number parse; the default when the text is not wholly a number.
double qrvStringToDouble(const CString& text, bool* ok, double defaultValue);

/// Text of a double: rounded to four decimals, "-" only before a non-zero result. False for values
/// without a text form (NaN, infinities).
bool qrvAttrDoubleToText(double v, CString& text);

} // namespace qrv
