// The editor view through the VST3 interfaces: creation, platform type, attach and remove, the run
// loop it takes, content scale, sizes, keys and wheel, and the instance going away under it.
#include <cmath>

#include "EditorTestSupport.h"
#include "Core/CObject.h"
#include "Platform/Host/HostRunLoop.h"
#include "UI/CWindowSharedData.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "UI/Controls/CReadOut.h"
#include "UI/CTextWrapper.h"
#include "UI/CDynamicPalette.h"
#include "Other/CParamInterfaceUni.h"
#include "UI/CUpdateTimer.h"
#include "UI/CParamBridge.h"

using namespace Steinberg;
using namespace edtest;

// Shift is the lowest bit of the key modifiers in the VST3 interface.
constexpr int16 kModShiftBit = 1;

namespace
{

// The name must match exactly: another case, a longer name and a shorter one are refused like an
// empty or null one. The size is already known before the view is attached, because a host asks
// for it to make its window.
TEST_F(EditorHost, CreatesTheViewOnlyForItsName)
{
    for (const char* name : {"Editor", "", "editor2", "edito"})
    {
        IPlugView* other = controller->createView(name);
        EXPECT_EQ(other, nullptr) << name;
    }
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    ASSERT_NE(makeView(), nullptr);
    ViewRect rect;
    ASSERT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.getWidth(), wrapper()->getWindowWidth());
    EXPECT_EQ(rect.getHeight(), wrapper()->getWindowHeight());
    EXPECT_GT(rect.getWidth(), 0);

    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)),
              kResultOk);
    // A successful queryInterface hands over a reference, which has to be given back.
    scale->release();
}

// Both the question and the attach itself are tested, since a host may attach without asking
// first. The lower-case spelling shows that the comparison heeds case.
TEST_F(EditorHost, SupportsOnlyTheX11EmbedType)
{
    ASSERT_NE(makeView(), nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    for (const char* type : {"NSView", "HWND", "x11embedwindowid", ""})
    {
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(kParentXid)), type), kResultFalse) << type;
    }
    EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultFalse);
    // A refused attach leaves no half-built tree behind.
    EXPECT_EQ(editor()->uiRoot(), nullptr);
}

// Runs through the whole life of an attachment: the attributes handed to the tree, the native
// window, the run loop, a refused second attach, removal and a new attach on the same view.
TEST_F(EditorHost, AttachBuildsTheTreeInsideTheHostWindow)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    qrv::CObject* root = editor()->uiRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getAttrInt("IsVST3"), 1);
    EXPECT_EQ(qrv::qrvStringToUtf8(root->getAttrString("plugin-type")),
              "VST3 PlugIn Technology by Steinberg");
    // The X11 window id travels as a pointer value through the VST3 call and comes out of the
    // attribute unchanged.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root->getAttrPtr("ParentWindow")), kParentXid);
    // The attribute holds the address of a pointer, not the object itself, hence the second
    // dereference below.
    auto** slot = static_cast<qrv::CObject**>(root->getAttrPtr("BaseConnectorRootPtr"));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, wrapper()->getRoot());

    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->kind(), qrv::plat::WindowKind::HostedChild);
    EXPECT_EQ(window->params().parentId, kParentXid);
    // The host's run loop is the framework's while the view is attached.
    EXPECT_NE(dynamic_cast<qrv::plat::HostRunLoop*>(qrv::plat::attachedRunLoop()), nullptr);
    // One timer belongs to the instance itself, so it takes more than one to show that the
    // editor's loop registered with the host.
    EXPECT_GT(context->timerCount(), 1u);

    // Attached twice: refused, the first tree stays.
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_EQ(editor()->uiRoot(), root);

    // Removal has to undo everything attach set up: tree, renderer, native window, run loop and
    // timers.
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(editor()->uiRoot(), nullptr);
    EXPECT_EQ(editor()->windowRenderer(), nullptr);
    EXPECT_TRUE(system->windows().empty());
    EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr);
    EXPECT_EQ(context->timerCount(), 1u) << "only the instance's own timer stays";

    // A second attach builds a new tree.
    ASSERT_EQ(attach(), kResultOk);
    EXPECT_NE(editor()->uiRoot(), nullptr);
    EXPECT_NE(mainWindow(), nullptr);
}

