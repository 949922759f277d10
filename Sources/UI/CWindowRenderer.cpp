/*
 * Ties a native window to the object tree: native events are turned into named events with
 * arguments, and the table built by setupClass leads each name to a handler. Start-up goes through
 * init, which finds the root view, scale, sector map and event bridge, and through createChildren
 * and initChilds, which publish the main window and look up the timers. Each renderer also holds a
 * serial in a registry shared by the whole process, guarded by a lock. Shared window data is
 * looked up again at each use and may be absent, so each use tests for null.
 */
#include "UI/CWindowRenderer.h"

#include <set>

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CObjectEventBridge.h"
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceClient.h"
#include "Other/CSectorMap.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kWindowRendererSource = "UI/CWindowRenderer";

// The window registry: live serials of every window of the process.
struct SWindowRegistry
{
    plat::CUnfairLock lock;
    uint32_t counter = 0;
    std::set<uint32_t> alive;
};

// A function-local static is built on first use, so the registry is ready whatever the order in
// which other globals are set up.
SWindowRegistry& registry()
{
    static SWindowRegistry instance;
    return instance;
}

// Turns a member function into the plain function pointer the event table stores, with one
// instance for each handler. The cast is unchecked, so register these thunks only on the record of
// this class. The two templates below do the same for handlers that take arguments or an attribute
// value.
template <CError* (CWindowRenderer::*Handler)()> CError* plainThunk(CObject* object)
{
    if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)())
        return qrvMakeError(error, kWindowRendererSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CWindowRenderer::*Handler)(CAttrMap&)>
CError* argsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)(arguments))
        return qrvMakeError(error, kWindowRendererSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

template <CError* (CWindowRenderer::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)(value))
        return qrvMakeError(error, kWindowRendererSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

// Fills the slot for handlers without arguments; addArgs fills the other one. The last field
// follows that choice, 0 here and 1 there, so pick the helper by the handler's signature.
void addPlain(CClassRecord* record, const char* name, EventHandler handler)
{
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, name))
        *e = SEventEntry{handler, nullptr, 0};
}

void addArgs(CClassRecord* record, const char* name, EventHandlerArgs handler)
{
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, name))
        *e = SEventEntry{nullptr, handler, 1};
}

// The keyboard-focus holder's platform step: the owner's native window takes the input focus.
void takeKeyFocus(CWindowRenderer* renderer)
{
    // The native window can be missing, for instance before it is created; the focus request is
    // then dropped.
    if (plat::PlatWindow* window = renderer->nativeWindow()) window->takeKeyFocus();
}

} // namespace

CWindowRenderer::CWindowRenderer() = default;

CWindowRenderer::~CWindowRenderer()
{
    // A renderer deleted without a detach still leaves the registry.
    leaveRegistry();
}

CObject* CWindowRenderer::create()
{
    return qrvCreateObject<CWindowRenderer>();
}

