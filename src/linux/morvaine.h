// The native program: reads the command line, joins the session bus, shows the date
// items and runs the loop until "Exit" or an end signal. Returns the exit status: 0,
// 1 when the bus is missing or lost or another instance runs, 2 for a bad command line.
#ifndef MORVAINE_MORVAINE_H
#define MORVAINE_MORVAINE_H

// The program's own name on the session bus: one morvaine per session.
const char PROGRAM_BUS_NAME[] = "org.morvaine.Morvaine";

int MorvaineMain(int argc, char **argv);

#endif
