/*
 * Computes the tone ramps of named colours, keeps them in step with the attributes and moves them
 * to and from streams. CDynamicColor reads its attributes and enters itself in the palette during
 * init; later changes run through update, which hands the parameters to CDynamicColorData and
 * tells the palette only when ramps were rebuilt. Handlers do nothing until isReady is set, and
 * update computes only once colorData is present. A colour that copies its parent has no ramps in
 * use, so getColor and getHoverColor climb to the colour that computes. Views hold pointers to
 * ramps, which is why rebuilding and loading write into the existing ones where they can.
 */
#include "UI/CDynamicColor.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CArray.h"
#include "UI/CDynamicPalette.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

// The tolerance of the scheme values: a written-back scheme that reads back equal rebuilds nothing.
bool isSameParam(double a, double b) noexcept
{
    // The tolerance grows with the values, about 4.4e-16 for two values near 1. The <= makes two
    // zeros equal, zero differs from anything else, and a NaN equals nothing, so it forces a
    // rebuild.
    return std::fabs(a - b) <= 2.2204461e-16 * (std::fabs(a) + std::fabs(b));
}

void splitTone(uint32_t tone, int32_t rgb[3]) noexcept
{
    // The top byte is dropped: 0xFFA443 gives 255, 164, 67, and kNoTone gives 255 three times.
    rgb[0] = int32_t((tone >> 16) & 0xFF);
    rgb[1] = int32_t((tone >> 8) & 0xFF);
    rgb[2] = int32_t(tone & 0xFF);
}

// A path that a look-up resolves the same from every object of the tree: not relative to it.
bool isRootPath(const CString& path) noexcept
{
    const uint32_t first = path.charAt(0);
    // The test against 0 turns away an empty path.
    return first != 0 && first != '.' && first != '^';
}

// The parts of a name split at "_" with empty parts dropped, counted without building them.
int32_t nameRunCount(const CString& name) noexcept
{
    int32_t runs = 0;
    bool inRun = false;
    for (int32_t i = 0; i < name.length(); ++i)
    {
        const bool separator = name.charAt(i) == '_';
        // A run is counted at its first character, so "_a__b_" gives 2 and "Text_" gives 1.
        if (!separator && !inRun) ++runs;
        inRun = !separator;
    }
    return runs;
}

// The last '.' of a full name, else -1.
int32_t lastDot(const CString& text) noexcept
{
    if (!text.isWide())
    {
        // Narrow text can be searched as bytes in one call; wide text needs the loop below. Both
        // give an index counted from the start.
        const void* at = memrchr(text.data8(), '.', size_t(text.length()));
        return at != nullptr ? int32_t(static_cast<const char*>(at) - text.data8()) : -1;
    }
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (text.charAt(i) == '.') return i;
    return -1;
}

// True when text ends with "Hover".
bool endsWithHover(const CString& text) noexcept
{
    static constexpr char kHover[] = "Hover";
    const int32_t n = text.length();
    // Keeps the index n - 5 below from going negative.
    if (n < 5) return false;
    for (int32_t i = 0; i < 5; ++i)
        if (text.charAt(n - 5 + i) != uint32_t(kHover[i])) return false;
    return true;
}

// The attributes a colour reads, found in one walk over its map instead of one search each: init
// reads a dozen of them and every recompute seven, for each of the palette's hundreds of colours.
enum EColorAttr : int
{
    kAttrBrightness,
    kAttrContrast,
    kAttrOpacity,
    kAttrTone,
    kAttrTone2,
    kAttrTone3,
    kAttrHoverBrightness,
    kAttrCopyDefaultFrom,
    kAttrIsCopyParentColor,
    kAttrEditableFeatures,
    kAttrEditableBrightnessMin,
    kAttrEditableBrightnessMax,
    kAttrGradientSize,
    kAttrIsHoverable,
    kAttrFullName,
    kColorAttrCount
};

