#pragma once
// The system clipboard as the framework sees it: items offering data in several flavours.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrv::plat
{

/// What a flavour holds, as far as text is concerned.
enum class ClipboardFlavor
{
    Utf16Text, // 16-bit units in the machine's byte order
    Utf8Text,
    PlainText, // bytes of an unnamed 8-bit encoding
    Other,     // images and everything else
};

/// A clipboard back end. Items are numbered from 0; each offers its flavours in the order of its
/// preference. Data is fetched only for the flavour asked, so that a back end that talks to another
/// process converts nothing it does not have to. Main thread.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    /// Number of items on the clipboard, or -1 when it cannot be read.
    virtual int32_t itemCount() = 0;
    /// The flavours of one item in their order; false when the item cannot be read.
    virtual bool itemFlavors(int32_t item, std::vector<ClipboardFlavor>& flavors) = 0;
    /// The bytes of one flavour of an item; false when they cannot be had.
    virtual bool copyFlavorData(int32_t item, size_t flavor, std::vector<uint8_t>& data) = 0;
    /// Empties the clipboard and makes this process its owner; false when refused.
    virtual bool clear() = 0;
    /// Puts UTF-8 text as the one item of a cleared clipboard; false when refused.
    virtual bool putUtf8Text(const uint8_t* bytes, size_t n) = 0;
};

/// The back end in use: the installed one, else a process-wide in-process clipboard. Main thread.
Clipboard& clipboard();
/// Makes a back end the one in use (null returns to the in-process clipboard). The back end must
/// stay alive until it is uninstalled. Main thread.
void installClipboard(Clipboard* backEnd);

} // namespace qrv::plat
