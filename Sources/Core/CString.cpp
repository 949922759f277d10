/*
 * Implements a string that holds its text as 8-bit characters or as 32-bit code points, and turns
 * wide when a character above 255 arrives. Short texts sit in a buffer inside the object, longer
 * ones in an allocated block. The private helpers manage length, width and memory, and the public
 * functions check their arguments and call them. Sizing comes first: reserve sets the new length
 * and terminator, then the caller fills in the characters. Inside, a failed allocation is reported
 * as false.
 */
#include "Core/CString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <type_traits>

#include "Core/CMemPool.h"

namespace qrv
{

// Constant-initialised, so the constructor of another global can already read it at load;
// constinit makes the build fail if that stops being true.
constinit const CString qrvEmptyString;

/// Private access for the free functions of this file.
struct CStringAccess
{
    static constexpr int64_t kMaxBytes = INT32_MAX;
    // A block is taken once the text and its terminator reach this many bytes.
    static constexpr int64_t kBlockThreshold = 28;

    static bool isWide(const CString& s) noexcept { return s.m_wide != 0; }
    static int32_t charSize(const CString& s) noexcept { return s.m_wide ? 4 : 1; }
    static uint8_t* bytes(CString& s) noexcept { return static_cast<uint8_t*>(s.m_data); }
    static const uint8_t* bytes(const CString& s) noexcept { return static_cast<const uint8_t*>(s.m_data); }
    // Size with the terminator: 5 characters need 6 bytes when narrow and 24 when wide (5 * 4 +
    // 4).
    static int64_t bytesFor(int64_t n, bool wide) noexcept { return wide ? n * 4 + 4 : n + 1; }

    static void writeTerminator(CString& s) noexcept
    {
        if (s.m_wide)
            s.data32()[s.m_length] = 0;
        else
            bytes(s)[s.m_length] = 0;
    }

    static void reset(CString& s) noexcept
    {
        s.m_data = s.m_inline;
        s.m_capacity = 0;
        s.m_length = 0;
        s.m_wide = 0;
        s.m_inline[0] = 0;
    }

    static void release(CString& s) noexcept
    {
        if (s.m_data != s.m_inline && s.m_data != nullptr) qrvMemFree(s.m_data);
    }

    /// True when p points into the string's current buffer (so a change of the string may move it).
    static bool overlaps(const CString& s, const void* p) noexcept
    {
        // An inline text has capacity 0, so the size of the inline buffer is used instead.
        // std::less gives a defined order even for pointers into unrelated objects, which a plain
        // < does not.
        const auto* begin = bytes(s);
        const auto* end = begin + (s.m_data == s.m_inline ? CString::kInlineBytes : s.m_capacity);
        const auto* q = static_cast<const uint8_t*>(p);
        return !std::less<const uint8_t*>()(q, begin) && std::less<const uint8_t*>()(q, end);
    }

    // Spare room on top of what is needed, so that repeated appends do not reallocate each time.
    // For a capacity of 100 a narrow string gets 25 + 8 = 33 more bytes and a wide one 24 + 32 =
    // 56, in whole 4-byte characters.
    static int64_t growth(int32_t capacity, bool wide) noexcept
    {
        const int64_t quarter = capacity >> 2;
        return wide ? (quarter & ~int64_t(3)) + 32 : quarter + 8;
    }

    // Sets the length to n and writes the terminator, taking a larger block if needed. Characters
    // past the old length are uninitialised until the caller writes them; a smaller n cuts the
    // text and keeps the block. With keep false the old characters may be lost.
    static bool reserve(CString& s, int64_t n, bool keep) noexcept
    {
        if (n < 0 || n > INT32_MAX) return false;
        const bool wide = s.m_wide != 0;
        const int64_t need = bytesFor(n, wide);
        if (need > kMaxBytes) return false;
        if (s.m_data != s.m_inline)
        {
            if (need > s.m_capacity)
            {
                // With a capacity of 40 and 50 narrow characters wanted, need is 51 and the new
                // capacity 51 + 10 + 8 = 69; the limit keeps it within int32_t.
                const int64_t capacity = std::min(need + growth(s.m_capacity, wide), kMaxBytes);
                void* block =
                    keep ? qrvMemRealloc(s.m_data, uint64_t(capacity)) : qrvMemAlloc(uint64_t(capacity));
                if (block == nullptr) return false;
                // Freed only after the new allocation has succeeded, so a failure leaves the old
                // text in place.
                if (!keep) qrvMemFree(s.m_data);
                s.m_data = block;
                s.m_capacity = int32_t(capacity);
            }
        }
        else if (need >= kBlockThreshold)
        {
            // Narrow text leaves the inline buffer at 27 characters (28 bytes), wide text at 6 (6
            // * 4 + 4 = 28). This first block gets no spare room.
            void* block = qrvMemAlloc(uint64_t(need));
            if (block == nullptr) return false;
            if (keep)
            {
                const int64_t used = bytesFor(s.m_length, wide);
                std::memcpy(block, s.m_inline, size_t(std::min<int64_t>(used, CString::kInlineBytes)));
            }
            s.m_data = block;
            s.m_capacity = int32_t(need);
        }
        s.m_length = int32_t(n);
        writeTerminator(s);
        return true;
    }

