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