// The wheel call is accepted and has no effect, whereas the key is answered with false, which
// leaves it to the host. Neither may build a tree.
TEST_F(EditorHost, WheelBeforeAttachDoesNothing)
{
    ASSERT_NE(makeView(), nullptr);
    EXPECT_EQ(view->onWheel(-1.0f), kResultOk);
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(editor()->uiRoot(), nullptr);
}

// On refusal the host's rectangle must come back untouched, so all four sides are compared.
TEST_F(EditorHost, SizeConstraintWithoutAMinimumIsRefused)
{
    ASSERT_NE(makeView(), nullptr);
    ViewRect rect(10, 20, 110, 70);
    EXPECT_EQ(view->checkSizeConstraint(&rect), kResultFalse);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right, 110);
    EXPECT_EQ(rect.bottom, 70);
    EXPECT_EQ(view->canResize(), kResultFalse);
}

TEST_F(EditorHost, ContentScaleTakesOnlyFiniteFactorsInRange)
{
    ASSERT_NE(makeView(), nullptr);
    IPlugViewContentScaleSupport* scale = nullptr;
    view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale));
    ASSERT_NE(scale, nullptr);
    const int32 width = wrapper()->getWindowWidth();
    // 0.49 and 4.01 lie just outside the accepted range of 0.5 to 4. NAN needs a case of its own
    // because every ordered comparison with it is false, so a check written as "too small or too
    // large" would let it through.
    for (float bad : {0.0f, 0.49f, 4.01f, -1.0f, NAN, INFINITY})
        EXPECT_EQ(scale->setContentScaleFactor(bad), kResultFalse) << bad;
    // A refused factor leaves the earlier one in place.
    EXPECT_EQ(editor()->contentScale(), 1.0);

    // Before attach the factor is kept and shows in the size; the window opens at that scale.
    EXPECT_EQ(scale->setContentScaleFactor(2.0f), kResultTrue);
    ViewRect rect;
    view->getSize(&rect);
    EXPECT_EQ(rect.getWidth(), 2 * width);
    // This frame offers no run loop; the loop comes from the context, and the frame is here to
    // record the resize requests.
    frame = std::make_unique<CTestFrame>(false);
    view->setFrame(frame.get());
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->pixelScale(), 2.0);
    // getSize already gave the scaled size before attach, so there is nothing to ask the host for.
    EXPECT_TRUE(frame->resizes.empty());

    // Attached: the window rescales and the frame is asked for the new size.
    for (float good : {0.5f, 1.5f, 4.0f})
    {
        EXPECT_EQ(scale->setContentScaleFactor(good), kResultTrue) << good;
        // All three factors are exact in binary, so converting float to double loses nothing and
        // equality holds.
        EXPECT_EQ(mainWindow()->pixelScale(), double(good));
        ASSERT_FALSE(frame->resizes.empty());
        // With a width of 828, the factor 1.5 has to ask for 1242.
        EXPECT_EQ(frame->resizes.back().getWidth(), int32(std::lround(width * double(good))));
    }
    // One request for each change: the onSize call that the frame makes from inside resizeView
    // must not set off another.
    EXPECT_EQ(frame->resizes.size(), 3u);
    // The host's onSize at content scale leaves the instance's size as it was.
    EXPECT_EQ(wrapper()->getWindowWidth(), width);
    scale->release();
    // The test owns the frame and its addRef counts nothing, so the view is told to let go of it
    // while it still exists.
    view->setFrame(nullptr);
}

// Gives the instance a context without a run loop, so that the frame is the only place a loop can
// come from.
class EditorHostNoContextLoop : public EditorHost
{
protected:
    void SetUp() override { SetUpWith(false); }
};

