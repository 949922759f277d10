/*
 * Turns the bytes of a whole file into characters, and these into identifiers, words and quoted
 * strings, with a line and column for messages. open loads the file and picks a decoder;
 * readRawChar decodes, drops carriage returns and indentation and keeps the position; readChar
 * adds comments and escapes; parseId, readWord and parseStr build tokens on it. A character read
 * too far goes back through unreadChar. The token methods make line ends visible while they read
 * and restore the caller's mode on success. open must come before any read, since it sets the
 * decoder.
 */
#include "Core/CTextReader.h"

#include "Core/CFileReader.h"

namespace qrv
{
namespace
{
constexpr const char* kTextReaderSource = "Core/CTextReader";

constexpr uint32_t kTab = 9;
constexpr uint32_t kLineEnd = 10;
constexpr uint32_t kReturn = 13;
constexpr uint32_t kSpace = 32;

CError* textReaderError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kTextReaderSource, line, qrvEmptyString, qrvEmptyString);
}

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for anything but a hex digit, which readHex takes as the end of the number; 'f' gives
// 102 - 97 + 10 = 15.
int32_t hexDigit(uint32_t c)
{
    if (isDigit(c)) return int32_t(c - '0');
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    return -1;
}

uint16_t readLe16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t readLe32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a top byte of 128 or more shifted by 24 would
    // not fit a signed int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
} // namespace

CError* CTextReader::open(CFileReader& file, bool noComments, int encoding)
{
    m_fileName = file.name();
    m_noComments = noComments;
    switch (encoding)
    {
    case kUtf8:
        m_decoder = &CTextReader::decodeUtf8;
        break;
    case kUtf32:
        m_decoder = &CTextReader::decodeUtf32;
        break;
    case k8Bit:
        m_decoder = &CTextReader::decode8Bit;
        break;
    default:
        m_decoder = &CTextReader::decodeUtf16;
        break;
    }
    // Until the file is loaded the reader holds no data, so after a failed load the decoders
    // report the end of the text at once.
    m_readPtr = nullptr;
    m_remaining = 0;
    m_pushBack.clear();

    int32_t size = 0;
    if (CError* e = file.getSizeInt(size)) return textReaderError(e, __LINE__);
    if (size < 0) size = 0;
    // The buffer is resized only for a larger file; m_remaining, not the buffer's size, therefore
    // marks where the text ends.
    if (size > m_data.capacity() && !m_data.resize(size))
    {
        return qrvMakeError(nullptr, kTextReaderSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CTextReader_open_OutOfMemory Unable to allocate %1 bytes for file '%2'.",
                            qrvStringFromInt(size), m_fileName);
    }
    if (CError* e = file.read(m_data.data(), size)) return textReaderError(e, __LINE__);
    m_readPtr = m_data.data();
    m_remaining = uint32_t(size);

    m_line = 1;
    // Column 0 lies before the first character; readRawChar counts up first, so that character
    // gets column 1.
    m_column = 0;
    m_atLineStart = true;
    m_pendingLineEnd = false;
    m_inDirective = false;
    m_lastEscaped = false;
    setLineEndMode(true);
    return nullptr;
}

// --- Decoders --------------------------------------------------------------------------------

uint32_t CTextReader::decodeUtf8()
{
    while (m_remaining > 0)
    {
        const SUtf8Lead lead = qrvUtf8Lead(*m_readPtr);
        if (lead.follow < 0)
        {
            // A stray continuation byte or an impossible lead byte.
            ++m_readPtr;
            --m_remaining;
            continue;
        }
        const uint32_t need = uint32_t(lead.follow) + 1;
        // A sequence cut off by the end of the data ends the text and stays unread.
        if (m_remaining < need) return 0;
        // Each following byte adds its low six bits: lead bits 2 with the bytes 0x82 and 0xAC give
        // 0x82, then 0x20AC.
        uint32_t c = lead.bits;
        for (uint32_t k = 1; k < need; ++k)
            c = (c << 6) | (m_readPtr[k] & 0x3F);
        m_readPtr += need;
        m_remaining -= need;
        return c;
    }
    return 0;
}

uint32_t CTextReader::decodeUtf16()
{
    // A lone last byte cannot form a unit and counts as the end of the text.
    if (m_remaining < 2) return 0;
    const uint32_t c = readLe16(m_readPtr);
    m_readPtr += 2;
    m_remaining -= 2;
    return c;
}

uint32_t CTextReader::decodeUtf32()
{
    if (m_remaining < 4) return 0;
    const uint32_t c = readLe32(m_readPtr);
    m_readPtr += 4;
    m_remaining -= 4;
    return c;
}

