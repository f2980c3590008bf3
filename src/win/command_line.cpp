/*
 * Skips the program name and turns option letters into start-up flags.
 */
#include "command_line.h"

#include <cstring>
#include <windows.h>

#include "shared_state.h"

static bool IsBlankOrControl(char c)
{
    // Unsigned, so bytes from 128 up are not taken for blanks.
    return (unsigned char)c <= ' ';
}

const char *SkipProgramName(const char *commandLine)
{
    const char *p = commandLine;
    if (*p == '"') {
        p++;
        while (*p != '\0' && *p != '"') {
            if (IsDBCSLeadByte((BYTE)*p) && p[1] != '\0')
                p++;
            p++;
        }
        if (*p == '"')
            p++;
    } else {
        // NUL counts as control and ends this loop; the next must exclude it.
        while (!IsBlankOrControl(*p))
            p++;
    }
    while (*p != '\0' && IsBlankOrControl(*p))
        p++;
    return p;
}

void ReadOptionLetters(const char *text)
{
    size_t length = strlen(text);
    // strcspn returns the full length when neither letter occurs.
    if (strcspn(text, "Qq") < length)
        g_quietStart = 1;
    if (strcspn(text, "Bb") < length)
        g_blankAtStart = 1;
}
