// Start-up: the option letters, then the control dialog, modal and visible, or
// modeless and hidden with a message loop of its own.
#include <windows.h>

#include "command_line.h"
#include "control_dialog.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"
#include "wide_time.h"

static void RunHiddenDialog(HINSTANCE instance)
{
    // The template has no WS_VISIBLE, so the modeless dialog starts hidden.
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_CONTROL), NULL,
                                     ControlDlgProc, 0);
    // Without its dialog the program has no icon and no way to be ended: a loop now
    // would leave an invisible process waiting for ever.
    if (dialog == NULL)
        return;
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) == 1) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DestroyWindow(dialog);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int)
{
    g_hInstance = instance;
    UseWideTimeFunctions();
    ResetQuoteRotation();
    ReadOptionLetters(arguments);
    if (g_quietStart == 0)
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_CONTROL), NULL, ControlDlgProc, 0);
    else
        RunHiddenDialog(instance);
    return 0;
}
