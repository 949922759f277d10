// The editor on a real X server, driven as a user drives it: XTest moves the pointer and types, the
// product's instance runs in process, and each control is found in the editor tree and pointed at
// where the X server shows it. Runs under Xvfb (CTest entry qrv_editor_x11_input); skipped without a
// display.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EditorTestSupport.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CKnob.h"
#include "host/HostProcessData.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tools/png/QrvPng.h"

// Xlib's macros (None, Status, Bool) last, after the framework's and the test library's headers.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Steinberg;
using namespace edtest;

namespace
{

/// Depth first, the first object below `object` named `name`.
qrv::CObject* findNamed(qrv::CObject* object, const char* name)
{
    for (int32_t i = 0; object != nullptr && i < object->children().count(); ++i)
    {
        qrv::CObject* child = object->children()[i];
        if (qrv::qrvStringToUtf8(child->getName()) == name) return child;
        if (qrv::CObject* found = findNamed(child, name)) return found;
    }
    return nullptr;
}

void collectKnobs(qrv::CObject* o, std::vector<qrv::CKnob*>& out)
{
    if (auto* knob = dynamic_cast<qrv::CKnob*>(o)) out.push_back(knob);
    for (int32_t i = 0; i < o->children().count(); ++i)
        collectKnobs(o->children()[i], out);
}

/// The main window's knob of a parameter ("outgain" for "ui.outgain-bridge") and element.
qrv::CKnob* knobOf(qrv::CObject* root, const char* param, int element)
{
    std::vector<qrv::CKnob*> knobs;
    collectKnobs(root->findObject(qrv::CString("ui.main-window")), knobs);
    const std::string bridge = std::string("ui.") + param + "-bridge";
    for (qrv::CKnob* k : knobs)
        if (qrv::qrvStringToUtf8(k->getAttrString("bridge")) == bridge && k->getAttrInt("element") == element)
            return k;
    return nullptr;
}

/// The window's root views below object: popups and helper windows.
void collectWindowRoots(qrv::CObject* object, std::vector<qrv::CView*>& roots)
{
    for (int32_t i = 0; i < object->children().count(); ++i)
    {
        qrv::CObject* child = object->children()[i];
        if (auto* v = dynamic_cast<qrv::CView*>(child); v != nullptr && v->getAttrBoolC("is-root-view"))
            roots.push_back(v);
        collectWindowRoots(child, roots);
    }
}

/// The number at the start of a readout's text ("-3.5 dB" gives -3.5).
double leadingNumber(const std::string& text)
{
    try
    {
        return std::stod(text);
    }
    catch (...)
    {
        return std::nan("");
    }
}

double rmsDb(const std::vector<double>& x, size_t last)
{
    double sum = 0.0;
    for (size_t i = x.size() - last; i < x.size(); ++i)
        sum += x[i] * x[i];
    return 10.0 * std::log10(std::max(sum / double(last), 1e-30));
}

class EditorX11Input : public EditorHost
{
protected:
    void SetUp() override
    {
        EditorHost::SetUp();
        if (HasFatalFailure()) return;
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
        {
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_editor_x11_input runs this under Xvfb)";
        }
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(m_display, &event, &error, &major, &minor));
        parkPointer();
        m_parent = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 2200, 1000, 0, 0, 0);
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
    }
    void TearDown() override
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            processor->release();
            processor = nullptr;
        }
        EditorHost::TearDown();
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_parent);
        XCloseDisplay(m_display);
    }

    /// From here on the editor opens an X11 window system of its own when attached.
    void leaveHeadless() { qrv::plat::installWindowSystem(nullptr); }

    tresult attachX11()
    {
        return view->attached(reinterpret_cast<void*>(uintptr_t(m_parent)), "X11EmbedWindowID");
    }

    /// Turns the host's loop until done holds, for at most about five seconds.
    bool serve(const std::function<bool()>& done, int turns = 1000)
    {
        for (int i = 0; i < turns; ++i)
        {
            XSync(m_display, False);
            context->runOnce();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void turns(int count)
    {
        serve([] { return false; }, count);
    }

    /// Releases every button and moves the pointer to a corner. An earlier client of the display may
    /// have left a button held; while one is, a click's implicit grab outlasts its release and the
    /// next click goes to the same window instead of a popup.
    void parkPointer()
    {
        unsigned char map[256];
        const int buttons = XGetPointerMapping(m_display, map, int(sizeof map));
        for (int b = 1; b <= buttons; ++b)
            XTestFakeButtonEvent(m_display, unsigned(b), False, CurrentTime);
        XTestFakeMotionEvent(m_display, -1, DisplayWidth(m_display, DefaultScreen(m_display)) - 1,
                             DisplayHeight(m_display, DefaultScreen(m_display)) - 1, CurrentTime);
        XSync(m_display, False);
    }
    void moveTo(const XPoint& p)
    {
        XTestFakeMotionEvent(m_display, -1, p.x, p.y, CurrentTime);
        XSync(m_display, False);
        turns(3);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XSync(m_display, False);
        turns(3);
    }
    void click(const XPoint& p)
    {
        moveTo(p);
        button(true);
        button(false);
    }
    void doubleClick(const XPoint& p)
    {
        moveTo(p);
        for (int i = 0; i < 2; ++i)
        {
            XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
            XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        }
        XSync(m_display, False);
        turns(3);
    }
    /// Presses and releases a key by keysym, with Shift when the symbol needs it.
    void tap(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        ASSERT_NE(code, 0) << "no keycode for " << sym;
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != sym;
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        if (shifted) XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XSync(m_display, False);
        turns(2);
    }

    /// Where the X server shows a spot of a view, given as fractions of its size, in root pixels.
    XPoint onScreen(qrv::CView* v, double fx = 0.5, double fy = 0.5)
    {
        qrv::CWindowRenderer* renderer = v->getWindowRenderer();
        if (renderer == nullptr || renderer->nativeWindow() == nullptr) return {-1, -1};
        qrv::plat::PlatWindow* native = renderer->nativeWindow();
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, Window(native->nativeId()), DefaultRootWindow(m_display), 0, 0, &x,
                              &y, &child);
        const qrv::SViewAreaRect& r = v->viewArea()->totalRect();
        const double k = native->pixelScale() / v->viewArea()->windowScale();
        return {short(x + std::lround((r.x + r.width * fx) * k)),
                short(y + std::lround((r.y + r.height * fy) * k))};
    }

    std::vector<Window> childrenOf(Window w)
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, w, &root, &parent, &list, &count) != 0 && list != nullptr)
            out.assign(list, list + count);
        if (list != nullptr) XFree(list);
        return out;
    }
    bool isViewable(Window w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_display, w, &a) != 0 && a.map_state == IsViewable;
    }
    XWindowAttributes attributesOf(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        return a;
    }

    std::string attr(const char* path, const char* name)
    {
        qrv::CObject* o = editor()->uiRoot()->findObject(qrv::CString(path));
        return o == nullptr ? "<none>" : qrv::qrvStringToUtf8(o->getAttrStringC(name));
    }
    /// The root view of the popup or window that `opener` opened, or null.
    qrv::CView* popupOf(qrv::CObject* opener)
    {
        std::vector<qrv::CView*> roots;
        if (opener != nullptr) collectWindowRoots(opener, roots);
        return roots.empty() ? nullptr : roots.front();
    }
    /// The X window of a window's root view, once the back end made it.
    Window xWindowOf(qrv::CView* root)
    {
        qrv::CWindowRenderer* r = root != nullptr ? root->getWindowRenderer() : nullptr;
        return r != nullptr && r->nativeWindow() != nullptr ? Window(r->nativeWindow()->nativeId()) : 0;
    }

    double audioValue(const char* param, uint32_t element)
    {
        return EditorHost::audioValue(param, 0, element);
    }
    /// The host's view of an exported parameter, found by its title; -1 when there is none.
    double exportedValue(const char16_t* title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk &&
                std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title)
                return controller->getParamNormalized(info.id);
        }
        return -1.0;
    }

    void startAudio()
    {
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        ASSERT_NE(processor, nullptr);
        Vst::SpeakerArrangement stereo = 0x3;
        ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
    /// One block of a sine of `hz` at -20 dBFS on both channels; keeps the left output.
    void processBlock(double hz)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double v = 0.1 * std::sin(2.0 * M_PI * hz * double(played + i) / kRate);
            data.setSample(false, 0, 0, i, v);
            data.setSample(false, 0, 1, i, v);
        }
        ASSERT_EQ(processor->process(data.prepare(kBlock)), kResultOk);
        for (int i = 0; i < kBlock; ++i)
            outL.push_back(data.sample(true, 0, 0, i));
        played += kBlock;
    }

    Display* m_display = nullptr;
    Window m_parent = 0;
    Vst::IAudioProcessor* processor = nullptr;
    qrv::host::CHostProcessData data{false, {2}, {2}, kBlock};
    int64_t played = 0;
    std::vector<double> outL;
};

