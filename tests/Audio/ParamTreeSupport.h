#pragma once
// The compiled description tree of the parameter tests as the shared tree, with a test converter
// reached through the descriptions' converter hooks.
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "ParamTestSupport.h"

namespace qrvtest
{

/// Converts plain numbers times its "scale" (1 when absent); refuses what is not a number.
class CTestConverter : public CAudioParamConverter
{
public:
    double scale() const
    {
        const double s = const_cast<CTestConverter*>(this)->getAttrDouble("scale");
        return s != 0.0 ? s : 1.0;
    }
    double textToValue(const CAudioParamInfo& info, int32_t position, const CString& text,
                       bool* ok) const override
    {
        const double lo = std::min(info.getMin(position), info.getMax(position));
        const double hi = std::max(info.getMin(position), info.getMax(position));
        return std::clamp(textToValueUnclamped(info, position, text, ok), lo, hi);
    }
    double textToValueUnclamped(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const override
    {
        return qrvStringToDouble(text, ok) * scale();
    }
    CString valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t,
                        double value) const override
    {
        return qrvStringFromInt(int32_t(value));
    }
};

/// Loads "Test/AudioParams.xml" as the shared tree once for the whole test program.
inline CObject* paramTree()
{
    static CObject* root = []
    {
        static const qrvCreatorEntry testTable[] = {
            {"test:cvt", qrvCreateObject<CTestConverter>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        qrvRegisterCreatorTable(testTable);
        qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        CObject* tree = new CObject();
        tree->initAsRoot(qrvEventRegistryInit());
        qrvSharedObject = tree;
        CError* e = tree->loadXMLData(CString("Test/AudioParams.xml"), true);
        EXPECT_EQ(e, nullptr) << message(e);
        return tree;
    }();
    qrvSharedObject = root;
    return root;
}

inline const CAudioParamInfo& treeInfo(const char* path)
{
    auto* def = dynamic_cast<CAudioParamDef*>(paramTree()->findObject(CString(path)));
    EXPECT_NE(def, nullptr) << path;
    static const CAudioParamInfo none{};
    return def != nullptr ? def->info : none;
}

} // namespace qrvtest
