/*
 * Builds, checks, saves and loads the description of a parameter: its format, converters, value
 * ranges, state names, switch values and defaults. A description comes either from the attributes
 * of a CAudioParamDef, through the parse methods, or from a binary record, through load(). Both
 * ways store converters by name and resolve them to objects with parseConverterNames(). Order
 * matters in both: the format must be known before the converters are counted, and the converters
 * before the range texts are read. Access to converters goes through a replaceable pair of
 * functions shared by all descriptions.
 */
#include "Audio/CAudioParamInfo.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioParamData.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CMemoryReader.h"

namespace qrv
{

namespace
{

// Shared by every description and replaced as a whole without a lock, so a replacement must not
// run while another thread parses or loads.
SParamConverterAccess g_converterAccess{qrvAsParamConverter, qrvParamConverterTextToValue};

const CString kInfoLoadContext("CAudioParamInfo::load");
const CString kInfoSaveContext("CAudioParamInfo::save");
constexpr uint32_t kStateListRecordId = qrvRecordId("alst");

// The four bytes go out as they lie in memory, and load() reads them back the same way, so a
// record keeps the byte order of the machine that wrote it.
CError* writeU32(COutputStream& stream, uint32_t value)
{
    return stream.write(&value, 4);
}

CError* writeF64(COutputStream& stream, double value)
{
    return stream.write(&value, 8);
}

CError* loadCountError(int64_t count)
{
    return QRV_ERROR(nullptr, kInfoLoadContext,
                     CString("@qrvstr_CAudioParamInfo_load_CountError Invalid count %1 in data set."),
                     qrvStringFromInt64(count));
}

/// The state name and short name of one entry split into pieces.
void addStateName(CAudioParamInfo& info, const CStringList& pieces, const CString& whole)
{
    // With no pieces the whole text becomes the name. Both lists grow by one on either path, which
    // keeps a state's name and short name at the same index.
    if (pieces.count() == 0)
    {
        qrvStringListAdd(info.stateNames, whole);
        qrvStringListAdd(info.stateShortNames, CString());
        return;
    }
    const CString name = qrvStringTrim(*pieces[0]);
    // Without a second piece the short name is cut from the name. It keeps at most seven
    // characters: "Resonance" alone gives "Resonan", while "Lowpass 24|LP24" gives "LP24".
    const CString shortSource = pieces.count() >= 2 ? qrvStringTrim(*pieces[1]) : name;
    qrvStringListAdd(info.stateNames, name);
    qrvStringListAdd(info.stateShortNames, qrvStringMid(shortSource, 0, 7));
}

/// Reads the preset names of a bank record (name, count, presets of name, count and keyed blocks).
CError* readBankPresetNames(CInputStream& stream, CStringList& names)
{
    static const CString context("CAudioParamInfo::parseStateNames");
    // The bank's name is not used; it is read only to bring the stream to the preset count.
    CString bankName;
    if (CError* e = stream.readString(bankName)) return QRV_PASS_ERROR(e, context);
    uint32_t count = 0;
    if (CError* e = stream.read(&count, 4)) return QRV_PASS_ERROR(e, context);
    // The count is taken as signed here, so zero and anything from 0x80000000 up mean a bank
    // without presets and not an error.
    if (int32_t(count) < 1) return nullptr;
    // A preset takes at least 8 bytes, 4 for the length of its name and 4 for its entry count, so
    // 100 presets need 800 remaining bytes.
    if (!qrvCountFits(count, 8, kParamInfoMaxStates, qrvStreamRemaining(stream)))
        return loadCountError(count);
    CArray<uint8_t> scratch;
    for (uint32_t p = 0; p < count; ++p)
    {
        CString name;
        if (CError* e = stream.readString(name)) return QRV_PASS_ERROR(e, context);
        uint32_t entries = 0;
        if (CError* e = stream.read(&entries, 4)) return QRV_PASS_ERROR(e, context);
        // Only the preset's name is wanted, but its keys and blocks have to be read to reach the
        // next preset. An entry count that is negative as a signed number reads none.
        for (int64_t i = 0; i < int32_t(entries); ++i)
        {
            CString key;
            if (CError* e = stream.readString(key)) return QRV_PASS_ERROR(e, context);
            if (CError* e = stream.readBuffer(scratch)) return QRV_PASS_ERROR(e, context);
        }
        qrvStringListAdd(names, name);
    }
    return nullptr;
}

} // namespace

// Affects only later parsing and loading; converters already resolved in existing descriptions
// stay as they are.
void qrvSetParamConverterAccess(const SParamConverterAccess& access) noexcept
{
    g_converterAccess = access;
}

const SParamConverterAccess& qrvParamConverterAccess() noexcept
{
    return g_converterAccess;
}

// Null for a position outside the list. parseMinMaxValues() then reads the text of that position
// as a plain number.
CAudioParamConverter* CAudioParamInfo::getConverter(int32_t position) const noexcept
{
    return position >= 0 && position < converters.count() ? converters[position] : nullptr;
}

// The 0.0 for a position without a value lets save() write a full range for each element even when
// the lists are shorter than elementSize.
double CAudioParamInfo::getMin(int32_t position) const noexcept
{
    return position >= 0 && position < minValues.count() ? minValues[position] : 0.0;
}

double CAudioParamInfo::getMax(int32_t position) const noexcept
{
    return position >= 0 && position < maxValues.count() ? maxValues[position] : 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Parsing

CError* CAudioParamInfo::parseConverterNames()
{
    static const CString context("CAudioParamInfo::parseConverterNames");
    // The list is rebuilt from the start. When a name fails, the converters found before it stay
    // in the list, so the list is complete only after a null return.
    converters.clear();
    for (int32_t i = 0; i < converterNames.count(); ++i)
    {
        const CString& converterName = *converterNames[i];
        CObject* object = nullptr;
        if (!converterName.isEmpty() && qrvSharedObject != nullptr)
        {
            // From the shared root, a name with or without "shared::" reaches the same object.
            object = qrvSharedObject->findObject(converterName);
        }
        // An empty name, a name that finds no object and an object that the cast refuses all end
        // up as null here and share one error. No name may therefore be left blank, even for an
        // element that needs no conversion.
        CAudioParamConverter* converter =
            object != nullptr && g_converterAccess.cast != nullptr ? g_converterAccess.cast(object) : nullptr;
        if (converter == nullptr)
            return QRV_ERROR(
                nullptr, context,
                CString("@qrvstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter "
                        "converter '%1' not found."),
                converterName);
        converters.add(converter);
    }
    // Having more converters than elements is accepted; only a shortage is an error. With
    // elementSize 3, two names fail and four pass.
    if (converters.count() < elementSize)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough "
                                 "converters defined %1 (should be %2)."),
                         qrvStringFromInt(converters.count()), qrvStringFromInt(elementSize));
    return nullptr;
}

