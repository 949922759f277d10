// The area record: construction, destruction, settings and the shown state.
#include "UI/CViewArea.h"

#include <algorithm>
#include <cmath>

#include "Core/CLog.h"
#include "UI/CViewAreaWords.h"

namespace qrv
{

// Builds, tears down and configures one node of a window's layout tree. Settings become constants
// or small programs in a value graph that the root creates and the other nodes share by pointer,
// or plain fields that a later layout pass reads. Setters mostly only queue work: the parent when
// this node's place among its siblings may change, the node itself when the flow of its own
// children changes, or an arrange when just its rectangles do. The destructor still uses the graph
// and the parent's child list, so a node must be destroyed before its parent, and the root last.
CViewArea::CViewArea(CViewAreaUpdateHandler* owner, CViewArea* parent, bool scrollable)
    : m_parent(parent), m_owner(owner), m_scrollable(scrollable)
{
    if (parent != nullptr)
    {
        m_root = parent->m_root;
        m_scale = parent->m_scale;
        m_graph = parent->m_graph;
        m_windowScaleIndex = parent->m_windowScaleIndex;
        m_pixelScaleIndex = parent->m_pixelScaleIndex;
        m_windowScalePtr = parent->m_windowScalePtr;
        m_pixelScalePtr = parent->m_pixelScalePtr;
        parent->m_children.push(this);
        queueParent();
        m_scrollerBar = parent->m_scrollerBar;
        m_shown = parent->m_shown;
    }
    else
    {
        m_placement = kFull;
        m_root = this;
        m_scale = new SViewAreaScale;
        m_graph = new CViewAreaGraph;
        // Both scales must hold 1 before the first setVariable call below, which divides by the
        // window scale.
        m_windowScaleIndex = m_graph->allocValue(this, &m_windowScalePtr);
        m_pixelScaleIndex = m_graph->allocValue(this, &m_pixelScalePtr);
        m_graph->setConstant(m_windowScaleIndex, 1.0);
        m_graph->setConstant(m_pixelScaleIndex, 1.0);
    }
    // A non-scrollable area gets 25 values; its six scroll slots from kOffX on keep null pointers,
    // so var() must not be called for them.
    for (int i = 0; i < varCount(); ++i)
        m_var[i] = m_graph->allocValue(this, &m_ptr[i]);
    setVariable(kMaxW, true, true, 999999);
    setVariable(kMaxH, true, true, 999999);
    if (m_scrollable)
    {
        setConstantVar(kRatioX, std::max(m_minRatio[0], 1.0));
        setConstantVar(kRatioY, std::max(m_minRatio[1], 1.0));
    }
}

CViewArea::~CViewArea()
{
    // Clearing the match also lowers the followed area's m_matchedBy count.
    setMatchArea(nullptr);
    // The count spares a walk over the whole tree when no area follows this one.
    if (m_matchedBy > 0) m_root->forgetMatchArea(this);
    // Batches already detached from the live queues may still hold this area, and an update
    // working through one must not meet a deleted pointer.
    for (int which : {int(kQueueArrangeChildren), int(kQueueCompactSize), int(kQueueArrange)})
        takeFromBatch(which);
    m_graph->removeArea(this);
    if (m_parent != nullptr)
    {
        auto& siblings = m_parent->m_children;
        for (uint32_t i = 0; i < siblings.size(); ++i)
            if (siblings[i] == this)
            {
                siblings.removeAt(i);
                break;
            }
        queueParent();
    }
    freeShared();
    m_shared.release();
    for (const SViewAreaInlineRow& row : m_rows)
        for (int32_t v : {row.length, row.fixedLength, row.cross, row.fixedCross})
            m_graph->freeValue(v);
    m_rows.release();
    for (int i = 0; i < varCount(); ++i)
        m_graph->freeValue(m_var[i]);
    // The graph goes last because all the freeing above works through it.
    if (m_parent == nullptr)
    {
        m_graph->freeValue(m_windowScaleIndex);
        m_graph->freeValue(m_pixelScaleIndex);
        delete m_graph;
        delete m_scale;
    }
}

void CViewArea::setMatchArea(CViewArea* area)
{
    if (area != nullptr && area->m_graph != m_graph) area = nullptr; // only areas of the same window
    // Lowering the old count before raising the new one keeps the count right when the same area
    // is set again: 1 goes to 0 and back to 1.
    if (m_matchArea != nullptr) --m_matchArea->m_matchedBy;
    m_matchArea = area;
    if (area != nullptr) ++area->m_matchedBy;
}

void CViewArea::forgetMatchArea(CViewArea* gone)
{
    if (m_matchArea == gone) setMatchArea(nullptr);
    for (CViewArea* c : m_children)
        c->forgetMatchArea(gone);
}

void CViewArea::queueSelf()
{
    // An area still waiting in a detached batch has its turn ahead of it, so it is not queued a
    // second time.
    if (m_batch[kQueueArrangeChildren] == nullptr) m_graph->queueArrangeChildren(this);
}

void CViewArea::queueParent()
{
    if (m_parent != nullptr) m_parent->queueSelf();
}

void CViewArea::setVariable(int index, bool rounded, bool windowPixels, double v)
{
    if (index < 0 || index >= varCount()) return;
    // Zero, NaN and infinity all end as a constant 0, which needs no program and does not depend
    // on the scale.
    if (v == 0 || !std::isfinite(v))
    {
        setConstantVar(index, 0);
        return;
    }
    // Window pixels are divided by the current scale because the program multiplies by it again,
    // which lets the value follow later scale changes. For example, 30 window pixels at scale 1.5
    // store 20, giving 30 now and 40 at scale 2; without windowPixels, 30 is stored and gives 45.
    const double c = windowPixels ? v / *m_windowScalePtr : v;
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.k(c).v(m_windowScaleIndex).op(kOpMul);
    if (rounded) w.op(kOpRound);
    setVarProgram(index, std::move(p));
}

void CViewArea::setCompactWidth(double v)
{
    // An explicit size ends automatic compact sizing on this axis, and nothing here turns it back
    // on.
    m_autoCompact[0] = false;
    setVariable(kCompactW, true, true, std::max(v, 0.0));
}

void CViewArea::setCompactHeight(double v)
{
    m_autoCompact[1] = false;
    setVariable(kCompactH, true, true, std::max(v, 0.0));
}

void CViewArea::setScrollerWidth(double v)
{
    if (m_scrollable) setVariable(kScrW, true, true, v);
}

void CViewArea::setScrollerHeight(double v)
{
    if (m_scrollable) setVariable(kScrH, true, true, v);
}

void CViewArea::setOffsetX(double v)
{
    // The guard matters because setConstantVar checks no range: without scrolling, the m_var entry
    // is still 0, which is not an index allocated for this slot.
    if (m_scrollable) setConstantVar(kOffX, v);
}

void CViewArea::setOffsetY(double v)
{
    if (m_scrollable) setConstantVar(kOffY, v);
}

void CViewArea::setRatioX(double v)
{
    if (m_scrollable) setConstantVar(kRatioX, std::max(v, m_minRatio[0]));
}

void CViewArea::setRatioY(double v)
{
    if (m_scrollable) setConstantVar(kRatioY, std::max(v, m_minRatio[1]));
}

void CViewArea::setMinRatioX(double v)
{
    // NaN is tested first because std::clamp would let it through. The result lies between 0.0001
    // and 1, so -2 gives 0.0001 and 3 gives 1; a ratio already set is not clamped again.
    m_minRatio[0] = std::isnan(v) ? 0.0001 : std::max(std::clamp(v, 0.0, 1.0), 0.0001);
}

void CViewArea::setMinRatioY(double v)
{
    m_minRatio[1] = std::isnan(v) ? 0.0001 : std::max(std::clamp(v, 0.0, 1.0), 0.0001);
}

void CViewArea::setAlignmentH(int32_t v)
{
    if (v == m_align[0]) return;
    m_align[0] = v;
    queueParent();
}

void CViewArea::setAlignmentV(int32_t v)
{
    if (v == m_align[1]) return;
    m_align[1] = v;
    queueParent();
}

void CViewArea::setInlineAlignmentH(int32_t v)
{
    m_inlineAlign[0] = v;
    queueSelf();
}

void CViewArea::setInlineAlignmentV(int32_t v)
{
    m_inlineAlign[1] = v;
    queueSelf();
}

void CViewArea::setInlineVertical(bool v)
{
    m_inlineVertical = v;
    queueSelf();
}

void CViewArea::setNewInlineRow(bool v)
{
    m_newInlineRow = v;
    queueParent();
}

void CViewArea::setPlacement(int32_t kind)
{
    // The root keeps the full placement given by its constructor.
    if (m_parent == nullptr) return;
    m_placement = kind;
    // The range test relies on the three scroller kinds having consecutive values.
    if (kind >= kScrollerH && kind <= kScrollerP)
    {
        m_scrollerBar = true;
        if (!m_parent->m_scrollable)
        {
            qrvLogf("Invalid placement %i, parent view does not support scrolling", kind);
            m_placement = kInline;
            queueParent();
            return;
        }
    }
    // Only the width loses automatic compact sizing; the height keeps its flag.
    if (kind == kFull) m_autoCompact[0] = false;
    queueParent();
}

void CViewArea::setVisible(bool v)
{
    if (m_parent == nullptr) return;
    m_visible = v;
    updateShown();
}

void CViewArea::updateShown()
{
    // An area is shown only if it and all its ancestors are visible.
    const bool shown = m_parent != nullptr ? (m_parent->m_shown && m_visible) : m_visible;
    // Stopping here is enough, since descendants depend on this area only through m_shown. A child
    // hidden by its own flag stays hidden when its parent is shown again, and its subtree is
    // skipped.
    if (shown == m_shown) return;
    // Must be stored before the loop, because each child reads its parent's m_shown.
    m_shown = shown;
    for (uint32_t i = 0; i < m_children.size(); ++i)
        m_children[i]->updateShown();
    queueParent();
    // The area's own rectangles change with it (a hidden area reports empty ones).
    m_graph->queueArrange(this);
}

void CViewArea::setOpaqueBorder(bool opaque, double left, double top, double right, double bottom)
{
    m_opaque = opaque;
    // Stored as bottom, left, right, top, unlike the parameter order, and unscaled until
    // applyOpaqueBorder multiplies by the window scale.
    m_opaqueBorder[0] = bottom;
    m_opaqueBorder[1] = left;
    m_opaqueBorder[2] = right;
    m_opaqueBorder[3] = top;
}

void CViewArea::setSpreadBottom(double v)
{
    // Kept independent of the scale: 12 at scale 1.5 is stored as 8.
    m_spread[0] = v / *m_windowScalePtr;
    m_graph->queueArrange(this);
}

void CViewArea::setSpreadLeft(double v)
{
    m_spread[1] = v / *m_windowScalePtr;
    m_graph->queueArrange(this);
}

void CViewArea::setSpreadRight(double v)
{
    m_spread[2] = v / *m_windowScalePtr;
    m_graph->queueArrange(this);
}

void CViewArea::setSpreadTop(double v)
{
    m_spread[3] = v / *m_windowScalePtr;
    m_graph->queueArrange(this);
}

void CViewArea::setUnclipLevel(int32_t level)
{
    m_unclipLevel = level;
    // Makes the next update report to the owner even if the rectangles come out unchanged.
    m_forceRectUpdate = true;
    m_graph->queueArrange(this);
}

void CViewArea::requestRectUpdate()
{
    m_forceRectUpdate = true;
    m_graph->queueArrange(this);
}

void CViewArea::setWindowScale(double windowScale, double pixelScale)
{
    // The scale values belong to the root and other areas read them through shared pointers, so
    // calls on those do nothing.
    if (m_parent != nullptr) return;
    // Nearly every value reads the scale: recompute each once rather than once per path to it.
    m_graph->beginDeferral();
    m_graph->setConstant(m_windowScaleIndex, windowScale);
    m_graph->setConstant(m_pixelScaleIndex, pixelScale);
    m_graph->endDeferral();
}

void CViewArea::applyOpaqueBorder(SViewAreaRect& r) const
{
    const double s = *m_windowScalePtr;
    // At scale 2, borders of 3 left and 5 right turn x 10, width 100 into x 16, width 84.
    r.x += s * m_opaqueBorder[1];
    r.y += s * m_opaqueBorder[3];
    r.width -= s * (m_opaqueBorder[1] + m_opaqueBorder[2]);
    r.height -= s * (m_opaqueBorder[3] + m_opaqueBorder[0]);
}

void CViewArea::printDebugInfo(const CString& indent) const
{
    // The copy needs a name because p points into it for all the log calls below.
    const CString prefix = qrvStringNarrowCopy(indent);
    const char* p = prefix.data8();
    qrvLogf("%s* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)", p, var(kCompactW), var(kCompactH),
            int(m_autoCompact[0]), int(m_autoCompact[1]));
    qrvLogf("%s* CLIP-AREA: %.1f %.1f %.1f %.1f", p, var(kX), var(kY), var(kW), var(kH));
    qrvLogf("%s* INNER-BORDER: %.1f %.1f %.1f %.1f", p, var(kIbT), var(kIbR), var(kIbB), var(kIbL));
    qrvLogf("%s* OUTER-BORDER: %.1f %.1f %.1f %.1f", p, var(kObT), var(kObR), var(kObB), var(kObL));
    qrvLogf("%s* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f", p, var(kPrX), var(kPrY), var(kPrW), var(kPrH),
            var(kPw), var(kPh));
}

} // namespace qrv