    /// Fills an empty, inline string with a copy of the characters: inline when they fit, else a
    /// block of exactly their size.
    static bool initChars(CString& s, const void* chars, int64_t n, bool wide) noexcept
    {
        if (n < 0 || n > INT32_MAX) return false;
        const int64_t need = bytesFor(n, wide);
        if (need > kMaxBytes) return false;
        if (need >= kBlockThreshold)
        {
            void* block = qrvMemAlloc(uint64_t(need));
            if (block == nullptr) return false;
            s.m_data = block;
            s.m_capacity = int32_t(need);
        }
        s.m_wide = wide ? 1 : 0;
        s.m_length = int32_t(n);
        if (n > 0) std::memcpy(s.m_data, chars, size_t(need - (wide ? 4 : 1)));
        writeTerminator(s);
        return true;
    }

    // Runs front to back within one buffer: byte i never lies beyond the 32-bit character i just
    // read, so no unread character is overwritten. Codes above 255 keep only their low 8 bits. It
    // needs no memory.
    static void narrowInPlace(CString& s) noexcept
    {
        if (!s.m_wide) return;
        const uint32_t* src = s.data32();
        uint8_t* dst = bytes(s);
        for (int32_t i = 0; i < s.m_length; ++i)
            dst[i] = uint8_t(src[i]);
        s.m_wide = 0;
        dst[s.m_length] = 0;
    }

    // Turns narrow text into 32-bit characters, keeping the first n, with n clamped to the current
    // length. A string that is already wide is left as it is, whatever n says. On failure the
    // string stays narrow.
    static bool widen(CString& s, int32_t n) noexcept
    {
        if (s.m_wide) return true;
        n = std::clamp(n, 0, s.m_length);
        const int64_t need = bytesFor(s.m_length, true);
        if (need > kMaxBytes) return false;
        const uint8_t* src = bytes(s);
        if (s.m_data != s.m_inline)
        {
            if (need > s.m_capacity)
            {
                const int64_t capacity = std::min(need + growth(s.m_capacity, true), kMaxBytes);
                void* block = qrvMemRealloc(s.m_data, uint64_t(capacity));
                if (block == nullptr) return false;
                s.m_data = block;
                s.m_capacity = int32_t(capacity);
            }
            // The reallocation may have moved the text. In the inline case below, src keeps
            // pointing at the inline buffer, from which the new block is filled.
            src = bytes(s);
        }
        else if (need >= kBlockThreshold)
        {
            void* block = qrvMemAlloc(uint64_t(need));
            if (block == nullptr) return false;
            s.m_data = block;
            s.m_capacity = int32_t(need);
        }
        // Last to first, so that the conversion can work within one buffer.
        uint32_t* dst = s.data32();
        // Character i fills bytes 4i to 4i + 3, while the bytes still to be read lie below i. With
        // n = 3 the terminator goes to byte 12, then the characters to 8, 4 and 0.
        dst[n] = 0;
        for (int32_t i = n - 1; i >= 0; --i)
            dst[i] = src[i];
        s.m_length = n;
        s.m_wide = 1;
        return true;
    }

    /// Appends n characters that do not lie in the target's buffer.
    static bool appendChars(CString& t, const void* chars, int64_t n, bool srcWide) noexcept
    {
        // Nothing to add counts as success; a negative count is refused.
        if (n <= 0) return n == 0;
        const int32_t oldLength = t.m_length;
        const int64_t total = int64_t(oldLength) + n;
        if (total > INT32_MAX) return false;
        // Remembered so that a failed reserve can undo the widening; this loses nothing, as the
        // characters all came from single bytes.
        const bool widened = srcWide && !t.m_wide;
        if (widened && !widen(t, oldLength)) return false;
        if (!reserve(t, total, true))
        {
            if (widened) narrowInPlace(t);
            return false;
        }
        if ((t.m_wide != 0) == srcWide)
        {
            std::memcpy(bytes(t) + int64_t(oldLength) * charSize(t), chars, size_t(n * charSize(t)));
        }
        else
        {
            uint32_t* dst = t.data32() + oldLength;
            const auto* src = static_cast<const uint8_t*>(chars);
            for (int64_t i = 0; i < n; ++i)
                dst[i] = src[i];
        }
        return true;
    }

