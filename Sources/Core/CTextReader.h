#pragma once
// A character reader and small tokenizer for text files.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CFileReader;

/// Where a token starts: line and column (both from 1) and the reader's file name.
struct STextPosition
{
    uint32_t line = 0;
    uint32_t column = 0;
    CString fileName;
};

/// Loads a whole file, decodes it (UTF-8, 16-bit or 32-bit little-endian units, or 8-bit), counts
/// lines and columns (tabs to multiples of 4), drops carriage returns and blanks at the start of a
/// line, skips // and /* */ comments, turns backslash escapes into characters and reads identifiers,
/// words and quoted strings. A line comment that starts with //$ is a directive for processDirective.
/// Line ends are dropped like blanks while lineEndsAreBlanks is on (the default); a user that needs
/// them clears it and skipNextLineEnd after open.
///
/// A backslash followed by a blank or a tab joins its line with the next one; a backslash directly
/// before a line end joins just those two lines (the escaped line end is the one dropped).
///
/// Every fault is an error record naming the file, line and column; a caller stops reading after
/// one. Owned and used by one thread; holds no lock.
class CTextReader : public CCheckedObject
{
public:
    enum : int
    {
        kUtf8 = 0,
        kUtf16 = 1,
        kUtf32 = 2,
        k8Bit = 3,
    };

    CTextReader() noexcept = default;
    ~CTextReader() override = default;
    CTextReader(const CTextReader&) = delete;
    CTextReader& operator=(const CTextReader&) = delete;

    /// Reads the whole file from its current position into the reader's own buffer; the file may be
    /// closed afterwards. An encoding not listed reads 16-bit units.
    CError* open(CFileReader& file, bool noComments, int encoding);

    /// The next character without comment or escape handling; 0 at the end of the text.
    uint32_t readRawChar();
    /// Pushes a character back with the current line and column; the next read returns it.
    void unreadChar(uint32_t c);
    /// The next character with comments and escapes handled; 0 at the end of the text.
    CError* readChar(uint32_t& c);
    /// Skips to the end of a block comment whose '/' stands at position.
    CError* skipCommentBlock(const STextPosition& position);
    /// A hexadecimal escape value of count digits (8 or 4), or of one or more digits (-1).
    CError* readHex(int32_t count, uint32_t& value, const STextPosition& backslash);
    /// An identifier: letters, '_' and the nonzero extra characters, digits after the first.
    CError* parseId(CString& id, STextPosition* position = nullptr, uint32_t extra1 = 0, uint32_t extra2 = 0);
    /// A run of letters, digits, '-' and '_'; an empty word is no error.
    CError* readWord(CString& word, STextPosition* position = nullptr);
    /// One string of quoted parts separated by blanks, or a plain word when allowWord is set.
    CError* parseStr(CString& text, STextPosition* position = nullptr, bool allowWord = false);

    /// Handles the rest of a //$ line; by default skips it.
    virtual CError* processDirective();

    uint32_t line() const noexcept { return m_line; }
    uint32_t column() const noexcept { return m_column; }
    const CString& fileName() const noexcept { return m_fileName; }
    bool noComments() const noexcept { return m_noComments; }
    void setNoComments(bool on) noexcept { m_noComments = on; }
    bool skipNextLineEnd() const noexcept { return m_skipNextLineEnd; }
    void setSkipNextLineEnd(bool on) noexcept { m_skipNextLineEnd = on; }
    bool lineEndsAreBlanks() const noexcept { return m_lineEndsAreBlanks; }
    void setLineEndsAreBlanks(bool on) noexcept { m_lineEndsAreBlanks = on; }
    /// The last character from readChar came from an escape.
    bool lastEscaped() const noexcept { return m_lastEscaped; }

private:
    using Decoder = uint32_t (CTextReader::*)();

    struct SPushBack
    {
        uint32_t c;
        uint32_t line;
        uint32_t column;
    };

    uint32_t decodeUtf8();
    uint32_t decodeUtf16();
    uint32_t decodeUtf32();
    uint32_t decode8Bit();

    STextPosition here() const;
    void setLineEndMode(bool blanks) noexcept
    {
        m_skipNextLineEnd = blanks;
        m_lineEndsAreBlanks = blanks;
    }
    CError* positionError(int32_t line, const char* message, uint32_t atLine, uint32_t atColumn);

    bool m_atLineStart = true;
    bool m_noComments = false;
    CString m_fileName;
    Decoder m_decoder = &CTextReader::decodeUtf8;
    CSmallArray<uint8_t> m_data;
    const uint8_t* m_readPtr = nullptr;
    uint32_t m_remaining = 0;
    uint32_t m_line = 1;
    uint32_t m_column = 0;
    bool m_pendingLineEnd = false;
    bool m_inDirective = false;
    bool m_skipNextLineEnd = true;
    bool m_lineEndsAreBlanks = true;
    bool m_lastEscaped = false;
    CArray<SPushBack> m_pushBack;
};

} // namespace qrv
