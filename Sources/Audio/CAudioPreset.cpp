/*
 * Writes presets and banks to a byte stream and reads them back, from a stream or a compressed
 * file. A bank record is a name, a count and that many preset records; a preset record is a name,
 * a count and that many pairs of key and block. loadFile unpacks the bytes into memory and hands
 * them to load, which fills fresh objects and moves them into place once the whole record has been
 * read. Counts are checked before the items are read, and names and keys are brought to their
 * written form.
 */
#include "Audio/CAudioPreset.h"

#include <algorithm>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{

namespace
{

CError* passError(CError* e, const char* where)
{
    return QRV_PASS_ERROR(e, CString(where));
}

CError* countError(const char* where, uint32_t n)
{
    return QRV_ERROR(nullptr, CString(where),
                     CString("@qrvstr_CAudioPreset_load_CountError Invalid count %1"),
                     qrvStringFromInt64(int64_t(n)));
}

/// A count read from a record: negative (as signed) is none; more than the cap or than the bytes
/// left could hold (each item takes at least minBytes) is a damaged record.
CError* checkCount(CInputStream& stream, uint32_t n, int32_t cap, int64_t minBytes, const char* where)
{
    if (int32_t(n) < 1) return nullptr;
    // A negative result skips the size test below and leaves the cap alone to bound the count.
    const int64_t remaining = qrvStreamRemaining(stream);
    // The product is taken in 64 bits, so a large count cannot wrap. With minBytes at 8 and 20
    // bytes left, a count of 3 needs 24 and is refused, while 2 needs 16 and passes.
    if (n > uint32_t(cap) || (remaining >= 0 && int64_t(n) * minBytes > remaining))
        return countError(where, n);
    return nullptr;
}

/// A name or key as it will be written: the writer stops at a zero character and drops code points
/// that UTF-8 cannot hold. Read texts are kept in that form, so that keys which would be written
/// alike are one entry and a record loads, saves and loads again to the same bytes.
CString asWritten(const CString& text)
{
    // Narrow text without a zero character comes back as it is. Other text makes a round trip
    // through the real writer and reader, so their rules decide what is kept.
    bool plain = !text.isWide();
    for (int32_t i = 0; plain && i < text.length(); ++i)
        plain = text.charAt(i) != 0;
    if (plain) return text;
    CWriteSeqBuffer buffer;
    CArray<uint8_t> bytes;
    CString out;
    if (CError* e = buffer.writeString(text))
    {
        // A text that cannot be written becomes an empty one; the caller sees no error.
        qrvFreeError(e);
        return out;
    }
    if (!buffer.copyTo(bytes)) return out;
    CMemoryReader reader(bytes.data(), bytes.count());
    if (CError* e = reader.readString(out)) qrvFreeError(e);
    return out;
}

CError* readCompressedFile(const CString& name, uint32_t id, CArray<uint8_t>& bytes, const char* where)
{
    CResourceReader reader;
    if (CError* e = reader.open(name)) return passError(e, where);
    if (CError* e = reader.readCompressedData(bytes, id)) return passError(e, where);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Preset

CArray<uint8_t>* CAudioPreset::findOrAddState(const CString& key)
{
    auto* node = states.findOrInsert(key);
    return node != nullptr ? &node->value : nullptr;
}

const CArray<uint8_t>* CAudioPreset::findState(const CString& key) const
{
    const auto* node = states.find(key);
    return node != nullptr ? &node->value : nullptr;
}

CError* CAudioPreset::save(COutputStream& stream) const
{
    if (CError* e = stream.writeString(name)) return passError(e, "CAudioPreset::save");
    // The count goes out as four raw bytes in the machine's own byte order, and load reads it the
    // same way.
    const uint32_t n = uint32_t(states.count());
    if (CError* e = stream.write(&n, 4)) return passError(e, "CAudioPreset::save");
    for (const auto& entry : states)
    {
        if (CError* e = stream.writeString(entry.key)) return passError(e, "CAudioPreset::save");
        if (CError* e = stream.writeBuffer(entry.value)) return passError(e, "CAudioPreset::save");
    }
    return nullptr;
}

CError* CAudioPreset::load(CInputStream& stream)
{
    // Read into a fresh preset: a damaged record leaves this one as it was.
    CAudioPreset fresh;
    if (CError* e = stream.readString(fresh.name)) return passError(e, "CAudioPreset::load");
    fresh.name = asWritten(fresh.name);
    uint32_t n = 0;
    if (CError* e = stream.read(&n, 4)) return passError(e, "CAudioPreset::load");
    if (CError* e = checkCount(stream, n, kPresetMaxStates, 8, "CAudioPreset::load")) return e;
    // A count with its top bit set gets past checkCount and is negative here, so the loop does not
    // run: 0xFFFFFFFF becomes -1 and gives a preset without states.
    for (int32_t i = 0; i < int32_t(n); ++i)
    {
        CString key;
        if (CError* e = stream.readString(key)) return passError(e, "CAudioPreset::load");
        CArray<uint8_t> block;
        if (CError* e = stream.readBuffer(block)) return passError(e, "CAudioPreset::load");
        // Keys that are alike in written form share one slot, and the later block replaces the
        // earlier one. "gain" and "gain" followed by a zero character and more text are such a
        // pair.
        CArray<uint8_t>* slot = fresh.findOrAddState(asWritten(key));
        if (slot == nullptr)
            return QRV_ERROR(nullptr, CString("CAudioPreset::load"), CString("Out of memory"));
        *slot = std::move(block);
    }
    // Nothing that can return an error follows, so name and states change together or not at all.
    name = std::move(fresh.name);
    states = std::move(fresh.states);
    return nullptr;
}

CError* CAudioPreset::loadFile(const CString& fileName)
{
    CArray<uint8_t> bytes;
    if (CError* e = readCompressedFile(fileName, kPresetRecordId, bytes, "CAudioPreset::loadFile")) return e;
    // The reader walks over the local array, which therefore has to live until load returns.
    CMemoryReader reader(bytes.data(), bytes.count());
    if (CError* e = load(reader)) return passError(e, "CAudioPreset::loadFile");
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Bank

CAudioPresetBank::~CAudioPresetBank()
{
    presets.clear();
}

CAudioPreset* CAudioPresetBank::addPreset()
{
    auto* preset = qrvNew<CAudioPreset>();
    if (preset == nullptr) return nullptr;
    if (!presets.add(preset))
    {
        // Until add succeeds the array does not own the preset, so it is deleted here.
        qrvDelete(preset);
        return nullptr;
    }
    return preset;
}

bool CAudioPresetBank::resize(int32_t n)
{
    return presets.resize(n);
}

// Stops at the first error, and by then the stream may already hold part of the bank.
CError* CAudioPresetBank::save(COutputStream& stream) const
{
    if (CError* e = stream.writeString(name)) return passError(e, "CAudioPresetBank::save");
    const uint32_t n = uint32_t(presets.count());
    if (CError* e = stream.write(&n, 4)) return passError(e, "CAudioPresetBank::save");
    for (int32_t i = 0; i < presets.count(); ++i)
        if (CError* e = presets[i]->save(stream)) return passError(e, "CAudioPresetBank::save");
    return nullptr;
}

CError* CAudioPresetBank::load(CInputStream& stream)
{
    CString freshName;
    if (CError* e = stream.readString(freshName)) return passError(e, "CAudioPresetBank::load");
    freshName = asWritten(freshName);
    uint32_t n = 0;
    if (CError* e = stream.read(&n, 4)) return passError(e, "CAudioPresetBank::load");
    if (CError* e = checkCount(stream, n, kPresetBankMaxPresets, 8, "CAudioPresetBank::load")) return e;
    CObjArray<CAudioPreset> fresh;
    // Negative counts become 0 here, because resize needs a real length.
    const int32_t count = int32_t(n) < 1 ? 0 : int32_t(n);
    if (!fresh.resize(count))
        return QRV_ERROR(nullptr, CString("CAudioPresetBank::load"), CString("Out of memory"));
    // resize has already made the presets, and each one reads its own record. An error drops them
    // all with the local array.
    for (int32_t i = 0; i < count; ++i)
        if (CError* e = fresh[i]->load(stream)) return passError(e, "CAudioPresetBank::load");
    name = std::move(freshName);
    presets = std::move(fresh);
    return nullptr;
}

CError* CAudioPresetBank::loadFile(const CString& fileName)
{
    CArray<uint8_t> bytes;
    if (CError* e = readCompressedFile(fileName, kPresetBankRecordId, bytes, "CAudioPresetBank::loadFile"))
        return e;
    CMemoryReader reader(bytes.data(), bytes.count());
    if (CError* e = load(reader)) return passError(e, "CAudioPresetBank::loadFile");
    return nullptr;
}

void CAudioPresetBank::copyPresets(CAudioPresetBank& destination, const CAudioPresetBank& source)
{
    // With one bank in both roles, the clear below would empty the source before it is copied.
    if (&destination == &source) return;
    destination.presets.clear();
    for (int32_t i = 0; i < source.presets.count(); ++i)
    {
        CAudioPreset* copy = destination.addPreset();
        // Out of memory leaves the destination with the copies made so far. The bank's own name is
        // not copied in either case.
        if (copy == nullptr) return;
        *copy = *source.presets[i];
    }
}

void CAudioPresetBank::sortPresets(const CAudioPresetBank& source, CAudioPresetBank& destination)
{
    struct SKeyed
    {
        // Lower-case name, worked out once per preset instead of at each comparison.
        CString key;
        // Borrowed from the source, which must keep its presets until the copies below are made.
        const CAudioPreset* preset;
    };
    std::vector<SKeyed> order;
    order.reserve(size_t(source.presets.count()));
    for (int32_t i = 0; i < source.presets.count(); ++i)
        order.push_back({qrvStringToLower(source.presets[i]->name), source.presets[i]});
    std::sort(order.begin(), order.end(),
              [](const SKeyed& a, const SKeyed& b) { return qrvStringCompare(a.key, b.key) < 0; });
    // Copies first: the source may be the destination.
    CObjArray<CAudioPreset> copies;
    for (const SKeyed& k : order)
    {
        auto* copy = qrvNew<CAudioPreset>(*k.preset);
        if (copy == nullptr || !copies.add(copy))
        {
            // The destination has not been touched yet, so it keeps its old name and presets; the
            // copies made so far go with the local array.
            qrvDelete(copy);
            return;
        }
    }
    destination.name = source.name;
    destination.presets = std::move(copies);
}

} // namespace qrv
