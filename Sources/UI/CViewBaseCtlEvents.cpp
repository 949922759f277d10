/*
 * Connects the event names of a control to member functions and supplies their base behaviour.
 * classSetup writes plain-function thunks into the class record; a thunk casts the object back,
 * calls the handler and adds a context line to any error. Many mouse handlers pass through
 * runBound, which runs the command for the trigger of the same name, and entering or leaving also
 * switches the "hover" state. The remaining handlers accept their event and do nothing. init
 * copies the interaction attributes into members once the base class is ready.
 */
#include "UI/CViewBaseCtlEvents.h"

#include "Core/CError.h"

namespace qrv
{

namespace
{

// A local static is built on first use, so the path does not depend on the initialization order of
// globals in other source files.
const CString& ctlEventsPath()
{
    static const CString path("UI/CViewBaseCtlEvents");
    return path;
}

// Thunk errors carry a path of their own, which tells their context line apart from the one the
// handler added.
const CString& ctlEventsThunkPath()
{
    static const CString path("UI/Controls/../CViewBaseCtlEvents.h");
    return path;
}

// Null means success and passes through unchanged. The line is a parameter because __LINE__ in
// here would be the same for every thunk.
CError* wrapThunk(CError* error, int32_t line)
{
    return error != nullptr ? qrvMakeError(error, ctlEventsThunkPath(), line, qrvEmptyString, qrvEmptyString)
                            : nullptr;
}

// The cast is unchecked: the object has to be a CViewBaseCtlEvents, as the thunks are meant for
// records set up by classSetup.
CViewBaseCtlEvents* ctlEventsOf(CObject* object)
{
    return static_cast<CViewBaseCtlEvents*>(object);
}

// The member function is a template argument, so each handler gets its own plain function whose
// address fits the event table, with no extra data to carry.
template <CError* (CViewBaseCtlEvents::*Handler)()> CError* eventThunk(CObject* object)
{
    return wrapThunk((ctlEventsOf(object)->*Handler)(), __LINE__);
}

// The same for events with arguments. The map goes through by reference, so the handler works on
// the caller's own map.
template <CError* (CViewBaseCtlEvents::*Handler)(CAttrMap&)>
CError* eventArgsThunk(CObject* object, CAttrMap& args)
{
    return wrapThunk((ctlEventsOf(object)->*Handler)(args), __LINE__);
}

CError* clickThroughThunk(CObject* object, CAttrValue& value)
{
    return wrapThunk(ctlEventsOf(object)->attrIsClickThrough(value), __LINE__);
}

// Each row fills exactly one of the two pointers and leaves the other null; classSetup reads the
// calling form from that.
struct SControlEvent
{
    const char* name;
    EventHandler handler;
    EventHandlerArgs handlerArgs;
};

// "mouse-exit-top" and "mouse-top-exit" are two separate events with separate handlers. A new row
// must use the thunk that matches its handler's signature.
const SControlEvent kControlEvents[] = {
    {"blur", eventThunk<&CViewBaseCtlEvents::onBlur>, nullptr},
    {"focus", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onFocus>},
    {"key-press", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onKeyPress>},
    {"key-release", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onKeyRelease>},
    {"mouse-cancel", eventThunk<&CViewBaseCtlEvents::onMouseCancel>, nullptr},
    {"mouse-cancel-r", eventThunk<&CViewBaseCtlEvents::onMouseCancelR>, nullptr},
    {"mouse-enter", eventThunk<&CViewBaseCtlEvents::onMouseEnter>, nullptr},
    {"mouse-enter-top", eventThunk<&CViewBaseCtlEvents::onMouseEnterTop>, nullptr},
    {"mouse-exit", eventThunk<&CViewBaseCtlEvents::onMouseExit>, nullptr},
    {"mouse-exit-top", eventThunk<&CViewBaseCtlEvents::onMouseExitTop>, nullptr},
    {"mouse-top-exit", eventThunk<&CViewBaseCtlEvents::onMouseTopExit>, nullptr},
    {"mouse-move", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseMove>},
    {"mouse-press", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMousePress>},
    {"mouse-press-r", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMousePressR>},
    {"mouse-release", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseRelease>},
    {"mouse-release-r", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseReleaseR>},
    {"mouse-wheel", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseWheel>},
    {"mouse-xbutton-press", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseXbuttonPress>},
    {"mouse-xbutton-release", nullptr, eventArgsThunk<&CViewBaseCtlEvents::onMouseXbuttonRelease>},
};

} // namespace

CViewBaseCtlEvents::CViewBaseCtlEvents() = default;
CViewBaseCtlEvents::~CViewBaseCtlEvents() = default;

// The base class goes first, so that the entries written here are the ones that stay. A name the
// record's maps do not return an entry for is skipped without an error.
void CViewBaseCtlEvents::classSetup(CClassRecord* record)
{
    CViewBaseState::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("is-click-through")))
        *handler = clickThroughThunk;
    // The last field is 1 for the form with arguments: "blur" becomes {thunk, null, 0} and "focus"
    // becomes {null, thunk, 1}.
    for (const SControlEvent& event : kControlEvents)
        if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString(event.name)))
            *entry =
                SEventEntry{event.handler, event.handlerArgs, uint8_t(event.handlerArgs != nullptr ? 1 : 0)};
}

