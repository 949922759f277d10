#pragma once
// Images made of layers, and image sets: images by number with named ranges, stored in one
// compressed block.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CTreeMap.h"
#include "Other/CImageLayer.h"

namespace qrv
{

/// Image numbers at or above this are refused; fonts number glyphs by code point up to 8710.
constexpr int32_t kImageSetMaxNumber = 65536;
/// Most ranges and images one set may declare; counts beyond the bytes left are refused as well.
constexpr uint32_t kImageSetMaxRanges = 4096;
constexpr uint32_t kImageSetMaxImages = 65536;
/// Most layers of one image.
constexpr int32_t kImageMaxLayers = 256;
/// An embedded set's resource name with this appended names the variants the build made for it.
constexpr const char* kImageSetVariantsSuffix = ".scale1";
/// The scale of those variants.
constexpr double kImageSetVariantsScale = 1.0;

/// One picture: its layers, drawn in order; the first layer's box is the image's box. Owned by its
/// set; read from any thread once the set is loaded.
class CImage : public CCheckedObject
{
public:
    /// Replaces the layers by those read from the stream; after an error the image holds the layers
    /// read before it.
    CError* load(CInputStream& stream);
    CError* save(COutputStream& stream) const;
    void clear() noexcept { layers.resize(0); }

    CObjArray<CImageLayer> layers;
};

/// An image's first layer; null without an image or layers.
inline CImageLayer* qrvFirstLayer(const CImage* image) noexcept
{
    return image != nullptr && image->layers.count() > 0 ? image->layers[0] : nullptr;
}

/// A layer's scale, 1 where it has none.
inline double qrvLayerScale(const CImageLayer& layer) noexcept
{
    return layer.scale > 0.0 ? layer.scale : 1.0;
}

/// Inclusive image numbers of a named range; only `first` is used by lookups.
struct SImageRange
{
    int32_t first = 0;
    int32_t last = -1;
};

/// Pictures addressed by number, with named ranges. Loaded layers borrow their rows from the
/// decompressed block, which lives as long as the set. Loaded and saved on one thread; loaded sets
/// are not changed afterwards, so any thread reads them.
class CImageSet : public CDataSet
{
public:
    using CDataSet::load;
    using CDataSet::save;

    ~CImageSet() override;

    uint32_t getTypeTag() override;
    /// A version other than 1 leaves the set empty without error. After an error the set keeps the
    /// block, ranges and images read before it.
    CError* load(CInputStream& stream) override;
    CError* save(COutputStream& stream) override;

    /// Deletes every image (last first) and empties the ranges; the block stays until the next load.
    void clear() noexcept;
    /// Stores an image at index, deleting one already there; the set owns image from then on. A
    /// negative index, one at or above kImageSetMaxNumber, or no memory deletes image and gives false.
    bool setImage(int32_t index, CImage* image);
    /// The image at index, or null for an empty or missing slot.
    CImage* getImage(int32_t index) const noexcept
    {
        return index >= 0 && index < images.count() ? images[index] : nullptr;
    }
    /// The range of that name, created as (0, -1) when missing; null when out of memory.
    SImageRange* findOrAddRange(const CString& name);
    /// First number of the named range; 0 and a log line (unless the name is empty) when missing.
    int32_t getRangeStart(const CString& name) const;

    /// Writes the variant at that scale of every plain-pixel layer, as getScaled makes it, for
    /// loadVariants; made variants stay with their layers.
    CError* saveVariants(double scale, COutputStream& stream);
    /// Gives the set's layers the variants saveVariants wrote, so that getScaled finds them made.
    /// The variants borrow their rows from the stream's memory, which must then outlive the set. An
    /// entry for a missing layer, or a variant that does not fit its layer, is an error record; the
    /// variants taken before it stay.
    CError* loadVariants(CInputStream& stream);

    CObjArray<CImage> images;
    CTreeMap<CString, SImageRange> ranges;
    CArray<uint8_t> block;

protected:
    /// The set's stream form; versionOne tells whether the set's own version was 1 (and so whether
    /// anything after it was read).
    CError* loadSet(CInputStream& stream, bool& versionOne);
    CError* saveSet(COutputStream& stream);
};

} // namespace qrv
