// The control dialog: the program's only window and its only event handler. It owns
// the rollover timer and receives the tray icons' mouse messages.
#ifndef MORVAINE_CONTROL_DIALOG_H
#define MORVAINE_CONTROL_DIALOG_H

#include <windows.h>

// The message that the shell broadcasts when the taskbar has been created anew;
// registered at initialisation, 0 before.
extern UINT g_taskbarCreatedMessage;

// 1 from "Exit" on: the set is gone for good, and nothing that still arrives before
// the dialog ends (a tick, a time change, a resume, a retry, a click) brings it back.
extern int g_exitChosen;

INT_PTR CALLBACK ControlDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
