#pragma once
// What the editor benches share: the product's instance behind a host that ignores what it is told,
// started as a stereo 48 kHz instance, and an editor tree connected to it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrvbench
{

class CSilentHostInstance : public qrv::CAudioWrapper
{
public:
    void setHostParamValue(uint32_t, double) override {}
    void onProgramChanged(const qrv::SUpdateRecord*) override {}
    void beginHostEdit(uint32_t) override {}
    void endHostEdit(uint32_t) override {}
};

/// Initialises and starts the instance with two inputs and outputs at 48 kHz; false, with the
/// error logged, when it cannot be built.
inline bool startStereoInstance(qrv::CAudioWrapper& instance)
{
    if (qrv::CError* e = instance.init())
    {
        qrv::qrvLogAndFreeError(e);
        return false;
    }
    instance.completeInit();
    instance.setSampleRate(48000.0);
    instance.setInputChannelCounts(2, 0);
    instance.setOutputChannelCount(2);
    instance.startProcessing();
    return true;
}

/// Compiles `xml` into `bytes` (kept by the caller while the tree lives) and loads it under a new
/// editor root whose connector reaches `*instanceRoot`; `editor` gets the root, which the caller
/// destroys, as soon as it exists. False when the description does not compile or load (the reason is
/// printed or logged).
inline bool loadConnectedEditor(const std::string& xml, const char* name, std::vector<uint8_t>& bytes,
                                qrv::CObject** instanceRoot, qrv::CObject*& editor)
{
    std::vector<std::string> errors;
    if (!qrv::treec::CTreeCompiler::compile(xml, name, bytes, errors))
    {
        std::fprintf(stderr, "%s: %s\n", name, errors.empty() ? "" : errors.front().c_str());
        return false;
    }
    editor = new qrv::CObject();
    editor->initAsRoot(qrv::qrvEventRegistryInit());
    qrv::qrvFreeError(editor->setAttrPtr(qrv::CString("BaseConnectorRootPtr"), instanceRoot, true));
    qrv::CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    if (qrv::CError* e = editor->loadTree(reader, true))
    {
        qrv::qrvLogAndFreeError(e);
        return false;
    }
    return true;
}

} // namespace qrvbench