// A drag on the low band's output gain while audio runs: the sine in that band comes out louder by
// what the knob's readout says, and the host hears one gesture, all on its main thread.
TEST_F(EditorX11Input, ADragOnABandsOutputGainChangesItsLevelByTheShownDecibels)
{
    ASSERT_NE(makeView(), nullptr);
    leaveHeadless();
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    qrv::CKnob* knob = knobOf(editor()->uiRoot(), "outgain", 0);
    ASSERT_NE(knob, nullptr);
    auto* readout = dynamic_cast<qrv::CTextView*>(knob->findChild(qrv::CString("readout")));
    ASSERT_NE(readout, nullptr);
    auto shown = [&] { return qrv::qrvStringToUtf8(readout->textWrapper->paragraphAt(0).text); };

    startAudio();
    constexpr double kHz = 50.0; // far below the 700 Hz crossover
    for (int b = 0; b < 50; ++b)
        processBlock(kHz);
    const double levelBefore = rmsDb(outL, size_t(kRate / 4));
    const std::string shownBefore = shown();

    // The audio thread goes on at its own pace while the main thread drags.
    handler.clear();
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            while (running.load())
            {
                processBlock(kHz);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    const double cx = knob->getAttrDouble("center-x"), cy = knob->getAttrDouble("center-y");
    const XPoint start = onScreen(knob, cx, cy);
    moveTo(start);
    button(true);
    for (int dy = 1; dy <= 15; ++dy)
        moveTo({start.x, short(start.y - 2 * dy)});
    button(false);
    turns(10);
    running = false;
    audio.join();

    for (int b = 0; b < 50; ++b)
        processBlock(kHz);
    const double levelAfter = rmsDb(outL, size_t(kRate / 4));
    const std::string shownAfter = shown();
    const double shownChange = leadingNumber(shownAfter) - leadingNumber(shownBefore);
    EXPECT_GT(shownChange, 1.0) << shownBefore << " -> " << shownAfter;
    // The readout rounds to a tenth; the audio side's gain (linear) is what the level follows.
    const double gainDb = 20.0 * std::log10(audioValue("plugin.modMain.modPelorix.outgain", 0));
    EXPECT_NEAR(gainDb, leadingNumber(shownAfter), 0.05);
    EXPECT_NEAR(levelAfter - levelBefore, gainDb, 0.02);
    EXPECT_NEAR(levelAfter - levelBefore, shownChange, 0.07) << shownBefore << " -> " << shownAfter;

    const std::vector<qrv::host::SHandlerCall> calls = handler.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, qrv::host::EHandlerCall::beginEdit);
    EXPECT_EQ(calls.back().kind, qrv::host::EHandlerCall::endEdit);
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].kind, qrv::host::EHandlerCall::performEdit) << i;
    for (const qrv::host::SHandlerCall& c : calls)
        EXPECT_EQ(c.id, calls.front().id);
    EXPECT_EQ(handler.callsOffThread(std::this_thread::get_id()), 0u);
    EXPECT_NEAR(calls[calls.size() - 2].value, controller->getParamNormalized(Vst::ParamID(calls.front().id)),
                1e-9);
}

