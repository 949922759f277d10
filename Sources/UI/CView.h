#pragma once
// The concrete base of every visible element of the editor: regions in whole pixels, the colour
// table, images, sector drawing, the window-level events and the debug dump.
#include <cstdint>
#include <map>
#include <new>
#include <type_traits>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Other/CLinearBitmap.h"
#include "Other/CParamInterface.h"
#include "Other/CSectorMapView.h"
#include "UI/CViewAreaUpdateHandler.h"
#include "UI/CViewBaseCtlEvents.h"

namespace qrv
{

class CColor;
class CHIDInfo;
class CImageLayer;
class CImageSet;
class CSectorMap;
class CStringList;
class CViewColorTable;
class CWindowRenderer;
class CWindowSharedData;

/// A drawing region of a view in whole window pixels. Region 0 is the clip region, region 1 the
/// visible region (with the opaque rectangle), regions 2 and up belong to view classes and are
/// always clipped to region 0.
struct SViewRegion
{
    bool hasOpaque = false;
    SViewRegion* parent = nullptr;
    SRect opaque;
    SRect effective;
    SRect own;
};

/// The drawing context of one sector, owned by the renderer and handed to every draw of a view.
/// Each draw carries the colour state it draws in, so workers never touch a shared colour table's
/// selection.
struct SSectorDrawContext
{
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t sectorWidth = 0;
    int32_t sectorHeight = 0;
    /// Sector coordinates; inside the sector and the view's region 1.
    SRect clip;
    CLinearBitmap* target = nullptr;
    CString rangeName;
    CLinearBitmap* opacityLayer = nullptr;
    CLinearBitmap* morphSource = nullptr;
    CLinearBitmap* morphTarget = nullptr;
    /// Index into the drawing view's colour states; -1 is the table's current state.
    int32_t colorState = -1;
};

/// What CView::prepareImage collects and CView::drawImage draws: the layer records of one image at
/// the window scale. The records belong to the window shared data's layer-draw pool and are valid
/// until it is reset (the end of the frame).
struct SImageDraw
{
    int32_t width = 0;
    int32_t height = 0;
    CArray<SLayerDraw*> layers;
    int32_t count = 0;
};

/// A point in window pixels.
struct SPointI
{
    int32_t x = 0;
    int32_t y = 0;
};

/// The layer of the chain that adds neither fields nor operations; the sector map reads views
/// through its second base.
class CViewBase : public CViewBaseCtlEvents, public CSectorMapView
{
public:
    using CViewBaseCtlEvents::operator new;
    using CViewBaseCtlEvents::operator delete;
};

/// Tags "ui:view" and "ui:multichange-display-item": a plain container view that draws nothing.
/// A root view (no parent view) owns its window's sector map. Built, laid out and changed on the
/// main thread; drawInSector and the drawing primitives also run on render workers, several
/// sectors of one view at once, and then only read the view and its colour table.
class CView : public CViewBase
{
public:
    CView();
    ~CView() override;

    // Object lifecycle.
    CError* init() override;
    CError* createChildren() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // Lower layers.
    double getOpaqueness() override;
    void invalidateSectors(const SViewAreaRect& rect, CViewBasePlacement* view) override;
    /// Before the tree's first layout (its build) only marks the view; the layout pass at the end of
    /// the build runs the hover check once. Afterwards: a layout pass, then the hover check.
    CError* updateMouseHover() override;
    double getAnimationTime() override;

    // Own operations.
    virtual CError* printDebugInfo(CObject* object, int32_t depth, const CStringList* extraLines);
    virtual CError* attrColor(CAttrValue& value);
    virtual CError* attrDebugArea(CAttrValue& value);
    virtual CError* attrImageSet(CAttrValue& value);
    virtual CError* attrImageSetRange(CAttrValue& value);
    virtual CError* attrIsGradientAnimated(CAttrValue& value);
    virtual CError* onCloseWindow();
    virtual CError* onDropFiles(CAttrMap& arguments);
    virtual CError* onDynamicPaletteUpdated();
    virtual CError* onGradientTimer();
    virtual CError* onMinimizeWindow();
    virtual CError* onPreCloseWindow(CAttrMap& arguments);
    virtual CError* onPopupClosed();
    virtual CError* onPopupCreated(CAttrMap& arguments);
    virtual CError* onPopupToggle(CAttrMap& arguments);
    virtual CError* onPopupResult(CAttrMap& arguments);
    virtual CError* onRequestViewAreaUpdates();
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    /// Draws the view into the context's target; a plain view draws nothing.
    virtual void draw(SSectorDrawContext& context);
    /// Prepares the coming frame (main thread); false keeps the view out of the frame.
    virtual bool prepareDraw();

