#pragma once
// The clickable button: push, toggle (audio parameter or shared attribute), checkbox, picture and
// list buttons, all one class told apart by attributes and bound commands.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace qrv
{

class CClassRecord;
class CDynListObject;
class CGlobalSettings;
class CSharedAttribute;

/// Tag "ui:button-base". The on state lives in "is-active" and is mirrored into the optional child
/// handle ".ui-param-activity" and back; a change from the parameter side is shown, never written
/// back. A list button ("item-list") opens a popup list on press, or with one or two items selects
/// the next item on release; wheel and extra mouse buttons step through the items.
///
/// Threads: main thread only (control events, attribute handlers and handle notifications).
class CButton : public CFrame, public CUIParamUpdateHandler
{
public:
    using CFrame::operator new;
    using CFrame::operator delete;

    CButton();
    ~CButton() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* attrIsDisabled(CAttrValue& value) override;
    /// Every disabling (the handler mixin's too) also counts the empty list and the activity handle.
    CError* setDisabled(bool disabled) override;
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnterTop() override;
    CError* onMouseExitTop() override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMousePressR(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* onMouseXbuttonRelease(CAttrMap& arguments) override;
    CError* onPopupClosed() override;
    CError* onPopupToggle(CAttrMap& arguments) override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    virtual CError* attrImageSetIndex(CAttrValue& value);
    virtual CError* attrIsItemListEmpty(CAttrValue& value);
    virtual CError* attrIsActive(CAttrValue& value);
    virtual CError* attrIsTempPushed(CAttrValue& value);
    virtual CError* attrSelectedItem(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    virtual CError* onItemListUpdated();
    virtual CError* onPopupToggleCheckPress(CAttrMap& arguments);
    virtual CError* onPopupToggleCheckRelease();
    virtual CError* onSharedAttrToggle();
    CError* onUIParamIdChanged(const SUIParamChange& change) override;
    CError* updateCompactSize() override;
    /// Steps through the item list as the user would choose in the popup (raises "popup-result").
    virtual CError* stepSelection(int32_t step, bool combineChanges);
    /// Called whenever the pushed look changes; nothing here.
    virtual CError* onPushedChanged(bool pushed);

    /// The one place where the on state changes.
    CError* setActive(bool active, bool toParameter);
    CError* updateDisabled(bool flag);
    CError* updateShadow(bool pressed);
    CError* updateItemListState();

    bool active() const noexcept { return m_active; }
    bool isPressed() const noexcept { return m_pressed; }
    bool isPicture() const noexcept { return m_picture; }
    int32_t imageIndex() const noexcept { return m_imageIndex; }
    SPointI picturePosition() const noexcept { return m_picturePos; }
    int32_t activityId() const noexcept { return m_activityId; }
    /// The linked item list, or null.
    CDynListObject* itemList();

protected:
    /// The handle of ".ui-param-activity" while the mixin uses it, else null.
    CUIParam* activityParam();
    CError* wrapError(CError* error, int32_t line);
    CError* pressSequence();
    CError* releaseSequence();
    CError* press(const char* trigger);
    CError* release(const char* trigger);
    /// The button and every ancestor view are enabled.
    bool isEnabledChain() const;
    /// A popup window this button opened still exists.
    bool hasOpenPopup();
    /// Shows "active" while the popup list is open, without writing the activity handle.
    CError* showPopupLook(bool open);

    CTarget<CGlobalSettings*> m_globalSettings;
    SImageDraw m_pictureLayers;
    int32_t m_picAlignH = -1;
    int32_t m_picAlignV = -1;
    int32_t m_imageIndex = 0;
    bool m_active = false;
    bool m_inverse = false;
    bool m_checkbox = false;
    bool m_wheelDisabled = false;
    bool m_picture = false;
    bool m_pressed = false;
    bool m_rightClickAllowed = false;
    bool m_tempPushed = false;
    bool m_xButtonAllowed = false;
    CTarget<CDynListObject*> m_itemList;
    SPointI m_picturePos;
    CTarget<CSharedAttribute*> m_sharedAttribute;
    int32_t m_activityId = -1;
    bool m_popupLook = false;
};

} // namespace qrv
