// The double itself: the documented behaviours that the program's tests lean on.
#include "win_fixture.h"

#include <cstdio>
#include <cstring>

#include "resource.h"

namespace {

using DoubleTest = WinTest;

// Each test calls a Windows or msvcrt function of the double and compares its return value with
// the state the double exposes, such as tray entries, live icon count and recorded violations.
// Record builds the tray records: the window and id given form the key, and the tip tells apart
// records that share one. State builds up within a test, so most steps rely on the calls before
// them. A failure set up on purpose, such as a second destroy or a failing clock call, is part of
// what is checked.
NOTIFYICONDATAA Record(HWND window, UINT id, HICON icon, const char *tip)
{
    NOTIFYICONDATAA data = {};
    data.cbSize = 88;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_APP + 100;
    data.hIcon = icon;
    // The size bound cuts a tip that is too long and still ends it with a NUL.
    snprintf(data.szTip, sizeof data.szTip, "%s", tip);
    return data;
}

// Two windows use the same id 7, so the second window's add succeeds only if the window is part of
// the key. The tip shows which record is held: a refused add leaves "first", and a modify turns it
// into "again".
TEST_F(DoubleTest, TheNotificationAreaIsKeyedByWindowAndId)
{
    HWND a = DoubleOpenDialog(nullptr), b = DoubleOpenDialog(nullptr);
    NOTIFYICONDATAA first = Record(a, 7, NULL, "first");
    NOTIFYICONDATAA again = Record(a, 7, NULL, "again");
    NOTIFYICONDATAA other = Record(b, 7, NULL, "other window");
    EXPECT_EQ(TRUE, Shell_NotifyIconA(NIM_ADD, &first));
    EXPECT_EQ(FALSE, Shell_NotifyIconA(NIM_ADD, &again)) << "a repeated add is refused";
    EXPECT_EQ("first", DoubleTrayIcon(a, 7)->tip);
    EXPECT_EQ(TRUE, Shell_NotifyIconA(NIM_ADD, &other));
    EXPECT_EQ(TRUE, Shell_NotifyIconA(NIM_MODIFY, &again));
    EXPECT_EQ("again", DoubleTrayIcon(a, 7)->tip);
    NOTIFYICONDATAA absent = Record(a, 8, NULL, "");
    EXPECT_EQ(FALSE, Shell_NotifyIconA(NIM_MODIFY, &absent));
    // No flags, icon or tip are set, so this delete can find its entry by window and id alone.
    NOTIFYICONDATAA keyOnly = {};
    keyOnly.cbSize = 88;
    keyOnly.hWnd = a;
    keyOnly.uID = 7;
    EXPECT_EQ(TRUE, Shell_NotifyIconA(NIM_DELETE, &keyOnly));
    EXPECT_EQ(FALSE, Shell_NotifyIconA(NIM_DELETE, &keyOnly));
    EXPECT_EQ((std::vector<UINT>{ 7 }), TrayIds());
    EXPECT_EQ(b, DoubleTray()[0].window);
}

TEST_F(DoubleTest, IconHandlesComeOnlyFromGroupsWithA16x16Image)
{
    HINSTANCE module = DoubleModule();
    EXPECT_EQ(nullptr, LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0))
        << "the application icon has only a 32x32 image";
    EXPECT_EQ(nullptr, LoadImageA(module, MAKEINTRESOURCEA(IDI_DAY_BASE), IMAGE_ICON, 16, 16, 0));
    HICON icon = (HICON)LoadImageA(module, MAKEINTRESOURCEA(IDI_BLANK), IMAGE_ICON, 16, 16, 0);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(1, DoubleIconsAlive());
    EXPECT_EQ(TRUE, DestroyIcon(icon));
    EXPECT_EQ(0, DoubleIconsAlive());
    EXPECT_EQ(FALSE, DestroyIcon(icon));
    ASSERT_EQ(1u, DoubleViolations().size()) << "a second destroy is a fault";
    DoubleReset(); // that fault was the point
}

TEST_F(DoubleTest, LoadStringKeepsOneLessThanTheBufferAndANul)
{
    DoubleSetString(60010, "abcdef");
    char buffer[8];
    // The filler makes untouched bytes visible. With a size of 4, "abc" and the NUL take indexes 0
    // to 3, so index 4 must still be 'z'.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(3, LoadStringA(DoubleModule(), 60010, buffer, 4));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ('z', buffer[4]);
    EXPECT_EQ(6, LoadStringA(DoubleModule(), 60010, buffer, 8));
    EXPECT_STREQ("abcdef", buffer);
    EXPECT_EQ(0, LoadStringA(DoubleModule(), 60001, buffer, 8)) << "no such string";
    const std::string *reserved = DoubleString(60000);
    ASSERT_NE(nullptr, reserved);
    EXPECT_EQ("!!! DO NOT USE !!!", *reserved);
}

