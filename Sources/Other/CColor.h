#pragma once
// Colour ramps: the 256-tone table and opacity that every draw of the editor is tinted with.
#include <cstdint>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qrv
{

/// A tone ramp: 256 entries (red, green, blue, 255) from dark (0) to the full colour (255), and the
/// opacity of everything drawn with it. The table is a 1024-byte pool block owned by the colour and
/// absent until the first build or load. Built on the main thread; render workers only read it.
class CColor
{
public:
    CColor() noexcept = default;
    CColor(const CColor& other) noexcept;
    CColor& operator=(const CColor& other) noexcept;
    ~CColor();

    const uint8_t* table() const noexcept { return m_table; }
    /// The table, allocated on first use; null only when the pools have no memory.
    uint8_t* ensureTable() noexcept;

    CError* load(CInputStream& stream);
    CError* save(COutputStream& stream) const;

    double opacity = 1.0;
    int32_t changeCounter = 0;

private:
    uint8_t* m_table = nullptr;
};

/// Builds the ramp that scales the L*a*b* lightness of (r, g, b) by (i/255)^((2 - 2 tone)^2).
void qrvBuildToneRamp(CColor& color, int32_t r, int32_t g, int32_t b, double tone, double opacity,
                      double lightnessOffset);
/// Builds the ramp from black to (r, g, b) with opacity 1.
void qrvBuildLinearRamp(CColor& color, int32_t r, int32_t g, int32_t b);
/// sRGB (0-255 per channel) to CIE L*a*b* under D65.
void qrvRgbToLab(const double rgb[3], double lab[3]);
/// CIE L*a*b* to sRGB, nominally 0-255 but not clamped.
void qrvLabToRgb(const double lab[3], double rgb[3]);
/// A fully saturated colour of the hue (0-1, clamped) as fractions 0-1.
void qrvHueToRgb(double rgb[3], double hue);
/// Fractions 0-1 to hue, saturation and value, each 0-1; a grey has hue 0 and saturation 0.
void qrvRgbToHsv(const double rgb[3], double hsv[3]);

} // namespace qrv
