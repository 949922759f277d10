#pragma once
// An in-process clipboard for tests and for hosts without a display.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Clipboard.h"

namespace qrv::plat
{

/// Keeps the clipboard's items in the process. Tests may lay out any items and flavours, mark a
/// flavour's data as unavailable, and make reading or clearing fail. Main thread.
class HeadlessClipboard final : public Clipboard
{
public:
    struct Flavor
    {
        ClipboardFlavor kind = ClipboardFlavor::Other;
        std::vector<uint8_t> bytes;
        bool available = true;
    };
    using Item = std::vector<Flavor>;

    int32_t itemCount() override;
    bool itemFlavors(int32_t item, std::vector<ClipboardFlavor>& flavors) override;
    bool copyFlavorData(int32_t item, size_t flavor, std::vector<uint8_t>& data) override;
    bool clear() override;
    bool putUtf8Text(const uint8_t* bytes, size_t n) override;

    void setItems(std::vector<Item> items) { m_items = std::move(items); }
    const std::vector<Item>& items() const noexcept { return m_items; }

    bool failRead = false;
    bool failClear = false;

private:
    std::vector<Item> m_items;
};

} // namespace qrv::plat