// The length picks at most two candidates, so most foreign keys fall out without a comparison. A
// new attribute needs both an enumerator and a case for its exact length; otherwise it reads as
// absent.
int colorAttrIndex(const CString& key) noexcept
{
    switch (key.length())
    {
    case 4:
        return qrvStringIsExactly(key, "tone") ? kAttrTone : -1;
    case 5:
        if (qrvStringIsExactly(key, "tone2")) return kAttrTone2;
        return qrvStringIsExactly(key, "tone3") ? kAttrTone3 : -1;
    case 7:
        return qrvStringIsExactly(key, "opacity") ? kAttrOpacity : -1;
    case 8:
        return qrvStringIsExactly(key, "contrast") ? kAttrContrast : -1;
    case 9:
        return qrvStringIsExactly(key, "full-name") ? kAttrFullName : -1;
    case 10:
        return qrvStringIsExactly(key, "brightness") ? kAttrBrightness : -1;
    case 12:
        return qrvStringIsExactly(key, "is-hoverable") ? kAttrIsHoverable : -1;
    case 13:
        return qrvStringIsExactly(key, "gradient-size") ? kAttrGradientSize : -1;
    case 16:
        return qrvStringIsExactly(key, "hover-brightness") ? kAttrHoverBrightness : -1;
    case 17:
        if (qrvStringIsExactly(key, "copy-default-from")) return kAttrCopyDefaultFrom;
        return qrvStringIsExactly(key, "editable-features") ? kAttrEditableFeatures : -1;
    case 20:
        return qrvStringIsExactly(key, "is-copy-parent-color") ? kAttrIsCopyParentColor : -1;
    case 23:
        if (qrvStringIsExactly(key, "editable-brightness-min")) return kAttrEditableBrightnessMin;
        return qrvStringIsExactly(key, "editable-brightness-max") ? kAttrEditableBrightnessMax : -1;
    default:
        return -1;
    }
}

// Holds pointers into the map, not copies, so it must not outlive the map or a change that removes
// nodes. The functions here build it on the stack and read from it at once.
struct SColorAttrs
{
    explicit SColorAttrs(CAttrMap& map) noexcept
    {
        for (auto* node = map.first(); node != nullptr; node = CAttrMap::next(node))
            if (const int i = colorAttrIndex(node->key); i >= 0) at[i] = &node->value;
    }
    // Absent values read as a search would give them.
    double getDouble(int i) const { return at[i] != nullptr ? qrvAttrGetDouble(*at[i]) : 0.0; }
    int32_t getInt(int i) const { return at[i] != nullptr ? qrvAttrGetInt(*at[i]) : 0; }
    bool getBool(int i) const { return at[i] != nullptr && qrvAttrGetBool(*at[i]); }
    const CString& getString(int i) const
    {
        return at[i] != nullptr ? qrvAttrGetString(*at[i]) : qrvEmptyString;
    }
    // An absent tone reads as empty text, which parses to kNoTone.
    uint32_t getTone(int i) const { return qrvParseTone(getString(i)); }

    CAttrValue* at[kColorAttrCount] = {};
};

// The parent as a colour, or null. Nearly every parent is a colour or the palette itself, told apart
// without a full cast.
CDynamicColor* parentColor(CObject* parent)
{
    if (parent == nullptr) return nullptr;
    // typeid on a dereferenced pointer gives the object's real class, hence the null test before
    // it. It matches exact classes only, so derived colours are left to the dynamic cast.
    const std::type_info& type = typeid(*parent);
    if (type == typeid(CDynamicColor)) return static_cast<CDynamicColor*>(parent);
    if (type == typeid(CDynamicPalette)) return nullptr;
    return dynamic_cast<CDynamicColor*>(parent);
}

// The handler is a template argument, so each one gets its own plain function that fits the
// handler map. Calling through the member pointer still respects overrides.
template <CError* (CDynamicColor::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CDynamicColor*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

} // namespace

uint32_t qrvParseTone(const CString& text)
{
    const int32_t n = text.length();
    if (n == 0) return kNoTone;
    // Wider than the result so that a ninth significant digit shows: "100000000" passes 32 bits
    // and gives kNoTone, while leading zeros do no harm.
    uint64_t value = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t c = text.charAt(i);
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return kNoTone;
        value = (value << 4) | digit;
        // Testing after each digit keeps the value small enough that the next shift cannot
        // overflow, however long the text is.
        if (value > 0xFFFFFFFFull) return kNoTone;
    }
    return uint32_t(value);
}

