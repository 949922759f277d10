// The handle and its owner's mixin on bridges of the product's parameters, shared attributes and
// simple attributes.
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

class UIParamTest : public UIParamHarness
{
protected:
    COwner* owner(const std::string& path = "owner") { return at<COwner>(path); }
    CUIParam* handle(const std::string& path = "owner.p") { return at<CUIParam>(path); }
};

TEST_F(UIParamTest, ABridgeHandleBecomesActiveWhenTheDescriptionArrives)
{
    openEditor(bridgeXml("outgain", std::string(kModule) + "outgain") +
               "<test:owner name=\"owner\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\" "
               "element=\"1\"/></test:owner>");
    CUIParam* p = handle();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->checkActive());
    EXPECT_EQ(owner()->calls.front(), "attach p");
    EXPECT_EQ(owner()->calls[1], "deactivated p");
    EXPECT_EQ(owner()->count("activated p"), 1u);
    SUIParamValues v;
    v[0] = 3.5;
    p->setValues(0, -1, v);
    pump();
    EXPECT_DOUBLE_EQ(audioValue(std::string(kModule) + "outgain", 0, 1), 3.5);
    EXPECT_DOUBLE_EQ(p->getValues(0, -1)[0], 3.5);
}

} // namespace
} // namespace uitest
