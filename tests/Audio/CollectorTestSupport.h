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
#include "SpanTestSupport.h"
#include "tests/Core/ObjectTestSupport.h"

namespace qrvtest
{

using namespace qrv;

inline void registerAudioCreators()
{
    static const bool registered = (qrvRegisterCreatorTable(qrvAudioCreatorTable), true);
    (void)registered;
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