uint32_t CTextReader::decode8Bit()
{
    if (m_remaining < 1) return 0;
    const uint32_t c = *m_readPtr++;
    --m_remaining;
    return c;
}

// --- Characters ------------------------------------------------------------------------------

uint32_t CTextReader::readRawChar()
{
    for (;;)
    {
        uint32_t c;
        if (!m_pushBack.empty())
        {
            // The last character put back comes out first, with its saved position, and then
            // passes the same filters below as a decoded one.
            const SPushBack entry = m_pushBack[m_pushBack.count() - 1];
            m_pushBack.setCount(m_pushBack.count() - 1);
            c = entry.c;
            m_line = entry.line;
            m_column = entry.column;
        }
        else
        {
            c = (this->*m_decoder)();
            if (c == 0)
            {
                // A decoded NUL ends the text for good.
                m_remaining = 0;
                return 0;
            }
            if (m_pendingLineEnd)
            {
                // The line number moves on only when the character after a line end is decoded, so
                // the line end itself still reports the line it closes.
                m_pendingLineEnd = false;
                ++m_line;
                m_column = 1;
            }
            else
            {
                ++m_column;
            }
        }

        // Dropping carriage returns makes CR LF text read like LF text.
        if (c == kReturn) continue;
        if (c == kTab)
        {
            // Rounds the column up to a multiple of four: at column 5, (0 - 5) & 3 is 3, giving 8.
            // A tab that was put back is already on a multiple and stays there.
            m_column += (0u - m_column) & 3u;
            if (m_atLineStart) continue;
            return c;
        }
        if (c == kLineEnd)
        {
            m_pendingLineEnd = true;
            m_atLineStart = true;
            // The flag decides about this line end, and the mode sets it for the next. While line
            // ends are blanks the following ones are dropped too; otherwise a flag set by readChar
            // drops a single one.
            const bool skip = m_skipNextLineEnd;
            m_skipNextLineEnd = m_lineEndsAreBlanks;
            if (skip) continue;
            return c;
        }
        // Besides real line starts, m_atLineStart is set before tokens and after a block comment,
        // so blanks are dropped there as well.
        if (c == kSpace && m_atLineStart) continue;
        m_atLineStart = false;
        return c;
    }
}

void CTextReader::unreadChar(uint32_t c)
{
    // The current position is not moved back, so here() still names this character until the next
    // read. Several characters must be put back in reverse order of reading.
    m_pushBack.add(SPushBack{c, m_line, m_column});
}

STextPosition CTextReader::here() const
{
    return STextPosition{m_line, m_column, m_fileName};
}

CError* CTextReader::positionError(int32_t line, const char* message, uint32_t atLine, uint32_t atColumn)
{
    // The caller gives the place, so an unfinished comment is reported at its opening slash and
    // not at the end of the file.
    return qrvMakeError(nullptr, kTextReaderSource, line, qrvEmptyString, message, m_fileName,
                        qrvStringFromInt64(atLine), qrvStringFromInt64(atColumn));
}

