// Size programs: width and height kinds and the minimum and maximum kinds, built word by word in
// the order of their floating-point operations.
#include <algorithm>
#include <cmath>

#include "UI/CViewArea.h"
#include "UI/CViewAreaWords.h"

namespace qrv
{

namespace
{

// Indices into m_var for one axis. The size methods take axis 0 for width or 1 for height and look
// their variables up here, so each formula is written once.
struct SAxis
{
    int size, placement, outerBefore, outerAfter, innerBefore, innerAfter, compact, scroller, min, max;
};

// Filled by position: the entries must keep the member order of SAxis. All members are plain ints,
// so a swapped pair would still compile.
constexpr SAxis kAxes[2] = {
    {CViewArea::kW, CViewArea::kPw, CViewArea::kObL, CViewArea::kObR, CViewArea::kIbL, CViewArea::kIbR,
     CViewArea::kCompactW, CViewArea::kScrW, CViewArea::kMinW, CViewArea::kMaxW},
    {CViewArea::kH, CViewArea::kPh, CViewArea::kObT, CViewArea::kObB, CViewArea::kIbT, CViewArea::kIbB,
     CViewArea::kCompactH, CViewArea::kScrH, CViewArea::kMinH, CViewArea::kMaxH},
};

// NaN is tested first because std::clamp would hand it back unchanged. 1.5 becomes 1, -0.2 becomes
// 0.
double clampRatio(double r)
{
    return std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 1.0);
}

} // namespace

// Expects p to leave one value already, then pushes minimum and maximum above it for the clamp.
// Rounding comes last, so fractional limits still end in a whole size.
void CViewArea::clampRoundWords(CViewAreaProgram& p, int axis) const
{
    SViewAreaWords{p, m_graph}.v(m_var[kAxes[axis].min]).v(m_var[kAxes[axis].max]).op(kOpClamp).op(kOpRound);
}

// Gives the index of the area's own placement variable, for use as a program input. A first call
// may have to turn a value read in place into an own copy; later calls find m_ptr already on the
// own slot and just return the index.
int32_t CViewArea::placementSizeVar(int axis)
{
    const int v = kAxes[axis].placement;
    if (double* const own = m_graph->valueAddress(m_var[v]); m_ptr[v] != own)
    {
        // Read in place so far, as the parent's pass gave it: it copies that value again.
        const int32_t source = m_graph->valueAt(m_ptr[v]);
        *own = *m_ptr[v];
        // The source index and the value were both taken through the old pointer, so it may only
        // be replaced now.
        m_ptr[v] = own;
        // With a negative index there is no graph value to follow, and the number just copied
        // stays.
        if (source >= 0)
        {
            CViewAreaProgram p;
            SViewAreaWords{p, m_graph}.v(source);
            setVarProgram(v, std::move(p));
        }
    }
    return m_var[v];
}

// Queues the parent only when the kind really changes; a new program of the same kind does not
// queue it from here.
void CViewArea::setSizeKind(int axis, uint32_t kind)
{
    if (m_sizeKind[axis] == kind) return;
    m_sizeKind[axis] = kind;
    queueParent();
}

// An equal share of the placement size: 300 among 3 in-flow children with outer borders of 10 and
// 10 gives 300 / 3 - 10 - 10 = 80. The placement size is pushed twice, as dividend and as the
// alternative operand of kOpDivOr. Without a parent the size starts from 0 and the limits decide.
void CViewArea::sizeBalanced(int axis)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    if (m_parent == nullptr)
        w.k(0);
    else
    {
        const int32_t placed = placementSizeVar(axis);
        w.v(placed)
            .v(m_parent->m_var[kInFlowCount])
            .v(placed)
            .op(kOpDivOr)
            .v(m_var[a.outerBefore])
            .op(kOpSub)
            .v(m_var[a.outerAfter])
            .op(kOpSub);
    }
    clampRoundWords(p, axis);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeBalanced);
}

// Content plus inner borders, clamped and then snapped to a multiple of the pixel scale: 101 + 4 +
// 4 = 109 at scale 4 gives round(27.25) * 4 = 108.
void CViewArea::sizeCompact(int axis)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.v(m_var[a.compact]).v(m_var[a.innerBefore]).op(kOpAdd).v(m_var[a.innerAfter]).op(kOpAdd);
    // updateRects takes the scroller off the visible rectangle again, so it is added here to keep
    // room for the content.
    if (m_scrollable) w.v(m_var[a.scroller]).op(kOpAdd);
    w.v(m_var[a.min]).v(m_var[a.max]).op(kOpClamp);
    w.v(m_pixelScaleIndex).op(kOpDiv).op(kOpRound).v(m_pixelScaleIndex).op(kOpMul).op(kOpRound);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeCompact);
}

