#pragma once
// The view in which a ruler shows its value labels as caption records.
#include <cstdint>

#include "Core/CArray.h"
#include "UI/CView.h"
#include "UI/Controls/CCaption.h"

namespace qrv
{

/// Tag "ui:ruler-area": owns one caption record per label of its ruler. The ruler appends, removes,
/// fills and places the records in its layout pass; the area only colours (slot 0, the palette name
/// of "text-color"), prepares and draws them. Main thread, except draw (render workers, read only).
class CRulerArea : public CView
{
public:
    CRulerArea() = default;
    ~CRulerArea() override;

    static CObject* create();

    CError* init() override;
    void draw(SSectorDrawContext& context) override;
    /// False at the first caption without a font; the captions after it stay unprepared.
    bool prepareDraw() override;

    /// Appends a caption record in its default state; null when out of memory.
    CCaptionLayout* appendCaption();
    /// Frees the caption at index; false for an index outside the list.
    bool removeCaption(int32_t index);

    CObjArray<CCaptionLayout> captions;
};

} // namespace qrv
