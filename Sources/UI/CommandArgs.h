#pragma once
// Readers and writers of a command's or event's argument map by name. A missing argument reads as
// zero, false or empty text; writing one the map lacks does nothing.
#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CString.h"

namespace qrv
{

inline bool argBool(const CAttrMap& map, const char* name)
{
    CAttrValue* v = qrvAttrMapFind(map, name);
    return v != nullptr && qrvAttrGetBool(*v);
}

inline int32_t argInt(const CAttrMap& map, const char* name, int32_t absent = 0)
{
    CAttrValue* v = qrvAttrMapFind(map, name);
    return v != nullptr ? qrvAttrGetInt(*v) : absent;
}

inline double argDouble(const CAttrMap& map, const char* name)
{
    CAttrValue* v = qrvAttrMapFind(map, name);
    return v != nullptr ? qrvAttrGetDouble(*v) : 0.0;
}

/// argDouble with infinities and NaN read as 0.
inline double argFinite(const CAttrMap& map, const char* name)
{
    const double d = argDouble(map, name);
    return std::isfinite(d) ? d : 0.0;
}

inline CString argText(const CAttrMap& map, const char* name)
{
    CAttrValue* v = qrvAttrMapFind(map, name);
    return v != nullptr ? CString(qrvAttrGetString(*v)) : CString();
}

inline void setArg(CAttrMap& map, const char* name, const CAttrValue& value)
{
    if (CAttrValue* entry = qrvAttrMapGet(map, name)) qrvAttrStore(*entry, value);
}

/// Sets the argument from text, converted to the argument's own type.
inline void setArgText(CAttrMap& map, const char* name, const CString& text)
{
    if (CAttrValue* entry = qrvAttrMapGet(map, name)) qrvAttrSetFromText(*entry, text);
}

} // namespace qrv
