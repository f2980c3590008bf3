// Start-up: the option letters, then the control dialog, modal and visible, or
// modeless and hidden with a message loop of its own.
#include <windows.h>

#include "command_line.h"
#include "control_dialog.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"

static void RunHiddenDialog(HINSTANCE instance)
{
    // The template has no WS_VISIBLE, so the modeless dialog starts hidden.
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_CONTROL), NULL,
                                     ControlDlgProc, 0);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) == 1) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DestroyWindow(dialog);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    g_hInstance = instance;
    ResetQuoteRotation();
    // The argument text from the full command line, by our own rules rather than the
    // C runtime's, whose treatment of quotes and lead bytes varies between runtimes.
    ReadOptionLetters(SkipProgramName(GetCommandLineA()));
    if (g_quietStart == 0)
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_CONTROL), NULL, ControlDlgProc, 0);
    else
        RunHiddenDialog(instance);
    return 0;
}
