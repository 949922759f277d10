#pragma once
// The rich-text view: labels, list boxes, popup lists and editable names, filled from a title, a
// dynamic list, a value list or its own paragraph children.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CKeptLayerDraw.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CColor;
class CDynList;
class CDynListObject;
class CGlobalSettings;
class CImage;
class CImageLayer;
class CValueList;

/// One visible glyph prepared for drawing.
struct STextGlyphDraw
{
    static constexpr int32_t kMaxLayers = 8;
    double x = 0.0;
    double right = 0.0;
    int32_t px = 0;
    int32_t py = 0;
    SLayerDraw* layers[kMaxLayers] = {};
    int32_t layerCount = 0;
    /// The first layers' own records, prepared again only when what they show changes.
    static constexpr int32_t kKeptLayers = 2;
    SKeptLayerDraw kept[kKeptLayers];
};

/// One visible line prepared for drawing.
struct STextLineDraw
{
    double y = 0.0;
    uint8_t hasSeparator = 0;
    CObjArray<STextGlyphDraw> glyphDraws;
    uint8_t hasSubList = 0;
    int32_t subListX = 0;
    int32_t subListY = 0;
    SLayerDraw* subListLayer = nullptr;
};

/// Tag "ui:textview" ("ui:textview-p" makes a plain paragraph description read by the view). Owns
/// its CTextWrapper (made anew by every init) and its links to the text source and global settings.
/// Main thread only; drawing reads the records prepareDraw built.
class CTextView : public CView
{
public:
    CTextView();
    ~CTextView() override;

    static CObject* create();
    static CObject* createParagraph();
    static void classSetup(CClassRecord* record);

    // Object lifecycle and view overrides.
    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;
    CError* printDebugInfo(CObject* object, int32_t depth, const CStringList* extraLines) override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* onBlur() override;
    CError* onFocus(CAttrMap& arguments) override;
    CError* onKeyPress(CAttrMap& arguments) override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseTopExit() override;

