#pragma once
// A font family of the shared object tree: up to five faces loaded from its child objects.
#include "Core/CObject.h"
#include "Other/CFont.h"

namespace qrv
{

/// Face slots of a family, in the order of their style names.
enum EFontStyle : int32_t
{
    kFontStyleBold = 0,
    kFontStyleBoldItalic = 1,
    kFontStyleItalic = 2,
    kFontStyleRegular = 3,
    kFontStyleSuperscript = 4,
    kFontStyleCount = 5,
};

/// Tag "font". A child whose "is-font-style" is true is a face: its name is the style and its "file"
/// names the font resource. The faces are loaded while the shared tree is built and only read
/// afterwards, from any thread; the object owns them.
class CFontObject : public CObject
{
public:
    CFontObject() = default;
    ~CFontObject() override;

    /// Loads a face for every style child; an unknown style or a failed load stops the step, and the
    /// faces loaded before stay.
    CError* initChilds() override;

    /// The face of a style slot, or null.
    CFont* getFace(int32_t style) const noexcept
    {
        return style >= 0 && style < kFontStyleCount ? m_faces[style] : nullptr;
    }
    /// The slot of a style name, or -1.
    static int32_t styleSlot(const CString& name);
    /// Puts a face into a slot (the object owns it from then on), deleting the one there; for faces
    /// built in code.
    void setFace(int32_t slot, CFont* font) noexcept;

private:
    CFont* m_faces[kFontStyleCount] = {};
};

} // namespace qrv