// A value typed into a knob readout's edit box sets the parameter: typed on the X server after the
// click that opened the box gave the editor the key focus, and forwarded by a host that keeps the
// focus itself. A click on the preset name opens its edit box the same way.
TEST_F(EditorX11Input, AValueTypedIntoAReadoutsEditBoxSetsTheParameter)
{
    ASSERT_NE(makeView(), nullptr);
    leaveHeadless();
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    const struct
    {
        const char* param;
        int element;
        bool forwarded;
        const char* typed;
        double expectedDb;
    } cases[] = {
        {"outgain", 1, false, "-3.5", -3.5},
        {"outgain", 0, true, "4.25", 4.25},
        {"dgtl-pregain", 1, true, "-7", -7.0},
    };
    const auto openBox = [&](qrv::CTextView* readout)
    {
        click(onScreen(readout));
        return serve(
            [&]
            {
                auto* box = dynamic_cast<qrv::CTextView*>(
                    findNamed(readout->findChild(qrv::CString("temp-editbox")), "readout"));
                return box != nullptr && box->isEditing;
            });
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.param << " " << c.element << (c.forwarded ? " forwarded" : " XTest"));
        qrv::CKnob* knob = knobOf(editor()->uiRoot(), c.param, c.element);
        ASSERT_NE(knob, nullptr);
        auto* readout = dynamic_cast<qrv::CTextView*>(knob->findChild(qrv::CString("readout")));
        ASSERT_NE(readout, nullptr);
        const std::string param = std::string("plugin.modMain.modPelorix.") + c.param;
        const auto valueDb = [&]
        { return 20.0 * std::log10(audioValue(param.c_str(), uint32_t(c.element))); };
        ASSERT_GT(std::fabs(valueDb() - c.expectedDb), 0.1);

        ASSERT_TRUE(openBox(readout)) << "a click on the readout opens its edit box";
        qrv::plat::PlatWindow* native = readout->getWindowRenderer()->nativeWindow();
        if (!c.forwarded)
        {
            ASSERT_TRUE(serve([&] { return native->hasKeyFocus(); }))
                << "the click gave the editor the focus";
            tap(XK_End);
            for (int i = 0; i < 12; ++i)
                tap(XK_BackSpace);
            for (const char* ch = c.typed; *ch != 0; ++ch)
                tap(*ch == '-' ? XK_minus : *ch == '.' ? XK_period : KeySym(XK_0 + (*ch - '0')));
            tap(XK_Return);
        }
        else
        {
            // The host holds the X focus and hands keys over through the view.
            XSetInputFocus(m_display, m_parent, RevertToParent, CurrentTime);
            XSync(m_display, False);
            turns(3);
            const auto key = [&](char16 ch, int16 code)
            {
                EXPECT_EQ(view->onKeyDown(ch, code, 0), kResultTrue) << int(ch) << " " << code;
                view->onKeyUp(ch, code, 0);
                turns(1);
            };
            key(0, 9); // End
            for (int i = 0; i < 12; ++i)
                key(0, 1); // Back
            for (const char* ch = c.typed; *ch != 0; ++ch)
                key(char16(*ch), 0);
            key(0, 4); // Return
        }
        EXPECT_TRUE(serve([&] { return std::fabs(valueDb() - c.expectedDb) < 1e-6; })) << valueDb();
        EXPECT_TRUE(serve([&] { return readout->findChild(qrv::CString("temp-editbox")) == nullptr; }));
        EXPECT_NEAR(leadingNumber(qrv::qrvStringToUtf8(readout->textWrapper->paragraphAt(0).text)),
                    c.expectedDb, 0.051);
    }

    // The preset name, once its selector shows: Escape leaves the name as it was.
    qrv::CObject* shown = editor()->uiRoot()->findObject(qrv::CString("ui.global-data.show-preset-selector"));
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->setAttributeText(qrv::CString("show-preset-selector"), qrv::CString("true"), true),
              nullptr);
    turns(10);
    auto* presetName =
        dynamic_cast<qrv::CTextView*>(findNamed(findNamed(editor()->uiRoot(), "preset-name"), "readout"));
    ASSERT_NE(presetName, nullptr);
    const std::string name = qrv::qrvStringToUtf8(presetName->textWrapper->paragraphAt(0).text);
    ASSERT_TRUE(openBox(presetName));
    ASSERT_TRUE(serve([&] { return presetName->getWindowRenderer()->nativeWindow()->hasKeyFocus(); }));
    tap(XK_x);
    tap(XK_Escape);
    EXPECT_TRUE(serve([&] { return presetName->findChild(qrv::CString("temp-editbox")) == nullptr; }));
    EXPECT_EQ(qrv::qrvStringToUtf8(presetName->textWrapper->paragraphAt(0).text), name);
    ASSERT_EQ(shown->setAttributeText(qrv::CString("show-preset-selector"), qrv::CString("false"), true),
              nullptr);
}

