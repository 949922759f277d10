/*
 * Implements the string list where CString is a complete type, since copying or deleting an
 * element needs its full definition. The functions forward to the owning list, apart from assign
 * and join, which build their result in a local object first.
 */
#include "Core/CArray.h"

#include "Core/CString.h"

namespace qrv
{

CStringList::CStringList() noexcept = default;
CStringList::CStringList(CStringList&& other) noexcept = default;
CStringList& CStringList::operator=(CStringList&& other) noexcept = default;
CStringList::~CStringList() = default;

CString* qrvStringListAdd(CStringList& list, const CString& text)
{
    return list.addNew(text);
}

bool qrvStringListAssign(CStringList& target, const CStringList& source)
{
    if (&target == &source) return true;
    // The copy is built aside, so a failed add returns with target untouched and the partial copy
    // deletes itself.
    CStringList copy;
    for (int32_t i = 0; i < source.count(); ++i)
        if (qrvStringListAdd(copy, *source[i]) == nullptr) return false;
    target = std::move(copy);
    return true;
}

CString qrvStringListJoin(const CStringList& list, const CString& separator)
{
    CString joined;
    for (int32_t i = 0; i < list.count(); ++i)
    {
        // The separator goes before each item but the first: "a", "b" with "-" gives "a-b".
        if (i > 0) qrvStringAppend(joined, separator);
        qrvStringAppend(joined, *list[i]);
    }
    return joined;
}

CString* qrvStringListAddNew(CStringList& list)
{
    return list.addNew();
}

bool qrvStringArrayRemoveAt(CStringList& list, int32_t index) noexcept
{
    return list.removeAt(index);
}

void qrvStringListClear(CStringList& list) noexcept
{
    list.clear();
}

void qrvStringListFree(CStringList& list) noexcept
{
    list.free();
}

} // namespace qrv
