/*
 * Loads an image set when the "file" attribute is applied and looks images up in it by object path
 * and range name. classSetup routes the attribute through a plain function to attrFile, which
 * builds the new set aside, adds prepared variants when there are some, and puts it in place last.
 * findImage reads that set without a lock and treats a missing one as no image.
 */
#include "UI/Resources/CImageSetObject.h"

#include <new>

#include "Core/CMemoryReader.h"
#include "Core/CResources.h"

namespace qrv
{
namespace
{
constexpr const char* kImageSetObjectSource = "UI/Resources/CImageSetObject";

CError* fileThunk(CObject* object, CAttrValue&)
{
    // The cast is unchecked, so this handler may be registered only for CImageSetObject and
    // classes derived from it. The call is virtual, so a derived class can load in its own way.
    if (CError* e = static_cast<CImageSetObject*>(object)->attrFile())
        return qrvMakeError(e, kImageSetObjectSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}
} // namespace

void CImageSetObject::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("file")))
        *handler = fileThunk;
}

CImageSetObject::~CImageSetObject()
{
    delete m_set;
}

CError* CImageSetObject::attrFile()
{
    if (isReadOnly()) return nullptr;
    const CString file = getAttrStringC("file");
    if (file.isEmpty()) return nullptr;
    auto* set = new (std::nothrow) CImageSet();
    if (set == nullptr)
    {
        return qrvMakeError(nullptr, kImageSetObjectSource, __LINE__, getFullName(),
                            "@qrvstr_CImageSetObject_attrFile_OutOfMemory Out of memory for image set '%1'.",
                            file);
    }
    // A set that fails part-way is never kept: its images may stop anywhere.
    if (CError* e = set->load(file))
    {
        delete set;
        return qrvMakeError(e, kImageSetObjectSource, __LINE__, getFullName(), qrvEmptyString);
    }
    // Variants the build made beforehand spare the first draw at that scale its resampling; without
    // them, or past a damaged one, layers are scaled when first drawn as before.
    const SResourceData* variants = qrvResourceFind(file) != nullptr
                                        ? qrvResourceFind(qrvStringConcatC(file, kImageSetVariantsSuffix))
                                        : nullptr;
    // A failure here is logged and not returned, since the set already loaded is usable without
    // its variants.
    if (variants != nullptr)
    {
        CMemoryReaderStatic reader(variants->bytes, int32_t(variants->size));
        if (CError* e = set->loadVariants(reader))
            qrvLogAndFreeError(
                qrvMakeError(e, kImageSetObjectSource, __LINE__, getFullName(), qrvEmptyString));
    }
    // The swap waits until the load has succeeded. A pointer obtained earlier from getImageSet is
    // dead after this line.
    delete m_set;
    m_set = set;
    return nullptr;
}

CImage* CImageSetObject::findImage(const CString& path, const CString& name, bool fallbackToFirst)
{
    if (qrvSharedObject == nullptr) return nullptr;
    // The dynamic_cast also turns an object of another class at this path into null.
    auto* object = dynamic_cast<CImageSetObject*>(qrvSharedObject->findObject(path));
    if (object == nullptr || object->m_set == nullptr) return nullptr;
    const CImageSet& set = *object->m_set;
    const int32_t i = set.getRangeStart(name);
    if (CImage* image = set.getImage(i)) return image;
    // The count is tested first, because an empty set has no slot 0.
    if (fallbackToFirst && set.images.count() > 0) return set.images[0];
    return nullptr;
}

} // namespace qrv