class EditorX11Lists : public EditorX11Input
{
protected:
    void TearDown() override
    {
        // The stored size would open every later view of this process larger.
        qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale"), qrv::CString("1.0"),
                                 nullptr);
        qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("ui-scale2"), qrv::CString("1.0"),
                                 nullptr);
        EditorX11Input::TearDown();
    }
    /// Clicks the row of an open popup list whose text starts with `prefix`, or row `index` when
    /// prefix is null. False when the popup has no such row.
    bool pickRow(qrv::CView* popup, const char* prefix, int32_t index = -1)
    {
        auto* list = dynamic_cast<qrv::CTextView*>(findNamed(popup, "list"));
        if (list == nullptr || list->textWrapper == nullptr) return false;
        qrv::CTextWrapper& text = *list->textWrapper;
        for (int32_t i = 0; prefix != nullptr && i < text.paragraphCount(); ++i)
            if (qrv::qrvStringToUtf8(text.paragraphAt(i).text).find(prefix) != std::string::npos) index = i;
        if (index < 0 || index >= text.paragraphCount()) return false;
        const qrv::STextParagraph& row = text.paragraphAt(index);
        const qrv::SViewAreaRect& r = list->viewArea()->totalRect();
        click(onScreen(list, 0.5, (row.top + row.height / 2) / r.height));
        return true;
    }
};

