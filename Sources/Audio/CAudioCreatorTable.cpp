#include "Audio/CAudioCreatorTable.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModBasic.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModTriode.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModMeter.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceUni.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvAudioCreatorTable[] = {
    {"audio:param", qrvCreateObject<CAudioParamDef>, CObject::classSetup},
    {"audio:audio-env", CAudioEnv::createAudioEnv, CObject::classSetup},
    {"audio:param-collector", CAudioParamCollector::createParamCollector, CObject::classSetup},
    {"audio:param-alloc", CAudioParamAllocDef::createParamAllocDef, CObject::classSetup},
    {"audio:param-remap", CAudioParamRemapDef::createParamRemapDef, CObject::classSetup},
    {"audio:param-registry", CAudioParamRegistry::createParamRegistry, CObject::classSetup},
    {"audio:interface-base", CAudioInterfaceBase::createAudioInterfaceBase, CAudioInterfaceBase::classSetup},
    {"audio:param-shared-storage", CAudioParamSharedStorage::createParamSharedStorage, CObject::classSetup},
    {"audio:ext-param", qrvCreateObject<CAudioExtParam>, CObject::classSetup},
    {"audio:ext-param-list", qrvCreateObject<CAudioExtParamList>, CObject::classSetup},
    {"audio:cctable", qrvCreateObject<CAudioCCTable>, CObject::classSetup},
    {"audio:cvt-bw", qrvCreateObject<CAudioParamConverterBW>, CObject::classSetup},
    {"audio:cvt-enum", qrvCreateObject<CAudioParamConverterEnum>, CAudioParamConverterEnum::classSetup},
    {"audio:cvt-freq", qrvCreateObject<CAudioParamConverterFreq>, CObject::classSetup},
    {"audio:cvt-gain", qrvCreateObject<CAudioParamConverterGain>, CObject::classSetup},
    {"audio:cvt-percent", qrvCreateObject<CAudioParamConverterPercent>, CObject::classSetup},
    {"audio:cvt-real", qrvCreateObject<CAudioParamConverterReal>, CObject::classSetup},
    {"audio:cvt-text", qrvCreateObject<CAudioParamConverterText>, CObject::classSetup},
    {"audio:cvt-time", qrvCreateObject<CAudioParamConverterTime>, CObject::classSetup},
    {"audio:param-filter-bypass-group-solo", qrvCreateObject<CAudioParamFilterBypassGroupSoloDef>,
     CObject::classSetup},
    {"audio:param-filter-bypass-ms", qrvCreateObject<CAudioParamFilterBypassMSDef>, CObject::classSetup},
    {"audio:param-filter-bypass-os", qrvCreateObject<CAudioParamFilterBypassOSDef>, CObject::classSetup},
    {"audio:param-filter-fx", qrvCreateObject<CAudioParamFilterFXDef>, CObject::classSetup},
    {"audio:process-link", CAudioProcessLinkDef::createLinkDef, CObject::classSetup},
    {"audio:process-bypass-state", CAudioProcessBypassStateDef::createBypassStateDef, CObject::classSetup},
    {"audio:process-def", qrvCreateObject<CAudioProcessDef>, CObject::classSetup},
    {"audio:modNode", qrvCreateObject<CModNodeDef>, CObject::classSetup},
    {"audio:modOutput", qrvCreateObject<CModOutputDef>, CObject::classSetup},
    {"audio:modProcessSwitch", qrvCreateObject<CModProcessSwitchDef>, CObject::classSetup},
    {"audio:modRouter", qrvCreateObject<CModRouterDef>, CObject::classSetup},
    {"audio:modMSCoder", qrvCreateObject<CModMSCoderDef>, CObject::classSetup},
    {"audio:modResampler", qrvCreateObject<CModResamplerDef>, CObject::classSetup},
    {"audio:modInterpolator", qrvCreateObject<CModInterpolatorDef>, CObject::classSetup},
    {"audio:modDecimator", qrvCreateObject<CModDecimatorDef>, CObject::classSetup},
    {"audio:modBypass", qrvCreateObject<CModBypassDef>, CObject::classSetup},
    {"audio:modGain", qrvCreateObject<CModGainDef>, CObject::classSetup},
    {"audio:modMix", qrvCreateObject<CModMixDef>, CObject::classSetup},
    {"audio:modMult", qrvCreateObject<CModMultDef>, CObject::classSetup},
    {"audio:modMute", qrvCreateObject<CModMuteDef>, CObject::classSetup},
    {"audio:modTriode", qrvCreateObject<CModTriodeDef>, CObject::classSetup},
    {"audio:modLatencyUniformer", qrvCreateObject<CModLatencyUniformerDef>, CObject::classSetup},
    {"audio:modSatPX", qrvCreateObject<CModSatPXDef>, CObject::classSetup},
    {"audio:modSatThirdF", qrvCreateObject<CModSatThirdFDef>, CObject::classSetup},
    {"audio:modSatTanh", qrvCreateObject<CModSatTanhDef>, CObject::classSetup},
    {"audio:modWSSmoother", qrvCreateObject<CModWSSmootherDef>, CObject::classSetup},
    // Filter generators and their arrays.
    {"audio:fltgen-array", qrvCreateObject<CAudioFilterGenArray>, CObject::classSetup},
    {"audio:fltgen-array-item", qrvCreateObject<CAudioFilterGenArrayItem>, CObject::classSetup},
    {"audio:fltgen-bypass", qrvCreateObject<CAudioFilterBypassGen>, CObject::classSetup},
    {"audio:fltgen-hbf", qrvCreateObject<CAudioFilterHBFGen>, CObject::classSetup},
    {"audio:fltgen-lphp1", qrvCreateObject<CAudioFilterLPHP1Gen>, CObject::classSetup},
    {"audio:fltgen-magnus", qrvCreateObject<CAudioFilterMagnusGen>, CObject::classSetup},
    {"audio:fltgen-rbj", qrvCreateObject<CAudioFilterRBJGen>, CObject::classSetup},
    {"audio:fltgen-serial", qrvCreateObject<CAudioFilterSerialGen>, CObject::classSetup},
    {"audio:fltgen-serial-item", qrvCreateObject<CAudioFilterSerialGenItem>, CObject::classSetup},
    {"audio:modFilterIIR", qrvCreateObject<CModFilterIIRDef>, CObject::classSetup},
    // Visualisation.
    {"audio:modMeter", qrvCreateObject<CModMeterDef>, CObject::classSetup},
    {"audio:viz-collector", CAudioVizCollector::createVizCollector, CObject::classSetup},
    // Parameter interface: in-process connectors.
    {"other:param-interface-base-connector-uni", CParamInterfaceBaseConnectorUni::createBaseConnectorUni,
     CParamInterfaceBaseConnectorUni::setupClass},
    {"other:param-interface-client-connector-uni",
     CParamInterfaceClientConnectorUni::createClientConnectorUni,
     CParamInterfaceClientConnectorUni::setupClass},
    // FIR filter family and its low-pass generator.
    {"audio:modFilterFIR", qrvCreateObject<CModFilterFIRDef>, CObject::classSetup},
    {"audio:fltgen-firlp", qrvCreateObject<CAudioFilterFIRLPGen>, CObject::classSetup},
    // The editor's end of the parameter interface.
    {"audio:interface-client", CAudioInterfaceClient::create, CAudioInterfaceClient::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
