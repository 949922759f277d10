#pragma once
// One line of text in the regular face, with inline images and an optional drop shadow.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CColor;
class CFont;
class CFontObject;
class CImage;
class CImageLayer;

/// One placed glyph layer of a caption.
struct SCaptionGlyphDraw
{
    int32_t x = 0;
    int32_t y = 0;
    SLayerDraw* layer = nullptr;
};

/// The reusable caption record: measures, places and draws one line. Embedded in its user (the
/// caption view, knob labels, ruler areas), which fills owner, the rectangle, rightBorder and
/// windowScale. Main thread, except draw, which runs on render workers and only reads.
struct CCaptionLayout
{
    /// Width and height of the caption in device px; 0 x 0 without a font or text.
    void measure(double& width, double& height, bool precise);
    /// Reads the glyph or image tag at position (advanced past it); null when it gives nothing.
    const CImageLayer* layoutLine(CFont* face, int32_t& position, CString& colorName);
    /// Places every glyph once, shifted by (dx, dy), tinted with ramp (null: the text colour).
    void addGlyphLayers(CFont* face, const CColor* ramp, double dx, double dy);
    bool prepareDraw();
    void draw(SSectorDrawContext& context);
    /// The regular face of the font (or faceOverride), or null.
    CFont* regularFace() const;

    /// Stands in for the font's regular face when set (measuring with a font built in code).
    CFont* faceOverride = nullptr;
    /// How image tags find their image; CImageSetObject::findImage with fallback unless set.
    CImage* (*imageLookup)(const CString& set, const CString& item) = nullptr;

    int32_t textColorIndex = -1;
    int32_t shadowColorIndex = -1;
    CFontObject* font = nullptr;
    double rightSideGap = 0.0;
    CString text;
    int32_t alignH = -1;
    int32_t alignV = -1;
    double textWidth = 0.0;
    double textHeight = 0.0;
    double areaX = 0.0;
    double areaY = 0.0;
    double areaWidth = 0.0;
    double areaHeight = 0.0;
    double rightBorder = 0.0;
    double windowScale = 1.0;
    CArray<SCaptionGlyphDraw> glyphDraws;
    CView* owner = nullptr;
};

/// Tag "ui:caption": a view showing one CCaptionLayout. Colour slot 0 is the text, slot 1 the
/// shadow. Main thread.
class CCaption : public CView
{
public:
    CCaption();
    ~CCaption() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrTextAlignment(CAttrValue& value);
    virtual CError* attrTextAlignmentV(CAttrValue& value);
    virtual CError* attrTextColor(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    CError* updateCompactSize() override;

    void measureText(double& width, double& height, bool precise);

    CCaptionLayout layout;
};

} // namespace qrv
