#pragma once
// The colour scheme "ui.palette": owns every colour's computed ramps, follows the scheme UI
// parameter, writes edits back into it and keeps the ramps in the cache record "ui-palette-cache".
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CColor.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CClassRecord;
class CDynamicColor;
class CDynamicColorData;

/// The order of CString's operator<, with the first characters compared in line: the palette's maps
/// are searched for every colour at each open and by every view that asks for a colour.
struct SColorNameOrder
{
    bool operator()(const CString& a, const CString& b) const noexcept
    {
        return CTreeKeyOrder<CString>::compare(a, b) < 0;
    }
};

/// A map of the palette, in name order. Each open inserts hundreds of nodes (every colour name, every
/// cached record), so they come from the pools.
template <class V>
using CPaletteNameMap =
    std::map<CString, V, SColorNameOrder, SQrvPoolAllocator<std::pair<const CString, V>>>;

/// Scheme data version and palette cache version.
inline constexpr uint32_t kPaletteSchemeVersion = 1;
inline constexpr uint32_t kPaletteCacheVersion = 2;

/// Six lower-case hexadecimal digits, or the empty text for kNoTone.
CString qrvColorToHex(uint32_t tone);

/// Tag "ui:dynamic-palette". Posts "dynamic-palette-updated" after a recompute and after each edit
/// (one per outermost edit), "palette-updated-from-param" after every scheme notification once
/// started.
///
/// Threads: main thread only; no locks.
class CDynamicPalette : public CDynamicPaletteBase, public CUIParamUpdateHandler
{
public:
    CDynamicPalette() = default;
    ~CDynamicPalette() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    CError* onUIParamIdChanged(const SUIParamChange& change) override;

    const CColor* findColor(const CString& name, double phase) override;
    CColor* findColorRamp(const CString& name, double pos);
    CDynamicColorData* getColorData(const CString& name, int32_t gradientSize, bool isHoverable);
    /// Hover names are not kept: findColorRamp derives the colour name from them. While this palette's
    /// own children are made, names wait and enter colorMap together once they are all made.
    void registerColor(CDynamicColor* color, const CString& colorName);
    /// Gives `color` its record (getColorData) and registers it under `colorName`. While this palette's
    /// own children are made, both wait as registerColor's names do: the records are then found in one
    /// pass along colorDataMap, and the colour has none until then.
    void addColor(CDynamicColor* color, const CString& colorName, int32_t gradientSize, bool isHoverable);
    CError* onColorChanged();
    CError* recompute();
    CError* storeScheme();
    CError* buildColorList();
    CError* loadCache();
    void saveCache();
    /// Sets the colours from scheme data (the raw value of the scheme parameter) and recomputes them.
    /// Damaged data applies nothing and returns the reader's error.
    CError* applyScheme(const uint8_t* data, int32_t size);

    /// Several attribute changes of one edit (a modifier colour feeding many colours) write the scheme
    /// once: the outermost scope writes when it closes.
    void beginEdit() noexcept { ++m_editDepth; }
    CError* endEdit();

    CPaletteNameMap<CDynamicColorData*> colorDataMap;
    CPaletteNameMap<CDynamicColor*> colorMap;
    bool isCacheDirty = false;
    int32_t paletteParamId = -1;
    bool isRecomputing = false;

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CUIParam* schemeParam();
    /// The record in `slot`, made anew unless it has this shape.
    static CDynamicColorData* colorData(CDynamicColorData*& slot, int32_t gradientSize, bool isHoverable);
    bool isStarted() const noexcept { return m_started; }
    /// Enters the waiting names into colorMap in name order; a name registered again keeps the later
    /// colour, as entering it at once would. Everything here that reads colorMap calls it first.
    void enterWaitingColors();

    /// The colours registered while the children are made: each open registers hundreds, and one
    /// sorted pass puts them in with no search among the map's scattered nodes.
    struct SWaitingColor
    {
        CString name;
        CDynamicColor* color;
        /// Gets the record of `name` when entered; a copy has none.
        bool wantsRecord;
        int32_t gradientSize;
        bool isHoverable;
    };
    std::vector<SWaitingColor, SQrvPoolAllocator<SWaitingColor>> m_waitingColors;
    bool m_collecting = false;
    bool m_started = false;
    int32_t m_editDepth = 0;
    bool m_editPending = false;
};

} // namespace qrv
