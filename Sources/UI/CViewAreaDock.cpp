// Docked children take strips of the free space in child order; overlays, matched children and
// scroller bars lie over their parent without taking space.
#include "UI/CViewArea.h"
#include "UI/CViewAreaWords.h"

namespace qrv
{

namespace
{

// Writes slot and position programs for docked and overlaid children. placeDockedChildren gives
// each child the current free space in content as its slot, then rewrites content to what that
// child leaves, so child order decides the layout. placeOverlayChildren takes slots from the
// content space, the root or the area itself, and its children do not reduce one another's space.
// The helpers append postfix words for a writer the caller owns, while the class number returned
// here only tells whether neighbouring children dock along the same axis.
int dockClass(int32_t placement)
{
    if (placement == CViewArea::kTop || placement == CViewArea::kBottom) return 0;
    if (placement == CViewArea::kLeft || placement == CViewArea::kRight) return 1;
    return 2;
}

// Leaves one value on the stack, which the caller combines with its own operator.
void outer(SViewAreaWords& w, const CViewArea* c, int size, int before, int after)
{
    w.v(c->varIndex(size)).v(c->varIndex(before)).op(kOpAdd).v(c->varIndex(after)).op(kOpAdd);
}

// Position along one axis inside the placement slot: start, centred or at the far end.
void aligned(SViewAreaWords& w, const CViewArea* c, int32_t align, int prPos, int prSize, int size,
             int before, int after)
{
    w.v(c->varIndex(prPos)).v(c->varIndex(before)).op(kOpAdd);
    // A negative align stays at the start of the slot. Otherwise the spare room is added, halved
    // when align is 0: a slot of 100 and an outer size of 40 give 30 or 60.
    if (align >= 0)
    {
        w.v(c->varIndex(prSize));
        outer(w, c, size, before, after);
        w.op(kOpSub);
        if (align == 0) w.op(kOpHalf);
        w.op(kOpAdd);
    }
    w.op(kOpRound);
}

// At the far end of the slot with the outer size rounded first (right and bottom children).
void farEnd(SViewAreaWords& w, const CViewArea* c, int prPos, int prSize, int size, int before, int after)
{
    w.v(c->varIndex(prPos)).v(c->varIndex(before)).op(kOpAdd).v(c->varIndex(prSize));
    outer(w, c, size, before, after);
    // Rounding the size before subtracting can move the result by a unit: a slot from 0 to 100.4
    // with outer size 30.6 and no borders gives 69.4, so 69, where aligned would round 69.8 to 70.
    w.op(kOpRound).op(kOpSub).op(kOpAdd).op(kOpRound);
}

} // namespace

// On entry content is the whole space inside the inner borders; on return it is what the docked
// children left, which the inline rows then use.
void CViewArea::placeDockedChildren(CViewAreaProgram (&content)[4])
{
    CViewAreaProgram runW, runH;
    const CViewArea* previous = nullptr;
    for (CViewArea* c : m_children)
    {
        if (!c->m_shown || c->m_placement < kFull || c->m_placement > kRight) continue;
        // A run is a series of shown docked children with the same dock class and size kinds. Its
        // members share the free space at its start as kPw and kPh, while kPrW and kPrH go on
        // shrinking: with 300 free, a second left child after one of 100 gets kPw 300 but kPrW
        // 200. Hidden or inline children in between do not end the run.
        const bool continues =
            previous != nullptr && dockClass(previous->m_placement) == dockClass(c->m_placement) &&
            previous->m_sizeKind[0] == c->m_sizeKind[0] && previous->m_sizeKind[1] == c->m_sizeKind[1];
        if (!continues)
        {
            runW = content[2];
            runH = content[3];
        }
        previous = c;
        // The slot must be stored before content is cleared below, because both the position and
        // the next free space are read back from it.
        c->setVarProgram(kPrX, content[0]);
        c->setVarProgram(kPrY, content[1]);
        c->setVarProgram(kPrW, content[2]);
        c->setVarProgram(kPrH, content[3]);
        c->setVarProgram(kPw, runW);
        c->setVarProgram(kPh, runH);

        const int32_t placement = c->m_placement;
        CViewAreaProgram x, y;
        SViewAreaWords wx{x, m_graph}, wy{y, m_graph};
        if (placement == kLeft)
            aligned(wx, c, -1, kPrX, kPrW, kW, kObL, kObR);
        else if (placement == kRight)
            farEnd(wx, c, kPrX, kPrW, kW, kObL, kObR);
        else
            aligned(wx, c, c->m_align[0], kPrX, kPrW, kW, kObL, kObR);
        if (placement == kTop)
            aligned(wy, c, -1, kPrY, kPrH, kH, kObT, kObB);
        else if (placement == kBottom)
            farEnd(wy, c, kPrY, kPrH, kH, kObT, kObB);
        else
            aligned(wy, c, c->m_align[1], kPrY, kPrH, kH, kObT, kObB);
        c->setVarProgram(kX, std::move(x));
        c->setVarProgram(kY, std::move(y));

        // The free space after c reads only c's slot and outer size: a chain, not a growing formula.
        for (CViewAreaProgram& p : content)
            p.clear();
        SViewAreaWords fx{content[0], m_graph}, fy{content[1], m_graph}, fw{content[2], m_graph},
            fh{content[3], m_graph};
        fx.v(c->m_var[kPrX]);
        fy.v(c->m_var[kPrY]);
        fw.v(c->m_var[kPrW]);
        fh.v(c->m_var[kPrH]);
        switch (placement)
        {
        // The start moves down and the height shrinks: y 0 and height 300 with an outer height of
        // 40 leave y 40 and height 260.
        case kTop:
            outer(fy, c, kH, kObT, kObB);
            fy.op(kOpAdd);
            outer(fh, c, kH, kObT, kObB);
            fh.op(kOpSub);
            break;
        // Only the height shrinks, since the strip comes off the far end and the start stays put.
        case kBottom:
            outer(fh, c, kH, kObT, kObB);
            fh.op(kOpSub);
            break;
        case kLeft:
            outer(fx, c, kW, kObL, kObR);
            fx.op(kOpAdd);
            outer(fw, c, kW, kObL, kObR);
            fw.op(kOpSub);
            break;
        case kRight:
            outer(fw, c, kW, kObL, kObR);
            fw.op(kOpSub);
            break;
        // kFull takes no strip, so the next docked child gets the same slot again.
        default:
            break;
        }
    }
}

void CViewArea::placeOverlayChildren(CViewAreaProgram (&content)[4])
{
    const CViewArea* root = m_root;
    for (CViewArea* c : m_children)
        if (c->m_shown && c->m_placement == kOverlay)
        {
            // Of the placements handled here only kOverlay reads content, so one such child is
            // reason enough to share it, and without one no values are allocated.
            for (CViewAreaProgram& p : content)
                share(p);
            break;
        }
    for (CViewArea* c : m_children)
    {
        if (!c->m_shown || c->m_placement < kOverlay || c->m_placement > kScrollerP) continue;
        const int32_t placement = c->m_placement;
        CViewAreaProgram p;
        SViewAreaWords w{p, m_graph};
        // w writes into p, so clearing p restarts the same writer. p is passed without a move
        // because the next variable uses it again.
        auto set = [&](int var, auto build)
        {
            p.clear();
            build();
            c->setVarProgram(var, p);
        };
        if (placement == kOverlay)
        {
            c->setVarProgram(kPrX, content[0]);
            c->setVarProgram(kPrY, content[1]);
            c->setVarProgram(kPrW, content[2]);
            c->setVarProgram(kPrH, content[3]);
            c->setVarProgram(kPw, content[2]);
            c->setVarProgram(kPh, content[3]);
        }
        else if (placement == kWindowOverlay || placement == kMatch)
        {
            set(kPrX, [&] { w.v(root->m_var[kX]); });
            set(kPrY, [&] { w.v(root->m_var[kY]); });
            set(kPrW, [&] { w.v(root->m_var[kW]); });
            set(kPrH, [&] { w.v(root->m_var[kH]); });
            set(kPw, [&] { w.v(root->m_var[kW]); });
            set(kPh, [&] { w.v(root->m_var[kH]); });
        }
        else
        {
            set(kPrX, [&] { w.v(m_var[kX]); });
            set(kPrY, [&] { w.v(m_var[kY]); });
            auto width = [&]
            {
                w.v(m_var[kW]);
                // The horizontal bar stops short by kScrW, which keeps the far corner free: a
                // width of 200 with kScrW 10 gives 190. The vertical bar does the same with kScrH.
                if (placement == kScrollerH) w.v(m_var[kScrW]).op(kOpSub);
            };
            auto height = [&]
            {
                w.v(m_var[kH]);
                if (placement == kScrollerV) w.v(m_var[kScrH]).op(kOpSub);
            };
            set(kPrW, width);
            set(kPw, width);
            set(kPrH, height);
            set(kPh, height);
        }

        if (placement == kMatch)
        {
            // Value indices have meaning only within their own graph, so a target in another graph
            // cannot be read. In that case, as with no target, no position or size program is set
            // here.
            if (CViewArea* m = c->m_matchArea; m != nullptr && m->m_graph == m_graph)
            {
                set(kX, [&] { w.v(m->m_var[kX]); });
                set(kY, [&] { w.v(m->m_var[kY]); });
                set(kW, [&] { w.v(m->m_var[kW]); });
                set(kH, [&] { w.v(m->m_var[kH]); });
            }
        }
        else if (placement <= kMatch)
        {
            set(kX, [&] { w.v(c->m_var[kPrX]).v(c->m_var[kObL]).op(kOpAdd); });
            set(kY, [&] { w.v(c->m_var[kPrY]).v(c->m_var[kObT]).op(kOpAdd); });
        }
        else
        {
            // A bar begins at the slot's start along its own axis and sits at the far end across
            // it; kScrollerP sits at the far end on both axes. With slot x 0, slot width 200 and
            // bar width 10, the vertical bar is at 190.
            if (placement == kScrollerH)
                set(kX, [&] { w.v(c->m_var[kPrX]); });
            else
                set(kX, [&] { w.v(c->m_var[kPrX]).v(c->m_var[kPrW]).op(kOpAdd).v(c->m_var[kW]).op(kOpSub); });
            if (placement == kScrollerV)
                set(kY, [&] { w.v(c->m_var[kPrY]); });
            else
                set(kY, [&] { w.v(c->m_var[kPrY]).v(c->m_var[kPrH]).op(kOpAdd).v(c->m_var[kH]).op(kOpSub); });
        }
    }
}

} // namespace qrv
