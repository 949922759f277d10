#pragma once
// The compiled description tree of the parameter tests as the shared tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "ParamTestSupport.h"

namespace qrvtest
{

/// Loads "Test/AudioParams.xml" as the shared tree once for the whole test program.
inline CObject* paramTree()
{
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        // The converters the tree uses, unless the audio table brings them already.
        static const qrvCreatorEntry converters[] = {
            {"audio:cvt-percent", qrvCreateObject<CAudioParamConverterPercent>, CObject::classSetup},
            {"audio:cvt-real", qrvCreateObject<CAudioParamConverterReal>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        for (const qrvCreatorEntry* row = converters; row->create != nullptr; ++row)
            if (qrvFindCreator(CString(row->tag)) == nullptr)
            {
                const qrvCreatorEntry one[] = {*row, {"", nullptr, nullptr}};
                qrvRegisterCreatorTable(one);
            }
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
