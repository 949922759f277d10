#pragma once
// Small named trees of settings: the docking order, runs, inline rows, scrolled content and a random
// tree. The tests check them against the reference layout; the shots draw them.
#include <string>
#include <utility>
#include <vector>

#include "LayoutReference.h"

namespace qrv::test
{

struct SLayoutExample
{
    std::string name;
    std::vector<SRefNode> nodes;
};

class CExampleBuilder
{
public:
    CExampleBuilder(double w, double h)
    {
        t.resize(1);
        t[0].placement = CViewArea::kFull;
        t[0].kind[0] = t[0].kind[1] = CViewArea::kSizeFixed;
        t[0].kindValue[0] = w;
        t[0].kindValue[1] = h;
    }
    SRefNode& node(int i) { return t[size_t(i)]; }
    int add(int parent, int32_t placement, double w, double h)
    {
        SRefNode d;
        d.parent = parent;
        d.placement = placement;
        if (w >= 0)
        {
            d.kind[0] = CViewArea::kSizeFixed;
            d.kindValue[0] = w;
        }
        if (h >= 0)
        {
            d.kind[1] = CViewArea::kSizeFixed;
            d.kindValue[1] = h;
        }
        t.push_back(d);
        t[size_t(parent)].children.push_back(int(t.size()) - 1);
        return int(t.size()) - 1;
    }
    std::vector<SRefNode> t;
};

inline std::vector<SLayoutExample> layoutExamples()
{
    std::vector<SLayoutExample> out;
    {
        // Top, left, right, bottom, full in this order.
        CExampleBuilder b(400, 300);
        b.add(0, CViewArea::kTop, 100, 20);
        b.add(0, CViewArea::kLeft, 50, 40);
        b.add(0, CViewArea::kRight, 60, 40);
        b.add(0, CViewArea::kBottom, 100, 30);
        b.add(0, CViewArea::kFull, 50, 50);
        out.push_back({"docking", b.t});
    }
    {
        // Three left children of one run share the free width; a fourth of another kind starts a new run.
        CExampleBuilder b(300, 120);
        for (int i = 0; i < 3; ++i)
        {
            const int c = b.add(0, CViewArea::kLeft, -1, 60);
            b.node(c).kind[0] = CViewArea::kSizeRatio;
            b.node(c).kindValue[0] = 0.25;
        }
        b.add(0, CViewArea::kLeft, 40, 100);
        const int t1 = b.add(0, CViewArea::kTop, 50, 10);
        (void)t1;
        out.push_back({"runs", b.t});
    }
    {
        // Inline rows under each alignment, split by a new-row mark, with a hidden child and a top child.
        CExampleBuilder b(320, 240);
        for (int a = -1; a <= 1; ++a)
        {
            const int band = b.add(0, CViewArea::kTop, -1, 70);
            b.node(band).kind[0] = CViewArea::kSizeFullSimple;
            b.node(band).inlineAlign[0] = a;
            b.node(band).inlineAlign[1] = a;
            b.node(band).ob[0] = 4;
            b.node(band).ib[1] = b.node(band).ib[2] = 6;
            const int x = b.add(band, CViewArea::kInline, 30, 20);
            b.add(band, CViewArea::kInline, 50, 12);
            const int hidden = b.add(band, CViewArea::kInline, 40, 10);
            b.node(hidden).newInlineRow = true;
            b.node(hidden).visible = false;
            const int low = b.add(band, CViewArea::kInline, 60, 25);
            b.node(low).align[1] = 1;
            b.node(x).ob[2] = 5;
        }
        out.push_back({"inline", b.t});
    }
    {
        // A scroll area: content scrolled by offsets, scroller bars along its edges, an overlay child.
        CExampleBuilder b(300, 220);
        const int s = b.add(0, CViewArea::kFull, 200, 150);
        SRefNode& sn = b.node(s);
        sn.scrollable = true;
        sn.ratio[0] = 0.5;
        sn.ratio[1] = 0.4;
        sn.off[0] = 0.25;
        sn.off[1] = 0.5;
        sn.scroller[0] = 12;
        sn.scroller[1] = 12;
        for (int i = 0; i < 6; ++i)
            b.add(s, CViewArea::kInline, 70, 60);
        b.add(s, CViewArea::kScrollerH, 60, 12);
        b.add(s, CViewArea::kScrollerV, 12, 50);
        b.add(s, CViewArea::kScrollerP, 12, 12);
        const int ov = b.add(0, CViewArea::kOverlay, 60, 30);
        b.node(ov).ob[1] = 10;
        b.node(ov).ob[3] = 10;
        out.push_back({"scroll", b.t});
    }
    out.push_back({"random", makeRandomTree(7)});
    return out;
}

} // namespace qrv::test