TEST_F(DoubleTest, ACheckedBoxReadsExactlyOne)
{
    HWND dialog = DoubleOpenDialog(nullptr);
    EXPECT_EQ(0u, IsDlgButtonChecked(dialog, 1020));
    CheckDlgButton(dialog, 1020, BST_CHECKED);
    EXPECT_EQ(1u, IsDlgButtonChecked(dialog, 1020));
}

// One of the double's msvcrt functions with its own signature, cast as a caller of
// GetProcAddress does: through the type that stands for "any function".
template <typename Function>
Function CrtFunction(const char *name)
{
    // A null result stays null through both casts, so callers can test the typed pointer.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(DoubleCrtFunction(name)));
}

TEST_F(DoubleTest, ItsMsvcrtKeepsAZoneOfItsOwnAndFailsOnDemand)
{
    typedef int64_t (*Time64)(int64_t *);
    typedef struct tm *(*LocalTime64)(const int64_t *);
    typedef int64_t (*MakeTime64)(struct tm *);
    Time64 time64 = CrtFunction<Time64>("_time64");
    LocalTime64 localTime64 = CrtFunction<LocalTime64>("_localtime64");
    MakeTime64 makeTime64 = CrtFunction<MakeTime64>("_mktime64");
    ASSERT_TRUE(time64 != nullptr && localTime64 != nullptr && makeTime64 != nullptr);
    EXPECT_EQ(nullptr, DoubleCrtFunction("_time32"));

    // 12:00 UTC on 15 June 2026 is 17:30 in the DLL's zone.
    const int64_t noonUtc = 1781524800LL;
    DoubleSetCrtClock(noonUtc);
    int64_t stored = 0;
    EXPECT_EQ(noonUtc, time64(&stored));
    EXPECT_EQ(noonUtc, stored);
    struct tm *local = localTime64(&stored);
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(17, local->tm_hour);
    EXPECT_EQ(30, local->tm_min);
    EXPECT_EQ(noonUtc, DoubleCrtInstant(2026, 6, 15, 17, 30, 0));
    // makeTime64 normalises the struct it is given, so it works on a copy and not on the one
    // localTime64 returned.
    struct tm reading = *local;
    reading.tm_min += 45; // normalised as mktime does: 18:15
    EXPECT_EQ(noonUtc + 45 * 60, makeTime64(&reading));
    EXPECT_EQ(18, reading.tm_hour);
    EXPECT_EQ(15, reading.tm_min);

    // As documented: nothing before 1970.
    const int64_t before1970 = -1;
    EXPECT_EQ(nullptr, localTime64(&before1970));
    struct tm first = {};
    first.tm_year = 70;
    first.tm_mday = 1; // 00:00 on 1 January 1970 in the DLL's zone is still 1969 in UTC
    // The zone is 5:30 ahead of UTC, so local midnight lies 19800 seconds before the epoch, and
    // the answer is the error value -1, not -19800.
    EXPECT_EQ(-1, makeTime64(&first));

    // On demand: the second call of each fails, and the ones after it answer again.
    DoubleCrtFails("_time64", 1, 1);
    DoubleCrtFails("_localtime64", 1, 1);
    DoubleCrtFails("_mktime64", 1, 1);
    // A null argument is accepted: the time comes back only as the return value.
    EXPECT_EQ(noonUtc, time64(nullptr));
    EXPECT_EQ(-1, time64(nullptr));
    EXPECT_EQ(noonUtc, time64(nullptr));
    EXPECT_NE(nullptr, localTime64(&stored));
    EXPECT_EQ(nullptr, localTime64(&stored));
    EXPECT_NE(nullptr, localTime64(&stored));
    // The single failure of localTime64 is used up by now, so its result can be dereferenced.
    struct tm again = *localTime64(&stored);
    // Calls made before the failure was set up do not count, so this is the first and succeeds.
    // The fields are already normal, so the same struct serves all three calls.
    EXPECT_EQ(noonUtc, makeTime64(&again));
    EXPECT_EQ(-1, makeTime64(&again));
    EXPECT_EQ(noonUtc, makeTime64(&again));
}

} // namespace
