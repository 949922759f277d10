#pragma once
// Paragraphs of a text view, their inline markup and their wrapped, stacked lines.
#include <cassert>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qrv
{

class CError;
class CFont;
class CFontObject;
class CImage;
class CTextView;
class CViewBasePlacement;

/// Mark in front of a paragraph text that shows the item as unavailable.
extern const char* const kTextDisabledMark;
/// Paragraph text of a separator (a horizontal rule) in lists.
extern const char* const kTextSeparatorText;
/// Two numbers differ when they are further apart than this times the sum of their magnitudes.
constexpr double kTextChangeTolerance = 2.2204461e-16;

/// true when a and b differ by more than the change tolerance.
bool qrvTextNumberChanged(double a, double b) noexcept;

/// One glyph or inline image of a line, held by value. Ordered without padding: a long text holds
/// one per character, and the wrap writes them all again.
struct STextGlyph
{
    CImage* image = nullptr;
    double advance = 0.0;
    double shiftY = 0.0;
    uint32_t colorIndex = 0;
    int32_t colorNameIndex = -1;
    uint32_t charIndex = 0;
    uint8_t useTextColor = 0;
    uint8_t isChar = 0;
    uint8_t isSeparator = 0;
    uint8_t isSpace = 0;
};

/// The glyphs of one line: a stretch of its paragraph's glyph records, read only.
class CTextLineGlyphs
{
public:
    int32_t count() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    const STextGlyph& operator[](int32_t i) const noexcept
    {
        assert(i >= 0 && i < m_count);
        return m_data[i];
    }
    const STextGlyph* begin() const noexcept { return m_data; }
    const STextGlyph* end() const noexcept { return m_data + m_count; }
    void set(const STextGlyph* data, int32_t count) noexcept
    {
        m_data = data;
        m_count = count;
    }

private:
    const STextGlyph* m_data = nullptr;
    int32_t m_count = 0;
};

/// One laid-out line; linked to its neighbours across paragraphs by the restack.
struct STextLine
{
    CTextLineGlyphs glyphs;
    /// Where glyphs starts in the paragraph's records (the pointer is set once the wrap is done).
    int32_t glyphStart = 0;
    double height = 0.0;
    double naturalHeight = 0.0;
    STextLine* next = nullptr;
    STextLine* previous = nullptr;
    uint32_t firstChar = 0;
    int32_t paragraphIndex = 0;
    double x = 0.0;
    double y = 0.0;
    double imageShiftY = 0.0;
    double width = 0.0;
    double justifyExtra = 0.0;
};

/// A paragraph text shared by the undo snapshots that hold it, so that a snapshot copies only the
/// paragraphs changed since the one before. Main thread only.
class CTextSharedText
{
public:
    CTextSharedText() noexcept = default;
    explicit CTextSharedText(const CString& text);
    CTextSharedText(const CTextSharedText& other) noexcept;
    CTextSharedText& operator=(const CTextSharedText& other) noexcept;
    ~CTextSharedText();
    bool empty() const noexcept { return m_node == nullptr; }
    /// The text; empty when nothing is held.
    const CString& text() const noexcept;

private:
    struct SNode
    {
        CString text;
        int32_t refs = 1;
    };
    void release() noexcept;
    SNode* m_node = nullptr;
};

/// A stretch of a paragraph between forced breaks (line feeds, break tags, the end).
struct STextHardLine
{
    uint32_t firstChar = 0;
    int32_t glyphStart = 0;
    int32_t glyphEnd = 0;
    int32_t blankStart = 0;
    int32_t blankEnd = 0;
    /// The pen at its end, from its start.
    double penEnd = 0.0;
};

/// A blank of a paragraph, where its lines may break; pens from the start of its hard line.
struct STextBlank
{
    int32_t glyph = 0;
    /// Right after a glyph (no tag or skipped character between).
    int32_t placedBefore = 0;
    double penBefore = 0.0;
    double penAfter = 0.0;
};

/// One paragraph: the text as given, the text shown and its lines.
struct STextParagraph
{
    CStringList colorNames;
    double height = 0.0;
    uint8_t isDisabled = 0;
    CObjArray<STextLine> lines;
    double top = 0.0;
    CString text;
    CString sourceText;
    /// Every glyph of the paragraph in text order; each line shows a stretch of them. When their
    /// values do not depend on where lines break (no inline images), they are kept as long as the
    /// text and the fonts stay, and a new width only breaks the lines again over them.
    CArray<STextGlyph> glyphs;
    CArray<STextHardLine> hardLines;
    CArray<STextBlank> blanks;
    /// The wrapper's record generation the glyphs were kept for; 0 when they are not kept.
    uint32_t recordGeneration = 0;
    /// The text as the last undo snapshot holds it; empty once the text changed after it.
    CTextSharedText undoText;

    bool isSeparator() const;
};

/// The lines by the top of their slot, in increasing order: a sorted array that is rebuilt by each
/// restack (which appends in order) and searched by halving, with the reading side of a map.
class CTextLineIndex
{
public:
    using Entry = std::pair<double, STextLine*>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    /// Appends a key above every key held; an equal key replaces the last entry's line.
    void append(double y, STextLine* line)
    {
        if (!m_entries.empty() && m_entries.back().first == y)
            m_entries.back().second = line;
        else
            m_entries.emplace_back(y, line);
    }
    /// The first entry whose key is above y. Lines are nearly evenly spaced, so the search starts
    /// where y falls between the first and the last key and widens from there.
    iterator upper_bound(double y)
    {
        const auto above = [](double v, const Entry& e) { return v < e.first; };
        const size_t n = m_entries.size();
        if (n < 16) return std::upper_bound(m_entries.begin(), m_entries.end(), y, above);
        const double first = m_entries.front().first;
        const double last = m_entries.back().first;
        if (!(y >= first)) return m_entries.begin();
        if (y >= last) return m_entries.end();
        size_t lo = std::min(n - 1, size_t((y - first) / (last - first) * double(n - 1)));
        size_t hi = lo + 1;
        // Widen until [lo, hi) holds the answer: key[lo] <= y < key[hi].
        for (size_t step = 1; m_entries[lo].first > y; step *= 2)
        {
            hi = lo;
            lo = lo > step ? lo - step : 0;
        }
        for (size_t step = 1; hi < n && m_entries[hi].first <= y; step *= 2)
        {
            lo = hi;
            hi = std::min(n, hi + step);
        }
        return std::upper_bound(m_entries.begin() + std::ptrdiff_t(lo),
                                m_entries.begin() + std::ptrdiff_t(hi), y, above);
    }
    void clear() noexcept { m_entries.clear(); }
    bool empty() const noexcept { return m_entries.empty(); }
    size_t size() const noexcept { return m_entries.size(); }
    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }
    /// Moves every key by the same amount (the order stays).
    void shift(double by) noexcept
    {
        for (Entry& e : m_entries)
            e.first += by;
    }

private:
    std::vector<Entry> m_entries;
};