TEST_F(EditorHostNoContextLoop, TakesTheRunLoopFromTheFrame)
{
    ASSERT_NE(makeView(), nullptr);
    // No loop anywhere: logged and refused, nothing built.
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_EQ(editor()->uiRoot(), nullptr);
    const std::vector<std::string> lines = logLines->take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Editor not attached: The host offers no run loop"),
              lines.end());

    // Now the frame answers the query for IRunLoop, and the same view can be attached after its
    // earlier refusal.
    frame = std::make_unique<CTestFrame>(true);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    ASSERT_EQ(attach(), kResultOk);
    EXPECT_NE(dynamic_cast<qrv::plat::HostRunLoop*>(qrv::plat::attachedRunLoop()), nullptr);
    EXPECT_GT(frame->loop.timerCount(), 0u);
    // The context offers no loop, so not even the instance's own timer is there, unlike in the
    // other fixture.
    EXPECT_EQ(context->timerCount(), 0u);
    pump();
    EXPECT_GT(mainWindow()->paintCount(), 0);

    view->removed();
    EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr);
    // Timers and event handlers must be gone before the frame is taken away, since its loop would
    // go on calling into a removed view.
    EXPECT_EQ(frame->loop.timerCount(), 0u);
    EXPECT_EQ(frame->loop.eventHandlerCount(), 0u);
    view->setFrame(nullptr);
}

// A host may end the instance before it removes the view. The view object outlives the instance
// here, since the test still holds its reference.
TEST_F(EditorHost, TerminateWhileAttachedDropsTheTree)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    ASSERT_EQ(component->terminate(), kResultOk);
    // Tells TearDown not to terminate a second time.
    terminated = true;
    EXPECT_TRUE(editor()->isInstanceGone());
    EXPECT_EQ(editor()->uiRoot(), nullptr);
    EXPECT_EQ(editor()->windowRenderer(), nullptr);
    EXPECT_TRUE(system->windows().empty());
    EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr);
    // The view reads as detached: calls answer without touching the instance's tree.
    EXPECT_EQ(view->onWheel(1.0f), kResultOk);
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    // With the instance gone, the same view cannot be attached again and no new one can be made.
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_EQ(controller->createView("editor"), nullptr);
    // The host's late removal is still answered with success although the tree went with the
    // instance.
    EXPECT_EQ(view->removed(), kResultOk);
}

// A view joins the list when it is made, not when it is attached, and leaves it with its last
// release. The second view was never attached, so releasing it without removed() is enough.
TEST_F(EditorHost, ReleasedViewLeavesTheInstanceList)
{
    ASSERT_NE(makeView(), nullptr);
    IPlugView* second = controller->createView("editor");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(wrapper()->getEditors().size(), 2u);
    second->release();
    EXPECT_EQ(wrapper()->getEditors().size(), 1u);
    releaseView();
    EXPECT_TRUE(wrapper()->getEditors().empty());
}

} // namespace

