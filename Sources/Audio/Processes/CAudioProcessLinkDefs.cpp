/*
 * Turns the attributes of links and switching states into checked fields, then tests run-time
 * parameter values against them. The init methods run first and report bad text as a CError, with
 * null meaning success. Evaluation afterwards only reads the definitions: a state takes its values
 * from the storages in a holder, compares them with a parsed range or a plain number, and may
 * invert the outcome. Link-state polling keeps its memory in the holder instead, so each holder
 * detects changes on its own.
 */
#include "Audio/Processes/CAudioProcessLinkDefs.h"

#include <cmath>

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
/// "name" or "name/port": the port after the first '/', -1 when it is not an integer.
void splitEndpoint(const CString& text, CString& name, int32_t& port)
{
    const int32_t slash = qrvStringFind(text, CString("/"));
    if (slash < 0)
    {
        // Without a slash the whole text is the name and the port is 0, so "mix" and "mix/0" give
        // the same endpoint.
        name = text;
        port = 0;
        return;
    }
    name = qrvStringMid(text, 0, slash);
    port = qrvStringToInt(qrvStringMid(text, slash + 1), -1);
}

// Fills name and port even when it returns an error. A negative port is refused along with the -1
// that marks unreadable text, and the port is judged before the name: "/x" gives the port error,
// "/1" the name error.
CError* readEndpoint(CObject* object, const char* attribute, CString& name, int32_t& port,
                     const char* portError, const char* nameError)
{
    const CString text = object->getAttrStringC(attribute);
    splitEndpoint(text, name, port);
    if (port < 0) return QRV_ERROR(nullptr, object->getFullName(), CString(portError), text);
    if (name.isEmpty()) return QRV_ERROR(nullptr, object->getFullName(), CString(nameError), text);
    return nullptr;
}
} // namespace

CObject* CAudioProcessLinkDef::createLinkDef()
{
    return qrvCreateObject<CAudioProcessLinkDef>();
}

CError* CAudioProcessLinkDef::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    // A missing endpoint is caught here to get its own message; readEndpoint would report it as an
    // invalid process name.
    if (getAttrString("src").isEmpty())
        return QRV_ERROR(nullptr, getFullName(),
                         CString("@qrvstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined."));
    if (getAttrString("dst").isEmpty())
        return QRV_ERROR(nullptr, getFullName(),
                         CString("@qrvstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined."));
    if (CError* error = readEndpoint(this, "src", srcName, srcPort,
                                     "@qrvstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the "
                                     "'src' attribute value '%1' specified.",
                                     "@qrvstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the "
                                     "'src' attribute value '%1' "
                                     "specified."))
        return error;
    if (CError* error = readEndpoint(this, "dst", dstName, dstPort,
                                     "@qrvstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the "
                                     "'dst' attribute value '%1' specified.",
                                     "@qrvstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the "
                                     "'dst' attribute value '%1' "
                                     "specified."))
        return error;
    const CString stateText = getAttrString("state-id");
    // The fallback is the field's present value, -1 from its initialiser. The check below lets -1
    // through, so a link without a state number is accepted.
    stateId = qrvStringToInt(stateText, stateId);
    if (stateId <= -2)
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified."),
            stateText);
    CStringList parts;
    qrvStringSplit(getAttrString("bypass-state-id"), parts, ' ', true, true);
    for (const CString* part : parts)
    {
        bool ok = false;
        const int32_t id = qrvStringToInt(*part, -1, &ok);
        // Entries that are not numbers, or are negative, are dropped without an error: "3 x -1 7"
        // leaves 3 and 7.
        if (ok && id >= 0) bypassStateIds.add(id);
    }
    return nullptr;
}

bool SAudioRange::contains(double value) const noexcept
{
    const double n = roundHalfAway(value / unit);
    const bool lowOk = lowOpen || (lowInclusive ? double(low) <= n : double(low) < n);
    const bool highOk = highOpen || (highInclusive ? n <= double(high) : n < double(high));
    return lowOk && highOk;
}

CObject* CAudioProcessBypassStateDef::createBypassStateDef()
{
    return qrvCreateObject<CAudioProcessBypassStateDef>();
}

