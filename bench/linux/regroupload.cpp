// Regroups Morvaine.exe N times, as the dialog's "Regroup" button does (WM_COMMAND
// with the button's id), without opening the dialog: the benchmark counts the work of
// taking the icons away and adding them again, not that of drawing a dialog.
// SendMessage returns only once the dialog has handled it, and the shell calls inside
// it are synchronous, so each Regroup has reached Wine's shell before the next.
//   regroupload.exe N       prints "regroup calls=N"; exit 0, or 2 without the dialog
#include <windows.h>

#include <cstdio>
#include <cstdlib>

static const int kRegroupButton = 3;  // IDC_REGROUP of the control dialog

int main(int argc, char** argv)
{
    long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    HWND dlg = FindWindowA("#32770", "Morvaine V1.2");
    if (!dlg) {
        std::puts("no dialog");
        return 2;
    }
    for (long i = 0; i < count; ++i)
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(kRegroupButton, BN_CLICKED), 0);
    std::printf("regroup calls=%ld\n", count);
    return 0;
}