    static bool append(CString& t, const CString& s) noexcept
    {
        // Appending a string to itself: reserve may move the block, so the source is read
        // afterwards. For "abc" the length becomes 6 and bytes 0 to 2 go to offset 3.
        if (&t == &s)
        {
            const int32_t n = t.m_length;
            if (!reserve(t, int64_t(n) * 2, true)) return false;
            const int32_t size = charSize(t);
            std::memcpy(bytes(t) + int64_t(n) * size, bytes(t), size_t(int64_t(n) * size));
            return true;
        }
        return appendChars(t, s.m_data, s.m_length, s.m_wide != 0);
    }

    static bool appendCodePoint(CString& t, uint32_t c) noexcept
    {
        if (c > 255 || t.m_wide) return appendChars(t, &c, 1, true);
        const uint8_t b = uint8_t(c);
        return appendChars(t, &b, 1, false);
    }

    static bool appendC(CString& t, const char* text) noexcept
    {
        if (text == nullptr) return true;
        if (overlaps(t, text))
        {
            CString copy;
            if (!initChars(copy, text, int64_t(std::strlen(text)), false)) return false;
            return appendChars(t, copy.m_data, copy.m_length, false);
        }
        return appendChars(t, text, int64_t(std::strlen(text)), false);
    }

    static bool assignC(CString& t, const char* text) noexcept
    {
        if (text != nullptr && overlaps(t, text))
        {
            CString copy;
            if (!initChars(copy, text, int64_t(std::strlen(text)), false)) return false;
            t = std::move(copy);
            return true;
        }
        const int64_t n = text == nullptr ? 0 : int64_t(std::strlen(text));
        if (n > INT32_MAX) return false;
        // The new text is 8-bit and reserve sizes by the current width, so the width has to change
        // first.
        narrowInPlace(t);
        if (!reserve(t, n, false)) return false;
        if (n > 0) std::memcpy(t.m_data, text, size_t(n));
        return true;
    }

    // Both inline: the whole buffer at a fixed size instead of measuring and copying characters.
    static void copyInline(CString& t, const CString& s) noexcept
    {
        std::memcpy(t.m_inline, s.m_inline, CString::kInlineBytes);
        t.m_length = s.m_length;
        t.m_wide = s.m_wide;
    }

    // Reuses the target's buffer when it is large enough, so a target that once took a block keeps
    // it.
    static void assign(CString& t, const CString& s) noexcept
    {
        if (&t == &s) return;
        if (t.isInline() && s.isInline())
        {
            copyInline(t, s);
            return;
        }
        if (t.m_wide != s.m_wide)
        {
            // The old characters are about to be replaced, so with length 0 the width change has
            // nothing to convert; reserve then counts in the right character size.
            t.m_length = 0;
            writeTerminator(t);
            if (s.m_wide)
                widen(t, 0); // an empty text always fits
            else
                narrowInPlace(t);
        }
        if (!reserve(t, s.m_length, false)) return;
        std::memcpy(t.m_data, s.m_data, size_t(int64_t(s.m_length) * charSize(s)));
    }

    // An allocation failure shows only as an empty result, so callers that must notice it compare
    // the lengths, as the concat functions do.
    static CString copy(const CString& s) noexcept
    {
        CString r;
        initChars(r, s.m_data, s.m_length, s.m_wide != 0);
        return r;
    }

    static CString sub(const CString& s, int32_t start, int32_t count) noexcept
    {
        CString r;
        initChars(r, bytes(s) + int64_t(start) * charSize(s), count, s.m_wide != 0);
        return r;
    }

