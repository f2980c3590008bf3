// The values the Win32 code starts with, read first thing in the test program, before
// any fixture has reset them: a variable given a wrong initial value is seen only here.
#include <gtest/gtest.h>

#include <cstring>

#include "control_dialog.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

struct StartValues {
    HINSTANCE instance;
    HWND dialog;
    int quietStart, blankAtStart, iconsShown, blankShown, exitChosen;
    unsigned iconsMissing;
    int tipQuote[TRAY_UID_DAY + 1];
    UINT retryDelayMs, taskbarCreatedMessage;
};

StartValues g_startValues;

TEST(StartValues, TheWin32CodeStartsWithNothingShownAndNoOptions)
{
    const StartValues &v = g_startValues;
    EXPECT_EQ(nullptr, v.instance);
    EXPECT_EQ(nullptr, v.dialog);
    EXPECT_EQ(0, v.quietStart);
    EXPECT_EQ(0, v.blankAtStart);
    EXPECT_EQ(0, v.iconsShown);
    EXPECT_EQ(0, v.blankShown);
    EXPECT_EQ(0, v.exitChosen);
    EXPECT_EQ(0u, v.iconsMissing);
    for (int quote : v.tipQuote)
        EXPECT_EQ(0, quote);
    EXPECT_EQ(0u, v.retryDelayMs);
    EXPECT_EQ(0u, v.taskbarCreatedMessage);
}

} // namespace

int main(int argc, char **argv)
{
    g_startValues = { g_hInstance,  g_hDlg,       g_quietStart, g_blankAtStart,
                      g_iconsShown, g_blankShown, g_exitChosen, g_iconsMissing,
                      {},           g_retryDelayMs, g_taskbarCreatedMessage };
    memcpy(g_startValues.tipQuote, g_tipQuote, sizeof g_tipQuote);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