/// A place in the text: the line (by its top), the character in the paragraph and the pixel x.
struct CTextPosition
{
    double lineTop = -1.0;
    uint32_t charIndex = 0;
    double x = 0.0;
    double desiredX = 0.0;

    bool operator==(const CTextPosition& other) const noexcept;
};

/// The texts of a run of consecutive paragraphs, shared by the undo snapshots taken while none of
/// them changed.
struct STextUndoBlock
{
    static constexpr int32_t kParagraphs = 64;
    std::vector<CTextSharedText> texts;
};

/// What undo restores: the caret, its line number and every paragraph text.
struct STextUndoSnapshot
{
    CTextPosition caret;
    int32_t caretLineIndex = -1;
    std::vector<std::shared_ptr<const STextUndoBlock>> blocks;
};

/// A rectangle of the character selection, device pixels.
struct STextRect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

/// The text of one CTextView: paragraphs, markup, wrapping, the vertical line index and the editing
/// state. A plain record owned by its view (made by the view's init, destroyed with the view). All
/// sizes are device pixels. Main thread only; nothing is laid out until a reader calls updateLayout.
class CTextWrapper
{
public:
    explicit CTextWrapper(CTextView* ownerView = nullptr);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // Settings.
    CError* setFontObject(CFontObject* object);
    /// Sets the five faces directly (slot order of EFontStyle); for owners without a font object.
    void setFonts(CFont* const (&faces)[5]);
    void setTextWrapped(bool wrapped);
    void setTextAlignment(uint32_t alignment);
    void setTopAligned(uint32_t top);
    void setLayoutWidth(double width);
    void setViewHeight(double height);
    void setLineHeightModifier(double modifier);
    void setParagraphSpacing(double spacing);
    void setInnerBorders(double left, double right, double top, double bottom);
    /// Wraps everything again from the text, glyph records included.
    void invalidateWrap() noexcept
    {
        isWrapDirty = 1;
        areRecordsStale = 1;
    }

