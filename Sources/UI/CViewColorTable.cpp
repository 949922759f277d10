/*
 * Resolves colour names into palette ramps for each pairing of a colour state with a slot or
 * index, and caches them in two flat lists. Setters and newly added states raise needsRebuild and
 * update does the lookups later, so a run of changes costs one rebuild. The plain getters call
 * update first, while the In variants read the lists as they stand and so need an earlier update.
 * The palette is taken from rootColors, without which update builds nothing.
 */
#include "UI/CViewColorTable.h"

#include <cstdio>

#include "Core/CClockBase.h"
#include "Core/CLog.h"
#include "UI/CDynamicPaletteBase.h"

namespace qrv
{

CViewColorTable::CViewColorTable(const CString& owner)
    : firstDisabledName("Disabled"), secondDisabledName("DisabledText"), contextName(owner)
{
    // State 0 is the empty state, whose names get no suffix. Slot 0 and index 0 start with an
    // empty name, which resolves to the colour name alone.
    currentState = findOrAddState(qrvEmptyString);
    indexNames.emplace_back();
    slotNames.emplace_back();
    needsRebuild = true;
}

CViewColorTable::~CViewColorTable() = default;

int32_t CViewColorTable::findOrAddState(const CString& state)
{
    for (size_t i = 0; i < colorStates.size(); ++i)
        if (colorStates[i] == state) return int32_t(i);
    colorStates.push_back(state);
    needsRebuild = true;
    return int32_t(colorStates.size() - 1);
}

void CViewColorTable::setColorName(const CString& name)
{
    if (colorName == name) return;
    colorName = name;
    needsRebuild = true;
}

namespace
{
void setName(std::vector<CString>& names, int32_t index, const CString& name, bool& needsRebuild)
{
    if (index < 0) return;
    if (size_t(index) >= names.size())
    {
        // Entries skipped by the growth have empty names and resolve to the plain colour name. The
        // wider row also moves the entries of later states, so a rebuild is due even when the new
        // name is empty.
        names.resize(size_t(index) + 1);
        needsRebuild = true;
    }
    if (names[size_t(index)] == name) return;
    names[size_t(index)] = name;
    needsRebuild = true;
}
} // namespace

void CViewColorTable::setSlotName(int32_t index, const CString& name)
{
    setName(slotNames, index, name, needsRebuild);
}

void CViewColorTable::setIndexName(int32_t index, const CString& name)
{
    setName(indexNames, index, name, needsRebuild);
}

void CViewColorTable::setRawColor(int32_t index, const CColor* ramp)
{
    if (index < 0) return;
    setIndexName(index, CString("RAW"));
    if (size_t(index) >= rawColors.size()) rawColors.resize(size_t(index) + 1, nullptr);
    if (rawColors[size_t(index)] == ramp) return;
    rawColors[size_t(index)] = ramp;
    needsRebuild = true;
}

void CViewColorTable::setDisabledNames(const CString& name)
{
    if (firstDisabledName == name && secondDisabledName == name) return;
    firstDisabledName = name;
    secondDisabledName = name;
    needsRebuild = true;
}

void CViewColorTable::setGradientPhase(double phase)
{
    if (gradientPhase == phase) return;
    gradientPhase = phase;
    needsRebuild = true;
}

void CViewColorTable::setPalette(CDynamicPaletteBase* newPalette)
{
    if (palette == newPalette) return;
    palette = newPalette;
    needsRebuild = true;
}

void CViewColorTable::rebuildList(const std::vector<CString>& names, std::vector<const CColor*>& colors,
                                  bool allowRaw)
{
    // Rows are states, columns are names. With colour name Button, names "" and Text, and states
    // "" and Hover, the list holds Button, ButtonText, Button_Hover, ButtonText_Hover; name 1 in
    // state 1 sits at 1 * 2 + 1 = 3.
    const size_t n = names.size();
    colors.assign(colorStates.size() * n, nullptr);
    for (size_t s = 0; s < colorStates.size(); ++s)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const CString& name = names[i];
            if (allowRaw && name == "RAW")
            {
                // A raw ramp is the same in each state, with no suffix or palette lookup.
                colors[s * n + i] = i < rawColors.size() ? rawColors[i] : nullptr;
                continue;
            }
            CString full = name.length() > 0 && name.charAt(0) == '/' ? qrvStringMid(name, 1)
                                                                      : qrvStringConcat(colorName, name);
            if (!colorStates[s].isEmpty())
            {
                qrvStringAppendChar(full, '_');
                qrvStringAppend(full, colorStates[s]);
            }
            colors[s * n + i] = palette->findColor(full, gradientPhase);
        }
    }
}

void CViewColorTable::update()
{
    if (rootColors == nullptr)
    {
        qrvConsoleWrite("RootColors IS NULL", true);
        return;
    }
    if (needsRebuild) rebuildTime = qrvSecondsSince(qrvClockBase);
    if (!needsRebuild && palette == rootColors->palette) return;
    // Clearing the flag before the null test loses no change: a palette that turns up later
    // differs from the null stored here and so triggers the rebuild.
    needsRebuild = false;
    palette = rootColors->palette;
    if (palette == nullptr)
    {
        qrvConsoleWrite("PALETTE IS NULL", true);
        return;
    }
    rebuildList(indexNames, indexColors, true);
    rebuildList(slotNames, slotColors, false);
    firstDisabled = palette->findColor(firstDisabledName, 0.0);
    secondDisabled = palette->findColor(secondDisabledName, 0.0);
}

const CColor* CViewColorTable::fallback() const
{
    return palette != nullptr ? &palette->fallbackColor : nullptr;
}

const CColor* CViewColorTable::getColorIn(int32_t slot, int32_t state) const
{
    // The slot is checked against the row width too: with two slots, slot 2 of state 0 would
    // otherwise read slot 0 of state 1. The width is the current name count, so names added since
    // the last update would shift the result.
    const int64_t i = int64_t(slotNames.size()) * state + slot;
    if (slot >= 0 && size_t(slot) < slotNames.size() && i >= 0 && i < int64_t(slotColors.size()))
        return slotColors[size_t(i)];
    char line[128];
    std::snprintf(line, sizeof line, "WRONG SLOT INDEX %i (state %i) // %p", slot, state,
                  static_cast<const void*>(this));
    qrvConsoleWrite(line, true);
    return fallback();
}

const CColor* CViewColorTable::getColor(int32_t slot)
{
    update();
    return getColorIn(slot, currentState);
}

const CColor* CViewColorTable::getIndexColorIn(int32_t index, int32_t state) const
{
    const int64_t i = int64_t(indexNames.size()) * state + index;
    if (index >= 0 && size_t(index) < indexNames.size() && i >= 0 && i < int64_t(indexColors.size()))
        return indexColors[size_t(i)];
    char line[64];
    std::snprintf(line, sizeof line, "WRONG COLOR INDEX %i", index);
    qrvConsoleWrite(line, true);
    return fallback();
}

const CColor* CViewColorTable::getIndexColor(int32_t index)
{
    update();
    return getIndexColorIn(index, currentState);
}

const CColor* qrvColorListGet(CViewColorTable* table, int32_t index)
{
    return table != nullptr ? table->getIndexColor(index) : nullptr;
}

} // namespace qrv
