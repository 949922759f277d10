#pragma once
// The geometry node of one view. Its variables are values of the window's CViewAreaGraph, its
// settings become programs over them, and CViewArea::update turns queued work into total and clip
// rectangles reported to the owner. The root area owns the graph and the scale record; every other
// area shares them. Areas never own their children. Main thread only.
#include <cstdint>
#include <utility>

#include "Core/CError.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qrv
{

/// Scales of one window: pixel scale, its inverse, window scale, its inverse.
struct SViewAreaScale
{
    double pixelScale = 1.0;
    double pixelScaleInv = 1.0;
    double windowScale = 1.0;
    double windowScaleInv = 1.0;
};

/// One inline row (a column in a vertical flow): its children range and four values owned by the area.
struct SViewAreaInlineRow
{
    int32_t first = 0;
    int32_t last = 0;
    int32_t length = -1;
    int32_t cross = -1;
    int32_t fixedLength = -1;
    int32_t fixedCross = -1;
};

class CViewArea : public CCheckedObject
{
public:
    // Variable indices.
    enum : int
    {
        kX = 0,
        kY = 1,
        kW = 2,
        kH = 3,
        kIbB = 4,
        kIbL = 5,
        kIbR = 6,
        kIbT = 7,
        kObB = 8,
        kObL = 9,
        kObR = 10,
        kObT = 11,
        kInFlowCount = 12,
        kCompactW = 13,
        kCompactH = 14,
        kMinW = 15,
        kMinH = 16,
        kMaxW = 17,
        kMaxH = 18,
        kPrX = 19,
        kPrY = 20,
        kPrW = 21,
        kPrH = 22,
        kPw = 23,
        kPh = 24,
        kOffX = 25,
        kOffY = 26,
        kRatioX = 27,
        kRatioY = 28,
        kScrW = 29,
        kScrH = 30,
        kVarCount = 25,
        kScrollVarCount = 31,
    };
    // Placement kinds.
    enum : int32_t
    {
        kInline = 1,
        kFull = 2,
        kTop = 3,
        kBottom = 4,
        kLeft = 5,
        kRight = 6,
        kOverlay = 7,
        kWindowOverlay = 8,
        kMatch = 9,
        kScrollerH = 10,
        kScrollerV = 11,
        kScrollerP = 12,
    };
    // Size kinds.
    enum : uint32_t
    {
        kSizeBalanced = 1,
        kSizeCompact = 2,
        kSizeCompactFactor = 3,
        kSizeFullSimple = 4,
        kSizeFixed = 5,
        kSizeRatio = 6,
    };
    /// Passes of one update before it stops and leaves the remaining work queued: an owner whose
    /// measured content keeps changing must not freeze the window.
    static constexpr int kMaxUpdatePasses = 64;

    CViewArea(CViewAreaUpdateHandler* owner, CViewArea* parent, bool scrollable);
    ~CViewArea() override;
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // Settings.
    void setVariable(int index, bool rounded, bool windowPixels, double v);
    void setInnerBorderBottom(double v) { setVariable(kIbB, true, false, v); }
    void setInnerBorderLeft(double v) { setVariable(kIbL, true, false, v); }
    void setInnerBorderRight(double v) { setVariable(kIbR, true, false, v); }
    void setInnerBorderTop(double v) { setVariable(kIbT, true, false, v); }
    void setOuterBorderBottom(double v) { setVariable(kObB, true, true, v); }
    void setOuterBorderLeft(double v) { setVariable(kObL, true, true, v); }
    void setOuterBorderRight(double v) { setVariable(kObR, true, true, v); }
    void setOuterBorderTop(double v) { setVariable(kObT, true, true, v); }
    void setCompactWidth(double v);
    void setCompactHeight(double v);
    void setScrollerWidth(double v);
    void setScrollerHeight(double v);
    void setOffsetX(double v);
    void setOffsetY(double v);
    void setRatioX(double v);
    void setRatioY(double v);
    void setMinRatioX(double v);
    void setMinRatioY(double v);
    void setAlignmentH(int32_t v);
    void setAlignmentV(int32_t v);
    void setInlineAlignmentH(int32_t v);
    void setInlineAlignmentV(int32_t v);
    void setInlineVertical(bool v);
    void setNewInlineRow(bool v);
    void setPlacement(int32_t kind);
    /// The area a match placement follows; cleared by itself when that area goes away.
    void setMatchArea(CViewArea* area);
    CViewArea* matchArea() const { return m_matchArea; }
    void setVisible(bool v);
    void setOpaqueBorder(bool opaque, double left, double top, double right, double bottom);
    void setSpreadBottom(double v);
    void setSpreadLeft(double v);
    void setSpreadRight(double v);
    void setSpreadTop(double v);
    void setUnclipLevel(int32_t level);
    /// Flags the area so that the next update hands its rectangles to the owner even when they did
    /// not move, and queues it for arrange.
    void requestRectUpdate();
    void setWindowScale(double windowScale, double pixelScale);

    // Size kinds.
    void setWidthBalanced() { sizeBalanced(0); }
    void setHeightBalanced() { sizeBalanced(1); }
    void setWidthCompact() { sizeCompact(0); }
    void setHeightCompact() { sizeCompact(1); }
    void setWidthCompactFactor(double f) { sizeCompactFactor(0, f); }
    void setHeightCompactFactor(double f) { sizeCompactFactor(1, f); }
    void setWidthFullSimple() { sizeFullSimple(0); }
    void setHeightFullSimple() { sizeFullSimple(1); }
    void setWidth(double v) { sizeFixed(0, v); }
    void setHeight(double v) { sizeFixed(1, v); }
    void setWidthRatio(double r) { sizeRatio(0, r); }
    void setHeightRatio(double r) { sizeRatio(1, r); }
    void setMinWidthBalanced() { minBalanced(0); }
    void setMinHeightBalanced() { minBalanced(1); }
    void setMinWidthCompact() { minCompact(0); }
    void setMinHeightCompact() { minCompact(1); }
    void setMinWidth(double v) { minMaxFixed(0, false, v); }
    void setMinHeight(double v) { minMaxFixed(1, false, v); }
    void setMinWidthRatio(double r) { minMaxRatio(0, false, r); }
    void setMinHeightRatio(double r) { minMaxRatio(1, false, r); }
    void setMaxWidth(double v) { minMaxFixed(0, true, v); }
    void setMaxHeight(double v) { minMaxFixed(1, true, v); }
    void setMaxWidthRatio(double r) { minMaxRatio(0, true, r); }
    void setMaxHeightRatio(double r) { minMaxRatio(1, true, r); }

    /// Moves the rectangle inward by the opaque border at the current window scale.
    void applyOpaqueBorder(SViewAreaRect& r) const;
    void printDebugInfo(const CString& indent) const;

    /// Brings the whole window's layout up to date.
    CError* update();

    // Reading.
    double var(int i) const { return *m_ptr[i]; }
    int32_t varIndex(int i) const { return m_var[i]; }
    int varCount() const { return m_scrollable ? kScrollVarCount : kVarCount; }
    CViewAreaGraph* graph() const { return m_graph; }
    CViewArea* parent() const { return m_parent; }
    CViewArea* root() const { return m_root; }
    uint32_t childCount() const { return m_children.size(); }
    CViewArea* child(uint32_t i) const { return m_children[i]; }
    CViewAreaUpdateHandler* owner() const { return m_owner; }
    SViewAreaScale* scale() const { return m_scale; }
    const SViewAreaRect& totalRect() const { return m_total; }
    const SViewAreaRect& clipRect() const { return m_clip; }
    int32_t placement() const { return m_placement; }
    bool isScrollable() const { return m_scrollable; }
    bool isShown() const { return m_shown; }
    bool isVisible() const { return m_visible; }
    bool isScrollerBar() const { return m_scrollerBar; }
    bool hasOpaqueBorder() const { return m_opaque; }
    bool autoCompactWidth() const { return m_autoCompact[0]; }
    bool autoCompactHeight() const { return m_autoCompact[1]; }
    uint32_t widthKind() const { return m_sizeKind[0]; }
    uint32_t heightKind() const { return m_sizeKind[1]; }
    uint32_t minWidthKind() const { return m_minKind[0]; }
    uint32_t minHeightKind() const { return m_minKind[1]; }
    uint32_t maxWidthKind() const { return m_maxKind[0]; }
    uint32_t maxHeightKind() const { return m_maxKind[1]; }
    double minRatioX() const { return m_minRatio[0]; }
    double minRatioY() const { return m_minRatio[1]; }
    int32_t alignmentH() const { return m_align[0]; }
    int32_t alignmentV() const { return m_align[1]; }
    int32_t inlineAlignmentH() const { return m_inlineAlign[0]; }
    int32_t inlineAlignmentV() const { return m_inlineAlign[1]; }
    bool inlineVertical() const { return m_inlineVertical; }
    bool newInlineRow() const { return m_newInlineRow; }
    int32_t unclipLevel() const { return m_unclipLevel; }
    bool forceRectUpdate() const { return m_forceRectUpdate; }
    const double* spread() const { return m_spread; }
    int32_t windowScaleIndex() const { return m_windowScaleIndex; }
    int32_t pixelScaleIndex() const { return m_pixelScaleIndex; }
    double windowScale() const { return *m_windowScalePtr; }
    double pixelScale() const { return *m_pixelScalePtr; }
    uint32_t inlineRowCount() const { return m_rows.size(); }
    const SViewAreaInlineRow& inlineRow(uint32_t i) const { return m_rows[i]; }
    bool waitsInBatch(int which) const { return m_batch[which] != nullptr; }

private:
    friend class CViewAreaGraph;

    // Size programs.
    void sizeBalanced(int axis);
    void sizeCompact(int axis);
    void sizeCompactFactor(int axis, double f);
    void sizeFullSimple(int axis);
    void sizeFixed(int axis, double v);
    void sizeRatio(int axis, double r);
    /// The parent's rows and docking groups are built from its children's kinds.
    void setSizeKind(int axis, uint32_t kind);
    void minBalanced(int axis);
    void minCompact(int axis);
    void minMaxFixed(int axis, bool max, double v);
    void minMaxRatio(int axis, bool max, double r);
    void clampRoundWords(CViewAreaProgram& p, int axis) const;

    void queueSelf();
    void queueParent();
    void updateShown();
    void setConstantVar(int i, double v) { m_graph->setConstant(m_var[i], v); }

    // Layout pass.
    /// The content space programs (x, y, width, height) are scratch of this call, kept by the caller
    /// for their heap blocks.
    void arrangeChildren(CViewAreaProgram (&content)[4]);
    void buildInlineRows();
    /// Builds one row's programs in the given four, which are cleared first and left with their heap
    /// blocks for the next row.
    void addInlineRow(int32_t first, int32_t last, CViewAreaProgram (&scratch)[4]);
    void buildCompactSize(int axis);
    bool appendRowsSum(CViewAreaProgram& p, bool fixed);
    bool appendRowsMax(CViewAreaProgram& p, bool fixed);
    void buildContentSpace(CViewAreaProgram (&content)[4], bool withInnerBorders);
    void resetChildPlacements();
    void placeInlineRows(CViewAreaProgram (&content)[4]);
    void appendRowBlockOffset(CViewAreaProgram& p, const CViewAreaProgram (&content)[4]);
    void placeDockedChildren(CViewAreaProgram (&content)[4]);
    void placeOverlayChildren(CViewAreaProgram (&content)[4]);
    void setVarProgram(int i, const CViewAreaProgram& p)
    {
        if ((kPlacementVars >> i) & 1) m_placementSet = true;
        m_graph->setProgram(m_var[i], p);
    }
    void setVarProgram(int i, CViewAreaProgram&& p)
    {
        if ((kPlacementVars >> i) & 1) m_placementSet = true;
        m_graph->setProgram(m_var[i], std::move(p));
    }
    /// Sets a placement variable that only copies the given words; a copy of one value reads that
    /// value in place: nothing in the layout reads an inline child's placement but var().
    void placeAt(int i, const CViewAreaProgram& p)
    {
        if (p.size() == 2 && p[0] == kOpValue)
        {
            m_placementSet = true;
            m_ptr[i] = m_graph->valueAddress(int32_t(p[1]));
        }
        else
            setVarProgram(i, p);
    }
    /// The same for the placement size along an axis, which the area's own size programs of some
    /// kinds read: those keep a program for it.
    void placeSizeAt(int axis, const CViewAreaProgram& p)
    {
        if (readsPlacementSize(axis))
            setVarProgram(kPw + axis, p);
        else
            placeAt(kPw + axis, p);
    }
    bool readsPlacementSize(int axis) const
    {
        constexpr uint32_t kReading =
            1u << kSizeBalanced | 1u << kSizeCompactFactor | 1u << kSizeFullSimple | 1u << kSizeRatio;
        return (kReading >> (m_sizeKind[axis] & 31) & 1) != 0 || m_minKind[axis] == kSizeBalanced ||
               m_minKind[axis] == kSizeRatio || m_maxKind[axis] == kSizeRatio;
    }
    /// The placement size along an axis for a program of the area to read: one read in place so far
    /// gets its copy program back first.
    int32_t placementSizeVar(int axis);
    /// Turns an expression that several children's programs would repeat into a value of this area's
    /// layout pass, and the words into one read of it. Short words stay as they are.
    void share(CViewAreaProgram& words);
    void freeShared();
    // The variables a parent's layout pass sets, and resetChildPlacements clears.
    static constexpr uint32_t kPlacementVars =
        1u << kX | 1u << kY | 1u << kPrX | 1u << kPrY | 1u << kPrW | 1u << kPrH | 1u << kPw | 1u << kPh;

    // Update.
    CError* updatePass(bool& again);
    CError* updateRects(CViewArea* area);
    CError* clipToAncestors(SViewAreaRect& c, int32_t level, bool& done);
    CError* clipToScrollAncestors(SViewAreaRect& c, bool& done);
    void takeFromBatch(int which);
    void queueDescendantsForClip();
    static void requeueBatch(CViewAreaGraph* graph, SViewAreaQueue* batch, int which);

    // Members in the order of use. An update reads the first ones of every area (queue marks, batch,
    // rectangles, the children count, then the position and border pointers), a parent's layout pass the
    // variables and kinds after them; leaves seldom read the rest. A first layout misses on each line.
    CViewArea* m_parent = nullptr;
    CViewAreaUpdateHandler* m_owner = nullptr;
    int32_t m_placement = 0;
    int32_t m_unclipLevel = 0;
    bool m_shown = true;
    bool m_scrollable = false;
    bool m_scrollerBar = false;
    bool m_forceRectUpdate = false;
    // An ancestor's rectangles moved while this area waited in the running batch: its turn queues
    // its descendants for clipping, whether or not its own rectangles move.
    bool m_clipDescendants = false;
    // A program was set on a placement variable since the last reset; none to clear otherwise.
    bool m_placementSet = false;
    bool m_newInlineRow = false;
    bool m_visible = true;
    // Live queue membership (by queue kind) and the detached batch holding the area, with positions.
    bool m_queued[kQueueCount] = {};
    uint32_t m_queuePos[kQueueCount] = {};
    SViewAreaQueue* m_batch[kQueueCount] = {};
    uint32_t m_batchPos[kQueueCount] = {};
    SViewAreaRect m_total;
    SViewAreaRect m_clip;
    double m_spread[4] = {};      // bottom, left, right, top
    double m_clipBorders[4] = {}; // inner borders at the last rectangle update
    // Count first: a leaf's update reads only that.
    TViewAreaSmallList<CViewArea*, 8> m_children;
    double* m_ptr[kScrollVarCount] = {};
    int32_t m_var[kScrollVarCount] = {};
    uint32_t m_sizeKind[2] = {0, 0};
    uint32_t m_minKind[2] = {0, 0};
    uint32_t m_maxKind[2] = {kSizeFixed, kSizeFixed};
    int32_t m_align[2] = {0, 0};
    int32_t m_inlineAlign[2] = {0, 0};
    bool m_autoCompact[2] = {true, true};
    bool m_inlineVertical = false;
    bool m_opaque = false;
    CViewAreaGraph* m_graph = nullptr;
    CViewArea* m_root = nullptr;
    SViewAreaScale* m_scale = nullptr;
    int32_t m_windowScaleIndex = -1;
    int32_t m_pixelScaleIndex = -1;
    double* m_windowScalePtr = nullptr;
    double* m_pixelScalePtr = nullptr;
    TViewAreaSmallList<SViewAreaInlineRow, 1> m_rows;
    TViewAreaSmallList<int32_t, 4> m_shared; // values of the last layout pass, freed by the next
    CViewArea* m_matchArea = nullptr;
    double m_minRatio[2] = {0.0001, 0.0001};
    double m_opaqueBorder[4] = {}; // bottom, left, right, top
    int32_t m_matchedBy = 0;       // areas whose match area this is
    void forgetMatchArea(CViewArea* gone);
};

} // namespace qrv