CError* CTextReader::readChar(uint32_t& c)
{
    for (;;)
    {
        c = readRawChar();
        if (!m_noComments && !m_inDirective && c == '/')
        {
            const STextPosition slash = here();
            const bool mode = m_lineEndsAreBlanks;
            // Line ends must be visible here: they close a line comment, and a slash ending one
            // line must not pair with a slash on the next.
            setLineEndMode(false);
            const uint32_t c2 = readRawChar();
            if (c2 == '/')
            {
                // This may already be the line end of an empty comment; the skipping below is then
                // left out, or the next line would be lost.
                const uint32_t c3 = readRawChar();
                if (c3 == '$')
                {
                    m_inDirective = true;
                    CError* e = processDirective();
                    m_inDirective = false;
                    if (e != nullptr) return textReaderError(e, __LINE__);
                }
                else if (c3 != kLineEnd && c3 != 0)
                {
                    uint32_t skipped;
                    do
                    {
                        skipped = readRawChar();
                    } while (skipped != kLineEnd && skipped != 0);
                }
                setLineEndMode(mode);
                continue;
            }
            if (c2 == '*')
            {
                if (CError* e = skipCommentBlock(slash)) return textReaderError(e, __LINE__);
                setLineEndMode(mode);
                continue;
            }
            setLineEndMode(mode);
            // A lone slash is an ordinary character. The one after it goes back with its own
            // position first; then the position returns to the slash, so that here() matches c.
            unreadChar(c2);
            m_line = slash.line;
            m_column = slash.column;
            m_lastEscaped = false;
            return nullptr;
        }

        if (c == '\\')
        {
            const STextPosition backslash = here();
            const bool mode = m_lineEndsAreBlanks;
            // Line ends are made visible so that a backslash at the end of a line is seen to join
            // two lines.
            setLineEndMode(false);
            const uint32_t e = readRawChar();
            setLineEndMode(mode);
            // Lets parseStr tell an escaped quote, which is text, from the one that closes the
            // string.
            m_lastEscaped = true;
            switch (e)
            {
            case 'U':
                if (CError* err = readHex(8, c, backslash)) return textReaderError(err, __LINE__);
                return nullptr;
            case 'u':
                if (CError* err = readHex(4, c, backslash)) return textReaderError(err, __LINE__);
                return nullptr;
            case 'x':
                if (CError* err = readHex(-1, c, backslash)) return textReaderError(err, __LINE__);
                return nullptr;
            case 'b':
                c = 8;
                return nullptr;
            case 'n':
                c = 10;
                return nullptr;
            case 'r':
                c = 13;
                return nullptr;
            case 't':
                c = 9;
                return nullptr;
            // Reading the line end also set m_atLineStart, so the joined line loses its
            // indentation: ab, backslash, line end, two spaces and cd read as abcd.
            case kLineEnd:
                // The escaped line end itself is the one joined: the next line keeps its own end.
                continue;
            case kTab:
            case kSpace:
                // The blank is dropped and the next line end with it, so one blank after the
                // backslash does not prevent the joining.
                m_skipNextLineEnd = true;
                continue;
            case 0:
                return positionError(__LINE__,
                                     "@qrvstr_CTextReader_readChar_PrematureEOF Premature end of file (file "
                                     "'%1', line %2, pos %3).",
                                     backslash.line, backslash.column);
            default:
                // Other characters stand for themselves; an escaped slash therefore starts no
                // comment.
                c = e;
                return nullptr;
            }
        }

        m_lastEscaped = false;
        return nullptr;
    }
}

CError* CTextReader::skipCommentBlock(const STextPosition& position)
{
    // The opening star is already consumed, so a slash right after it does not close the comment.
    uint32_t c = readRawChar();
    for (;;)
    {
        if (c == 0)
        {
            return positionError(__LINE__,
                                 "@qrvstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment "
                                 "(file '%1', line %2, pos %3).",
                                 position.line, position.column);
        }
        if (c == '*')
        {
            // A run of stars is read to its end, so several stars before the slash also close the
            // comment. The character after the run is tested again without another read, as it may
            // be the end of the text.
            do
            {
                c = readRawChar();
            } while (c == '*');
            if (c == '/')
            {
                // Blanks after the comment are dropped like indentation, so a space on both sides
                // of it leaves one.
                m_atLineStart = true;
                return nullptr;
            }
            continue;
        }
        c = readRawChar();
    }
}

CError* CTextReader::readHex(int32_t count, uint32_t& value, const STextPosition& backslash)
{
    value = 0;
    int32_t digits = 0;
    for (;;)
    {
        const uint32_t c = readRawChar();
        const int32_t d = hexDigit(c);
        if (d < 0)
        {
            if (count > 0)
            {
                return positionError(__LINE__,
                                     "@qrvstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value "
                                     "(file '%1', line %2, pos %3).",
                                     backslash.line, backslash.column);
            }
            unreadChar(c);
            if (digits == 0)
            {
                return positionError(__LINE__,
                                     "@qrvstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value "
                                     "(file '%1', line %2, pos %3).",
                                     backslash.line, backslash.column);
            }
            return nullptr;
        }
        value = value * 16u + uint32_t(d);
        ++digits;
        if (count > 0 && digits == count) return nullptr;
    }
}

// --- Tokens ----------------------------------------------------------------------------------

CError* CTextReader::parseId(CString& id, STextPosition* position, uint32_t extra1, uint32_t extra2)
{
    id = CString();
    const bool mode = m_lineEndsAreBlanks;
    // With line ends visible, a line end closes the identifier; if they were skipped, ab and cd on
    // two lines would become abcd.
    setLineEndMode(false);
    m_atLineStart = true;
    bool first = true;
    for (;;)
    {
        uint32_t c = 0;
        if (CError* e = readChar(c)) return textReaderError(e, __LINE__);
        if (first && position != nullptr) *position = here();
        // The test against 0 keeps the end of the text from matching an extra that is 0. An extra
        // is also accepted as the first character.
        const bool extra = c != 0 && (c == extra1 || c == extra2);
        if (qrvIsAsciiLetter(c) || c == '_' || extra || (!first && isDigit(c)))
        {
            qrvStringAppendCodePoint(id, c);
            first = false;
            continue;
        }
        if (first && isDigit(c))
        {
            return qrvMakeError(nullptr, kTextReaderSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered "
                                "(file '%2', line %3, pos %4).",
                                qrvStringFromInt64(c), m_fileName, qrvStringFromInt64(m_line),
                                qrvStringFromInt64(m_column));
        }
        if (first)
        {
            return positionError(__LINE__,
                                 "@qrvstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', "
                                 "line %2, pos %3).",
                                 m_line, m_column);
        }
        // If the caller treats line ends as blanks, the closing one is used up; any other
        // terminator goes back for the caller to read.
        if (!(c == kLineEnd && mode)) unreadChar(c);
        setLineEndMode(mode);
        return nullptr;
    }
}

