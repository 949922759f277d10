/*
 * Answers the clipboard calls from a vector of items in memory, with two public flags that make
 * reading or clearing fail on demand.
 */
#include "Platform/HeadlessClipboard.h"

namespace qrv::plat
{

int32_t HeadlessClipboard::itemCount()
{
    return failRead ? -1 : int32_t(m_items.size());
}

bool HeadlessClipboard::itemFlavors(int32_t item, std::vector<ClipboardFlavor>& flavors)
{
    // Emptied before the checks, so a failed call leaves no flavours of an earlier item behind.
    flavors.clear();
    if (failRead || item < 0 || size_t(item) >= m_items.size()) return false;
    for (const Flavor& f : m_items[size_t(item)])
        flavors.push_back(f.kind);
    return true;
}

bool HeadlessClipboard::copyFlavorData(int32_t item, size_t flavor, std::vector<uint8_t>& data)
{
    data.clear();
    if (failRead || item < 0 || size_t(item) >= m_items.size()) return false;
    const Item& flavors = m_items[size_t(item)];
    if (flavor >= flavors.size() || !flavors[flavor].available) return false;
    data = flavors[flavor].bytes;
    return true;
}

bool HeadlessClipboard::clear()
{
    if (failClear) return false;
    m_items.clear();
    return true;
}

bool HeadlessClipboard::putUtf8Text(const uint8_t* bytes, size_t n)
{
    Flavor text;
    text.kind = ClipboardFlavor::Utf8Text;
    // With n at 0 the pointer is not read and may be null; the item still offers one empty text
    // flavour.
    if (n > 0) text.bytes.assign(bytes, bytes + n);
    m_items.assign(1, Item{std::move(text)});
    return true;
}

} // namespace qrv::plat