bool qrvColorNameOfHover(const CString& hoverName, CString& name)
{
    // The reverse of init's rule. At most one name fits: a trailing "_" keeps a name's count of runs,
    // so a name X of one run gives X + "_Hover" while X + "_" gives X + "__Hover", never X + "_Hover".
    const int32_t n = hoverName.length();
    if (!endsWithHover(hoverName)) return false;
    if (n >= 6 && hoverName.charAt(n - 6) == '_')
    {
        CString base = qrvStringMid(hoverName, 0, n - 6);
        // "Text_Hover" leaves "Text", one run, which is the name. "Button_Text_Hover" leaves two
        // runs here, so it falls through and gives "Button_Text_", underscore kept.
        if (nameRunCount(base) == 1)
        {
            name = std::move(base);
            return true;
        }
    }
    CString base = qrvStringMid(hoverName, 0, n - 5);
    // A one-run name takes "_Hover", so "TextHover" belongs to no colour, while "Button_TextHover"
    // gives "Button_Text". The output name is written only when the result is true.
    if (nameRunCount(base) == 1) return false;
    name = std::move(base);
    return true;
}

// ---------------------------------------------------------------------------------------------------

CDynamicColorData::CDynamicColorData(int32_t gradientSize, bool isHoverable)
{
    // The record owns every ramp made here. With size 0 and no hover ramp it starts empty, as load
    // needs for its temporary record.
    for (int32_t i = 0; i < gradientSize; ++i)
        ramps.push_back(new CColor());
    if (isHoverable) hoverRamp = new CColor();
}

CDynamicColorData::~CDynamicColorData()
{
    clearRamps();
}

void CDynamicColorData::clearRamps()
{
    for (CColor* ramp : ramps)
        delete ramp;
    // Emptying the vector and nulling the pointer let a second call pass without deleting anything
    // twice.
    ramps.clear();
    delete hoverRamp;
    hoverRamp = nullptr;
}

// Ramp pointers change owner along with the values, so each ramp still has one owner. A new field
// must be added here and to the copy in load.
void CDynamicColorData::swapWith(CDynamicColorData& other) noexcept
{
    std::swap(brightness, other.brightness);
    std::swap(contrast, other.contrast);
    std::swap(hoverBrightness, other.hoverBrightness);
    std::swap(opacity, other.opacity);
    std::swap(tone, other.tone);
    std::swap(tone2, other.tone2);
    std::swap(tone3, other.tone3);
    ramps.swap(other.ramps);
    std::swap(hoverRamp, other.hoverRamp);
}

bool CDynamicColorData::compute(uint32_t newTone, uint32_t newTone2, uint32_t newTone3, double newBrightness,
                                double newContrast, double newOpacity, double newHoverBrightness)
{
    // A new record holds -1 for brightness, contrast and opacity, so the first call with values
    // from 0 up always builds. All seven parameters must match for the ramps to be kept.
    if (isSameParam(brightness, newBrightness) && isSameParam(contrast, newContrast) &&
        isSameParam(hoverBrightness, newHoverBrightness) && isSameParam(opacity, newOpacity) &&
        tone == newTone && tone2 == newTone2 && tone3 == newTone3)
        return false;
    // Stored before building, because the code below reads the members and not the arguments.
    brightness = newBrightness;
    contrast = newContrast;
    hoverBrightness = newHoverBrightness;
    opacity = newOpacity;
    tone = newTone;
    tone2 = newTone2;
    tone3 = newTone3;

    int32_t base[3];
    splitTone(tone, base);
    const int32_t n = rampCount();
    // At least two steps are needed here, since the step width divides by n - 1.
    if (n >= 2)
    {
        int32_t mid[3];
        int32_t last[3];
        splitTone(tone2, mid);
        splitTone(tone3, last);
        const double step = 1.0 / double(n - 1);
        for (int32_t i = 0; i < n; ++i)
        {
            const double t = double(i) * step;
            const int32_t* from = base;
            const int32_t* to = mid;
            double u = t;
            // With a third tone the range splits in the middle. For five steps t runs 0, 0.25,
            // 0.5, 0.75, 1 and u runs 0, 0.5, 0, 0.5, 1, so the middle step is exactly tone2.
            // Without it u is t, and the steps run from tone to tone2, or to white when tone2 is
            // absent too.
            if (tone3 != kNoTone)
            {
                if (t < 0.5)
                    u = 2.0 * t;
                else
                {
                    from = mid;
                    to = last;
                    u = 2.0 * (t - 0.5);
                }
            }
            int32_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = qrvRoundHalfAway(from[k] + (to[k] - from[k]) * u);
            qrvBuildToneRamp(*ramps[size_t(i)], c[0], c[1], c[2], contrast, opacity, brightness);
        }
    }
    else if (n == 1)
        qrvBuildToneRamp(*ramps[0], base[0], base[1], base[2], contrast, opacity, brightness);
    // The hover ramp starts from the first tone whatever the gradient, with the two brightness
    // values added: 1.0 and 0.2 give 1.2.
    if (hoverRamp != nullptr)
        qrvBuildToneRamp(*hoverRamp, base[0], base[1], base[2], contrast, opacity,
                         brightness + hoverBrightness);
    return true;
}

