/*
 * Gives the host a normalized view of one element of one parameter group, and keeps the ordered
 * list of such views. init binds the object to its parameter and registers it with the collector
 * under that parameter. A host change is converted to a parameter value and written as a span
 * marked with this object as source; changes from elsewhere come back through onUpdate, which
 * refreshes m_normalized and queues a message for the host. The source mark keeps the two paths
 * from feeding each other. Both work under the parameter's lock, which also guards m_normalized.
 */
#include "Audio/CAudioExtParam.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

/// Values a host change writes without reaching for a pool: one element and a few defaults before it.
constexpr int64_t kInlineValues = 32;

// Written as a negated comparison because NaN fails every comparison: -0.2 and NaN both give 0,
// 1.7 gives 1 and 0.4 passes unchanged.
double clampNormalized(double n) noexcept
{
    if (!(n > 0.0)) return 0.0; // NaN included
    return n > 1.0 ? 1.0 : n;
}

/// Holds the parameter's lock for one operation.
class CLockScope
{
public:
    // The lock record is filled here and must stay alive until the destructor unlocks through it,
    // which is why copying is disabled. setNormalizedValue also hands the record to the parameter.
    explicit CLockScope(CAudioParam* param) { qrvParamLock(m_lock, param, nullptr); }
    ~CLockScope() { qrvParamUnlock(m_lock); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;
    SParamLock* record() noexcept { return &m_lock; }

private:
    SParamLock m_lock;
};

} // namespace

CAudioExtParam::~CAudioExtParam()
{
    setNotifier(nullptr, 0);
}

CError* CAudioExtParam::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    m_hostBridge = nullptr;
    m_normalized = 0.0;
    CAudioParamCollector* collector = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&collector, CString("param-collector"), true))
        return QRV_PASS_ERROR(e, getFullName());
    m_collector = collector;
    m_extName = getAttrString("ext-name");
    // Names of one to seven characters pass.
    if (m_extName.isEmpty() || m_extName.length() >= 8)
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too "
            "long",
            m_extName);
    m_elementIndex = getAttrInt("element-index");
    m_group = getAttrInt("group");
    // A group or element no storage can hold would make every host change a refused span.
    if (m_group < 0 || uint32_t(m_group) >= kParamMaxGroups || m_elementIndex < 0 ||
        uint32_t(m_elementIndex) >= kParamMaxValuesPerGroup)
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioExtParam_init_InvalidIndex Invalid group '%1' or element index '%2' of "
            "externalized parameter '%3'",
            qrvStringFromInt(m_group), qrvStringFromInt(m_elementIndex), m_extName);
    m_param = m_collector->getParam(getAttrString("param-name"));
    if (m_param == nullptr)
        return QRV_ERROR(nullptr, getFullName(), "@qrvstr_CAudioExtParam_init_OutOfMemory Out of memory.");
    // The parameter's address serves as the key, so m_param has to be set before this call.
    // Registering before the first read below means that a change made in between is not missed.
    setNotifier(m_collector, uint64_t(reinterpret_cast<uintptr_t>(m_param)));
    CLockScope lock(m_param);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    // Without a converter the value keeps the 0.0 set at the top of init.
    if (converterOf(info, converter)) m_normalized = converter->valueToNormalized(*info, 0, currentValue());
    return nullptr;
}

void CAudioExtParam::release()
{
    setNotifier(nullptr, 0);
    CObject::release();
}

bool CAudioExtParam::converterOf(const CAudioParamInfo*& info,
                                 CAudioParamConverter*& converter) const noexcept
{
    // Callers hold the parameter's lock, and use both pointers only while they hold it. On false,
    // info may still be set while converter is null.
    info = m_param != nullptr ? m_param->getInfo() : nullptr;
    converter = info != nullptr ? info->getConverter(0) : nullptr;
    return converter != nullptr;
}

double CAudioExtParam::currentValue() const noexcept
{
    return m_param->getValues().readValue(uint32_t(m_group), uint32_t(m_elementIndex), 0);
}

double CAudioExtParam::defaultValue() const noexcept
{
    // Group kParamAllGroups is never held, so the reading rule gives the default element.
    return m_param->getValues().readValue(kParamAllGroups, uint32_t(m_elementIndex), 0);
}

// Builds one span that sets value position 0 of the host's element and, if the group is shorter
// than that, also supplies the elements before it. The span goes to the parameter under the lock
// taken here.
void CAudioExtParam::setNormalizedValue(double normalized)
{
    if (m_param == nullptr) return;
    CLockScope lock(m_param);
    // Stored before the checks below, so getNormalized returns the host's number even when the
    // parameter itself cannot take it.
    m_normalized = clampNormalized(normalized);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    const CAudioParamStorage& values = m_param->getValues();
    // Item ids (string and raw data) are no values a host could set.
    if (!converterOf(info, converter) || !values.isFormatSet() || values.getDataType() != kParamDataFloat)
        return;
    const double value = converter->normalizedToValue(*info, 0, m_normalized);
    const int64_t held = values.getElementCount(m_group);
    // Elements missing before the host's element take their defaults in the same change.
    const int64_t first = m_elementIndex > held ? held : m_elementIndex;
    // With element 4 and 2 elements held, first is 2 and elements is 3; with element 1 and 4 held,
    // first is 1 and elements is 1.
    const int64_t elements = m_elementIndex - first + 1;
    const int32_t size = values.getElementSize();
    const int64_t total = elements * size;
    // The product is formed in 64 bits and bounded here, so the narrowing to int32_t for setCount
    // below loses nothing.
    if (total > int64_t(kParamMaxValuesPerGroup)) return;
    double inlineValues[kInlineValues];
    CArray<double> more;
    double* out = inlineValues;
    if (total > kInlineValues)
    {
        if (!more.setCount(int32_t(total))) return;
        out = more.data();
    }
    // Position 0 of the host's element takes the new value; its other positions are read back and
    // so keep what they hold. For first 2, element 4 and size 2, the value lands in out[4], after
    // four values for elements 2 and 3, and out[5] is the element's second position.
    for (int64_t e = first; e <= m_elementIndex; ++e)
        for (int32_t k = 0; k < size; ++k)
            out[(e - first) * size + k] =
                e == m_elementIndex && k == 0 ? value : values.readValue(uint32_t(m_group), uint32_t(e), k);
    CAudioParamValueSpan span;
    span.group = uint32_t(m_group);
    span.firstElement = uint32_t(first);
    span.elementCount = int32_t(elements);
    span.truncate = 0;
    // onUpdate compares this pointer to recognise the object's own change and leaves it
    // unreported.
    span.source = this;
    span.elementSize = size;
    span.dataType = values.getDataType();
    span.isSingleGroup = values.isSingleGroup();
    span.isSingleElement = values.isSingleElement();
    // The span points into the local buffers, which stay in place until setValue returns.
    span.values = out;
    span.data = &values.getData();
    SParamChangeContext none;
    m_param->setValue(span, lock.record(), &none);
}

