// Handles and start-up flags shared by the tray icon set, the control dialog and
// WinMain. Every one of them lives for the whole run.
#ifndef MORVAINE_SHARED_STATE_H
#define MORVAINE_SHARED_STATE_H

#include <windows.h>

extern HINSTANCE g_hInstance; // the module, source of every icon and string
extern HWND g_hDlg;           // the control dialog: owner of the timer and the icons

extern int g_quietStart;      // 1: start hidden and add the icons at once
extern int g_blankAtStart;    // 1: check the spacer option at start (consumed once)

#endif
