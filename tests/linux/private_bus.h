// A session bus of the test's own: a dbus-daemon started on a socket in a fresh
// temporary folder, with HOME and the XDG_* folders inside it, and a configuration
// without service folders, so nothing is started on demand and nothing of the
// machine's own session is seen or touched. Every test starts one and removes it.
#ifndef MORVAINE_PRIVATE_BUS_H
#define MORVAINE_PRIVATE_BUS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct PrivateBus {
    pid_t pid = -1;
    std::string dir;         // the temporary folder, removed by StopPrivateBus
    std::string runtimeDir;  // dir/runtime (mode 0700): the socket "bus" lives here
    std::string home;        // dir/home
    std::string address;     // unix:path=<runtimeDir>/bus
    // Set before StartPrivateBus: the bus also listens on a TCP port of the loopback,
    // taking connections without credentials (ANONYMOUS), whose process it cannot
    // name, as a bus in another PID namespace cannot.
    bool withTcp = false;
    std::string tcpAddress;  // tcp:host=127.0.0.1,port=N once started with it
};

// Makes the folder and starts the daemon; returns once it listens (it has printed
// its address). False with the reason in *error.
bool StartPrivateBus(PrivateBus *bus, std::string *error);

// Kills the daemon at once (SIGKILL), as a crashed session would lose it; the folder
// stays until StopPrivateBus.
void KillPrivateBus(PrivateBus *bus);

// Ends the daemon if it still runs and removes the folder with everything in it.
void StopPrivateBus(PrivateBus *bus);

// A new empty folder below the bus's folder (removed with it).
std::string MakeSubdir(const PrivateBus &bus, const std::string &name);

// ---- Child processes -------------------------------------------------------------------

// A program started with an environment of the test's choosing, its standard output
// and error going to files in a folder of the test.
struct ChildProcess {
    pid_t pid = -1;
    std::string stdoutPath, stderrPath;
    bool exited = false;
    int status = 0;   // as waitpid reports it, once exited
};

// Starts argv[0] with exactly the environment env ("NAME=value" entries). The child
// is killed if the test process dies first.
bool StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &outputDir, ChildProcess *child, std::string *error);

// Without waiting: true once the child has ended (and reaps it).
bool ChildHasExited(ChildProcess *child);

// Waits up to timeoutMs for the end of the child; true if it ended.
bool WaitChildExit(ChildProcess *child, int timeoutMs);

// Kills a child that still runs and reaps it.
void KillChild(ChildProcess *child);

// "exit status 0", "killed by signal 6", "still running": for failure messages.
std::string DescribeStatus(const ChildProcess &child);
// The exit status, or -1 for a child that did not exit normally.
int ExitCode(const ChildProcess &child);

std::string ReadTextFile(const std::string &path);

// The text split into lines without their line ends (a last line without one counts).
std::vector<std::string> SplitLines(const std::string &text);

// Microseconds on CLOCK_MONOTONIC and on CLOCK_REALTIME.
int64_t MonotonicUsec();
int64_t RealtimeUsec();

#endif
