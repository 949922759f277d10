#pragma once
// Tag "ui:view-color-slot": a child of a view that binds one slot of the view's colour table to a
// colour path.
#include "Core/CObject.h"

namespace qrv
{

class CView;

/// Reads "is-color-abs-path", "slot-index" and "color" once, in init. Main thread.
class CViewColorSlot : public CObject
{
public:
    CError* init() override;

    CView* view() const noexcept { return m_view; }

    static CObject* create();

private:
    CView* m_view = nullptr;
};

} // namespace qrv
