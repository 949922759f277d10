#include "UI/CDynamicPalette.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CAttrDoubler.h"
#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Core/CCompressedData.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/PlatFile.h"
#include "UI/CDynList.h"
#include "UI/CDynamicColor.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

constexpr uint32_t kAppDataId = qrvRecordId("adat");
const char* const kCacheRecord = "ui-palette-cache";

// One entry of scheme data, parsed before anything is applied.
struct SSchemeEntry
{
    CString name;
    double brightness = 0.0;
    double contrast = 0.0;
    double opacity = 0.0;
    uint32_t tone = kNoTone;
};

void logTiming(const char* label, uint64_t start, const CString& context)
{
    char line[160];
    std::snprintf(line, sizeof(line), "%s: %.4f s @ %.4f s", label, qrvSecondsSince(start),
                  qrvSecondsSince(qrvClockBase));
    qrvLogWithContext(line, context);
}

CError* readScheme(CMemoryReader& reader, uint32_t& version, std::vector<SSchemeEntry>& entries)
{
    if (CError* e = reader.read(&version, 4)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (version != kPaletteSchemeVersion) return nullptr;
    for (;;)
    {
        SSchemeEntry entry;
        if (CError* e = reader.readString(entry.name)) return QRV_PASS_ERROR(e, qrvEmptyString);
        if (entry.name.isEmpty()) return nullptr;
        double values[3];
        uint32_t tones[3];
        if (CError* e = reader.read(values, 24)) return QRV_PASS_ERROR(e, qrvEmptyString);
        if (CError* e = reader.read(tones, 12)) return QRV_PASS_ERROR(e, qrvEmptyString);
        entry.brightness = values[0];
        entry.contrast = values[1];
        entry.opacity = values[2];
        entry.tone = tones[0];
        entries.push_back(std::move(entry));
    }
}

// The first c at or after start, else the text's length.
int32_t findChar(const CString& text, uint32_t c, int32_t start) noexcept
{
    // The settle check scans every follower's target names: a narrow text is searched with memchr.
    if (!text.isWide() && c < 0x80)
    {
        if (start < 0) start = 0;
        if (start >= text.length()) return start;
        const void* at = std::memchr(text.data8() + start, int(c), size_t(text.length() - start));
        return at != nullptr ? int32_t(static_cast<const char*>(at) - text.data8()) : text.length();
    }
    while (start < text.length() && text.charAt(start) != c)
        ++start;
    return start;
}

// True when an attribute holding `entry` reads as `value` would: numbers by their value (a tree's "0.5"
// draws as a scheme's 0.5), anything else by type and form. `sameText`, when not null, is a text
// already known to read as `value`: followers hold the text of their source, compared without
// parsing it again.
bool readsAs(CAttrValue& entry, const CAttrValue& value, const CString* sameText)
{
    if (value.type == kAttrDouble)
    {
        if (entry.type == kAttrDouble) return entry.doubleForm == value.doubleForm;
        if (entry.type == kAttrInt) return double(entry.intForm) == value.doubleForm;
        if (entry.type != kAttrString) return false;
        if (sameText != nullptr && entry.stringForm == *sameText) return true;
        bool ok = false;
        const double parsed = qrvStringToDouble(entry.stringForm, &ok, 0.0);
        return ok && parsed == value.doubleForm;
    }
    if (entry.type != value.type) return false;
    switch (value.type)
    {
    case kAttrInt:
        return entry.intForm == value.intForm;
    case kAttrBool:
        return entry.boolForm == value.boolForm;
    case kAttrNone:
        return true;
    case kAttrString:
        // A text with a reference is expanded by each member it reaches.
        return findChar(value.stringForm, '{', 0) == value.stringForm.length() &&
               entry.stringForm == value.stringForm;
    default:
        return false;
    }
}

// Deeper chains of followers are set as they come; the set reports any that is too deep.
constexpr int kMaxSettledDepth = 32;

// True when setting `name` to `value` on `object` would change nothing anywhere: it and everything
// that follows it, down the whole chain, already read so, and no handler would act: colours are not
// ready (those ignore their attributes), plain objects have none for the name, and doublers would
// pass on only what their targets hold. Anything else that follows gets the set.
bool isSettled(CObject* object, const CString& name, const CAttrValue& value, const CString* sameText,
               int depth);

// True when a doubler given `value` would pass on to its targets what they already hold, down their
// followers. It passes the text it then holds; a number's text (four decimals) is compared as the
// number it reads as, as the scheme's numbers are.
bool doublerTargetsSettled(const CAttrDoubler* doubler, const CAttrValue& value, int depth)
{
    if (doubler->targets().empty()) return true;
    CAttrValue held(value);
    const CString& text = qrvAttrGetString(held);
    if (findChar(text, '{', 0) != text.length()) return false;
    CAttrValue passed;
    if (value.type == kAttrDouble)
    {
        bool ok = false;
        const double number = qrvStringToDouble(text, &ok, 0.0);
        if (!ok) return false;
        passed = CAttrValue::ofDouble(number);
    }
    else
        qrvAttrSetFromText(passed, text);
    for (CObject* target : doubler->targets())
        if (!isSettled(target, doubler->targetAttribute(), passed, nullptr, depth + 1)) return false;
    return true;
}

bool isSettled(CObject* object, const CString& name, const CAttrValue& value, const CString* sameText, int depth)
{
    if (object->isReadOnly()) return true; // a read-only object takes no set and passes none on
    if (depth > kMaxSettledDepth) return false;
    const std::type_info& type = typeid(*object);
    const bool colour = type == typeid(CDynamicColor);
    // Only a plain colour's handlers are known to do nothing before it is ready.
    if (colour ? static_cast<CDynamicColor*>(object)->isReady
               : type != typeid(CObject) && type != typeid(CAttrDoubler))
        return false;
    CAttrValue* entry = qrvAttrMapFind(object->attributes(), name);
    if (entry == nullptr || !readsAs(*entry, value, sameText)) return false;
    // A plain object or a doubler acts through the handler found for the name: none, or the doubler's
    // own, which passes the value on.
    if (!colour)
    {
        if ((entry->flags & kAttrHandlerKnown) == 0) return false;
        if (type == typeid(CAttrDoubler) && name == "value")
        {
            if (!doublerTargetsSettled(static_cast<CAttrDoubler*>(object), value, depth)) return false;
        }
        else if (entry->handler != nullptr)
            return false;
    }
    if (sameText == nullptr && entry->type == kAttrString) sameText = &entry->stringForm;
    for (const auto* node = object->schemeMembers().first(); node != nullptr;
         node = CTreeMap<CObject*, CObject::SchemeAttrMap>::next(node))
    {
        if (node->value.empty())
        {
            if (!isSettled(node->key, name, value, sameText, depth + 1)) return false;
            continue;
        }
        const auto* mapped = node->value.find(name);
        if (mapped == nullptr) continue;
        const CString& targets = mapped->value;
        if (findChar(targets, ' ', 0) == targets.length())
        {
            if (!isSettled(node->key, targets, value, sameText, depth + 1)) return false;
            continue;
        }
        for (int32_t start = 0; start < targets.length();)
        {
            const int32_t end = findChar(targets, ' ', start);
            if (!isSettled(node->key, qrvStringMid(targets, start, end - start), value, sameText, depth + 1))
                return false;
            start = end + 1;
        }
    }
    return true;
}

// Colours found settled since the last set of a recompute, by scheme name and value. A colour that
// others copy is listed under each of their names and so comes up again with the same values;
// nothing changes between sets, so its answer stands. Values match as the check compares them, texts
// character for character. A flat table from the pools: a recompute checks hundreds of colours, and a
// table of fresh system memory at every open costs more in faults than all its look-ups.
class CSettledMemo
{
public:
    /// Room for every check of a recompute at half load.
    explicit CSettledMemo(size_t checks)
    {
        size_t size = 64;
        while (size < checks * 2)
            size <<= 1;
        m_slots.resize(size);
    }

    /// Called before every set: any answer may change.
    void clear() noexcept
    {
        ++m_generation;
        m_count = 0;
    }

    bool contains(const CObject* object, const CString* name, const CAttrValue& value) const noexcept
    {
        for (size_t i = start(object, name);; i = (i + 1) & (m_slots.size() - 1))
        {
            const SSlot& slot = m_slots[i];
            if (slot.generation != m_generation) return false;
            if (slot.object == object && slot.name == name && sameValue(slot, value)) return true;
        }
    }

    void add(const CObject* object, const CString* name, const CAttrValue& value) noexcept
    {
        // Texts too long to keep in the slot are not remembered: they are checked again.
        if (value.type == kAttrString && (value.stringForm.isWide() || value.stringForm.length() > kTextRoom))
            return;
        if (2 * (m_count + 1) > m_slots.size()) return;
        size_t i = start(object, name);
        while (m_slots[i].generation == m_generation)
            i = (i + 1) & (m_slots.size() - 1);
        SSlot& slot = m_slots[i];
        slot.generation = m_generation;
        slot.object = object;
        slot.name = name;
        slot.type = value.type;
        slot.boolForm = value.boolForm;
        slot.intForm = value.intForm;
        slot.doubleForm = value.doubleForm;
        slot.textLength = value.type == kAttrString ? uint8_t(value.stringForm.length()) : 0;
        if (slot.textLength > 0) std::memcpy(slot.text, value.stringForm.data8(), slot.textLength);
        ++m_count;
    }

private:
    static constexpr int32_t kTextRoom = 14;

    struct SSlot
    {
        const CObject* object = nullptr;
        const CString* name = nullptr;
        double doubleForm = 0.0;
        int32_t intForm = 0;
        uint32_t generation = 0;
        uint8_t type = kAttrNone;
        uint8_t boolForm = 0;
        uint8_t textLength = 0;
        char text[kTextRoom] = {};
    };

    size_t start(const CObject* object, const CString* name) const noexcept
    {
        const auto key = (reinterpret_cast<uintptr_t>(object) >> 4) ^ (reinterpret_cast<uintptr_t>(name) >> 3);
        return size_t(key * 0x9E3779B97F4A7C15ull >> 32) & (m_slots.size() - 1);
    }

    // The forms readsAs compares for each type.
    static bool sameValue(const SSlot& slot, const CAttrValue& value) noexcept
    {
        if (slot.type != value.type) return false;
        switch (value.type)
        {
        case kAttrDouble:
            return slot.doubleForm == value.doubleForm;
        case kAttrInt:
            return slot.intForm == value.intForm;
        case kAttrBool:
            return slot.boolForm == value.boolForm;
        case kAttrNone:
            return true;
        case kAttrString:
            return !value.stringForm.isWide() && slot.textLength == value.stringForm.length() &&
                   std::memcmp(slot.text, value.stringForm.data8(), slot.textLength) == 0;
        default:
            return false;
        }
    }

    std::vector<SSlot, SQrvPoolAllocator<SSlot>> m_slots;
    size_t m_count = 0;
    uint32_t m_generation = 1;
};

// True when the set would change nothing, from the memo or the check; a set clears the memo.
bool isSettledOrClear(CDynamicColor* c, const CString& name, const CAttrValue& value, CSettledMemo& memo)
{
    if (memo.contains(c, &name, value)) return true;
    if (isSettled(c, name, value, nullptr, 0))
    {
        memo.add(c, &name, value);
        return true;
    }
    memo.clear();
    return false;
}

// Scheme values set on the colours of a recompute. A set that would change nothing down its chain of
// followers is left out: each open applies the scheme to a tree that mostly holds it already.
CError* setSchemeDouble(CDynamicColor* c, const CString& name, double v, CSettledMemo& memo)
{
    if (isSettledOrClear(c, name, CAttrValue::ofDouble(v), memo)) return nullptr;
    return c->setAttrDouble(name, v, true);
}

CError* setSchemeText(CDynamicColor* c, const CString& name, const CString& text, CSettledMemo& memo)
{
    CAttrValue value;
    qrvAttrSetFromText(value, text);
    if (isSettledOrClear(c, name, value, memo)) return nullptr;
    return c->setAttributeText(name, text, true);
}

} // namespace

