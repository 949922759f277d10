/*
 * Turns paragraphs of marked-up text into positioned glyph lines and answers which line lies at a
 * given height. Setters and paragraph edits only raise dirty flags or queue indices; updateLayout
 * does the work when a position or size is asked for. It wraps first, then stacks the lines into
 * linesByY, and skips what is still valid. A wrap normally lays a paragraph out unbroken, keeps
 * those glyphs as records and breaks them at the current width, so a new width alone needs no new
 * glyphs. Records are valid only while their generation equals the wrapper's.
 */
#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/MathHelpers.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qrv
{

// setParagraphText takes this prefix off the shown text and disables the paragraph.
const char* const kTextDisabledMark = "[N/A]";
namespace
{
// An array rather than a pointer, so that sizeof gives the length; the one subtracted below is the
// terminating zero.
constexpr char kSeparatorChars[] = "[IMG=is.button#HR:Action]";
constexpr int32_t kSeparatorLength = int32_t(sizeof kSeparatorChars - 1);
} // namespace
const char* const kTextSeparatorText = kSeparatorChars;

namespace
{

const char* const kTextWrapperSource = "Sources/UI/CTextWrapper";
constexpr int32_t kFallbackGlyph = 164;

/// A tag's text inside the paragraph copy, compared without making a string of it.
struct STagText
{
    // Held by reference, so the text must outlive the tag.
    const CString& text;
    int32_t start;
    int32_t length;

    // Both ends must be reached together. For the tag "B" against the name "BR" the loop ends at 1
    // with "R" left over, and for "BR" against "B" one tag character is left; neither matches.
    // Case matters.
    bool operator==(const char* name) const noexcept
    {
        int32_t i = 0;
        for (; i < length && name[i] != 0; ++i)
        {
            if (text.charAt(start + i) != uint32_t(uint8_t(name[i]))) return false;
        }
        return i == length && name[i] == 0;
    }
    // A bare "IMG=" counts as an image tag too; its names are then empty.
    bool startsWithImage() const noexcept
    {
        const char* prefix = "IMG=";
        if (length < 4) return false;
        for (int32_t i = 0; i < 4; ++i)
        {
            if (text.charAt(start + i) != uint32_t(uint8_t(prefix[i]))) return false;
        }
        return true;
    }
};

CImage* defaultImageLookup(const CString& set, const CString& item)
{
    return CImageSetObject::findImage(set, item, true);
}

/// A character's advance in device pixels: floored inside a line, rounded at its end.
double charAdvance(const CImageLayer& layer, double scale, bool atEnd) noexcept
{
    // With an advance of 9, a scale of 1.5 and a layer scale of 1, raw is 13.5: 13 inside a line
    // and 14 at its end.
    const double raw = layer.advance * scale / qrvLayerScale(layer);
    // Advances are small and mostly positive: the integer conversion floors them without the
    // library call.
    if (raw >= 0.0 && raw < 1.0e9) return atEnd ? double(int64_t(raw + 0.5)) : double(int64_t(raw));
    // Negative, huge and not-a-number values come here, where the integer conversion above would
    // be wrong or undefined.
    return atEnd ? roundHalfAway(raw) : std::floor(raw);
}

/// The glyph a face shows for a character, with the fallback glyph for one it lacks; null when
/// the character is skipped.
CImage* faceGlyph(const CFont* font, uint32_t c) noexcept
{
    // Control characters have no glyph. A character past the end of the face, or with an empty
    // entry, takes the fallback glyph if the face is long enough to hold it. An image without a
    // layer also counts as none, so callers may use the first layer of a non-null result
    // unchecked.
    if (c < 32 || font == nullptr) return nullptr;
    CImage* image = c < uint32_t(font->images.count()) ? font->images[int32_t(c)] : nullptr;
    if (image == nullptr && font->images.count() >= kFallbackGlyph + 1) image = font->images[kFallbackGlyph];
    return qrvFirstLayer(image) != nullptr ? image : nullptr;
}

/// One character of a face, looked up once per wrap instead of once per character.
struct SFaceGlyph
{
    // Null for a skipped character; the plain run in layOutText stops at it.
    CImage* image;
    double advance;
    double advanceAtEnd;
};

} // namespace

/// The glyphs of the five faces for the characters below 256 at the wrap's window scale, each face
/// filled when a wrap first uses it. Lives for one wrap pass only, so that a font changed between
/// passes is read again.
struct CTextWrapper::SFaceTables
{
    // Covers each value of a byte, so 8-bit text can index a table without a range check.
    static constexpr uint32_t kCount = 256;

    explicit SFaceTables(double windowScale) noexcept : scale(windowScale) {}

    // Fills a face on its first use and returns the same table afterwards. The slot must be 0 to
    // 4. An empty font gives a table of null images, so the text of that face goes through the
    // general path and is skipped there.
    const SFaceGlyph* face(CFont* const (&fonts)[5], int32_t slot) noexcept
    {
        SFaceGlyph* table = glyphs[slot];
        if (ready[slot]) return table;
        ready[slot] = true;
        for (uint32_t c = 0; c < kCount; ++c)
        {
            CImage* image = faceGlyph(fonts[slot], c);
            table[c].image = image;
            table[c].advance = image != nullptr ? charAdvance(*qrvFirstLayer(image), scale, false) : 0.0;
            table[c].advanceAtEnd = image != nullptr ? charAdvance(*qrvFirstLayer(image), scale, true) : 0.0;
        }
        return table;
    }

    double scale;
    bool ready[5] = {};
    // Not initialised by the constructor; a row may be read only once its ready flag is set. With
    // 8-byte pointers the five tables take about 30 KB.
    SFaceGlyph glyphs[5][kCount];
};

// The tolerance is relative, so it grows with the numbers compared. Two zeros count as unchanged,
// because 0 is not greater than 0. Setters use this to avoid a new wrap for rounding noise.
bool qrvTextNumberChanged(double a, double b) noexcept
{
    return std::fabs(a - b) > kTextChangeTolerance * (std::fabs(a) + std::fabs(b));
}

namespace
{

/// The separator test without the string comparison for the many texts too short to be one.
bool isSeparatorText(const CString& text) noexcept
{
    return text.length() >= kSeparatorLength && text == kTextSeparatorText;
}

} // namespace

bool STextParagraph::isSeparator() const
{
    return isSeparatorText(text);
}

// Positions computed on different passes may differ in the last digits, so the coordinates are
// compared with the tolerance, the character index exactly.
bool CTextPosition::operator==(const CTextPosition& other) const noexcept
{
    return !qrvTextNumberChanged(lineTop, other.lineTop) && !qrvTextNumberChanged(x, other.x) &&
           charIndex == other.charIndex;
}

CTextWrapper::CTextWrapper(CTextView* ownerView) : owner(ownerView) {}

CTextWrapper::~CTextWrapper()
{
    // The paragraph array holds bare pointers, so the paragraphs are deleted one by one. The owner
    // is only referred to and is left alone.
    qrvDelete(m_faces);
    for (STextParagraph* paragraph : paragraphs)
        qrvDelete(paragraph);
}

CViewBasePlacement* CTextWrapper::ownerPlacement() const noexcept
{
    // Reached through the base class, so that the wrapper needs nothing of the view's own class.
    return owner;
}

double CTextWrapper::windowScale() const
{
    const CViewBasePlacement* view = ownerPlacement();
    // Three cases: without an owner the preset scale applies, an owner without a view area counts
    // as 1, otherwise the area's own scale is used.
    if (view == nullptr) return scaleWithoutOwner;
    const CViewArea* area = view->viewArea();
    return area != nullptr ? area->windowScale() : 1.0;
}

// ---- Settings -------------------------------------------------------------------------------------

CError* CTextWrapper::setFontObject(CFontObject* object)
{
    // Refused before anything changes, so the former fonts stay in use.
    if (object == nullptr)
        return qrvMakeError(nullptr, kTextWrapperSource, 228, qrvEmptyString,
                            "@qrvstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    CFont* faces[5] = {};
    CFont* regular = object->getFace(kFontStyleRegular);
    for (int32_t i = 0; i < 5; ++i)
    {
        faces[i] = object->getFace(i);
        // A missing style is shown in the regular face. If that is missing too, the slot stays
        // null, and updateLayout puts off the full wrap until a regular font is set.
        if (faces[i] == nullptr) faces[i] = regular;
    }
    setFonts(faces);
    return nullptr;
}

void CTextWrapper::setFonts(CFont* const (&faces)[5])
{
    for (int32_t i = 0; i < 5; ++i)
    {
        // Compares pointers only: a font altered in place is not noticed here.
        if (fonts[i] != faces[i])
        {
            fonts[i] = faces[i];
            isWrapDirty = 1;
        }
    }
}

void CTextWrapper::setTextWrapped(bool wrapped)
{
    if (isTextWrapped == uint8_t(wrapped)) return;
    isTextWrapped = wrapped;
    isWrapDirty = 1;
}

void CTextWrapper::setTextAlignment(uint32_t alignment)
{
    if (textAlignment == alignment) return;
    textAlignment = alignment;
    isWrapDirty = 1;
}

void CTextWrapper::setTopAligned(uint32_t top)
{
    if (isTopAligned == top) return;
    isTopAligned = top;
    isWrapDirty = 1;
}

void CTextWrapper::setLayoutWidth(double width)
{
    if (!qrvTextNumberChanged(layoutWidth, width)) return;
    layoutWidth = width;
    isWrapDirty = 1;
}

void CTextWrapper::setViewHeight(double height)
{
    if (!qrvTextNumberChanged(viewHeight, height)) return;
    viewHeight = height;
    // The height only enters the shift that centres the text, so top-aligned text needs no new
    // layout.
    if (isTopAligned == 0) isWrapDirty = 1;
}

void CTextWrapper::setLineHeightModifier(double modifier)
{
    if (!qrvTextNumberChanged(lineHeightModifier, modifier)) return;
    lineHeightModifier = modifier;
    // The glyphs' vertical offsets follow it, not only the line slots.
    isWrapDirty = 1;
}

void CTextWrapper::setParagraphSpacing(double spacing)
{
    if (!qrvTextNumberChanged(paragraphSpacing, spacing)) return;
    paragraphSpacing = spacing;
    // Spacing moves whole paragraphs but changes no line break, so stacking again is enough.
    isLayoutDirty = 1;
}

void CTextWrapper::setInnerBorders(double left, double right, double top, double bottom)
{
    // All four are compared before one is stored; a change of any of them leads to one new wrap.
    if (qrvTextNumberChanged(innerBorderLeft, left) || qrvTextNumberChanged(innerBorderRight, right) ||
        qrvTextNumberChanged(innerBorderTop, top) || qrvTextNumberChanged(innerBorderBottom, bottom))
    {
        innerBorderLeft = left;
        innerBorderRight = right;
        innerBorderTop = top;
        innerBorderBottom = bottom;
        isWrapDirty = 1;
    }
}

// ---- Paragraphs -----------------------------------------------------------------------------------

STextParagraph& CTextWrapper::paragraphAt(int32_t index) noexcept
{
    // An index out of range, including the -1 used for "none", gives a shared placeholder instead
    // of failing. Callers may read it freely but must not write to it, since every other bad index
    // sees the same object.
    return index >= 0 && index < paragraphs.count() ? *paragraphs[index] : emptyParagraph;
}

// Returns the new index, or -1 when memory runs out. The text is only queued; its lines appear at
// the next updateLayout.
int32_t CTextWrapper::addParagraph(const CString& text)
{
    STextParagraph* paragraph = qrvNew<STextParagraph>();
    if (paragraph == nullptr) return -1;
    if (!paragraphs.add(paragraph))
    {
        // The array takes the paragraph over only when add succeeds; until then it has to be
        // deleted here.
        qrvDelete(paragraph);
        return -1;
    }
    const int32_t index = paragraphs.count() - 1;
    setParagraphText(index, text);
    return index;
}

// The index must lie between 0 and the old count. The array grows by one at its end, then the
// paragraphs from the index on move up one place: inserting at 1 among three moves 2 to 3 and 1 to
// 2 before slot 1 is filled. If memory runs out, nothing is inserted.
void CTextWrapper::insertParagraph(int32_t index, const CString& text)
{
    STextParagraph* paragraph = qrvNew<STextParagraph>();
    if (paragraph == nullptr) return;
    if (!paragraphs.add(paragraph))
    {
        qrvDelete(paragraph);
        return;
    }
    // Every block from this paragraph on is dropped, because the paragraphs behind it change their
    // index.
    dropUndoBlocks(index, false);
    for (int32_t i = paragraphs.count() - 1; i > index; --i)
        paragraphs[i] = paragraphs[i - 1];
    paragraphs[index] = paragraph;
    // Queued indices follow their paragraphs, or a moved paragraph would never be wrapped.
    for (uint32_t& queued : dirtyParagraphs)
    {
        if (int64_t(queued) >= index) ++queued;
    }
    // Must come after the queue was renumbered: it queues the new index, which the loop above
    // would otherwise raise by one as well.
    setParagraphText(index, text);
    // Lines carry the index of their paragraph, which findLineAt's callers rely on. The new
    // paragraph has no lines yet and is left out.
    for (int32_t i = index + 1; i < paragraphs.count(); ++i)
    {
        for (STextLine* line : paragraphs[i]->lines)
            line->paragraphIndex = i;
    }
    isLayoutDirty = 1;
}

// Replaces the text and everything derived from it: records, undo text, disabled state. The index
// must be valid. Nothing is wrapped here; the paragraph is only queued for updateLayout.
void CTextWrapper::setParagraphText(int32_t index, const CString& text)
{
    STextParagraph& paragraph = *paragraphs[index];
    // Generation 0 is never current, so the old glyph records cannot be taken for those of the new
    // text.
    paragraph.recordGeneration = 0;
    paragraph.undoText = CTextSharedText();
    dropUndoBlocks(index, true);
    paragraph.isDisabled = 0;
    paragraph.text = text;
    paragraph.sourceText = text;
    const CString mark(kTextDisabledMark);
    // "[N/A]Open" becomes the text "Open" with the paragraph disabled, while sourceText keeps the
    // full string.
    if (qrvStringStartsWith(paragraph.text, mark))
    {
        paragraph.isDisabled = 1;
        paragraph.text = qrvStringMid(paragraph.text, mark.length());
    }
    // A maximum of 0 means no limit. The mark is already gone at this point and does not count
    // towards the length.
    if (maxParagraphLength > 0 && uint32_t(paragraph.text.length()) > maxParagraphLength)
        paragraph.text = qrvStringMid(paragraph.text, 0, int32_t(maxParagraphLength));
    // Added without looking for a duplicate, unlike queueDirty; an index queued twice only costs a
    // second wrap.
    dirtyParagraphs.add(uint32_t(index));
}

bool CTextWrapper::setParagraphTextIfChanged(int32_t index, const CString& text)
{
    if (index < 0 || index >= paragraphs.count() || paragraphs[index]->text == text) return false;
    setParagraphText(index, text);
    return true;
}

// The index must be valid. Until updateLayout stacks again, linesByY and the links of the
// neighbouring lines still refer to the deleted lines, so they must not be read before that.
void CTextWrapper::removeParagraph(int32_t index)
{
    qrvDelete(paragraphs[index]);
    paragraphs.removeAt(index);
    dropUndoBlocks(index, false);
    // Walks backwards because removeAt moves the later entries down. With {2, 5, 3} queued,
    // removing paragraph 3 leaves {2, 4}.
    for (int32_t i = dirtyParagraphs.count() - 1; i >= 0; --i)
    {
        if (int64_t(dirtyParagraphs[i]) == index)
            dirtyParagraphs.removeAt(i);
        else if (int64_t(dirtyParagraphs[i]) > index)
            --dirtyParagraphs[i];
    }
    for (int32_t i = index; i < paragraphs.count(); ++i)
    {
        for (STextLine* line : paragraphs[i]->lines)
            line->paragraphIndex = i;
    }
    isLayoutDirty = 1;
}

void CTextWrapper::clearParagraphs()
{
    for (STextParagraph* paragraph : paragraphs)
        qrvDelete(paragraph);
    paragraphs.setCount(0);
    dropUndoBlocks(0, false);
    dirtyParagraphs.setCount(0);
    // Emptied at once, since its entries point at lines that went with their paragraphs.
    linesByY.clear();
    isLayoutDirty = 1;
    isWrapDirty = 1;
}

void CTextWrapper::dropUndoBlocks(int32_t fromParagraph, bool onlyItsBlock) noexcept
{
    // A block covers kParagraphs consecutive paragraphs; were that 64, paragraph 130 would fall
    // into block 2. A changed text spoils only its own block. An insertion or removal shifts all
    // later paragraphs, so every block from there on goes.
    const size_t block = size_t(std::max(0, fromParagraph) / STextUndoBlock::kParagraphs);
    if (block >= m_undoBlocks.size()) return;
    if (onlyItsBlock)
        m_undoBlocks[block].reset();
    else
        m_undoBlocks.resize(block);
}

// Queues a paragraph whose text is the same but whose glyphs are not, so its records are given up
// too. An index already in the queue is not added again.
void CTextWrapper::queueDirty(int32_t index)
{
    if (index >= 0 && index < paragraphs.count()) paragraphs[index]->recordGeneration = 0;
    for (uint32_t queued : dirtyParagraphs)
    {
        if (int64_t(queued) == index) return;
    }
    dirtyParagraphs.add(uint32_t(index));
}

void CTextWrapper::setActiveParagraph(int32_t index)
{
    if (index == activeParagraph) return;
    // layOutText puts the active prefix in front of the active paragraph only, so the one losing
    // it and the one gaining it both need new glyphs.
    if (activeParagraph >= 0) queueDirty(activeParagraph);
    if (index >= 0) queueDirty(index);
    activeParagraph = index;
    if (CViewBasePlacement* view = ownerPlacement()) view->invalidate();
}

// ---- Wrapping -------------------------------------------------------------------------------------

/// Takes a paragraph's lines again in order, so that a re-wrap keeps their objects; whatever a wrap
/// does not take is deleted when it ends.
struct CTextWrapper::SLineReuse
{
    // Refers to the paragraph's own array; when this object goes out of scope, the array is cut to
    // the lines taken. A wrap that returns early therefore also leaves no stale lines behind.
    CObjArray<STextLine>& lines;
    int32_t used = 0;
    ~SLineReuse() { lines.resize(used); }
    // Hands out the old lines first, cleared except for their slot, then new ones. Returns null
    // when memory runs out.
    STextLine* take()
    {
        if (used < lines.count())
        {
            STextLine* line = lines[used++];
            // The slot (y and height) stays until the restack, which compares it.
            line->glyphs.set(nullptr, 0);
            line->glyphStart = 0;
            line->naturalHeight = 0.0;
            line->next = line->previous = nullptr;
            line->firstChar = 0;
            line->paragraphIndex = 0;
            line->x = line->imageShiftY = line->width = line->justifyExtra = 0.0;
            return line;
        }
        STextLine* line = lines.addNew();
        if (line != nullptr) ++used;
        return line;
    }
};

// Wraps one paragraph at once with tables of its own and without trusting its records. It uses the
// font metrics of the last updateLayout, and the lines get their slots only at the next one.
void CTextWrapper::wrapParagraph(int32_t index)
{
    SFaceTables faces(windowScale());
    wrapWith(index, faces, false);
    isLayoutDirty = 1;
}

// In a layout 200 wide, a line of 50 starts at 75 when centred, where the inner borders play no
// part. Aligned right at scale 1 with a right border of 4 it starts at 200 - 50 - 2 - 4 = 144.
// Justified text, 3, starts at the left like 1.
double CTextWrapper::alignedX(double width, double scale) const noexcept
{
    switch (textAlignment)
    {
    case 0:
        return (layoutWidth - width) * 0.5;
    case 1:
    case 3:
        return innerBorderLeft;
    case 2:
        return layoutWidth - width - 2.0 * scale - innerBorderRight;
    default:
        return 0.0;
    }
}

// Chooses the cheapest wrap that gives the right lines. Records of the current generation are
// simply broken again. Otherwise they are built from an unbroken layout first, and if the glyphs
// turn out to depend on the breaks, the general wrap lays the text out at the real width instead.
void CTextWrapper::wrapWith(int32_t index, SFaceTables& faces, bool mayReuseRecords)
{
    if (index < 0 || index >= paragraphs.count()) return;
    ++wrapCount;
    STextParagraph& paragraph = *paragraphs[index];
    if (!usePlainRuns)
    {
        // The test seam: the general wrap throughout, nothing kept.
        paragraph.recordGeneration = 0;
        layOutText(index, faces, isTextWrapped != 0);
        return;
    }
    if (!mayReuseRecords || paragraph.recordGeneration != recordGeneration)
    {
        // Lay the text out unbroken once; when its glyphs do not depend on the breaks, they are
        // the records that every later width breaks again.
        // The unbroken lines are spare ones, so that the paragraph's own lines keep their slots
        // for the restack.
        paragraph.recordGeneration = 0;
        CObjArray<STextLine> own(std::move(paragraph.lines));
        paragraph.lines = std::move(m_spareLines);
        const bool kept = layOutText(index, faces, false) && keepRecords(paragraph);
        m_spareLines = std::move(paragraph.lines);
        paragraph.lines = std::move(own);
        // The unbroken attempt left its glyphs in the paragraph; this call clears them and starts
        // over.
        if (!kept)
        {
            layOutText(index, faces, isTextWrapped != 0);
            return;
        }
        // Set only once the records are complete, so a failed attempt is never taken for a valid
        // one.
        paragraph.recordGeneration = recordGeneration;
    }
    breakLines(index, faces.scale);
}

// Turns the unbroken lines into hard lines and a list of their blanks, with the pen position
// before and after each blank. breakLines then needs only these positions, not each glyph. Returns
// false, and the general wrap takes over, when memory runs out or an advance is unsuitable.
bool CTextWrapper::keepRecords(STextParagraph& paragraph)
{
    paragraph.hardLines.clear();
    paragraph.blanks.clear();
    const STextGlyph* const glyphs = paragraph.glyphs.data();
    for (const STextLine* line : paragraph.lines)
    {
        STextHardLine* hard = paragraph.hardLines.add();
        if (hard == nullptr) return false;
        hard->firstChar = line->firstChar;
        hard->glyphStart = line->glyphStart;
        hard->glyphEnd = line->glyphStart + line->glyphs.count();
        hard->blankStart = paragraph.blanks.count();
        double pen = 0.0;
        for (int32_t i = hard->glyphStart; i < hard->glyphEnd; ++i)
        {
            const STextGlyph& glyph = glyphs[i];
            // Breaking by blanks needs a pen that never goes back.
            if (!(glyph.advance >= 0.0 && glyph.advance < 1.0e9)) return false;
            if (glyph.isSpace)
            {
                STextBlank* blank = paragraph.blanks.add();
                if (blank == nullptr) return false;
                blank->glyph = i;
                // True when the blank follows a drawn character with nothing in between. In "a b"
                // the indices are 0 and 1, so it holds; in "a[/B] b" the blank is character 5 and
                // it does not. This repeats how layOutText resets its own flag after a tag.
                blank->placedBefore = i > hard->glyphStart && glyphs[i - 1].charIndex + 1 == glyph.charIndex;
                blank->penBefore = pen;
                blank->penAfter = pen + glyph.advance;
            }
            pen += glyph.advance;
        }
        hard->blankEnd = paragraph.blanks.count();
        hard->penEnd = pen;
    }
    return true;
}

// Breaks the kept records at the current width. With advances of 10, "aa bb cc" has blanks at pens
// 20 to 30 and 50 to 60. At 55 available, the second blank overflows and becomes the break: the
// line is 51 wide and the next starts at pen 60. At 45 the word "bb" overflows, so the line ends
// at the first blank with width 21.
void CTextWrapper::breakLines(int32_t index, double scale)
{
    STextParagraph& paragraph = *paragraphs[index];
    SLineReuse reuse{paragraph.lines};
    const double available = layoutWidth - innerBorderLeft - innerBorderRight;
    const bool wrapped = isTextWrapped != 0;
    // With less than a pixel of room the paragraph gets no lines at all; layOutText does the same.
    if (wrapped && available < 1.0) return;
    const double textBox = fontAscent + fontDescent;
    const STextGlyph* const glyphs = paragraph.glyphs.data();
    const STextBlank* const blanks = paragraph.blanks.data();
    for (const STextHardLine& hard : paragraph.hardLines)
    {
        int32_t start = hard.glyphStart;
        uint32_t firstChar = hard.firstChar;
        // Pens count from the start of the hard line. Subtracting the pen at which this line
        // starts gives positions within the line.
        double base = 0.0;
        int32_t b = hard.blankStart;
        while (true)
        {
            STextLine* line = reuse.take();
            if (line == nullptr) return;
            // The general wrap's greedy break, a word at a time: a line breaks at its last blank
            // before the first glyph that overflows it, or at a blank that overflows it itself,
            // never at its first glyph; the blank belongs to neither line. Pens only grow, so a
            // word overflows when its last glyph does.
            int32_t count = 0;
            int32_t lastBlank = -1;
            int32_t breakAt = -1;
            int32_t passed = start;
            for (; b < hard.blankEnd; ++b)
            {
                const STextBlank& blank = blanks[b];
                // A word lies between the last blank and this one and already ends outside the
                // line. Without an earlier blank to break at, it stays and sticks out.
                if (wrapped && blank.glyph > passed && blank.penBefore - base > available && lastBlank >= 0)
                {
                    breakAt = lastBlank;
                    break;
                }
                ++count;
                const bool first = blank.glyph == start;
                if (wrapped && blank.penAfter - base > available && !first)
                {
                    breakAt = b;
                    break;
                }
                if (!first) lastBlank = b;
                passed = blank.glyph + 1;
            }
            // The last word has no blank behind it, so the loop cannot test it. If there was no
            // blank to break at, breakAt stays -1 and the word overflows.
            if (breakAt < 0 && wrapped && hard.glyphEnd > passed && hard.penEnd - base > available)
                breakAt = lastBlank;
            line->naturalHeight = textBox;
            line->firstChar = firstChar;
            line->paragraphIndex = index;
            line->glyphStart = start;
            // The rest of the hard line fits or cannot be broken. Such a last line is not
            // justified.
            if (breakAt < 0)
            {
                line->glyphs.set(glyphs + start, hard.glyphEnd - start);
                line->width = hard.penEnd - base;
                line->x = alignedX(line->width, scale);
                break;
            }
            const STextBlank& at = blanks[breakAt];
            line->glyphs.set(glyphs + start, at.glyph - start);
            // A blank right after a glyph counts one pixel into the width.
            line->width =
                at.placedBefore && at.glyph > start ? at.penBefore - base + 1.0 : at.penBefore - base;
            line->x = alignedX(line->width, scale);
            // The count includes the blank at the break, which is not drawn, hence the one taken
            // off. In the example with 55 available, one blank remains and takes all of 55 - 51 =
            // 4 pixels.
            if (textAlignment == 3 && count - 1 >= 1)
                line->justifyExtra = (available - line->width) / (count - 1);
            // The blank at the break is skipped: the next line starts with the glyph behind it,
            // and its pens count from the blank's right edge.
            start = at.glyph + 1;
            firstChar = glyphs[at.glyph].charIndex + 1;
            base = at.penAfter;
            b = breakAt + 1;
        }
    }
}

// Reads the text once from left to right, placing glyphs and going back to the last blank when a
// line overflows. Plain characters take a fast run, while tags, controls and overflows take the
// general path. Returns true only if the glyphs would be the same at any width, so that
// keepRecords may use them; an empty text or a failure returns false.
bool CTextWrapper::layOutText(int32_t index, SFaceTables& faces, bool wrapped)
{
    STextParagraph& paragraph = *paragraphs[index];
    // Glyphs refer to colour names by index, so both lists are emptied together.
    qrvStringListClear(paragraph.colorNames);
    CArray<STextGlyph>& glyphs = paragraph.glyphs;
    glyphs.clear();
    // The lines' glyph pointers are set once the array no longer moves (after the lines' reuse
    // below has ended).
    struct SFixGlyphs
    {
        STextParagraph& paragraph;
        ~SFixGlyphs()
        {
            const int32_t count = paragraph.lines.count();
            for (int32_t l = 0; l < count; ++l)
            {
                STextLine* line = paragraph.lines[l];
                const int32_t end =
                    l + 1 < count ? paragraph.lines[l + 1]->glyphStart : paragraph.glyphs.count();
                line->glyphs.set(paragraph.glyphs.data() + line->glyphStart, end - line->glyphStart);
            }
        }
    } fix{paragraph};
    // Has to stay below fix: destructors run in reverse order, so surplus lines are gone before
    // fix takes the end of each line from the start of the next.
    SLineReuse reuse{paragraph.lines};
    // The glyphs depend on the breaks when an image tag is read again after one, or when a
    // skipped blank leaves a break without its glyph.
    bool recordsFit = true;

    const double scale = faces.scale;
    const double available = layoutWidth - innerBorderLeft - innerBorderRight;
    if (wrapped && available < 1.0) return false;

    // The text is read in place unless it is masked or carries the active prefix.
    const bool composedText = isPassword != 0 || index == activeParagraph;
    CString composed;
    if (isPassword)
    {
        // One star per character keeps the character indices in step with the real text. The
        // prefix is added afterwards and stays readable.
        for (int32_t i = 0; i < paragraph.text.length(); ++i)
            qrvStringAppendChar(composed, '*');
    }
    else if (composedText)
        composed = paragraph.text;
    if (index == activeParagraph) composed = qrvStringConcat(activeParagraphPrefix, composed);
    const CString& copy = composedText ? composed : paragraph.text;

    const int32_t length = copy.length();
    // An empty paragraph still gets one line of normal height, so it takes up space and can be
    // found by findLineAt.
    if (length == 0)
    {
        STextLine* line = reuse.take();
        if (line == nullptr) return false;
        line->naturalHeight = fontAscent + fontDescent;
        line->paragraphIndex = index;
        line->x = alignedX(0.0, scale);
        return false;
    }

    const bool separatorParagraph = isSeparatorText(copy);
    // Half of the line height modifier goes above the text, rounded to whole pixels: 3 at scale 1
    // gives 2. updateLayout adds twice this value to the line, so the same amount is left below.
    const double base = roundHalfAway(lineHeightModifier * 0.5 * scale);
    const double textBox = fontAscent + fontDescent;
    // Places the baseline on a whole pixel. With an ascent of 12.3 and a descent of 3.2, the box
    // of 15.5 rounds to 16 and the descent to 4, which puts it 12 below the base.
    const double charShift = base + std::ceil(textBox) - std::ceil(fontDescent);
    const double superShift = charShift - fontHeight * 0.5;
    // Plain runs read 8-bit text directly; 32-bit text takes the general path throughout.
    const uint8_t* const narrow =
        usePlainRuns && !copy.isWide() ? reinterpret_cast<const uint8_t*>(copy.data8()) : nullptr;
    // Declared outside the line loop, so bold or colour carries on over a line end.
    bool bold = false, italic = false, color1 = false, color2 = false, superscript = false;

    int32_t pos = 0;
    bool firstLine = true;
    while (true)
    {
        // Start a line; its glyphs go straight into it.
        STextLine* line = reuse.take();
        if (line == nullptr) return false;
        const int32_t lineStart = glyphs.count();
        line->glyphStart = lineStart;
        double pen = 0.0;
        double lastRight = 0.0;
        // The separator's line starts at height 0, so that its image alone sets the height.
        double lineHeight = firstLine && separatorParagraph ? 0.0 : textBox;
        double imageShiftY = 0.0;
        bool separatorFlag = false;
        int32_t blanks = 0;
        const uint32_t firstChar = uint32_t(pos);
        bool placedBefore = false;
        bool haveBreak = false;
        int32_t breakPos = 0;
        double breakHeight = 0.0, breakShift = 0.0, breakPen = 0.0;
        // The markup in force at the break: the next line starts there again.
        bool breakBold = false, breakItalic = false, breakColor1 = false, breakColor2 = false,
             breakSuperscript = false;
        bool endedAtBreak = false;
        // Negative means no break was made; the width then comes from the pen.
        double endWidth = -1.0;
        bool lastLine = false;
        firstLine = false;

        while (true)
        {
            if (narrow != nullptr && pos < length)
            {
                // A run of characters that are neither tags nor controls, in one face and colour:
                // the same glyphs as the general path below, from the face's table. It stops
                // before anything else, and before the glyph that would overflow the line, which
                // the general path then places or breaks at.
                const int32_t slot = superscript      ? kFontStyleSuperscript
                                     : bold && italic ? kFontStyleBoldItalic
                                     : bold           ? kFontStyleBold
                                     : italic         ? kFontStyleItalic
                                                      : kFontStyleRegular;
                const SFaceGlyph* const table = faces.face(fonts, slot);
                const uint32_t colorIndex = color2 ? 2 : color1 ? 1 : 0;
                const double shiftY = superscript ? superShift : charShift;
                const uint8_t isSeparator = separatorFlag;
                int32_t p = pos;
                uint32_t c = narrow[p];
                while (c != '[' && table[c].image != nullptr)
                {
                    const uint32_t following = p + 1 < length ? narrow[p + 1] : 0;
                    // Looks one character ahead because the last glyph before a line feed or the
                    // end of the text is rounded instead of floored.
                    const bool atEnd = p + 1 >= length || following == 10;
                    const double advance = atEnd ? table[c].advanceAtEnd : table[c].advance;
                    const double right = pen + advance;
                    // Leaves before the blank is counted or the glyph added. The general path
                    // takes over at the same position and would otherwise count it twice.
                    if (wrapped && right > available) break;
                    if (c == ' ')
                    {
                        ++blanks;
                        haveBreak = true;
                        breakPos = p;
                        breakHeight = lineHeight;
                        breakShift = imageShiftY;
                        // The state is noted before the blank itself is placed, because a break
                        // drops the blank. One pixel is added if a glyph stands directly before
                        // it, as in breakLines.
                        breakPen = placedBefore ? pen + 1.0 : pen;
                        breakBold = bold;
                        breakItalic = italic;
                        breakColor1 = color1;
                        breakColor2 = color2;
                        breakSuperscript = superscript;
                    }
                    if (STextGlyph* glyph = glyphs.add())
                    {
                        glyph->image = table[c].image;
                        glyph->advance = advance;
                        glyph->shiftY = shiftY;
                        glyph->colorIndex = colorIndex;
                        glyph->colorNameIndex = -1;
                        glyph->charIndex = uint32_t(p);
                        glyph->useTextColor = 1;
                        glyph->isChar = 1;
                        glyph->isSeparator = isSeparator;
                        glyph->isSpace = c == ' ';
                    }
                    pen = right;
                    lastRight = right;
                    placedBefore = true;
                    ++p;
                    // Stops before c is read again, so the loop never goes past the text.
                    if (p >= length) break;
                    c = following;
                }
                pos = p;
            }
            // A line feed or break tag at the very end still leads to one more, empty line: the
            // outer loop starts it and ends here.
            if (pos >= length)
            {
                lastLine = true;
                break;
            }
            const uint32_t c = copy.charAt(pos);
            if (c == ' ')
            {
                ++blanks;
                haveBreak = true;
                breakPos = pos;
                breakHeight = lineHeight;
                breakShift = imageShiftY;
                breakPen = placedBefore ? pen + 1.0 : pen;
                breakBold = bold;
                breakItalic = italic;
                breakColor1 = color1;
                breakColor2 = color2;
                breakSuperscript = superscript;
            }

            CImage* image = nullptr;
            bool isChar = true;
            int32_t colorNameIndex = -1;
            int32_t nextPos = pos + 1;
            const int32_t glyphPos = pos;
            if (c == '[')
            {
                // A bracket that is never closed, or a tag that is not known, is no markup: the
                // bracket is then drawn like any other character and reading goes on behind it.
                int32_t close = pos + 1;
                while (close < length && copy.charAt(close) != ']')
                    ++close;
                if (close < length)
                {
                    const STagText tag{copy, pos + 1, close - pos - 1};
                    bool known = true;
                    bool lineBreak = false;
                    if (tag == "B")
                        bold = true;
                    else if (tag == "/B")
                        bold = false;
                    else if (tag == "I")
                        italic = true;
                    else if (tag == "/I")
                        italic = false;
                    else if (tag == "C1")
                        color1 = true;
                    else if (tag == "/C1")
                        color1 = false;
                    else if (tag == "C2")
                        color2 = true;
                    else if (tag == "/C2")
                        color2 = false;
                    else if (tag == "SUP")
                        superscript = true;
                    else if (tag == "/SUP")
                        superscript = false;
                    else if (tag == "BR")
                        lineBreak = true;
                    else if (tag.startsWithImage())
                    {
                        recordsFit = false;
                        CStringList parts;
                        // Takes off the leading "[IMG=" and leaves out the closing bracket. From
                        // the separator text, "is.button#HR:Action" remains: set "is.button", item
                        // "HR" and colour name "Action".
                        qrvStringSplit(qrvStringMid(copy, pos + 5, close - pos - 5), parts, ':', true, true);
                        CStringList names;
                        if (parts.count() > 0) qrvStringSplit(*parts[0], names, '#', true, true);
                        const CString setName = names.count() > 0 ? *names[0] : CString();
                        const CString itemName = names.count() > 1 ? *names[1] : CString();
                        image =
                            (imageLookup != nullptr ? imageLookup : defaultImageLookup)(setName, itemName);
                        // An image that is not found makes the whole tag unknown, so it shows up
                        // as text.
                        if (image == nullptr)
                            known = false;
                        else
                        {
                            isChar = false;
                            if (parts.count() > 1)
                            {
                                qrvStringListAdd(paragraph.colorNames, *parts[1]);
                                colorNameIndex = paragraph.colorNames.count() - 1;
                            }
                            // The tag is still valid here but has nothing to draw; it is passed
                            // over below without a glyph.
                            if (qrvFirstLayer(image) == nullptr) image = nullptr;
                            if (image != nullptr)
                            {
                                const CImageLayer& layer = *qrvFirstLayer(image);
                                const double height =
                                    (layer.height + layer.boxExtraHeight) * scale / qrvLayerScale(layer);
                                const bool isRule = setName == "is.button" && itemName == "HR";
                                // Only an image taller than the line so far raises it. The shift
                                // then moves the text to the middle of the image: with a height of
                                // 40, a font height of 10 and an ascent of 12 it is 20 + 5 - 12 =
                                // 13.
                                if (height > lineHeight)
                                {
                                    lineHeight = height;
                                    imageShiftY = height * 0.5 + fontHeight * 0.5 - fontAscent;
                                }
                                // A rule keeps the line's text where it is. Its flag also gives
                                // images on this line no advance and leaves the line at x 0,
                                // unaligned.
                                if (isRule)
                                {
                                    imageShiftY = 0.0;
                                    separatorFlag = true;
                                }
                            }
                        }
                    }
                    else
                        known = false;
                    if (known)
                    {
                        pos = close + 1;
                        // A blank that follows a tag directly does not get the extra pixel of
                        // width.
                        placedBefore = false;
                        if (lineBreak) break;
                        if (image == nullptr) continue;
                        // An image tag stands for one glyph, so reading continues behind the
                        // bracket, while glyphPos still names the tag's first character.
                        nextPos = pos;
                    }
                }
            }
            if (isChar)
            {
                if (c == 10)
                {
                    pos = pos + 1;
                    break;
                }
                const int32_t slot = superscript      ? kFontStyleSuperscript
                                     : bold && italic ? kFontStyleBoldItalic
                                     : bold           ? kFontStyleBold
                                     : italic         ? kFontStyleItalic
                                                      : kFontStyleRegular;
                // Looked up in the font itself, because characters of 256 and above are not in the
                // tables.
                image = faceGlyph(fonts[slot], c);
                if (image == nullptr)
                {
                    if (c == ' ') recordsFit = false;
                    pos = pos + 1;
                    placedBefore = false;
                    continue;
                }
            }

            const CImageLayer& layer = *qrvFirstLayer(image);
            double advance;
            double imageHeight = 0.0;
            if (isChar)
                advance = charAdvance(layer, scale, nextPos >= length || copy.charAt(nextPos) == 10);
            else
            {
                imageHeight = (layer.height + layer.boxExtraHeight) * scale / qrvLayerScale(layer);
                advance =
                    separatorFlag
                        ? 0.0
                        : std::trunc((layer.width + layer.boxExtraWidth) * scale / qrvLayerScale(layer));
            }
            const double right = pen + advance;

            // The glyph does not fit. If it is a blank, the line ends in front of it and keeps all
            // its glyphs; otherwise the line goes back to its last blank. A blank at the very
            // start of the line does not count, so at least one glyph stays and each break makes
            // progress. If no blank is found, the glyph is placed and overflows.
            if (wrapped && right > available)
            {
                int32_t keep = -1;
                if (isChar && c == ' ')
                    keep = glyphs.count() - lineStart;
                else
                {
                    for (int32_t g = glyphs.count() - 1; g >= lineStart + 1; --g)
                    {
                        if (glyphs[g].isSpace)
                        {
                            keep = g - lineStart;
                            break;
                        }
                    }
                }
                if (keep >= 1 && haveBreak)
                {
                    // Everything after the blank is thrown away and read again for the next line.
                    // Tags in that stretch are read again as well, so the markup has to return to
                    // its state at the blank.
                    glyphs.setCount(lineStart + keep);
                    bold = breakBold;
                    italic = breakItalic;
                    color1 = breakColor1;
                    color2 = breakColor2;
                    superscript = breakSuperscript;
                    endWidth = breakPen;
                    lineHeight = breakHeight;
                    imageShiftY = breakShift;
                    // The blank at the break is not drawn and must not take a share of the
                    // justification.
                    --blanks;
                    pos = breakPos + 1;
                    endedAtBreak = true;
                    break;
                }
            }

            // Filled in place: a glyph built on the stack and copied stalls on its partial stores.
            if (STextGlyph* glyph = glyphs.add())
            {
                glyph->colorIndex = color2 ? 2 : color1 ? 1 : 0;
                glyph->image = image;
                glyph->colorNameIndex = colorNameIndex;
                glyph->advance = advance;
                // An image with a colour name of its own does not take the text colour; characters
                // and unnamed images do.
                glyph->useTextColor = isChar || colorNameIndex < 0 ? 1 : 0;
                glyph->isChar = isChar;
                glyph->isSeparator = separatorFlag;
                glyph->isSpace = isChar && c == ' ';
                glyph->charIndex = uint32_t(glyphPos);
                if (isChar)
                    glyph->shiftY = superscript ? superShift : charShift;
                else
                    glyph->shiftY = separatorFlag ? base : base + textBox * 0.5 - imageHeight * 0.5;
            }
            pen = right;
            lastRight = right;
            placedBefore = true;
            pos = nextPos;
        }

        line->naturalHeight = lineHeight;
        line->firstChar = firstChar;
        line->paragraphIndex = index;
        line->imageShiftY = imageShiftY;
        line->width = endWidth >= 0.0 ? endWidth : std::max(pen, lastRight);
        if (!separatorFlag)
        {
            line->x = alignedX(line->width, scale);
            // Only a line that was broken for lack of room is stretched. Lines ended by a line
            // feed, a break tag or the end of the text keep their natural width.
            if (textAlignment == 3 && endedAtBreak && blanks >= 1)
                line->justifyExtra = (available - line->width) / blanks;
        }
        if (lastLine) break;
    }
    return recordsFit;
}

// ---- Layout ---------------------------------------------------------------------------------------

CTextWrapper::SFaceTables* CTextWrapper::faceTables(double scale)
{
    // Filled again under a new record generation: the same fonts and scale as the records.
    if (m_faces == nullptr || m_facesGeneration != recordGeneration || m_faces->scale != scale)
    {
        // The tables outlive a pass as long as generation and scale are unchanged. After a failed
        // allocation m_faces is null, and the callers fall back to tables on the stack.
        qrvDelete(m_faces);
        m_faces = qrvNew<SFaceTables>(scale);
        m_facesGeneration = recordGeneration;
    }
    return m_faces;
}

void CTextWrapper::checkRecordKey(double scale)
{
    // Compares everything the kept glyphs were made from. The layout width, the borders and the
    // alignment are missing on purpose of the key: breakLines applies them anew each time, so a
    // change of width keeps the records.
    SRecordKey& key = m_recordKey;
    bool same = areRecordsStale == 0 && key.scale == scale && key.ascent == fontAscent &&
                key.descent == fontDescent && key.height == fontHeight &&
                key.lineHeightModifier == lineHeightModifier && key.imageLookup == imageLookup &&
                key.isPassword == isPassword && key.prefix == activeParagraphPrefix;
    for (int32_t i = 0; i < 5; ++i)
        same = same && key.fonts[i] == fonts[i];
    if (same) return;
    areRecordsStale = 0;
    key.scale = scale;
    key.ascent = fontAscent;
    key.descent = fontDescent;
    key.height = fontHeight;
    key.lineHeightModifier = lineHeightModifier;
    key.imageLookup = imageLookup;
    key.isPassword = isPassword;
    key.prefix = activeParagraphPrefix;
    for (int32_t i = 0; i < 5; ++i)
        key.fonts[i] = fonts[i];
    // Paragraphs keep their records under the old generation, which no longer matches.
    ++recordGeneration;
    // 0 is reserved for paragraphs without valid records, so the counter skips it when it wraps
    // around.
    if (recordGeneration == 0) recordGeneration = 1;
}

// Brings wrap and layout up to date in two stages and is cheap when nothing is dirty, so each
// query can call it first. Line pointers obtained before a call that wraps may be gone afterwards.
void CTextWrapper::updateLayout()
{
    // Unless an empty list is allowed, one empty paragraph is added, so there is a line to measure
    // and to hold the caret.
    if (paragraphs.count() == 0 && !allowNoParagraphs) addParagraph(CString());
    const double scale = windowScale();
    CFont* regular = fonts[kFontStyleRegular];
    // Without a regular font there are no metrics; the flag stays set and the full wrap follows
    // once a font arrives.
    if (isWrapDirty && regular != nullptr)
    {
        isWrapDirty = 0;
        fontAscent = regular->ascent * scale * 0.9998;
        fontDescent = regular->descent * scale;
        fontHeight = regular->riseHeight * scale;
        // New metrics move every line even when there is nothing to wrap.
        isLayoutDirty = 1;
        checkRecordKey(scale);
        // Without memory for the kept tables, the pass fills tables of its own.
        SFaceTables* kept = faceTables(scale);
        SFaceTables own(scale);
        SFaceTables& faces = kept != nullptr ? *kept : own;
        // Records may be reused even for paragraphs that were queued: their generation was set to
        // 0 when they were queued, so they are laid out again anyway.
        for (int32_t i = 0; i < paragraphs.count(); ++i)
            wrapWith(i, faces, true);
    }
    else if (dirtyParagraphs.count() > 0)
    {
        checkRecordKey(scale);
        SFaceTables* kept = faceTables(scale);
        SFaceTables own(scale);
        SFaceTables& faces = kept != nullptr ? *kept : own;
        for (int32_t i = 0; i < dirtyParagraphs.count(); ++i)
        {
            const int32_t index = int32_t(dirtyParagraphs[i]);
            if (index < 0 || index >= paragraphs.count()) continue;
            // A paragraph whose lines keep their number and heights takes its old slots, and
            // nothing else moves; otherwise everything is stacked again.
            const CObjArray<STextLine>& lines = paragraphs[index]->lines;
            // Read before the wrap, which uses the same line objects again and overwrites their
            // widths.
            const int32_t oldCount = lines.count();
            double oldWidth = 0.0;
            for (const STextLine* line : lines)
                oldWidth = std::max(oldWidth, line->width);
            wrapWith(index, faces, false);
            // Once a full restack is due, there is no point in trying the short way for the other
            // paragraphs.
            if (!isLayoutDirty && !restackParagraph(index, oldCount, oldWidth, scale)) isLayoutDirty = 1;
        }
    }
    dirtyParagraphs.setCount(0);

    if (!isLayoutDirty) return;
    isLayoutDirty = 0;
    linesByY.clear();
    textWidth = 0.0;
    double y = 0.0;
    const double extra = 2.0 * roundHalfAway(lineHeightModifier * 0.5 * scale);
    STextLine* previous = nullptr;
    bool anyLine = false;
    for (int32_t p = 0; p < paragraphs.count(); ++p)
    {
        STextParagraph& paragraph = *paragraphs[p];
        paragraph.top = y;
        paragraph.height = 0.0;
        if (p > 0) y += paragraphSpacing * scale;
        for (STextLine* line : paragraph.lines)
        {
            const double h = line->naturalHeight + extra;
            // Slots are whole pixels and the line is centred in its slot: a natural height of 15.5
            // with an extra of 4 gives 19.5, so the slot is 20 high and the line starts 0.25 below
            // its top.
            line->height = std::ceil(h);
            line->y = y + (std::ceil(h) - h) * 0.5;
            line->previous = previous;
            line->next = nullptr;
            if (previous != nullptr) previous->next = line;
            previous = line;
            // The key is the slot's top, not the slightly lower line->y. Since y only grows, the
            // entries arrive in order.
            linesByY.append(y, line);
            y += line->height;
            paragraph.height += line->height;
            textWidth = std::max(textWidth, line->width);
            anyLine = true;
        }
    }
    textHeight = anyLine ? y : fontAscent + fontDescent;

    if (isTopAligned == 0 && paragraphs.count() > 0)
    {
        // A text of 60 in a view of 100 moves down by 20; a text taller than the view gets a
        // negative shift. The map's keys, the paragraphs and the lines all have to move by the
        // same amount.
        const double shift = (viewHeight - textHeight) * 0.5;
        linesByY.shift(shift);
        for (STextParagraph* paragraph : paragraphs)
        {
            paragraph->top += shift;
            for (STextLine* line : paragraph->lines)
                line->y += shift;
        }
    }
}

// Puts a re-wrapped paragraph back into its old slots without touching the others. This works
// because the wrap reuses the line objects: with the same number of lines and the same heights,
// the entries in linesByY still fit. Returns false before it changes anything, and the caller then
// asks for a full restack.
bool CTextWrapper::restackParagraph(int32_t index, int32_t oldCount, double oldWidth, double scale)
{
    STextParagraph& paragraph = *paragraphs[index];
    CObjArray<STextLine>& lines = paragraph.lines;
    // A centred text moves as a whole; its lines are left to the full restack.
    if (isTopAligned == 0 || oldCount == 0 || lines.count() != oldCount) return false;
    const double extra = 2.0 * roundHalfAway(lineHeightModifier * 0.5 * scale);
    for (const STextLine* line : lines)
    {
        // line->height is still the old slot's height, since SLineReuse does not clear it.
        if (std::ceil(line->naturalHeight + extra) != line->height) return false;
    }
    STextLine* previous = nullptr;
    // Paragraphs may have no lines, so the search goes on to the nearest one that has some.
    for (int32_t p = index - 1; p >= 0 && previous == nullptr; --p)
    {
        if (paragraphs[p]->lines.count() > 0)
            previous = paragraphs[p]->lines[paragraphs[p]->lines.count() - 1];
    }
    STextLine* following = nullptr;
    for (int32_t p = index + 1; p < paragraphs.count() && following == nullptr; ++p)
    {
        if (paragraphs[p]->lines.count() > 0) following = paragraphs[p]->lines[0];
    }
    // The same steps as the full restack, so that every position comes out the same.
    double y = paragraph.top;
    if (index > 0) y += paragraphSpacing * scale;
    double width = 0.0;
    for (STextLine* line : lines)
    {
        const double h = line->naturalHeight + extra;
        line->y = y + (std::ceil(h) - h) * 0.5;
        line->previous = previous;
        if (previous != nullptr) previous->next = line;
        previous = line;
        y += line->height;
        width = std::max(width, line->width);
    }
    // previous is this paragraph's last line here and cannot be null, because a paragraph without
    // lines was turned away above.
    previous->next = following;
    if (following != nullptr) following->previous = previous;
    // A new widest line can be taken over directly. If the paragraph used to hold the widest line
    // and is now narrower, only a look at all lines finds the new maximum; in the remaining case
    // the maximum lies elsewhere and stays.
    if (width >= textWidth)
        textWidth = width;
    else if (oldWidth >= textWidth)
    {
        // The widest line may have been this paragraph's.
        textWidth = 0.0;
        for (const STextParagraph* other : paragraphs)
        {
            for (const STextLine* line : other->lines)
                textWidth = std::max(textWidth, line->width);
        }
    }
    return true;
}

void CTextWrapper::measure(double& width, double& height)
{
    updateLayout();
    width = textWidth;
    height = textHeight;
}

// Returns the line covering this height, or null. A separator also gives null unless it is asked
// for. The pointer is only good until the paragraph is wrapped again.
STextLine* CTextWrapper::findLineAt(double y, bool includeSeparators)
{
    updateLayout();
    if (linesByY.empty()) return nullptr;
    // A lone line also catches points above it, even negative ones; only a point below its end
    // misses. The separator test is not applied to it.
    if (linesByY.size() == 1)
    {
        STextLine* only = linesByY.begin()->second;
        return y < only->y + only->height ? only : nullptr;
    }
    if (y < 0.0) return nullptr;
    // upper_bound gives the first slot that starts after y, so the one before it is the candidate.
    // With slots at 0, 20 and 40, a y of 25 finds 40 and steps back to 20.
    auto it = linesByY.upper_bound(y);
    if (it != linesByY.begin()) --it;
    STextLine* line = it->second;
    // The candidate may end before y, for example in the spacing between two paragraphs; such a
    // point belongs to no line.
    if (!(line->y <= y && y < line->y + line->height)) return nullptr;
    if (!includeSeparators && paragraphAt(line->paragraphIndex).isSeparator()) return nullptr;
    return line;
}

bool CTextWrapper::isUnavailableAt(double y)
{
    // Separators are left out of the search, so they count as unavailable just like empty space
    // and disabled paragraphs.
    STextLine* line = findLineAt(y, false);
    return line == nullptr || paragraphAt(line->paragraphIndex).isDisabled;
}

} // namespace qrv
