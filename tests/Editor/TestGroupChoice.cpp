// Choosing a channel group in the main window's group selector on the product's instance: the
// choice is part of the undo history, under the parameter's name.
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CSelectorGroupMinimal.h"

using namespace edtest;

namespace
{

template <class T> T* findFirst(qrv::CObject* object)
{
    if (auto* found = dynamic_cast<T*>(object)) return found;
    for (int32_t i = 0; i < object->children().count(); ++i)
        if (T* found = findFirst<T>(object->children()[i])) return found;
    return nullptr;
}

class GroupChoice : public EditorHost
{
};

TEST_F(GroupChoice, EachChoiceIsOneHistoryEntryNamedAfterTheParameter)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), Steinberg::kResultOk);
    pump();
    auto* selector =
        dynamic_cast<qrv::CParamGroupSelector*>(editor()->uiRoot()->findObject(qrv::CString("ui.groupsel")));
    auto* control = findFirst<qrv::CSelectorGroupMinimal>(editor()->uiRoot());
    auto* history = findFirst<qrv::CHistory>(editor()->uiRoot());
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(history, nullptr);
    auto* titles = dynamic_cast<qrv::CValueList*>(history->findChild(qrv::CString("history-list")));
    ASSERT_NE(titles, nullptr);

    // The popup's choices as the selector's item texts give them: group 3, then group 1.
    for (const char* item : {"3;3", "1;1"})
    {
        qrv::CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "object-value-string"),
                     qrv::CAttrValue::ofString(qrv::CString(item)));
        ASSERT_EQ(control->onPopupResult(args), nullptr);
        pump();
    }
    EXPECT_EQ(selector->getGroup(), 0);
    std::vector<std::string> lines;
    for (int32_t i = 0; i < titles->count(); ++i)
        lines.push_back(qrv::qrvStringToUtf8(titles->title(i)));
    EXPECT_EQ(lines, (std::vector<std::string>{"Undo history start", "Channel group change",
                                               "Channel group change"}));
}

} // namespace