namespace
{

// Adds a readout to the live tree, gives it the key focus and sends keys through the view as a
// host does, then reads the text that came of them.
TEST_F(EditorHost, ForwardedKeysReachTheFocusedReadout)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* main = editor()->uiRoot()->findObject(qrv::CString("ui.main-window"));
    ASSERT_NE(main, nullptr);
    qrv::CAttrMap attrs;
    // The attributes are given as strings, as they would stand in a description. Without
    // is-focusable the readout could not be expected to take the focus.
    for (const auto& [key, value] :
         {std::pair{"placement", "overlay"}, std::pair{"width", "80"}, std::pair{"height", "20"},
          std::pair{"font-name", "shared::font.compact"}, std::pair{"ui-param-tag", "ui:ui-param"},
          std::pair{"ui-param-controller-tag", "ui:ui-param-controller"}, std::pair{"is-focusable", "true"}})
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(attrs, key), qrv::CAttrValue::ofString(qrv::CString(value)));
    qrv::CReadOut* readout = nullptr;
    ASSERT_EQ(main->createChild(&readout, qrv::CString("ui:readout"), qrv::CString("typed"), false, nullptr,
                                &attrs),
              nullptr);
    ASSERT_NE(readout, nullptr);
    pump();

    // Nothing focused: the host keeps its keys.
    EXPECT_EQ(view->onKeyDown('Q', 0, 0), kResultFalse);
    qrv::CWindowSharedData* shared = editor()->windowRenderer()->sharedData();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->setKeyFocus(readout, false), nullptr);
    // The focus is kept as the control's full name, not as a pointer.
    ASSERT_EQ(shared->keyFocusName, readout->getFullName());

    // Q is typed first, 7 with shift adds a second character and back deletes that one, so "Q"
    // remains. The key up is reported as used too, to match its key down.
    EXPECT_EQ(view->onKeyDown('Q', 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyUp('Q', 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown('7', 0, kModShiftBit), kResultTrue);
    EXPECT_EQ(view->onKeyDown(0, 1 /* back */, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown(0, 0, 0), kResultFalse) << "a key without a code is not used";
    pump();
    ASSERT_NE(readout->textWrapper, nullptr);
    // Fatal, because the next line takes the first paragraph.
    ASSERT_GT(readout->textWrapper->paragraphCount(), 0);
    EXPECT_EQ(qrv::qrvStringToUtf8(readout->textWrapper->paragraphs[0]->text), "Q");
}

} // namespace

namespace
{

// Damages the palette records once, then opens the editor with one bad scale after another on the
// same instance. DamagedStore below does the like with a new instance for each case.
TEST_F(EditorHost, DamagedSettingsNeverKeepTheEditorShut)
{
    struct SCase
    {
        const char* uiScale;
        double expected;
    };
    // A damaged scale falls back to 1; an absurd one stays within the renderer's range.
    const SCase cases[] = {{"0", 1.0}, {"abc", 1.0}, {"-3", 1.0}, {"nan", 1.0}, {"1e9", 4.0}, {"0.01", 0.25}};
    const uint32_t adat = qrv::qrvRecordId("adat");
    // Seven bytes are fewer than the 8 that the cache's version and entry count take.
    qrv::CArray<uint8_t> garbage;
    for (uint8_t b : {0xFFu, 0xFFu, 0xFFu, 0x7Fu, 1u, 2u, 3u})
        garbage.add(b);
    qrv::CAppData* local = qrv::qrvAppDataLocal();
    ASSERT_NE(local, nullptr);
    local->setData(qrv::CString("ui-palette-cache"), garbage, nullptr, adat);
    local->setData(qrv::CString("uicolor-palette"), garbage, nullptr, adat);
    for (const SCase& c : cases)
    {
        qrv::qrvAppDataSetString(local, qrv::CString("ui-scale"), qrv::CString(c.uiScale), nullptr);
        ASSERT_NE(makeView(), nullptr) << c.uiScale;
        EXPECT_EQ(editor()->visualScale(), c.expected) << c.uiScale;
        ViewRect rect;
        view->getSize(&rect);
        // At the bounds the width of 828 becomes 207 for a scale of 0.25 and 3312 for 4.
        EXPECT_EQ(rect.getWidth(), int32(std::lround(828 * c.expected))) << c.uiScale;
        ASSERT_EQ(attach(), kResultOk) << c.uiScale;
        pump(2);
        ASSERT_NE(mainWindow(), nullptr) << c.uiScale;
        // makeView overwrites the view pointer, so each round has to release its view before the
        // next one starts.
        releaseView();
    }
    // The store is shared by the whole process, so a plain scale and empty records are left for
    // the tests that follow.
    qrv::qrvAppDataSetString(local, qrv::CString("ui-scale"), qrv::CString("1.0"), nullptr);
    qrv::CArray<uint8_t> none;
    local->setData(qrv::CString("ui-palette-cache"), none, nullptr, adat);
    local->setData(qrv::CString("uicolor-palette"), none, nullptr, adat);
}

} // namespace

namespace
{

TEST_F(EditorHost, TwoAttachedViewsShareTheRunLoopUntilTheLastIsRemoved)
{
    ASSERT_NE(makeView(), nullptr);
    // Kept in a local pointer, because a second makeView would replace the fixture's view and
    // TearDown would never release the first.
    IPlugView* second = controller->createView("editor");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_EQ(attach(second), kResultOk);
    qrv::plat::RunLoop* loop = qrv::plat::attachedRunLoop();
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(system->windows().size(), 2u);

    ASSERT_EQ(view->removed(), kResultOk);
    // The same loop object has to survive, not an equal new one, as the second view is still
    // registered with it.
    EXPECT_EQ(qrv::plat::attachedRunLoop(), loop);
    EXPECT_EQ(system->windows().size(), 1u);
    // One window is left, so index 0 is now the second view's. Invalidating it and seeing it
    // painted shows that the loop still serves that view.
    const int painted = system->windows()[0]->paintCount();
    system->windows()[0]->invalidate(qrv::plat::Rect{0, 0, 10, 10});
    pump();
    EXPECT_GT(system->windows()[0]->paintCount(), painted);

    ASSERT_EQ(second->removed(), kResultOk);
    EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr);
    // The fixture knows nothing of this view, so the test releases it here.
    second->release();
}

} // namespace

