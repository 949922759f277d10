/*
 * Shows an audio client's undo history in a list and turns undo, redo and popup choices into
 * position requests. The client's change event refills the list and then updates the buttons from
 * its row count. User actions go through moveTo, which only asks the client for a new position and
 * touches neither list nor buttons; those follow when the client reports a change.
 */
#include "UI/Controls/CHistory.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

const char* const kHistorySource = "Sources/UI/Controls/CHistory";
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// Turns a member handler into the plain function the event table takes, and adds the object's full
// name to any error.
template <CError* (CHistory::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CHistory*>(object)->*Op)())
        return qrvMakeError(error, kHistorySource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

CHistory::~CHistory()
{
    m_interfaceClient.clear();
}

CObject* CHistory::create()
{
    return qrvCreateView<CHistory>();
}

void CHistory::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetEvent(record, "history-change", eventThunk<&CHistory::onHistoryChange>);
    qrvClassSetEvent(record, "redo-clicked", eventThunk<&CHistory::onRedoClicked>);
    qrvClassSetEvent(record, "undo-clicked", eventThunk<&CHistory::onUndoClicked>);
}

CError* CHistory::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kHistorySource, line, getFullName(), qrvEmptyString);
}

CError* CHistory::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    if (CError* error = findObjectChecked(&m_redoButton, CString(".button-redo")))
        return wrapError(error, __LINE__);
    if (CError* error = findObjectChecked(&m_undoButton, CString(".button-undo")))
        return wrapError(error, __LINE__);
    if (CError* error = findObjectChecked(&m_historyList, CString(".history-list")))
        return wrapError(error, __LINE__);
    // The select button is optional: without "is-log-enabled" it stays null, and onHistoryChange
    // skips it.
    m_selectButton = nullptr;
    if (getAttrBool("is-log-enabled"))
        if (CError* error = findObjectChecked(&m_selectButton, CString(".button-select")))
            return wrapError(error, __LINE__);
    // Linked after the child views are found, so a history change arriving from here on has its
    // list and buttons.
    m_interfaceClient.attach(this, qrvEmptyString, CString("history-change"), nullptr,
                             CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    m_interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

CError* CHistory::onHistoryChange()
{
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (client == nullptr || m_historyList == nullptr) return nullptr;
    const uint32_t position = client->undoPosition();
    if (CError* error = m_historyList->setValues(client->undoHistory())) return wrapError(error, __LINE__);
    if (m_selectButton != nullptr)
        if (CError* error = m_selectButton->setAttrInt(CString("selected-item"), int32_t(position), true))
            return wrapError(error, __LINE__);
    // Must follow setValues, because updateButtons counts the list's rows.
    if (CError* error = updateButtons()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CHistory::updateButtons()
{
    if (m_historyList == nullptr || m_undoButton == nullptr || m_redoButton == nullptr) return nullptr;
    CAudioInterfaceClient* client = m_interfaceClient.find();
    const int64_t n = m_historyList->count();
    const uint32_t p = client != nullptr ? client->undoPosition() : kNoPosition;
    // The missing position needs its own test: it is not 0, so the undo button would otherwise
    // stay enabled. A missing client is treated the same way.
    const bool none = n == 0 || p == kNoPosition;
    // With 4 rows, position 3 disables redo, position 0 disables undo, and 1 or 2 leave both
    // enabled.
    const int32_t redoDisabled = none || int64_t(p) >= n - 1 ? 1 : 0;
    const int32_t undoDisabled = none || p == 0 ? 1 : 0;
    if (CError* error = m_redoButton->setAttrInt(CString("is-disabled"), redoDisabled, true))
        return wrapError(error, __LINE__);
    if (CError* error = m_undoButton->setAttrInt(CString("is-disabled"), undoDisabled, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

void CHistory::moveTo(int64_t position)
{
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (client == nullptr) return;
    // Without a position, or outside the rows, a request would wrap (~0 + 1 is 0) and undo everything.
    if (client->undoPosition() == kNoPosition) return;
    if (position < 0 || position >= int64_t(client->undoHistory().count())) return;
    client->setUndoHistoryPos(uint32_t(position));
}

CError* CHistory::onUndoClicked()
{
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        moveTo(int64_t(client->undoPosition()) - 1);
    return nullptr;
}

CError* CHistory::onRedoClicked()
{
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        moveTo(int64_t(client->undoPosition()) + 1);
    return nullptr;
}

CError* CHistory::onPopupResult(CAttrMap& arguments)
{
    CAttrValue* index = qrvAttrMapFind(arguments, "index");
    // The index is used unchanged as an undo position and moveTo checks its range. A result
    // without "index" counts as position 0.
    moveTo(index != nullptr ? qrvAttrGetInt(*index) : 0);
    return nullptr;
}

} // namespace qrv
