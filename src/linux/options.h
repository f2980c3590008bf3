// The command line: morvaine [--blank] [-h|--help] [-V|--version].
#ifndef MORVAINE_OPTIONS_H
#define MORVAINE_OPTIONS_H

enum OptionsResult {
    OPTIONS_RUN,     // start the program
    OPTIONS_DONE,    // --help or --version answered: exit 0
    OPTIONS_INVALID  // the usage went to standard error: exit 2
};

// Reads the arguments; sets g_blankOption for --blank.
OptionsResult ParseOptions(int argc, char **argv);

#endif