// Needs elementSize, dataType and the converters in place before the call. Both lists are cleared
// first, so after an error they may be partly filled.
CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText)
{
    static const CString context("CAudioParamInfo::parseMinMaxValues");
    const int32_t n = elementSize > 0 ? elementSize : 0;
    minValues.clear();
    maxValues.clear();
    // The value slots of string and raw parameters hold item ids, so their range is that of the
    // ids and the two texts are ignored.
    if (dataType == kParamDataString || dataType == kParamDataRaw)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            minValues.add(0.0);
            maxValues.add(kParamIdRangeMax);
        }
        return nullptr;
    }
    // Each text holds one value per position, in display units, read through that position's converter.
    auto readValues = [&](const CString& text, CArray<double>& out, const char* missingMessage) -> CError*
    {
        CStringList pieces;
        qrvStringSplit(text, pieces, ' ', true, true);
        // Pieces beyond the element count are ignored; fewer are an error. For two elements "0 0
        // 5" is read as 0 and 0, while "0" alone fails.
        if (pieces.count() < n)
            return QRV_ERROR(nullptr, context, CString(missingMessage), qrvStringFromInt(pieces.count()),
                             qrvStringFromInt(n));
        for (int32_t i = 0; i < n; ++i)
        {
            bool ok = false;
            CAudioParamConverter* converter = getConverter(i);
            out.add(converter != nullptr && g_converterAccess.textToValue != nullptr
                        ? g_converterAccess.textToValue(converter, *this, i, *pieces[i], true, &ok)
                        : qrvStringToDouble(*pieces[i], &ok));
        }
        return nullptr;
    };
    if (CError* e = readValues(minText, minValues,
                               "@qrvstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum "
                               "values defined %1 (should be %2)."))
        return e;
    if (CError* e = readValues(maxText, maxValues,
                               "@qrvstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum "
                               "values defined %1 (should be %2)."))
        return e;
    // The check compares converted values, so two different texts that a converter maps to the
    // same number fail as well. Only equality is refused: a range that runs downwards, such as 1
    // to 0, passes.
    for (int32_t i = 0; i < n; ++i)
        if (maxValues[i] == minValues[i])
            return QRV_ERROR(
                nullptr, context,
                CString("@qrvstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values "
                        "difference detected in element %1."),
                qrvStringFromInt(i));
    return nullptr;
}

