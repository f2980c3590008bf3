// The 64-bit time functions of msvcrt.dll, where the DLL has them.
#ifndef MORVAINE_WIDE_TIME_H
#define MORVAINE_WIDE_TIME_H

// Puts msvcrt.dll's _time64, _localtime64 and _mktime64 behind the core's clock and
// conversions when the loaded DLL exports all three. They are looked up at run time,
// not imported, so the program still starts on a Windows whose msvcrt.dll lacks them;
// there the 32-bit time, localtime and mktime stay, which run out in January 2038.
void UseWideTimeFunctions();

#endif
