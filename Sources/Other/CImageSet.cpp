/*
 * Turns an image set into its stream form and back, and moves ready-made scaled variants in a
 * stream of their own. Loading reads a version word, unpacks one compressed block into the set and
 * parses ranges, images and layers from that memory, each level calling the load of the level
 * below; saving mirrors this through a buffer. Because layers borrow their rows from the block,
 * images must be gone before the block changes. Variants attach to existing layers, so a set has
 * to be loaded before its variants are. Errors gain a record at each level they pass through.
 */
#include "Other/CImageSet.h"

#include "Core/CCompressedData.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CPosStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{
namespace
{
constexpr const char* kImageSetSource = "Other/CImageSet";
// Smallest stream forms, used to check counts against the bytes that are left.
constexpr int64_t kMinRangeBytes = 12;     // empty name, first, last
// Four bytes for the number and two for the layer count.
constexpr int64_t kMinImageBytes = 6;      // number, layer count
constexpr int64_t kMinLayerBytes = 2 + 39; // colour slot, header, row size

// Wraps e in a record with the line given, so an error from deep in the stream shows the path of
// loads or saves it came through.
CError* imageSetError(CError* e, int32_t line)
{
    return qrvMakeError(e, kImageSetSource, line, qrvEmptyString, qrvEmptyString);
}

/// Bytes from the position to the end, or -1 when the stream does not know.
int64_t bytesLeft(CInputStream& stream)
{
    // Not every input stream has a position, so the cast may give null; the resulting -1 makes
    // countFits rely on the cap alone.
    auto* pos = dynamic_cast<CPosStream*>(&stream);
    int64_t at = 0, size = 0;
    if (pos == nullptr || pos->getPosition(at) != nullptr || pos->getSize(size) != nullptr) return -1;
    return size - at;
}

// Refuses a declared count before anything is allocated for it. With 17 bytes left, 3 images of at
// least 6 bytes need 18 and are refused, while 2 pass. The cap is tested first, which also keeps
// the product far inside 64 bits.
bool countFits(int64_t count, int64_t cap, int64_t minBytes, int64_t left)
{
    return count <= cap && (left < 0 || count * minBytes <= left);
}

// Starts a new error chain, as no earlier error exists; the count fills %1 in the message. The
// line is the caller's, so the record points at the check that failed.
CError* countError(int32_t line, const char* message, int64_t count)
{
    return qrvMakeError(nullptr, kImageSetSource, line, qrvEmptyString, message, qrvStringFromInt64(count));
}

// Writes the four bytes as they lie in memory, the same form the plain 4-byte reads of the loaders
// expect.
CError* writeU32(COutputStream& stream, uint32_t v)
{
    return stream.write(&v, 4);
}

CError* outOfMemory(int32_t line)
{
    return qrvMakeError(nullptr, kImageSetSource, line, qrvEmptyString,
                        "@qrvstr_CImageSet_load_OutOfMemory Out of memory for the image set.");
}

/// A new T read from the stream; nothing is kept when either step fails.
template <class T> CError* loadNew(CInputStream& stream, T*& out, int32_t line)
{
    // On success the caller owns out. On failure out is null and the error already carries the
    // caller's line, so callers return it without wrapping it again.
    out = qrvNew<T>();
    if (out == nullptr) return outOfMemory(line);
    if (CError* e = out->load(stream))
    {
        qrvDelete(out);
        out = nullptr;
        return imageSetError(e, line);
    }
    return nullptr;
}
} // namespace

