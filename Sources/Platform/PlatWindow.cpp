/*
 * Provides rectangle arithmetic, events made of a name and a list of typed parameters, a window
 * system's default answers, and the translation of raw pointer, key and drop input into events.
 * The input functions work out a code, then fill a fresh event through the setters, which keep one
 * entry per key; readers get values back through getters that fall back when a key is missing or
 * of an unsuitable kind. The monitor lookups all rest on the screens() list. The installed window
 * system is a plain global pointer that is neither locked nor deleted here.
 */
#include "Platform/PlatWindow.h"

#include <algorithm>
#include <cmath>

namespace qrv::plat
{

Rect Rect::intersection(const Rect& other) const noexcept
{
    const double left = std::max(x, other.x);
    const double top = std::max(y, other.y);
    const double right = std::min(x + width, other.x + other.width);
    const double bottom = std::min(y + height, other.y + other.height);
    // Rectangles that merely touch count as apart: spans 0 to 10 and 10 to 20 give left = right =
    // 10, so the size, and with it the area monitorRectOf compares, is zero.
    if (right <= left || bottom <= top) return Rect{left, top, 0, 0};
    return Rect{left, top, right - left, bottom - top};
}

Rect Rect::united(const Rect& other) const noexcept
{
    // An empty rectangle must not pull its own corner into the union, so the other one is returned
    // alone.
    if (width <= 0 || height <= 0) return other;
    const double left = std::min(x, other.x);
    const double top = std::min(y, other.y);
    const double right = std::max(x + width, other.x + other.width);
    const double bottom = std::max(y + height, other.y + other.height);
    return Rect{left, top, right - left, bottom - top};
}

namespace
{

// Finds the entry of a key or appends one, so setting a key twice overwrites it in place. The
// reference points into the vector and holds only until the next entry is added.
WindowEventParam& slot(std::vector<WindowEventParam>& params, const std::string& key)
{
    for (WindowEventParam& p : params)
        if (p.key == key) return p;
    params.push_back(WindowEventParam{});
    params.back().key = key;
    return params.back();
}

WindowSystem* g_windowSystem = nullptr;

} // namespace

WindowEvent& WindowEvent::setInt(const std::string& key, int64_t value)
{
    WindowEventParam& p = slot(params, key);
    // The getters go by kind, so it must change together with the value when a key is set again
    // with another type.
    p.kind = WindowEventParam::Kind::Int;
    p.intValue = value;
    return *this;
}

WindowEvent& WindowEvent::setDouble(const std::string& key, double value)
{
    WindowEventParam& p = slot(params, key);
    p.kind = WindowEventParam::Kind::Double;
    p.doubleValue = value;
    return *this;
}

WindowEvent& WindowEvent::setText(const std::string& key, std::string value)
{
    WindowEventParam& p = slot(params, key);
    p.kind = WindowEventParam::Kind::Text;
    p.text = std::move(value);
    return *this;
}

const WindowEventParam* WindowEvent::find(const std::string& key) const
{
    for (const WindowEventParam& p : params)
        if (p.key == key) return &p;
    return nullptr;
}

int64_t WindowEvent::getInt(const std::string& key, int64_t fallback) const
{
    const WindowEventParam* p = find(key);
    if (p == nullptr) return fallback;
    if (p->kind == WindowEventParam::Kind::Int) return p->intValue;
    // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and infinities have no
    // integer value and end at the fallback.
    if (p->kind == WindowEventParam::Kind::Double && std::isfinite(p->doubleValue))
        return int64_t(std::llround(p->doubleValue));
    return fallback;
}

double WindowEvent::getDouble(const std::string& key, double fallback) const
{
    const WindowEventParam* p = find(key);
    if (p == nullptr) return fallback;
    if (p->kind == WindowEventParam::Kind::Double) return p->doubleValue;
    if (p->kind == WindowEventParam::Kind::Int) return double(p->intValue);
    return fallback;
}

std::string WindowEvent::getText(const std::string& key) const
{
    const WindowEventParam* p = find(key);
    // Numbers are not converted: a numeric parameter reads as empty text, just like a missing key.
    return p != nullptr && p->kind == WindowEventParam::Kind::Text ? p->text : std::string();
}

bool WindowSystem::openUrl(const std::string& url, std::string& error)
{
    return openUrlWithProcess(url, error);
}

std::unique_ptr<Chooser> WindowSystem::startChooser(const ChooserRequest&, std::function<void(ChooserAnswer)>,
                                                    std::string& error)
{
    error = "This window system has no file chooser.";
    return nullptr;
}

bool WindowSystem::monitorRect(Point point, Rect& out, bool full)
{
    // Where screens overlap, the first in the list wins; out is left alone when none holds the
    // point.
    for (const Screen& s : screens())
        if (s.full.contains(point))
        {
            out = full ? s.full : s.visible;
            return true;
        }
    return false;
}

// Picks the screen that shares the largest area with the window, or, when none shares any, the one
// nearest to the window's centre. It therefore fails only when there are no screens.
bool WindowSystem::monitorRectOf(const Rect& window, Rect& out, bool full)
{
    const std::vector<Screen> list = screens();
    if (list.empty()) return false;
    const Screen* best = nullptr;
    double bestArea = 0.0;
    for (const Screen& s : list)
    {
        const Rect common = s.full.intersection(window);
        const double area = common.width * common.height;
        // The strict comparison keeps the first of equal overlaps and leaves best null when
        // nothing overlaps, which starts the search by distance.
        if (area > bestArea)
        {
            bestArea = area;
            best = &s;
        }
    }
    if (best == nullptr)
    {
        const double cx = window.x + window.width / 2, cy = window.y + window.height / 2;
        double bestDistance = 0.0;
        for (const Screen& s : list)
        {
            // Distance from the centre to the screen along this axis, 0 within its span: for a
            // screen from 0 to 1920 a centre at 2000 gives max(-2000, 0, 80) = 80. Squares are
            // enough for comparing, so no root is taken.
            const double dx = std::max({s.full.x - cx, 0.0, cx - (s.full.x + s.full.width)});
            const double dy = std::max({s.full.y - cy, 0.0, cy - (s.full.y + s.full.height)});
            const double distance = dx * dx + dy * dy;
            if (best == nullptr || distance < bestDistance)
            {
                bestDistance = distance;
                best = &s;
            }
        }
    }
    out = full ? best->full : best->visible;
    return true;
}

Rect WindowSystem::mainScreenVisibleFrame()
{
    const std::vector<Screen> list = screens();
    return list.empty() ? Rect{} : list.front().visible;
}

WindowSystem* windowSystem()
{
    return g_windowSystem;
}

void installWindowSystem(WindowSystem* system)
{
    g_windowSystem = system;
}

namespace input
{

namespace
{

constexpr int kButtonL = 76;
constexpr int kButtonR = 82;

// Adds the state that pointer events share; in held, bit 0 is the left button and bit 1 the right.
void addCommon(WindowEvent& e, Point global, uint32_t held, bool shift, bool control, bool alt)
{
    e.setInt("is-button-l", (held & 1u) != 0 ? 1 : 0);
    e.setInt("is-button-r", (held & 2u) != 0 ? 1 : 0);
    e.setInt("is-alt", alt ? 1 : 0);
    e.setInt("is-ctrl", control ? 1 : 0);
    e.setInt("is-shift", shift ? 1 : 0);
    e.setDouble("x", global.x);
    e.setDouble("y", global.y);
}

struct KeyPair
{
    uint32_t keysym;
    uint32_t code;
};

// Keysyms of the editor's key table, keypad forms included (NumLock off gives them).
constexpr KeyPair kKeys[] = {
    {0xff08, 0xE004}, // BackSpace
    {0xff09, 0xE005}, // Tab
    {0xfe20, 0xE005}, // ISO_Left_Tab (Shift+Tab)
    {0xff0d, 0xE006}, // Return
    {0xff8d, 0xE006}, // KP_Enter
    {0xff1b, 0xE001}, // Escape
    {0xffff, 0xE003}, // Delete
    {0xff9f, 0xE003}, // KP_Delete
    {0xff63, 0xE002}, // Insert
    {0xff9e, 0xE002}, // KP_Insert
    {0xff50, 0xE007}, // Home
    {0xff95, 0xE007}, // KP_Home
    {0xff57, 0xE008}, // End
    {0xff9c, 0xE008}, // KP_End
    {0xff55, 0xE009}, // Prior
    {0xff9a, 0xE009}, // KP_Prior
    {0xff56, 0xE00A}, // Next
    {0xff9b, 0xE00A}, // KP_Next
    {0xff51, 0xE00B}, // Left
    {0xff96, 0xE00B}, // KP_Left
    {0xff53, 0xE00C}, // Right
    {0xff98, 0xE00C}, // KP_Right
    {0xff52, 0xE00D}, // Up
    {0xff97, 0xE00D}, // KP_Up
    {0xff54, 0xE00E}, // Down
    {0xff99, 0xE00E}, // KP_Down
};

// The first UTF-16 unit of UTF-8 text, 0 when the text is empty or not UTF-8.
uint32_t firstUtf16Unit(const std::string& utf8)
{
    if (utf8.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    uint32_t cp = 0;
    size_t len = 0;
    if (s[0] < 0x80) return s[0];
    // The lead byte gives the length and the top bits, and each further byte adds six: C3 A9
    // starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if ((s[0] & 0xE0) == 0xC0)
        cp = s[0] & 0x1Fu, len = 2;
    else if ((s[0] & 0xF0) == 0xE0)
        cp = s[0] & 0x0Fu, len = 3;
    else if ((s[0] & 0xF8) == 0xF0)
        cp = s[0] & 0x07u, len = 4;
    else
        return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i)
    {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // Beyond 0xFFFF only the high surrogate is returned: 0x1F600 leaves 0xF600, shifted to 0x3D,
    // which gives 0xD83D.
    if (cp > 0xFFFF) return 0xD800 + ((cp - 0x10000) >> 10);
    return cp;
}

} // namespace

int ClickCounter::press(int button, Point at, int64_t nowNanos)
{
    // Time and distance are measured from the previous press, not the first of the run, because
    // each press updates both below. The limits themselves still count as inside.
    const bool continues = m_count > 0 && button == m_button && nowNanos - m_time <= kIntervalNanos &&
                           std::fabs(at.x - m_at.x) <= kMaxDistance &&
                           std::fabs(at.y - m_at.y) <= kMaxDistance;
    m_count = continues ? m_count + 1 : 1;
    m_button = button;
    m_at = at;
    m_time = nowNanos;
    return m_count;
}

bool mouseButtonEvent(const MouseButton& in, WindowEvent& out)
{
    out = WindowEvent{};
    uint32_t held = in.heldButtons;
    // Brings the held bits to the state after this event, whether or not the caller's value
    // includes it: a left press with held 2 gives 3, and its release gives 2 again.
    if (in.button == 1) held = in.isDown ? held | 1u : held & ~1u;
    if (in.button == 3) held = in.isDown ? held | 2u : held & ~2u;

    if (in.button == 4 || in.button == 5)
    {
        // A wheel step comes as a press and a release; taking both would double it.
        if (!in.isDown) return false;
        out.name = "mouse-wheel";
        out.setInt("delta", in.button == 4 ? 1 : -1);
        addCommon(out, in.global, held, in.shift, in.control, in.alt);
        return true;
    }
    // The editor's numbering: 'L', middle 2, 'R', back 3, forward 4.
    int code = 0;
    switch (in.button)
    {
    case 1:
        code = kButtonL;
        break;
    case 2:
        code = 2;
        break;
    case 3:
        code = kButtonR;
        break;
    case 8:
        code = 3;
        break;
    case 9:
        code = 4;
        break;
    default:
        return false;
    }
    out.setInt("button", code);
    out.setInt("is-button-down", in.isDown ? 1 : 0);
    // Each second press of a run counts: 2 and 4 are double clicks, 1 and 3 are not. The test
    // above zero keeps a count of 0, also even, out.
    out.setInt("is-double-click", in.clickCount > 0 && in.clickCount % 2 == 0 ? 1 : 0);
    addCommon(out, in.global, held, in.shift, in.control, in.alt);
    if (code == 3 || code == 4)
    {
        out.name = "mouse-xbutton";
        // The order is reversed here: code 4 gives 1 and code 3 gives 2.
        out.setInt("xbutton", code == 4 ? 1 : 2);
    }
    else
        out.name = "mouse-button";
    return true;
}

WindowEvent mouseMoveEvent(Point global, uint32_t heldButtons, bool shift, bool control, bool alt)
{
    WindowEvent e;
    e.name = "mouse-move";
    addCommon(e, global, heldButtons, shift, control, alt);
    return e;
}

uint32_t keyCodeForKeysym(uint32_t keysym)
{
    for (const KeyPair& k : kKeys)
        if (k.keysym == keysym) return k.code;
    return 0;
}

bool keyPressEvent(uint32_t keysym, const std::string& utf8, bool shift, bool control, bool alt,
                   WindowEvent& out)
{
    out = WindowEvent{};
    uint32_t code = keyCodeForKeysym(keysym);
    // The table goes first because keys such as Return and Tab may also carry a control character
    // as text. Its codes lie in Unicode's private use area, apart from ordinary characters. A key
    // with neither, such as Shift alone, makes no event.
    if (code == 0) code = firstUtf16Unit(utf8);
    if (code == 0) return false;
    out.name = "key-press";
    out.setInt("keycode", code);
    out.setInt("is-alt", alt ? 1 : 0);
    out.setInt("is-ctrl", control ? 1 : 0);
    out.setInt("is-shift", shift ? 1 : 0);
    return true;
}

WindowEvent dropFilesEvent(const std::vector<std::string>& paths, Point global)
{
    WindowEvent e;
    e.name = "drop-files";
    // Paths are stored under the keys "0" to count - 1, so a reader needs count to walk them; an
    // empty list still gives an event, with count 0.
    e.setInt("count", int64_t(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i)
        e.setText(std::to_string(i), paths[i]);
    e.setDouble("x", global.x);
    e.setDouble("y", global.y);
    return e;
}

} // namespace input

} // namespace qrv::plat