// Picking 125% in the settings window's scale drop-down stores the size, and the host's next view
// of the instance opens at it.
TEST_F(EditorX11Lists, PickingAScaleInTheSettingsDropDownOpensTheNextViewAtThatSize)
{
    ASSERT_NE(makeView(), nullptr);
    ViewRect base{};
    ASSERT_EQ(view->getSize(&base), kResultOk);
    leaveHeadless();
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    qrv::CObject* settingsButton =
        editor()->uiRoot()->findObject(qrv::CString("ui.main-window.background.title.settings"));
    ASSERT_NE(settingsButton, nullptr);
    click(onScreen(static_cast<qrv::CView*>(settingsButton)));
    qrv::CView* settings = nullptr;
    ASSERT_TRUE(serve(
        [&]
        {
            settings = popupOf(settingsButton);
            return settings != nullptr && xWindowOf(settings) != 0 && isViewable(xWindowOf(settings));
        }));
    turns(10);
    const std::string path =
        qrv::qrvStringToUtf8(settings->getFullName()) + ".background.display.ui-scale-selector2.button";
    auto* dropDown = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString(path.c_str())));
    ASSERT_NE(dropDown, nullptr);
    click(onScreen(dropDown));
    qrv::CView* list = nullptr;
    ASSERT_TRUE(serve(
        [&]
        {
            list = popupOf(dropDown);
            return list != nullptr && xWindowOf(list) != 0 && isViewable(xWindowOf(list));
        }));
    turns(10);
    ASSERT_TRUE(pickRow(list, "125%"));
    EXPECT_TRUE(serve([&] { return leadingNumber(attr("ui.local-data.ui-scale", "ui-scale")) == 1.25; }))
        << attr("ui.local-data.ui-scale", "ui-scale");
    EXPECT_TRUE(serve([&] { return popupOf(dropDown) == nullptr; })) << "the pick closes the list";

    ASSERT_EQ(view->removed(), kResultOk);
    view->release();
    view = nullptr;
    ASSERT_NE(makeView(), nullptr);
    ViewRect larger{};
    ASSERT_EQ(view->getSize(&larger), kResultOk);
    EXPECT_EQ(larger.getWidth(), std::lround(base.getWidth() * 1.25));
    EXPECT_EQ(larger.getHeight(), std::lround(base.getHeight() * 1.25));
    ASSERT_EQ(attachX11(), kResultOk);
    turns(10);
    const std::vector<Window> shown = childrenOf(m_parent);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(attributesOf(shown[0]).width, larger.getWidth());
    EXPECT_EQ(attributesOf(shown[0]).height, larger.getHeight());
}

