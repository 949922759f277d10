#pragma once
// Host parameters ("audio:ext-param"): one value of one element of one channel group of a parameter,
// exposed to the host with a normalized value, a default, a label and text conversions; and their list
// ("audio:ext-param-list"), whose order gives the host parameter ids.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamConverter;
class CAudioParamInfo;
struct SParamChangeEvent;

/// One host parameter. Made with the instance's tree and bound to its parameter by init; listens to
/// the collector's notifications of that parameter so that changes made elsewhere (editor, presets,
/// undo, a span for all groups) reach the host through the bridge, never its own.
///
/// Threads: setNormalizedValue comes from the host's audio thread (automation at slice boundaries)
/// and from its main thread; the other operations from any thread. Every operation holds the
/// parameter's lock while it reads the parameter or `normalized`, and takes no other lock of its own;
/// the bridge is called by the collector once the last parameter lock is released.
class CAudioExtParam : public CObject, public CUpdateListener
{
public:
    CAudioExtParam() = default;
    ~CAudioExtParam() override;

    CError* init() override;
    void release() override;

    /// Sets the element from a host-normalized value (clamped to 0..1). No undo entry, no batch; the
    /// audio side receives it as a pending change.
    void setNormalizedValue(double normalized);
    /// 0.5 without description.
    double getNormalizedDefault();
    /// Empty without description.
    CString getLabel();
    /// Short text style; empty without description.
    CString normalizedToText(double normalized);
    /// An unreadable text gives the normalized default; 0.5 without description.
    double textToNormalized(const CString& text);

    /// Called for every change of the parameter, under the changer's lock.
    virtual void onUpdate(const SParamChangeEvent& event);
    void onUpdate(const SUpdateRecord* update) override;

    /// Written by the plug-in instance once after the tree exists, before the host is told.
    void setHostIndex(uint32_t index) noexcept { m_hostIndex = index; }
    void setHostBridge(CAudioExtParamHostBridge* bridge) noexcept { m_hostBridge = bridge; }

    const CString& getExtName() const noexcept { return m_extName; }
    uint32_t getHostIndex() const noexcept { return m_hostIndex; }
    int32_t getGroup() const noexcept { return m_group; }
    int32_t getElementIndex() const noexcept { return m_elementIndex; }
    CAudioParam* getParam() const noexcept { return m_param; }
    /// The cached normalized value, read under the parameter's lock.
    double getNormalized();

private:
    /// The description's converter of value position 0 and the description, or false without them.
    bool converterOf(const CAudioParamInfo*& info, CAudioParamConverter*& converter) const noexcept;
    /// Value position 0 of the element by the reading rule (default element when not held).
    double currentValue() const noexcept;
    double defaultValue() const noexcept;

    CString m_extName;
    int32_t m_group = 0;
    int32_t m_elementIndex = 0;
    CAudioParamCollector* m_collector = nullptr;
    CAudioParam* m_param = nullptr;
    uint32_t m_hostIndex = 0;
    CAudioExtParamHostBridge* m_hostBridge = nullptr;
    double m_normalized = 0.0;
};

/// The host parameters of an instance in the order they were added; the position is the host
/// parameter id. The children belong to the tree; the list only points at them. Built and read on
/// the thread that builds the instance's tree.
class CAudioExtParamList : public CObject
{
public:
    CError* onChildAdded(CObject* child) override;
    void removeChild(CObject* child) override;

    int32_t count() const noexcept { return m_params.count(); }
    CAudioExtParam* get(int32_t index) const noexcept
    {
        return index >= 0 && index < m_params.count() ? m_params[index] : nullptr;
    }

private:
    CArray<CAudioExtParam*> m_params;
};

} // namespace qrv
