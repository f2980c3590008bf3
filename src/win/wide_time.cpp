#include "wide_time.h"

#include <windows.h>

#include "clock.h"

// msvcrt.dll's own signatures: __time64_t is a 64-bit integer, the calling
// convention the C runtime's.
typedef int64_t (WINAPIV *Time64Function)(int64_t *now);
typedef struct tm *(WINAPIV *LocalTime64Function)(const int64_t *t);
typedef int64_t (WINAPIV *MakeTime64Function)(struct tm *local);

static Time64Function g_time64 = NULL;
static LocalTime64Function g_localTime64 = NULL;
static MakeTime64Function g_makeTime64 = NULL;

static CalendarTime WideClock()
{
    return g_time64(NULL);
}

static bool WideLocalTime(CalendarTime t, struct tm *local)
{
    int64_t wide = t;
    const struct tm *result = g_localTime64(&wide);
    if (result == NULL)
        return false;
    *local = *result;
    return true;
}

static bool WideMakeTime(struct tm *local, CalendarTime *t)
{
    int64_t result = g_makeTime64(local);
    if (result == -1)
        return false;
    *t = result;
    return true;
}

// GetProcAddress answers with a generic function pointer; the cast goes through the
// type that stands for "any function".
typedef void (*AnyFunction)();

static AnyFunction CrtFunction(HMODULE crt, const char *name)
{
    return (AnyFunction)GetProcAddress(crt, name);
}

void UseWideTimeFunctions()
{
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (crt == NULL)
        return;
    Time64Function time64 = (Time64Function)CrtFunction(crt, "_time64");
    LocalTime64Function localTime64 = (LocalTime64Function)CrtFunction(crt, "_localtime64");
    MakeTime64Function makeTime64 = (MakeTime64Function)CrtFunction(crt, "_mktime64");
    // All three or none: a 64-bit clock read through a 32-bit conversion would be
    // worse than the 32-bit set.
    if (time64 == NULL || localTime64 == NULL || makeTime64 == NULL)
        return;
    g_time64 = time64;
    g_localTime64 = localTime64;
    g_makeTime64 = makeTime64;
    g_readClock = WideClock;
    g_toLocalTime = WideLocalTime;
    g_fromLocalTime = WideMakeTime;
}
