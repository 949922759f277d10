/*
 * Passes one attribute value on to several objects. classSetup puts valueThunk into the class
 * record as handler of "value"; the thunk calls attrValue, which writes to the targets that init
 * resolved from their paths. A write can run another doubler's handler inside the current call, so
 * a per-thread depth counter bounds the recursion. Errors from below are wrapped on the way up.
 */
#include "Core/CAttrDoubler.h"

#include "Core/CError.h"

namespace qrv
{
namespace
{
constexpr const char* kAttrDoublerSource = "Core/CAttrDoubler";
// Doublers that feed each other (or themselves) would pass a value round for ever.
constexpr int32_t kMaxNesting = 64;
// Shared by all doublers on the thread, so a chain through different objects counts as one depth.
thread_local int32_t t_nesting = 0;

// Ties the count to a scope, so the early error return in attrValue also lowers it.
struct SNesting
{
    SNesting() noexcept { ++t_nesting; }
    ~SNesting() { --t_nesting; }
};

// The cast relies on classSetup installing this handler for doublers only. The passed value is
// ignored because attrValue reads the attribute by name.
CError* valueThunk(CObject* object, CAttrValue&)
{
    if (CError* e = static_cast<CAttrDoubler*>(object)->attrValue())
        return qrvMakeError(e, kAttrDoublerSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}
} // namespace

void CAttrDoubler::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("value")))
        *handler = valueThunk;
}

CError* CAttrDoubler::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kAttrDoublerSource, line, getFullName(), qrvEmptyString);
}

CError* CAttrDoubler::init()
{
    if (CError* e = CObject::init()) return wrapError(e, __LINE__);

    // Keeps a repeated init from adding the targets twice.
    m_targets.clear();
    const CString targetText = getAttrStringC("target");
    CStringList paths;
    qrvStringSplit(targetText, paths, ' ', true, true);
    if (paths.empty())
    {
        return qrvMakeError(nullptr, kAttrDoublerSource, __LINE__, getFullName(),
                            "@qrvstr_CAttrDoubler_init_NoTargets No target objects specified.");
    }
    for (const CString* path : paths)
    {
        CObject* target = findObject(*path);
        if (target == nullptr)
        {
            return qrvMakeError(nullptr, kAttrDoublerSource, __LINE__, getFullName(),
                                "@qrvstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.",
                                *path);
        }
        if (!m_targets.add(target))
        {
            return qrvMakeError(nullptr, kAttrDoublerSource, __LINE__, getFullName(),
                                "@qrvstr_CAttrDoubler_init_OutOfMemory Out of memory adding target '%1'.",
                                *path);
        }
    }
    m_targetAttribute = getAttrStringC("attr");
    return nullptr;
}

CError* CAttrDoubler::attrValue()
{
    // Until init has found targets, setting the value succeeds and copies nothing.
    if (m_targets.empty()) return nullptr;
    // Tested before the counter rises: depths 0 to 63 proceed, and a call nested inside 64 others
    // fails.
    if (t_nesting >= kMaxNesting)
    {
        return qrvMakeError(nullptr, kAttrDoublerSource, __LINE__, getFullName(),
                            "@qrvstr_CAttrDoubler_attrValue_Loop Value passed through more than %1 doublers.",
                            qrvStringFromInt(kMaxNesting));
    }
    const SNesting nesting;
    // A local copy gives every target the same text, even if a handler changes "value" during the
    // loop.
    const CString value = getAttrStringC("value");
    // While the tree is built the first copy usually finds the value already there (a description
    // gives the target its own copy); writing it again would pass it on to every follower for nothing.
    const bool building = state() < kObjectBuilt;
    for (CObject* target : m_targets)
    {
        if (building && holdsUnchanged(target, value)) continue;
        // Targets written before a failure keep the new value; nothing is rolled back.
        if (CError* e = target->setAttributeText(m_targetAttribute, value, true))
            return wrapError(e, __LINE__);
    }
    return nullptr;
}

// Answers false in doubt, which costs only a redundant write, while a wrong true would drop a
// needed one.
bool CAttrDoubler::holdsUnchanged(CObject* target, const CString& value) const
{
    const CAttrValue* entry = qrvAttrMapFind(target->attributes(), m_targetAttribute);
    // A handler may count on running for every copy; a text with references expands differently.
    if (entry == nullptr || (entry->flags & kAttrHandlerKnown) == 0 || entry->handler != nullptr)
        return false;
    for (int32_t i = 0; i < value.length(); ++i)
        if (value.charAt(i) == '{') return false;
    CAttrValue parsed;
    qrvAttrSetFromText(parsed, value);
    // The types must match before the forms are compared, as each form is meaningful for its own
    // type only.
    if (parsed.type != entry->type) return false;
    switch (parsed.type)
    {
    case kAttrNone:
        return true;
    case kAttrBool:
        return parsed.boolForm == entry->boolForm;
    case kAttrInt:
        return parsed.intForm == entry->intForm;
    case kAttrString:
        return (entry->flags & kAttrHasString) != 0 && parsed.stringForm == entry->stringForm;
    default:
        return false;
    }
}

} // namespace qrv
