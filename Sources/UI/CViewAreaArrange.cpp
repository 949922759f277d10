// The layout pass: child programs, content space, automatic compact size and inline rows.
#include "UI/CViewArea.h"
#include "UI/CViewAreaWords.h"

namespace qrv
{

namespace
{

// Builds postfix programs, not numbers: words are written here and given to the graph, which works
// out slots, positions and the area's compact size from them. arrangeChildren drives the pass. It
// groups inline children into m_rows, derives compact sizes from those, then passes four programs
// (x, y, width, height of the free space) to the docked children, which cut them down, and to the
// inline rows, which get the rest. Overlays start from a fresh content space without inner
// borders. Formulas with several readers go through share, whose values stay in m_shared until the
// next pass frees them.
bool isFixedKind(uint32_t kind)
{
    return kind != CViewArea::kSizeBalanced && kind != CViewArea::kSizeRatio;
}

// Per-axis variables: 0 horizontal, 1 vertical.
constexpr int kPos[2] = {CViewArea::kX, CViewArea::kY};
constexpr int kSize[2] = {CViewArea::kW, CViewArea::kH};
constexpr int kObBefore[2] = {CViewArea::kObL, CViewArea::kObT};
constexpr int kObAfter[2] = {CViewArea::kObR, CViewArea::kObB};
constexpr int kIbBefore[2] = {CViewArea::kIbL, CViewArea::kIbT};
constexpr int kIbAfter[2] = {CViewArea::kIbR, CViewArea::kIbB};
constexpr int kCompact[2] = {CViewArea::kCompactW, CViewArea::kCompactH};
constexpr int kPrPos[2] = {CViewArea::kPrX, CViewArea::kPrY};
constexpr int kPrSize[2] = {CViewArea::kPrW, CViewArea::kPrH};

// size + outer border before + outer border after, left to right.
void outerSize(SViewAreaWords& w, const CViewArea* c, int axis)
{
    // The net effect is one value pushed, so several calls can line up as operands of kOpMaxN.
    // Size 50 with borders 5 and 3 leaves 58.
    w.words({kOpValue, uint32_t(c->varIndex(kSize[axis])), kOpValue, uint32_t(c->varIndex(kObBefore[axis])),
             kOpAdd, kOpValue, uint32_t(c->varIndex(kObAfter[axis])), kOpAdd});
}

uint32_t axisKind(const CViewArea* c, int axis)
{
    return axis == 0 ? c->widthKind() : c->heightKind();
}

} // namespace

// Moves a formula into a graph value of its own and leaves in words only a read of that value.
// Call it before copying words out: copies made earlier keep the full formula.
void CViewArea::share(CViewAreaProgram& words)
{
    // A single value read is already two words, so sharing it would only add a hop. This also
    // makes a second call on the same program do nothing.
    if (words.size() <= 2) return;
    CViewAreaProgram p;
    p.push(kOpShare);
    p.append(words);
    // Owned by no area: the children that read it are queued when their own values move.
    const int32_t v = m_graph->allocValue(nullptr);
    m_shared.push(v);
    m_graph->setProgram(v, std::move(p));
    words.clear();
    SViewAreaWords{words, m_graph}.v(v);
}

// No child pointer may still refer to these values when they go; arrangeChildren copies the
// numbers home first.
void CViewArea::freeShared()
{
    // Last first: the next pass takes the same values back in the same order.
    for (uint32_t k = m_shared.size(); k-- > 0;)
        m_graph->freeValue(m_shared[k]);
    m_shared.clear();
}

// The order follows from what each step reads. Rows come before compact sizes, which read m_rows;
// the reset comes before any placement, since it clears the programs that placement sets; docked
// children come before rows, since they cut down content.
void CViewArea::arrangeChildren(CViewAreaProgram (&content)[4])
{
    // Placements that read the last pass's values in place keep what they read: those values go now.
    // Only rows placed last time (still in m_rows until they are rebuilt below) read in place.
    if (!m_rows.empty())
    {
        // The number is copied before the pointer goes back to the child's own storage, so the
        // child keeps its last value instead of an older one.
        for (CViewArea* c : m_children)
            for (int v : {int(kPrX), int(kPrY), int(kPrW), int(kPrH), int(kPw), int(kPh)})
                if (double* own = m_graph->valueAddress(c->m_var[v]); c->m_ptr[v] != own)
                {
                    *own = *c->m_ptr[v];
                    c->m_ptr[v] = own;
                }
    }
    freeShared();
    buildInlineRows();
    if (m_autoCompact[0]) buildCompactSize(0);
    if (m_autoCompact[1]) buildCompactSize(1);
    int32_t inFlow = 0;
    for (CViewArea* c : m_children)
        if (c->m_shown && c->m_placement >= kInline && c->m_placement <= kRight) ++inFlow;
    setConstantVar(kInFlowCount, inFlow);
    buildContentSpace(content, true);
    resetChildPlacements();
    placeDockedChildren(content);
    placeInlineRows(content);
    // Docked children have cut content down by now, so it is built again from the area's own box.
    buildContentSpace(content, false);
    placeOverlayChildren(content);
}

// A row is an index range in m_children, from its first to its last shown inline child. Hidden or
// docked children may lie inside it, so readers of a row must test for both again: inline 0,
// docked 1, inline 2 gives first 0 and last 2.
void CViewArea::buildInlineRows()
{
    // addInlineRow allocated these four values per row; without this, each pass would leave more
    // of them in the graph.
    for (const SViewAreaInlineRow& row : m_rows)
        for (int32_t v : {row.length, row.fixedLength, row.cross, row.fixedCross})
            m_graph->freeValue(v);
    m_rows.clear();
    bool mark = true;
    int32_t first = -1, last = -1;
    // A row's programs outgrow the inline words several times: the rows share one set of blocks.
    CViewAreaProgram scratch[4];
    for (uint32_t i = 0; i < m_children.size(); ++i)
    {
        const CViewArea* c = m_children[i];
        if (c->m_placement != kInline) continue;
        // Tested before m_shown so that a hidden child still breaks the row: A, a hidden B that
        // starts a row, then C gives two rows, A and C.
        if (c->m_newInlineRow) mark = true;
        if (!c->m_shown) continue;
        if (first < 0 || mark)
        {
            if (first >= 0) addInlineRow(first, last, scratch);
            first = int32_t(i);
            mark = false;
        }
        last = int32_t(i);
    }
    // The loop closes a row only when the next one begins, so the last one is still open here.
    // With no shown inline child, first is still -1 and no row is made.
    if (first >= 0) addInlineRow(first, last, scratch);
}

// Gives the row its length along the main axis, its thickness across it, and both again for
// fixed-kind children only, which buildCompactSize reads. Children of outer size 60 by 20 and 30
// by 40 in a horizontal row give length 90 and cross 40.
void CViewArea::addInlineRow(int32_t first, int32_t last, CViewAreaProgram (&scratch)[4])
{
    SViewAreaInlineRow row;
    row.first = first;
    row.last = last;
    row.length = m_graph->allocValue(this);
    row.fixedLength = m_graph->allocValue(this);
    row.cross = m_graph->allocValue(this);
    row.fixedCross = m_graph->allocValue(this);
    m_rows.push(row);

    const int main = m_inlineVertical ? 1 : 0;
    const int cross = 1 - main;
    // The code below appends and tests for an empty program, so words left from the previous row
    // would run into this one.
    for (CViewAreaProgram& p : scratch)
        p.clear();
    CViewAreaProgram &length = scratch[0], &fixedLength = scratch[1], &crossP = scratch[2],
                     &fixedCross = scratch[3];
    SViewAreaWords wl{length, m_graph}, wf{fixedLength, m_graph}, wc{crossP, m_graph},
        wfc{fixedCross, m_graph};
    // When every child of the row has a fixed kind along an axis, the fixed sum is the whole sum word
    // for word: it is built once and both values read it as a shared expression.
    bool allFixedMain = true, allFixedCross = true;
    // Both flags must be known before words are written, because the next loop skips the fixed
    // programs when the whole sum can stand in for them.
    for (int32_t i = first; i <= last; ++i)
    {
        const CViewArea* c = m_children[uint32_t(i)];
        if (!c->m_shown || c->m_placement != kInline) continue;
        allFixedMain = allFixedMain && isFixedKind(axisKind(c, main));
        allFixedCross = allFixedCross && isFixedKind(axisKind(c, cross));
    }
    uint32_t crossCount = 0, fixedCrossCount = 0;
    for (int32_t i = first; i <= last; ++i)
    {
        const CViewArea* c = m_children[uint32_t(i)];
        if (!c->m_shown || c->m_placement != kInline) continue;
        for (SViewAreaWords* w : {&wl, &wf})
        {
            if (w == &wf && (allFixedMain || !isFixedKind(axisKind(c, main)))) continue;
            const uint32_t size = uint32_t(c->m_var[kSize[main]]);
            const uint32_t before = uint32_t(c->m_var[kObBefore[main]]);
            const uint32_t after = uint32_t(c->m_var[kObAfter[main]]);
            // The first child starts the sum; later ones need a kOpAdd right after their size to
            // join the running total.
            if (w->p.empty())
                w->words({kOpValue, size, kOpValue, before, kOpAdd, kOpValue, after, kOpAdd});
            else
                w->words({kOpValue, size, kOpAdd, kOpValue, before, kOpAdd, kOpValue, after, kOpAdd});
        }
        // Outer sizes across the row stay on the stack unadded; crossCount tells kOpMaxN how many
        // to take.
        outerSize(wc, c, cross);
        ++crossCount;
        if (!allFixedCross && isFixedKind(axisKind(c, cross)))
        {
            outerSize(wfc, c, cross);
            ++fixedCrossCount;
        }
    }
    wc.k(crossCount).op(kOpMaxN);
    if (allFixedMain)
    {
        // Shared first and copied second, so fixedLength receives the short read and not a second
        // copy of the sum.
        share(length);
        fixedLength = length;
    }
    if (allFixedCross)
    {
        share(crossP);
        fixedCross = crossP;
    }
    else
        wfc.k(fixedCrossCount).op(kOpMaxN);
    m_graph->setProgram(row.length, length);
    m_graph->setProgram(row.fixedLength, fixedLength);
    m_graph->setProgram(row.cross, crossP);
    m_graph->setProgram(row.fixedCross, fixedCross);
}

// Replaces the content of p with the longest row. Without rows it writes a constant 0, so p is a
// usable operand either way, and the false result makes buildCompactSize look for a last docked
// child.
bool CViewArea::appendRowsMax(CViewAreaProgram& p, bool fixed)
{
    p.clear();
    SViewAreaWords w{p, m_graph};
    if (m_rows.empty())
    {
        w.k(0);
        return false;
    }
    for (const SViewAreaInlineRow& row : m_rows)
        w.v(fixed ? row.fixedLength : row.length);
    w.k(m_rows.size()).op(kOpMaxN);
    return true;
}

// Row thicknesses add up: 20, 30 and 10 give 60. p and the result follow the same rules as in
// appendRowsMax.
bool CViewArea::appendRowsSum(CViewAreaProgram& p, bool fixed)
{
    p.clear();
    SViewAreaWords w{p, m_graph};
    if (m_rows.empty())
    {
        w.k(0);
        return false;
    }
    for (uint32_t i = 0; i < m_rows.size(); ++i)
    {
        w.v(fixed ? m_rows[i].fixedCross : m_rows[i].cross);
        // An addition needs two operands, so the first row only pushes its value.
        if (i > 0) w.op(kOpAdd);
    }
    return true;
}

// Only fixed-kind children count. The inline block and the side-by-side children form one sum,
// each spanning child is an entry of its own, and the largest entry wins. For the width, a block
// of 120 and a left child of outer width 40 make 160; a top child of 200 raises the result to 200.
void CViewArea::buildCompactSize(int axis)
{
    if (m_children.empty())
    {
        setConstantVar(kCompact[axis], 0);
        return;
    }
    const int main = m_inlineVertical ? 1 : 0;
    CViewAreaProgram p;
    const bool rows = axis == main ? appendRowsMax(p, true) : appendRowsSum(p, true);
    // Without rows, the last docked child joins the sum even if it spans the axis, because it sits
    // in what the earlier ones left. A left child of 100 followed by a top child of 80 gives width
    // 180.
    const CViewArea* lastDocked = nullptr;
    if (!rows)
        for (CViewArea* c : m_children)
            if (c->m_shown && c->m_placement >= kFull && c->m_placement <= kRight) lastDocked = c;
    // Children side by side along the axis add up; children spanning it only have to fit.
    auto sideBySide = [axis](int32_t placement)
    {
        return placement == kFull || (axis == 0 ? (placement == kLeft || placement == kRight)
                                                : (placement == kTop || placement == kBottom));
    };
    auto spanning = [axis](int32_t placement)
    {
        return axis == 0 ? (placement == kTop || placement == kBottom)
                         : (placement == kLeft || placement == kRight);
    };
    SViewAreaWords w{p, m_graph};
    auto term = [&](const CViewArea* c)
    {
        const uint32_t kind = axisKind(c, axis);
        // The compact size built here leaves out the child's own inner borders, so they are added
        // to it for these two kinds.
        if (kind == kSizeCompactFactor || kind == kSizeFullSimple)
            w.v(c->m_var[kCompact[axis]])
                .v(c->m_var[kIbBefore[axis]])
                .op(kOpAdd)
                .v(c->m_var[kIbAfter[axis]])
                .op(kOpAdd);
        else
            w.v(c->m_var[kSize[axis]]);
    };
    for (CViewArea* c : m_children)
    {
        if (!c->m_shown || !(sideBySide(c->m_placement) || c == lastDocked)) continue;
        if (!isFixedKind(axisKind(c, axis))) continue;
        term(c);
        w.op(kOpAdd).v(c->m_var[kObBefore[axis]]).op(kOpAdd).v(c->m_var[kObAfter[axis]]).op(kOpAdd);
    }
    // Starts at 1 for the sum already on the stack; each spanning child pushes one more. The count
    // must match the stack, or kOpMaxN takes the wrong number of operands.
    uint32_t entries = 1;
    for (CViewArea* c : m_children)
    {
        if (!c->m_shown || !spanning(c->m_placement)) continue;
        if (!isFixedKind(axisKind(c, axis))) continue;
        term(c);
        w.v(c->m_var[kObBefore[axis]]).op(kOpAdd).v(c->m_var[kObAfter[axis]]).op(kOpAdd);
        ++entries;
    }
    w.k(entries).op(kOpMaxN);
    setVarProgram(kCompact[axis], std::move(p));
}

// Fills content in the order x, y, width, height, which the placement code relies on when it
// indexes content[axis] and content[2 + axis].
void CViewArea::buildContentSpace(CViewAreaProgram (&content)[4], bool withInnerBorders)
{
    for (CViewAreaProgram& p : content)
        p.clear();
    SViewAreaWords cx{content[0], m_graph}, cy{content[1], m_graph}, cw{content[2], m_graph},
        ch{content[3], m_graph};
    if (!m_scrollable)
    {
        cx.v(m_var[kX]);
        cy.v(m_var[kY]);
        cw.v(m_var[kW]);
        ch.v(m_var[kH]);
        if (withInnerBorders)
        {
            cx.v(m_var[kIbL]).op(kOpAdd);
            cy.v(m_var[kIbT]).op(kOpAdd);
            cw.v(m_var[kIbL]).op(kOpSub).v(m_var[kIbR]).op(kOpSub);
            ch.v(m_var[kIbT]).op(kOpSub).v(m_var[kIbB]).op(kOpSub);
        }
        // Rounding comes after the borders are applied, so the final edge and size are whole. The
        // scrolled case below is left unrounded.
        for (SViewAreaWords* w : {&cx, &cy, &cw, &ch})
            w->op(kOpRound);
        return;
    }
    // The scrolled content: moved by the offsets, the viewport divided by the visible ratio.
    cx.v(m_var[kX]).v(m_var[kOffX]).v(m_var[kW]).v(m_var[kScrW]).op(kOpSub).op(kOpMul);
    // The start moves back by the offset times the content width. With x 10, width 220, kScrW 20,
    // offset 0.25 and ratio 0.5, the content is 200 / 0.5 = 400 wide and starts at 10 - 100 = -90.
    cx.v(m_var[kRatioX]).op(kOpDiv).op(kOpSub);
    cy.v(m_var[kY]).v(m_var[kOffY]).v(m_var[kH]).v(m_var[kScrH]).op(kOpSub).op(kOpMul);
    cy.v(m_var[kRatioY]).op(kOpDiv).op(kOpSub);
    cw.v(m_var[kW]).v(m_var[kScrW]).op(kOpSub).v(m_var[kRatioX]).op(kOpDiv);
    ch.v(m_var[kH]).v(m_var[kScrH]).op(kOpSub).v(m_var[kRatioY]).op(kOpDiv);
    if (withInnerBorders)
    {
        cx.v(m_var[kIbL]).op(kOpAdd);
        cy.v(m_var[kIbT]).op(kOpAdd);
        cw.v(m_var[kIbL]).op(kOpSub).v(m_var[kIbR]).op(kOpSub);
        ch.v(m_var[kIbT]).op(kOpSub).v(m_var[kIbB]).op(kOpSub);
    }
}

// Drops the position and slot programs of the last pass, so a child that is now hidden or placed
// differently does not keep them. Every child is queued, whether it had a placement or not.
void CViewArea::resetChildPlacements()
{
    for (CViewArea* c : m_children)
    {
        if (c->m_placementSet)
        {
            for (int v : {int(kX), int(kY), int(kPrX), int(kPrY), int(kPrW), int(kPrH), int(kPw), int(kPh)})
                m_graph->clearProgram(c->m_var[v]);
            c->m_placementSet = false;
        }
        m_graph->queueArrange(c);
    }
}

// Distance across the rows from the start of the free space to the first row. A negative alignment
// gives 0, zero centres the block and a positive one moves it to the far end: height 300 with rows
// of 40 and 60 leaves 200, so 100 or 200. Words are appended to p without clearing it.
void CViewArea::appendRowBlockOffset(CViewAreaProgram& p, const CViewAreaProgram (&content)[4])
{
    const int cross = m_inlineVertical ? 0 : 1;
    const int32_t align = m_inlineAlign[cross];
    SViewAreaWords w{p, m_graph};
    if (align < 0)
    {
        w.k(0);
        return;
    }
    w.words(content[2 + cross]);
    for (const SViewAreaInlineRow& row : m_rows)
        w.v(row.cross).op(kOpSub);
    if (align == 0) w.op(kOpHalf).op(kOpRound);
}

// Each row's top is built from the row before it, and each child's main position from the child
// before it, so position formulas do not grow with the number of children.
void CViewArea::placeInlineRows(CViewAreaProgram (&content)[4])
{
    if (m_rows.empty()) return;
    for (CViewAreaProgram& p : content)
        share(p);
    const int main = m_inlineVertical ? 1 : 0;
    const int cross = 1 - main;
    const CViewArea* previous = nullptr; // last shown inline child of the previous row
    const SViewAreaInlineRow* previousRow = nullptr;
    CViewAreaProgram previousTop, previousBand;
    // One pair of programs for all children: a position program outgrows the inline words, and a
    // block kept from child to child saves a heap block per child.
    CViewAreaProgram pos, cpos;
    for (const SViewAreaInlineRow& row : m_rows)
    {
        CViewAreaProgram top, band;
        SViewAreaWords wt{top, m_graph}, wb{band, m_graph};
        // Only the first row adds the block offset; later rows inherit it through previousTop.
        if (previous == nullptr)
        {
            wt.words(content[cross]);
            CViewAreaProgram offset;
            appendRowBlockOffset(offset, content);
            wt.words(offset).op(kOpAdd);
            wb.words(content[2 + cross]);
        }
        else
        {
            // A row at top 20 with cross 40 puts the next one at 60, with a band 40 smaller.
            wt.words(previousTop).v(previousRow->cross).op(kOpAdd);
            wb.words(previousBand).v(previousRow->cross).op(kOpSub);
        }
        share(top);
        // Counting stops at two because that settles the question: a single child reads band once,
        // so it can stay inline.
        uint32_t shown = 0;
        for (int32_t i = row.first; i <= row.last && shown < 2; ++i)
            if (m_children[uint32_t(i)]->m_shown && m_children[uint32_t(i)]->m_placement == kInline) ++shown;
        if (shown > 1) share(band);
        const CViewArea* p = nullptr;
        for (int32_t i = row.first; i <= row.last; ++i)
        {
            CViewArea* c = m_children[uint32_t(i)];
            if (!c->m_shown || c->m_placement != kInline) continue;
            // The next child's records lie apart from this one's: ask for them while this one is set.
            // Its placement copies are pointers in the child itself, on a line nothing else here reads.
            if (i < row.last)
            {
                // This child may be hidden or not inline, which only wastes a prefetch. The test
                // on row.last keeps the index in range.
                CViewArea* const next = m_children[uint32_t(i) + 1];
                for (int var : {kX, kY})
                    m_graph->prefetchProgram(next->m_var[var]);
                __builtin_prefetch(&next->m_ptr[kPrX], 1);
                __builtin_prefetch(&next->m_ptr[kPh], 1);
            }
            c->placeAt(kPrPos[main], content[main]);
            c->placeAt(kPrPos[cross], top);
            c->placeAt(kPrSize[main], content[2 + main]);
            c->placeAt(kPrSize[cross], band);
            c->placeSizeAt(0, content[2]);
            c->placeSizeAt(1, content[3]);

            pos.clear();
            SViewAreaWords w{pos, m_graph};
            if (p == nullptr)
            {
                // The first shown child carries the alignment of the whole row. Content x 10,
                // width 200 and row length 90, centred, give 10 + 55, plus a border of 5 before
                // the child: 70.
                w.words(content[main]);
                const int32_t align = m_inlineAlign[main];
                if (align >= 0)
                {
                    w.words(content[2 + main]).v(row.length).op(kOpSub);
                    if (align == 0) w.op(kOpHalf);
                    w.op(kOpAdd);
                }
                w.v(c->m_var[kObBefore[main]]).op(kOpAdd).op(kOpRound);
            }
            else
            {
                // Continues from the previous shown child: at 70 with size 50, border 5 after it
                // and 0 before this one, the result is 125.
                w.words({kOpValue, uint32_t(p->m_var[kPos[main]]), kOpValue, uint32_t(p->m_var[kSize[main]]),
                         kOpAdd, kOpValue, uint32_t(p->m_var[kObAfter[main]]), kOpAdd, kOpValue,
                         uint32_t(c->m_var[kObBefore[main]]), kOpAdd, kOpRound});
            }
            c->setVarProgram(kPos[main], pos);

            cpos.clear();
            SViewAreaWords wc{cpos, m_graph};
            wc.words(top).v(c->m_var[kObBefore[cross]]).op(kOpAdd);
            const int32_t align = c->m_align[cross];
            // Aligned within the row's thickness, not the whole band: top 20, row cross 40, outer
            // size 20 and border 2 before the child give 32 when centred.
            if (align >= 0)
            {
                wc.v(row.cross);
                outerSize(wc, c, cross);
                wc.op(kOpSub);
                if (align == 0) wc.op(kOpHalf);
                wc.op(kOpAdd);
            }
            wc.op(kOpRound);
            c->setVarProgram(kPos[cross], cpos);
            p = c;
        }
        previous = p;
        // Stays valid because m_rows is not changed during this loop.
        previousRow = &row;
        if (p != nullptr)
        {
            previousTop = top;
            previousBand = band;
        }
    }
}

} // namespace qrv
