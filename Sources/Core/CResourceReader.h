#pragma once
// Opens a named resource: the embedded one of that name, else the file of that name.
#include <cstdint>

#include "Core/CMemPool.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace qrv
{

/// Lets every loader work unchanged on embedded and external data: `open` finds the name in the
/// resource map (a static memory reader over the embedded bytes, whose data pointer decoders read in
/// place) or else opens the file of that name for reading. Every stream operation goes to that inner
/// reader; before a first open they fail. Owns its inner reader; one thread at a time.
class CResourceReader : public CQrvMemAllocator, public CPosInputStream
{
public:
    CResourceReader() noexcept = default;
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    /// Releases the previous inner reader, then opens the resource or file of that name.
    CError* open(const CString& name);

    const uint8_t* getDataPointer() override;
    CError* skip(int32_t n) override;
    CError* read(void* buffer, int32_t n) override;
    CError* readPartial(void* buffer, int32_t& n) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    /// True while the inner reader is an embedded resource.
    bool isEmbedded() const noexcept { return m_embedded; }

private:
    CPosInputStream* m_inner = nullptr;
    bool m_embedded = false;
};

} // namespace qrv
