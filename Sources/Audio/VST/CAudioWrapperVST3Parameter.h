#pragma once
// The host's view of the instance's parameters: one per exported parameter, and the program change
// parameter over the master registry's presets.
#include "public.sdk/source/vst/vstparameters.h"

namespace qrv
{

class CAudioExtParam;
class CAudioParamRegistry;
class CAudioWrapper;

/// One exported parameter as a host parameter. Owned by the controller's parameter container.
/// Set-normalized and the text calls come on the host's main thread; the audio thread only writes the
/// stored value (storeValue), and so does the thread that ends a change batch.
class CAudioWrapperVST3Parameter : public Steinberg::Vst::Parameter
{
public:
    CAudioWrapperVST3Parameter(CAudioExtParam* ext, Steinberg::Vst::ParamID id);

    /// The exported parameter's own value, without the change notice (nothing flows back into it).
    void storeValue(double normalized) { valueNormalized = normalized; }
    CAudioExtParam* getExtParam() const { return m_ext; }

    void changed(Steinberg::int32 message = kChanged) SMTG_OVERRIDE;
    void toString(Steinberg::Vst::ParamValue normalized,
                  Steinberg::Vst::String128 string) const SMTG_OVERRIDE;
    bool fromString(const Steinberg::Vst::TChar* string,
                    Steinberg::Vst::ParamValue& normalized) const SMTG_OVERRIDE;

    OBJ_METHODS(CAudioWrapperVST3Parameter, Parameter)

private:
    CAudioExtParam* m_ext;
};

/// Selects the master registry's presets. With fewer than two presets it has no steps and its
/// value is 0. Main thread only.
class CAudioWrapperVST3ProgramParameter : public Steinberg::Vst::Parameter
{
public:
    CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* registry, CAudioWrapper* instance,
                                      Steinberg::Vst::ParamID id);

    void storeValue(double normalized) { valueNormalized = normalized; }
    Steinberg::int32 getProgramCount() const { return m_programCount; }
    /// The preset index a normalized value stands for (nearest, halves away from zero).
    Steinberg::int32 programIndex(Steinberg::Vst::ParamValue normalized) const;

    void changed(Steinberg::int32 message = kChanged) SMTG_OVERRIDE;
    void toString(Steinberg::Vst::ParamValue normalized,
                  Steinberg::Vst::String128 string) const SMTG_OVERRIDE;
    bool fromString(const Steinberg::Vst::TChar* string,
                    Steinberg::Vst::ParamValue& normalized) const SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plain) const SMTG_OVERRIDE;

    OBJ_METHODS(CAudioWrapperVST3ProgramParameter, Parameter)

private:
    Steinberg::int32 m_programCount;
    CAudioParamRegistry* m_registry;
    CAudioWrapper* m_instance;
};

} // namespace qrv
