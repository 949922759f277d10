#pragma once
// The numbers around a hovered knob: one caption per item of the "scale" value list on an arc of
// 0.7 turn around the knob's centre, over a background picture; and the knob's pointer ramp.
#include <cstdint>
#include <vector>

#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"

namespace qrv
{

class CCaption;
class CClassRecord;
class CColor;
class CValueList;

/// Tag "ui:knob-labels". Made by a knob as its child "knob-labels" from the template named by the
/// knob's "knob-labels-tag"; reads "center-x" and "center-y" of the knob, "label-radius" (unscaled
/// units), "use-small-circles" (captions for every third item only, no picture) and "label-tag" (the
/// captions' template). Captions are children named "label"; slots may be empty.
///
/// Threads: main thread, except draw, which render workers run and which only reads.
class CKnobLabels : public CPicture
{
public:
    CKnobLabels() = default;
    ~CKnobLabels() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;

    /// Handler of "scale-values-change": match the captions to the list again and place them.
    virtual CError* onScaleValuesChange();
    CError* updateLabels();

    const std::vector<CCaption*>& labels() const noexcept { return m_labels; }
    double labelRadius() const noexcept { return m_labelRadius; }
    bool usesSmallCircles() const noexcept { return m_useSmallCircles; }

private:
    CError* wrapError(CError* error, int32_t line);

    bool m_rebuildPending = false;
    double m_centerX = 0.0;
    double m_centerY = 0.0;
    std::vector<CCaption*> m_labels;
    double m_labelRadius = 0.0;
    CTarget<CValueList*> m_scale;
    bool m_useSmallCircles = false;
};

/// Fills a ramp from one colour (channels 0..1): darker and more saturated below entry 193,
/// brighter from 242 on; opacity 1, change counter moved on.
void qrvBuildKnobRamp(CColor& ramp, double red, double green, double blue);

} // namespace qrv
