#pragma once
// Named links: a non-owning link from an owner object to another object found by path on use.
#include <cstdint>

#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// What every named link does, whatever class it casts its target to. The target path is the value
/// of one of the owner's attributes, or a default path; it is resolved on each find, the pointer is
/// cached, and a change event runs on the receiver whenever another object (or none) answers. The
/// owner's registrations for the target's events are kept under the target's resolved full name, so
/// they survive the replacement of the target by another object of that name. Never owns or keeps
/// alive its target; the owner holds the link and destroys it with itself.
///
/// Threads: used by the thread that owns the owner's tree.
class CTargetBase : public CCheckedObject
{
public:
    CTargetBase() = default;
    ~CTargetBase() override;
    CTargetBase(const CTargetBase&) = delete;
    CTargetBase& operator=(const CTargetBase&) = delete;

    /// Binds the link to an owner (receiver null: the owner) and moves the owner's registrations to
    /// the target now named; runs the change event. Clears the report-missing flag.
    void attach(CObject* owner, const CString& defaultName, const CString& changeEventName, CObject* receiver,
                const CString& nameAttribute);
    /// Adds or replaces a target event that the owner handles, registered at once when a target name
    /// is known.
    void listen(const CString& eventName, const CString& handlerName);
    /// The path: the owner's name attribute's text, or the default name without a name attribute.
    CString getTargetName() const;
    /// Runs the change event, and asks a view-area target for updates.
    void notifyTargetChanged();
    /// Unregisters the owner from the target and empties the link (the attached name stays).
    void clear();

    /// When set, a target that cannot be found is written to the log on every find.
    bool reportMissing = false;

    CObject* owner() const noexcept { return m_owner; }
    CObject* receiver() const noexcept { return m_receiver; }
    const CString& resolvedName() const noexcept { return m_resolvedName; }
    const CString& attachedName() const noexcept { return m_attachedName; }
    const CTreeMap<CString, CString>& eventMap() const noexcept { return m_eventMap; }
    bool isViewAreaListener() const noexcept { return m_viewArea; }

protected:
    using CastFunction = CObject* (*)(CObject* object);
    /// The target as `cast` accepts it (null: no target), cached and compared with the last one.
    CObject* findAs(CastFunction cast);
    CObject* getCheckedAs(CastFunction cast);

private:
    void logMissing(bool withOwner) const;

    CString m_nameAttribute;
    CString m_changeEventName;
    CObject* m_receiver = nullptr;
    CString m_resolvedName;
    CObject* m_cached = nullptr;
    uint64_t m_cachedSerial = 0;
    CTreeMap<CString, CString> m_eventMap;
    bool m_viewArea = false;
    CString m_defaultName;
    CString m_attachedName;
    CObject* m_owner = nullptr;
};

template <class P> class CTarget;

/// A named link to an object of class T (for CObject any object under the path).
template <class T> class CTarget<T*> : public CTargetBase
{
public:
    /// The target, or null when no object of class T answers to the path.
    T* find() { return static_cast<T*>(findAs(&castTo)); }
    /// As find; a missing target is also written to the log.
    T* getChecked() { return static_cast<T*>(getCheckedAs(&castTo)); }

private:
    static CObject* castTo(CObject* object) { return dynamic_cast<T*>(object); }
};

} // namespace qrv