// Picking a row of the history popup moves the undo position there: one step back undoes the last
// change and keeps the one before.
TEST_F(EditorX11Lists, PickingARowOfTheHistoryPopupMovesTheUndoPosition)
{
    ASSERT_NE(makeView(), nullptr);
    leaveHeadless();
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    qrv::CObject* root = editor()->uiRoot();
    auto* lowMute = dynamic_cast<qrv::CView*>(findNamed(findNamed(root, "band-low"), "outmute"));
    auto* highMute = dynamic_cast<qrv::CView*>(findNamed(findNamed(root, "band-high"), "outmute"));
    ASSERT_NE(lowMute, nullptr);
    ASSERT_NE(highMute, nullptr);
    ASSERT_EQ(exportedValue(u"OMuteL"), 0.0);
    ASSERT_EQ(exportedValue(u"OMuteH"), 0.0);
    click(onScreen(lowMute));
    ASSERT_TRUE(serve([&] { return exportedValue(u"OMuteL") == 1.0; }));
    click(onScreen(highMute));
    ASSERT_TRUE(serve([&] { return exportedValue(u"OMuteH") == 1.0; }));

    auto* select = dynamic_cast<qrv::CView*>(findNamed(findNamed(root, "history"), "button-select"));
    ASSERT_NE(select, nullptr);
    const int32_t position = select->getAttrInt("selected-item");
    ASSERT_GE(position, 2);
    click(onScreen(select));
    qrv::CView* list = nullptr;
    ASSERT_TRUE(serve(
        [&]
        {
            list = popupOf(select);
            return list != nullptr && xWindowOf(list) != 0 && isViewable(xWindowOf(list));
        }));
    turns(10);
    ASSERT_TRUE(pickRow(list, nullptr, position - 1));
    EXPECT_TRUE(serve([&] { return exportedValue(u"OMuteH") == 0.0; }));
    EXPECT_EQ(exportedValue(u"OMuteL"), 1.0);
    EXPECT_EQ(select->getAttrInt("selected-item"), position - 1);
    EXPECT_TRUE(serve([&] { return popupOf(select) == nullptr; }));
}