CError* CTextReader::readWord(CString& word, STextPosition* position)
{
    word = CString();
    const bool mode = m_lineEndsAreBlanks;
    setLineEndMode(false);
    // parseStr has just put the first character back, and unreadChar leaves the position on it, so
    // this is where the word starts.
    if (position != nullptr) *position = here();
    for (;;)
    {
        uint32_t c = 0;
        if (CError* e = readChar(c)) return textReaderError(e, __LINE__);
        // A line end is consumed here, while other terminators are put back. The word may be
        // empty.
        if (c == 0 || c == kLineEnd) break;
        if (qrvIsAsciiLetter(c) || isDigit(c) || c == '-' || c == '_')
        {
            qrvStringAppendCodePoint(word, c);
            continue;
        }
        unreadChar(c);
        break;
    }
    setLineEndMode(mode);
    return nullptr;
}

CError* CTextReader::parseStr(CString& text, STextPosition* position, bool allowWord)
{
    text = CString();
    const bool savedNoComments = m_noComments;
    const bool mode = m_lineEndsAreBlanks;
    setLineEndMode(false);
    uint32_t quote = '"';
    int32_t parts = 0;
    for (;;)
    {
        // Drops blanks before each part. Blanks inside the quotes are kept, since reading the
        // opening quote clears the flag.
        m_atLineStart = true;
        uint32_t c = 0;
        if (CError* e = readChar(c)) return textReaderError(e, __LINE__);
        // The first part picks the quote and later parts must use the same one: "ab" "cd" gives
        // abcd, but "ab" 'cd' gives ab and puts the single quote back.
        const bool opens = parts == 0 ? (c == '"' || c == '\'') : c == quote;
        if (!opens)
        {
            if (parts == 0)
            {
                if (!allowWord)
                {
                    return positionError(__LINE__,
                                         "@qrvstr_CTextReader_parseStr_StringStartExpected String's starting "
                                         "quote expected (file '%1', line %2, pos %3).",
                                         m_line, m_column);
                }
                unreadChar(c);
                if (CError* e = readWord(text, position)) return textReaderError(e, __LINE__);
                break;
            }
            // Parts may continue on another line only when the caller treats line ends as blanks.
            if (c == kLineEnd && mode) continue;
            unreadChar(c);
            break;
        }

        if (parts == 0)
        {
            quote = c;
            if (position != nullptr) *position = here();
        }
        // Slashes inside the quotes are text. The caller's setting returns after each part, so
        // comments may stand between parts if it allows them.
        m_noComments = true;
        for (;;)
        {
            if (CError* e = readChar(c)) return textReaderError(e, __LINE__);
            // Only unescaped characters can close or break off the string; a line feed written as
            // \n is added as text.
            if (!m_lastEscaped)
            {
                if (c == quote) break;
                if (c == 0)
                {
                    return positionError(
                        __LINE__,
                        "@qrvstr_CTextReader_parseStr_PrematureEOF Premature end of file when "
                        "reading string (file '%1', line %2, pos %3).",
                        m_line, m_column);
                }
                if (c == kLineEnd)
                {
                    return positionError(__LINE__,
                                         "@qrvstr_CTextReader_parseStr_UnfinishedLine Unfinished line when "
                                         "reading string (file '%1', line %2, pos %3).",
                                         m_line, m_column);
                }
            }
            qrvStringAppendCodePoint(text, c);
        }
        m_noComments = savedNoComments;
        ++parts;
    }
    setLineEndMode(mode);
    return nullptr;
}

CError* CTextReader::processDirective()
{
    uint32_t c;
    do
    {
        // Skips the rest of the line, its line end included, and relies on readChar having made
        // line ends visible.
        c = readRawChar();
    } while (c != kLineEnd && c != 0);
    return nullptr;
}

} // namespace qrv
