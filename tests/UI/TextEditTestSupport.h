#pragma once
// Text views in a headless window with a fixed-advance font, a recorder of the events they raise
// and a dynamic list whose item 1 opens a sub-list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CClipboard.h"
#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "Platform/HeadlessClipboard.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "TemplatesText.h"
#include "WindowRendererTestSupport.h"

namespace qrv::texttest
{

using namespace qrv::wintest;

/// Every glyph 10 px wide and lines 12 px high, so paragraph i of one-line paragraphs spans
/// y = 12 i .. 12 i + 12.
struct STestFont
{
    STestFont()
    {
        font = std::make_unique<CFont>();
        font->ascent = 9.0;
        font->descent = 3.0;
        font->riseHeight = 12.0;
        for (int32_t c = 32; c < 127; ++c)
            font->setImage(c, glyph());
    }
    static CImage* glyph()
    {
        CImage* image = qrvNew<CImage>();
        CImageLayer* layer = image->layers.addNew();
        layer->width = 8;
        layer->height = 10;
        layer->advance = 10.0;
        return image;
    }
    void applyTo(CTextWrapper& wrapper) const
    {
        CFont* const faces[5] = {font.get(), font.get(), font.get(), font.get(), font.get()};
        wrapper.setFonts(faces);
    }
    std::unique_ptr<CFont> font;
};

/// Kept for the whole run: views of several tests point at its faces.
inline const STestFont& testFont()
{
    static const STestFont* font = new STestFont();
    return *font;
}

/// One line per recorded event: "<event> <sender's last name>" and the arguments in name order.
inline std::string describe(const char* event, CObject* sender, CAttrMap* arguments)
{
    std::string line = event;
    if (sender != nullptr) line += " " + utf8(sender->getName());
    if (arguments != nullptr)
        for (auto& node : *arguments)
            if (node.key != "event-name" && node.key != "sender")
                line += " " + utf8(node.key) + "=" + utf8(qrvAttrGetString(node.value));
    return line;
}

/// Tag "test:text-recorder": records "popup-result" and whatever it was told to listen to.
class CTextRecorder : public CObject
{
public:
    template <const char* Name> static CError* onEvent(CObject* object, CAttrMap& arguments)
    {
        CAttrValue* sender = qrvAttrMapFind(arguments, "sender");
        CObject* from = sender != nullptr ? object->findObject(qrvAttrGetString(*sender)) : nullptr;
        events().add(describe(Name, from, &arguments));
        return nullptr;
    }
    static void classSetup(CClassRecord* record);
};

inline constexpr char kPopupResult[] = "popup-result";
inline constexpr char kSelectedChanged[] = "selected-paragraph-changed";
inline constexpr char kDblClicked[] = "paragraph-dbl-clicked";
inline constexpr char kEditboxTextChanged[] = "editbox-text-changed";
inline constexpr char kParagraphTextChanged[] = "paragraph-text-changed";
inline constexpr char kEditboxShown[] = "editbox-shown";
inline constexpr char kEditboxHidden[] = "editbox-hidden";
inline constexpr char kRenameAsked[] = "preset-can-rename";

inline void CTextRecorder::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    auto add = [record](const char* name, EventHandlerArgs handler) {
        *qrvClassEventMapGet(record->eventHandlers, CString(name)) = SEventEntry{nullptr, handler, 1};
    };
    add(kPopupResult, onEvent<kPopupResult>);
    add(kSelectedChanged, onEvent<kSelectedChanged>);
    add(kDblClicked, onEvent<kDblClicked>);
    add(kEditboxTextChanged, onEvent<kEditboxTextChanged>);
    add(kParagraphTextChanged, onEvent<kParagraphTextChanged>);
    add(kEditboxShown, onEvent<kEditboxShown>);
    add(kEditboxHidden, onEvent<kEditboxHidden>);
    add(kRenameAsked, onEvent<kRenameAsked>);
}

/// Tag "test:textview": a text view in the test font; with "is-popup-recorded" it records the popups
/// it toggles and the windows it closes instead of opening and closing them.
class CRecordingTextView : public CTextView
{
public:
    CError* init() override
    {
        if (CError* error = CTextView::init()) return error;
        if (textWrapper != nullptr) testFont().applyTo(*textWrapper);
        return nullptr;
    }
    CError* onPopupToggle(CAttrMap& arguments) override
    {
        if (!getAttrBool("is-popup-recorded")) return CTextView::onPopupToggle(arguments);
        events().add(describe("popup-toggle", this, &arguments));
        return nullptr;
    }
    CError* onCloseWindow() override
    {
        if (!getAttrBool("is-popup-recorded")) return CTextView::onCloseWindow();
        events().add(describe("close-window", this, nullptr));
        return nullptr;
    }
};

