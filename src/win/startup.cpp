// The process entry point. The C runtime's own start-up code (argument vectors,
// constructors, thread-local callbacks, exception frames) would be a fifth of the
// executable, and the program needs none of it: every process-wide variable is set at
// load time, and msvcrt.dll initialises itself when it is loaded. So the entry point
// only finds the argument text, as the standard start-up does, calls WinMain and ends
// the process with its result.
#include <windows.h>

#include "command_line.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show);

// Windows enters with the stack aligned to 4 bytes only; the compiler's code may
// assume 16, so the entry point realigns it once.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup()
{
    // The argument text by our own rules rather than a C runtime's, whose treatment
    // of quotes and lead bytes varies between runtimes.
    LPSTR arguments = (LPSTR)SkipProgramName(GetCommandLineA());
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, arguments, SW_SHOWDEFAULT));
}
