/*
 * Chooses a memory reader for an embedded name or a file reader for any other, then forwards the
 * stream calls to it. Until open has set an inner reader, the calls that return an error report
 * "not open" and getDataPointer gives null. Inner errors are wrapped with the forwarding line, so
 * the chain shows both places.
 */
#include "Core/CResourceReader.h"

#include <new>

#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResources.h"

namespace qrv
{
namespace
{
constexpr const char* kResourceReaderSource = "Core/CResourceReader";

// Null passes through unchanged, so callers can wrap a result without testing it; a record made on
// success would turn it into a failure.
CError* resourceError(CError* inner, int32_t line)
{
    return inner == nullptr
               ? nullptr
               : qrvMakeError(inner, kResourceReaderSource, line, qrvEmptyString, qrvEmptyString);
}

CError* notOpen(int32_t line)
{
    return qrvMakeError(nullptr, kResourceReaderSource, line, qrvEmptyString,
                        "@qrvstr_CResourceReader_NotOpen No resource or file has been opened.");
}

CError* readerOutOfMemory(int32_t line)
{
    return qrvMakeError(nullptr, kResourceReaderSource, line, qrvEmptyString,
                        "@qrvstr_CResourceReader_open_OutOfMemory Unable to allocate a reader.");
}
} // namespace

CResourceReader::~CResourceReader()
{
    delete m_inner;
}

CError* CResourceReader::open(const CString& name)
{
    // Pointer and flag are reset before anything can fail, so a failed allocation leaves the
    // object in its not-open state instead of with a dangling pointer.
    delete m_inner;
    m_inner = nullptr;
    m_embedded = false;
    // The map is asked first, so an embedded resource hides a file of the same name.
    if (const SResourceData* resource = qrvResourceFind(name))
    {
        m_inner = new (std::nothrow) CMemoryReaderStatic(resource->bytes, int32_t(resource->size));
        if (m_inner == nullptr) return readerOutOfMemory(__LINE__);
        m_embedded = true;
        return nullptr;
    }
    auto* file = new (std::nothrow) CFileReader();
    if (file == nullptr) return readerOutOfMemory(__LINE__);
    // Ownership is taken before the file is opened, so the reader is released later even if
    // opening fails. After such a failure m_inner is set, and further calls reach the file reader
    // rather than notOpen.
    m_inner = file;
    return resourceError(file->open(name, false), __LINE__);
}

const uint8_t* CResourceReader::getDataPointer()
{
    return m_inner != nullptr ? m_inner->getDataPointer() : nullptr;
}

CError* CResourceReader::skip(int32_t n)
{
    return m_inner != nullptr ? resourceError(m_inner->skip(n), __LINE__) : notOpen(__LINE__);
}

CError* CResourceReader::read(void* buffer, int32_t n)
{
    return m_inner != nullptr ? resourceError(m_inner->read(buffer, n), __LINE__) : notOpen(__LINE__);
}

// n goes on by reference, so a count the inner reader stores there reaches the caller.
CError* CResourceReader::readPartial(void* buffer, int32_t& n)
{
    return m_inner != nullptr ? resourceError(m_inner->readPartial(buffer, n), __LINE__) : notOpen(__LINE__);
}

CError* CResourceReader::getPosition(int64_t& position)
{
    return m_inner != nullptr ? resourceError(m_inner->getPosition(position), __LINE__) : notOpen(__LINE__);
}

CError* CResourceReader::setPosition(int64_t position)
{
    return m_inner != nullptr ? resourceError(m_inner->setPosition(position), __LINE__) : notOpen(__LINE__);
}

CError* CResourceReader::getSize(int64_t& size)
{
    return m_inner != nullptr ? resourceError(m_inner->getSize(size), __LINE__) : notOpen(__LINE__);
}

} // namespace qrv