// The larger of the parent's compact size and the free placement size, times f: for 200 against
// 180 - 5 - 5 = 170 and f = 0.5 the result is 100, before clamp and rounding.
void CViewArea::sizeCompactFactor(int axis, double f)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    // The root has no parent compact size: it counts as 0, so the free placement size decides.
    if (m_parent != nullptr)
        w.v(m_parent->m_var[a.compact]);
    else
        w.k(0);
    w.v(placementSizeVar(axis))
        .v(m_var[a.outerBefore])
        .op(kOpSub)
        .v(m_var[a.outerAfter])
        .op(kOpSub)
        .op(kOpMax2);
    // A factor within the tolerance of 1 adds no words to the program.
    if (!(std::fabs(f - 1) <= std::fabs(f) * CViewAreaGraph::kChangeEpsilon + CViewAreaGraph::kChangeEpsilon))
        w.k(f).op(kOpMul);
    clampRoundWords(p, axis);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeCompactFactor);
}

// The whole placement size less the outer borders, with no share or ratio.
void CViewArea::sizeFullSimple(int axis)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.v(placementSizeVar(axis)).v(m_var[a.outerBefore]).op(kOpSub).v(m_var[a.outerAfter]).op(kOpSub);
    if (m_scrollable) w.v(m_var[a.scroller]).op(kOpAdd);
    clampRoundWords(p, axis);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeFullSimple);
}

// v is in pixels at the present window scale. The program keeps the unscaled number and multiplies
// by the scale variable, so 300 set at scale 1.5 is kept as 200 and becomes 400 at scale 2.
void CViewArea::sizeFixed(int axis, double v)
{
    const SAxis& a = kAxes[axis];
    // Window overlays are cut by the root's clip, so the root's extent is stored there directly as
    // well.
    if (m_parent == nullptr)
    {
        if (axis == 0)
            m_clip.width = v;
        else
            m_clip.height = v;
    }
    double c = std::max(v, 0.0) / *m_windowScalePtr;
    // A window scale of 0 would give infinity or NaN here.
    if (!std::isfinite(c)) c = 0;
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.k(c).v(m_windowScaleIndex).op(kOpMul).v(m_var[a.min]).v(m_var[a.max]).op(kOpClamp);
    w.v(m_pixelScaleIndex).op(kOpDiv).op(kOpRound).v(m_pixelScaleIndex).op(kOpMul).op(kOpRound);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeFixed);
}

// The ratio applies to the placement size before the borders come off: 400 * 0.25 - 10 - 10 = 80,
// not (400 - 20) * 0.25 = 95.
void CViewArea::sizeRatio(int axis, double r)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.v(placementSizeVar(axis)).k(clampRatio(r)).op(kOpMul);
    w.v(m_var[a.outerBefore]).op(kOpSub).v(m_var[a.outerAfter]).op(kOpSub);
    clampRoundWords(p, axis);
    setVarProgram(a.size, std::move(p));
    setSizeKind(axis, kSizeRatio);
}

// Same share as sizeBalanced, but without clamp and rounding: the clamp reads this very minimum,
// so the variable would depend on itself.
void CViewArea::minBalanced(int axis)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    if (m_parent != nullptr)
    {
        const int32_t placed = placementSizeVar(axis);
        SViewAreaWords{p, m_graph}
            .v(placed)
            .v(m_parent->m_var[kInFlowCount])
            .v(placed)
            .op(kOpDivOr)
            .v(m_var[a.outerBefore])
            .op(kOpSub)
            .v(m_var[a.outerAfter])
            .op(kOpSub);
    }
    setVarProgram(a.min, std::move(p));
    m_minKind[axis] = kSizeBalanced;
}

// The sum of sizeCompact without its clamp and pixel snapping, which the size program applies
// later.
void CViewArea::minCompact(int axis)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.v(m_var[a.compact]).v(m_var[a.innerBefore]).op(kOpAdd).v(m_var[a.innerAfter]).op(kOpAdd);
    if (m_scrollable) w.v(m_var[a.scroller]).op(kOpAdd);
    setVarProgram(a.min, std::move(p));
    m_minKind[axis] = kSizeCompact;
}

// Sets a plain number instead of a program. Negative limits become 0, and v is passed on without
// the division by the window scale that sizeFixed makes.
void CViewArea::minMaxFixed(int axis, bool max, double v)
{
    const SAxis& a = kAxes[axis];
    setVariable(max ? a.max : a.min, true, true, std::max(v, 0.0));
    (max ? m_maxKind : m_minKind)[axis] = kSizeFixed;
}

// The arithmetic of sizeRatio, left unrounded because the result is only an operand of the size's
// clamp.
void CViewArea::minMaxRatio(int axis, bool max, double r)
{
    const SAxis& a = kAxes[axis];
    CViewAreaProgram p;
    SViewAreaWords w{p, m_graph};
    w.v(placementSizeVar(axis)).k(clampRatio(r)).op(kOpMul);
    w.v(m_var[a.outerBefore]).op(kOpSub).v(m_var[a.outerAfter]).op(kOpSub);
    setVarProgram(max ? a.max : a.min, std::move(p));
    (max ? m_maxKind : m_minKind)[axis] = kSizeRatio;
}

} // namespace qrv
