// Control and inspection of the Windows test double: the notification area, icon
// handles, string table, dialog host, timers and the message queue that Morvaine's
// Win32 code runs against in the native tests.
#ifndef MORVAINE_WIN_DOUBLE_H
#define MORVAINE_WIN_DOUBLE_H

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One icon in the notification area, as the shell keeps it: its own copy of the image
// (named here by the resource identifier of the handle it was given, 0 for none)
// and of the tip.
struct TrayEntry {
    HWND window;
    UINT id;
    UINT callbackMessage;
    int image;
    std::string tip;
};

// One Shell_NotifyIconA call as it arrived.
struct ShellCall {
    DWORD action;
    DWORD cbSize;
    HWND window;
    UINT id;
    UINT flags;
    UINT callbackMessage;
    int image; // resource identifier behind hIcon; 0 for a null handle
    std::string tip;
    BOOL result;
};

struct TimerCall {
    HWND window;
    UINT_PTR id;
    UINT interval; // 0 for KillTimer
    bool kill;
};

// Puts the double back to a machine with no windows, icons, timers or messages and an
// empty command line. The resources loaded stay.
void DoubleReset();

// Reads the string table and the icon groups of a compiled .res file; false if the
// file cannot be read.
bool DoubleUseResources(const char *resPath);
// Replaces one string of the table (for lengths the real table may not have).
void DoubleSetString(UINT id, const std::string &text);
// The string table entry as compiled, or nullptr.
const std::string *DoubleString(UINT id);

HINSTANCE DoubleModule(); // the instance handle whose resources the double serves

// Every call made, in order, as "Function argument ...", e.g. "LoadImageA 200",
// "Shell_NotifyIconA NIM_ADD 200", "DestroyIcon 200", "SetTimer 1 60000".
const std::vector<std::string> &DoubleCalls();
// The calls whose text begins with one of the prefixes, in order.
std::vector<std::string> DoubleCallsOf(const std::vector<std::string> &prefixes);
void DoubleClearCalls();
// Uses of the services outside what Windows documents or Morvaine relies on (a
// record of the wrong size, a destroyed handle passed on, a second destroy, a load
// of another size...). Empty in a correct run.
const std::vector<std::string> &DoubleViolations();

// The notification area, in the order the icons were added.
const std::vector<TrayEntry> &DoubleTray();
const TrayEntry *DoubleTrayIcon(HWND window, UINT id);
const std::vector<ShellCall> &DoubleShellCalls();
// Empties the notification area as a restarting shell does.
void DoubleLoseTray();
// A taskbar that is busy or not ready, as at logon: after the next "after" calls of
// Shell_NotifyIconA, which go through, the "calls" calls that follow fail and change
// nothing (DOUBLE_SHELL_BUSY_UNTIL_CLEARED: every one until DoubleShellBusy(0)).
const int DOUBLE_SHELL_BUSY_UNTIL_CLEARED = -1;
void DoubleShellBusy(int calls, int after = 0);

// Icon handles made by LoadImageA and destroyed by DestroyIcon.
int DoubleIconsLoaded();
int DoubleIconsDestroyed();
int DoubleIconsAlive();

// Timers: every SetTimer and KillTimer, and the intervals armed now.
const std::vector<TimerCall> &DoubleTimerCalls();
UINT DoubleTimerInterval(HWND window, UINT_PTR id); // 0 when not armed
// Delivers a tick of an armed timer as WM_TIMER; false if it is not armed.
bool DoubleFireTimer(HWND window, UINT_PTR id);

// Dialog host. Opens a dialog as CreateDialogParamA does (hidden, WM_INITDIALOG sent)
// and returns its window.
HWND DoubleOpenDialog(DLGPROC proc);
INT_PTR DoubleInitResult(HWND dialog); // what the procedure answered to WM_INITDIALOG
// Sends a message straight to the dialog's procedure and returns its answer.
INT_PTR DoubleSend(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a message to the queue that GetMessageA and the modal loop read.
void DoublePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND DoubleLastDialog(); // the dialog made last, NULL before any
bool DoubleWindowAlive(HWND window);
bool DoubleWindowVisible(HWND window);
bool DoubleDialogEnded(HWND window);
INT_PTR DoubleDialogResult(HWND window);
int DoubleDestroyMessages(HWND window); // how many WM_DESTROY the window received
bool DoubleQuitPosted();
int DoubleQuitCode();
// The user's click on a check box of a dialog (the state only; BS_AUTOCHECKBOX
// sends no command that Morvaine acts on).
void DoubleSetCheck(HWND dialog, int button, UINT state);

// Steps run one by one whenever a message loop (modal or GetMessageA) finds its queue
// empty: each step plays the user, the shell or the clock. A loop that runs out of
// both messages and steps is "starved": GetMessageA returns -1 and the modal loop
// gives up with -1, so a test that forgets its exit fails instead of hanging.
void DoubleScript(const std::vector<std::function<void()>> &steps);
bool DoubleLoopStarved();

// CreateDialogParamA and DialogBoxParamA fail (no window) while this is set, as when
// the template cannot be loaded or the system is out of window handles.
void DoubleFailDialogCreation(bool fail);

// KERNEL32 stand-ins.
void DoubleSetCommandLine(const std::string &commandLine);
// msvcrt.dll as GetModuleHandleA and GetProcAddress find it: loaded or not, and the
// functions it exports by name (none until given).
void DoubleLoadCrt(bool loaded);
void DoubleSetCrtExport(const std::string &name, FARPROC function);
// msvcrt.dll's own _time64, _localtime64 and _mktime64 as the double has them (nullptr
// for any other name), to be exported with DoubleSetCrtExport. _time64 reads a clock of
// the double's own. The conversions keep a zone of their own, a fixed 5 h 30 min east
// of UTC with no daylight saving, so that each answer differs from the host C
// library's in the tests' UTC: a core function left on the C library shows. As the
// DLL documents, _localtime64 answers NULL and _mktime64 -1 for an instant before
// 1970 or after 3000.
FARPROC DoubleCrtFunction(const std::string &name);
const int64_t DOUBLE_CRT_ZONE_SECONDS = 5 * 3600 + 30 * 60;
void DoubleSetCrtClock(int64_t now);
// The instant at which the double's msvcrt reads this local date and time.
int64_t DoubleCrtInstant(int year, int month, int day, int hour, int minute, int second);
// One of those three functions failing on demand, as DoubleShellBusy makes the shell
// refuse: after the next "after" calls, which answer, the "calls" calls that follow
// fail (DOUBLE_CRT_FAILS_UNTIL_CLEARED: every one until DoubleCrtFails(name, 0)).
// _time64 fails with -1 as C's time() does, _localtime64 with NULL, _mktime64 with -1.
const int DOUBLE_CRT_FAILS_UNTIL_CLEARED = -1;
void DoubleCrtFails(const std::string &name, int calls, int after = 0);
// false: a single-byte code page (no lead bytes); true: code page 932's lead bytes
// (0x81-0x9F, 0xE0-0xFC).
void DoubleUseLeadBytes932(bool on);

#endif
