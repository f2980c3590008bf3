/*
 * Passes the arguments to MorvaineMain, whose result becomes the process's exit status.
 */
#include "morvaine.h"

int main(int argc, char **argv)
{
    return MorvaineMain(argc, argv);
}