CString qrvColorToHex(uint32_t tone)
{
    if (tone == kNoTone) return CString();
    // Runs for every editable colour of every scheme applied: no formatted print.
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[7];
    for (int i = 0; i < 6; ++i)
        digits[i] = kHex[(tone >> (20 - 4 * i)) & 0xF];
    digits[6] = 0;
    return CString(digits);
}

namespace
{

// The grey that unknown colour names draw with is the same in every palette: its table is built
// once per process (a plain array, so nothing of the pools outlives them) and copied at each open.
void buildFallbackRamp(CColor& color)
{
    constexpr size_t kTableBytes = 256 * 4;
    struct SGrey
    {
        uint8_t table[kTableBytes] = {};
        bool built = false;
        SGrey()
        {
            CColor ramp;
            qrvBuildToneRamp(ramp, 69, 69, 69, 0.5, 1.0, 0.0);
            if (ramp.table() == nullptr) return;
            std::memcpy(table, ramp.table(), kTableBytes);
            built = true;
        }
    };
    static const SGrey grey;
    uint8_t* table = grey.built ? color.ensureTable() : nullptr;
    if (table == nullptr)
    {
        qrvBuildToneRamp(color, 69, 69, 69, 0.5, 1.0, 0.0);
        return;
    }
    ++color.changeCounter;
    color.opacity = 1.0;
    std::memcpy(table, grey.table, kTableBytes);
}

} // namespace

