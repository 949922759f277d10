/*
 * Builds text and length-prefixed writes on the stream's own write, so they work for whichever
 * derived stream takes the bytes. Text is encoded to UTF-8 through a small stack block, while
 * strings and byte arrays go out as a 4-byte size followed by their bytes. A failed write ends the
 * call, and what was written before it is not taken back.
 */
#include "Core/COutputStream.h"

#include "Core/CWriteSeqBuffer.h"

namespace qrv
{
namespace
{
constexpr const char* kOutputStreamSource = "Core/COutputStream";
constexpr int32_t kScratchBytes = 512;

CError* outputError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kOutputStreamSource, line, qrvEmptyString, qrvEmptyString);
}

/// Collects encoded text and writes it out in pieces of up to 512 bytes. `flushAt` is the fill from
/// which a multi-byte sequence no longer goes in (the width's longest sequence must fit).
template <class Char, class Encode>
CError* writeUtf8Pieces(COutputStream& stream, const Char* text, bool terminator, int32_t flushAt,
                        Encode encode)
{
    uint8_t buffer[kScratchBytes];
    int32_t held = 0;
    if (text != nullptr)
    {
        for (const Char* p = text; *p != 0; ++p)
        {
            uint8_t bytes[4];
            const int n = encode(*p, bytes);
            if (n == 0) continue;
            // Wide text passes 509 as the limit: at 508 held a 4-byte sequence ends exactly at
            // 512, at 509 it would overrun, so the block goes out first. Single bytes may still
            // fill it to 512.
            if ((n == 1 && held >= kScratchBytes) || (n > 1 && held >= flushAt))
            {
                if (CError* e = stream.write(buffer, held)) return outputError(e, __LINE__);
                held = 0;
            }
            for (int k = 0; k < n; ++k)
                buffer[held++] = bytes[k];
        }
    }
    if (terminator)
    {
        if (held >= kScratchBytes)
        {
            if (CError* e = stream.write(buffer, held)) return outputError(e, __LINE__);
            held = 0;
        }
        buffer[held++] = 0;
    }
    // Empty or null text without a terminator gets here with nothing held, and write is not
    // called.
    if (held > 0)
    {
        if (CError* e = stream.write(buffer, held)) return outputError(e, __LINE__);
    }
    return nullptr;
}
} // namespace

CError* COutputStream::writeUtf8(const char* text, bool terminator)
{
    // Narrow characters take up to two bytes, so 510 is the last fill that still accepts a pair.
    return writeUtf8Pieces(*this, reinterpret_cast<const uint8_t*>(text), terminator, kScratchBytes - 1,
                           [](uint8_t c, uint8_t* out) { return qrvUtf8Put8(c, out); });
}

CError* COutputStream::writeUtf8W(const uint32_t* text, bool terminator)
{
    return writeUtf8Pieces(*this, text, terminator, kScratchBytes - 3,
                           [](uint32_t c, uint8_t* out) { return qrvUtf8Put32(c, out); });
}

CError* COutputStream::writeString(const CString& text)
{
    // Plain ASCII, which names and most texts are, is its own encoding: it goes out as it is, with
    // no buffer to encode it into first.
    if (!text.isWide())
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data8());
        const int32_t length = text.length();
        if (qrvPlainAsciiRun(bytes, length) == length)
        {
            // Gives write a valid address for an empty string, whose length is 0.
            static const uint8_t kNone = 0;
            const uint32_t size = uint32_t(length);
            if (CError* e = write(&size, 4)) return outputError(e, __LINE__);
            if (CError* e = write(length > 0 ? bytes : &kNone, length)) return outputError(e, __LINE__);
            return nullptr;
        }
    }
    // The size goes first and counts encoded bytes, not characters, so the whole text is encoded
    // before anything is written: three characters, one of them taking two bytes, give a size of
    // 4.
    CWriteSeqBuffer encoded;
    CError* e =
        text.isWide() ? encoded.writeUtf8W(text.data32(), false) : encoded.writeUtf8(text.data8(), false);
    if (e != nullptr) return outputError(e, __LINE__);
    const uint32_t size = uint32_t(encoded.getSize());
    if (CError* e2 = write(&size, 4)) return outputError(e2, __LINE__);
    return encoded.flushTo(*this);
}

CError* COutputStream::writeBuffer(const CArray<uint8_t>& data)
{
    // An empty array still writes its 4-byte size of 0.
    const uint32_t size = uint32_t(data.count());
    if (CError* e = write(&size, 4)) return outputError(e, __LINE__);
    if (CError* e = write(data.data(), data.count())) return outputError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