    /// Main thread, before prepareDraw in the renderer's prepare step: selects the colour states
    /// this frame draws (from and, during a colour crossfade, to), brings the colour table up to
    /// date and records the states for the draws.
    void prepareColorStates();

    // Window access and popups: the window renderer's side of the view (built with the renderer).
    CWindowRenderer* getWindowRenderer();
    CView* getTopRootView();
    CHIDInfo* getHIDInfo();
    bool getMousePos(double& x, double& y, bool clipOrigin, bool relative);
    double getPointerScale();
    void getWindowPosition(double& x, double& y);
    void moveMouseCursor(double x, double y);
    void moveMouseCursorLocal(double x, double y);
    void showCursor(bool show);
    CError* updateScroller();
    CError* forwardWheelToScroller(CAttrMap& arguments);
    CError* answerCloseRequest(CAttrMap& arguments, bool confirm);
    bool showErrorMessage(CError* error, const CString& title, bool allowCopy);
    void openErrorPopup(const CString& text, const CString& title, bool allowCopy);

    // Regions.
    int32_t addRegion();
    void setRegionRect(int32_t index, const SViewAreaRect& rect);
    SViewRegion* region(int32_t index) const noexcept
    {
        return index >= 0 && index < m_regions.count() ? m_regions[index] : nullptr;
    }
    int32_t regionCount() const noexcept { return m_regions.count(); }
    static SRect toPixelRect(const SViewAreaRect& rect) noexcept;

    // Sector drawing; any thread that owns the context's sector.
    void drawInSector(SSectorDrawContext& context);
    void fillRegion(SSectorDrawContext& context, int32_t region, const CColor* ramp, uint32_t entry);
    void invertRect(SSectorDrawContext& context, int32_t region);
    void drawFrameRect(SSectorDrawContext& context, SPointI a, SPointI b, const CColor* ramp, uint32_t entry,
                       double opacity);
    /// The colour of a slot in the context's colour state, without rebuilding the table.
    const CColor* getSlotColor(const SSectorDrawContext& context, int32_t slot) const;

    // Images.
    void prepareImage(SImageDraw& draw, int32_t index, bool useRange, bool ignoreRampOpacity,
                      const CColor* firstRamp, double opacity);
    void addLayerDraw(SLayerDraw*& slot, CImageLayer& layer, const CColor* ramp, bool useSecondDisabled,
                      bool ignoreRampOpacity, double opacity);
    /// The ramp a layer is drawn with: the given one, or a disabled colour while the view is drawn
    /// disabled.
    const CColor* drawnRamp(const CColor* ramp, bool useSecondDisabled);
    void drawImage(SSectorDrawContext& context, const SImageDraw& draw, SPointI point, int32_t region,
                   bool tileX, bool tileY);
    void getAlignedImageCoords(int32_t index, bool useRange, int32_t alignH, int32_t alignV, int32_t region,
                               SPointI& point);
    void getImageSize(int32_t index, bool useRange, double& width, double& height, bool atWindowScale);
    void getImageColor(int32_t index, bool useRange, const CColor*& ramp, uint32_t& entry);

    // Sector map view.
    int32_t getZIndex() const override;
    bool isDynamic() const override;
    bool isDecorative() const override;
    bool isClickThrough() const override;
    double getDrawOpacity() const override;
    const SSectorViewArea& getViewArea() const override { return m_sectorArea; }
    CSectorMapView* getParentView() const override { return m_parentView; }
    CSectorMapView* getHintParentView() const override { return m_parentView; }
    int32_t getChildCount() const override;
    CSectorMapView* getChildView(int32_t index) const override;
    bool hasHint() const override;

    // Accessors.
    CWindowSharedData* windowSharedData() const noexcept { return m_windowSharedData; }
    CSectorMap* sectorMap() const noexcept { return m_sectorMap; }
    CViewColorTable* colorTable() const noexcept { return m_colorTable; }
    CImageSet* imageSet() const noexcept { return m_imageSet; }
    CView* parentView() const noexcept { return m_parentView; }
    CView* rootView() const noexcept { return m_rootView; }
    bool isColorTableShared() const noexcept { return m_colorTableShared; }
    bool isDebugArea() const noexcept { return m_debugArea; }
    bool isDrawnDisabled() const noexcept { return m_drawnDisabled; }
    void setDrawnDisabled(bool disabled) noexcept { m_drawnDisabled = disabled; }
    bool isPrepared() const noexcept { return m_prepared; }
    void setPrepared(bool prepared) noexcept { m_prepared = prepared; }
    bool isWindowDraggable() const noexcept { return m_windowDraggable; }
    const SViewAreaRect& lastClip() const noexcept { return m_lastClip; }
    const SViewAreaRect& lastTotal() const noexcept { return m_lastTotal; }
    std::map<CString, CString>& popupWindowMap() noexcept { return m_popupWindowMap; }
    CString* localPopupWindow() const noexcept { return m_localPopupWindow; }

