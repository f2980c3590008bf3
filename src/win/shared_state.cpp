/*
 * Gives the shared handles and flags their load-time values, null and off.
 */
#include "shared_state.h"

HINSTANCE g_hInstance = NULL;
HWND g_hDlg = NULL;

int g_quietStart = 0;
int g_blankAtStart = 0;
