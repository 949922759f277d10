#pragma once
// Undo and redo buttons and the change log: a mirror of the interface client's copy of the audio
// side's undo history, turning clicks into jumps through it.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CValueList;

/// Tag "ui:history". Children ".button-undo", ".button-redo", ".history-list" (a value list) and,
/// with "is-log-enabled", ".button-select" (whose popup forwards its result here). Events
/// "history-change", "undo-clicked", "redo-clicked".
///
/// Threads: main thread only.
class CHistory : public CView
{
public:
    CHistory() = default;
    ~CHistory() override;

    CError* initChilds() override;
    /// A picked change-log row: jumps to the row's position.
    CError* onPopupResult(CAttrMap& arguments) override;

    virtual CError* onHistoryChange();
    virtual CError* onRedoClicked();
    virtual CError* onUndoClicked();

    CError* updateButtons();

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);
    /// Sends the position when it is one of the list's rows; the client's copy decides.
    void moveTo(int64_t position);

    CObject* m_undoButton = nullptr;
    CObject* m_selectButton = nullptr;
    CObject* m_redoButton = nullptr;
    CValueList* m_historyList = nullptr;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
};

} // namespace qrv
