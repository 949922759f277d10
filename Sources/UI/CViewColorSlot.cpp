/*
 * Hands the parent view's colour table a colour path for one slot during init. The table stores
 * its own copy of the path, so a later change of the attributes does not reach it until init runs
 * again.
 */
#include "UI/CViewColorSlot.h"

#include <new>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"

namespace qrv
{
namespace
{
constexpr const char* kViewColorSlotSource = "UI/CViewColorSlot";
/// More slots than any view class draws with.
constexpr int32_t kMaxColorSlots = 1024;
} // namespace

CObject* CViewColorSlot::create()
{
    return qrvCreateObject<CViewColorSlot>();
}

CError* CViewColorSlot::init()
{
    if (CError* e = CObject::init())
        return qrvMakeError(e, kViewColorSlotSource, __LINE__, getFullName(), qrvEmptyString);
    auto* view = dynamic_cast<CView*>(parent());
    if (view == nullptr)
    {
        return qrvMakeError(nullptr, kViewColorSlotSource, __LINE__, getFullName(),
                            "@qrvstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    }
    m_view = view;
    CString path;
    // The table reads a leading slash as the mark of a full name: it drops the slash and leaves
    // out its own colour name, so "Text" is then looked up as Text alone.
    if (getAttrBool("is-color-abs-path")) qrvStringAppendChar(path, '/');
    qrvStringAppend(path, getAttrString("color"));
    const int32_t index = getAttrInt("slot-index");
    if (index < 0 || index >= kMaxColorSlots)
    {
        // A negative index addresses no slot; an absurd one would only allocate.
        qrvLogWithContext("Invalid slot-index, color slot ignored", getFullName());
        return nullptr;
    }
    if (CViewColorTable* table = view->colorTable()) table->setSlotName(index, path);
    return nullptr;
}

} // namespace qrv
