/*
 * Turns parameter values into attribute changes and rebuilt objects elsewhere in the tree.
 * initChilds prepares the target links and the default bridge, then registerState stores the
 * attribute texts of the states, buildExpression parses their conditions and bindBridge sees to a
 * UI parameter for each bridge named. Later onUIParamChanged, directly or through
 * onMessageBatchEnd, leads to updateStates, which tests the conditions and passes the states that
 * hold to applyState. The uiParams map joins the two halves: attachUIParam fills it and
 * evaluateConditions reads it, so both must spell the key alike.
 */
#include "UI/CStateSwitch.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qrv
{
namespace
{

// The key in uiParams for a parameter that has no bridge. attachUIParam and initChilds must use
// the same text, or bindBridge would search the tree for an object of this name.
const char* const kSimpleValue = "*simple-value*";

std::string utf8(const CString& s)
{
    return qrvStringToUtf8(s);
}

// An empty text still gives one part, the empty string, unless skipEmpty drops it. For example
// "a||b" cut at '|' gives "a", "", "b" with skipEmpty false and "a", "b" with it true.
std::vector<std::string> split(const std::string& text, char separator, bool skipEmpty)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() || !skipEmpty) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string trim(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone has nothing to keep. Past this line the search from the end is sure
    // to find a character too.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int32_t toInt(const std::string& text, bool* ok)
{
    return qrvStringToInt(qrvStringFromUtf8(text.c_str()), 0, ok);
}

// These attributes describe the state object itself, so registerState refuses to pass them on to a
// target.
bool isReserved(const std::string& name)
{
    return name == "full-name" || name == "if" || name == "state-attrs" || name == "state-tag" ||
           name == "state-target";
}

} // namespace

CObject* CStateSwitch::create()
{
    return qrvCreateObject<CStateSwitch>();
}

CError* CStateSwitch::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    for (const std::string& name : split(utf8(getAttrString("target")), ' ', true))
    {
        auto link = std::make_unique<CTarget<CObject*>>();
        link->attach(this, qrvStringFromUtf8(name.c_str()), qrvEmptyString, nullptr, qrvEmptyString);
        link->reportMissing = true;
        targets.push_back(std::move(link));
    }
    // Has to be settled before registerState runs, because a condition without '=' takes its
    // bridge from here. A "bridge" attribute wins over "is-simple-value".
    defaultBridgeName = getAttrString("bridge");
    if (defaultBridgeName.isEmpty() && getAttrBool("is-simple-value"))
        defaultBridgeName = CString(kSimpleValue);
    if (CError* error = registerState(this)) return QRV_PASS_ERROR(error, getFullName());
    // Forced, since the object may not have reached kObjectBuilt yet and updateStates would then
    // return without applying a state.
    if (CError* error = updateStates(true)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CStateSwitch::attachUIParam(CUIParam* uiParam)
{
    const std::string key =
        uiParam->bridge() != nullptr ? utf8(uiParam->bridge()->getFullName()) : std::string(kSimpleValue);
    // The key is the bridge's full name, the same text that bindBridge leaves in resolvedName. A
    // second parameter under the same key replaces the first.
    uiParams[key] = uiParam;
}

void CStateSwitch::onUIParamActivated(CUIParam*) {}

void CStateSwitch::onUIParamDeactivated(CUIParam*) {}

CStateSwitch::~CStateSwitch()
{
    // A batch that still listed this object would call onMessageBatchEnd on it after its
    // destruction.
    if (m_updateWaits) qrvParamBatchCancel(this);
}

void CStateSwitch::release()
{
    if (m_updateWaits) qrvParamBatchCancel(this);
    // Cleared so that the destructor does not cancel a second time.
    m_updateWaits = false;
    CObject::release();
}

CError* CStateSwitch::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    // The first sync brings each watched parameter in turn: the states that hold after the last one
    // are applied once, and a target hidden and shown again in between costs no layout.
    if (m_updateWaits) return nullptr;
    // A true result means that an open batch has taken the switch and will call onMessageBatchEnd.
    // Otherwise the states are updated at once.
    if (qrvParamBatchDefer(this))
    {
        m_updateWaits = true;
        return nullptr;
    }
    if (CError* error = updateStates(false)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CStateSwitch::onMessageBatchEnd()
{
    // Cleared before the update, so that a parameter change caused by applying a state can ask for
    // another update instead of being dropped. The error is logged because this callback has no
    // way to return it.
    m_updateWaits = false;
    qrvLogAndFreeError(updateStates(false));
}

// Descends through the children until it meets a "ui:state-data" object, whose own children are
// not searched. The order of this walk becomes the order of `states`, and with it the order in
// which updateStates applies them.
CError* CStateSwitch::registerState(CObject* object)
{
    if (utf8(object->tag()) != "ui:state-data")
    {
        // Bound bridges add UI parameter children while this runs: only the children there now count.
        std::vector<CObject*> children;
        for (int32_t i = 0; i < object->children().count(); ++i)
            children.push_back(object->children()[i]);
        for (CObject* child : children)
            if (CError* error = registerState(child)) return QRV_PASS_ERROR(error, getFullName());
        return nullptr;
    }
    const CString ifText = object->getAttrString("if");
    const CString stateTag = object->getAttrString("state-tag");
    const std::string target = utf8(object->getAttrString("state-target"));
    const std::string attrsText = utf8(object->getAttrString("state-attrs"));
    // split would turn an empty text into one empty name; the test keeps the list empty, so that
    // the check below can see that no attribute was given.
    const std::vector<std::string> names =
        attrsText.empty() ? std::vector<std::string>() : split(attrsText, ' ', false);
    if (names.empty() && stateTag.isEmpty())
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag "
                    "are empty in %1"),
            object->getFullName());
    CAttrMap values;
    for (const std::string& name : names)
    {
        if (isReserved(name))
            return QRV_ERROR(
                nullptr, getFullName(),
                CString("@qrvstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name "
                        "specified in state-attrs in %1"),
                object->getFullName());
        const CString key = qrvStringFromUtf8(name.c_str());
        CString text;
        // A listed name that the state object does not carry is stored from an empty text, not
        // skipped.
        if (CAttrValue* found = qrvAttrMapFind(object->attributes(), key)) text = qrvAttrGetString(*found);
        CAttrValue* entry = qrvAttrMapGet(values, key);
        if (entry != nullptr) qrvAttrSetFromText(*entry, text);
    }
    // A state without a condition adds to the shared default state; one with a condition gets its
    // own entry. The entries are held by unique_ptr, so this pointer stays good when the vector
    // grows.
    SState* state = &defaultState;
    if (!ifText.isEmpty())
    {
        states.push_back(std::make_unique<SState>());
        state = states.back().get();
        if (CError* error = buildExpression(ifText, *state)) return QRV_PASS_ERROR(error, getFullName());
    }
    // When several states share the default, the last tag that is not empty wins, and a later
    // value replaces an earlier one for the same target text and attribute. The key is the whole
    // target text: "a b" and "a" are separate entries, though both reach `a`.
    if (!stateTag.isEmpty()) state->stateTag = stateTag;
    CAttrMap& merged = state->targetAttrs[target];
    for (auto& node : values)
        if (CAttrValue* entry = qrvAttrMapGet(merged, node.key)) qrvAttrStore(*entry, node.value);
    return nullptr;
}

// Parses groups separated by '|', of which one must hold, made of conditions separated by '&',
// which must hold together. Thus "x=1&y=2|z=3" gives two groups, the first with two conditions.
// Empty pieces between separators are dropped, but a text that leaves no group, no condition or no
// value is an error.
CError* CStateSwitch::buildExpression(const CString& text, SState& state)
{
    const std::string whole = utf8(text);
    const std::vector<std::string> groups = split(whole, '|', true);
    if (groups.empty())
        return QRV_ERROR(nullptr, getFullName(),
                         CString("@qrvstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list "
                                 "cannot be empty: '%1'"),
                         text);
    for (const std::string& groupText : groups)
    {
        state.condGroups.emplace_back();
        const std::vector<std::string> conds = split(groupText, '&', true);
        if (conds.empty())
            return QRV_ERROR(
                nullptr, getFullName(),
                CString("@qrvstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be "
                        "empty: '%1'"),
                qrvStringFromUtf8(groupText.c_str()));
        for (const std::string& condText : conds)
        {
            state.condGroups.back().conds.emplace_back();
            SCondition& cond = state.condGroups.back().conds.back();
            const std::vector<std::string> parts = split(condText, '=', true);
            std::string bridge;
            std::string valueList;
            if (parts.size() == 2)
            {
                bridge = trim(parts[0]);
                valueList = trim(parts[1]);
            }
            else if (parts.size() == 1)
            {
                // Without a bridge of its own the condition is just a value list, such as "1 2",
                // and needs the default bridge.
                if (defaultBridgeName.isEmpty())
                    return QRV_ERROR(
                        nullptr, getFullName(),
                        CString("@qrvstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name "
                                "is not set."));
                bridge = utf8(defaultBridgeName);
                valueList = trim(parts[0]);
            }
            else
                return QRV_ERROR(
                    nullptr, getFullName(),
                    CString("@qrvstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute "
                            "syntax."));
            // For "mix[1]!=2 3" the split at '=' leaves "mix[1]!" and "2 3". The '!' is taken off
            // first and sets isNegated, then the brackets give element 1 and the name "mix". The
            // '!' has to go before the brackets are cut, since the cut drops everything from '['
            // on.
            if (!bridge.empty() && bridge.back() == '!')
            {
                cond.isNegated = true;
                bridge = trim(bridge.substr(0, bridge.size() - 1));
            }
            const size_t open = bridge.find('[');
            const size_t close = open == std::string::npos ? open : bridge.find(']', open + 1);
            if (close != std::string::npos)
            {
                cond.element = toInt(bridge.substr(open + 1, close - open - 1), nullptr);
                bridge = trim(bridge.substr(0, open));
            }
            // A '!' before the values means the same as one after the bridge. Both set the same
            // flag, so writing both still negates once.
            if (!valueList.empty() && valueList.front() == '!')
            {
                cond.isNegated = true;
                valueList = trim(valueList.substr(1));
            }
            cond.bridgeName = qrvStringFromUtf8(bridge.c_str());
            const std::vector<std::string> tokens = split(valueList, ' ', true);
            if (tokens.empty())
                return QRV_ERROR(
                    nullptr, getFullName(),
                    CString("@qrvstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be "
                            "empty: '%1'"),
                    qrvStringFromUtf8(condText.c_str()));
            for (const std::string& token : tokens)
            {
                // front() is valid here because split dropped the empty tokens.
                if (token.front() == '!')
                    return QRV_ERROR(
                        nullptr, getFullName(),
                        CString("@qrvstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is "
                                "only allowed before the list of values: '%1'"),
                        qrvStringFromUtf8(valueList.c_str()));
                bool ok = false;
                cond.values.push_back(toInt(token, &ok));
                if (!ok)
                    return QRV_ERROR(
                        nullptr, getFullName(),
                        CString("@qrvstr_CStateSwitch_buildExpression_InvalidValue Invalid integer "
                                "value '%1'"),
                        qrvStringFromUtf8(token.c_str()));
            }
            // Binding during parsing makes an unknown bridge fail while the state is being
            // registered, and leaves evaluateConditions with a map lookup instead of a search of
            // the tree.
            if (CError* error = bindBridge(cond.bridgeName, cond.resolvedName))
                return QRV_PASS_ERROR(error, getFullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::bindBridge(const CString& name, CString& resolvedName)
{
    resolvedName = name;
    // Catches names that are keys already: a full name bound earlier, or the simple value, which
    // has no bridge object to find.
    if (uiParams.count(utf8(name)) != 0) return nullptr;
    CParamBridge* bridge = nullptr;
    if (CError* error = findObjectChecked<CParamBridge>(&bridge, name))
        return QRV_PASS_ERROR(error, getFullName());
    // Relative names evaluate by the full name the parameter is kept under.
    resolvedName = bridge->getFullName();
    // The name may have been another spelling of a bridge that is bound already; a second check by
    // full name avoids a duplicate parameter.
    if (uiParams.count(utf8(resolvedName)) != 0) return nullptr;
    // Stored attributes: they must win over the template's empty bridge.
    CAttrMap attributes;
    qrvAttrStore(*qrvAttrMapGet(attributes, "bridge"), CAttrValue::ofString(resolvedName));
    qrvAttrStore(*qrvAttrMapGet(attributes, "element"), CAttrValue::ofString(CString("{*/^ element}")));
    qrvAttrStore(*qrvAttrMapGet(attributes, "group-selector"),
                 CAttrValue::ofString(getAttrString("group-selector")));
    CUIParam* uiParam = nullptr;
    if (CError* error = createChild<CUIParam>(&uiParam, CString("ui:ui-param"), CString("ui-param-dynamic"),
                                              false, &attributes))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// Returns true at the first group whose conditions hold. A state without groups gives false, which
// is why updateStates handles the default state separately.
bool CStateSwitch::evaluateConditions(SState& state)
{
    for (SCondGroup& group : state.condGroups)
    {
        bool holds = true;
        for (SCondition& cond : group.conds)
        {
            auto found = uiParams.find(utf8(cond.resolvedName));
            if (found == uiParams.end())
            {
                std::string line = "No UIParam for " + utf8(cond.bridgeName);
                if (!getFullName().isEmpty()) line += " // " + utf8(getFullName());
                qrvConsoleWrite(line.c_str(), true);
                // A condition without a parameter is passed over after the log line, so the other
                // conditions of its group decide.
                continue;
            }
            // The value is rounded to an integer because the lists hold integers.
            const int32_t n = roundHalfAwayInt(found->second->getValues(cond.element, -1)[0]);
            bool listed = false;
            for (int32_t v : cond.values)
                listed = listed || v == n;
            // The condition fails when both flags agree. With values 2 and 3 and n = 3, listed is
            // true: a plain condition holds, a negated one fails.
            if (listed == cond.isNegated)
            {
                holds = false;
                break;
            }
        }
        if (holds) return true;
    }
    return false;
}

CError* CStateSwitch::updateStates(bool force)
{
    if (state() < kObjectBuilt && !force) return nullptr;
    // The states are collected before the first is applied, so that changes made by one cannot
    // alter which others take part.
    std::vector<SState*> holding;
    for (auto& s : states)
        if (evaluateConditions(*s)) holding.push_back(s.get());
    if (holding.empty())
    {
        if (CError* error = applyState(defaultState)) return QRV_PASS_ERROR(error, getFullName());
        return nullptr;
    }
    // Several states can hold together. They are applied in order of registration, so a later one
    // wins where two set the same attribute of one object.
    for (SState* s : holding)
        if (CError* error = applyState(*s)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CStateSwitch::applyState(SState& state)
{
    // The tag comes first because it replaces the target objects; attributes set before it would
    // be lost with the old ones. A state without a tag leaves the objects built by the last tag in
    // place.
    if (!state.stateTag.isEmpty())
        if (CError* error = switchStateTag(state.stateTag)) return QRV_PASS_ERROR(error, getFullName());
    for (auto& [key, attributes] : state.targetAttrs)
    {
        for (const std::string& name : split(key, ' ', true))
        {
            // Looked up by name on each application, since switchStateTag may have put a new
            // object under that name.
            CObject* target = nullptr;
            if (CError* error = findObjectChecked<CObject>(&target, qrvStringFromUtf8(name.c_str())))
                return QRV_PASS_ERROR(error, getFullName());
            if (CError* error = target->applyAttributes(attributes, true))
                return QRV_PASS_ERROR(error, getFullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::switchStateTag(const CString& tag)
{
    if (qrvStringCompare(tag, currentStateTag) == 0) return nullptr;
    for (auto& link : targets)
    {
        CObject* old = link->getChecked();
        // A target that is gone has nothing to replace; the link has written it to the log.
        if (old == nullptr || old->parent() == nullptr) continue;
        // Parent and name are read before destroy, because the replacement needs both and the old
        // object must not be touched afterwards.
        CObject* parentObject = old->parent();
        const CString name = old->getName();
        old->destroy();
        CObject* created = nullptr;
        if (CError* error = parentObject->createChild<CObject>(&created, tag, name, true))
            return QRV_PASS_ERROR(error, getFullName());
        // The link must follow the new object, or the next switch of tag would not find it.
        link->attach(this, created->getFullName(), qrvEmptyString, nullptr, qrvEmptyString);
        link->reportMissing = true;
    }
    // Stored after the loop, so that an error on the way leaves the old tag and the next call with
    // this tag does not return early.
    currentStateTag = tag;
    return nullptr;
}

} // namespace qrv
