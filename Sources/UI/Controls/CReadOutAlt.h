#pragma once
// A one-line edit field that lays out and draws its own text from a bitmap font, for names and values.
#include <cstdint>
#include <set>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CKeptLayerDraw.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CFont;
class CFontObject;
class CGlobalSettings;
class CImageLayer;
class CValueList;

/// One undo state of the field: the caret and the text.
struct SEditHistoryEntry
{
    int32_t caret = 0;
    CString text;
};

/// The undo states of one edit and the index of the current one (-1 when empty).
struct SEditHistory
{
    std::vector<SEditHistoryEntry> entries;
    int32_t index = -1;

    void clear()
    {
        entries.clear();
        index = -1;
    }
};

/// One glyph ready to blit: its origin in window pixels and its layer record (the field's own or pooled).
struct SGlyphDrawItem
{
    int32_t x = 0;
    int32_t y = 0;
    SLayerDraw* layer = nullptr;
};

/// Tag "ui:readout-alt": shows the value text of one element of its child UI parameter (or any
/// "title") and lets the user type a new one. Keeps its own character advances, caret, selection,
/// scroll offset and word-wise undo; colour slot 0 is the text. The edit box (keys, mouse, clipboard,
/// Tab moves, on-screen keyboard) lives in CReadOutAltEdit.cpp. Main thread only; draw runs on
/// render workers and only reads the glyph list and the regions.
class CReadOutAlt : public CView, public CUIParamUpdateHandler
{
public:
    CReadOutAlt();
    ~CReadOutAlt() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    // View.
    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    CError* onBlur() override;
    CError* onFocus(CAttrMap& arguments) override;
    CError* onKeyPress(CAttrMap& arguments) override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    // UI parameter owner.
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;