/// Tag "test:dyn-list": items Alpha, Beta, Gamma in list 0; item 1 opens list 5 (Sub A, Sub B);
/// every item carries the attributes "file" and "index" (the view's own "index" wins).
class CTestDynList : public CDynListObject
{
public:
    int32_t getSubListId(int32_t listId, int32_t item) override
    {
        if (listId == -1) return 0;
        return listId == 0 && item == 1 ? 5 : -1;
    }
    CError* getListItems(int32_t listId, CStringList& items) override
    {
        for (const char* text : listId == 5 ? std::vector<const char*>{"Sub A", "Sub B"}
                                            : std::vector<const char*>{"Alpha", "Beta", "Gamma"})
            qrvStringListAdd(items, CString(text));
        return nullptr;
    }
    CError* getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes) override
    {
        attributes.set(CString("file"),
                       CAttrValue::ofString(
                           CString(("f" + std::to_string(listId) + "-" + std::to_string(item)).c_str())));
        attributes.set(CString("index"), CAttrValue::ofInt(99));
        return nullptr;
    }
};

inline void registerTextCreators()
{
    registerWindowCreators();
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:text-recorder", qrvCreateObject<CTextRecorder>, CTextRecorder::classSetup},
            {"test:textview", qrvCreateView<CRecordingTextView>, CTextView::classSetup},
            {"test:dyn-list", qrvCreateObject<CTestDynList>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// A main window "main" (400 x 300) holding the given views, with the global settings, a recorder
/// "ui.rec" and the renderer's caret timer.
class TextViewTest : public WindowTest
{
protected:
    void SetUp() override
    {
        registerTextCreators();
        WindowTest::SetUp();
        plat::installClipboard(&board);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        plat::installClipboard(nullptr);
    }

    std::string loadText(std::string_view views, std::string_view outside = "",
                         std::string_view settings = "show-virtual-keyboard=\"false\"",
                         std::string_view services = "")
    {
        const std::string windows =
            "<ui:global-settings name=\"global-settings\" " + std::string(settings) +
            "/><test:text-recorder name=\"rec\"/>" + std::string(outside) +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"300\" "
            "window-alignment=\"center\">" +
            rendererXml("is-main-window=\"true\"",
                        "<ui:interval-timer name=\"cursor-timer\" interval=\"0.3\"/>") +
            std::string(views) + "</ui:view>";
        const std::string error = load(windows, "", services);
        applySettings(settings);
        return error;
    }

    /// Runs the settings' handlers: a description's values alone do not reach the switches.
    void applySettings(std::string_view settings)
    {
        if (CObject* object = view<CObject>("global-settings"))
            qrvLogAndFreeError(object->setAttributeText(
                CString("show-virtual-keyboard"),
                CString(settings.find("show-virtual-keyboard=\"true\"") != std::string_view::npos ? "1"
                                                                                                  : "0"),
                true));
    }

    /// Opens the main window with the frame clock running, as after a first paint.
    plat::HeadlessWindow* open()
    {
        plat::HeadlessWindow* window = WindowTest::open();
        shared()->updateFrameTime();
        return window;
    }

    /// The text view at "main.<name>".
    CTextView* text(const char* name) { return view<CTextView>((std::string("main.") + name).c_str()); }
    /// Has the recorder listen to one of an object's events.
    void listen(CObject* sender, const char* event)
    {
        view<CObject>("rec")->listenObject(sender->getFullName(), CString(event), CString(event));
    }
    /// Runs a mouse event at paragraph row `row` (y = 12 row + 5, x = 15).
    std::string mouse(CObject* target, const char* event, int32_t row, bool dbl = false)
    {
        CAttrMap a = args({{"x", CAttrValue::ofDouble(15.0)}, {"y", CAttrValue::ofDouble(12.0 * row + 5.0)}});
        if (dbl) qrvAttrStore(*qrvAttrMapGet(a, "is-double-click"), CAttrValue::ofInt(1));
        return run(target, event, &a);
    }
    /// Moves the pointer onto the row, presses and releases there.
    std::string click(CObject* target, int32_t row)
    {
        const std::string move = mouse(target, "mouse-move", row);
        if (!move.empty()) return move;
        const std::string press = mouse(target, "mouse-press", row);
        return press.empty() ? mouse(target, "mouse-release", row) : press;
    }
    static std::string paragraphs(CTextView* v)
    {
        std::string out;
        for (int32_t i = 0; i < v->textWrapper->paragraphCount(); ++i)
            out += (i > 0 ? "|" : "") + utf8(v->textWrapper->paragraphAt(i).text);
        return out;
    }

    plat::HeadlessClipboard board;
};

inline std::string valueListXml(const char* name, std::vector<const char*> items, const char* attrs = "")
{
    std::string xml = "<ui:value-list-manual name=\"" + std::string(name) + "\" " + attrs + ">";
    for (const char* item : items)
        xml += "<ui:textview-p><content value=\"" + std::string(item) + "\"/></ui:textview-p>";
    return xml + "</ui:value-list-manual>";
}

/// The <templates> body of the text-editing templates file.
inline std::string textTemplates()
{
    return qrvtest::templatesOf(QRV_TEXT_TEMPLATES);
}

} // namespace qrv::texttest
