/*
 * Answers pointer queries from an installed back-end function or from a stored snapshot, both
 * plain globals without locking, and adds an X11 reader that turns the root-window query into the
 * same snapshot.
 */
#include "Platform/PlatPointer.h"

#include <X11/Xlib.h>

namespace qrv::plat
{

namespace
{

PointerQuery gQuery = nullptr;
PointerState gInjected;

} // namespace

PointerQuery setPointerQuery(PointerQuery query)
{
    PointerQuery previous = gQuery;
    gQuery = query;
    return previous;
}

PointerState queryPointer()
{
    PointerState state;
    // A query that fails may have filled part of state, so the injected snapshot is returned whole
    // instead.
    if (gQuery != nullptr && gQuery(state)) return state;
    return gInjected;
}

void injectPointerState(const PointerState& state)
{
    gInjected = state;
}

bool queryX11Pointer(void* display, PointerState& out)
{
    auto* dpy = static_cast<Display*>(display);
    if (dpy == nullptr) return false;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    // Written only after the query succeeded, so out is untouched on failure.
    out.position = Point{double(rootX), double(rootY)};
    out.buttonL = (mask & Button1Mask) != 0;
    out.buttonR = (mask & Button3Mask) != 0;
    out.shift = (mask & ShiftMask) != 0;
    out.control = (mask & ControlMask) != 0;
    out.alt = (mask & Mod1Mask) != 0;
    return true;
}

} // namespace qrv::plat
