// Shared by the tests of the Win32 code: the core's clock and zone (from the core
// fixture), the double reset around every test, and the program's own state put back
// to its start values.
#ifndef MORVAINE_WIN_FIXTURE_H
#define MORVAINE_WIN_FIXTURE_H

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "tray_icons.h"
#include "win_double.h"

class WinTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the control dialog as the quiet start does (hidden, WM_INITDIALOG sent).
    HWND OpenDialog();
    // A new process in the middle of a test: the double and every process-wide
    // variable back at their start, the clock where it was.
    void FreshProcess();
    // A fresh process started quietly, with or without the spacer option.
    HWND StartQuietly(bool spacer);
    // The button "control" pressed (or a key standing for it); notify is the high word.
    INT_PTR Command(WORD control, WORD notify = 0);
    // The shell's callback for mouse message "mouse" over icon "id".
    INT_PTR TrayMouse(UINT id, UINT mouse);
    void SetBlankOption(bool checked);

    HWND dialog_ = NULL;
};

// The icons' keys under short names.
const UINT SPACER = TRAY_UID_SPACER, WEEKDAY = TRAY_UID_WEEKDAY, MONTH = TRAY_UID_MONTH,
           DAY = TRAY_UID_DAY;

// A shell call as the double records it, e.g. Shell("NIM_ADD", WEEKDAY).
std::string Shell(const char *action, UINT uid);

// Resets the Win32 code's process-wide state to its start values.
void ResetWinState();

// The notification area's icon keys (uID), in the order they were added.
std::vector<UINT> TrayIds();
// The pictures the notification area shows (icon group of each image), in that order.
std::vector<int> TrayImages();
// What a tip shows of a string table line: its first 63 characters.
std::string TipOfLine(UINT stringId);
// The quotation whose three lines the weekday, month and day icons of the dialog
// show now, 0 when the tips are not one quotation.
int QuoteOnTray(HWND dialog);
// How many quotations the rotation has marked as shown in this cycle.
int QuotesTaken();
// The pictures that an add now would show: weekday, month, day (fresh from the clock).
std::vector<int> TodaysImages();

#endif
