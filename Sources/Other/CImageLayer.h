#pragma once
// Image layers: one tinted plane of an image, as raw pixels (stored) or run-length rows (drawn).
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qrv
{

class CImageLayer;

/// Largest side of a scaled variant; a larger request gets an empty variant.
constexpr int32_t kScaledLayerMaxSide = 16384;

/// The pixels and geometry of a layer. Rows are either owned (`rowData`) or borrowed from the memory of
/// the stream the layer was loaded from, which must outlive the layer. Layers are filled on the main
/// thread; drawing and the scaled-layer cache read them from any thread.
class CImageLayerData
{
public:
    CImageLayerData() noexcept = default;
    CImageLayerData(const CImageLayerData&) = delete;
    CImageLayerData& operator=(const CImageLayerData&) = delete;
    ~CImageLayerData();

    /// The rows in use (borrowed when set, else owned) and their length.
    const uint8_t* rows() const noexcept { return m_borrowed != nullptr ? m_borrowed : rowData.data(); }
    int32_t rowsSize() const noexcept { return m_borrowed != nullptr ? m_borrowedSize : rowData.count(); }
    bool isBorrowed() const noexcept { return m_borrowed != nullptr; }

    /// Reads the stream form. Damaged layers (geometry, format, scale, flag or rows that do not
    /// agree) give an error record and leave the layer unchanged.
    CError* load(CInputStream& stream);
    CError* save(COutputStream& stream) const;
    /// Back to a cleared layer; the scaled variants stay.
    void clear() noexcept;

    /// Sets the fields of a layer (not its rows); a negative fillValue is computed from the pixels.
    static void setup(CImageLayer& layer, int32_t colorSlot, int32_t width, int32_t height, int32_t offsetX,
                      int32_t offsetY, int32_t boxExtraWidth, int32_t boxExtraHeight, int32_t alignFlags,
                      int32_t pixelFormat, int32_t fillValue, const uint8_t* pixels, int32_t bitsPerPixel,
                      double scale, double advance);
    /// Replaces the rows by the run-length rows of width x height packed pixels.
    static void encode(CImageLayerData& layer, const uint8_t* pixels, int32_t bitsPerPixel);
    /// The representative first-byte value of packed pixels.
    static int32_t computeFillValue(const uint8_t* pixels, int32_t width, int32_t height,
                                    int32_t bytesPerPixel);

    double scale = 1.0;
    double invScale = 1.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t boxExtraWidth = 0;
    int32_t boxExtraHeight = 0;
    int32_t alignFlags = 0;
    int32_t fillValue = 128;
    double advance = 0.0;
    int32_t pixelFormat = 1;
    uint8_t isEncoded = 0;
    CArray<uint8_t> rowData;
    /// Scaled variants, guarded by the scaled-layer lock.
    CObjArray<CImageLayer> variants;

protected:
    const uint8_t* m_borrowed = nullptr;
    int32_t m_borrowedSize = 0;
};

/// A layer with the colour slot that tints it, and the owner of its scaled variants.
class CImageLayer : public CImageLayerData
{
public:
    CError* load(CInputStream& stream);
    CError* save(COutputStream& stream) const;

    /// The layer itself when encoded, else its variant for exactly this scale, made on first request.
    /// Never null; the result lives as long as this layer. Any thread. A scale that is not a positive
    /// number, a variant side above kScaledLayerMaxSide, a reduction beyond 256 layer pixels per
    /// output pixel or a failed allocation gives a variant without pixels.
    CImageLayer* getScaled(double scale);
    /// The layer itself when encoded, else its variant for this scale when one is made, else null.
    /// Any thread.
    CImageLayer* findScaled(double scale);
    /// Takes a variant made beforehand (encoded, at its own scale, tinted and aligned as this layer)
    /// as the answer to getScaled for its scale. False, and the variant not taken, when this layer is
    /// encoded, already has a variant for that scale, the variant does not fit or memory ran out.
    bool addVariant(CImageLayer* variant);
    /// Size, origin, sampling shifts and step of the variant for a scale.
    void getScaledGeometry(double scale, int32_t& outWidth, int32_t& outHeight, int32_t& originX,
                           int32_t& originY, double& shiftX, double& shiftY, double& step) const;

    int32_t colorSlot = 0;
};

/// Checks run-length rows of a width x height layer: header, offsets, runs and payloads inside
/// `size` bytes, and runs that cover exactly the width. Null when sound.
CError* qrvCheckLayerRows(const uint8_t* rows, int32_t size, int32_t width, int32_t height,
                          int32_t pixelFormat);

} // namespace qrv