// Content scale 1 to 2 while the editor is open: the view asks the host's frame for the larger size
// and the X window shows what the editor paints headless at 2.
TEST_F(EditorX11Input, ContentScaleTwoWhileOpenAsksTheFrameAndRedrawsAtTwo)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultTrue);
    pump(6);
    qrv::plat::CHeadlessSurface& surface = mainWindow()->framebuffer();
    const int width = surface.width(), height = surface.height();
    const std::vector<uint8_t> headless = surface.framebuffer();
    ASSERT_EQ(view->removed(), kResultOk);
    ASSERT_EQ(scale->setContentScaleFactor(1.0f), kResultTrue);

    frame = std::make_unique<CTestFrame>(false);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    leaveHeadless();
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    ASSERT_EQ(childrenOf(m_parent).size(), 1u);
    const Window child = childrenOf(m_parent)[0];
    const XWindowAttributes one = attributesOf(child);
    EXPECT_EQ(one.width * 2, width);
    EXPECT_EQ(one.height * 2, height);

    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultTrue);
    ASSERT_EQ(frame->resizes.size(), 1u);
    EXPECT_EQ(frame->resizes[0].getWidth(), width);
    EXPECT_EQ(frame->resizes[0].getHeight(), height);
    ASSERT_TRUE(
        serve([&] { return attributesOf(child).width == width && attributesOf(child).height == height; }));
    turns(30);

    XImage* image = XGetImage(m_display, child, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const auto channel = [](unsigned long pixel, unsigned long mask)
    {
        const int shift = std::countr_zero(mask);
        return uint8_t(((pixel & mask) >> shift) * 255 / (mask >> shift));
    };
    // Only the rounded corners may differ: they leave what lay beneath.
    const int corner = 16;
    size_t differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            if ((x < corner || x >= width - corner) && (y < corner || y >= height - corner)) continue;
            const unsigned long v = XGetPixel(image, x, y);
            const uint8_t* h = headless.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            differing += channel(v, image->red_mask) != h[0] || channel(v, image->green_mask) != h[1] ||
                         channel(v, image->blue_mask) != h[2];
        }
    XDestroyImage(image);
    EXPECT_EQ(differing, 0u);
    ASSERT_EQ(view->removed(), kResultOk);
    scale->release();
}

/// The only lines an editor that works cleanly writes: timings.
bool isTimingLine(const std::string& line)
{
    return (line.find(" time") != std::string::npos && line.find(" s @ ") != std::string::npos) ||
           line.rfind("Open window on: ", 0) == 0;
}

void collectWindowTemplates(qrv::CObject* object, std::set<std::string>& names)
{
    for (const auto& node : object->templateMap())
    {
        const std::string name = qrv::qrvStringToUtf8(node.key);
        // "ui:win-channel-label-item" carries the window prefix but is a control-array item.
        const bool item = name.size() > 5 && name.compare(name.size() - 5, 5, "-item") == 0;
        if ((name.rfind("ui:win-", 0) == 0 && !item) || name == "ui:uicolor-editor" || name == "ui:presets")
            names.insert(name);
    }
    for (int32_t i = 0; i < object->children().count(); ++i)
        collectWindowTemplates(object->children()[i], names);
}

