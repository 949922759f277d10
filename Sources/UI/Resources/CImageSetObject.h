#pragma once
// An image set of the shared object tree, loaded when its "file" attribute is set.
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CImageSet.h"

namespace qrv
{

/// Tag "imageset". The set is loaded while the shared tree is built (the attribute is applied before
/// the object becomes read-only) and only read afterwards, from any thread; the object owns it.
class CImageSetObject : public CObject
{
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    /// Handler of "file": loads the named set and replaces the current one. Nothing happens on a
    /// read-only object or for an empty name; a failed load keeps the current set.
    virtual CError* attrFile();

    CImageSet* getImageSet() const noexcept { return m_set; }

    /// The image of a range (its first number) in the set object at path below the shared tree,
    /// else, with fallbackToFirst, the image in slot 0; null when there is none.
    static CImage* findImage(const CString& path, const CString& name, bool fallbackToFirst);

    static CObject* create() { return qrvCreateObject<CImageSetObject>(); }
    /// The events of CObject and the handler of "file".
    static void classSetup(CClassRecord* record);

private:
    CImageSet* m_set = nullptr;
};

} // namespace qrv
