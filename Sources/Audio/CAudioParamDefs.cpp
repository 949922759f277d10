/*
 * Fills parameter-related definition objects from their attributes and checks them. The create
 * functions only make the objects; init() or initChilds() then reads the fields and returns an
 * error object, or null on success. The remap definition does its work in the children step
 * because its pairs may come from child objects as well as from its own attributes.
 */
#include "Audio/CAudioParamDefs.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

CObject* CAudioParamAllocDef::createParamAllocDef()
{
    return qrvCreateObject<CAudioParamAllocDef>();
}

CObject* CAudioParamRemapDef::createParamRemapDef()
{
    return qrvCreateObject<CAudioParamRemapDef>();
}

CObject* CAudioParamSharedStorage::createParamSharedStorage()
{
    return qrvCreateObject<CAudioParamSharedStorage>();
}

CError* CAudioParamAllocDef::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    paramName = getAttrString("param-name");
    if (paramName.isEmpty())
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    index = getAttrInt("index");
    // Slot 0 is valid. The message quotes the name, which is why paramName is read before the
    // index.
    if (index < 0)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' "
                         "specified.",
                         paramName, qrvStringFromInt(index));
    useAllGroups = getAttrBool("use-all-groups");
    useAllElements = getAttrBool("use-all-elements");
    isSmoothUpdate = getAttrBool("is-smooth-update");
    return nullptr;
}

CError* CAudioParamRemapDef::addPair(const CString& from, const CString& to)
{
    SParamNameRemap* pair = m_remaps.addNew();
    if (pair == nullptr)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamRemapDef_init_OutOfMemory Out of memory.");
    pair->from = from;
    pair->to = to;
    return nullptr;
}

CError* CAudioParamRemapDef::initChilds()
{
    if (CError* e = CObject::initChilds()) return QRV_PASS_ERROR(e, getFullName());
    const CString& orig = getAttrString("orig");
    const CString& replacement = getAttrString("new");
    // A pair needs both halves; with only one of them set, nothing is added and no error is raised
    // here.
    if (!orig.isEmpty() && !replacement.isEmpty())
        if (CError* e = addPair(orig, replacement)) return e;

    for (CObject* child : children())
    {
        if (!(child->tag() == "content")) continue;
        const CString& value = child->getAttrString("value");
        if (value.isEmpty()) continue;
        // One semicolon anywhere makes it the separator for the whole value: "a=b;c=d" is split at
        // ';', "a=b c=d" at the blank.
        const uint32_t separator = qrvStringFind(value, CString(";")) >= 0 ? ';' : ' ';
        CStringList pieces;
        qrvStringSplit(value, pieces, separator, true, true);
        for (const CString* piece : pieces)
        {
            CStringList parts;
            qrvStringSplit(*piece, parts, '=', true, true);
            // "a=b" passes, while "a=b=c" gives three parts and ends the step with an error that
            // quotes the child's whole value. Pairs added before that stay in the list.
            if (parts.count() != 2)
                return QRV_ERROR(
                    nullptr, getFullName(),
                    "@qrvstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' "
                    "defined.",
                    value);
            if (CError* e = addPair(qrvStringTrim(*parts[0]), qrvStringTrim(*parts[1]))) return e;
        }
    }
    // Children with an empty value are skipped without an error, so a definition that yields no
    // pair at all is caught only here.
    if (m_remaps.empty())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

CError* CAudioParamSharedStorage::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    paramName = getAttrString("param");
    if (paramName.isEmpty())
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name specified.");
    dataName = getAttrString("data-name");
    if (dataName.isEmpty())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name "
                         "specified.");
    const CString& type = getAttrString("storage-type");
    // There is no default store: an empty or unlisted type ends in the error below, and store
    // keeps its null.
    if (type == "local")
        store = qrvAppDataLocal();
    else if (type == "group")
        store = qrvAppDataGroup();
    else if (type == "global")
        store = qrvAppDataGlobal();
    else
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" "
            "specified.",
            type);
    return nullptr;
}

} // namespace qrv