namespace
{

/// One record of the user's stores: where it lives and its type.
struct SStoredRecord
{
    const char* name;
    bool global;
    uint32_t type;

    // The casts give both arms one type, as the two accessors need not return the same one.
    qrv::CAppData* store() const
    {
        return global ? static_cast<qrv::CAppData*>(qrv::qrvAppDataGlobal())
                      : static_cast<qrv::CAppData*>(qrv::qrvAppDataLocal());
    }
    // Returns an independent copy, which stays valid whatever is written to the store later.
    std::vector<uint8_t> read() const
    {
        qrv::CArray<uint8_t> bytes;
        store()->getData(qrv::CString(name), bytes, type, true);
        return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.count());
    }
    // Zero for asType means the record's own type; another value stores good bytes under a wrong
    // type. A failed write is reported under the record's name, but the ASSERT leaves only this
    // method, not the calling test.
    void write(const std::vector<uint8_t>& bytes, uint32_t asType = 0) const
    {
        qrv::CArray<uint8_t> data;
        for (uint8_t b : bytes)
            data.add(b);
        ASSERT_TRUE(store()->setData(qrv::CString(name), data, nullptr, asType != 0 ? asType : type)) << name;
    }
};

// The test tells these objects apart by address, so there has to be one of each and the list must
// point at them instead of holding copies.
const SStoredRecord kPaletteCache{"ui-palette-cache", false, qrv::qrvRecordId("adat")};
const SStoredRecord kScheme{"uicolor-palette", false, qrv::qrvRecordId("adat")};
const SStoredRecord kSchemeName{"uicolor-name", false, qrv::qrvRecordId("dstr")};
const SStoredRecord kColorPresets{"uicolor-presets", true, qrv::qrvRecordId("alst")};
const SStoredRecord kUserColorPresets{"uicolor-presets-user", true, qrv::qrvRecordId("alst")};

/// A fresh instance for each damaged store: what the instance and the editor read at their start
/// is the damaged record, not a copy made before it.
class DamagedStore : public EditorHost
{
protected:
    // Afterwards component, controller, context and log are all new. Pointers taken earlier into
    // the old instance or its tree must not be used any more.
    void reopen()
    {
        TearDown();
        SetUp();
    }
};

