/*
 * Keeps the caption records a ruler lays out, and runs preparation and drawing over them in list
 * order. The records belong to the area, so pointers from appendCaption end with removeCaption or
 * the destructor, and an index shifts once an earlier caption is removed.
 */
#include "UI/Controls/CRulerArea.h"

#include "Core/CError.h"
#include "UI/CViewColorTable.h"

namespace qrv
{

CRulerArea::~CRulerArea()
{
    captions.clear();
}

CObject* CRulerArea::create()
{
    return qrvCreateView<CRulerArea>();
}

CError* CRulerArea::init()
{
    if (CError* error = CView::init())
        return qrvMakeError(error, "Sources/UI/Controls/CRulerArea", 20, getFullName(), qrvEmptyString);
    // The table is only marked for rebuilding when the slot is new or its name changes.
    if (colorTable() != nullptr) colorTable()->setSlotName(0, getAttrString("text-color"));
    return nullptr;
}

bool CRulerArea::prepareDraw()
{
    // An area without captions reports ready.
    bool ready = true;
    for (CCaptionLayout* caption : captions)
    {
        ready = caption->prepareDraw();
        if (!ready) break;
    }
    return ready;
}

void CRulerArea::draw(SSectorDrawContext& context)
{
    for (CCaptionLayout* caption : captions)
        caption->draw(context);
}

CCaptionLayout* CRulerArea::appendCaption()
{
    return captions.addNew();
}

bool CRulerArea::removeCaption(int32_t index)
{
    return captions.removeAt(index);
}

} // namespace qrv
