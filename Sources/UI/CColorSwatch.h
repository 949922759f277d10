#pragma once
// A numbered list of palette colour names, so that a control takes its colour by a small index.
#include <cstdint>
#include <map>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CDynList.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:color-swatch". Children with "is-color" give "index" -> "color". As a dynamic list, list 0
/// holds the names in index order.
///
/// Threads: main thread only; no locks.
class CColorSwatch : public CDynListObject
{
public:
    CColorSwatch() = default;
    ~CColorSwatch() override = default;

    CError* initChilds() override;
    CError* getListItems(int32_t listId, CStringList& items) override;

    std::map<int32_t, CString> colors;

    static CObject* create();
    static void classSetup(CClassRecord* record);
};

} // namespace qrv
