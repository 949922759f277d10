/*
 * Converts between the framework's code points and the fixed-size UTF-16 and UTF-8 fields of the
 * host. Reading joins surrogate pairs, and writing splits or encodes each code point after
 * replacing invalid ones. Both writers stop at the first character that does not fit, so a cut
 * text is a clean prefix with its terminator.
 */
#include "Audio/VST/VSTText.h"

#include <cstring>

namespace qrv
{

namespace
{

constexpr uint32_t kReplacement = 0xFFFD;

bool isHigh(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLow(uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

uint32_t sanitized(uint32_t c)
{
    return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c;
}

} // namespace

CString qrvStringFromUtf16(const char16_t* units, int32_t maxUnits)
{
    CString out;
    if (units == nullptr) return out;
    int32_t i = 0;
    while (i < maxUnits && units[i] != 0)
    {
        uint32_t u = units[i++];
        if (isHigh(u))
        {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When the next
            // unit is not a low half it is not consumed, so it is decoded on its own in the next
            // pass.
            if (i < maxUnits && isLow(units[i]))
                u = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[i++]) - 0xDC00);
            else
                u = kReplacement;
        }
        else if (isLow(u))
            u = kReplacement;
        qrvStringAppendCodePoint(out, u);
    }
    return out;
}

void qrvStringToUtf16(const CString& text, char16_t* field, int32_t fieldUnits)
{
    if (field == nullptr || fieldUnits < 1) return;
    const int32_t room = fieldUnits - 1;
    int32_t n = 0;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        const uint32_t c = sanitized(text.charAt(i));
        if (c >= 0x10000)
        {
            // Both halves must fit: a field of 4 units has room for 3, so a pair arriving at n = 2
            // is left out whole.
            if (n + 2 > room) break;
            field[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            field[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
        {
            if (n + 1 > room) break;
            field[n++] = char16_t(c);
        }
    }
    field[n] = 0;
}

void qrvStringToUtf8Field(const CString& text, char* field, int32_t fieldBytes)
{
    if (field == nullptr || fieldBytes < 1) return;
    const int32_t room = fieldBytes - 1;
    int32_t n = 0;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        const uint32_t c = sanitized(text.charAt(i));
        char bytes[4];
        int count;
        if (c < 0x80)
        {
            bytes[0] = char(c);
            count = 1;
        }
        else if (c < 0x800)
        {
            // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29
            // into the next.
            bytes[0] = char(0xC0 | (c >> 6));
            bytes[1] = char(0x80 | (c & 0x3F));
            count = 2;
        }
        else if (c < 0x10000)
        {
            bytes[0] = char(0xE0 | (c >> 12));
            bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = char(0x80 | (c & 0x3F));
            count = 3;
        }
        else
        {
            bytes[0] = char(0xF0 | (c >> 18));
            bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = char(0x80 | (c & 0x3F));
            count = 4;
        }
        // With 4 bytes there is room for 3: after two ASCII letters a two-byte character would
        // need 4, so the text ends at two.
        if (n + count > room) break;
        std::memcpy(field + n, bytes, size_t(count));
        n += count;
    }
    field[n] = 0;
}

} // namespace qrv