    // Takes over the text and leaves the source empty. The target must own no block, because its
    // pointer is overwritten without being freed.
    static void moveFrom(CString& t, CString& s) noexcept
    {
        if (s.m_data == s.m_inline)
        {
            // An inline text has to be copied: the data pointer refers to the source object's own
            // buffer and would dangle once that object is gone.
            std::memcpy(t.m_inline, s.m_inline, sizeof(t.m_inline));
            t.m_data = t.m_inline;
            t.m_capacity = 0;
        }
        else
        {
            t.m_data = s.m_data;
            t.m_capacity = s.m_capacity;
        }
        t.m_length = s.m_length;
        t.m_wide = s.m_wide;
        reset(s);
    }
};

using A = CStringAccess;

// --- Construction ------------------------------------------------------------------------------

CString::CString(const char* text) : CString()
{
    if (text != nullptr) A::initChars(*this, text, int64_t(std::strlen(text)), false);
}

CString::CString(const CString& other) : CString()
{
    // Most copies are of short texts (attribute names): the whole inline buffer at a fixed size.
    if (other.isInline())
    {
        A::copyInline(*this, other);
        return;
    }
    A::initChars(*this, other.m_data, other.m_length, other.m_wide != 0);
}

CString::CString(CString&& other) noexcept : CString()
{
    A::moveFrom(*this, other);
}

CString& CString::operator=(const CString& other)
{
    A::assign(*this, other);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    // Without this test a self-move would free the block and then take it over again.
    if (this != &other)
    {
        A::release(*this);
        A::moveFrom(*this, other);
    }
    return *this;
}

CString& CString::operator=(const char* text)
{
    A::assignC(*this, text);
    return *this;
}

CString::~CString()
{
    A::release(*this);
}

CString qrvStringFromC(const char* text)
{
    return CString(text);
}

CString qrvStringCopy(const CString& source)
{
    return A::copy(source);
}

void qrvStringAssign(CString& target, const CString& source)
{
    A::assign(target, source);
}

void qrvStringAssignC(CString& target, const char* text)
{
    A::assignC(target, text);
}

bool qrvStringReserve(CString& target, int32_t n, bool keep)
{
    return A::reserve(target, n, keep);
}

bool qrvStringWiden(CString& target, int32_t n)
{
    return A::widen(target, n);
}

CString qrvStringNarrowCopy(const CString& source)
{
    CString r = A::copy(source);
    A::narrowInPlace(r);
    return r;
}

// --- Appending ---------------------------------------------------------------------------------

void qrvStringAppend(CString& target, const CString& source)
{
    A::append(target, source);
}

void qrvStringAppendC(CString& target, const char* text)
{
    A::appendC(target, text);
}

void qrvStringAppendChar(CString& target, char c)
{
    // The cast keeps a negative char in the range 128 to 255: -23 becomes 233, not a huge code
    // that would widen the string.
    A::appendCodePoint(target, uint8_t(c));
}

void qrvStringAppendCodePoint(CString& target, uint32_t c)
{
    A::appendCodePoint(target, c);
}

CString qrvStringConcat(const CString& a, const CString& b)
{
    CString r = A::copy(a);
    if (r.length() != a.length() || !A::append(r, b)) return CString();
    return r;
}

CString qrvStringConcatC(const CString& a, const char* b)
{
    CString r = A::copy(a);
    if (r.length() != a.length() || !A::appendC(r, b)) return CString();
    return r;
}

// --- Substrings, comparison and search ---------------------------------------------------------

CString qrvStringMid(const CString& source, int32_t start, int32_t count)
{
    const int32_t length = source.length();
    if (start < 0 || start > length) return CString();
    // A count of -1 means up to the end, and one running past the end is cut: length 5, start 3
    // and count 10 give 2 characters. The 64-bit sum keeps a large count from overflowing.
    int64_t n = count == -1 ? int64_t(length) - start : int64_t(count);
    if (int64_t(start) + n > length) n = int64_t(length) - start;
    if (n < 1) return CString();
    return A::sub(source, start, int32_t(n));
}

bool qrvStringStartsWith(const CString& text, const CString& prefix) noexcept
{
    const int32_t n = prefix.length();
    if (n > text.length()) return false;
    for (int32_t i = 0; i < n; ++i)
        if (text.charAt(i) != prefix.charAt(i)) return false;
    return true;
}

int qrvStringCompare(const CString& a, const CString& b) noexcept
{
    if (!a.isWide() && !b.isWide()) return qrvStringCompareNarrow(a, b);
    // Up to the first zero character, as the C library would; charAt gives 0 at the terminator.
    for (int32_t i = 0;; ++i)
    {
        const uint32_t ca = a.charAt(i);
        const uint32_t cb = b.charAt(i);
        if (ca == 0) return cb == 0 ? 0 : -1;
        if (ca != cb) return (cb == 0 || ca > cb) ? 1 : -1;
    }
}

bool operator==(const CString& a, const CString& b) noexcept
{
    return qrvStringCompare(a, b) == 0;
}

// Treats the bytes of b as codes 0 to 255; b must not be null. The first difference ends the loop,
// so neither text is read past its terminator.
bool qrvStringEqualsWideC(const CString& a, const char* b) noexcept
{
    for (int32_t i = 0;; ++i)
    {
        const uint32_t ca = a.charAt(i);
        const uint32_t cb = uint8_t(b[i]);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

bool operator<(const CString& a, const CString& b) noexcept
{
    return qrvStringCompare(a, b) < 0;
}

// Returns the index of the first match at or after start, or -1; an empty needle is never found.
// "ana" in "banana" from 2 gives 3.
int32_t qrvStringFind(const CString& haystack, const CString& needle, int32_t start)
{
    const int32_t length = haystack.length();
    const int32_t n = needle.length();
    if (n == 0 || start < 0 || start >= length || n > length - start) return -1;
    if (!haystack.isWide() && !needle.isWide())
    {
        const char* base = haystack.data8();
        const void* hit = memmem(base + start, size_t(length - start), needle.data8(), size_t(n));
        return hit == nullptr ? -1 : int32_t(static_cast<const char*>(hit) - base);
    }
    for (int32_t i = start; i <= length - n; ++i)
    {
        int32_t j = 0;
        while (j < n && haystack.charAt(i + j) == needle.charAt(j))
            ++j;
        if (j == n) return i;
    }
    return -1;
}

// Searches backwards; start is the highest index at which a match may begin, and -1 stands for the
// end. For "ana" in "banana", -1 begins at 6 - 3 = 3 and finds 3, while a start of 2 finds 1.
int32_t qrvStringFindLast(const CString& haystack, const CString& needle, int32_t start)
{
    const int32_t length = haystack.length();
    const int32_t n = needle.length();
    if (n == 0 || n > length || start < -1) return -1;
    int32_t i = start == -1 || start > length - n ? length - n : start;
    for (; i >= 0; --i)
    {
        int32_t j = 0;
        while (j < n && haystack.charAt(i + j) == needle.charAt(j))
            ++j;
        if (j == n) return i;
    }
    return -1;
}

// --- Replacement and case ----------------------------------------------------------------------

void qrvStringReplace(CString& target, int32_t start, int32_t count, const CString& replacement)
{
    // Cuts the text at start, then appends the replacement and the saved tail: "abcdef" with start
    // 1, count 2 and "X" keeps "a", saves "def" and gives "aXdef". A start past the end appends;
    // negative values change nothing.
    if (start < 0 || count < 0) return;
    const int32_t length = target.length();
    CString ownCopy;
    const CString* rep = &replacement;
    if (&replacement == &target)
    {
        ownCopy = A::copy(target);
        if (ownCopy.length() != length) return;
        rep = &ownCopy;
    }
    CString tail;
    if (int64_t(start) + count < length)
    {
        tail = qrvStringMid(target, start + count);
        if (tail.length() != length - start - count) return;
    }
    if (length > start) A::reserve(target, start, true);
    // The old tail is already cut off by now, so a failure empties the target rather than leaving
    // part of the text.
    if (!A::append(target, *rep) || !A::append(target, tail)) A::reserve(target, 0, false);
}

CString qrvStringReplaced(const CString& source, int32_t start, int32_t count, const CString& replacement)
{
    const int32_t length = source.length();
    CString r;
    // Wide texts and ranges outside the source go through qrvStringReplace, so both functions keep
    // the same rules for them.
    if (source.isWide() || replacement.isWide() || start < 0 || count < 0 || int64_t(start) + count > length)
    {
        r = source;
        qrvStringReplace(r, start, count, replacement);
        return r;
    }
    // Both 8-bit: written once around the replacement, with no copy of the whole source to cut up.
    const int32_t after = length - start - count;
    // One allocation of the final size: "abcdef" with start 1, count 2 and "X" has after = 3 and
    // needs 1 + 1 + 3 = 5 characters. reserve also writes the terminator.
    if (!A::reserve(r, start + replacement.length() + after, false)) return r;
    char* out = r.data8();
    std::memcpy(out, source.data8(), size_t(start));
    std::memcpy(out + start, replacement.data8(), size_t(replacement.length()));
    std::memcpy(out + start + replacement.length(), source.data8() + start + count, size_t(after));
    return r;
}

CString qrvStringReplaceChar(const CString& source, uint8_t from, uint8_t to)
{
    CString r = A::copy(source);
    const int32_t n = r.length();
    if (r.isWide())
    {
        uint32_t* d = r.data32();
        for (int32_t i = 0; i < n; ++i)
            if (d[i] == from) d[i] = to;
    }
    else
    {
        auto* d = reinterpret_cast<uint8_t*>(r.data8());
        for (int32_t i = 0; i < n; ++i)
            if (d[i] == from) d[i] = to;
    }
    return r;
}

namespace
{
bool isBlank(uint32_t c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

uint32_t lowerAscii(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
} // namespace

CString qrvStringTrim(const CString& source)
{
    int32_t first = 0;
    int32_t last = source.length() - 1;
    while (first <= last && isBlank(source.charAt(first)))
        ++first;
    while (last >= first && isBlank(source.charAt(last)))
        --last;
    // first passes last when the text is empty or all blank. For " a b " they stop at 1 and 3,
    // which gives "a b".
    if (first > last) return CString();
    return qrvStringMid(source, first, last - first + 1);
}

// Only ASCII letters change: nothing sets a locale, so the C library's tolower would leave every
// other character as it is anyway.
CString qrvStringToLower(const CString& source)
{
    CString r = A::copy(source);
    const int32_t n = r.length();
    if (r.isWide())
    {
        uint32_t* d = r.data32();
        for (int32_t i = 0; i < n; ++i)
            d[i] = lowerAscii(d[i]);
    }
    else
    {
        auto* d = reinterpret_cast<uint8_t*>(r.data8());
        for (int32_t i = 0; i < n; ++i)
            d[i] = uint8_t(lowerAscii(d[i]));
    }
    return r;
}

// --- Numbers -----------------------------------------------------------------------------------

CString qrvStringFromInt(int32_t value, int32_t minDigits, int32_t radix)
{
    return qrvStringFromInt64(value, minDigits, radix);
}

CString qrvStringFromInt64(int64_t value, int32_t minDigits, int32_t radix)
{
    if (radix < 2 || radix > 36) return CString();
    constexpr int32_t kMaxMinDigits = 129;
    minDigits = std::clamp(minDigits, 0, kMaxMinDigits);
    // Written backwards: at most 129 padded digits or 64 binary digits, and the sign.
    char buffer[kMaxMinDigits + 2];
    char* const end = buffer + sizeof(buffer);
    char* p = end;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // does not fit the signed type.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    do
    {
        const uint32_t digit = uint32_t(magnitude % uint64_t(radix));
        *--p = char(digit < 10 ? '0' + digit : 'A' + digit - 10);
        magnitude /= uint64_t(radix);
    } while (magnitude != 0);
    // The sign counts towards the minimum width: with minDigits 3, 5 becomes "005" and -5 becomes
    // "-05".
    const int32_t padTo = negative ? minDigits - 1 : minDigits;
    while (end - p < padTo)
        *--p = '0';
    if (negative) *--p = '-';
    CString r;
    A::appendChars(r, p, end - p, false);
    return r;
}

namespace
{
int32_t digitValue(uint32_t c)
{
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (c >= 'a' && c <= 'z') return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return int32_t(c - 'A' + 10);
    return 99;
}
} // namespace

// Reads an optional minus, then decimal digits, or hexadecimal ones after 0x, # or $: "-0x1F"
// gives 1 * 16 + 15 = 31 and returns -31. An empty text, a plus sign or a blank is invalid and
// gives the default.
int32_t qrvStringToInt(const CString& s, int32_t defaultValue, bool* ok)
{
    const int32_t n = s.length();
    int32_t i = 0;
    const bool negative = s.charAt(0) == '-';
    if (negative) ++i;
    uint32_t radix = 10;
    // A leading zero does not mean octal: it is skipped, and "010" reads as 10. A lone "0" must be
    // caught first, since skipping it would leave no digits and make it invalid.
    if (s.charAt(i) == '0')
    {
        if (i + 1 == n)
        {
            if (ok != nullptr) *ok = true;
            return 0;
        }
        const uint32_t next = s.charAt(i + 1);
        if (next == 'x' || next == 'X')
        {
            radix = 16;
            i += 2;
        }
        else
        {
            ++i;
        }
    }
    else if (s.charAt(i) == '#' || s.charAt(i) == '$')
    {
        radix = 16;
        ++i;
    }
    bool valid = i < n;
    uint32_t value = 0;
    for (; valid && i < n; ++i)
    {
        const int32_t d = digitValue(s.charAt(i));
        if (d >= int32_t(radix))
            valid = false;
        else
            value = value * radix + uint32_t(d);
    }
    if (ok != nullptr) *ok = valid;
    if (!valid) return defaultValue;
    return int32_t(negative ? uint32_t(0) - value : value);
}

// Scans a zero-terminated text for sign, integer part, fraction and exponent, which also decides
// whether it is valid. Short decimals then take one division, while longer valid texts are read
// again by std::from_chars. Null gives 0 with ok false.
template <class Ch> double qrvStringToDouble(const Ch* chars, bool* ok)
{
    if (chars == nullptr)
    {
        if (ok != nullptr) *ok = false;
        return 0.0;
    }
    using U = std::make_unsigned_t<Ch>;
    auto at = [chars](size_t i) { return uint32_t(U(chars[i])); };
    auto isDigit = [](uint32_t c) { return c >= '0' && c <= '9'; };
    // Fraction digits past this many would only overflow the accumulator, not change the value.
    constexpr int32_t kMaxFractionDigits = 300;
    constexpr int64_t kMaxExponent = 100000;

    size_t i = 0;
    const bool negative = at(0) == '-';
    if (at(0) == '-' || at(0) == '+') ++i;

    double integer = 0.0;
    int32_t integerDigits = 0;
    for (; isDigit(at(i)); ++i, ++integerDigits)
        integer = integer * 10.0 + double(at(i) - '0');

    enum class Part
    {
        Integer,
        Fraction,
        Exponent
    } last = Part::Integer;
    double fraction = 0.0;
    int32_t fractionDigits = 0;
    if (at(i) == '.' || at(i) == ',')
    {
        last = Part::Fraction;
        for (++i; isDigit(at(i)); ++i)
        {
            if (fractionDigits >= kMaxFractionDigits) continue;
            fraction = fraction * 10.0 + double(at(i) - '0');
            ++fractionDigits;
        }
    }
    // An exponent needs a digit in the part right before it: "5.e3" stops at the e and is invalid,
    // while ".5e3" is accepted.
    const bool exponentAllowed = last == Part::Fraction ? fractionDigits > 0 : integerDigits > 0;
    int64_t exponent = 0;
    int32_t exponentDigits = 0;
    bool exponentNegative = false;
    if ((at(i) == 'e' || at(i) == 'E') && exponentAllowed)
    {
        last = Part::Exponent;
        ++i;
        if (at(i) == '-' || at(i) == '+') exponentNegative = at(i++) == '-';
        // Capped on each step, so that a long run of digits cannot overflow; 10^100000 is far
        // beyond a double anyway.
        for (; isDigit(at(i)); ++i, ++exponentDigits)
            exponent = std::min(exponent * 10 + int64_t(at(i) - '0'), kMaxExponent);
    }
    const bool wholeText = at(i) == 0;
    // The last part begun must hold a digit, so "5." and "1e" are invalid while ".5" is valid.
    const bool lastHasDigit = last == Part::Integer    ? integerDigits > 0
                              : last == Part::Fraction ? fractionDigits > 0
                                                       : exponentDigits > 0;
    // Text left over drops the fraction: "12.5abc" returns 12 with ok false.
    if (!wholeText) fractionDigits = 0;

    double value = integer;
    // Up to 15 digits without an exponent the digits form an exact integer and 10^k (k <= 15) is
    // exact, so one correctly rounded division gives the nearest double, as the parser below would.
    const bool shortDecimal =
        wholeText && lastHasDigit && last != Part::Exponent && integerDigits + fractionDigits <= 15;
    if (shortDecimal)
    {
        static constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // "12.5" has integer 12, fraction 5 and one fraction digit: (12 * 10 + 5) / 10 = 12.5.
        value = (integer * kPowers[fractionDigits] + fraction) / kPowers[fractionDigits];
    }
    else
    {
        // Dividing by a power of ten, not multiplying by its inexact inverse, keeps "0.5" at 0.5.
        if (fractionDigits > 0) value += fraction / exp10(double(fractionDigits));
        // Zero is left alone: for "0e999" the product of 0 and infinity would be NaN.
        if (exponent != 0 && value != 0.0)
            value = exponentNegative ? value / exp10(double(exponent)) : value * exp10(double(exponent));
    }
    if (negative) value = -value;
    if (!shortDecimal && wholeText && lastHasDigit && i < 400)
    {
        // A valid number is read again by the correctly rounding parser, so that every short
        // decimal gives the nearest double.
        char ascii[400];
        size_t n = 0;
        // from_chars accepts neither a plus sign nor a decimal comma. A minus is copied along,
        // which is why exact needs no negation afterwards.
        for (size_t k = at(0) == '+' ? 1 : 0; k < i; ++k)
            ascii[n++] = at(k) == ',' ? '.' : char(at(k));
        double exact = 0.0;
        const auto result = std::from_chars(ascii, ascii + n, exact);
        // On an error such as out of range the value from the manual scan stands: "1e999" stays
        // infinite.
        if (result.ec == std::errc() && result.ptr == ascii + n) value = exact;
    }
    if (ok != nullptr) *ok = wholeText && lastHasDigit;
    return value;
}

template double qrvStringToDouble<char>(const char* chars, bool* ok);
template double qrvStringToDouble<uint32_t>(const uint32_t* chars, bool* ok);

double qrvStringToDouble(const CString& s, bool* ok)
{
    return s.isWide() ? qrvStringToDouble(s.data32(), ok) : qrvStringToDouble(s.data8(), ok);
}

// value is the number times 10^decimals. 1234 with 2 decimals has 4 digits, 2 of them before the
// point, and gives "12.34"; -5 with 3 has 1 digit, gets 2 zeros and gives "-0.005".
CString qrvFormatFixed(int64_t value, uint32_t decimals)
{
    char digits[24];
    char* const end = digits + sizeof(digits);
    char* p = end;
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    while (magnitude != 0)
    {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    const int64_t count = end - p;
    const int64_t fractionZeros = count < int64_t(decimals) ? int64_t(decimals) - count : 0;
    const int64_t integerCount = count > int64_t(decimals) ? count - int64_t(decimals) : 1;
    const int64_t total = (value < 0 ? 1 : 0) + integerCount + 1 + int64_t(decimals);
    CString r;
    if (!A::reserve(r, total, false)) return CString();
    char* out = r.data8();
    if (value < 0) *out++ = '-';
    if (count > int64_t(decimals))
    {
        std::memcpy(out, p, size_t(integerCount));
        out += integerCount;
        p += integerCount;
    }
    else
    {
        *out++ = '0';
    }
    *out++ = '.';
    std::memset(out, '0', size_t(fractionZeros));
    out += fractionZeros;
    std::memcpy(out, p, size_t(end - p));
    return r;
}

// --- Placeholders ------------------------------------------------------------------------------

CString qrvStringFormatArgs(const CString& format, const CString* const* args, int count)
{
    // "%1" to "%9" insert args[0] to args[8], and a number without an argument inserts nothing.
    // Inserted text goes straight to the result and is not searched for placeholders again. A
    // failed append gives an empty result.
    CString r;
    const int32_t n = format.length();
    bool ok = true;
    for (int32_t i = 0; ok && i < n; ++i)
    {
        const uint32_t c = format.charAt(i);
        if (c != '%')
        {
            ok = A::appendCodePoint(r, c);
            continue;
        }
        // A lone percent sign at the end is dropped, as is one before any other character,
        // together with that character.
        if (i + 1 >= n) break;
        const uint32_t next = format.charAt(++i);
        if (next == '%')
        {
            ok = A::appendCodePoint(r, '%');
        }
        else if (next >= '1' && next <= '9')
        {
            const int index = int(next - '1');
            if (args != nullptr && index < count && args[index] != nullptr) ok = A::append(r, *args[index]);
        }
    }
    return ok ? r : CString();
}

CString qrvStringFormatArgs(const CString& format, std::initializer_list<const CString*> args)
{
    return qrvStringFormatArgs(format, args.begin(), int(args.size()));
}

// --- UTF-8 -------------------------------------------------------------------------------------

std::string qrvStringToUtf8(const CString& s)
{
    std::string out;
    const int32_t n = s.length();
    out.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t c = s.charAt(i);
        if (c == 0) break;
        if (c < 0x80)
        {
            out += char(c);
        }
        else if (c < 0x800)
        {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            // Surrogates have no valid UTF-8 form, so they are left out, as are codes above
            // 0x10FFFF.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        else if (c <= 0x10FFFF)
        {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void qrvStringFromUtf8(CString& target, const char* utf8)
{
    // The input lies in the target's buffer, which decoding overwrites, so a copy of it is decoded
    // into a separate string.
    if (utf8 != nullptr && A::overlaps(target, utf8))
    {
        CString decoded;
        qrvStringFromUtf8(decoded, std::string(utf8).c_str());
        target = std::move(decoded);
        return;
    }
    // Emptied before it is narrowed, so there are no characters to convert; decoding starts narrow
    // and widens only at the first code above 255.
    A::reserve(target, 0, false);
    if (A::isWide(target)) A::narrowInPlace(target);
    if (utf8 == nullptr) return;

    constexpr int32_t kRoomStep = 32;
    const auto* in = reinterpret_cast<const uint8_t*>(utf8);
    int32_t count = 0;
    // Characters reserved so far. During the loop the string's own length equals room, not count,
    // and is put right at the end.
    int32_t room = 0;
    bool ok = true;
    while (ok)
    {
        const uint32_t lead = *in++;
        if (lead == 0) break;
        const SUtf8Lead head = qrvUtf8Lead(uint8_t(lead));
        if (head.follow < 0) continue; // stray byte
        uint32_t c = head.bits;
        const int follow = head.follow;
        bool cut = false;
        for (int k = 0; k < follow; ++k)
        {
            const uint32_t b = *in;
            if (b == 0)
            {
                cut = true;
                break;
            }
            ++in;
            // Adds six bits: a start of 2 with bytes 0x82 and 0xAC gives 2 * 64 + 2 = 130, then
            // 130 * 64 + 44 = 8364, or 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        if (cut || c == 0) break;
        if (c > 255 && !A::isWide(target))
        {
            // Widen the characters decoded so far, then keep storing 32-bit characters.
            ok = A::reserve(target, count, true) && A::widen(target, count);
            // widen has set the length to count, so the next test reserves again, this time in
            // 32-bit characters.
            room = count;
            if (!ok) break;
        }
        if (count == room)
        {
            ok = A::reserve(target, int64_t(room) + kRoomStep, true);
            if (!ok) break;
            room += kRoomStep;
        }
        if (A::isWide(target))
            target.data32()[count] = c;
        else
            target.data8()[count] = char(c);
        ++count;
    }
    // Cuts the length from room back to count and writes the terminator there; a failure leaves
    // the target empty instead of half decoded.
    if (ok)
        A::reserve(target, count, true);
    else
        A::reserve(target, 0, false);
}

} // namespace qrv