    // Own operations.
    virtual CError* updateText();
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrTextAlignment(CAttrValue& value);
    virtual CError* attrTextAlignmentV(CAttrValue& value);
    virtual CError* attrTextColor(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onPaste();
    virtual CError* onVirtualKeyboardPress(CAttrMap& arguments);
    CError* updateCompactSize() override;

    CError* setElement(int32_t index);
    /// Disabled while the UI parameter is inactive; without one the field is enabled. (The view's own
    /// updateDisabledState keeps telling the subtree, so "is-disabled" of a parent still works.)
    CError* updateDisabledFromParam();
    /// Makes a text the shown text: filtered, cut to the maximum length; caret and selection stay.
    CError* setEditText(CString text);
    void layoutText();
    void updateCaretRect(bool redraw);
    void updateSelectionRect();

    // Edit box.
    void setCaret(int32_t caret, int32_t anchor, int32_t end, bool keepPlace);
    void commitEditText();
    CError* finishEdit();
    CError* moveTabFocus(bool backwards);
    int32_t findWordBoundary(int32_t position, int32_t direction) const;
    void pushUndoState();
    void stepUndo(int32_t direction);
    CString filterText(const CString& text) const;
    int32_t charIndexAtX(double x) const;

    // Read by tests, the bench and the pictures.
    const CString& editText() const noexcept { return m_editText; }
    const CArray<double>& caretPositions() const noexcept { return m_caretPositions; }
    const SViewAreaRect& caretRect() const noexcept { return m_caretRect; }
    const SViewAreaRect& selectionRect() const noexcept { return m_selectionRect; }
    int32_t caret() const noexcept { return m_caret; }
    int32_t selectionAnchor() const noexcept { return m_selectionAnchor; }
    int32_t selectionEnd() const noexcept { return m_selectionEnd; }
    int32_t element() const noexcept { return m_element; }
    bool isEditing() const noexcept { return m_editing; }
    bool isCaretShown() const noexcept { return m_caretShown; }
    double textX() const noexcept { return m_textX; }
    double textTop() const noexcept { return m_textTop; }
    double baseline() const noexcept { return m_baseline; }
    double textWidth() const noexcept { return m_textWidth; }
    double lineHeight() const noexcept { return m_lineHeight; }
    double scrollOffset() const noexcept { return m_scrollOffset; }
    double overflowEdge() const noexcept { return m_overflowEdge; }
    const CArray<SGlyphDrawItem>& glyphList() const noexcept { return m_glyphList; }
    const SEditHistory& history() const noexcept { return m_history; }
    CUIParam* uiParam() const noexcept { return m_uiParam; }
    const CString& tabGroupListPath() const noexcept { return m_tabGroupListPath; }
    int32_t textRegion() const noexcept { return m_textRegion; }
    int32_t caretRegion() const noexcept { return m_caretRegion; }
    int32_t selectionRegion() const noexcept { return m_selectionRegion; }

private:
    /// x of a character boundary relative to the first character; the text width past the end.
    double px(int32_t i) const noexcept;
    int32_t clampIndex(int32_t value) const noexcept;
    /// Shows the caret at once and keeps it through the next blink tick when it moves.
    void caretMoveRule(int32_t caret) noexcept;
    void updateRects();
    void dropCaret();
    bool hasSelection() const noexcept;
    bool isKept(uint32_t c) const;
    /// Index of the first character the field does not accept; the length when it takes them all.
    int32_t firstRejected(const CString& text) const;
    /// The glyph of a code in the face, the "?" stand-in (substituted set) or null.
    const CImageLayer* glyphFor(CFont* face, uint32_t code, bool& substituted) const;
    double glyphAdvance(const CImageLayer& layer) const;
    CFont* regularFace() const;
    bool isVirtualKeyboardOn();
    void ensureColorSlot();
    CValueList* findTabGroupList();
    CError* joinTabGroup();
    CError* createUIParam();
    void insertText(const CString& text, bool typedSeparator);
    void moveTo(int32_t target, bool shift);
    CError* openVirtualKeyboard();
    CError* keyControl(uint32_t code, bool ctrl, bool shift);
    CError* wrap(CError* error, int32_t line);
    double scale() const;

    CArray<double> m_caretPositions;
    /// Leading caret positions still valid for the text, and the face and scale they were measured at.
    int32_t m_keptPositions = 0;
    const CFont* m_layoutFace = nullptr;
    double m_layoutScale = 0.0;
    SViewAreaRect m_caretRect;
    int32_t m_caretRegion = -1;
    bool m_caretShown = true;
    bool m_caretHold = false;
    int32_t m_caret = -1;
    double m_textTop = 0.0;
    bool m_selectAllClick = false;
    int32_t m_element = -1;
    SEditHistory m_historySnapshot;
    CString m_savedText;
    CFontObject* m_font = nullptr;
    CTarget<CGlobalSettings*> m_settings;
    SEditHistory m_history;
    std::set<uint32_t> m_acceptedChars;
    bool m_editing = false;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_selectAllOnFocus = false;
    bool m_keyboardAllowed = false;
    double m_lastWindowScale = 0.0;
    int32_t m_maxLength = -1;
    bool m_undoBoundary = false;
    bool m_firstKeyPending = false;
    bool m_keyboardPending = false;
    SViewAreaRect m_selectionRect;
    int32_t m_selectionRegion = -1;
    int32_t m_selectionAnchor = -1;
    int32_t m_selectionEnd = -1;
    CString m_tabGroupListPath;
    CString m_editText;
    int32_t m_alignH = -1;
    int32_t m_alignV = -1;
    int32_t m_textRegion = -1;
    double m_overflowEdge = 0.0;
    double m_textX = 0.0;
    double m_baseline = 0.0;
    double m_scrollOffset = 0.0;
    double m_textWidth = 0.0;
    double m_lineHeight = 0.0;
    CUIParam* m_uiParam = nullptr;
    CString m_wordBreakChars;
    CArray<SGlyphDrawItem> m_glyphList;
    /// The glyph list's own layer records, by place in the list.
    CArray<SKeptLayerDraw> m_keptDraws;
};

} // namespace qrv