CError* CAudioParamInfo::parseStateNames(CObject* definition, const CString& text)
{
    static const CString context("CAudioParamInfo::parseStateNames");
    (void)definition;
    // Both lists are emptied before the text is looked at, so an empty text means no state names
    // and is not an error.
    qrvStringListClear(stateNames);
    qrvStringListClear(stateShortNames);
    if (text.isEmpty()) return nullptr;
    // Plain text lists the states directly: "Off;Low Pass|LP" gives the names "Off" and "Low Pass"
    // with the short names "Off" and "LP". A leading '@' names a stored preset bank whose preset
    // names become the states.
    if (text.charAt(0) != '@')
    {
        CStringList entries;
        qrvStringSplit(text, entries, ';', true, true);
        for (int32_t i = 0; i < entries.count(); ++i)
        {
            CStringList pieces;
            qrvStringSplit(*entries[i], pieces, '|', true, true);
            addStateName(*this, pieces, *entries[i]);
        }
        return nullptr;
    }
    // "@/banks" looks up "banks" in the global store, "@banks" looks up the same key in the local
    // one. That is why the key starts at character 2 or 1.
    const bool global = text.charAt(1) == '/';
    CAppData* store =
        global ? static_cast<CAppData*>(qrvAppDataGlobal()) : static_cast<CAppData*>(qrvAppDataLocal());
    CArray<uint8_t> bytes;
    if (store != nullptr)
        store->getData(qrvStringMid(text, global ? 2 : 1), bytes, kStateListRecordId, false);
    // A missing store and a missing record both leave bytes empty, so one test covers both.
    if (bytes.count() == 0)
        return QRV_ERROR(
            nullptr, context,
            CString("@qrvstr_CAudioParamInfo_parseStateNames_NoData No state names data available in "
                    "'%1'."),
            text);
    CMemoryReader reader(bytes.data(), bytes.count());
    uint32_t flag = 0;
    if (CError* e = reader.read(&flag, 4)) return QRV_PASS_ERROR(e, context);
    // A zero flag marks a record without a bank; the parameter then has no state names, and that
    // counts as success.
    if (flag == 0) return nullptr;
    CStringList presetNames;
    if (CError* e = readBankPresetNames(reader, presetNames)) return e;
    for (int32_t i = 0; i < presetNames.count(); ++i)
    {
        const CString& presetName = *presetNames[i];
        // Text up to the first colon is dropped: "Bass:Warm Pad;Warm" leaves "Warm Pad;Warm",
        // which gives the name "Warm Pad" and the short name "Warm". Names in a bank separate the
        // two with ';', where the plain text form uses '|'.
        const int32_t colon = qrvStringFind(presetName, CString(":"));
        const CString own = colon >= 0 ? qrvStringMid(presetName, colon + 1) : presetName;
        CStringList pieces;
        qrvStringSplit(own, pieces, ';', true, true);
        // A preset with nothing after the colon still adds an entry, with an empty name, so state
        // indices keep matching preset positions.
        addStateName(*this, pieces, CString());
    }
    return nullptr;
}

// Looks at the first switch pair only and wants the whole text to match. On false, value is left
// untouched, so a caller can go on to read the text in another way.
bool CAudioParamInfo::findSwitchValue(const CString& text, double& value) const
{
    if (switchValues.count() < 1 || switchNames.count() < 1) return false;
    const CString& name = *switchNames[0];
    if (name.length() != text.length() || qrvStringCompare(name, text) != 0) return false;
    value = switchValues[0];
    return true;
}