bool CAudioProcessBypassStateDef::parseRange(SAudioRange& range, const CString& text)
{
    // Resetting first keeps valid at 0 on every failing return, though other fields may already be
    // filled by then.
    range = SAudioRange();
    const int32_t length = text.length();
    // The shortest accepted text is "[*;*]", five characters.
    if (length < 5) return false;
    const uint32_t open = text.charAt(0);
    const uint32_t close = text.charAt(length - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')')) return false;
    range.lowInclusive = open == '[';
    range.highInclusive = close == ']';
    CStringList parts;
    qrvStringSplit(qrvStringMid(text, 1, length - 2), parts, ';', true, true);
    if (parts.count() != 2 && parts.count() != 3) return false;
    // The unit has to be settled before the ends are parsed, as they are stored as multiples of
    // it: "[0;1.5]" becomes 0 to 150 by default, and 0 to 3 with a unit of 0.5.
    range.unit = 0.01;
    if (parts.count() == 3)
    {
        bool ok = false;
        range.unit = qrvStringToDouble(*parts[2], &ok);
        // A unit of 0 or less has no steps to count in.
        if (!ok || !(range.unit > 0.0) || !std::isfinite(range.unit)) return false;
    }
    auto end = [&range](const CString& part, int32_t& value, uint8_t& isOpen)
    {
        // An open end leaves its number at 0; only the open flag tells it from a real 0.
        if (part == "*")
        {
            isOpen = 1;
            return true;
        }
        bool ok = false;
        const double v = qrvStringToDouble(part, &ok);
        if (!ok) return false;
        const double scaled = roundHalfAway(v / range.unit);
        // Written as a negated comparison so that NaN fails too; what passes fits the int32_t
        // cast.
        if (!(std::fabs(scaled) <= 2147483647.0)) return false;
        value = int32_t(scaled);
        return true;
    };
    if (!end(*parts[0], range.low, range.lowOpen) || !end(*parts[1], range.high, range.highOpen))
        return false;
    // Equal ends are accepted: "[1;1]" matches a single step, while "(1;1)" is valid but matches
    // nothing.
    if (!range.lowOpen && !range.highOpen && range.low > range.high) return false;
    range.valid = 1;
    return true;
}

CError* CAudioProcessBypassStateDef::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    id = getAttrInt("id");
    param = getAttrString("param");
    if (param.isEmpty())
        return QRV_ERROR(
            nullptr, getFullName(),
            CString(
                "@qrvstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified."));
    const CString rangeText = getAttrString("range");
    // A range takes the place of the plain number: when one is given, "value" is not read and the
    // field stays 0.
    if (rangeText.isEmpty())
        value = getAttrDouble("value");
    else if (!parseRange(range, rangeText))
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value "
                    "'%1' specified."),
            rangeText);
    const CString andRangeText = getAttrString("and-range");
    // Parsed whether or not "and-param" is set, so a malformed "and-range" fails init even for a
    // state with one parameter.
    if (andRangeText.isEmpty())
        andValue = getAttrDouble("and-value");
    else if (!parseRange(andRange, andRangeText))
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute "
                    "value '%1' specified."),
            andRangeText);
    andParam = getAttrString("and-param");
    isInverted = getAttrBool("is-inverted");
    return nullptr;
}

double qrvAudioStorageValue(const CAudioParamStorage* storage, uint32_t group, uint32_t element, double none)
{
    // The format check comes before getValue, so a storage without values yields the caller's
    // fallback.
    if (storage == nullptr || !storage->isFormatSet()) return none;
    return storage->getValue(group, element);
}

bool CAudioProcessBypassStateDef::evaluate(const SAudioBypassStateHolder& holder, uint32_t element) const
{
    // Missing values count as 0 here, so a state whose plain value is 0 is met without a storage.
    const double v = qrvAudioStorageValue(holder.values, holder.group, element, 0.0);
    bool result;
    if (andParam.isEmpty())
    {
        // The plain comparison has a tolerance of 0.1: for a value of 1, 1.05 matches and 1.2 does
        // not.
        result = range.valid ? range.contains(v) : std::fabs(v - value) <= 0.1;
    }
    else
    {
        const double w = qrvAudioStorageValue(holder.andValues, holder.group, element, 0.0);
        if (range.valid && andRange.valid)
            result = range.contains(v) && andRange.contains(w);
        else
            result = std::fabs(v - value) <= 0.1 && std::fabs(w - andValue) <= 0.1;
    }
    // Inversion comes last and covers the joint outcome of both conditions, including one reached
    // with fallback zeros.
    return isInverted ? !result : result;
}

CError* CAudioProcessLinkStateDef::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    CStringList ids;
    qrvStringSplit(getAttrString("state-ids"), ids, ',', true, true);
    param = getAttrString("param");
    if (param.isEmpty())
        return QRV_ERROR(nullptr, getFullName(),
                         CString("@qrvstr_CAudioProcessLinkStateDef_init Invalid parameter name specified."));
    return nullptr;
}

// Reads element 0 only and updates the holder on a change, so each change is reported once: after
// 1.4 was stored as 1, 1.3 reports nothing and 1.6 reports a change to 2. A fresh holder starts at
// 0, so a first reading of 0 is no change. Values that are absent read as -99999, which makes
// their loss a change as well.
bool qrvLinkStatePoll(SAudioLinkStateHolder& holder)
{
    const double x = qrvAudioStorageValue(holder.values, uint32_t(holder.group), 0, -99999.0);
    const int32_t rounded = int32_t(roundHalfAway(x));
    if (rounded == holder.last) return false;
    holder.last = rounded;
    return true;
}

} // namespace qrv
