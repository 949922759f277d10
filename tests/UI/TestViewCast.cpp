#include <gtest/gtest.h>

#include <string>

#include "UI/UIViewCast.h"

using namespace qrv;

namespace
{

struct SCastBase
{
    virtual ~SCastBase() = default;
    int b = 0;
};
struct SCastMixin
{
    virtual ~SCastMixin() = default;
    int m = 0;
};
struct SCastView : SCastBase, SCastMixin
{
};
struct SCastLeaf : SCastView
{
};
struct SCastOther : SCastBase
{
};
// The base part does not start the object.
struct SCastFront
{
    virtual ~SCastFront() = default;
    int f = 0;
};
struct SCastFrontFirst : SCastFront, SCastView
{
};
// Two base parts: only the second one belongs to the view.
struct SCastTwice : SCastOther, SCastView
{
};

} // namespace

// Each object is asked twice, so the second answer comes from what the first remembered.
TEST(ViewCast, AnswersAsDynamicCastWhenAskedAgain)
{
    SCastView view;
    SCastLeaf leaf;
    SCastOther other;
    SCastFrontFirst frontFirst;
    SCastTwice twice;
    struct Case
    {
        const char* what;
        SCastBase* from;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"view", &view},
        {"derived view", &leaf},
        {"not a view", &other},
        {"base not at the start", static_cast<SCastView*>(&frontFirst)},
        {"first of two bases", static_cast<SCastOther*>(&twice)},
        {"second of two bases", static_cast<SCastView*>(&twice)},
    };
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            EXPECT_EQ(qrvViewCast<SCastView>(c.from), dynamic_cast<SCastView*>(c.from));
            // A cross-cast lands at another address: never the object's own.
            EXPECT_EQ(qrvViewCast<SCastMixin>(c.from), dynamic_cast<SCastMixin*>(c.from));
        }
}
