#pragma once
// A view's colours per colour slot, colour index and colour state, looked up by name in the
// dynamic palette and rebuilt lazily.
#include <cstdint>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CColor;
class CDynamicPaletteBase;

/// Owned by one view (or borrowed by the views naming it in "shared-color"). Names are changed
/// and the table rebuilt on the main thread; render workers read colours of a table the main
/// thread's prepare step made current, through the operations that do not rebuild.
class CViewColorTable : public CQrvMemAllocator
{
public:
    explicit CViewColorTable(const CString& contextName);
    ~CViewColorTable() override;
    CViewColorTable(const CViewColorTable&) = delete;
    CViewColorTable& operator=(const CViewColorTable&) = delete;

    /// Rebuilds the colours when a name, list or the phase changed, or the root colours' palette is
    /// another one. Main thread.
    void update();
    /// The colour of a slot in the current state after update; out of range: logged, the palette's
    /// fallback ramp (none without palette).
    const CColor* getColor(int32_t slot);
    /// As getColor for a given state, without update: for draws on render workers.
    const CColor* getColorIn(int32_t slot, int32_t state) const;
    /// The colour of an index in the current state after update (qrvColorListGet).
    const CColor* getIndexColor(int32_t index);
    const CColor* getIndexColorIn(int32_t index, int32_t state) const;

    /// Index of a colour state, appended (the table then needs a rebuild) when missing.
    int32_t findOrAddState(const CString& state);
    /// Selects the current state by name (found or appended).
    void selectState(const CString& state) { currentState = findOrAddState(state); }

    void setColorName(const CString& name);
    void setSlotName(int32_t index, const CString& name);
    void setIndexName(int32_t index, const CString& name);
    /// Sets index name i to "RAW" and stores the ramp as raw ramp i.
    void setRawColor(int32_t index, const CColor* ramp);
    void setDisabledNames(const CString& name);
    void setGradientPhase(double phase);
    void setPalette(CDynamicPaletteBase* newPalette);

    CString colorName;
    std::vector<const CColor*> indexColors;
    std::vector<CString> indexNames;
    std::vector<CString> slotNames;
    std::vector<CString> colorStates;
    int32_t currentState = 0;
    const CColor* firstDisabled = nullptr;
    CString firstDisabledName;
    const CColor* secondDisabled = nullptr;
    CString secondDisabledName;
    CDynamicPaletteBase* palette = nullptr;
    double gradientPhase = 0.0;
    double rebuildTime = 0.0;
    bool needsRebuild = true;
    std::vector<const CColor*> rawColors;
    CViewColorTable* rootColors = nullptr;
    std::vector<const CColor*> slotColors;
    CString contextName;

private:
    const CColor* fallback() const;
    void rebuildList(const std::vector<CString>& names, std::vector<const CColor*>& colors, bool allowRaw);
};

/// The colour of an index of a table in its current state (after update); logs "WRONG COLOR INDEX".
const CColor* qrvColorListGet(CViewColorTable* table, int32_t index);

} // namespace qrv