CObject* CDynamicPalette::create()
{
    return qrvCreateObject<CDynamicPalette>();
}

void CDynamicPalette::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CDynamicPalette::~CDynamicPalette()
{
    for (auto& entry : colorDataMap)
        delete entry.second;
}

CError* CDynamicPalette::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    const uint64_t start = plat::monotonicRawNanoseconds();
    isCacheDirty = false;
    isRecomputing = false;
    if (CError* error = loadCache())
    {
        // The cache is derived data: a damaged one costs a rebuild, never the editor.
        qrvLogAndFreeError(QRV_PASS_ERROR(error, getFullName()));
        for (auto& entry : colorDataMap)
            delete entry.second;
        colorDataMap.clear();
        isCacheDirty = true;
    }
    paletteParamId = registerUIParam(CString(".ui-param-palette"), true);
    m_collecting = true;
    m_waitingColors.reserve(colorDataMap.size() + colorDataMap.size() / 2);
    logTiming("Dynamic palette init time 1", start, getFullName());
    buildFallbackRamp(fallbackColor);
    return nullptr;
}

CError* CDynamicPalette::initChilds()
{
    m_collecting = false;
    enterWaitingColors();
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    const uint64_t start = plat::monotonicRawNanoseconds();
    m_started = true;
    if (CError* error = recompute()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = buildColorList()) return QRV_PASS_ERROR(error, getFullName());
    logTiming("Dynamic palette init time 2", start, getFullName());
    return nullptr;
}