TEST_F(DamagedStore, TheEditorStillOpensAndItsSizeStaysBounded)
{
    // The order ties this list to keep.records: entry i of one belongs to entry i of the other.
    const SStoredRecord* all[] = {&kPaletteCache, &kScheme, &kSchemeName, &kColorPresets, &kUserColorPresets};
    // The store outlives the test: what it held comes back however the test ends.
    struct SKeep
    {
        std::vector<std::vector<uint8_t>> records;
        std::string scale;
        const SStoredRecord* const* all;
        size_t count;
        // A destructor, because a failing ASSERT returns from the middle of the test body and
        // would skip clean-up code at its end.
        ~SKeep()
        {
            for (size_t i = 0; i < count; ++i)
                all[i]->write(records[i]);
            qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale"),
                                     qrv::CString(scale.c_str()), nullptr);
        }
    } keep{{}, {}, all, std::size(all)};
    for (const SStoredRecord* r : all)
        keep.records.push_back(r->read());
    // A store without a scale gives "1.0", so there is a usable value to put back.
    keep.scale = qrv::qrvStringToUtf8(
        qrv::qrvAppDataGetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale"), qrv::CString("1.0")));

    // Whole records as this editor writes them, to be cut short below.
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    auto* palette =
        dynamic_cast<qrv::CDynamicPalette*>(editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->storeScheme(), nullptr);
    palette->isCacheDirty = true;
    palette->saveCache();
    const std::vector<uint8_t> scheme = kScheme.read();
    const std::vector<uint8_t> cache = kPaletteCache.read();
    // More than 16 bytes leaves at least 8 in each half, and makes the indexing of the first four
    // cache bytes below valid.
    ASSERT_GT(scheme.size(), 16u);
    ASSERT_GT(cache.size(), 16u);
    auto half = [](const std::vector<uint8_t>& whole)
    { return std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)); };
    const std::vector<uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    // A known version and an entry count far beyond the bytes.
    const std::vector<uint8_t> hugeCount = {cache[0], cache[1], cache[2], cache[3], 0xFF, 0xFF, 0xFF, 0xFF};

    // The records are damaged together before one opening, and asType applies to all of them. The
    // scale field is the one expected for the text in uiScale.
    struct SCase
    {
        const char* what;
        std::vector<std::pair<const SStoredRecord*, std::vector<uint8_t>>> records;
        const char* uiScale;
        double scale;
        uint32_t asType = 0;
    };
    // Each damage is paired with a scale setting, so that the fallback to 1 and the bound of 4 are
    // met together with broken records and not only alone.
    const SCase cases[] = {
        {"cache garbage", {{&kPaletteCache, garbage}}, "0", 1.0},
        {"cache cut short", {{&kPaletteCache, half(cache)}}, "1e9", 4.0},
        {"cache count", {{&kPaletteCache, hugeCount}}, "abc", 1.0},
        {"scheme garbage", {{&kScheme, garbage}}, "abc", 1.0},
        {"scheme cut short", {{&kScheme, half(scheme)}}, "0", 1.0},
        {"scheme empty", {{&kScheme, {}}}, "1.5", 1.5},
        {"scheme of another type", {{&kScheme, scheme}}, "1", 1.0, qrv::qrvRecordId("alst")},
        {"scheme name garbage", {{&kSchemeName, garbage}}, "1e9", 4.0},
        {"colour presets garbage", {{&kColorPresets, garbage}, {&kUserColorPresets, garbage}}, "0", 1.0},
        {"everything at once",
         {{&kPaletteCache, half(cache)},
          {&kScheme, half(scheme)},
          {&kSchemeName, garbage},
          {&kColorPresets, half(scheme)},
          {&kUserColorPresets, garbage}},
         "1e9",
         4.0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The old view is closed before the damage is written, since closing may write its own
        // records over it. When reopen then tears down, there is no view left to do so.
        releaseView();
        for (const auto& [record, bytes] : c.records)
            record->write(bytes, c.asType);
        qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale"), qrv::CString(c.uiScale),
                                 nullptr);
        // The damage is in place by now, so the new instance meets it from its very first read.
        reopen();

        ASSERT_NE(makeView(), nullptr);
        ViewRect rect;
        ASSERT_EQ(view->getSize(&rect), kResultOk);
        // The main window's 828 x 284 units at the stored scale, or at its bound.
        EXPECT_EQ(rect.getWidth(), int32(std::lround(828 * c.scale)));
        EXPECT_EQ(rect.getHeight(), int32(std::lround(284 * c.scale)));
        ASSERT_EQ(attach(), kResultOk);
        pump();
        qrv::plat::HeadlessWindow* window = mainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_GT(window->paintCount(), 0);
        // Painted throughout: the colours resolved although their stored forms were damaged.
        const std::vector<uint8_t>& pixels = window->framebuffer().framebuffer();
        size_t black = 0;
        // Four bytes a pixel, of which the first three are tested; the fourth does not count
        // towards black.
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            black += pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0;
        // Fewer than one pixel in fifty. At scale 1 the window has 828 * 284 = 235152 pixels, so
        // the black ones must stay below 4703.
        EXPECT_LT(black, pixels.size() / 4 / 50);
        // Closing writes back only records it can write whole.
        logLines->take();
        releaseView();
        // The log was emptied just before the release, so these lines come from closing alone.
        const std::vector<std::string> closing = logLines->take();
        // The message after the check is evaluated only when it fails, that is, when there is a
        // first line to show.
        EXPECT_TRUE(closing.empty()) << closing.front();
    }

    // With the other records whole again, what the editors wrote back opens without an error.
    for (size_t i = 0; i < std::size(all); ++i)
        all[i]->write(all[i] == &kScheme ? scheme : keep.records[i]);
    qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale"), qrv::CString("1"), nullptr);
    reopen();
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    // Two kinds of line are expected on a good opening: timings, known by " time" and " s @ ", and
    // those that begin with "Open window on: ", which is what rfind with position 0 tests.
    // Anything else counts as an error.
    for (const std::string& line : logLines->take())
        EXPECT_TRUE((line.find(" time") != std::string::npos && line.find(" s @ ") != std::string::npos) ||
                    line.rfind("Open window on: ", 0) == 0)
            << line;
}

} // namespace

