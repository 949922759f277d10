/*
 * Edits texts by finding a place and splicing there, through the string functions of CString.h,
 * and cuts a path in two from its right end.
 */
#include "Core/CStringReplace.h"

#include <cstring>

namespace qrv
{

void qrvStringReplaceAt(CString& target, int32_t start, int32_t count, const CString& replacement)
{
    qrvStringReplace(target, start, count, replacement);
}

void qrvStringReplaceAll(CString& target, const char* from, const CString& to)
{
    if (from == nullptr || *from == 0) return;
    const CString needle(from);
    int32_t at = qrvStringFind(target, needle, 0);
    while (at >= 0)
    {
        qrvStringReplaceAt(target, at, needle.length(), to);
        // Replacing "a" by "aa" in "aba" finds 0, then searches on from 2 and ends with "aabaa".
        at = qrvStringFind(target, needle, at + to.length());
    }
}

void qrvSplitPath(const CString& path, CString& folder, CString& name)
{
    int32_t slash = -1;
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.charAt(i) == '/')
        {
            slash = i;
            break;
        }
    if (slash < 0)
    {
        folder = CString();
        name = CString();
        return;
    }
    // "/a" gives an empty folder and the name "a".
    folder = qrvStringMid(path, 0, slash);
    name = qrvStringMid(path, slash + 1);
}

} // namespace qrv
