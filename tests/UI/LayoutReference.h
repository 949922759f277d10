/*
 * Computes the rectangles of a whole tree of areas in the constructor of CReferenceLayout and
 * supplies trees and engine areas to compare with them. Lengths are first scaled, then content
 * sizes are measured from the leaves up, sizes and positions are handed down from the root, and
 * last the total and clip rectangles are cut parent by parent. The passes share one working record
 * per node, and each relies on what the earlier ones left there. Node 0 has to be the root, and a
 * parent has to stand before its children. makeRandomTree keeps that order, and buildAreas needs
 * it too.
 */
#pragma once
// An independent layout: the same placement rules written as straight arithmetic over a plain tree
// of settings, recomputing everything from scratch with no value graph. Random trees of settings,
// and a builder that applies them to the engine through the area setters. Used by the tests, the
// shots and the benchmark.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "UI/CViewArea.h"

namespace qrv::test
{

// Settings of one area. In the two-element arrays index 0 is horizontal and 1 vertical; the
// four-element ones run bottom, left, right, top. A negative minimum, maximum or compact size
// means not given, so 0 is a real value there.
struct SRefNode
{
    int parent = -1;
    // The layout code compares plain numbers: 1 is inline, 2 takes the remaining space, 3 to 6
    // dock at top, bottom, left and right, 7 is an overlay, 8 and 9 refer to the root, and 10 to
    // 12 are the horizontal bar, the vertical bar and the corner between them.
    int32_t placement = 0;
    bool scrollable = false;
    // 1 is balanced, 2 compact, 3 compact with a factor, 4 full, 5 fixed and 6 a ratio. Kind 0 is
    // written by neither sizing pass and so leaves a size of 0, except under placement 9, which
    // takes the root's size.
    uint32_t kind[2] = {0, 0}; // width, height kinds
    double kindValue[2] = {0, 0};
    double minV[2] = {-1, -1}; // fixed minimum, -1 none
    double maxV[2] = {-1, -1}; // fixed maximum, -1 none
    double ib[4] = {};         // bottom, left, right, top (layout units)
    double ob[4] = {};         // bottom, left, right, top (window pixels at scale 1)
    double spread[4] = {};
    double compact[2] = {-1, -1}; // given compact size, -1 automatic
    int32_t align[2] = {0, 0};
    int32_t inlineAlign[2] = {0, 0};
    bool inlineVertical = false;
    bool newInlineRow = false;
    bool visible = true;
    // A fraction of the scrolled content, not of the visible part: with 400 of content, 0.25
    // shifts it by 100.
    double off[2] = {0, 0};
    // Visible length divided by content length, so 0.5 makes the content twice as long as the
    // view. The layout divides by it, so it must not be 0.
    double ratio[2] = {1, 1};
    double scroller[2] = {0, 0};
    // 0 clips by every ancestor, a positive number skips that many nearest ones, -1 clips by
    // scrollable ancestors alone and -2 by the root's clip alone.
    int32_t unclip = 0;
    // Node indices in layout order. Docking and rows depend on this order, and the list has to
    // agree with the parent fields of the children.
    std::vector<int> children;
};

// For a node that is not shown, total and clip keep their initial state and carry no meaning.
struct SRefResult
{
    SViewAreaRect total;
    SViewAreaRect clip;
    bool shown = true;
};

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and mirrored positions round
// alike.
inline double refRound(double v)
{
    return v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

/// The plain recursive layout of a tree of settings at window scale s and pixel scale p.
class CReferenceLayout
{
public:
    // The settings are held by reference while everything is computed here. Afterwards the results
    // stand in a vector of their own. The tree needs at least one node, because node 0 is read
    // without a check.
    CReferenceLayout(const std::vector<SRefNode>& nodes, double s, double p) : n(nodes), s(s), p(p)
    {
        const size_t count = n.size();
        v.assign(count, {});
        for (size_t i = 0; i < count; ++i)
        {
            const SRefNode& a = n[i];
            V& x = v[i];
            // A hidden ancestor hides the whole subtree. The parent's record is read here, which
            // works because parents have lower indices. The next line makes the root shown
            // whatever its setting says.
            x.shown = a.visible && (a.parent < 0 || v[size_t(a.parent)].shown);
            if (a.parent < 0) x.shown = true;
            // Whatever sits inside a scroller bar inherits the mark, because byParent clips bars
            // differently from ordinary content.
            x.scrollerBar = (a.placement >= 10 && a.placement <= 12) ||
                            (a.parent >= 0 && v[size_t(a.parent)].scrollerBar);
            for (int k = 0; k < 4; ++k)
            {
                // Each border is rounded on its own, so sums of borders stay whole: at scale 1.5 a
                // border of 3 becomes 5.
                x.ib[k] = scaled(a.ib[k]);
                x.ob[k] = scaled(a.ob[k]);
            }
            for (int ax = 0; ax < 2; ++ax)
            {
                x.min[ax] = a.minV[ax] >= 0 ? scaled(a.minV[ax]) : 0;
                // A missing maximum becomes a very large length, which lets the same clamp serve
                // every node.
                x.max[ax] = a.maxV[ax] >= 0 ? scaled(a.maxV[ax]) : scaled(999999);
                x.scr[ax] = a.scrollable ? scaled(a.scroller[ax]) : 0;
            }
        }
        // Walking the indices backwards measures children before their parent. The decrement
        // inside the condition lets the unsigned index stop after 0.
        for (size_t i = count; i-- > 0;)
            bottomUp(int(i));
        V& r = v[0];
        // The root has no parent space, so its pw and ph are still 0 here. A fixed or compact root
        // simply keeps the size that bottomUp gave it.
        sizeTopDown(0);
        r.x = 0;
        r.y = 0;
        arrange(0);
        result.resize(count);
        // Ascending order again, because a node is clipped by the finished total and clip of its
        // parent.
        for (size_t i = 0; i < count; ++i)
            rects(int(i));
    }

    std::vector<SRefResult> result;

private:
    // Working record of one node, in scaled pixels. It is filled pass by pass, so a field is
    // meaningful only after the pass that writes it.
    struct V
    {
        double x = 0, y = 0, w = 0, h = 0;
        double ib[4] = {}, ob[4] = {};
        double min[2] = {}, max[2] = {}, scr[2] = {};
        // Size of the content along each axis, without the inner borders; those are added where a
        // compact size is built from it.
        double cw[2] = {};
        // The pr fields are the space in which the node is positioned, pw and ph the lengths its
        // size is derived from. The two differ inside a run of docked children, where the space
        // shrinks but the sizing base stays.
        double prX = 0, prY = 0, prW = 0, prH = 0, pw = 0, ph = 0;
        double inFlow = 0;
        bool shown = true;
        bool scrollerBar = false;
        SViewAreaRect total, clip;
    };
    // Side indices: bottom 0, left 1, right 2, top 3.
    static constexpr int kBefore[2] = {1, 3};
    // Both tables are indexed by axis: horizontally the sides are left (1) and right (2),
    // vertically top (3) and bottom (0). One formula can then serve both axes.
    static constexpr int kAfter[2] = {2, 0};

    const std::vector<SRefNode>& n;
    double s, p;
    std::vector<V> v;

    double scaled(double c) const { return (c == 0 || !std::isfinite(c)) ? 0 : refRound(s * c); }
    // The upper limit wins when the two conflict: clamp(10, 30, 20) gives 20. std::clamp is
    // undefined for such limits, and random trees can produce them.
    static double clamp(double a, double lo, double hi)
    {
        const double m = lo > a ? lo : a;
        return m > hi ? hi : m;
    }
    double& size(int i, int ax) { return ax == 0 ? v[size_t(i)].w : v[size_t(i)].h; }
    double& pos(int i, int ax) { return ax == 0 ? v[size_t(i)].x : v[size_t(i)].y; }
    double& prPos(int i, int ax) { return ax == 0 ? v[size_t(i)].prX : v[size_t(i)].prY; }
    double& prSize(int i, int ax) { return ax == 0 ? v[size_t(i)].prW : v[size_t(i)].prH; }
    double outer(int i, int ax)
    {
        return size(i, ax) + v[size_t(i)].ob[kBefore[ax]] + v[size_t(i)].ob[kAfter[ax]];
    }
    // True for sizes that can be measured without the parent's space. Balanced (1) and ratio (6)
    // are shares of that space, so counting them in a compact parent would make the parent depend
    // on itself.
    static bool fixedKind(uint32_t k) { return k != 1 && k != 6; }
    static double maxOf(const std::vector<double>& e)
    {
        // An empty list gives 0, but a list of negative numbers gives its largest negative entry,
        // because the search starts far below zero.
        if (e.empty()) return 0;
        double m = -1e20;
        for (double x : e)
            if (x > m) m = x;
        return m;
    }

    // Sizes that need nothing from the parent: fixed and compact kinds.
    void bottomUpSize(int i)
    {
        const SRefNode& a = n[size_t(i)];
        V& x = v[size_t(i)];
        // The other kinds are skipped and keep 0 until sizeTopDown knows the space their parent
        // offers.
        for (int ax = 0; ax < 2; ++ax)
        {
            double r;
            if (a.kind[ax] == 5)
                r = s * std::fmax(a.kindValue[ax], 0.0);
            else if (a.kind[ax] == 2)
            {
                r = x.cw[ax] + x.ib[kBefore[ax]] + x.ib[kAfter[ax]];
                if (a.scrollable) r = r + x.scr[ax];
            }
            else
                continue;
            r = clamp(r, x.min[ax], x.max[ax]);
            // Snaps the size to a whole number of units of the pixel scale and then to a whole
            // pixel. With p at 1.5, 100 is 66.67 units, so 67 units, 100.5, and finally 101. This
            // follows the clamp, so the result can pass the maximum by part of a unit.
            r = refRound(p * refRound(r / p));
            (ax == 0 ? x.w : x.h) = r;
        }
    }

    // Completes the kinds that depend on the parent. The caller has to set pw and ph first, and
    // for balanced children also the parent's inFlow. Fixed and compact sizes fall through to the
    // default case and stay as measured.
    void sizeTopDown(int i)
    {
        const SRefNode& a = n[size_t(i)];
        V& x = v[size_t(i)];
        for (int ax = 0; ax < 2; ++ax)
        {
            const double W = ax == 0 ? x.pw : x.ph;
            const double ob1 = x.ob[kBefore[ax]], ob2 = x.ob[kAfter[ax]];
            double r;
            switch (a.kind[ax])
            {
            case 1:
            {
                if (a.parent < 0)
                {
                    r = 0;
                    break;
                }
                // The space is divided equally by the number of shown children in the flow, and
                // the node's own borders come off its share: 300 among 3 with borders of 5 and 5
                // leaves 90. With no such children the whole space is used.
                const double N = v[size_t(a.parent)].inFlow;
                r = ((N != 0 && std::isfinite(N)) ? W / N : W) - ob1 - ob2;
                break;
            }
            case 3:
            {
                // Takes the larger of the parent's content size and the space left between the
                // borders, then applies the factor: content 80, space 60 and factor 1.5 give 120.
                const double pc = a.parent >= 0 ? v[size_t(a.parent)].cw[ax] : 0;
                const double m = W - ob1 - ob2;
                r = pc > m ? pc : m;
                if (!(std::fabs(a.kindValue[ax] - 1) <=
                      std::fabs(a.kindValue[ax]) * 2.2204461e-16 + 2.2204461e-16))
                    r = a.kindValue[ax] * r;
                break;
            }
            case 4:
                r = W - ob1 - ob2;
                // A scrollable area gets the thickness of its bar on top of the space.
                if (a.scrollable) r = x.scr[ax] + r;
                break;
            case 6:
                // The borders are subtracted after the ratio is taken: a quarter of 300 with
                // borders of 4 and 6 gives 65. Ratios outside 0 to 1 are pulled to the nearer end.
                r = std::clamp(a.kindValue[ax], 0.0, 1.0) * W - ob1 - ob2;
                break;
            default:
                continue;
            }
            (ax == 0 ? x.w : x.h) = refRound(clamp(r, x.min[ax], x.max[ax]));
        }
    }

    // One inline row. first and last are positions in the parent's child list, not node indices,
    // and the range may hold hidden or docked children that have to be skipped again. The fixed
    // sums leave out balanced and ratio children.
    struct Row
    {
        int first, last;
        double length = 0, fixedLength = 0, cross = 0, fixedCross = 0;
    };

    // Splits the inline children into rows and measures them from their current sizes. bottomUp
    // calls it while only the fixed sums can be relied on; arrange calls it again once every
    // inline child has its final size.
    std::vector<Row> rows(int i)
    {
        const SRefNode& a = n[size_t(i)];
        const int main = a.inlineVertical ? 1 : 0, cross = 1 - main;
        std::vector<Row> out;
        bool mark = true;
        int first = -1, last = -1;
        auto close = [&]
        {
            Row r{first, last};
            bool any = false, anyFixed = false;
            std::vector<double> crosses, fixedCrosses;
            for (int k = first; k <= last; ++k)
            {
                const int c = a.children[size_t(k)];
                if (!v[size_t(c)].shown || n[size_t(c)].placement != 1) continue;
                const V& cv = v[size_t(c)];
                const double sz = main == 0 ? cv.w : cv.h;
                r.length = any ? r.length + sz : sz;
                r.length = r.length + cv.ob[kBefore[main]] + cv.ob[kAfter[main]];
                any = true;
                if (fixedKind(n[size_t(c)].kind[main]))
                {
                    r.fixedLength = anyFixed ? r.fixedLength + sz : sz;
                    r.fixedLength = r.fixedLength + cv.ob[kBefore[main]] + cv.ob[kAfter[main]];
                    anyFixed = true;
                }
                crosses.push_back(outer(c, cross));
                if (fixedKind(n[size_t(c)].kind[cross])) fixedCrosses.push_back(outer(c, cross));
            }
            r.cross = maxOf(crosses);
            r.fixedCross = maxOf(fixedCrosses);
            out.push_back(r);
        };
        for (size_t k = 0; k < a.children.size(); ++k)
        {
            const int c = a.children[k];
            if (n[size_t(c)].placement != 1) continue;
            // The mark is read before the visibility check, so a hidden child can still force a
            // break. It stays pending until the next shown inline child opens the row.
            if (n[size_t(c)].newInlineRow) mark = true;
            if (!v[size_t(c)].shown) continue;
            if (first < 0 || mark)
            {
                if (first >= 0) close();
                first = int(k);
                mark = false;
            }
            last = int(k);
        }
        if (first >= 0) close();
        return out;
    }

    // Measures the content on both axes and then, through bottomUpSize, the node's own size if
    // that is fixed or compact. The children have been through it already.
    void bottomUp(int i)
    {
        const SRefNode& a = n[size_t(i)];
        V& x = v[size_t(i)];
        for (int ax = 0; ax < 2; ++ax)
        {
            // A given compact size replaces the measurement, whatever the children need.
            if (a.compact[ax] >= 0)
            {
                x.cw[ax] = scaled(std::fmax(a.compact[ax], 0.0));
                continue;
            }
            if (a.children.empty())
            {
                x.cw[ax] = 0;
                continue;
            }
            if (ax == 0 && a.placement == 2 && a.parent >= 0)
            {
                x.cw[0] = 0; // placement full turns the automatic compact width off
                continue;
            }
            const int main = a.inlineVertical ? 1 : 0;
            const std::vector<Row> rs = rows(i);
            double S = 0;
            if (!rs.empty())
            {
                // Along the rows the longest row decides, and across them the rows add up: rows of
                // 100 x 20 and 140 x 25 need 140 x 45.
                if (ax == main)
                {
                    std::vector<double> e;
                    for (const Row& r : rs)
                        e.push_back(r.fixedLength);
                    S = maxOf(e);
                }
                else
                {
                    S = rs[0].fixedCross;
                    for (size_t k = 1; k < rs.size(); ++k)
                        S = S + rs[k].fixedCross;
                }
            }
            // Without rows, the last docked child is added to the sum on both axes, since it sits
            // in what the earlier ones left over. A left child 50 wide followed by a top child 100
            // wide needs 150, not 100.
            int lastDocked = -1;
            if (rs.empty())
                for (int c : a.children)
                    if (v[size_t(c)].shown && n[size_t(c)].placement >= 2 && n[size_t(c)].placement <= 6)
                        lastDocked = c;
            // Children that use up length along this axis are summed, while those lying across it
            // compete by their maximum: left and right children add widths, top and bottom ones
            // add heights.
            auto sideBySide = [ax](int32_t pl)
            { return pl == 2 || (ax == 0 ? (pl == 5 || pl == 6) : (pl == 3 || pl == 4)); };
            auto spanning = [ax](int32_t pl)
            { return ax == 0 ? (pl == 3 || pl == 4) : (pl == 5 || pl == 6); };
            auto term = [&](int c)
            {
                const uint32_t k = n[size_t(c)].kind[ax];
                const V& cv = v[size_t(c)];
                // Kinds 3 and 4 have no size yet in this pass, so their content and inner borders
                // stand in for it.
                if (k == 3 || k == 4) return cv.cw[ax] + cv.ib[kBefore[ax]] + cv.ib[kAfter[ax]];
                return ax == 0 ? cv.w : cv.h;
            };
            for (int c : a.children)
            {
                if (!v[size_t(c)].shown || !(sideBySide(n[size_t(c)].placement) || c == lastDocked)) continue;
                if (!fixedKind(n[size_t(c)].kind[ax])) continue;
                S = S + term(c) + v[size_t(c)].ob[kBefore[ax]] + v[size_t(c)].ob[kAfter[ax]];
            }
            // The sum then competes with each spanning child. A left child of 50 and a right one
            // of 60 need 110, so a top child of 100 does not widen the parent.
            std::vector<double> e{S};
            for (int c : a.children)
            {
                if (!v[size_t(c)].shown || !spanning(n[size_t(c)].placement)) continue;
                if (!fixedKind(n[size_t(c)].kind[ax])) continue;
                e.push_back(term(c) + v[size_t(c)].ob[kBefore[ax]] + v[size_t(c)].ob[kAfter[ax]]);
            }
            x.cw[ax] = maxOf(e);
        }
        // This has to come after the loop, because a compact size is built from the cw values just
        // stored.
        bottomUpSize(i);
    }

    // Places a child in its offered space: -1 at the near edge, 0 centred, 1 at the far edge. In a
    // space of 100, a child of 30 with borders 4 and 6 starts at 4, 34 or 64. The space and the
    // child's size have to be set before.
    double aligned(int c, int ax, int32_t align)
    {
        const V& cv = v[size_t(c)];
        double r = prPos(c, ax) + cv.ob[kBefore[ax]];
        if (align >= 0)
        {
            double d = prSize(c, ax) - outer(c, ax);
            if (align == 0) d = d * 0.5;
            r = r + d;
        }
        return refRound(r);
    }

    // Places the children of a node whose own position and size are final. Docked children go
    // first and eat into the content rectangle, inline rows share what remains, and overlays and
    // bars ignore both.
    void arrange(int i)
    {
        const SRefNode& a = n[size_t(i)];
        V& A = v[size_t(i)];
        int32_t inFlow = 0;
        for (int c : a.children)
            if (v[size_t(c)].shown && n[size_t(c)].placement >= 1 && n[size_t(c)].placement <= 6) ++inFlow;
        // Stored before any child is sized, because balanced children divide by it.
        A.inFlow = inFlow;
        double X, Y, W, H;
        if (!a.scrollable)
        {
            X = refRound(A.x + A.ib[1]);
            Y = refRound(A.y + A.ib[3]);
            W = refRound(A.w - A.ib[1] - A.ib[2]);
            H = refRound(A.h - A.ib[3] - A.ib[0]);
        }
        else
        {
            // The scrolled content rectangle is kept unrounded. With a width of 212, a bar of 12
            // and a ratio of 0.5 the content is 400 wide, and an offset of 0.25 starts it 100 to
            // the left.
            X = A.x - (A.w - A.scr[0]) * n[size_t(i)].off[0] / ratioOf(i, 0) + A.ib[1];
            Y = A.y - (A.h - A.scr[1]) * n[size_t(i)].off[1] / ratioOf(i, 1) + A.ib[3];
            W = (A.w - A.scr[0]) / ratioOf(i, 0) - A.ib[1] - A.ib[2];
            H = (A.h - A.scr[1]) / ratioOf(i, 1) - A.ib[3] - A.ib[0];
        }
        // Docked children.
        double runW = 0, runH = 0;
        int previous = -1;
        for (int c : a.children)
        {
            const int32_t pl = n[size_t(c)].placement;
            if (!v[size_t(c)].shown || pl < 2 || pl > 6) continue;
            auto cls = [](int32_t q) { return (q == 3 || q == 4) ? 0 : (q == 5 || q == 6) ? 1 : 2; };
            // A run goes on while the neighbour docks along the same axis and has the same kinds
            // for width and height. Hidden and inline children in between do not end it.
            const bool continues = previous >= 0 && cls(n[size_t(previous)].placement) == cls(pl) &&
                                   n[size_t(previous)].kind[0] == n[size_t(c)].kind[0] &&
                                   n[size_t(previous)].kind[1] == n[size_t(c)].kind[1];
            if (!continues)
            {
                // The sizing base is frozen at the start of a run. Three left children with a
                // ratio of 0.25 in 300 thus get 75 each, rather than shrinking shares of the rest.
                runW = W;
                runH = H;
            }
            previous = c;
            V& cv = v[size_t(c)];
            cv.prX = X;
            cv.prY = Y;
            cv.prW = W;
            cv.prH = H;
            cv.pw = runW;
            cv.ph = runH;
            sizeTopDown(c);
            // Left and right children ignore their horizontal alignment, and top and bottom ones
            // their vertical alignment, because the docking side settles that axis.
            if (pl == 5)
                cv.x = aligned(c, 0, -1);
            else if (pl == 6)
                cv.x = refRound(cv.prX + cv.ob[1] + (cv.prW - refRound(outer(c, 0))));
            else
                cv.x = aligned(c, 0, n[size_t(c)].align[0]);
            if (pl == 3)
                cv.y = aligned(c, 1, -1);
            else if (pl == 4)
                cv.y = refRound(cv.prY + cv.ob[3] + (cv.prH - refRound(outer(c, 1))));
            else
                cv.y = aligned(c, 1, n[size_t(c)].align[1]);
            // The remaining space is passed on with the docked strip cut off. Placement 2 matches
            // no branch below, so it takes nothing away and a later child is offered the same
            // space.
            X = cv.prX;
            Y = cv.prY;
            W = cv.prW;
            H = cv.prH;
            if (pl == 3)
            {
                Y = cv.prY + outer(c, 1);
                H = cv.prH - outer(c, 1);
            }
            else if (pl == 4)
                H = cv.prH - outer(c, 1);
            else if (pl == 5)
            {
                X = cv.prX + outer(c, 0);
                W = cv.prW - outer(c, 0);
            }
            else if (pl == 6)
                W = cv.prW - outer(c, 0);
        }
        // Inline rows.
        for (int c : a.children)
            if (v[size_t(c)].shown && n[size_t(c)].placement == 1)
            {
                // All inline children are sized before rows() runs, as the row lengths and heights
                // are sums and maxima of these sizes.
                v[size_t(c)].pw = W;
                v[size_t(c)].ph = H;
                sizeTopDown(c);
            }
        const std::vector<Row> rs = rows(i);
        const int main = a.inlineVertical ? 1 : 0, cross = 1 - main;
        const double C[2] = {X, Y}, S[2] = {W, H};
        int prev = -1;
        const Row* prevRow = nullptr;
        for (const Row& r : rs)
        {
            double top, band;
            if (prev < 0)
            {
                double off = 0;
                // The space left by all rows together moves the whole block: rows of 30 and 50 in
                // 200 leave 120, so the block starts 60 down when centred and 120 down at the far
                // end.
                if (a.inlineAlign[cross] >= 0)
                {
                    off = S[cross];
                    for (const Row& q : rs)
                        off = off - q.cross;
                    if (a.inlineAlign[cross] == 0) off = refRound(off * 0.5);
                }
                top = C[cross] + off;
                band = S[cross];
            }
            else
            {
                // A later row starts where the previous one ended, read back from the space stored
                // with the last shown child of that row.
                top = prPos(prev, cross) + prevRow->cross;
                band = prSize(prev, cross) - prevRow->cross;
            }
            int pc = -1;
            for (int k = r.first; k <= r.last; ++k)
            {
                const int c = a.children[size_t(k)];
                if (!v[size_t(c)].shown || n[size_t(c)].placement != 1) continue;
                V& cv = v[size_t(c)];
                prPos(c, main) = C[main];
                prPos(c, cross) = top;
                prSize(c, main) = S[main];
                prSize(c, cross) = band;
                if (pc < 0)
                {
                    double q = C[main];
                    if (a.inlineAlign[main] >= 0)
                    {
                        // The spare length of the row is put before its first child. The others
                        // then chain from the rounded position of their left or upper neighbour,
                        // so no gaps arise from separate rounding.
                        double d = S[main] - r.length;
                        if (a.inlineAlign[main] == 0) d = d * 0.5;
                        q = q + d;
                    }
                    pos(c, main) = refRound(q + cv.ob[kBefore[main]]);
                }
                else
                    pos(c, main) = refRound(pos(pc, main) + size(pc, main) + v[size_t(pc)].ob[kAfter[main]] +
                                            cv.ob[kBefore[main]]);
                double q = top + cv.ob[kBefore[cross]];
                // Across the row a child is aligned within the thickness of that row, not within
                // the whole remaining band.
                if (n[size_t(c)].align[cross] >= 0)
                {
                    double d = r.cross - outer(c, cross);
                    if (n[size_t(c)].align[cross] == 0) d = d * 0.5;
                    q = q + d;
                }
                pos(c, cross) = refRound(q);
                pc = c;
            }
            prev = pc;
            prevRow = &r;
        }
        // Overlays and scroller bars over the content without the inner borders.
        if (!a.scrollable)
        {
            X = refRound(A.x);
            Y = refRound(A.y);
            W = refRound(A.w);
            H = refRound(A.h);
        }
        else
        {
            // For a scrollable parent this is the shifted content, so overlays scroll along with
            // it.
            X = A.x - (A.w - A.scr[0]) * n[size_t(i)].off[0] / ratioOf(i, 0);
            Y = A.y - (A.h - A.scr[1]) * n[size_t(i)].off[1] / ratioOf(i, 1);
            W = (A.w - A.scr[0]) / ratioOf(i, 0);
            H = (A.h - A.scr[1]) / ratioOf(i, 1);
        }
        const V& R = v[0];
        for (int c : a.children)
        {
            const int32_t pl = n[size_t(c)].placement;
            if (!v[size_t(c)].shown || pl < 7 || pl > 12) continue;
            V& cv = v[size_t(c)];
            if (pl == 7)
            {
                cv.prX = X;
                cv.prY = Y;
                cv.prW = cv.pw = W;
                cv.prH = cv.ph = H;
            }
            else if (pl == 8 || pl == 9)
            {
                // Placements 8 and 9 take the root's rectangle as their space, however deep in the
                // tree they stand.
                cv.prX = R.x;
                cv.prY = R.y;
                cv.prW = cv.pw = R.w;
                cv.prH = cv.ph = R.h;
            }
            else
            {
                cv.prX = A.x;
                cv.prY = A.y;
                // Each bar stops short of the corner by the thickness of the other one, and both
                // are measured from the area itself, so they stay put while the content scrolls.
                cv.prW = cv.pw = pl == 10 ? A.w - A.scr[0] : A.w;
                cv.prH = cv.ph = pl == 11 ? A.h - A.scr[1] : A.h;
            }
            sizeTopDown(c);
            if (pl == 9)
            {
                // Placement 9 copies the root's rectangle outright and overrides the size that was
                // just computed.
                cv.x = R.x;
                cv.y = R.y;
                cv.w = R.w;
                cv.h = R.h;
            }
            else if (pl <= 8)
            {
                // Overlays are offset by their left and top borders alone; their alignment is not
                // used and the position is not rounded.
                cv.x = cv.prX + cv.ob[1];
                cv.y = cv.prY + cv.ob[3];
            }
            else
            {
                // The horizontal bar lies at the bottom left, the vertical one at the top right,
                // and the corner piece at the bottom right.
                cv.x = pl == 10 ? cv.prX : cv.prX + cv.prW - cv.w;
                cv.y = pl == 11 ? cv.prY : cv.prY + cv.prH - cv.h;
            }
        }
        // The recursion comes last because a child needs its final position and size before it can
        // place its own children. Hidden subtrees are left out.
        for (int c : a.children)
            if (v[size_t(c)].shown) arrange(c);
    }

    double ratioOf(int i, int ax) const { return n[size_t(i)].ratio[ax]; }

    static bool empty(const SViewAreaRect& r) { return r.width < 0.00001 || r.height < 0.00001; }
    static void intersect(SViewAreaRect& r, const SViewAreaRect& q)
    {
        // A rectangle that is already empty stays as it is. When nothing overlaps, the position is
        // kept and just the size becomes 0.
        if (empty(r)) return;
        const double l = std::fmax(r.x, q.x), t = std::fmax(r.y, q.y);
        const double w = std::fmin(r.x + r.width, q.x + q.width) - l;
        const double h = std::fmin(r.y + r.height, q.y + q.height) - t;
        if (!(w > 0) || !(h > 0))
        {
            r.width = 0;
            r.height = 0;
            return;
        }
        r = {l, t, w, h};
    }
    void byParent(int i, SViewAreaRect& c, const V& P, int parentIndex)
    {
        // The clip of a scrollable area leaves out the strips of its bars, so a bar cut by it
        // would vanish. With a width of 212 and a bar of 12 the clip is 200 wide, and it is
        // widened back to 212 for the bar.
        if (v[size_t(i)].scrollerBar && n[size_t(parentIndex)].scrollable)
        {
            SViewAreaRect pc = P.clip;
            pc.width += P.scr[0];
            pc.height += P.scr[1];
            intersect(c, pc);
            return;
        }
        SViewAreaRect content = P.total;
        // Ordinary children are cut at the inner borders of the parent, while an overlay may cover
        // them. In both cases the parent's own clip follows.
        if (n[size_t(i)].placement != 7)
            content = {content.x + P.ib[1], content.y + P.ib[3], content.width - P.ib[1] - P.ib[2],
                       content.height - P.ib[3] - P.ib[0]};
        intersect(c, content);
        intersect(c, P.clip);
    }
    void clipAncestors(int i, SViewAreaRect& c, int32_t level)
    {
        // Placement 8 leaves the chain of ancestors: once the node or one of its ancestors has it,
        // just the root's clip still counts.
        if (n[size_t(i)].placement == 8)
        {
            intersect(c, v[0].clip);
            return;
        }
        const int pi = n[size_t(i)].parent;
        if (pi < 0) return;
        // The level drops by one per step, so with level 1 the parent is skipped and the
        // grandparent already cuts.
        if (level <= 0) byParent(i, c, v[size_t(pi)], pi);
        clipAncestors(pi, c, level - 1);
    }
    void clipScroll(int i, SViewAreaRect& c)
    {
        if (n[size_t(i)].placement == 8)
        {
            intersect(c, v[0].clip);
            return;
        }
        const int pi = n[size_t(i)].parent;
        if (pi < 0) return;
        // The walk goes all the way up but applies scrollable parents alone, so plain containers
        // on the way do not cut.
        if (n[size_t(pi)].scrollable) byParent(i, c, v[size_t(pi)], pi);
        clipScroll(pi, c);
    }
    void rects(int i)
    {
        V& a = v[size_t(i)];
        const SRefNode& s0 = n[size_t(i)];
        SRefResult& out = result[size_t(i)];
        out.shown = a.shown;
        if (!a.shown) return;
        SViewAreaRect c{a.x, a.y, a.w, a.h}, t = c;
        if (s0.scrollable)
        {
            // For a scrollable area the two rectangles part: the clip is the visible part without
            // the bars, and the total is the whole content at its scroll offset.
            c = {a.x, a.y, a.w - a.scr[0], a.h - a.scr[1]};
            const double cw = (a.w - a.scr[0]) / s0.ratio[0], ch = (a.h - a.scr[1]) / s0.ratio[1];
            t = {a.x - s0.off[0] * cw, a.y - s0.off[1] * ch, cw, ch};
        }
        for (SViewAreaRect* r : {&c, &t})
        {
            // Spread widens both rectangles outwards on each side, but an empty one is not grown,
            // so an area without size does not become visible through it.
            if (empty(*r)) continue;
            const double l = refRound(s0.spread[1] * s), tp = refRound(s0.spread[3] * s);
            const double rt = refRound(s0.spread[2] * s), b = refRound(s0.spread[0] * s);
            r->x -= l;
            r->y -= tp;
            r->width += l + rt;
            r->height += tp + b;
        }
        if (s0.unclip == -1)
            clipScroll(i, c);
        else if (s0.unclip == -2)
            intersect(c, v[0].clip);
        else
            clipAncestors(i, c, s0.unclip);
        // Kept in the working record as well, because the children's clipping reads it from there.
        a.total = t;
        a.clip = c;
        out.total = t;
        out.clip = c;
    }
};

/// Applies one node's settings to its area (the tree is built at window scale 1).
inline void applySettings(CViewArea* a, const SRefNode& d, CViewArea* matchArea)
{
    // The root gets no placement from here; its position comes from having no parent.
    if (d.parent >= 0)
    {
        if (d.placement == CViewArea::kMatch) a->setMatchArea(matchArea);
        a->setPlacement(d.placement);
    }
    a->setInnerBorderBottom(d.ib[0]);
    a->setInnerBorderLeft(d.ib[1]);
    a->setInnerBorderRight(d.ib[2]);
    a->setInnerBorderTop(d.ib[3]);
    a->setOuterBorderBottom(d.ob[0]);
    a->setOuterBorderLeft(d.ob[1]);
    a->setOuterBorderRight(d.ob[2]);
    a->setOuterBorderTop(d.ob[3]);
    // Optional settings are passed on only when they differ from not given, which is 0 for spread
    // and a negative number for the sizes below.
    if (d.spread[0] != 0) a->setSpreadBottom(d.spread[0]);
    if (d.spread[1] != 0) a->setSpreadLeft(d.spread[1]);
    if (d.spread[2] != 0) a->setSpreadRight(d.spread[2]);
    if (d.spread[3] != 0) a->setSpreadTop(d.spread[3]);
    if (d.compact[0] >= 0) a->setCompactWidth(d.compact[0]);
    if (d.compact[1] >= 0) a->setCompactHeight(d.compact[1]);
    if (d.minV[0] >= 0) a->setMinWidth(d.minV[0]);
    if (d.minV[1] >= 0) a->setMinHeight(d.minV[1]);
    if (d.maxV[0] >= 0) a->setMaxWidth(d.maxV[0]);
    if (d.maxV[1] >= 0) a->setMaxHeight(d.maxV[1]);
    for (int ax = 0; ax < 2; ++ax)
    {
        // Used by kinds 3, 5 and 6. Kind 0 calls no setter and leaves the area's own default in
        // place.
        const double k = d.kindValue[ax];
        switch (d.kind[ax])
        {
        case 1:
            ax == 0 ? a->setWidthBalanced() : a->setHeightBalanced();
            break;
        case 2:
            ax == 0 ? a->setWidthCompact() : a->setHeightCompact();
            break;
        case 3:
            ax == 0 ? a->setWidthCompactFactor(k) : a->setHeightCompactFactor(k);
            break;
        case 4:
            ax == 0 ? a->setWidthFullSimple() : a->setHeightFullSimple();
            break;
        case 5:
            ax == 0 ? a->setWidth(k) : a->setHeight(k);
            break;
        case 6:
            ax == 0 ? a->setWidthRatio(k) : a->setHeightRatio(k);
            break;
        default:
            break;
        }
    }
    // The setter is called only on a difference, so an area that already has the wanted value is
    // left untouched. The same holds for the other compared settings.
    if (d.align[0] != a->alignmentH()) a->setAlignmentH(d.align[0]);
    if (d.align[1] != a->alignmentV()) a->setAlignmentV(d.align[1]);
    if (d.inlineAlign[0] != a->inlineAlignmentH()) a->setInlineAlignmentH(d.inlineAlign[0]);
    if (d.inlineAlign[1] != a->inlineAlignmentV()) a->setInlineAlignmentV(d.inlineAlign[1]);
    if (d.inlineVertical != a->inlineVertical()) a->setInlineVertical(d.inlineVertical);
    if (d.newInlineRow != a->newInlineRow()) a->setNewInlineRow(d.newInlineRow);
    if (d.scrollable)
    {
        a->setScrollerWidth(d.scroller[0]);
        a->setScrollerHeight(d.scroller[1]);
        a->setRatioX(d.ratio[0]);
        a->setRatioY(d.ratio[1]);
        a->setOffsetX(d.off[0]);
        a->setOffsetY(d.off[1]);
    }
    if (d.unclip != a->unclipLevel()) a->setUnclipLevel(d.unclip);
    if (d.visible != a->isVisible()) a->setVisible(d.visible);
}

// count includes the root. maxChildren has to be at least 1 when more than one node is wanted, or
// the loop in makeRandomTree finds no parent with room.
struct SRandomTreeOptions
{
    int count = 60;
    int maxChildren = 6;
};

/// A random tree of settings: every placement kind, size kinds, borders, alignments, scrollers,
/// unclip levels. Lengths are whole numbers and factors come from short lists, so constants are
/// never shared by accident of closeness. Sizes that would depend on themselves (a compact parent
/// measuring children sized by the space it gives) are left out: inline children take balanced,
/// compact, fixed or ratio sizes only.
inline std::vector<SRefNode> makeRandomTree(uint32_t seed, const SRandomTreeOptions& o = {})
{
    // The output of mt19937 is fixed by the standard, and a plain remainder is used instead of a
    // library distribution, so a seed gives the same tree everywhere. An added or removed pick
    // shifts all later values and changes the trees behind existing seeds.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    std::vector<SRefNode> t(1);
    SRefNode& r = t[0];
    r.placement = CViewArea::kFull;
    r.kind[0] = r.kind[1] = 5;
    r.kindValue[0] = 200 + pick(400);
    r.kindValue[1] = 150 + pick(300);
    r.ib[1] = pick(5);
    r.ib[3] = pick(5);
    r.inlineAlign[0] = pick(3) - 1;
    r.inlineAlign[1] = pick(3) - 1;
    const double factors[] = {0.5, 1, 1.5};
    const double ratios[] = {0.25, 0.5, 0.75, 1};
    while (int(t.size()) < o.count)
    {
        const int parent = pick(int(t.size()));
        if (int(t[size_t(parent)].children.size()) >= o.maxChildren) continue;
        // This reference points into t and becomes invalid at the push_back below, so it may be
        // used only before that.
        const SRefNode& P = t[size_t(parent)];
        SRefNode d;
        d.parent = parent;
        const int pl = pick(100);
        // Out of 100 draws, 35 give inline, 40 a docked placement, 9 an overlay, 4 a window
        // overlay, 3 a match and 9 a bar.
        d.placement = pl < 35   ? CViewArea::kInline
                      : pl < 75 ? 2 + pick(5)
                      : pl < 84 ? CViewArea::kOverlay
                      : pl < 88 ? CViewArea::kWindowOverlay
                      : pl < 91 ? CViewArea::kMatch
                                : 10 + pick(3);
        // Bars need a scrollable parent, so elsewhere they become plain overlays.
        if (d.placement >= 10 && !P.scrollable) d.placement = CViewArea::kOverlay;
        d.scrollable = pick(8) == 0;
        for (int ax = 0; ax < 2; ++ax)
        {
            const bool inl = d.placement == CViewArea::kInline;
            static const uint32_t inlineKinds[] = {1, 2, 5, 5, 6};
            uint32_t k = inl ? inlineKinds[pick(5)] : uint32_t(1 + pick(6));
            if (pick(20) == 0) k = 0;
            d.kind[ax] = k;
            d.kindValue[ax] = k == 5   ? 5 + pick(120)
                              : k == 3 ? factors[pick(3)]
                              : k == 6 ? ratios[pick(4)]
                                       : 0;
            // The two limits are drawn independently, so a minimum of 35 can meet a maximum of 25;
            // the reference then settles on 25.
            if (pick(6) == 0) d.minV[ax] = pick(40);
            if (pick(8) == 0) d.maxV[ax] = 20 + pick(200);
            if (pick(5) == 0 && k != 0) d.compact[ax] = pick(80);
            d.align[ax] = pick(3) - 1;
            d.inlineAlign[ax] = pick(3) - 1;
            if (d.scrollable)
            {
                d.off[ax] = pick(3) * 0.25;
                // The list of ratios holds no 0, which the division in the layout relies on.
                d.ratio[ax] = ratios[pick(4)];
                d.scroller[ax] = pick(2) * 8;
            }
        }
        for (int k = 0; k < 4; ++k)
        {
            if (pick(3) == 0) d.ib[k] = pick(5);
            if (pick(3) == 0) d.ob[k] = pick(5);
            if (pick(25) == 0) d.spread[k] = pick(4);
        }
        d.inlineVertical = pick(4) == 0;
        d.newInlineRow = pick(5) == 0;
        d.visible = pick(12) != 0;
        static const int32_t unclips[] = {0, 0, 0, 0, 1, 2, -1, -2};
        d.unclip = unclips[pick(8)];
        t.push_back(d);
        t[size_t(parent)].children.push_back(int(t.size()) - 1);
    }
    return t;
}

/// Builds the engine's areas for a tree of settings at window scale 1 (children after parents).
template <class Add> void buildAreas(const std::vector<SRefNode>& t, std::vector<CViewArea*>& areas, Add add)
{
    areas.clear();
    for (size_t i = 0; i < t.size(); ++i)
    {
        // Areas are stored in node order, so a parent is found by its index and has to be built
        // already. The first area also serves as the match area for the rest of the tree.
        areas.push_back(add(t[i].parent >= 0 ? areas[size_t(t[i].parent)] : nullptr, t[i].scrollable));
        applySettings(areas.back(), t[i], areas[0]);
    }
}

} // namespace qrv::test
