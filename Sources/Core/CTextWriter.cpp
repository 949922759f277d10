/*
 * Turns text into UTF-8 in a buffer and passes it on to a file that is either opened by name or
 * taken over from another file object. Both ways first flush the stream, then switch the file,
 * then bind the stream to it. Errors from the stream and file are wrapped with the source line of
 * the failing step.
 */
#include "Core/CTextWriter.h"

#include "Core/CFileBase.h"

namespace qrv
{
namespace
{
constexpr const char* kTextWriterSource = "Core/CTextWriter";

CError* textWriterError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kTextWriterSource, line, qrvEmptyString, qrvEmptyString);
}
} // namespace

CTextWriter::CTextWriter() : m_lineEnd("\n") {}

CTextWriter::~CTextWriter()
{
    // A destructor has no way to return an error, so it is logged and freed here.
    if (CError* e = m_stream.flush()) qrvLogAndFreeError(textWriterError(e, __LINE__));
}

CError* CTextWriter::open(const CString& fileName)
{
    // Text still buffered belongs to the previous file, so it must go out before m_file changes.
    if (CError* e = m_stream.flush()) return textWriterError(e, __LINE__);
    if (CError* e = m_file.open(fileName, false)) return textWriterError(e, __LINE__);
    if (CError* e = m_stream.open(m_file)) return textWriterError(e, __LINE__);
    return nullptr;
}

CError* CTextWriter::inherit(CFileBase& other)
{
    if (CError* e = m_stream.flush()) return textWriterError(e, __LINE__);
    if (CError* e = m_file.inherit(other)) return textWriterError(e, __LINE__);
    if (CError* e = m_stream.open(m_file)) return textWriterError(e, __LINE__);
    return nullptr;
}

CError* CTextWriter::writeText(const CString& text)
{
    // Returns the stream's error unwrapped; write adds the source line.
    if (text.isWide()) return m_stream.writeUtf8W(text.data32(), false);
    return m_stream.writeUtf8(text.data8(), false);
}

CError* CTextWriter::write(const CString& text, bool addLineEnd)
{
    if (CError* e = writeText(text)) return textWriterError(e, __LINE__);
    if (addLineEnd)
        if (CError* e = writeText(m_lineEnd)) return textWriterError(e, __LINE__);
    return nullptr;
}

CError* CTextWriter::flush()
{
    if (CError* e = m_stream.flush()) return textWriterError(e, __LINE__);
    return nullptr;
}

CError* CTextWriter::close(bool truncate)
{
    // Truncating cuts at the file position, which buffered text has not yet moved, so the flush
    // comes first.
    if (CError* e = m_stream.flush()) return textWriterError(e, __LINE__);
    if (truncate)
        if (CError* e = m_file.truncate()) return textWriterError(e, __LINE__);
    if (CError* e = m_file.close()) return textWriterError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
