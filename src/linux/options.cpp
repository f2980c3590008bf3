#include "options.h"

#include <getopt.h>
#include <cstdio>

#include "tray_items.h"

static const char USAGE[] =
    "Usage: morvaine [--blank] [-h|--help] [-V|--version]\n"
    "Shows today's date as three icons in the panel's StatusNotifier tray.\n"
    "\n"
    "      --blank    add a transparent spacer to the left of the date\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

// What --version prints, as GNU programs do: the name and version, then the copyright,
// the licence and the warranty. MORVAINE_VERSION is the project's version, from the
// build.
static const char VERSION_TEXT[] =
    "morvaine " MORVAINE_VERSION "\n"
    "Copyright (C) 2026 The Morvaine authors\n"
    "License MIT: <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

static OptionsResult RejectArguments(const char *what, const char *word)
{
    fprintf(stderr, "morvaine: %s '%s'\n", what, word);
    fputs(USAGE, stderr);
    return OPTIONS_INVALID;
}

OptionsResult ParseOptions(int argc, char **argv)
{
    static const struct option longOptions[] = {
        { "blank", no_argument, nullptr, 'b' },
        { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, 'V' },
        { nullptr, 0, nullptr, 0 },
    };
    // getopt_long keeps its place in globals: 0 starts it afresh, so the program can
    // read a second command line in the same process. Its own messages would begin
    // with argv[0], a path, so they are ours instead. "+": the words are taken in
    // order, so the one getopt looks at is always argv[optind] before the call, also
    // inside a cluster of letters ("-bx"), where optind moves on only after its last.
    optind = 0;
    opterr = 0;
    int option;
    for (;;) {
        int word = optind == 0 ? 1 : optind;
        option = getopt_long(argc, argv, "+hV", longOptions, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 'b':
            g_blankOption = 1;
            break;
        case 'h':
            fputs(USAGE, stdout);
            return OPTIONS_DONE;
        case 'V':
            fputs(VERSION_TEXT, stdout);
            return OPTIONS_DONE;
        default:
            return RejectArguments("unknown option", argv[word]);
        }
    }
    if (optind < argc)
        return RejectArguments("unexpected argument", argv[optind]);
    return OPTIONS_RUN;
}
