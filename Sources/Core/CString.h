#pragma once
// The framework string: 8-bit or 32-bit characters, short texts inline, longer ones in pool blocks.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qrv
{

class CStringList;
struct CStringAccess;

/// The one text type of the framework. Holds 8-bit characters (each byte its own code point) or
/// 32-bit code points, always followed by a zero character of its width. Texts of up to 26 8-bit or
/// 5 32-bit characters live in the inline buffer; longer ones in a pool block that the string owns
/// and keeps when the text shrinks. A string switches to 32-bit characters by itself when 32-bit text
/// is added to it.
///
/// Operations that need memory and cannot get it (or whose size would not fit in 32 bits) leave the
/// target unchanged or empty, and produce an empty result; they never crash.
///
/// Not thread-safe while it changes; a string that nobody changes may be read from any thread.
class CString
{
public:
    static constexpr int32_t kInlineBytes = 27;

    constexpr CString() noexcept : m_data(m_inline), m_capacity(0), m_length(0), m_inline{}, m_wide(0) {}
    CString(const char* text);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);
    ~CString();

    int32_t length() const noexcept { return m_length; }
    bool isEmpty() const noexcept { return m_length == 0; }
    bool isWide() const noexcept { return m_wide != 0; }
    bool isInline() const noexcept { return m_data == m_inline; }
    /// Bytes of the pool block, or of the inline buffer while the text is inline.
    int32_t capacity() const noexcept { return isInline() ? kInlineBytes : m_capacity; }

    /// The characters; valid only for the matching width. Writable up to length() characters.
    const char* data8() const noexcept { return static_cast<const char*>(m_data); }
    char* data8() noexcept { return static_cast<char*>(m_data); }
    const uint32_t* data32() const noexcept { return static_cast<const uint32_t*>(m_data); }
    uint32_t* data32() noexcept { return static_cast<uint32_t*>(m_data); }

    /// Code point at i, either width; 0 outside the text.
    uint32_t charAt(int32_t i) const noexcept
    {
        if (i < 0 || i >= m_length) return 0;
        return m_wide ? data32()[i] : static_cast<const uint8_t*>(m_data)[i];
    }

    friend bool operator==(const CString& a, const CString& b) noexcept;
    friend bool operator<(const CString& a, const CString& b) noexcept;

private:
    friend struct CStringAccess;

    void* m_data;
    int32_t m_capacity;
    int32_t m_length;
    uint8_t m_inline[kInlineBytes];
    uint8_t m_wide;
};

/// A 32-bit text against a C string, up to the first zero character of each.
bool qrvStringEqualsWideC(const CString& a, const char* b) noexcept;

/// A text against a C string read up to its first zero. In line: most callers pass a literal, whose
/// length is known at compile time.
inline bool operator==(const CString& a, const char* b) noexcept
{
    if (b == nullptr) b = "";
    if (a.isWide()) return qrvStringEqualsWideC(a, b);
    const size_t n = __builtin_strlen(b);
    if (n == size_t(a.length())) return __builtin_memcmp(a.data8(), b, n) == 0;
    // Read as a C string, a text matches a shorter one only through a zero character right after the
    // common part, and never a longer one.
    return n < size_t(a.length()) && a.data8()[n] == 0 && __builtin_memcmp(a.data8(), b, n) == 0;
}

/// Whether the text is name, character for character and of its length, in either width: as a
/// search of a map by that name would match it.
inline bool qrvStringIsExactly(const CString& text, std::string_view name) noexcept
{
    if (size_t(text.length()) != name.size()) return false;
    if (!text.isWide()) return __builtin_memcmp(text.data8(), name.data(), name.size()) == 0;
    for (size_t i = 0; i < name.size(); ++i)
        if (text.charAt(int32_t(i)) != uint8_t(name[i])) return false;
    return true;
}

/// How many bytes from the first of n are plain ASCII characters, stopping at a zero or a byte of
/// 0x80 and over: such a run is its own UTF-8 form.
inline int32_t qrvPlainAsciiRun(const uint8_t* bytes, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n && bytes[i] != 0 && bytes[i] < 0x80)
        ++i;
    return i;
}

/// The shared empty string; constant-initialised, never written, readable from any thread.
extern const CString qrvEmptyString;

/// Payload bits of a UTF-8 lead byte and the number of continuation bytes after it; follow is -1 for
/// a byte that starts no sequence.
struct SUtf8Lead
{
    uint32_t bits;
    int follow;
};

constexpr SUtf8Lead qrvUtf8Lead(uint8_t lead) noexcept
{
    if (lead < 0x80) return {lead, 0};
    if ((lead & 0xE0) == 0xC0) return {uint32_t(lead & 0x1F), 1};
    if ((lead & 0xF0) == 0xE0) return {uint32_t(lead & 0x0F), 2};
    if ((lead & 0xF8) == 0xF0) return {uint32_t(lead & 0x07), 3};
    return {0, -1};
}

