#pragma once
// The level meter: a strip of lamps per channel (or band) drawn from cached column images, with zone
// colours, a peak marker, threshold lines, a density (histogram) mode and the rulers it positions.
#include <cstdint>
#include <string>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLevelMeterBase.h"

namespace qrv
{

class CClassRecord;
class CMinMax;
class CRuler;
class CUIParam;

/// One draw item of a frame: a clipped copy of an image layer or a filled region.
struct SLevelMeterItem
{
    double opacity = 0.0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    int32_t layerX = 0;
    int32_t layerY = 0;
    /// Image drawn by the item; null: the item fills its region with its colour.
    CImageLayer* layer = nullptr;
    const CColor* color = nullptr;
    SLayerDraw* draw = nullptr;
    /// The item clips to its own region; otherwise to the whole view.
    uint8_t hasRegion = 0;
};

/// One lamp colour, components 0..1.
struct SLevelMeterColor
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

/// Lamp count and the pixel span of the scale along the axis, as the lamp layout computes them.
struct SLevelMeterLampLayout
{
    int32_t lampCount = 1;
    int32_t zeroBaseOffset = 0;
    int32_t partialLampSize = 0;
    /// False when not even one lamp fits along the axis: the meter is not ready then.
    bool fits = true;
    /// False when the ruler's pixel range is not to be written (or no lamp fits).
    bool hasSpan = false;
    double spanStart = 0.0;
    double spanEnd = 0.0;
};

/// Tag "ui:level-meter": the visible meter of the editor. Values come from the listeners of the view
/// base; every frame the prepare pass turns the first listener's current values into a short list of
/// draw items that clip the column images (all lamps of a column, tinted once per size or colour
/// change). Mouse events go to the knob named by "target-knob", so the meter face drags a threshold.
///
/// Threads: main thread only, except draw, which render workers run and which only reads the items.
class CLevelMeter : public CLevelMeterBase
{
public:
    CLevelMeter();
    ~CLevelMeter() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMousePressR(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* onMouseXbuttonRelease(CAttrMap& arguments) override;

    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    void attachUIParam(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    CError* updateMeter() override;
    void onBandValueChanged(int32_t listenerIndex, int32_t band, double time) override;
    void onChannelValueChanged(int32_t listenerIndex, int32_t channel, double time) override;

    virtual CError* attrIsDensityMode(CAttrValue& value);
    virtual CError* attrIsFlat(CAttrValue& value);
    virtual CError* onMinMaxUpdate();
    virtual CError* onShowRulerChannels(CAttrMap& arguments);

    // Layout.
    void updateMinMax();
    CError* updateLayout();
    CError* updateLamps();
    int32_t updateColumnWidths(double crossLength);
    CError* updateChannelRulers();
    void getLampPoint(int32_t column, int32_t lamp, bool withOrigin, int32_t& x, int32_t& y);
    /// The knob that mouse events go to, or null.
    CView* findTargetKnob();
    void snapCursorToThreshold();

    /// The lamp layout along an axis of L pixels with lamps of s pixels (s >= 1).
    static SLevelMeterLampLayout computeLampLayout(double length, int32_t lampSize, bool flat, bool zeroBase,
                                                   bool fromOrigin, bool updateRuler);

    // Drawing.
    void buildItems();
    void setColumnValue(int32_t column, bool active, int32_t channel, double valueDb);
    void addLevelRuns(int32_t column, double valueDb);
    void getLampSpan(double a, double b, int32_t& first, double& firstCoverage, int32_t& last,
                     double& lastCoverage);
    void addLampRun(int32_t column, int32_t fromLamp, int32_t toLamp, double brightness);
    void addPeakItem(int32_t column, double peakDb);
    void addThresholdItem(int32_t column);
    CError* buildLampImage(int32_t columnWidth, int32_t lampSize, int32_t variant);
    CError* updateLampColors();
    CError* buildColumnImage(int32_t variant);

    /// The grey pixels (R = G = B, fourth byte 255) of one lamp image of W x H.
    static void renderLampPixels(uint32_t* pixels, int32_t width, int32_t height, bool vertical, bool flat,
                                 bool inverted, bool zeroBase);
    /// The colour of each of n lamps from the zone colours (0..255) and the zone positions.
    static void computeLampColors(CArray<SLevelMeterColor>& out, int32_t lampCount, const uint8_t zone1[3],
                                  const uint8_t zone2[3], const uint8_t zone3[3], double red, double yellow,
                                  bool zeroBase);

    // Density mode.
    void resetDensity();
    void addDensityValue(int32_t column, bool active, double valueDb);
    void updateChannelTime(int32_t column, double time);

    // Read access for tests and tools.
    int32_t lampCount() const noexcept { return m_lampCount; }
    int32_t partialLampSize() const noexcept { return m_partialLampSize; }
    int32_t zeroBaseOffset() const noexcept { return m_zeroBaseOffset; }
    int32_t columnCount() const noexcept { return m_widening.count(); }
    int32_t baseColumnWidth() const noexcept { return m_columnWidth; }
    const CArray<uint32_t>& wideningFlags() const noexcept { return m_widening; }
    const CImageLayer& lampImage(int32_t variant) const noexcept { return m_lampImage[variant]; }
    const CImageLayer& columnImage(int32_t variant) const noexcept { return m_columnImage[variant]; }
    int32_t lampImageWidth() const noexcept { return m_lampImageWidth; }
    int32_t lampImageHeight() const noexcept { return m_lampImageHeight; }
    const CArray<SLevelMeterColor>& lampColors() const noexcept { return m_lampColors; }
    const CArray<SLevelMeterItem>& items() const noexcept { return m_items; }
    double redPosition() const noexcept { return m_redPosition; }
    double yellowPosition() const noexcept { return m_yellowPosition; }
    double zeroPosition() const noexcept { return m_zeroPosition; }
    double peakTime() const noexcept { return m_peakTime; }
    bool isRangeValid() const noexcept { return m_rangeValid != 0; }
    bool isDensityMode() const noexcept { return m_densityMode != 0; }
    bool isFlat() const noexcept { return m_flat != 0; }
    const CObjArray<CArray<double>>& densityHistograms() const noexcept { return m_histograms; }
    const CArray<double>& channelTimeDeltas() const noexcept { return m_timeDeltas; }

    /// Column images drawn so far in the process (those taken from the shared cache not counted).
    static uint64_t columnImageBuilds();
    /// Empties the column images shared by the meters; the next build of each draws it again.
    static void clearColumnImageCache();

private:
    CError* wrap(CError* error, int32_t line);
    CLevelMeterListener* firstListener() const;
    double windowScaleOf() const;
    /// L and C: the area's extent along and across the axis.
    double alongLength() const;
    double crossLength() const;
    int32_t columnStart(int32_t column) const;
    bool isDisabledAnywhere() const;
    CError* forwardToKnob(CError* (CView::*handler)(CAttrMap&), CAttrMap& arguments);
    /// Everything the pixels of a column image of W x H depend on, as bytes.
    void columnImageKey(std::string& key, int32_t variant, int32_t width, int32_t height, int32_t length,
                        int32_t zeroLamp) const;

    CArray<double> m_timeDeltas;
    CArray<double> m_times;
    CArray<double> m_lastLevels;
    CObjArray<CArray<double>> m_histograms;
    /// Kept across frames (count reset per frame) so that a frame allocates nothing once warm.
    CArray<SLevelMeterItem> m_items;
    CArray<int32_t> m_itemRegions;
    uint8_t m_fromOrigin = 0;
    uint8_t m_densityMode = 0;
    uint8_t m_movedLeft = 0;
    uint8_t m_movedRight = 0;
    uint8_t m_flat = 0;
    uint8_t m_halfLampMargin = 0;
    uint8_t m_minimal = 0;
    uint8_t m_rangeValid = 0;
    uint8_t m_mirroredZones = 0;
    uint8_t m_peakShown = 0;
    uint8_t m_updateRulerScale = 0;
    uint8_t m_vertical = 0;
    int32_t m_zeroBaseOffset = 0;
    CImageLayer m_lampImage[2];
    CArray<uint32_t> m_widening;
    CImageLayer m_columnImage[2];
    int32_t m_lampImageWidth = 0;
    int32_t m_lampImageHeight = 0;
    int32_t m_columnWidth = 0;
    double m_colorStamp = 0.0;
    CTarget<CMinMax*> m_range;
    double m_rangeMinimum = 0.0;
    double m_rangeSpan = -1.0;
    double m_zeroPosition = 0.0;
    double m_redPosition = 0.0;
    double m_yellowPosition = 0.0;
    int32_t m_lampCount = 1;
    double m_peakTime = 1.0;
    int32_t m_partialLampSize = 0;
    uint8_t m_lampsFit = 1;
    CTarget<CRuler*> m_channelRuler;
    CTarget<CRuler*> m_corrFreqsRuler;
    double m_rulerLabelSize = 0.0;
    CTarget<CRuler*> m_valueRuler;
    CColor m_lampTint;
    CUIParam* m_peakTimeParam = nullptr;
    CUIParam* m_zoneRedParam = nullptr;
    CUIParam* m_zoneYellowParam = nullptr;
    CArray<SLevelMeterColor> m_lampColors;
    double m_zoneRed = 0.0;
    double m_zoneYellow = 0.0;
};

} // namespace qrv
