#pragma once
// Writes lines of text to a file as UTF-8.
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/COutputBufStream.h"
#include "Core/CString.h"

namespace qrv
{

class CFileBase;

/// Writes texts and line ends as UTF-8 through a 32768-byte buffer into a file that it opens itself
/// or takes over, open and locked, from another file object, so that a file can be read and
/// rewritten under one lock. Every step's error is returned at once. The destructor flushes (a
/// failure is logged) and closes the file. One thread at a time.
class CTextWriter
{
public:
    CTextWriter();
    ~CTextWriter();
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    /// Opens the file for rewriting.
    CError* open(const CString& fileName);
    /// Takes over the other object's open, writable descriptor with its name and lock, at position 0.
    CError* inherit(CFileBase& other);
    /// The text without a terminating zero, then the line end when asked.
    CError* write(const CString& text, bool addLineEnd);
    CError* flush();
    /// Flushes, cuts the file at the current position when asked, and closes it (releasing its lock).
    CError* close(bool truncate);

    const CString& lineEnd() const noexcept { return m_lineEnd; }
    void setLineEnd(const CString& lineEnd) { m_lineEnd = lineEnd; }

private:
    CError* writeText(const CString& text);

    CString m_lineEnd;
    CFileWriter m_file;
    COutputBufStream m_stream;
};

} // namespace qrv