    // Paragraphs.
    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    void setParagraphText(int32_t index, const CString& text);
    bool setParagraphTextIfChanged(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    void clearParagraphs();
    void setActiveParagraph(int32_t index);
    int32_t paragraphCount() const noexcept { return paragraphs.count(); }
    /// The paragraph at index, or emptyParagraph when out of range.
    STextParagraph& paragraphAt(int32_t index) noexcept;

    // Layout.
    void updateLayout();
    void measure(double& width, double& height);
    void wrapParagraph(int32_t index);
    STextLine* findLineAt(double y, bool includeSeparators);
    /// The window scale of the owner view's window; 1 without an owner window.
    double windowScale() const;
    /// Appends the layout dump lines (used by the view's debug print).
    void printLayout(CStringList& lines);

    // Paragraph selection and hover (view side).
    void invalidateParagraph(int32_t index);
    bool isUnavailableAt(double y);
    void selectParagraphAt(double x, double y);
    bool changeSelectedParagraph(int32_t index);
    void placeCaretAtPoint(bool selectWhole, double x, double y);
    void refreshCaret();

    // Editing engine.
    void handleKey(int32_t code, bool isCtrl, bool isShift, bool& done);
    void startEditing(bool selectAll, bool keepWholeSelection);
    void endEditing();
    void blinkCaret();
    void selectAll(bool placeCaret);
    void collapseSelection(bool redrawFirst);
    void extendSelectionTo(const CTextPosition& position);
    void updateSelectionRects();
    void placeCaretAtX(STextLine* line, CTextPosition& position, bool redraw, bool setDesired, double x);
    void setPositionByIndex(int32_t paragraph, uint32_t index, CTextPosition& position, bool redraw,
                            bool setDesired, bool preferPrevious);
    void normalizePosition(int32_t& paragraph, int32_t& index);
    STextLine* stepLines(STextLine* line, int32_t n);
    int32_t wordDistance(const CTextPosition& position, int32_t direction);
    void insertChar(int32_t code, bool advance);
    void insertText(const CString& text, bool advance);
    void deleteChars(const CTextPosition& position, int32_t count);
    void deleteRange(int32_t paragraphA, int32_t indexA, int32_t paragraphB, int32_t indexB,
                     int32_t& paragraph, int32_t& index);
    void deleteSelection(bool takeSnapshot);
    void splitParagraph();
    void copySelection();
    void pasteFromClipboard();
    void pushUndoSnapshot();
    void applyUndoSnapshot();
    void trackPointer(bool isDragging, double x, double y);
    bool isAcceptedChar(int32_t c) const;
    void setAcceptChars(const CString& text);

    /// How inline image tags find their image (set name, item name); CImageSetObject::findImage
    /// with the first image as fallback unless replaced (tests use their own sets).
    CImage* (*imageLookup)(const CString& set, const CString& item) = nullptr;
    /// Window scale used without an owner view (tests and measuring).
    double scaleWithoutOwner = 1.0;
    /// Test seam: how many times wrapParagraph laid out a paragraph.
    uint64_t wrapCount = 0;
    /// Test seam: false makes every character take the general path of the wrap (the plain-run
    /// path must lay out the same lines).
    bool usePlainRuns = true;

    // Fields of the wrapper, in their order.
    double innerBorderLeft = 0.0;
    double innerBorderRight = 0.0;
    double innerBorderTop = 0.0;
    double innerBorderBottom = 0.0;
    CTextLineIndex linesByY;
    uint32_t maxParagraphLength = 0;
    CTextView* owner = nullptr;
    int32_t activeParagraph = -1;
    CString activeParagraphPrefix;
    double viewHeight = 0.0;
    STextParagraph emptyParagraph;
    CFont* fonts[5] = {};
    uint8_t isLayoutDirty = 0;
    uint8_t allowNoParagraphs = 0;
    uint8_t isPassword = 0;
    uint8_t isTextWrapped = 0;
    double lineHeightModifier = 0.0;
    double fontAscent = 0.0;
    double fontDescent = 0.0;
    double fontHeight = 0.0;
    uint8_t isWrapDirty = 0;
    double paragraphSpacing = 0.0;
    CArray<STextParagraph*> paragraphs;
    uint32_t textAlignment = 0;
    uint32_t isTopAligned = 1;
    double textHeight = 0.0;
    double textWidth = 0.0;
    CArray<uint32_t> dirtyParagraphs;
    double layoutWidth = 0.0;

    // Editing state.
    CTextPosition caret;
    uint8_t isCaretVisible = 0;
    uint8_t isBlinkHeld = 0;
    CObjArray<STextUndoSnapshot> undoSnapshots;
    int32_t undoIndex = -1;
    uint8_t isCancelled = 0;
    std::set<int32_t> acceptChars;
    uint8_t isSelectAllKept = 0;
    uint8_t isReadOnly = 0;
    STextRect selectionRects[3];
    CTextPosition selAnchor;
    CTextPosition selEnd;

    int32_t hoverParagraph = -1;
    uint8_t isParagraphHoverable = 0;
    uint8_t isParagraphSelectable = 0;
    int32_t selectedParagraph = -1;

    // Glyph record keeping.
    uint32_t recordGeneration = 1;
    uint8_t areRecordsStale = 0;

private:
    struct SFaceTables;
    struct SLineReuse;
    /// What the glyph records of a paragraph were made with; any change makes them all stale.
    struct SRecordKey
    {
        double scale = 0.0;
        double ascent = 0.0;
        double descent = 0.0;
        double height = 0.0;
        double lineHeightModifier = 0.0;
        CFont* fonts[5] = {};
        CImage* (*imageLookup)(const CString&, const CString&) = nullptr;
        uint8_t isPassword = 0;
        CString prefix;
    };
    void wrapWith(int32_t index, SFaceTables& faces, bool mayReuseRecords);
    /// The general wrap from the text; false when the glyphs depend on where lines break.
    bool layOutText(int32_t index, SFaceTables& faces, bool wrapped);
    /// Breaks the paragraph's lines again over its kept glyph records.
    void breakLines(int32_t index, double scale);
    /// Keeps where the paragraph's unbroken lines may break; false when they cannot be kept.
    bool keepRecords(STextParagraph& paragraph);
    double alignedX(double width, double scale) const noexcept;
    /// Puts a re-wrapped paragraph's lines back into their slots; false when the slots changed.
    bool restackParagraph(int32_t index, int32_t oldCount, double oldWidth, double scale);
    void checkRecordKey(double scale);
    /// The face tables kept for the current record generation; null without memory.
    SFaceTables* faceTables(double scale);
    void queueDirty(int32_t index);
    CViewBasePlacement* ownerPlacement() const noexcept;
    SRecordKey m_recordKey;
    /// Lines of the unbroken layout that glyph records are made from.
    CObjArray<STextLine> m_spareLines;
    SFaceTables* m_faces = nullptr;
    /// The undo blocks of the current texts, by block; null where a paragraph changed since.
    std::vector<std::shared_ptr<const STextUndoBlock>> m_undoBlocks;
    void dropUndoBlocks(int32_t fromParagraph, bool onlyItsBlock) noexcept;
    uint32_t m_facesGeneration = 0;
};

} // namespace qrv
