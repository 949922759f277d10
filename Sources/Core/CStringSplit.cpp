/*
 * Cuts a text into parts at a separator character, either into a list or into two strings. Both
 * ways scan with findChar and copy the pieces out with qrvStringMid, which leaves the searched
 * text as it was. Each takes care that writing its output cannot destroy the input it still reads.
 */
#include "Core/CString.h"

#include "Core/CArray.h"

namespace qrv
{

namespace
{
int32_t findChar(const CString& s, uint32_t c, int32_t from)
{
    // An 8-bit text cannot hold a character above 255.
    if (!s.isWide() && c > 255) return -1;
    const int32_t n = s.length();
    for (int32_t i = from; i < n; ++i)
        if (s.charAt(i) == c) return i;
    return -1;
}

bool addPart(CStringList& list, const CString& source, int32_t start, int32_t count)
{
    CString* part = qrvStringListAddNew(list);
    if (part == nullptr) return false;
    // An empty part keeps the new string as it was added.
    if (count > 0) *part = qrvStringMid(source, start, count);
    return true;
}
} // namespace

void qrvStringSplit(const CString& source, CStringList& list, uint32_t separator, bool skipEmpty,
                    bool clearFirst)
{
    // The source may be one of the list's own strings: clearing would destroy it.
    CString ownCopy;
    const CString* text = &source;
    if (clearFirst)
    {
        for (int32_t i = 0; i < list.count(); ++i)
        {
            if (list[i] == &source)
            {
                ownCopy = source;
                text = &ownCopy;
                break;
            }
        }
        qrvStringListClear(list);
    }
    const int32_t n = text->length();
    int32_t p = 0;
    for (;;)
    {
        const int32_t i = findChar(*text, separator, p);
        if (i < 0)
        {
            // Text after the last separator is the final part. Without skipEmpty, "a," gives "a"
            // and an empty part, but an empty source gives no part, because p is still 0.
            if (p < n)
                addPart(list, *text, p, n - p);
            else if (p > 0 && !skipEmpty)
                addPart(list, *text, p, 0);
            return;
        }
        if (i > p || !skipEmpty)
        {
            if (!addPart(list, *text, p, i - p)) return;
        }
        p = i + 1;
    }
}

void qrvStringSplitAtColon(const CString& text, CString& before, CString& after)
{
    // Copies first: either output may be the input.
    const CString source = text;
    const int32_t colon = findChar(source, ':', 0);
    if (colon < 0)
    {
        before = CString();
        after = source;
        return;
    }
    // Only the first colon counts: "a:b:c" gives "a" and "b:c".
    before = qrvStringMid(source, 0, colon);
    after = qrvStringMid(source, colon + 1);
}

} // namespace qrv
