#pragma once
// The dynamic-list interface that list views read their items through, and the object base of
// the list classes of the editor's description.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qrv
{

/// The root list id; sub-lists have ids of their own.
constexpr int32_t kDynListRoot = -1;

/// A source of list items. Main thread.
class CDynList
{
public:
    virtual ~CDynList() = default;

    /// Index of the selected item; -1 when nothing is selected.
    virtual int32_t getSelectedIndex(int32_t listId);
    /// Attributes of one item; the default leaves the map empty.
    virtual CError* getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes);
    /// The sub-list of a list: 0 for the root list, else -1 (none).
    virtual int32_t getSubListId(int32_t listId);
    /// The item texts of a list; every list class supplies them.
    virtual CError* getListItems(int32_t listId, CStringList& items) = 0;
    /// Asks for the items again and discards them (so that a list may refresh caches); an error of
    /// getListItems is dropped.
    virtual void refreshList(int32_t listId);
};

/// An object with the list interface: the base of the list classes that the description creates.
/// Owns a cache of item flags.
class CDynListObject : public CObject, public CDynList
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    CDynListObject() = default;
    ~CDynListObject() override;

    CArray<uint8_t>& itemFlags() noexcept { return m_itemFlags; }

private:
    CArray<uint8_t> m_itemFlags;
};

} // namespace qrv