CError* CDynamicColorData::load(CInputStream& stream)
{
    // Read into a fresh record: a damaged one leaves this record, and the ramps views hold, as it was.
    CDynamicColorData fresh(0, false);
    double doubles[4];
    uint32_t tones[3];
    uint32_t count = 0;
    // The byte counts are the arrays' whole sizes, four doubles and then three 32-bit tones, in
    // memory layout. Field order and sizes must match save.
    if (CError* e = stream.read(doubles, 32)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (CError* e = stream.read(tones, 12)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (CError* e = stream.read(&count, 4)) return QRV_PASS_ERROR(e, qrvEmptyString);
    // Checked before the loop, so a damaged count cannot cause a huge run of allocations.
    if (count > kMaxColorRamps)
        return QRV_ERROR(nullptr, qrvEmptyString,
                         "@qrvstr_CDynamicColorData_load_BadRampCount Invalid number of colour ramps.");
    fresh.brightness = doubles[0];
    fresh.contrast = doubles[1];
    fresh.hoverBrightness = doubles[2];
    fresh.opacity = doubles[3];
    fresh.tone = tones[0];
    fresh.tone2 = tones[1];
    fresh.tone3 = tones[2];
    for (uint32_t i = 0; i < count; ++i)
    {
        // The ramp enters the fresh record before it is read, so a failed read still frees it
        // through that record's destructor.
        fresh.ramps.push_back(new CColor());
        if (CError* e = fresh.ramps.back()->load(stream)) return QRV_PASS_ERROR(e, qrvEmptyString);
    }
    uint8_t hasHover = 0;
    if (CError* e = stream.read(&hasHover, 1)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (hasHover != 0)
    {
        fresh.hoverRamp = new CColor();
        if (CError* e = fresh.hoverRamp->load(stream)) return QRV_PASS_ERROR(e, qrvEmptyString);
    }
    // Ramps keep their addresses where the counts match, since views hold pointers to them.
    if (fresh.rampCount() == rampCount() && fresh.hasHoverRamp() == hasHoverRamp())
    {
        for (size_t i = 0; i < ramps.size(); ++i)
        {
            // The old counter is kept across the copy and then raised by one, for example from 7
            // to 8, whatever the loaded ramp carried. A holder that compares counters can thus see
            // that the contents changed.
            const int32_t counter = ramps[i]->changeCounter;
            *ramps[i] = *fresh.ramps[i];
            ramps[i]->changeCounter = counter + 1;
        }
        if (hoverRamp != nullptr)
        {
            const int32_t counter = hoverRamp->changeCounter;
            *hoverRamp = *fresh.hoverRamp;
            hoverRamp->changeCounter = counter + 1;
        }
        brightness = fresh.brightness;
        contrast = fresh.contrast;
        hoverBrightness = fresh.hoverBrightness;
        opacity = fresh.opacity;
        tone = fresh.tone;
        tone2 = fresh.tone2;
        tone3 = fresh.tone3;
        return nullptr;
    }
    // With a different layout the old ramps move into the fresh record and are deleted on return,
    // so pointers to them end here and must be fetched again.
    swapWith(fresh);
    return nullptr;
}

// To be asked before save. A missing hover ramp is no obstacle, but one that exists needs its
// table as the others do.
bool CDynamicColorData::isSavable() const noexcept
{
    for (const CColor* ramp : ramps)
        if (ramp->table() == nullptr) return false;
    return hoverRamp == nullptr || hoverRamp->table() != nullptr;
}

CError* CDynamicColorData::save(COutputStream& stream) const
{
    // This order is the stored format, and load assigns the values by position.
    const double doubles[4] = {brightness, contrast, hoverBrightness, opacity};
    const uint32_t tones[3] = {tone, tone2, tone3};
    const uint32_t count = uint32_t(ramps.size());
    if (CError* e = stream.write(doubles, 32)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (CError* e = stream.write(tones, 12)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (CError* e = stream.write(&count, 4)) return QRV_PASS_ERROR(e, qrvEmptyString);
    for (const CColor* ramp : ramps)
        if (CError* e = ramp->save(stream)) return QRV_PASS_ERROR(e, qrvEmptyString);
    // The flag is written even without a hover ramp, because load reads it to learn whether one
    // follows.
    const uint8_t hasHover = hoverRamp != nullptr ? 1 : 0;
    if (CError* e = stream.write(&hasHover, 1)) return QRV_PASS_ERROR(e, qrvEmptyString);
    if (hoverRamp != nullptr)
        if (CError* e = hoverRamp->save(stream)) return QRV_PASS_ERROR(e, qrvEmptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------

CObject* CDynamicColor::create()
{
    return qrvCreateObject<CDynamicColor>();
}

void CDynamicColor::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    // These six share one handler, since update rereads all parameters anyway. The hover
    // brightness has its own, which can skip colours that are not hoverable.
    for (const char* name : {"brightness", "contrast", "opacity", "tone", "tone2", "tone3"})
        *qrvClassAttrMapGet(record->attrHandlers, CString(name)) =
            attrThunk<&CDynamicColor::onColorAttrChanged>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("hover-brightness")) =
        attrThunk<&CDynamicColor::attrHoverBrightness>;
}

CError* CDynamicColor::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    // A colour under a colour names the same palette by the same path from the root as a rule: that
    // path is looked up once, by the outermost colour.
    CDynamicColor* above = parentColor(parent());
    const CAttrValue* paletteText = qrvAttrMapFind(attributes(), "palette");
    const CAttrValue* abovePaletteText =
        above != nullptr && above->palette != nullptr ? qrvAttrMapFind(above->attributes(), "palette") : nullptr;
    // The palette is found in one of three ways: taken from the colour above when both name the
    // same root path, taken from the parent when that is the named palette, or else looked up.
    // Relative paths always go to the look-up, since equal text could mean different objects from
    // different places.
    if (paletteText != nullptr && abovePaletteText != nullptr && paletteText->type == kAttrString &&
        abovePaletteText->type == kAttrString && isRootPath(paletteText->stringForm) &&
        paletteText->stringForm == abovePaletteText->stringForm)
        palette = above->palette;
    else if (CObject* up = parent();
             above == nullptr && up != nullptr && typeid(*up) == typeid(CDynamicPalette) &&
             paletteText != nullptr && paletteText->type == kAttrString &&
             isRootPath(paletteText->stringForm) && paletteText->stringForm == up->getFullName())
        palette = static_cast<CDynamicPalette*>(up); // the outermost colours name their parent: no path walk
    else if (CError* error = findObjectByAttr(&palette, CString("palette"), true))
        return QRV_PASS_ERROR(error, getFullName());
    const SColorAttrs a(attributes());
    copyDefaultFrom = a.getString(kAttrCopyDefaultFrom);
    // While this is false the attribute handlers return at once, so changes during set-up compute
    // nothing. init leaves it false.
    isReady = false;
    isCopyParentColor = a.getBool(kAttrIsCopyParentColor);
    // A copying colour has no ramps to fall back on, so a colour must stand directly above it.
    if (isCopyParentColor && above == nullptr)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");
    // The defaults keep the values found at init; later attribute changes do not touch them.
    defaultBrightness = a.getDouble(kAttrBrightness);
    defaultContrast = a.getDouble(kAttrContrast);
    defaultOpacity = a.getDouble(kAttrOpacity);
    defaultTone = a.getTone(kAttrTone);
    defaultTone2 = a.getTone(kAttrTone2);
    defaultTone3 = a.getTone(kAttrTone3);

    editBrightness = editContrast = editEnable = editOpacity = editTone = false;
    const CString& features = a.getString(kAttrEditableFeatures);
    // A sign holds for all letters up to the next sign, and the text starts as if with "+".
    // "bc-ot" turns b and c on and o and t off; if a letter comes twice, the later one wins.
    bool on = true;
    for (int32_t i = 0; i < features.length(); ++i)
    {
        switch (features.charAt(i))
        {
        case '+':
            on = true;
            break;
        case '-':
            on = false;
            break;
        case 'b':
            editBrightness = on;
            break;
        case 'c':
            editContrast = on;
            break;
        case 'e':
            editEnable = on;
            break;
        case 'o':
            editOpacity = on;
            break;
        case 't':
            editTone = on;
            break;
        default:
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CDynamicColor_init_BadEditableFeatures Invalid "
                             "characters in editable-features attribute.");
        }
    }
    editableBrightnessMin = a.getDouble(kAttrEditableBrightnessMin);
    editableBrightnessMax = a.getDouble(kAttrEditableBrightnessMax);

    // The name as getName gives it, from the full name the walk above found.
    const CString& fullName = a.getString(kAttrFullName);
    const int32_t dot = lastDot(fullName);
    // "colors.Text" gives "Text"; a full name without a dot is used whole.
    name = dot < 0 ? fullName : qrvStringMid(fullName, dot + 1);
    // "Text" becomes "Text_Hover" and "Button_Text" becomes "Button_TextHover".
    // qrvColorNameOfHover undoes this rule, so the two must change together.
    hoverName = qrvStringConcatC(name, nameRunCount(name) == 1 ? "_Hover" : "Hover");

    if (!isCopyParentColor)
    {
        const int32_t gradientSize = a.getInt(kAttrGradientSize);
        // The test for less than 1 comes first, so the cast never sees a negative number. The
        // upper limit is the one load applies, so an accepted size can also be read back.
        if (gradientSize < 1 || uint32_t(gradientSize) > kMaxColorRamps)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
        // Needs the name set above. A copying colour takes the other branch, which enters the
        // parent under this colour's name and needs no gradient size.
        palette->addColor(this, name, gradientSize, a.getBool(kAttrIsHoverable));
    }
    else
        palette->registerColor(above, name);
    return nullptr;
}

CDynamicColor* CDynamicColor::computingColor()
{
    CDynamicColor* color = this;
    // Copies can be stacked, so the climb goes on until a colour that computes for itself. If no
    // colour stands above, the last one reached is returned.
    while (color->isCopyParentColor)
    {
        auto* up = dynamic_cast<CDynamicColor*>(color->parent());
        if (up == nullptr) break;
        color = up;
    }
    return color;
}

CError* CDynamicColor::update()
{
    // Without ramps of its own to compute, the colour only refreshes isEnabled, from its own
    // brightness and not the parent's.
    if (isCopyParentColor || colorData == nullptr)
    {
        isEnabled = getAttrDouble("brightness") > 0.0;
        return nullptr;
    }
    const SColorAttrs a(attributes());
    const double brightness = a.getDouble(kAttrBrightness);
    isEnabled = brightness > 0.0;
    const bool changed = colorData->compute(a.getTone(kAttrTone), a.getTone(kAttrTone2), a.getTone(kAttrTone3),
                                            brightness, a.getDouble(kAttrContrast), a.getDouble(kAttrOpacity),
                                            a.getDouble(kAttrHoverBrightness));
    // The palette hears only of real rebuilds, so writing an attribute back with the same value
    // ends here.
    if (changed && palette != nullptr)
        if (CError* error = palette->onColorChanged()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CDynamicColor::onColorAttrChanged(CAttrValue&)
{
    if (!isReady) return nullptr;
    return update();
}

CError* CDynamicColor::attrHoverBrightness(CAttrValue&)
{
    // Without a hover ramp this value changes no picture, so the rebuild that compute would do for
    // it is avoided.
    if (!isReady || !getAttrBool("is-hoverable")) return nullptr;
    return update();
}

CColor* CDynamicColor::getColor(double pos)
{
    CDynamicColorData* data = computingColor()->colorData;
    // Null until the colour that computes has its data and at least one ramp.
    if (data == nullptr || data->ramps.empty()) return nullptr;
    const int32_t n = data->rampCount();
    // With five steps, pos 0.6 gives 2.4 and so step 2, and pos 0.9 gives 3.6 and so step 4.
    const double scaled = double(n - 1) * pos;
    int32_t i = 0;
    // Converting a NaN, an infinity or a value beyond the int range would be undefined, so those
    // keep step 0.
    if (std::isfinite(scaled) && std::fabs(scaled) < 2147483647.0) i = qrvRoundHalfAway(scaled);
    // Positions outside the range go to the first step and are not clamped to the nearer end: with
    // five steps, pos 1.5 gives 6 and so step 0.
    if (i < 0 || i >= n) i = 0;
    return data->ramps[size_t(i)];
}

CColor* CDynamicColor::getHoverColor(double pos)
{
    CDynamicColorData* data = computingColor()->colorData;
    // There is one hover ramp for the whole gradient, so pos matters only in the fallback below.
    if (data != nullptr && data->hoverRamp != nullptr) return data->hoverRamp;
    return getColor(pos);
}

} // namespace qrv
