/*
 * Shows the plug-in's editor inside a host's window and passes the host's keys, wheel steps, sizes
 * and scale on to it. attached takes a share of the run loop and window system, builds the object
 * tree from its XML and finds the window renderer in it. dropTree undoes this, after a failed
 * start as well as from removed, onInstanceGone and the destructor. While no tree stands, keys,
 * wheel steps and timer ticks have no effect. Sizes exchanged with the host are at the content
 * scale, those kept by the instance at scale 1.
 */
#include "Editor/CAudioWrapperVST3Editor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Platform/Host/HostRunLoop.h"
#include "Platform/PlatWindow.h"
#include "Platform/RunLoop.h"
#include "Platform/X11/X11WindowSystem.h"
#include "Other/CParamInterfaceUni.h"
#include "UI/CUpdateTimer.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

using namespace Steinberg;

namespace qrv
{

namespace
{

/// The run loop and window system that the attached views share: made for the first view that
/// needs them and freed with the last. A loop or window system that someone else installed (the
/// command-line host, tests) is used as it is.
struct SEditorPlatform
{
    int users = 0;
    std::unique_ptr<plat::HostRunLoop> loop;
    std::unique_ptr<plat::X11WindowSystem> system;
};

SEditorPlatform& editorPlatform()
{
    static SEditorPlatform platform;
    return platform;
}

void releasePlatform()
{
    SEditorPlatform& p = editorPlatform();
    // With two views the count goes from 2 to 1 and nothing is freed; from 1 to 0 frees. A call
    // with no user left is ignored.
    if (p.users <= 0 || --p.users > 0) return;
    // The window system watches the loop's descriptors: it goes first.
    p.system.reset();
    if (p.loop != nullptr)
    {
        // Detached before it is freed, so that attachedRunLoop does not return a dead loop.
        plat::detachRunLoop(p.loop.get());
        p.loop.reset();
    }
}

bool acquirePlatform(Linux::IRunLoop* host, std::string& error)
{
    SEditorPlatform& p = editorPlatform();
    // Later views join what stands, even with a null host loop; the loop already in use stays.
    if (p.users > 0)
    {
        ++p.users;
        return true;
    }
    if (host == nullptr)
    {
        error = "The host offers no run loop";
        return false;
    }
    if (plat::attachedRunLoop() == nullptr)
    {
        p.loop = std::make_unique<plat::HostRunLoop>(host);
        plat::attachRunLoop(p.loop.get());
    }
    if (plat::windowSystem() == nullptr)
    {
        p.system = plat::X11WindowSystem::open(*plat::attachedRunLoop(), nullptr, error);
        if (p.system == nullptr)
        {
            // Only a loop made in this call is taken back, and users stays 0, so the next view
            // starts from nothing.
            if (p.loop != nullptr) plat::detachRunLoop(p.loop.get());
            p.loop.reset();
            return false;
        }
        plat::installWindowSystem(p.system.get());
    }
    p.users = 1;
    return true;
}

// Virtual key codes and modifier bits of the VST3 key interface.
enum : int16
{
    kVKeyBack = 1,
    kVKeyTab = 2,
    kVKeyReturn = 4,
    kVKeyEscape = 6,
    kVKeyNext = 8,
    kVKeyEnd = 9,
    kVKeyHome = 10,
    kVKeyLeft = 11,
    kVKeyUp = 12,
    kVKeyRight = 13,
    kVKeyDown = 14,
    kVKeyPageUp = 15,
    kVKeyPageDown = 16,
    kVKeyEnter = 19,
    kVKeyInsert = 21,
    kVKeyDelete = 22,
};
constexpr int16 kModShift = 1 << 0;
constexpr int16 kModAlt = 1 << 1;
constexpr int16 kModCommand = 1 << 2;
constexpr int16 kModControl = 1 << 3;

/// The X11 keysym of a virtual key, so forwarded keys take the window system's key table.
uint32_t keysymOf(int16 keyCode)
{
    switch (keyCode)
    {
    case kVKeyBack:
        return 0xff08;
    case kVKeyTab:
        return 0xff09;
    case kVKeyReturn:
    case kVKeyEnter:
        return 0xff0d;
    case kVKeyEscape:
        return 0xff1b;
    case kVKeyNext:
    case kVKeyPageDown:
        return 0xff56;
    case kVKeyPageUp:
        return 0xff55;
    case kVKeyEnd:
        return 0xff57;
    case kVKeyHome:
        return 0xff50;
    case kVKeyLeft:
        return 0xff51;
    case kVKeyUp:
        return 0xff52;
    case kVKeyRight:
        return 0xff53;
    case kVKeyDown:
        return 0xff54;
    case kVKeyInsert:
        return 0xff63;
    case kVKeyDelete:
        return 0xffff;
    default:
        return 0;
    }
}

/// A UTF-16 unit as UTF-8 (surrogate halves give nothing).
std::string utf8Of(char16 key)
{
    const uint32_t c = uint16_t(key);
    std::string out;
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return out;
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        // U+00E9 gives C3 A9: 0xE9 >> 6 is 3 and the low six bits are 0x29.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else
    {
        // U+20AC gives E2 82 AC. Three bytes are the most that one UTF-16 unit needs.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

int32 roundToInt32(double v)
{
    // Halves go away from zero, so 812.5 becomes 813.
    return int32(std::lround(v));
}

// The editor tree's client connector, or null.
CParamInterfaceClientConnectorUni* clientConnector(CObject* root)
{
    static const CString kConnector("ui.interface-client-connector");
    // The cast turns an object of another type, or none at all, into null, so callers have one
    // case to test.
    return dynamic_cast<CParamInterfaceClientConnectorUni*>(root->findObject(kConnector));
}

} // namespace

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3& controller)
    : CAudioWrapperVST3EditorBase(&controller), m_instanceRoot(controller.getRoot()),
      m_visualScale(controller.getUiScale()), m_baseWidth(controller.getWindowWidth()),
      m_baseHeight(controller.getWindowHeight())
{
    rect = scaledRect();
}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor()
{
    // For a host that releases the view without calling removed; after removed there is nothing
    // left to drop.
    dropTree();
}

CAudioWrapperVST3EditorBase* CAudioWrapperVST3Editor::create(CAudioWrapperVST3& controller)
{
    return new (std::nothrow) CAudioWrapperVST3Editor(controller);
}

void CAudioWrapperVST3Editor::registerWithBinding() noexcept
{
    qrvVst3SetEditorFactory(&CAudioWrapperVST3Editor::create);
}

tresult PLUGIN_API CAudioWrapperVST3Editor::queryInterface(const TUID iid, void** obj)
{
    // The macro adds a reference and returns on a match, so the base is asked only for interfaces
    // not named here.
    QUERY_INTERFACE(iid, obj, IPlugViewContentScaleSupport::iid, IPlugViewContentScaleSupport)
    QUERY_INTERFACE(iid, obj, IPlugView::iid, IPlugView)
    return EditorView::queryInterface(iid, obj);
}

CAudioWrapperVST3* CAudioWrapperVST3Editor::wrapper() const noexcept
{
    return static_cast<CAudioWrapperVST3*>(controller);
}

ViewRect CAudioWrapperVST3Editor::scaledRect() const
{
    return ViewRect(0, 0, roundToInt32(m_baseWidth * m_contentScale),
                    roundToInt32(m_baseHeight * m_contentScale));
}

tresult PLUGIN_API CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type)
{
    return type != nullptr && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

Linux::IRunLoop* CAudioWrapperVST3Editor::findHostRunLoop()
{
    // Both ways hand the caller one reference to release: addRef here, queryInterface below. The
    // second way needs the frame, so the host must have called setFrame by then.
    if (Linux::IRunLoop* loop = wrapper()->getHostRunLoop())
    {
        loop->addRef();
        return loop;
    }
    Linux::IRunLoop* loop = nullptr;
    if (plugFrame != nullptr &&
        plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk)
        return loop;
    return nullptr;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type)
{
    // One tree per view: a second attach before removed fails, and so does one after the instance
    // has gone.
    if (m_uiRoot != nullptr || m_instanceRoot == nullptr || parent == nullptr ||
        isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    if (qrvApplication == nullptr) return kResultFalse;

    Linux::IRunLoop* hostLoop = findHostRunLoop();
    std::string reason;
    const bool ready = acquirePlatform(hostLoop, reason);
    // Changes made on the audio thread reach the editor through the instance's main-thread tick.
    if (ready && hostLoop != nullptr)
    {
        wrapper()->adoptViewRunLoop(hostLoop);
        m_adoptedLoop = true;
    }
    if (hostLoop != nullptr) hostLoop->release();
    if (!ready)
    {
        qrvLogf("Editor not attached: %s", reason.c_str());
        return kResultFalse;
    }
    // From here on dropTree must give the platform share back, so each later failure calls it
    // before returning.
    m_holdsPlatform = true;
    EditorView::attached(parent, type);

    CObject* root = nullptr;
    if (CError* error = qrvApplication->initRootObject(&root, qrvEmptyString))
    {
        CSystem::showErrorMessage(error);
        dropTree();
        return kResultFalse;
    }
    m_uiRoot = root;
    // The attributes are set before the XML is loaded, so that the objects it creates can find
    // them.
    qrvLogAndFreeError(root->setAttrInt(CString("IsVST3"), 1, true));
    // The address of the member goes in, not its value, so the member must outlast the tree.
    qrvLogAndFreeError(root->setAttrPtr(CString("BaseConnectorRootPtr"), &m_instanceRoot, true));
    qrvLogAndFreeError(root->setAttrPtr(CString("ParentWindow"), parent, true));
    qrvLogAndFreeError(root->setAttrDouble(CString("VisualScale"), m_visualScale, true));
    qrvLogAndFreeError(
        root->setAttributeText(CString("plugin-type"), CString("VST3 PlugIn Technology by Steinberg"), true));
    if (CError* error = root->loadXMLData(CString("UserInterface.xml"), false))
    {
        CSystem::showErrorMessage(error);
        dropTree();
        return kResultFalse;
    }
    m_renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString("ui.main-window.window-renderer")));
    if (m_renderer == nullptr)
    {
        dropTree();
        return kResultFalse;
    }
    // The base answered every listener while the tree was built: fetch now, so that the first frame
    // shows the parameters instead of waiting for the poll timer's first tick.
    if (auto* connector = clientConnector(root)) qrvLogAndFreeError(connector->poll());
    // The instance's timer (onHostTimer) serves the times resting timers asked for in a wake-up the
    // loop has anyway; the groups' own wake-ups stay as a fallback a little over its period later.
    if (auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data"))))
        shared->timerGroups.setDueSlack(0.021);
    if (plat::PlatWindow* window = m_renderer->nativeWindow())
    {
        // A scale set before attaching was only stored; it reaches the window here.
        if (m_contentScale != 1.0) window->setPixelScale(m_contentScale);
        // The renderer leaves a hosted window to its host; on X11 the child is mapped here.
        window->show();
    }
    return kResultOk;
}

void CAudioWrapperVST3Editor::dropTree()
{
    // The renderer belongs to the tree, so its pointer goes first. m_uiRoot is cleared before
    // destroy, so a timer call during it finds no tree. The platform goes last, since the tree's
    // window uses it. Each step checks its own pointer or flag, which lets a half-built editor or
    // a repeated call pass through.
    m_renderer = nullptr;
    if (m_uiRoot != nullptr)
    {
        CObject* root = m_uiRoot;
        m_uiRoot = nullptr;
        root->destroy();
    }
    if (m_adoptedLoop)
    {
        m_adoptedLoop = false;
        if (controller != nullptr) wrapper()->releaseViewRunLoop();
    }
    if (m_holdsPlatform)
    {
        m_holdsPlatform = false;
        releasePlatform();
    }
}

tresult PLUGIN_API CAudioWrapperVST3Editor::removed()
{
    dropTree();
    return EditorView::removed();
}

void CAudioWrapperVST3Editor::onInstanceGone()
{
    // The tree was given the address of m_instanceRoot, so it goes before the pointer is cleared;
    // the null then makes attached refuse.
    dropTree();
    m_instanceRoot = nullptr;
}

void CAudioWrapperVST3Editor::onHostTimer()
{
    if (m_uiRoot == nullptr) return;
    static const CString kExchange("ui.viz-exchange");
    if (auto* connector = clientConnector(m_uiRoot))
        if (auto* timer = dynamic_cast<CUpdateTimer*>(connector->pollTimer()))
        {
            // What the audio thread or the instance queued shows within this timer's period, and a
            // sleeping timer group passes at once for it.
            CParamInterfaceBaseConnectorUni* base = connector->baseConnector();
            // Queued changes for this client wake the poll timer; with none it may rest, as this
            // test runs again at the next host tick.
            if (base != nullptr && base->queuedCount(connector->clientNumber()) > 0)
                timer->wakeAtOnce();
            else
                timer->setResting(true);
        }
    if (auto* exchange = dynamic_cast<CVizExchange*>(m_uiRoot->findObject(kExchange))) exchange->updateRest();
    static const CString kShared("ui.window-shared-data");
    if (auto* shared = dynamic_cast<CWindowSharedData*>(m_uiRoot->findObject(kShared))) shared->timerGroups.passDue();
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onWheel(float distance)
{
    // Only the sign of the distance counts, not its size; the answer is kResultOk even without a
    // renderer.
    if (m_renderer != nullptr) m_renderer->onHostWheel(distance < 0);
    return kResultOk;
}

bool CAudioWrapperVST3Editor::feedKey(char16 key, int16 keyCode, int16 modifiers, bool press)
{
    if (m_renderer == nullptr) return false;
    plat::WindowEvent event;
    const bool control = (modifiers & (kModControl | kModCommand)) != 0;
    // The event serves only to translate the key, for releases too; whether it is a press goes to
    // the renderer separately. A key that cannot be translated returns false, which tells the host
    // that it was not used.
    if (!plat::input::keyPressEvent(keysymOf(keyCode), utf8Of(key), (modifiers & kModShift) != 0, control,
                                    (modifiers & kModAlt) != 0, event))
        return false;
    return m_renderer->onHostKey(int32_t(event.getInt("keycode")), event.getInt("is-ctrl") != 0,
                                 event.getInt("is-shift") != 0, event.getInt("is-alt") != 0, press);
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return feedKey(key, keyCode, modifiers, true) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return feedKey(key, keyCode, modifiers, false) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onSize(ViewRect* newSize)
{
    // At content scale 1.5 a host size of 1200 by 900 is stored as 800 by 600; without a size
    // nothing is stored.
    if (newSize == nullptr) return kResultOk;
    // The instance keeps sizes at content scale 1.
    wrapper()->setWindowSize(roundToInt32(newSize->getWidth() / m_contentScale),
                             roundToInt32(newSize->getHeight() / m_contentScale));
    EditorView::onSize(newSize);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setFrame(IPlugFrame* frame)
{
    EditorView::setFrame(frame);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::canResize()
{
    return wrapper()->useWindowResizing() ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* r)
{
    int32_t width = 0, height = 0;
    if (r == nullptr || !wrapper()->getMinWindowSize(width, height)) return kResultFalse;
    // The minimum is kept at scale 1, the rectangle is in host pixels: 640 at scale 1.5 is 960, so
    // a rectangle from 10 to 900 is widened to 970. The left and top edges stay, and larger sizes
    // pass unchanged.
    width = roundToInt32(width * m_contentScale);
    height = roundToInt32(height * m_contentScale);
    if (r->getWidth() < width) r->right = r->left + width;
    if (r->getHeight() < height) r->bottom = r->top + height;
    return kResultTrue;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor factor)
{
    // NaN would pass both range comparisons, so isfinite has to refuse it.
    if (!std::isfinite(factor) || factor < kMinContentScale || factor > kMaxContentScale) return kResultFalse;
    m_contentScale = double(factor);
    rect = scaledRect();
    if (m_renderer == nullptr) return kResultTrue;
    // The window gets its scale before the host is asked for the new size, so the resize that may
    // follow meets the new scale.
    if (plat::PlatWindow* window = m_renderer->nativeWindow()) window->setPixelScale(m_contentScale);
    if (plugFrame != nullptr)
    {
        // A copy, so that the host cannot change rect through the pointer.
        ViewRect wanted = rect;
        plugFrame->resizeView(this, &wanted);
    }
    return kResultTrue;
}

} // namespace qrv
