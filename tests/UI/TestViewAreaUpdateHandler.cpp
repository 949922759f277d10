/*
 * Checks the text form of a view rectangle and the log lines the base area handler builds from it.
 * The first test pins the number format alone; the second reads it back from a console window,
 * after calls with debug off and then on.
 */
#include <gtest/gtest.h>

#include "Core/CLog.h"
#include "UI/CViewAreaUpdateHandler.h"

using namespace qrv;

TEST(ViewAreaUpdateHandler, RectToTextRoundsHalfAwayFromZero)
{
    struct Case
    {
        SViewAreaRect r;
        const char* text;
    };
    // 0.125 is exact in binary, a real tie, and goes to 0.13; 1.005 is stored slightly below its
    // decimal value and gives 1.00.
    const Case cases[] = {
        {{10, 20, 30, 40}, "(10.00 20.00; 30.00 x 40.00)"},
        {{0.125, -0.125, 0.004, 1.005}, "(0.13 -0.13; 0.00 x 1.00)"},
        {{-2.5, 1234.5678, 0, 0}, "(-2.50 1234.57; 0.00 x 0.00)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrvStringToUtf8(qrvRectToText(c.r)), c.text);
}

TEST(ViewAreaUpdateHandler, BaseLogsOnlyWithDebug)
{
    CConsoleWindow console;
    qrvConsole = &console;
    CViewAreaUpdateHandler h;
    qrvStringFromUtf8(h.name, "root.panel");
    const SViewAreaRect total{10, 20, 30, 40};
    EXPECT_EQ(h.handleViewAreaUpdate(total, total), nullptr);
    EXPECT_EQ(console.lineCount(), 0);

    h.debug = true;
    EXPECT_EQ(h.handleViewAreaUpdate(total, total), nullptr);
    SViewAreaRect clip = total;
    clip.height = 39;
    EXPECT_EQ(h.handleViewAreaUpdate(total, clip), nullptr);
    const SViewAreaRect zero{};
    EXPECT_EQ(h.handleViewAreaUpdate(zero, zero), nullptr);
    EXPECT_EQ(h.updateCompactSize(), nullptr);
    // Cleared before the ASSERT, which leaves the function on failure and would otherwise leave
    // the global pointing at a dead local.
    qrvConsole = nullptr;
    // Three lines for four calls with debug on: updateCompactSize writes none.
    ASSERT_EQ(console.lineCount(), 3);
    EXPECT_EQ(qrvStringToUtf8(console.line(0)),
              "handleViewAreaUpdate \"root.panel\" Total=(10.00 20.00; 30.00 x 40.00) Clip=no");
    EXPECT_EQ(qrvStringToUtf8(console.line(1)), "handleViewAreaUpdate \"root.panel\" Total=(10.00 20.00; "
                                                "30.00 x 40.00) Clip=(10.00 20.00; 30.00 x 39.00)");
    EXPECT_EQ(qrvStringToUtf8(console.line(2)),
              "handleViewAreaUpdate \"root.panel\" Total=(0.00 0.00; 0.00 x 0.00) Clip=no");
}
