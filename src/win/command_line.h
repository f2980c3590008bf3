// The argument text: the command line after the program's own name, and the two
// option letters read from it.
#ifndef MORVAINE_COMMAND_LINE_H
#define MORVAINE_COMMAND_LINE_H

// Skips the program's name at the start of a full command line (GetCommandLineA) and
// the blanks after it. A name that opens with a double quotation mark runs to the
// next one, which is skipped too; inside the marks a lead byte of the active code
// page takes its trail byte along, so a trail byte that happens to be a quotation
// mark does not end the name. Any other name ends at the first byte of code 32 or
// less. Never reads past the terminating NUL.
const char *SkipProgramName(const char *commandLine);

// Sets g_quietStart for a Q or q anywhere in the text and g_blankAtStart for a B or b.
// The letters are not parsed as switches: "/q", "quiet" and "about" all count.
void ReadOptionLetters(const char *text);

#endif