namespace
{

// A host may remove the view at any moment: with the cursor hidden by a drag, the cursor must come
// back, though the window system lives on for other views.
TEST_F(EditorHost, RemovedWhileADragHidesTheCursorShowsItAgain)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    // What a knob drag does to the cursor.
    auto* shared = dynamic_cast<qrv::CWindowSharedData*>(
        editor()->uiRoot()->findObject(qrv::CString("ui.window-shared-data")));
    ASSERT_NE(shared, nullptr);
    shared->showCursor(false);
    EXPECT_EQ(system->cursorHideCount(), 1);

    ASSERT_EQ(view->removed(), kResultOk);
    // The hide count belongs to the window system, which lives on after the view, so a hide left
    // over from the drag would keep the cursor hidden with no control left to bring it back.
    EXPECT_EQ(system->cursorHideCount(), 0);
    EXPECT_TRUE(system->windows().empty());
}

// The parameter connection's poll rests while nothing waits for it; the instance's timer wakes it
// for what the host or the audio side queued, and lets it rest again once that was fetched.
// The first frame shows the parameters: the answers the instance gave while the tree was built are
// in before the host's loop turns once, and none waits for the poll timer.
TEST_F(EditorHost, AttachLeavesEveryBridgeAnsweredBeforeTheFirstTurn)
{
    // Nothing may be pumped between attach and the walk, because a turn of the loop could fetch
    // late answers and hide the delay this test is looking for.
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    // Walks the whole tree with a stack of its own instead of recursion; the order of the visits
    // does not matter.
    std::vector<qrv::CObject*> pending{editor()->uiRoot()};
    int bridges = 0;
    while (!pending.empty())
    {
        qrv::CObject* object = pending.back();
        pending.pop_back();
        if (auto* bridge = dynamic_cast<qrv::CParamBridge*>(object))
        {
            ++bridges;
            // A bridge without info has not had its answer yet; the full name tells which one it
            // is.
            EXPECT_NE(bridge->info(), nullptr) << qrv::qrvStringToUtf8(bridge->getFullName());
        }
        for (qrv::CObject* child : object->children())
            pending.push_back(child);
    }
    // Makes sure that the walk met bridges at all, as the check inside the loop says nothing when
    // there are none.
    EXPECT_GT(bridges, 1);
    auto* connector = dynamic_cast<qrv::CParamInterfaceClientConnectorUni*>(
        editor()->uiRoot()->findObject(qrv::CString("ui.interface-client-connector")));
    ASSERT_NE(connector, nullptr);
    ASSERT_NE(connector->baseConnector(), nullptr);
    // Zero or less counts as nothing waiting for this client.
    EXPECT_LE(connector->baseConnector()->queuedCount(connector->clientNumber()), 0);
}

// Calls onHostTimer by hand at each stage, so the result does not depend on how much time has
// passed. The stages are an empty queue, a queued change, the fetch and the empty queue again.
TEST_F(EditorHost, TheInstanceTimerWakesTheParameterPollOnlyForQueuedMessages)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    auto* connector = dynamic_cast<qrv::CParamInterfaceClientConnectorUni*>(
        editor()->uiRoot()->findObject(qrv::CString("ui.interface-client-connector")));
    ASSERT_NE(connector, nullptr);
    auto* poll = dynamic_cast<qrv::CUpdateTimer*>(connector->pollTimer());
    ASSERT_NE(poll, nullptr);
    qrv::CParamInterfaceBaseConnectorUni* base = connector->baseConnector();
    ASSERT_NE(base, nullptr);
    // A lambda, so that each check asks for the count afresh.
    const auto queued = [&] { return base->queuedCount(connector->clientNumber()); };

    ASSERT_LE(queued(), 0);
    editor()->onHostTimer();
    EXPECT_TRUE(poll->isResting());
    Vst::ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(0, info), kResultOk);
    // Sets the value as a host would, which queues a message for the editor's client.
    ASSERT_EQ(controller->setParamNormalized(info.id, 0.25), kResultOk);
    // Fatal, because without a queued message the waking below would prove nothing.
    ASSERT_GT(queued(), 0);
    editor()->onHostTimer();
    EXPECT_FALSE(poll->isResting());
    // The awake poll gets its turns here and fetches the message, after which the next host timer
    // call may put it to rest.
    pump();
    EXPECT_LE(queued(), 0);
    editor()->onHostTimer();
    EXPECT_TRUE(poll->isResting());
}

} // namespace
