#pragma once
// The compiled description tree of the parameter tests as the shared tree, with a test converter
// reached through the descriptions' converter hooks.
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "ParamTestSupport.h"

namespace qrvtest
{

/// Converts plain numbers times its "scale" (1 when absent); refuses what is not a number.
class CTestConverter : public CObject
{
public:
    double scale() { return getAttrDouble("scale") != 0.0 ? getAttrDouble("scale") : 1.0; }
};

inline CAudioParamConverter* castTestConverter(CObject* object)
{
    // The descriptions only hand the pointer back to these hooks.
    return reinterpret_cast<CAudioParamConverter*>(dynamic_cast<CTestConverter*>(object));
}

inline double testTextToValue(CAudioParamConverter* converter, const CAudioParamInfo& info, int32_t position,
                              const CString& text, bool unclamped, bool* ok)
{
    auto* c = reinterpret_cast<CTestConverter*>(converter);
    double v = qrvStringToDouble(text, ok) * c->scale();
    if (!unclamped)
    {
        const double lo = std::min(info.getMin(position), info.getMax(position));
        const double hi = std::max(info.getMin(position), info.getMax(position));
        v = std::clamp(v, lo, hi);
    }
    return v;
}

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
        SParamConverterAccess access;
        access.cast = castTestConverter;
        access.textToValue = testTextToValue;
        qrvSetParamConverterAccess(access);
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