// If the base class fails, its error is returned with this view's full name and none of the flags
// are read.
CError* CViewBaseCtlEvents::init()
{
    if (CError* error = CViewBaseState::init())
        return qrvMakeError(error, ctlEventsPath(), __LINE__, getFullName(), qrvEmptyString);
    // These are copies. Of the five, only is-click-through gets a handler in classSetup that
    // refreshes its copy later.
    m_isClickThrough = getAttrBool("is-click-through");
    m_isFocusable = getAttrBool("is-focusable");
    m_isIntercepting = getAttrBool("is-intercepting");
    m_isInterceptingAllowChilds = getAttrBool("is-intercepting-allow-childs");
    m_isInterceptingHoverOther = getAttrBool("is-intercepting-hover-other");
    return nullptr;
}

// Reached through clickThroughThunk; keeps the member in step with the attribute value it is
// given.
CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue& value)
{
    m_isClickThrough = qrvAttrGetBool(value);
    return nullptr;
}

// Runs the command for a trigger; arguments is null for events that carry none. The context line
// is added here, so callers return the error as it is.
CError* CViewBaseCtlEvents::runBound(const char* trigger, CAttrMap* arguments)
{
    if (CError* error = runCommand(CString(trigger), arguments))
        return qrvMakeError(error, ctlEventsPath(), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// Finds the window named by the root view's "window" attribute and runs "focus-lost" on it. A
// missing root or window counts as success, since there is nothing to notify.
CError* CViewBaseCtlEvents::releaseFocus()
{
    CViewBasePlacement* root = rootView();
    if (root == nullptr) return nullptr;
    CObject* window = findObject(CString(root->getAttrString("window")));
    if (window == nullptr) return nullptr;
    if (CError* error = window->runEvent(CString("focus-lost")))
        return qrvMakeError(error, ctlEventsPath(), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// The base runs no command for blur, focus or key events, unlike for mouse presses and releases.
CError* CViewBaseCtlEvents::onBlur()
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onFocus(CAttrMap&)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onKeyPress(CAttrMap&)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onKeyRelease(CAttrMap&)
{
    return nullptr;
}

// Leaves the hover state alone; only enter and exit change it.
CError* CViewBaseCtlEvents::onMouseCancel()
{
    return runBound("mouse-cancel", nullptr);
}

CError* CViewBaseCtlEvents::onMouseCancelR()
{
    return runBound("mouse-cancel-r", nullptr);
}

// The command comes before the state change, so a failing command leaves "hover" unset.
CError* CViewBaseCtlEvents::onMouseEnter()
{
    if (CError* error = runBound("mouse-enter", nullptr)) return error;
    if (CError* error = setState(CString("hover")))
        return qrvMakeError(error, ctlEventsPath(), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

// Hover follows "mouse-enter" alone, so there is nothing to do for the top variant.
CError* CViewBaseCtlEvents::onMouseEnterTop()
{
    return nullptr;
}

// Mirrors onMouseEnter: "hover" is removed only after the command has succeeded.
CError* CViewBaseCtlEvents::onMouseExit()
{
    if (CError* error = runBound("mouse-exit", nullptr)) return error;
    if (CError* error = unsetState(CString("hover")))
        return qrvMakeError(error, ctlEventsPath(), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseExitTop()
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseTopExit()
{
    return nullptr;
}

// The command receives the event's own argument map, as it does for the press and release events
// below.
CError* CViewBaseCtlEvents::onMouseMove(CAttrMap& arguments)
{
    return runBound("mouse-move", &arguments);
}

CError* CViewBaseCtlEvents::onMousePress(CAttrMap& arguments)
{
    return runBound("mouse-press", &arguments);
}

CError* CViewBaseCtlEvents::onMousePressR(CAttrMap& arguments)
{
    return runBound("mouse-press-r", &arguments);
}

CError* CViewBaseCtlEvents::onMouseRelease(CAttrMap& arguments)
{
    return runBound("mouse-release", &arguments);
}

CError* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap& arguments)
{
    return runBound("mouse-release-r", &arguments);
}

// No command is run for the wheel or the extra buttons; the event simply succeeds.
CError* CViewBaseCtlEvents::onMouseWheel(CAttrMap&)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseXbuttonPress(CAttrMap&)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CAttrMap&)
{
    return nullptr;
}

} // namespace qrv