// The base setup runs first so that the entries written afterwards replace whatever it put under
// the same names.
void CWindowRenderer::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "is-retina-mode"))
        *h = attrThunk<&CWindowRenderer::attrIsRetinaMode>;
    // Both coordinates share one handler, so a change of either goes through the same code.
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "x"))
        *h = attrThunk<&CWindowRenderer::attrPosition>;
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "y"))
        *h = attrThunk<&CWindowRenderer::attrPosition>;
    addPlain(record, "activate-window", plainThunk<&CWindowRenderer::onActivateWindow>);
    addPlain(record, "auto-click-timer", plainThunk<&CWindowRenderer::onAutoClickTimer>);
    addArgs(record, "change-key-focus", argsThunk<&CWindowRenderer::onChangeKeyFocus>);
    addPlain(record, "close-app", plainThunk<&CWindowRenderer::onCloseApp>);
    addPlain(record, "close-window", plainThunk<&CWindowRenderer::onCloseWindow>);
    addPlain(record, "constrain-window", plainThunk<&CWindowRenderer::onConstrainWindow>);
    addPlain(record, "content-ready", plainThunk<&CWindowRenderer::onContentReady>);
    addPlain(record, "deactivate-timer", plainThunk<&CWindowRenderer::onDeactivateTimer>);
    addPlain(record, "deactivate-window", plainThunk<&CWindowRenderer::onDeactivateWindow>);
    addArgs(record, "drop-files", argsThunk<&CWindowRenderer::onDropFiles>);
    addPlain(record, "focus-lost", plainThunk<&CWindowRenderer::onFocusLost>);
    addArgs(record, "key-press", argsThunk<&CWindowRenderer::onKeyPress>);
    addArgs(record, "key-release", argsThunk<&CWindowRenderer::onKeyRelease>);
    addPlain(record, "minimize-window", plainThunk<&CWindowRenderer::onMinimizeWindow>);
    addArgs(record, "mouse-button", argsThunk<&CWindowRenderer::onMouseButton>);
    addPlain(record, "mouse-exit", plainThunk<&CWindowRenderer::onMouseExit>);
    addArgs(record, "mouse-move", argsThunk<&CWindowRenderer::onMouseMove>);
    addArgs(record, "mouse-wheel", argsThunk<&CWindowRenderer::onMouseWheel>);
    addArgs(record, "mouse-xbutton", argsThunk<&CWindowRenderer::onMouseXbutton>);
    addArgs(record, "move-mouse-cursor", argsThunk<&CWindowRenderer::onMoveMouseCursor>);
    addArgs(record, "paint", argsThunk<&CWindowRenderer::onPaint>);
    addPlain(record, "perform-close-window", plainThunk<&CWindowRenderer::onPerformCloseWindow>);
    addArgs(record, "popup-changed", argsThunk<&CWindowRenderer::onPopupChanged>);
    addPlain(record, "popup-close", plainThunk<&CWindowRenderer::onPopupClose>);
    addPlain(record, "popup-position-timer", plainThunk<&CWindowRenderer::onPopupPositionTimer>);
    addPlain(record, "render-timer", plainThunk<&CWindowRenderer::onRenderTimer>);
    addPlain(record, "reset-auto-click", plainThunk<&CWindowRenderer::onResetAutoClick>);
    addPlain(record, "update-actual-pos-timer", plainThunk<&CWindowRenderer::onUpdateActualPosTimer>);
    addPlain(record, "update-pixel-size", plainThunk<&CWindowRenderer::onUpdatePixelSize>);
    addArgs(record, "update-window-bounds", argsThunk<&CWindowRenderer::onUpdateWindowBounds>);
    addPlain(record, "update-window-origin", plainThunk<&CWindowRenderer::onUpdateWindowOrigin>);
    addArgs(record, "update-window-scale", argsThunk<&CWindowRenderer::onUpdateWindowScale>);
    addPlain(record, "wrap-around-mouse-cursor", plainThunk<&CWindowRenderer::onWrapAroundMouseCursor>);
}

// Adds this object's full name and the caller's line to an error chain. The line is a parameter
// because __LINE__ written in here would give the same number for every caller.
CError* CWindowRenderer::wrap(CError* error, int32_t line)
{
    return qrvMakeError(error, kWindowRendererSource, line, getFullName(), qrvEmptyString);
}

CWindowSharedData* CWindowRenderer::sharedData()
{
    return m_sharedData.find();
}

// May be called more than once: erasing a serial that is already gone does nothing, so the
// destructor can call it after an earlier leave.
void CWindowRenderer::leaveRegistry()
{
    if (m_windowSerial == 0) return;
    SWindowRegistry& r = registry();
    r.lock.lock();
    r.alive.erase(m_windowSerial);
    r.lock.unlock();
}

// Takes a number and not a pointer, so code that remembers only the serial can ask about a window
// that may already be deleted. The answer describes the moment of the call; another thread can
// change the registry right after the unlock.
bool CWindowRenderer::isSerialAlive(uint32_t serial)
{
    SWindowRegistry& r = registry();
    r.lock.lock();
    const bool alive = r.alive.count(serial) != 0;
    r.lock.unlock();
    return alive;
}

int32_t CWindowRenderer::registeredWindowCount()
{
    SWindowRegistry& r = registry();
    r.lock.lock();
    const int32_t n = int32_t(r.alive.size());
    r.lock.unlock();
    return n;
}