    // Own virtual operations, in table order.
    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrIsParagraphHoverable(CAttrValue& value);
    virtual CError* attrIsParagraphSelectable(CAttrValue& value);
    virtual CError* attrIsTextWrapped(CAttrValue& value);
    virtual CError* attrLineHeightModifier(CAttrValue& value);
    virtual CError* attrMaxTextHeight(CAttrValue& value);
    virtual CError* attrParagraphHoverColor(CAttrValue& value);
    virtual CError* attrParagraphSelectColor(CAttrValue& value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue& value);
    virtual CError* attrParagraphSpacing(CAttrValue& value);
    virtual CError* attrTextAlignment(CAttrValue& value);
    virtual CError* attrTextAlignmentV(CAttrValue& value);
    virtual CError* attrTextColor(CAttrValue& value);
    virtual CError* attrTextColor1(CAttrValue& value);
    virtual CError* attrTextColor2(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* onAutoClick(CAttrMap& arguments);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onEditboxTextChanged(CAttrMap& arguments);
    virtual CError* onEditboxTimer();
    virtual CError* onPaste();
    virtual CError* onTextSourceUpdate();
    virtual CError* onVirtualKeyboardPress(CAttrMap& arguments);
    virtual CError* onTextChanged();
    CError* updateCompactSize() override;

    // Text sources.
    CError* updateFromTextSource();
    /// Scrolls the selected paragraph into sight after a list was (re)opened.
    CError* revealSelection();

    // Layout, drawing and scrolling.
    void prepareRemoveGlyph(bool withLayer);
    CError* updateScrollState();
    CError* scrollToParagraph(double onlyBelowTop);
    /// Fills the hover, selection and caret regions from the wrapper.
    void updateRegions();
    /// Window position of the text's origin: the view's corner, moved by the scroll offsets.
    void getTextOrigin(double& x, double& y) const;
    /// The part of the view that shows text (without the scroll bars), device pixels.
    double visibleTextWidth() const;
    double visibleTextHeight() const;

    // Selection, mouse and popups.
    CError* validateSelection(bool notify);
    CError* openSubListPopup(int32_t index, bool& opened);
    void updateRemoveGlyphHover(double x, double y);

    // Edit box and keyboard.
    CError* requestEditbox(int32_t paragraph, bool checkRename);
    CError* createEditbox();
    CError* closeEditbox();
    CError* tabToNext(bool backwards);
    CError* changeKeyFocus(const CString& viewName, bool isTab);

    /// The scale of the view's window (1 without a window).
    double getWindowScale() const { return windowScale(); }

    /// Redraws a rectangle given in the wrapper's device pixels (relative to the text area).
    void redrawTextRect(double x, double y, double width, double height);

    // Fields, in declaration order.
    int32_t textRegion = 0;
    CTextWrapper* textWrapper = nullptr;
    int32_t caretRegion = 0;
    double disabledParagraphOpacity = 0.0;
    bool doSendSameResult = false;
    bool doUpdateWhenFocused = false;
    int32_t removeGlyphRect[4] = {};
    CTarget<CDynListObject*> textSource;
    CImageLayer* subListGlyph = nullptr;
    int32_t listId = 0;
    int32_t listParentId = 0;
    int32_t listParentItem = 0;
    CString editboxName;
    int32_t editboxRequest = -1;
    CObject* editboxTimer = nullptr;
    int32_t editboxParagraph = -1;
    double pendingHoverX = 0.0;
    double pendingHoverY = 0.0;
    CString fontName;
    CTarget<CGlobalSettings*> globalSettings;
    bool hasTextSelection = false;
    int32_t hoverRegion = 0;
    bool isAcceptEnter = false;
    bool isEditboxOnClick = false;
    bool skipNextDelayedEdit = false;
    bool isEditboxOnDblClick = false;
    bool isEditboxOnSingleClick = false;
    bool isEditing = false;
    bool isMouseDown = false;
    bool isNoItems = false;
    bool isRemoveGlyphHovered = false;
    bool isRemovePressed = false;
    bool isSelectAllOnFocus = false;
    bool isTextWrapped = false;
    bool isVirtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    bool isEditboxPending = false;
    bool isVirtualKeyboardPending = false;
    CString focusText;
    /// Every paragraph's text when the focus came; Escape brings them all back.
    CStringList focusTexts;
    CImage* removeGlyph = nullptr;
    int32_t scrollTargetParagraph = -1;
    double selectionScrollDeadline = 0.0;
    STextRect* selectionRects = nullptr;
    int32_t selectedRegion = 0;
    int32_t selectionRegions[3] = {};
    CString separatorChar;
    CString tabGroup;
    CTarget<CValueList*> valueSource;
    CStringList sourceItems;

    // Drawing only.
    const CColor* hoverColor = nullptr;
    const CColor* selectColor = nullptr;
    const CColor* selectTextColor = nullptr;
    CObjArray<STextLineDraw> lineDraws;
    SLayerDraw* removeGlyphLayer = nullptr;

protected:
    /// Stores a colour slot's text (growing the table) and redraws.
    CError* setColorSlot(int32_t slot, CAttrValue& value);
    /// The result of a release that changed the selection (or of any release with
    /// "do-send-same-result"): the event, the sub-list popup or "popup-result".
    CError* sendSelectionResult(CDynList* list);
    /// The release after a press on the remove glyph: drops the hovered item from the value list.
    CError* removeHoveredParagraph(double x, double y);
    /// "is-virtual-keyboard-allowed" and the user's "show-virtual-keyboard" setting.
    bool showsVirtualKeyboard();
    /// Marks the view's area to be laid out again at the next update.
    void queueArrange();
    /// Queues updateCompactSize for the next layout (once).
    void queueCompactSize();
    /// Wraps an error with this file and the view's full name.
    CError* wrapError(CError* error, int32_t line);
};

} // namespace qrv
