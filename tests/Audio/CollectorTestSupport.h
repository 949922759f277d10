#pragma once
// A collector with its environment in a small tree, and helpers that give parameters a format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "tests/Core/ObjectTestSupport.h"

namespace qrvtest
{

using namespace qrv;

inline void registerAudioCreators()
{
    static const bool registered = (qrvRegisterCreatorTable(qrvAudioCreatorTable), true);
    (void)registered;
}

/// A float span of one group.
inline CAudioParamValueSpan floatSpan(uint32_t group, uint32_t first, const std::vector<double>& values,
                                      bool truncate = false, const void* source = nullptr)
{
    CAudioParamValueSpan s;
    s.group = group;
    s.firstElement = first;
    s.elementCount = int32_t(values.size());
    s.truncate = truncate ? 1 : 0;
    s.source = source;
    s.values = values.empty() ? nullptr : values.data();
    return s;
}

/// A float span of one-value elements (values must outlive it); unlike floatSpan, the name does not
/// clash with the parameter tests' own floatSpan where both headers are included.
inline CAudioParamValueSpan valueSpan(uint32_t group, uint32_t first, const std::vector<double>& values,
                                      bool truncate = false)
{
    CAudioParamValueSpan s;
    s.group = group;
    s.firstElement = first;
    s.elementCount = int32_t(values.size());
    s.truncate = truncate ? 1 : 0;
    s.values = values.empty() ? nullptr : values.data();
    return s;
}

/// "audio-env" and "param-collector" (env "^audio-env") under a root.
class CollectorTest : public TreeTest
{
protected:
    void SetUp() override
    {
        registerAudioCreators();
        TreeTest::SetUp();
        env = static_cast<CAudioEnv*>(add(root, "audio-env", "audio:audio-env"));
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(CString("audio:param-collector"), CString("param-collector"), &made),
                  nullptr);
        qrvFreeError(made->setAttributeText(CString("env"), CString("^audio-env"), true));
        CError* e = made->init();
        ASSERT_EQ(e, nullptr) << errorLines(e)[0];
        collector = static_cast<CAudioParamCollector*>(made);
    }

    /// The parameter with a float format of element size 1 and the given default, on all three sides.
    CAudioParam* floatParam(const char* name, double defaultValue = 0.0)
    {
        CAudioParam* p = collector->getParam(CString(name));
        const std::vector<double> d{defaultValue};
        SParamChangeContext now{nullptr, nullptr, 1};
        p->setValue(floatSpan(kParamAllGroups, 0, d, true), nullptr, &now);
        return p;
    }

    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
};

} // namespace qrvtest