// The steps build on each other: the scale and sector map need the root view, and the popup step
// needs the shared data link. An error part-way leaves the serial registered until leaveRegistry
// runs, which the destructor ensures.
CError* CWindowRenderer::init()
{
    if (CError* error = CObject::init()) return wrap(error, __LINE__);
    // The static's initializer runs once for the process, so the hook is installed by the first
    // window and later windows skip it. The comma expression only serves to give the variable a
    // value.
    static const bool hooked = (qrvSetFocusPlatformHook(takeKeyFocus), true);
    (void)hooked;
    char line[1024];
    std::snprintf(line, sizeof line, "Open window on: %.4f s", qrvSecondsSince(qrvClockBase));
    qrvLogWithContext(line, getFullName());

    m_globalSettings.attach(this, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
    m_globalSettings.reportMissing = true;
    m_sharedData.attach(this, CString("ui.window-shared-data"), qrvEmptyString, nullptr, qrvEmptyString);
    m_sharedData.reportMissing = true;
    m_plugin = getAttrBool("is-plugin-vst");
    {
        SWindowRegistry& r = registry();
        r.lock.lock();
        // The number is drawn and inserted under one lock, so two windows starting on different
        // threads cannot get the same serial.
        m_windowSerial = ++r.counter;
        r.alive.insert(m_windowSerial);
        r.lock.unlock();
    }
    m_mainWindow = getAttrBool("is-main-window");

    // The renderer must be a direct child of its root view. A parent of another type gives null
    // and ends the start with an error.
    m_rootView = dynamic_cast<CView*>(parent());
    if (m_rootView == nullptr)
        return qrvMakeError(nullptr, kWindowRendererSource, __LINE__, getFullName(),
                            "@qrvstr_CWindow_init_NoRootView Unable to find root view.");
    // Publishes this renderer's name on the root view. CWindowOpener::openRequest reads the
    // attribute to reach the window of an opener and to name the new window in "popup-created".
    if (CError* error = m_rootView->setAttributeText(CString("window"), getFullName(), true))
        return wrap(error, __LINE__);
    if (CError* error = updateScale(true)) return wrap(error, __LINE__);
    m_sectorMap = m_rootView->sectorMap();
    if (m_sectorMap == nullptr)
        return qrvMakeError(nullptr, kWindowRendererSource, __LINE__, getFullName(),
                            "@qrvstr_CWindow_init_NoSectorMap Unable to find sector map.");
    // The first paint clears only what no opaque view covers.
    m_sectorMap->setClearsCanvasesLater(true);
    m_uniqueName = m_rootView->getAttrString("unique-name");
    if (CWindowSharedData* shared = m_sharedData.find())
        if (CError* error = shared->addWindow(this)) return wrap(error, __LINE__);

    std::thread::id owner;
    CObjectEventBridge* bridge = nullptr;
    // The bridge must belong to the thread that runs init; one owned by another thread is refused,
    // just like a missing one.
    if (getEventBridge(owner, bridge) == nullptr || bridge == nullptr || owner != std::this_thread::get_id())
        return qrvMakeError(nullptr, kWindowRendererSource, __LINE__, getFullName(),
                            "@qrvstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    m_eventBridge = bridge;

    m_windowX = double(m_rootView->getAttrInt("window-x"));
    m_windowY = double(m_rootView->getAttrInt("window-y"));
    // The root view holds the starting position as whole numbers. It is copied to this object's
    // own "x" and "y", so the members and attributes start out equal.
    if (CError* error = setAttrDouble(CString("x"), m_windowX, false)) return wrap(error, __LINE__);
    if (CError* error = setAttrDouble(CString("y"), m_windowY, false)) return wrap(error, __LINE__);

    m_helper = m_rootView->getAttrBool("is-helper-window");
    m_popup = m_rootView->getAttrBool("is-popup-window");
    m_localPopup = m_rootView->getAttrBool("is-local-popup");
    if (m_popup)
        if (CWindowSharedData* shared = m_sharedData.find())
            shared->setPopup(m_rootView->findObject(m_rootView->getAttrString("opener")), this);
    m_positionStored = m_rootView->getAttrBool("is-window-position-stored");
    m_storedGlobally = m_rootView->getAttrBool("is-window-position-stored-globally");

    // Each link may be absent: without an interface client or a connector the step is skipped and
    // the window still starts. Only an error from the call itself stops it.
    if (m_mainWindow)
        if (auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client"))))
            if (client->connector() != nullptr)
                if (CError* error = client->connector()->onProcessBaseData()) return wrap(error, __LINE__);
    return nullptr;
}

// The main window is announced only after the base class has created the children without an
// error, so a window that failed there is not published.
CError* CWindowRenderer::createChildren()
{
    if (CError* error = CObject::createChildren()) return wrap(error, __LINE__);
    if (m_mainWindow)
        if (CWindowSharedData* shared = m_sharedData.find()) shared->setMainWindow(this);
    return nullptr;
}

CError* CWindowRenderer::initChilds()
{
    if (CError* error = CObject::initChilds()) return wrap(error, __LINE__);
    // The timer is required only when the timeout is positive, and a missing one is then an error.
    // With a timeout of 0 the lookup is optional and m_autoClickTimer is left untouched.
    if (m_rootView != nullptr && m_rootView->getAttrDouble("auto-click-timeout") > 0.0)
    {
        if (CError* error = findObjectChecked(&m_autoClickTimer, CString(".auto-click-timer")))
            return wrap(error, __LINE__);
    }
    else if (auto* unused = dynamic_cast<CUpdateTimer*>(findObject(CString(".auto-click-timer"))))
        // Auto-click is off: nothing listens to that timer, so its ticks need not wake the loop.
        unused->setResting(true);
    // Only popups need this timer, so an ordinary window may be built without it.
    if (m_popup)
        if (CError* error = findObjectChecked(&m_deactivateTimer, CString(".deactivate-timer")))
            return wrap(error, __LINE__);
    if (CError* error = findObjectChecked(&m_renderTimer, CString(".render-timer")))
        return wrap(error, __LINE__);
    if (CError* error = findObjectChecked(&m_actualPosTimer, CString(".update-actual-pos-timer")))
        return wrap(error, __LINE__);
    return nullptr;
}

// Climbs from a window to the one that holds its root view and repeats. For a popup C opened from
// popup B of window A, it goes from C to B to A and stops there, because A's root view has no view
// as its parent. A window that is not nested returns itself.
CWindowRenderer* CWindowRenderer::getTopWindow()
{
    CWindowRenderer* current = this;
    for (;;)
    {
        auto* root = dynamic_cast<CView*>(current->parent());
        if (root == nullptr) break;
        auto* owner = dynamic_cast<CView*>(root->parent());
        if (owner == nullptr) break;
        CWindowRenderer* next = owner->getWindowRenderer();
        // A view that leads back to the same renderer would keep the loop going forever, so it
        // ends the climb.
        if (next == nullptr || next == current) break;
        current = next;
    }
    return current;
}

// A failed update is logged, not returned, and the caller then gets the position stored last.
void CWindowRenderer::getActualPosition(double& x, double& y)
{
    qrvLogAndFreeError(updateActualPosition(true));
    x = m_actualX;
    y = m_actualY;
}

// Fills x, y, width and height, so the array needs room for four values. Only the size is scaled:
// a root 800 wide with an inverse pixel scale of 0.5 gives 400, while the position is passed on as
// stored.
void CWindowRenderer::getWindowRect(double rect[4])
{
    getActualPosition(rect[0], rect[1]);
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    rect[2] = rootWidth() * q;
    rect[3] = rootHeight() * q;
}

// Feeds a wheel step from the host into the same "mouse-wheel" event that native input uses, with
// -1 for down and 1 for up. The result is true even when the handler fails, since the error only
// goes to the log.
bool CWindowRenderer::onHostWheel(bool down)
{
    CWindowSharedData* shared = m_sharedData.find();
    CAttrMap arguments;
    setArg(arguments, "delta", CAttrValue::ofInt(down ? -1 : 1));
    // Without shared data the event carries the delta alone, so the handler cannot count on
    // position, button or modifier entries.
    if (shared != nullptr)
    {
        CHIDInfo& hid = shared->hidInfo;
        // The state is refreshed before it is read, so the position and keys belong to this wheel
        // step and not to an earlier event.
        hid.updateFromSystem(false, false);
        setArg(arguments, "x", CAttrValue::ofDouble(hid.x));
        setArg(arguments, "y", CAttrValue::ofDouble(hid.y));
        setArg(arguments, "is-button-l", CAttrValue::ofInt(hid.isButtonL ? 1 : 0));
        setArg(arguments, "is-button-r", CAttrValue::ofInt(hid.isButtonR ? 1 : 0));
        setArg(arguments, "is-alt", CAttrValue::ofInt(hid.isAlt ? 1 : 0));
        setArg(arguments, "is-ctrl", CAttrValue::ofInt(hid.isCtrl ? 1 : 0));
        setArg(arguments, "is-shift", CAttrValue::ofInt(hid.isShift ? 1 : 0));
    }
    qrvLogAndFreeError(runEvent(CString("mouse-wheel"), arguments));
    return true;
}

void CWindowRenderer::getScale(double& pixel, double& pixelInv, double& window) const
{
    // The outputs are set before any early return, so a window without a root view, view area or
    // scale reports a neutral 1.0 and callers can multiply without a test.
    pixel = pixelInv = window = 1.0;
    if (m_rootView == nullptr || m_rootView->viewArea() == nullptr) return;
    if (const SViewAreaScale* scale = m_rootView->viewArea()->scale())
    {
        pixel = scale->pixelScale;
        pixelInv = scale->pixelScaleInv;
        window = scale->windowScale;
    }
}

// Gives 0.0 while there is no root view or view area, so getWindowRect then reports an empty size.
// The value is the clip rectangle's width before any scaling; rootHeight works alike.
double CWindowRenderer::rootWidth() const
{
    return m_rootView != nullptr && m_rootView->viewArea() != nullptr
               ? m_rootView->viewArea()->clipRect().width
               : 0.0;
}

double CWindowRenderer::rootHeight() const
{
    return m_rootView != nullptr && m_rootView->viewArea() != nullptr
               ? m_rootView->viewArea()->clipRect().height
               : 0.0;
}

bool CWindowRenderer::isBlocked()
{
    return getAttrBool("is-blocked");
}

void CWindowRendererListener::onWindowEvent(const plat::WindowEvent& event)
{
    // The pointer is used without a test, so it must be set, and the renderer must live as long as
    // events can arrive here.
    m_renderer->handleWindowEvent(event);
}

// Each parameter becomes a map entry of the matching type: a Double "x" of 12.5 is stored as the
// number 12.5 under "x". If a key comes twice, the later value replaces the earlier one. The event
// name is used as it is, so it has to match a name registered in setupClass to reach a handler
// there.
void CWindowRenderer::handleWindowEvent(const plat::WindowEvent& event)
{
    CAttrMap arguments;
    for (const plat::WindowEventParam& param : event.params)
    {
        const CString key(param.key.c_str());
        switch (param.kind)
        {
        case plat::WindowEventParam::Kind::Int:
            if (CAttrValue* v = qrvAttrMapGet(arguments, key))
                qrvAttrStore(*v, CAttrValue::ofInt(int32_t(param.intValue)));
            break;
        case plat::WindowEventParam::Kind::Double:
            if (CAttrValue* v = qrvAttrMapGet(arguments, key))
                qrvAttrStore(*v, CAttrValue::ofDouble(param.doubleValue));
            break;
        case plat::WindowEventParam::Kind::Text:
            if (CAttrValue* v = qrvAttrMapGet(arguments, key))
            {
                CString text;
                // Text arrives as UTF-8 and is converted to the program's string type first.
                qrvStringFromUtf8(text, param.text.c_str());
                qrvAttrStore(*v, CAttrValue::ofString(text));
            }
            break;
        }
    }
    // Native callbacks never pass errors on: they go to the log.
    qrvLogAndFreeError(runEvent(CString(event.name.c_str()), arguments));
}

} // namespace qrv