CError* CImage::load(CInputStream& stream)
{
    // Loading replaces the content, so layers from an earlier load must not stay in front of the
    // new ones.
    clear();
    int16_t count = 0;
    if (CError* e = stream.read(&count, 2)) return imageSetError(e, __LINE__);
    if (!countFits(count, kImageMaxLayers, kMinLayerBytes, bytesLeft(stream)))
    {
        return countError(__LINE__,
                          "@qrvstr_CImage_load_TooManyLayers Image layer count %1 is beyond the limit "
                          "or the data left.",
                          count);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        // The layer joins the array before it is read, so the array owns it from the start and an
        // error has to take it out again.
        CImageLayer* layer = layers.addNew();
        if (layer == nullptr)
        {
            return qrvMakeError(nullptr, kImageSetSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CImage_load_OutOfMemory Out of memory for an image layer.");
        }
        if (CError* e = layer->load(stream))
        {
            // The failed layer is the last one; removing it leaves just the layers that were read
            // in full.
            layers.removeAt(layers.count() - 1);
            return imageSetError(e, __LINE__);
        }
    }
    return nullptr;
}

CError* CImage::save(COutputStream& stream) const
{
    // The count takes two bytes, matching the 16-bit read in load.
    const int16_t count = int16_t(layers.count());
    if (CError* e = stream.write(&count, 2)) return imageSetError(e, __LINE__);
    for (CImageLayer* layer : layers)
        if (CError* e = layer->save(stream)) return imageSetError(e, __LINE__);
    return nullptr;
}

// Members are destroyed in reverse order of declaration, which would free the block before the
// images; the explicit clear turns that order round.
CImageSet::~CImageSet()
{
    // The layers borrow from the block, so they go first.
    clear();
}

uint32_t CImageSet::getTypeTag()
{
    return qrvRecordId("imgs");
}

void CImageSet::clear() noexcept
{
    images.deleteRange(images.count(), 0);
    // Cuts the slots as well, so getImage finds nothing and the next setImage grows the array from
    // empty.
    images.entries().setCount(0);
    ranges.clear();
}

bool CImageSet::setImage(int32_t index, CImage* image)
{
    // Grows the array just far enough: index 5 in a set of 2 slots gives 6 slots, with 2 to 4 as
    // gaps. New slots have to start as null, since the slot is passed to qrvDelete below and gaps
    // are read as missing images.
    if (index < 0 || index >= kImageSetMaxNumber ||
        (index >= images.count() && !images.entries().setCount(index + 1)))
    {
        // The set takes ownership even when it refuses, so callers must not touch image after a
        // false result.
        qrvDelete(image);
        return false;
    }
    // When a stream gives the same number twice, the later image replaces the earlier one.
    qrvDelete(images[index]);
    images.entries()[index] = image;
    return true;
}

SImageRange* CImageSet::findOrAddRange(const CString& name)
{
    auto* node = ranges.findOrInsert(name);
    return node != nullptr ? &node->value : nullptr;
}

int32_t CImageSet::getRangeStart(const CString& name) const
{
    // A range may also start at 0, so the result alone does not tell a missing name from a found
    // one.
    if (const auto* node = ranges.find(name)) return node->value.first;
    if (!name.isEmpty()) qrvLogf("Range not found <%s>", qrvStringToUtf8(name).c_str());
    return 0;
}

CError* CImageSet::load(CInputStream& stream)
{
    // Needed by loadSet as an output; the plain load has no use for the answer.
    bool versionOne = false;
    if (CError* e = loadSet(stream, versionOne)) return imageSetError(e, __LINE__);
    return nullptr;
}

CError* CImageSet::save(COutputStream& stream)
{
    if (CError* e = saveSet(stream)) return imageSetError(e, __LINE__);
    return nullptr;
}

CError* CImageSet::loadSet(CInputStream& stream, bool& versionOne)
{
    // Has to come before the block is emptied or refilled, because the old layers still point into
    // it.
    clear();
    block.setCount(0);
    versionOne = false;
    uint32_t version = 0;
    if (CError* e = stream.read(&version, 4)) return imageSetError(e, __LINE__);
    // Just the version word has been consumed at this point, and the set is already empty.
    if (version != 1) return nullptr;
    versionOne = true;
    if (CError* e = stream.readCompressedDataTEZK(block, 0)) return imageSetError(e, __LINE__);

    // Reads straight from the block's memory, which is what lets the layers borrow their rows. The
    // block must not be resized while those layers exist.
    CMemoryReaderStatic reader(block.data(), block.count());
    uint32_t rangeCount = 0;
    if (CError* e = reader.read(&rangeCount, 4)) return imageSetError(e, __LINE__);
    if (!countFits(rangeCount, kImageSetMaxRanges, kMinRangeBytes, bytesLeft(reader)))
    {
        return countError(__LINE__,
                          "@qrvstr_CImageSet_load_TooManyRanges Image set range count %1 is beyond the "
                          "limit or the data left.",
                          rangeCount);
    }
    for (uint32_t i = 0; i < rangeCount; ++i)
    {
        CString name;
        int32_t bounds[2] = {0, 0};
        if (CError* e = reader.readString(name)) return imageSetError(e, __LINE__);
        if (CError* e = reader.read(bounds, 8)) return imageSetError(e, __LINE__);
        SImageRange* range = findOrAddRange(name);
        if (range == nullptr)
        {
            return outOfMemory(__LINE__);
        }
        // A repeated name finds the same node again, so its last bounds win.
        range->first = bounds[0];
        range->last = bounds[1];
    }

    uint32_t imageCount = 0;
    if (CError* e = reader.read(&imageCount, 4)) return imageSetError(e, __LINE__);
    if (!countFits(imageCount, kImageSetMaxImages, kMinImageBytes, bytesLeft(reader)))
    {
        return countError(__LINE__,
                          "@qrvstr_CImageSet_load_TooManyImages Image set image count %1 is beyond the "
                          "limit or the data left.",
                          imageCount);
    }
    for (uint32_t i = 0; i < imageCount; ++i)
    {
        uint32_t number = 0;
        if (CError* e = reader.read(&number, 4)) return imageSetError(e, __LINE__);
        // Compared as unsigned, before the cast to int32_t, so a huge number cannot turn into a
        // negative index.
        if (number >= uint32_t(kImageSetMaxNumber))
        {
            return countError(
                __LINE__, "@qrvstr_CImageSet_load_BadNumber Image number %1 is beyond the limit.", number);
        }
        CImage* image = nullptr;
        if (CError* e = loadNew(reader, image, __LINE__)) return e;
        // The number was checked above, so false here means that memory ran out; setImage has
        // already deleted the image.
        if (!setImage(int32_t(number), image))
        {
            return outOfMemory(__LINE__);
        }
    }
    return nullptr;
}

CError* CImageSet::saveSet(COutputStream& stream)
{
    // The version stays outside the compressed block, so loadSet can judge it before unpacking
    // anything.
    if (CError* e = writeU32(stream, 1)) return imageSetError(e, __LINE__);
    CWriteSeqBuffer buffer;
    if (CError* e = writeU32(buffer, uint32_t(ranges.count()))) return imageSetError(e, __LINE__);
    for (const auto& node : ranges)
    {
        const int32_t bounds[2] = {node.value.first, node.value.last};
        if (CError* e = buffer.writeString(node.key)) return imageSetError(e, __LINE__);
        if (CError* e = buffer.write(bounds, 8)) return imageSetError(e, __LINE__);
    }
    // Gaps are not stored, so this counts filled slots: images 3 and 7 alone give 2, although the
    // array has 8 slots. Each image carries its number to find its slot again.
    uint32_t used = 0;
    for (CImage* image : images)
        used += image != nullptr;
    if (CError* e = writeU32(buffer, used)) return imageSetError(e, __LINE__);
    for (int32_t i = 0; i < images.count(); ++i)
    {
        if (images[i] == nullptr) continue;
        if (CError* e = writeU32(buffer, uint32_t(i))) return imageSetError(e, __LINE__);
        if (CError* e = images[i]->save(buffer)) return imageSetError(e, __LINE__);
    }
    // The compressed write takes one array, so the buffered pieces are first joined here.
    CArray<uint8_t> bytes;
    if (!buffer.copyTo(bytes))
    {
        return qrvMakeError(nullptr, kImageSetSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CImageSet_save_OutOfMemory Out of memory for the image set.");
    }
    if (CError* e = stream.writeCompressedDataTEZK(bytes, 0)) return imageSetError(e, __LINE__);
    return nullptr;
}

CError* CImageSet::saveVariants(double scale, COutputStream& stream)
{
    // The count precedes the entries, so this pass must select the same layers as the writing loop
    // below: those not encoded.
    uint32_t count = 0;
    for (CImage* image : images)
        if (image != nullptr)
            for (CImageLayer* layer : image->layers)
                count += layer->isEncoded == 0;
    if (CError* e = writeU32(stream, 1)) return imageSetError(e, __LINE__);
    if (CError* e = stream.write(&scale, 8)) return imageSetError(e, __LINE__);
    if (CError* e = writeU32(stream, count)) return imageSetError(e, __LINE__);
    for (int32_t i = 0; i < images.count(); ++i)
    {
        if (images[i] == nullptr) continue;
        for (int32_t k = 0; k < images[i]->layers.count(); ++k)
        {
            CImageLayer* layer = images[i]->layers[k];
            if (layer->isEncoded != 0) continue;
            const uint16_t index = uint16_t(k);
            if (CError* e = writeU32(stream, uint32_t(i))) return imageSetError(e, __LINE__);
            if (CError* e = stream.write(&index, 2)) return imageSetError(e, __LINE__);
            // getScaled makes the variant if it is missing and never returns null, so the result
            // can be saved directly.
            if (CError* e = layer->getScaled(scale)->save(stream)) return imageSetError(e, __LINE__);
        }
    }
    return nullptr;
}

CError* CImageSet::loadVariants(CInputStream& stream)
{
    uint32_t version = 0, count = 0;
    double scale = 0.0;
    if (CError* e = stream.read(&version, 4)) return imageSetError(e, __LINE__);
    // Unlike loadSet, an unknown version is an error here.
    if (version != 1)
    {
        return countError(__LINE__,
                          "@qrvstr_CImageSet_loadVariants_BadVersion Scaled variants of version %1 are "
                          "not known.",
                          version);
    }
    if (CError* e = stream.read(&scale, 8)) return imageSetError(e, __LINE__);
    if (CError* e = stream.read(&count, 4)) return imageSetError(e, __LINE__);
    // An entry adds 6 bytes to its layer, four for the image number and two for the layer index,
    // so it takes at least 47 bytes.
    if (!countFits(count, int64_t(kImageSetMaxImages) * kImageMaxLayers, 6 + kMinLayerBytes,
                   bytesLeft(stream)))
    {
        return countError(__LINE__,
                          "@qrvstr_CImageSet_loadVariants_TooMany Scaled variant count %1 is beyond the "
                          "limit or the data left.",
                          count);
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t number = 0;
        uint16_t index = 0;
        if (CError* e = stream.read(&number, 4)) return imageSetError(e, __LINE__);
        if (CError* e = stream.read(&index, 2)) return imageSetError(e, __LINE__);
        CImageLayer* variant = nullptr;
        if (CError* e = loadNew(stream, variant, __LINE__)) return e;
        // The unsigned test comes before the cast; getImage then gives null for gaps and for
        // numbers past the end.
        CImage* image = number < uint32_t(kImageSetMaxNumber) ? getImage(int32_t(number)) : nullptr;
        CImageLayer* layer =
            image != nullptr && index < image->layers.count() ? image->layers[index] : nullptr;
        // addVariant must stay last: it runs only when the other tests pass, and it takes
        // ownership only when it returns true. In the branch below the variant is therefore still
        // ours to delete. A second entry for the same layer ends here too, as that scale is
        // already present.
        if (layer == nullptr || variant->scale != scale || !layer->addVariant(variant))
        {
            qrvDelete(variant);
            return qrvMakeError(nullptr, kImageSetSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CImageSet_loadVariants_Mismatch The scaled variant of layer %1 "
                                "of image %2 does not fit the set.",
                                qrvStringFromInt(index), qrvStringFromInt64(number));
        }
    }
    return nullptr;
}

} // namespace qrv
