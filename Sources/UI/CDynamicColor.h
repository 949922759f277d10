#pragma once
// Named colours of the colour scheme: their computed tone ramps (CDynamicColorData, owned by the
// palette and kept in its cache) and the tree objects "ui:dynamic-color" that compute them.
#include <cstdint>
#include <vector>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Other/CColor.h"

namespace qrv
{

struct CAttrValue;
class CClassRecord;
class CDynamicPalette;
class CInputStream;
class COutputStream;

/// No tone: splits as white.
inline constexpr uint32_t kNoTone = 0xFFFFFFFFu;
/// Most ramps a stored record may announce; a larger count is damage, not a colour.
inline constexpr uint32_t kMaxColorRamps = 1024;

/// A hexadecimal tone text ("ffa443", either case, digits only) as 0x00RRGGBB, else kNoTone.
uint32_t qrvParseTone(const CString& text);
/// The colour name whose hover name is `hoverName` (the name and "_Hover" when the name is one run
/// between underscores, else "Hover"); false when it is no hover name.
bool qrvColorNameOfHover(const CString& hoverName, CString& name);

/// The computed ramps of one colour and the parameters they were computed from.
class CDynamicColorData
{
public:
    CDynamicColorData(int32_t gradientSize, bool isHoverable);
    ~CDynamicColorData();
    CDynamicColorData(const CDynamicColorData&) = delete;
    CDynamicColorData& operator=(const CDynamicColorData&) = delete;

    /// True when a parameter changed and the ramps were rebuilt.
    bool compute(uint32_t newTone, uint32_t newTone2, uint32_t newTone3, double newBrightness,
                 double newContrast, double newOpacity, double newHoverBrightness);

    /// Reads a whole record; on any error this record is left as it was.
    CError* load(CInputStream& stream);
    CError* save(COutputStream& stream) const;
    /// True when every ramp has its table, as save needs.
    bool isSavable() const noexcept;

    int32_t rampCount() const noexcept { return static_cast<int32_t>(ramps.size()); }
    bool hasHoverRamp() const noexcept { return hoverRamp != nullptr; }

    double brightness = -1.0;
    double contrast = -1.0;
    double hoverBrightness = 0.0;
    double opacity = -1.0;
    uint32_t tone = kNoTone;
    uint32_t tone2 = kNoTone;
    uint32_t tone3 = kNoTone;
    std::vector<CColor*> ramps;
    CColor* hoverRamp = nullptr;

private:
    void clearRamps();
    void swapWith(CDynamicColorData& other) noexcept;
};

/// Tag "ui:dynamic-color": one named colour, child of the palette or of another colour. Attributes
/// "brightness", "contrast", "opacity", "tone", "tone2", "tone3" and "hover-brightness" are handled;
/// "palette", "copy-default-from", "is-copy-parent-color", "editable-features",
/// "editable-brightness-min/max", "gradient-size" and "is-hoverable" are read by init.
///
/// Threads: main thread only; no locks.
class CDynamicColor : public CObject
{
public:
    CDynamicColor() = default;
    ~CDynamicColor() override = default;

    CError* init() override;
    virtual CError* onColorAttrChanged(CAttrValue& value);
    virtual CError* attrHoverBrightness(CAttrValue& value);

    /// Reads the current attributes and rebuilds the ramps when they changed.
    CError* update();
    /// The gradient step at pos (0 first, 1 last); never null once init succeeded and the palette
    /// has entered its colours (a palette enters those made under it once all its children are made).
    CColor* getColor(double pos);
    /// The hover ramp, else the step at pos.
    CColor* getHoverColor(double pos);
    /// Any of brightness, contrast, opacity or tone is editable.
    bool isEditable() const noexcept { return editBrightness || editContrast || editOpacity || editTone; }

    CDynamicColorData* colorData = nullptr;
    CString name;
    CString hoverName;
    CString copyDefaultFrom;
    double editableBrightnessMin = 0.0;
    double editableBrightnessMax = 0.0;
    CDynamicPalette* palette = nullptr;
    bool isReady = false;
    bool isCopyParentColor = false;
    bool editBrightness = false;
    bool editContrast = false;
    bool editEnable = false;
    bool editOpacity = false;
    bool editTone = false;
    bool isEnabled = false;
    bool isFromScheme = false;
    double defaultBrightness = 0.0;
    double defaultContrast = 0.0;
    double defaultOpacity = 0.0;
    uint32_t defaultTone = kNoTone;
    uint32_t defaultTone2 = kNoTone;
    uint32_t defaultTone3 = kNoTone;

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CDynamicColor* computingColor();
};

} // namespace qrv