bool CAudioParamInfo::findSwitchName(CString& text, double value) const
{
    if (switchValues.count() < 1 || switchNames.count() < 1) return false;
    const double sv = switchValues[0];
    const double d = std::fabs(value - sv);
    // The value matches within 0.005, or within half a percent of the switch value if that is
    // wider. For 100 the limit is 0.5, so 100.4 matches; for 0.5 the relative limit is 0.0025 and
    // the fixed 0.005 decides. A negative switch value has only the fixed limit. NaN fails both
    // comparisons and gives false.
    if (!(d < 0.005 || d < sv * 0.005)) return false;
    text = *switchNames[0];
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Records

CError* CAudioParamInfo::save(COutputStream& stream) const
{
    CError* e = nullptr;
    // The order and width of all fields from here on must match what load() reads. A changed
    // layout needs another kParamRecordVersion, because load() accepts only that one value.
    const uint32_t head[4] = {kParamRecordVersion, isGlobal ? 1u : 0u, isStorable ? 1u : 0u,
                              isPersistent ? 1u : 0u};
    // The chain stops at the first write that returns an error, and e then holds that error.
    if ((e = stream.write(head, sizeof head)) || (e = stream.writeString(visualName)) ||
        (e = stream.writeString(name)) || (e = stream.writeString(registryName)))
        return QRV_PASS_ERROR(e, kInfoSaveContext);
    const uint32_t format[4] = {uint32_t(elementSize), dataType, isSingleGroup ? 1u : 0u,
                                isSingleElement ? 1u : 0u};
    if ((e = stream.write(format, sizeof format))) return QRV_PASS_ERROR(e, kInfoSaveContext);
    for (int32_t i = 0; i < elementSize; ++i)
    {
        // elementSize decides how many entries are written, as load() reads exactly that many. A
        // missing name goes out empty and a missing range as 0.0.
        const CString& converterName = i < converterNames.count() ? *converterNames[i] : qrvEmptyString;
        if ((e = stream.writeString(converterName)) || (e = writeF64(stream, getMin(i))) ||
            (e = writeF64(stream, getMax(i))))
            return QRV_PASS_ERROR(e, kInfoSaveContext);
    }
    if ((e = writeU32(stream, uint32_t(stateNames.count())))) return QRV_PASS_ERROR(e, kInfoSaveContext);
    for (int32_t i = 0; i < stateNames.count(); ++i)
    {
        // The count written above is that of stateNames, so a missing short name must still be
        // written, as an empty string, or the reader would lose its place.
        const CString& shortName = i < stateShortNames.count() ? *stateShortNames[i] : qrvEmptyString;
        if ((e = stream.writeString(*stateNames[i])) || (e = stream.writeString(shortName)))
            return QRV_PASS_ERROR(e, kInfoSaveContext);
    }
    if ((e = writeU32(stream, uint32_t(switchValues.count())))) return QRV_PASS_ERROR(e, kInfoSaveContext);
    for (int32_t i = 0; i < switchValues.count(); ++i)
    {
        // The switch values set the count here; names beyond it are not written.
        const CString& switchName = i < switchNames.count() ? *switchNames[i] : qrvEmptyString;
        if ((e = writeF64(stream, switchValues[i])) || (e = stream.writeString(switchName)))
            return QRV_PASS_ERROR(e, kInfoSaveContext);
    }
    if ((e = defValues.save(stream, -1))) return QRV_PASS_ERROR(e, kInfoSaveContext);
    return nullptr;
}

CError* CAudioParamInfo::load(CInputStream& stream)
{
    // Everything is read into a separate object that replaces this one only at the very end, so a
    // failed load leaves the present description unchanged.
    CAudioParamInfo fresh;
    uint32_t head[4];
    CError* e = nullptr;
    if ((e = stream.read(head, sizeof head))) return QRV_PASS_ERROR(e, kInfoLoadContext);
    if (head[0] != kParamRecordVersion)
        return QRV_ERROR(
            nullptr, kInfoLoadContext,
            CString("@qrvstr_CAudioParamInfo_load_VersionError Unsupported data set version %1."),
            qrvStringFromInt64(head[0]));
    fresh.isGlobal = head[1] != 0;
    fresh.isStorable = head[2] != 0;
    fresh.isPersistent = head[3] != 0;
    if ((e = stream.readString(fresh.visualName)) || (e = stream.readString(fresh.name)) ||
        (e = stream.readString(fresh.registryName)))
        return QRV_PASS_ERROR(e, kInfoLoadContext);
    uint32_t format[4];
    if ((e = stream.read(format, sizeof format))) return QRV_PASS_ERROR(e, kInfoLoadContext);
    // Each component takes at least 20 bytes (name length, minimum, maximum).
    if (format[0] < 1 || format[1] > kParamDataRaw ||
        !qrvCountFits(format[0], 20, kParamMaxElementSize, qrvStreamRemaining(stream)))
        return QRV_ERROR(nullptr, kInfoLoadContext,
                         CString("@qrvstr_CAudioParamInfo_load_FormatError Unsupported description format "
                                 "(esize=%1, dtype=%2)."),
                         qrvStringFromInt64(format[0]), qrvStringFromInt64(format[1]));
    // The check above has put the size between 1 and kParamMaxElementSize, so the loop below has a
    // bounded length.
    fresh.elementSize = int32_t(format[0]);
    fresh.dataType = format[1];
    fresh.isSingleGroup = format[2] != 0;
    fresh.isSingleElement = format[3] != 0;
    for (int32_t i = 0; i < fresh.elementSize; ++i)
    {
        CString converterName;
        // Minimum and maximum were saved one after the other, so both are read in one call of 16
        // bytes.
        double range[2];
        if ((e = stream.readString(converterName)) || (e = stream.read(range, sizeof range)))
            return QRV_PASS_ERROR(e, kInfoLoadContext);
        qrvStringListAdd(fresh.converterNames, converterName);
        fresh.minValues.add(range[0]);
        fresh.maxValues.add(range[1]);
    }
    // The record holds converter names only. They are resolved against the shared objects of the
    // running program, so a record naming a converter that is not there fails to load.
    if ((e = fresh.parseConverterNames())) return QRV_PASS_ERROR(e, kInfoLoadContext);
    uint32_t count = 0;
    if ((e = stream.read(&count, 4))) return QRV_PASS_ERROR(e, kInfoLoadContext);
    // A state takes at least 8 bytes, the lengths of its two strings, and the count is checked
    // before the loop adds anything.
    if (!qrvCountFits(count, 8, kParamInfoMaxStates, qrvStreamRemaining(stream)))
        return loadCountError(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        CString stateName;
        CString shortName;
        if ((e = stream.readString(stateName)) || (e = stream.readString(shortName)))
            return QRV_PASS_ERROR(e, kInfoLoadContext);
        qrvStringListAdd(fresh.stateNames, stateName);
        qrvStringListAdd(fresh.stateShortNames, shortName);
    }
    if ((e = stream.read(&count, 4))) return QRV_PASS_ERROR(e, kInfoLoadContext);
    // A switch takes at least 12 bytes, 8 for its value and 4 for the length of its name: 50
    // switches need 600 remaining bytes.
    if (!qrvCountFits(count, 12, kParamInfoMaxSwitches, qrvStreamRemaining(stream)))
        return loadCountError(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        double value = 0.0;
        CString switchName;
        if ((e = stream.read(&value, 8)) || (e = stream.readString(switchName)))
            return QRV_PASS_ERROR(e, kInfoLoadContext);
        fresh.switchValues.add(value);
        qrvStringListAdd(fresh.switchNames, switchName);
    }
    // The default values get their format from the fields just read, before their own part of the
    // record is loaded.
    fresh.defValues.setFormat(fresh.elementSize, fresh.dataType, fresh.isSingleGroup, fresh.isSingleElement);
    if ((e = fresh.defValues.load(stream))) return QRV_PASS_ERROR(e, kInfoLoadContext);
    fresh.defValues.setDefaultsFromGroup0();
    *this = std::move(fresh);
    return nullptr;
}

// Afterwards holder is either a fully loaded description or null. An object that was already there
// is reused on success but deleted on failure, although load() itself would have kept its old
// content, so other pointers to it must not be used after an error.
CError* CAudioParamInfo::loadOwned(CAudioParamInfo*& holder, CInputStream& stream)
{
    if (holder == nullptr) holder = qrvNew<CAudioParamInfo>();
    if (holder == nullptr) return QRV_ERROR(nullptr, kInfoLoadContext, CString("Out of memory"));
    CError* e = holder->load(stream);
    if (e != nullptr) freeOwned(holder);
    return e;
}

void CAudioParamInfo::freeOwned(CAudioParamInfo*& holder) noexcept
{
    // Matches the qrvNew in loadOwned(). Clearing the caller's pointer keeps it from naming the
    // deleted object.
    qrvDelete(holder);
    holder = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Definition

CError* CAudioParamDef::init()
{
    if (CError* e = CObject::init()) return e;
    const CString& context = getFullName();
    const int32_t esize = getAttrInt("element-size");
    if (esize < 1 || esize > int32_t(kParamMaxElementSize))
        return QRV_ERROR(
            nullptr, context,
            CString("@qrvstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified."),
            getAttrString("element-size"));
    info.elementSize = esize;
    const CString& type = getAttrString("data-type");
    // Any text other than "string" or "raw", including an empty one, means float.
    info.dataType = type == "string" ? kParamDataString : type == "raw" ? kParamDataRaw : kParamDataFloat;
    // A string or raw element is a single item id, so these types allow an element size of 1 only.
    if (info.dataType != kParamDataFloat && esize >= 2)
        return QRV_ERROR(
            nullptr, context,
            CString("@qrvstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float "
                    "data specified."),
            qrvStringFromInt(esize));
    info.isSingleGroup = getAttrBool("is-single-group");
    info.isSingleElement = getAttrBool("is-single-element");
    info.isPersistent = getAttrBool("is-persistent");
    // Persistent wins over storable, and either one makes the parameter global. With both
    // attributes set the result is persistent, not storable and global, whatever "is-global" says.
    info.isStorable = !info.isPersistent && getAttrBool("is-storable");
    info.isGlobal = info.isPersistent || info.isStorable || getAttrBool("is-global");
    info.visualName = getAttrString("visual-name");
    info.name = getFullName();
    info.registryName = getAttrString("param-registry");
    qrvStringListClear(info.converterNames);
    // The first converter has no number in its attribute name. Element size 3 reads "converter",
    // "converter2" and "converter3"; one that is not set adds an empty name, which
    // parseConverterNames() then refuses.
    qrvStringListAdd(info.converterNames, getAttrString("converter"));
    for (int32_t n = 2; n <= esize; ++n)
    {
        const CString attr = qrvStringConcat(CString("converter"), qrvStringFromInt(n));
        // The UTF-8 temporary lives until the end of this statement, so its c_str() must not be
        // kept for later.
        qrvStringListAdd(info.converterNames, getAttrStringC(qrvStringToUtf8(attr).c_str()));
    }
    // Must come before the ranges, whose texts are read through these converters.
    if (CError* e = info.parseConverterNames()) return QRV_PASS_ERROR(e, context);
    if (CError* e = info.parseMinMaxValues(getAttrString("min-values"), getAttrString("max-values")))
        return QRV_PASS_ERROR(e, context);
    if (CError* e = info.parseStateNames(this, getAttrString("state-names")))
        return QRV_PASS_ERROR(e, context);

    info.switchValues.clear();
    qrvStringListClear(info.switchNames);
    CStringList pieces;
    qrvStringSplit(getAttrString("switch-values"), pieces, ',', true, true);
    for (int32_t i = 0; i < pieces.count(); ++i)
    {
        bool ok = false;
        const double v = qrvStringToDouble(*pieces[i], &ok);
        // One unreadable piece drops the whole list: "0,x,1" leaves no switch values. It is not an
        // error; the parameter then simply has no switches, and its switch names are not read
        // either.
        if (!ok)
        {
            info.switchValues.clear();
            break;
        }
        info.switchValues.add(v);
    }
    if (info.switchValues.count() > 0)
    {
        qrvStringSplit(getAttrString("switch-names"), info.switchNames, ',', true, true);
        // Fills up with empty names so that each value has one: three values and two names get one
        // empty name added. Surplus names stay in the list.
        while (info.switchNames.count() < info.switchValues.count())
            qrvStringListAddNew(info.switchNames);
    }
    // Comes last because it is handed the whole description, with format, converters, ranges and
    // names already set.
    if (CError* e = info.defValues.parseDefValues(getAttrString("def-values"), info))
        return QRV_PASS_ERROR(e, context);
    // A text that parses but yields no group is refused, so a definition that initialises has at
    // least one group of defaults.
    if (info.defValues.getGroupCount() == 0)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioParamDef_init_NoDefValues No default values specified."));
    return nullptr;
}

} // namespace qrv