double CAudioExtParam::getNormalized()
{
    if (m_param == nullptr) return m_normalized;
    CLockScope lock(m_param);
    return m_normalized;
}

// Computed from the description at each call instead of being cached, so it follows a changed
// default. The middle of the range stands in while there is no converter.
double CAudioExtParam::getNormalizedDefault()
{
    if (m_param == nullptr) return 0.5;
    CLockScope lock(m_param);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    if (!converterOf(info, converter)) return 0.5;
    return converter->valueToNormalized(*info, 0, defaultValue());
}

CString CAudioExtParam::getLabel()
{
    if (m_param == nullptr) return CString();
    CLockScope lock(m_param);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    if (!converterOf(info, converter)) return CString();
    return qrvStringCopy(converter->label());
}

CString CAudioExtParam::normalizedToText(double normalized)
{
    if (m_param == nullptr) return CString();
    CLockScope lock(m_param);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    if (!converterOf(info, converter)) return CString();
    // Clamped like a host change, so the text matches the value that setNormalizedValue would set
    // for the same number.
    const double value = converter->normalizedToValue(*info, 0, clampNormalized(normalized));
    return converter->valueToText(*info, 0, &m_param->getValues().getData(), kParamTextShort, value);
}

double CAudioExtParam::textToNormalized(const CString& text)
{
    if (m_param == nullptr) return 0.5;
    CLockScope lock(m_param);
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    if (!converterOf(info, converter)) return 0.5;
    bool ok = false;
    double value = converter->textToValue(*info, 0, text, &ok);
    // Replaces whatever the failed conversion returned, so unreadable text resolves to the default
    // and not to an arbitrary number.
    if (!ok) value = defaultValue();
    return converter->valueToNormalized(*info, 0, value);
}

void CAudioExtParam::onUpdate(const SUpdateRecord* update)
{
    if (update == nullptr) return;
    // The cast is unchecked and relies on the collector, the notifier set in init, sending
    // SParamChangeEvent records.
    const auto& event = static_cast<const SParamChangeEvent&>(*update);
    if (event.param != m_param || m_param == nullptr) return;
    onUpdate(event);
}

// Takes no lock itself, as the changer already holds the parameter's. An event without a span, or
// with one for all groups, skips the filter and refreshes the value.
void CAudioExtParam::onUpdate(const SParamChangeEvent& event)
{
    const CAudioParamValueSpan* span = event.span;
    if (span != nullptr && span->group != kParamAllGroups)
    {
        if (span->source == static_cast<const void*>(this) || span->group != uint32_t(m_group)) return;
        const int64_t first = span->firstElement;
        // A negative count is treated as zero. For first 2 and count 3 the end is 5, so elements 2
        // to 4 are inside; element 6 is affected only if the span truncates.
        const int64_t end = first + (span->elementCount > 0 ? span->elementCount : 0);
        // A truncating span also changes the elements it cuts off: they read as defaults now.
        const bool inside = m_elementIndex >= first && m_elementIndex < end;
        const bool cutOff = span->truncate != 0 && m_elementIndex >= end;
        if (!inside && !cutOff) return;
    }
    const CAudioParamInfo* info = nullptr;
    CAudioParamConverter* converter = nullptr;
    if (converterOf(info, converter)) m_normalized = converter->valueToNormalized(*info, 0, currentValue());
    // Queued instead of sent, because the parameter lock is still held here and the bridge is to
    // be called outside it.
    if (m_hostBridge != nullptr && m_collector != nullptr)
        m_collector->queueNotification(m_hostBridge, m_hostIndex, m_normalized);
}

CError* CAudioExtParamList::onChildAdded(CObject* child)
{
    if (CError* e = CObject::onChildAdded(child)) return QRV_PASS_ERROR(e, getFullName());
    // Children of other types are accepted by the tree but get no place in the list, so they do
    // not shift the host ids.
    if (auto* param = dynamic_cast<CAudioExtParam*>(child))
        if (!m_params.add(param))
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CAudioExtParamList_onChildAdded_OutOfMemory Out of memory.");
    return nullptr;
}

// Drops the list's pointer before the base class lets go of the child, so the list is not left
// pointing at a removed object. A child that was never listed passes straight to the base.
void CAudioExtParamList::removeChild(CObject* child)
{
    for (int32_t i = 0; i < m_params.count(); ++i)
        if (static_cast<CObject*>(m_params[i]) == child)
        {
            m_params.removeAt(i);
            break;
        }
    CObject::removeChild(child);
}

} // namespace qrv