CString qrvStringFromC(const char* text);
CString qrvStringCopy(const CString& source);
void qrvStringAssign(CString& target, const CString& source);
void qrvStringAssignC(CString& target, const char* text);
/// Room for n characters of the target's width; sets the length to n and writes the terminator.
/// With keep the first characters survive. False (target unchanged) on a negative or too large n or
/// when no memory is left.
bool qrvStringReserve(CString& target, int32_t n, bool keep);
/// Makes the target 32-bit, converting its first n characters (callers pass the length).
/// False (target unchanged) when no memory is left.
bool qrvStringWiden(CString& target, int32_t n);
CString qrvStringNarrowCopy(const CString& source);
void qrvStringAppend(CString& target, const CString& source);
void qrvStringAppendC(CString& target, const char* text);
void qrvStringAppendChar(CString& target, char c);
/// Appends one code point; a value above 255 makes the target 32-bit.
void qrvStringAppendCodePoint(CString& target, uint32_t c);
CString qrvStringConcat(const CString& a, const CString& b);
CString qrvStringConcatC(const CString& a, const char* b);
/// count -1 means to the end; a start outside 0..length gives an empty string.
CString qrvStringMid(const CString& source, int32_t start, int32_t count = -1);
/// By code point across both widths; only the sign is meaningful.
int qrvStringCompare(const CString& a, const CString& b) noexcept;
/// qrvStringCompare of two 8-bit texts. In line: the maps' key order compares thousands of these per
/// tree build, each then one call shorter.
inline int qrvStringCompareNarrow(const CString& a, const CString& b) noexcept
{
    if (a.length() == b.length()) return __builtin_memcmp(a.data8(), b.data8(), size_t(a.length()));
    return __builtin_strcmp(a.data8(), b.data8());
}
/// True when text begins with prefix, compared by code point across both widths.
bool qrvStringStartsWith(const CString& text, const CString& prefix) noexcept;
/// Index of the first occurrence at or after start, or -1 (also for a start outside the text).
int32_t qrvStringFind(const CString& haystack, const CString& needle, int32_t start = 0);
/// Index of the last occurrence that begins at or before start (-1: search from the end), or -1.
int32_t qrvStringFindLast(const CString& haystack, const CString& needle, int32_t start = -1);
/// A negative start or count leaves the target unchanged; a start at or past the end appends.
void qrvStringReplace(CString& target, int32_t start, int32_t count, const CString& replacement);
/// A copy of source with the same replacement made; empty when memory runs out.
CString qrvStringReplaced(const CString& source, int32_t start, int32_t count, const CString& replacement);
CString qrvStringReplaceChar(const CString& source, uint8_t from, uint8_t to);
CString qrvStringTrim(const CString& source);
CString qrvStringToLower(const CString& source);
void qrvStringSplit(const CString& source, CStringList& list, uint32_t separator, bool skipEmpty,
                    bool clearFirst);
/// Splits at the first ':'. Without one, before is empty and after is the whole text.
void qrvStringSplitAtColon(const CString& text, CString& before, CString& after);
/// A radix outside 2..36 gives an empty string.
CString qrvStringFromInt(int32_t value, int32_t minDigits = 0, int32_t radix = 10);
CString qrvStringFromInt64(int64_t value, int32_t minDigits = 0, int32_t radix = 10);
int32_t qrvStringToInt(const CString& s, int32_t defaultValue, bool* ok = nullptr);
/// Reads up to the zero character; Ch is char or uint32_t.
template <class Ch> double qrvStringToDouble(const Ch* chars, bool* ok = nullptr);
extern template double qrvStringToDouble<char>(const char* chars, bool* ok);
extern template double qrvStringToDouble<uint32_t>(const uint32_t* chars, bool* ok);
double qrvStringToDouble(const CString& s, bool* ok = nullptr);
CString qrvStringFormatArgs(const CString& format, const CString* const* args, int count);
CString qrvStringFormatArgs(const CString& format, std::initializer_list<const CString*> args);
/// UTF-8 bytes of the text up to its first zero character; c_str() adds the final zero byte.
std::string qrvStringToUtf8(const CString& s);
void qrvStringFromUtf8(CString& target, const char* utf8);
/// Whether text ends with the character c.
inline bool qrvStringEndsWithChar(const CString& text, uint32_t c) noexcept
{
    return text.length() > 0 && text.charAt(text.length() - 1) == c;
}

/// Whether c is an ASCII letter.
inline bool qrvIsAsciiLetter(uint32_t c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// The string of UTF-8 text.
inline CString qrvStringFromUtf8(const char* utf8)
{
    CString out;
    qrvStringFromUtf8(out, utf8);
    return out;
}
/// value / 10^decimals with exactly `decimals` digits after the point.
CString qrvFormatFixed(int64_t value, uint32_t decimals);

} // namespace qrv