    /// The class setup of "ui:view": the lower layers' entries, then the view's attributes and events.
    static void classSetup(CClassRecord* record);
    static CObject* create();

protected:
    /// The window renderer named by the root view's "window" attribute, or none.
    CWindowRenderer* findWindowRenderer();
    /// Runs an event on the window renderer when there is one.
    CError* sendToWindow(const CString& eventName);
    CError* wrap(CError* error, int32_t line);
    /// On the root after the build's layout pass: the hover check for the view under the mouse when
    /// it was hidden or shown during the build.
    CError* updateDeferredHover();
    /// On the root, while a batch of parameter messages is dispatched: true when the layout pass
    /// (and the hover check) of a view hidden or shown now waits for the batch's end.
    bool deferLayoutToBatchEnd();
    /// On the root when the batch ends: one layout pass for every view hidden or shown in it, then
    /// the hover check for the view under the mouse when it was one of them.
    CError* layoutAfterBatch(uint32_t batch);
    /// Lets go of the colour table (own or borrowed); the last holder deletes it.
    void releaseColorTable();
    /// Takes a pool record and fills it with the ramp as given.
    void fillLayerDraw(SLayerDraw*& slot, CImageLayer& layer, const CColor* ramp, bool ignoreRampOpacity,
                       double opacity);

    bool m_debugArea = false;
    CWindowSharedData* m_windowSharedData = nullptr;
    CSectorMap* m_sectorMap = nullptr;
    CArray<SViewRegion*> m_regions;
    CViewColorTable* m_colorTable = nullptr;
    double m_gradientStartTime = 0.0;
    CImageSet* m_imageSet = nullptr;
    bool m_autoRatioX = false;
    bool m_autoRatioY = false;
    bool m_colorTableShared = false;
    bool m_drawnDisabled = false;
    bool m_gradientAnimated = false;
    bool m_popupOpen = false;
    bool m_prepared = false;
    bool m_viewAreaUpdateRequests = false;
    bool m_windowDraggable = false;
    /// On the root: its tree is being built and not yet laid out.
    bool m_treeBuilding = false;
    /// Hidden or shown while the tree was being built; the hover check waits for the build's end.
    bool m_hoverDeferred = false;
    /// The batch (the root's count) at whose end this view's hover check waits; 0 for none.
    uint32_t m_hoverBatch = 0;
    /// On the root: the layout pass waiting for the end of the open batch of parameter messages.
    struct SBatchLayout final : CParamInterfaceBatchListener
    {
        void onMessageBatchEnd() override;
        CView* root = nullptr;
        /// Counts the batches waited for, from 1.
        uint32_t batch = 1;
        bool waits = false;
    };
    SBatchLayout m_batchLayout;
    SViewAreaRect m_lastClip;
    SViewAreaRect m_lastTotal;
    std::map<CString, CString> m_popupWindowMap;
    CView* m_parentView = nullptr;
    CString* m_localPopupWindow = nullptr;
    CView* m_rootView = nullptr;

    /// The sector map's view of the area: the clip rectangle and whether it is shown.
    SSectorViewArea m_sectorArea;
    /// Colour states the draws of this frame use (indices into the table's states), set by
    /// prepareColorStates on the main thread and only read by draws.
    int32_t m_drawStateFrom = 0;
    int32_t m_drawStateTo = 0;
};

/// The create rule of every view class: a pool block running the view constructor chain (placement,
/// state, control events, view) before the class's own fields; null when the pool has no block.
/// View classes register it with CView::classSetup or a setup that runs CView::classSetup first.
template <class T> CObject* qrvCreateView()
{
    static_assert(std::is_base_of_v<CView, T>, "view classes derive from CView");
    return new (std::nothrow) T();
}

/// A region's effective rectangle in sector coordinates, clipped to the context's clip rectangle;
/// false (out untouched) when nothing is left.
bool qrvClipRectToSector(const SViewRegion& region, const SSectorDrawContext& context, SRect& out);
/// A region's opaque rectangle in sector coordinates; false when it has none.
bool qrvRegionToSector(const SViewRegion& region, const SSectorDrawContext& context, SRect& out);

/// Whether the view or any view it sits in is disabled.
inline bool qrvViewDisabledOrInside(const CView* view) noexcept
{
    for (const CView* v = view; v != nullptr; v = v->parentView())
        if (v->disabled()) return true;
    return false;
}

} // namespace qrv