// Every window template of the description opens from the main window as a real X11 window that
// paints, and closes without leaving a window behind; the log stays clean.
TEST_F(EditorX11Input, EveryWindowTemplateOpensAsAnX11WindowAndClosesWithoutATrace)
{
    ASSERT_NE(makeView(), nullptr);
    // A stereo instance that has processed, as in a DAW: the routing window then shows both inputs
    // routed (the instance takes its input count from the blocks it is given).
    startAudio();
    for (int i = 0; i < 4; ++i)
        processBlock(1000.0);
    leaveHeadless();
    const Window rootWindow = DefaultRootWindow(m_display);
    const std::vector<Window> beforeAttach = childrenOf(rootWindow);
    ASSERT_EQ(attachX11(), kResultOk);
    turns(30);
    std::set<std::string> templates;
    collectWindowTemplates(editor()->uiRoot(), templates);
    for (const char* known : {"ui:win-settings", "ui:win-help", "ui:win-error-message"})
        EXPECT_EQ(templates.count(known), 1u) << known;
    auto* main = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString("ui.main-window")));
    ASSERT_NE(main, nullptr);
    logLines->take();

    for (const std::string& name : templates)
    {
        SCOPED_TRACE(name);
        qrv::CAttrMap args;
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(args, "popup-tag"),
                          qrv::CAttrValue::ofString(qrv::CString(name.c_str())));
        if (qrv::CError* error = main->runEvent(qrv::CString("popup-toggle"), args))
        {
            qrv::qrvLogAndFreeError(error);
            ADD_FAILURE() << "popup-toggle failed";
            continue;
        }
        qrv::CView* window = nullptr;
        Window id = 0;
        const bool opened = serve(
            [&]
            {
                window = popupOf(main);
                id = xWindowOf(window);
                return id != 0 && isViewable(id);
            });
        ASSERT_TRUE(opened) << "log:\n"
                            << [&]
        {
            std::string all;
            for (auto& l : logLines->take())
                all += l + "\n";
            return all;
        }();
        turns(20);
        // A window of its own on the root, not inside the host's window.
        const std::vector<Window> onRoot = childrenOf(rootWindow);
        EXPECT_NE(std::find(onRoot.begin(), onRoot.end(), id), onRoot.end());
        EXPECT_EQ(childrenOf(m_parent).size(), 1u);
        // On screen whole, and painted all over.
        const XWindowAttributes a = attributesOf(id);
        int x = 0, y = 0;
        Window ignored = 0;
        XTranslateCoordinates(m_display, id, rootWindow, 0, 0, &x, &y, &ignored);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + a.width, DisplayWidth(m_display, DefaultScreen(m_display)));
        EXPECT_LE(y + a.height, DisplayHeight(m_display, DefaultScreen(m_display)));
        const int left = std::max(x, 0), top = std::max(y, 0);
        const int w = std::min(x + a.width, DisplayWidth(m_display, DefaultScreen(m_display))) - left;
        const int h = std::min(y + a.height, DisplayHeight(m_display, DefaultScreen(m_display))) - top;
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        XImage* image =
            XGetImage(m_display, rootWindow, left, top, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        size_t black = 0;
        std::vector<uint8_t> rgb;
        rgb.reserve(size_t(w) * size_t(h) * 3);
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
            {
                const unsigned long pixel = XGetPixel(image, px, py);
                black += (pixel & 0xFFFFFF) == 0;
                rgb.push_back(uint8_t(pixel >> 16));
                rgb.push_back(uint8_t(pixel >> 8));
                rgb.push_back(uint8_t(pixel));
            }
        XDestroyImage(image);
        // ./run screenshot keeps what the X server shows of each window.
        if (const char* folder = std::getenv("QRV_WINDOW_SHOTS"); folder != nullptr && *folder != 0)
        {
            qrv::png::SPngImage png;
            png.pixels = rgb.data();
            png.width = w;
            png.height = h;
            png.channels = 3;
            png.pixelBytes = 3;
            png.stride = size_t(w) * 3;
            const std::string path = std::string(folder) + "/window-" + name.substr(3) + "-1.0.png";
            EXPECT_TRUE(qrv::png::writeFile(path.c_str(), png)) << path;
        }
        EXPECT_LT(black, size_t(w) * size_t(h) / 20) << w << "x" << h;

        ASSERT_EQ(window->runEvent(qrv::CString("close-window")), nullptr);
        EXPECT_TRUE(serve(
            [&]
            {
                const std::vector<Window> now = childrenOf(rootWindow);
                return popupOf(main) == nullptr && std::find(now.begin(), now.end(), id) == now.end();
            }));
    }
    turns(10);
    // The back end's own hidden helpers (the clipboard's window) may stay while the editor is open.
    for (Window w : childrenOf(rootWindow))
    {
        if (std::find(beforeAttach.begin(), beforeAttach.end(), w) == beforeAttach.end())
        {
            EXPECT_FALSE(isViewable(w)) << "a window stayed on screen: " << w;
        }
    }
    EXPECT_EQ(childrenOf(m_parent).size(), 1u);
    ASSERT_EQ(view->removed(), kResultOk);
    XSync(m_display, False);
    EXPECT_TRUE(childrenOf(m_parent).empty());
    std::vector<Window> after = childrenOf(rootWindow), expected = beforeAttach;
    std::sort(after.begin(), after.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected) << "no stray X window";
    const std::vector<std::string> lines = logLines->take();
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << all;
}

} // namespace
