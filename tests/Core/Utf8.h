#pragma once
// A framework string as UTF-8, for comparing with literals in tests.
#include <string>

#include "Core/CString.h"

namespace qrvtest
{

inline std::string utf8(const qrv::CString& s)
{
    return qrv::qrvStringToUtf8(s);
}

} // namespace qrvtest