void CDynamicPalette::detachFromParent()
{
    saveCache();
    CObject::detachFromParent();
}

CUIParam* CDynamicPalette::schemeParam()
{
    if (!isActive || registrations().empty()) return nullptr;
    return registeredUIParam(paletteParamId);
}

CError* CDynamicPalette::onUIParamIdChanged(const SUIParamChange& change)
{
    if (!isStarted()) return nullptr;
    if (int32_t(change.id) == paletteParamId)
        if (CError* error = recompute()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = postEvent(CString("palette-updated-from-param"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicPalette::recompute()
{
    CUIParam* uiParam = schemeParam();
    if (uiParam == nullptr) return nullptr;
    const CArray<uint8_t>* data = uiParam->getDataItem(0, 0);
    if (data == nullptr || data->count() == 0) return nullptr;
    if (CError* error = applyScheme(data->data(), data->count())) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicPalette::applyScheme(const uint8_t* bytes, int32_t size)
{
    // Scheme data comes from user files and presets: all of it is read before any of it is applied.
    CMemoryReader reader(bytes, size);
    uint32_t version = 0;
    std::vector<SSchemeEntry> entries;
    if (CError* error = readScheme(reader, version, entries)) return QRV_PASS_ERROR(error, getFullName());

    // The attribute names, made once for the hundreds of sets below.
    const CString brightnessName("brightness");
    const CString contrastName("contrast");
    const CString opacityName("opacity");
    const CString toneName("tone");
    enterWaitingColors();
    isRecomputing = true;
    size_t checks = 0;
    // The colours in name order, walked three times below: a flat list instead of the map's nodes.
    std::vector<CDynamicColor*, SQrvPoolAllocator<CDynamicColor*>> colours;
    colours.reserve(colorMap.size());
    for (auto& entry : colorMap)
    {
        CDynamicColor* c = entry.second;
        colours.push_back(c);
        c->isReady = false;
        c->isFromScheme = false;
        checks += size_t(c->editBrightness) + size_t(c->editContrast) + size_t(c->editOpacity) +
                  size_t(c->editTone);
    }
    CSettledMemo memo(checks);
    CError* failure = nullptr;
    for (const SSchemeEntry& entry : entries)
    {
        auto found = colorMap.find(entry.name);
        if (found == colorMap.end()) continue;
        CDynamicColor* c = found->second;
        c->isFromScheme = true;
        if (c->editBrightness && failure == nullptr)
            failure = setSchemeDouble(c, brightnessName, entry.brightness, memo);
        if (c->editContrast && failure == nullptr)
            failure = setSchemeDouble(c, contrastName, entry.contrast, memo);
        if (c->editOpacity && failure == nullptr)
            failure = setSchemeDouble(c, opacityName, entry.opacity, memo);
        if (c->editTone && failure == nullptr)
            failure = setSchemeText(c, toneName, qrvColorToHex(entry.tone), memo);
    }
    for (CDynamicColor* c : colours)
    {
        if (failure != nullptr) break;
        if (c->isFromScheme || !c->isEditable()) continue;
        CDynamicColor* source = nullptr;
        if (!c->copyDefaultFrom.isEmpty())
        {
            auto found = colorMap.find(c->copyDefaultFrom);
            if (found != colorMap.end()) source = found->second;
        }
        if (c->editBrightness && failure == nullptr)
            failure = setSchemeDouble(
                c, brightnessName,
                source != nullptr ? source->getAttrDouble("brightness") : c->defaultBrightness, memo);
        if (c->editContrast && failure == nullptr)
            failure = setSchemeDouble(c, contrastName,
                                      source != nullptr ? source->getAttrDouble("contrast") : c->defaultContrast, memo);
        if (c->editOpacity && failure == nullptr)
            failure = setSchemeDouble(c, opacityName,
                                      source != nullptr ? source->getAttrDouble("opacity") : c->defaultOpacity, memo);
        if (c->editTone && failure == nullptr)
            failure = setSchemeText(c, toneName,
                                    source != nullptr ? CString(source->getAttrString("tone"))
                                                      : qrvColorToHex(c->defaultTone), memo);
    }
    // Every colour becomes ready even after a failure, so that later edits are still written back.
    for (CDynamicColor* c : colours)
    {
        c->isReady = true;
        if (CError* error = c->update(); error != nullptr && failure == nullptr)
            failure = error;
        else if (error != nullptr)
            qrvFreeError(error);
    }
    isRecomputing = false;
    if (failure != nullptr) return QRV_PASS_ERROR(failure, getFullName());
    if (CError* error = postEvent(CString("dynamic-palette-updated"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicPalette::onColorChanged()
{
    isCacheDirty = true;
    if (isRecomputing || !isStarted()) return nullptr;
    if (m_editDepth > 0)
    {
        m_editPending = true;
        return nullptr;
    }
    if (CError* error = storeScheme()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = postEvent(CString("dynamic-palette-updated"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicPalette::endEdit()
{
    if (m_editDepth > 0) --m_editDepth;
    if (m_editDepth > 0 || !m_editPending) return nullptr;
    m_editPending = false;
    if (CError* error = storeScheme()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = postEvent(CString("dynamic-palette-updated"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicPalette::storeScheme()
{
    CUIParam* uiParam = schemeParam();
    if (uiParam == nullptr) return nullptr;
    enterWaitingColors();
    CWriteSeqBuffer buffer;
    CError* error = nullptr;
    const uint32_t version = kPaletteSchemeVersion;
    error = buffer.write(&version, 4);
    for (auto& entry : colorMap)
    {
        if (error != nullptr) break;
        CDynamicColor* c = entry.second;
        if (!c->isEditable()) continue;
        const double values[3] = {c->getAttrDouble("brightness"), c->getAttrDouble("contrast"),
                                  c->getAttrDouble("opacity")};
        const uint32_t tones[3] = {qrvParseTone(c->getAttrString("tone")),
                                   qrvParseTone(c->getAttrString("tone2")),
                                   qrvParseTone(c->getAttrString("tone3"))};
        error = buffer.writeString(entry.first);
        if (error == nullptr) error = buffer.write(values, 24);
        if (error == nullptr) error = buffer.write(tones, 12);
    }
    const uint32_t endMark = 0;
    if (error == nullptr) error = buffer.write(&endMark, 4);
    CArray<uint8_t> block;
    if (error == nullptr && !buffer.copyTo(block))
        error = QRV_ERROR(nullptr, getFullName(),
                          "@qrvstr_CDynamicPalette_storeScheme_OutOfMemory Out of memory.");
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    const bool started = isStarted();
    if (started) uiParam->openChangeGroup(1, -1, nullptr, false);
    uiParam->setRawData(0, 0, block);
    if (started) uiParam->endChange(false);
    return nullptr;
}

const CColor* CDynamicPalette::findColor(const CString& name, double phase)
{
    return findColorRamp(name, phase);
}

CColor* CDynamicPalette::findColorRamp(const CString& name, double pos)
{
    enterWaitingColors();
    CColor* ramp = nullptr;
    if (auto found = colorMap.find(name); found != colorMap.end())
        ramp = found->second->getColor(pos);
    else if (CString colorName; qrvColorNameOfHover(name, colorName))
    {
        if (auto hover = colorMap.find(colorName); hover != colorMap.end())
            ramp = hover->second->getHoverColor(pos);
    }
    if (ramp == nullptr)
    {
        char message[300];
        std::snprintf(message, sizeof(message), "Color not found: '%.256s'", qrvStringToUtf8(name).c_str());
        qrvLogWithContext(message, getFullName());
        return &fallbackColor;
    }
    if (ramp->table() == nullptr)
    {
        uint8_t* table = ramp->ensureTable();
        if (table == nullptr) return &fallbackColor;
        for (int i = 0; i < 256; ++i)
        {
            table[i * 4] = 64;
            table[i * 4 + 1] = 64;
            table[i * 4 + 2] = 64;
            table[i * 4 + 3] = 255;
        }
    }
    return ramp;
}

CDynamicColorData* CDynamicPalette::getColorData(const CString& name, int32_t gradientSize, bool isHoverable)
{
    return colorData(colorDataMap[name], gradientSize, isHoverable);
}

CDynamicColorData* CDynamicPalette::colorData(CDynamicColorData*& slot, int32_t gradientSize,
                                              bool isHoverable)
{
    if (slot == nullptr || slot->rampCount() != gradientSize || slot->hasHoverRamp() != isHoverable)
    {
        delete slot;
        slot = new CDynamicColorData(gradientSize, isHoverable);
    }
    return slot;
}

void CDynamicPalette::registerColor(CDynamicColor* color, const CString& colorName)
{
    if (m_collecting)
    {
        m_waitingColors.push_back(SWaitingColor{colorName, color, false, 0, false});
        return;
    }
    colorMap[colorName] = color;
}

void CDynamicPalette::addColor(CDynamicColor* color, const CString& colorName, int32_t gradientSize,
                               bool isHoverable)
{
    if (m_collecting)
    {
        m_waitingColors.push_back(SWaitingColor{colorName, color, true, gradientSize, isHoverable});
        return;
    }
    color->colorData = getColorData(colorName, gradientSize, isHoverable);
    colorMap[colorName] = color;
}

void CDynamicPalette::enterWaitingColors()
{
    if (m_waitingColors.empty()) return;
    // Sorted by the first eight bytes as one number, and by the map's own order only where those agree:
    // hundreds of names go through a few thousand comparisons. The bytes stop at a zero, as the map's
    // order does, so the number never decides two names that order otherwise.
    struct SKey
    {
        uint64_t prefix;
        uint32_t index;
        bool narrow;
    };
    std::vector<SKey, SQrvPoolAllocator<SKey>> order(m_waitingColors.size());
    for (uint32_t i = 0; i < order.size(); ++i)
    {
        const CString& name = m_waitingColors[i].name;
        uint64_t prefix = 0;
        bool ended = name.isWide();
        for (int32_t k = 0; k < 8; ++k)
        {
            const uint8_t c = !ended && k < name.length() ? uint8_t(name.data8()[k]) : 0;
            ended = ended || c == 0;
            prefix = (prefix << 8) | c;
        }
        order[i] = SKey{prefix, i, !name.isWide()};
    }
    std::sort(order.begin(), order.end(),
              [this](const SKey& a, const SKey& b)
              {
                  if (a.narrow && b.narrow && a.prefix != b.prefix) return a.prefix < b.prefix;
                  const int byName = CTreeKeyOrder<CString>::compare(m_waitingColors[a.index].name,
                                                                     m_waitingColors[b.index].name);
                  // Names the map holds as one keep the order they came in: the later colour stays.
                  return byName != 0 ? byName < 0 : a.index < b.index;
              });
    // The records are found by walking colorDataMap along with the names; those it lacks go in where
    // the walk stands. Names that come more than once reach their record in the order they came in.
    const SColorNameOrder less;
    auto data = colorDataMap.begin();
    for (const SKey& key : order)
    {
        SWaitingColor& waiting = m_waitingColors[key.index];
        if (waiting.wantsRecord)
        {
            while (data != colorDataMap.end() && less(data->first, waiting.name))
                ++data;
            if (data == colorDataMap.end() || less(waiting.name, data->first))
                data = colorDataMap.emplace_hint(data, waiting.name, nullptr);
            waiting.color->colorData = colorData(data->second, waiting.gradientSize, waiting.isHoverable);
        }
        colorMap.emplace_hint(colorMap.end(), std::move(waiting.name), nullptr)->second = waiting.color;
    }
    decltype(m_waitingColors)().swap(m_waitingColors);
}

CError* CDynamicPalette::loadCache()
{
    CAppData* store = qrvAppDataLocal();
    if (store == nullptr) return nullptr;
    CAppDataBytes block;
    store->getSharedData(CString(kCacheRecord), block, kAppDataId, false);
    if (block.count() == 0) return nullptr;
    CMemoryReader reader(block.data(), block.count());
    uint32_t version = 0;
    if (CError* e = reader.read(&version, 4)) return QRV_PASS_ERROR(e, getFullName());
    if (version != kPaletteCacheVersion)
    {
        isCacheDirty = false;
        return nullptr;
    }
    uint32_t count = 0;
    if (CError* e = reader.read(&count, 4)) return QRV_PASS_ERROR(e, getFullName());
    for (uint32_t i = 0; i < count; ++i)
    {
        CString name;
        if (CError* e = reader.readString(name)) return QRV_PASS_ERROR(e, getFullName());
        // Saved in name order: each record's place is after the last one.
        CDynamicColorData* data =
            colorData(colorDataMap.emplace_hint(colorDataMap.end(), name, nullptr)->second, 0, false);
        if (CError* e = data->load(reader)) return QRV_PASS_ERROR(e, getFullName());
    }
    isCacheDirty = false;
    return nullptr;
}

void CDynamicPalette::saveCache()
{
    if (!isCacheDirty) return;
    isCacheDirty = false;
    // Colours never computed (no scheme arrived) have ramps without tables: they are left out, as a
    // half-written entry would make the whole record unreadable.
    uint32_t count = 0;
    for (const auto& entry : colorDataMap)
        count += entry.second->isSavable() ? 1 : 0;
    CWriteSeqBuffer buffer;
    const uint32_t header[2] = {kPaletteCacheVersion, count};
    CError* error = buffer.write(header, 8);
    for (auto it = colorDataMap.begin(); error == nullptr && it != colorDataMap.end(); ++it)
    {
        if (!it->second->isSavable()) continue;
        error = buffer.writeString(it->first);
        if (error == nullptr) error = it->second->save(buffer);
    }
    // A cache that could not be written whole keeps the stored one.
    if (error != nullptr)
    {
        qrvLogAndFreeError(QRV_PASS_ERROR(error, getFullName()));
        return;
    }
    CArray<uint8_t> block;
    if (!buffer.copyTo(block)) return;
    if (CAppData* store = qrvAppDataLocal()) store->setData(CString(kCacheRecord), block, this, kAppDataId);
}

CError* CDynamicPalette::buildColorList()
{
    CValueList* list = nullptr;
    if (CError* error = findObjectByAttr(&list, CString("color-list"), true))
        return QRV_PASS_ERROR(error, getFullName());
    CStringList texts;
    for (int32_t i = 0; i < children().count(); ++i)
    {
        CObject* child = children()[i];
        if (auto* color = dynamic_cast<CDynamicColor*>(child))
        {
            if (!color->isEditable()) continue;
            // Written in the list's own slot, its block sized once: no regrowth and no copy.
            static constexpr char kHead[] = "[IMG=is.button#Color:";
            const CString& title = color->getAttrString("title");
            CString* text = qrvStringListAddNew(texts);
            if (text == nullptr) continue;
            const int32_t length = int32_t(sizeof(kHead) - 1) + 2 * color->name.length() + 3 + title.length();
            // Reserving sets the length: back to 0, the block stays for the appends.
            if (qrvStringReserve(*text, length, false)) qrvStringReserve(*text, 0, false);
            qrvStringAppendC(*text, kHead);
            qrvStringAppend(*text, color->name);
            qrvStringAppendC(*text, "] ");
            qrvStringAppend(*text, title);
            qrvStringAppendC(*text, ";");
            qrvStringAppend(*text, color->name);
        }
        else if (child->tag() == "core:object" && !child->getAttrString("title").isEmpty())
        {
            CString text("[IMG=is.button#Color:Invisible] [B]");
            qrvStringAppend(text, child->getAttrString("title"));
            qrvStringAppendC(text, "[/B][IMG=is.button#IconCMD:Invisible]");
            qrvStringListAdd(texts, qrvMarkUnavailable(text));
        }
    }
    if (CError* error = list->setValues(texts)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
