/*
 * Moves plain text between the system clipboard and a CString. Reading walks the items and their
 * flavours in order, converts the first text flavour that can be copied and stops there. Writing
 * clears the clipboard and then puts the text as UTF-8.
 */
#include "Core/CClipboard.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Clipboard.h"

namespace qrv
{
namespace
{
using plat::ClipboardFlavor;

bool isText(ClipboardFlavor kind)
{
    return kind == ClipboardFlavor::Utf16Text || kind == ClipboardFlavor::Utf8Text ||
           kind == ClipboardFlavor::PlainText;
}

void appendUtf16(CString& text, const std::vector<uint8_t>& data)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    const size_t units = data.size() / 2;
    for (size_t i = 0; i < units; ++i)
    {
        uint16_t unit;
        // Copied rather than read through a cast pointer, because the byte buffer promises no
        // 16-bit alignment.
        std::memcpy(&unit, data.data() + i * 2, 2);
        uint32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units)
        {
            uint16_t low;
            std::memcpy(&low, data.data() + (i + 1) * 2, 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate
                // without its partner is appended as its own value.
                c = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                ++i;
            }
        }
        qrvStringAppendCodePoint(text, c);
    }
}

void convert(CString& text, ClipboardFlavor kind, const std::vector<uint8_t>& data)
{
    switch (kind)
    {
    case ClipboardFlavor::Utf16Text:
        appendUtf16(text, data);
        break;
    case ClipboardFlavor::Utf8Text:
    {
        // The string supplies the terminating zero that the raw bytes lack.
        const std::string utf8(data.begin(), data.end());
        qrvStringFromUtf8(text, utf8.c_str());
        break;
    }
    default:
    {
        // String lengths are int32_t, so a larger block is left out and the text stays empty.
        if (data.size() >= size_t(INT32_MAX)) break;
        CString bytes;
        if (!qrvStringReserve(bytes, int32_t(data.size()), false)) break;
        if (!data.empty()) std::memcpy(bytes.data8(), data.data(), data.size());
        text = std::move(bytes);
        break;
    }
    }
}
} // namespace

void qrvClipboardGetText(CString& text)
{
    qrvStringReserve(text, 0, false);
    plat::Clipboard& board = plat::clipboard();
    const int32_t count = board.itemCount();
    std::vector<ClipboardFlavor> flavors;
    std::vector<uint8_t> data;
    for (int32_t item = 0; item < count; ++item)
    {
        if (!board.itemFlavors(item, flavors)) continue;
        for (size_t f = 0; f < flavors.size(); ++f)
        {
            // A flavour that fails to copy is passed over, and the next flavour or item gets its
            // turn.
            if (!isText(flavors[f]) || !board.copyFlavorData(item, f, data)) continue;
            convert(text, flavors[f], data);
            return;
        }
    }
}

void qrvClipboardSetText(const CString& text)
{
    plat::Clipboard& board = plat::clipboard();
    if (!board.clear()) return;
    const std::string utf8 = qrvStringToUtf8(text);
    board.putUtf8Text(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
}

} // namespace qrv
