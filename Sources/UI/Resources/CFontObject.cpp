/*
 * Fills a family's table of faces from its child objects. initChilds runs the base step first,
 * then turns the name of a marked child into a slot through styleSlot and hands a new CFont to
 * setFace before loading it. Faces are deleted in setFace alone, so the destructor empties the
 * slots through it as well.
 */
#include "UI/Resources/CFontObject.h"

namespace qrv
{
namespace
{
constexpr const char* kFontObjectSource = "UI/Resources/CFontObject";
// The order must follow EFontStyle, because the index found here is the slot: "italic" stands at
// 2, which is kFontStyleItalic.
constexpr const char* kStyleNames[kFontStyleCount] = {"bold", "bold-italic", "italic", "regular",
                                                      "superscript"};
} // namespace

CFontObject::~CFontObject()
{
    for (int32_t i = kFontStyleCount - 1; i >= 0; --i)
        setFace(i, nullptr);
}

int32_t CFontObject::styleSlot(const CString& name)
{
    for (int32_t i = 0; i < kFontStyleCount; ++i)
        if (name == CString(kStyleNames[i])) return i;
    return -1;
}

void CFontObject::setFace(int32_t slot, CFont* font) noexcept
{
    // Deleting null does nothing, so an empty slot needs no test. The new face must not be the one
    // already in the slot.
    delete m_faces[slot];
    m_faces[slot] = font;
}

CError* CFontObject::initChilds()
{
    if (CError* e = CObject::initChilds())
        return qrvMakeError(e, kFontObjectSource, __LINE__, getFullName(), qrvEmptyString);
    for (CObject* child : children())
    {
        if (!child->getAttrBoolC("is-font-style")) continue;
        const CString style = child->getName();
        const int32_t slot = styleSlot(style);
        if (slot < 0)
        {
            return qrvMakeError(nullptr, kFontObjectSource, __LINE__, getFullName(),
                                "@qrvstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.",
                                style);
        }
        auto* font = new (std::nothrow) CFont();
        if (font == nullptr)
        {
            return qrvMakeError(
                nullptr, kFontObjectSource, __LINE__, getFullName(),
                "@qrvstr_CFontObject_initChilds_OutOfMemory Out of memory for font style '%1'.", style);
        }
        // The slot owns the face before the load, so the error return below leaks nothing. A
        // second child of the same style replaces the first one's face.
        setFace(slot, font);
        // A face that fails part-way stays in its slot with what it read.
        if (CError* e = font->load(child->getAttrStringC("file")))
            return qrvMakeError(e, kFontObjectSource, __LINE__, getFullName(), qrvEmptyString);
    }
    return nullptr;
}

} // namespace qrv
