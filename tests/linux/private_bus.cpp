/*
 * Gives a test its own D-Bus daemon and runs other programs beside it. StartPrivateBus builds a
 * temporary folder, writes a configuration into it, forks the daemon and reads its address back
 * through a pipe; StopPrivateBus ends the daemon and deletes the folder, which makes it the
 * cleanup after a failed start too. StartChild forks a program with its output going to files, and
 * ChildHasExited does the reaping on which WaitChildExit and KillChild rest. Both forks tie the
 * new process to the life of the test process, and waits are measured on the monotonic clock.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int64_t MonotonicUsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication, so the product is 64 bits wide whatever the width
    // of tv_sec. Nanoseconds are cut, not rounded: 2 s and 1999 ns give 2000001.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t RealtimeUsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

bool WriteTextFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

// Returns 0 even when remove fails, because any other value would make nftw stop and leave the
// rest of the tree in place.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void RemoveTree(const std::string &dir)
{
    // An empty name means there is no folder, as after a StopPrivateBus that has cleared it.
    // FTW_DEPTH hands over a folder's contents before the folder itself, which can be removed only
    // once it is empty; FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!dir.empty())
        nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Reaps pid within timeoutMs; true if it ended.
bool ReapWithin(pid_t pid, int timeoutMs, int *status)
{
    int64_t deadline = MonotonicUsec() + int64_t(timeoutMs) * 1000;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended; *status is
        // not written in that case.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (MonotonicUsec() >= deadline)
            return false;
        usleep(5000);
    }
}

// The daemon's configuration: a session bus on our socket, every message and name
// allowed, and on purpose no <servicedir>: a call to a name nobody owns must fail at
// once rather than start whatever the machine has installed for it.
std::string BusConfig(const std::string &socketPath, bool withTcp)
{
    // With withTcp, port=0 leaves the choice of a free port to the daemon, which is why
    // StartPrivateBus has to take the TCP address from what the daemon prints.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" + socketPath + "</listen>\n" +
           (withTcp ? "  <listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>\n"
                      "  <auth>ANONYMOUS</auth>\n"
                      "  <allow_anonymous/>\n"
                    : "") +
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

// Creates one level only, so a name with slashes needs its parent folders to exist already.
std::string MakeSubdir(const PrivateBus &bus, const std::string &name)
{
    std::string path = bus.dir + "/" + name;
    mkdir(path.c_str(), 0700);
    return path;
}

// On failure the folder made so far stays, and bus->dir still names it for StopPrivateBus. If
// mkdtemp itself fails, dir is left as it was.
bool StartPrivateBus(PrivateBus *bus, std::string *error)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvaine-bus-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, terminated buffer
    // of its own.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        *error = "mkdtemp " + pattern + ": " + strerror(errno);
        return false;
    }
    bus->dir = buf.data();
    bus->runtimeDir = MakeSubdir(*bus, "runtime");
    bus->home = MakeSubdir(*bus, "home");
    MakeSubdir(*bus, "config");
    MakeSubdir(*bus, "data");
    MakeSubdir(*bus, "cache");
    std::string socketPath = bus->runtimeDir + "/bus";
    std::string configPath = bus->dir + "/bus.conf";
    if (!WriteTextFile(configPath, BusConfig(socketPath, bus->withTcp))) {
        *error = "cannot write " + configPath;
        return false;
    }

    int fds[2];
    // Close-on-exec keeps the pipe's ends out of programs started later; a stray copy of the write
    // end would keep the reader below from seeing the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // The strings are all built before the fork, so the child allocates no memory between fork and
    // exec, where a lock held by another thread could block it forever.
    std::string logPath = bus->dir + "/dbus-daemon.log";
    std::string homeEnv = "HOME=" + bus->home;
    std::string configEnv = "XDG_CONFIG_HOME=" + bus->dir + "/config";
    std::string dataEnv = "XDG_DATA_HOME=" + bus->dir + "/data";
    std::string cacheEnv = "XDG_CACHE_HOME=" + bus->dir + "/cache";
    std::string runtimeEnv = "XDG_RUNTIME_DIR=" + bus->runtimeDir;
    std::string configArg = "--config-file=" + configPath;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The daemon must not outlive a test process that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call. If the parent was
        // gone before that, the child has another parent by now and leaves by itself.
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], 3);   // dup2 clears close-on-exec on the copy
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // The whole environment of the daemon: nothing of the test process's own variables, such
        // as the address of the real session bus, is passed on.
        char *envp[] = {const_cast<char *>(homeEnv.c_str()),
                        const_cast<char *>(configEnv.c_str()),
                        const_cast<char *>(dataEnv.c_str()),
                        const_cast<char *>(cacheEnv.c_str()),
                        const_cast<char *>(runtimeEnv.c_str()),
                        const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        // With --nofork the daemon keeps the pid that fork returned, which is the one the kill
        // functions signal and reap.
        char *argv[] = {const_cast<char *>("dbus-daemon"), const_cast<char *>(configArg.c_str()),
                        const_cast<char *>("--nofork"), const_cast<char *>("--print-address=3"),
                        nullptr};
        execve("/usr/bin/dbus-daemon", argv, envp);
        // Reached only if the first exec failed; this one looks the name up in the PATH of the
        // test process.
        execvpe("dbus-daemon", argv, envp);
        _exit(127);
    }
    // The parent must give up its write end, or read would not report end of file when the daemon
    // dies without printing.
    close(fds[1]);
    bus->pid = pid;

    // The daemon prints its address once it listens: read up to the line end.
    std::string printed;
    int64_t deadline = MonotonicUsec() + 10 * 1000000;
    while (printed.find('\n') == std::string::npos) {
        int64_t left = (deadline - MonotonicUsec()) / 1000;
        if (left <= 0)
            break;
        struct pollfd p = {fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time is
        // computed afresh and ends the loop when used up.
        if (poll(&p, 1, int(left)) <= 0)
            continue;
        char chunk[512];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        printed.append(chunk, size_t(n));
    }
    close(fds[0]);
    // The loop also ends on timeout, read error and end of file, so the line end is tested again
    // to tell success from these.
    if (printed.find('\n') == std::string::npos) {
        *error = "dbus-daemon printed no address; its log: " + ReadTextFile(logPath);
        KillPrivateBus(bus);
        return false;
    }
    bus->address = "unix:path=" + socketPath;
    // The printed addresses, one per listen, separated by ';'.
    size_t tcp = printed.find("tcp:");
    if (bus->withTcp) {
        if (tcp == std::string::npos) {
            *error = "dbus-daemon printed no TCP address: " + printed;
            KillPrivateBus(bus);
            return false;
        }
        // The address ends at the next separator or at the line end: in "unix:X;tcp:Y\n" tcp is 7
        // and the end is 12, which gives "tcp:Y".
        bus->tcpAddress = printed.substr(tcp, printed.find_first_of(";\n", tcp) - tcp);
    }
    return true;
}

void KillPrivateBus(PrivateBus *bus)
{
    // The guard matters: kill with pid -1 would signal every process the user may signal. Setting
    // pid to -1 afterwards makes a second call do nothing.
    if (bus->pid > 0) {
        kill(bus->pid, SIGKILL);
        int status;
        ReapWithin(bus->pid, 5000, &status);
        bus->pid = -1;
    }
}

void StopPrivateBus(PrivateBus *bus)
{
    if (bus->pid > 0) {
        kill(bus->pid, SIGTERM);
        int status;
        // SIGTERM gets 3 seconds to work; after that SIGKILL takes over.
        if (!ReapWithin(bus->pid, 3000, &status))
            KillPrivateBus(bus);
        bus->pid = -1;
    }
    RemoveTree(bus->dir);
    bus->dir.clear();
}

bool StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &outputDir, ChildProcess *child, std::string *error)
{
    static int count = 0;
    // The counter runs through the whole test process, so two children sharing an output folder
    // still get different files.
    count++;
    child->stdoutPath = outputDir + "/child" + std::to_string(count) + ".out";
    child->stderrPath = outputDir + "/child" + std::to_string(count) + ".err";
    child->exited = false;
    child->status = 0;
    // The arrays only borrow the characters of argv and env, which stay alive until the exec. argv
    // needs at least one entry, and both arrays end with a null pointer as execve requires.
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // A child must start with no signal blocked or ignored, whatever the test
        // process has done with its own mask.
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and ignored signals survive an exec, unlike handlers, so both are reset
        // here.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            signal(s, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        int out = open(child->stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(child->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // execve does not search PATH, so argv[0] must be a path. A failure shows up later as exit
        // status 127 with the reason in the stderr file; StartChild itself has returned true by
        // then.
        execve(args[0], args.data(), envp.data());
        dprintf(2, "exec %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    child->pid = pid;
    return true;
}

bool ChildHasExited(ChildProcess *child)
{
    // Once reaped, the pid may belong to another process, so the stored result is used and waitpid
    // is not called again. The pid check below keeps waitpid(-1) from reaping some other child.
    if (child->exited)
        return true;
    if (child->pid <= 0)
        return false;
    int status;
    pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) {
        child->exited = true;
        child->status = status;
    }
    return child->exited;
}

bool WaitChildExit(ChildProcess *child, int timeoutMs)
{
    int64_t deadline = MonotonicUsec() + int64_t(timeoutMs) * 1000;
    while (!ChildHasExited(child)) {
        if (MonotonicUsec() >= deadline)
            return false;
        usleep(5000);
    }
    return true;
}

void KillChild(ChildProcess *child)
{
    // ChildHasExited has just found the child unreaped, so its pid cannot have been reused and the
    // signal reaches the right process.
    if (child->pid > 0 && !ChildHasExited(child)) {
        kill(child->pid, SIGKILL);
        WaitChildExit(child, 5000);
    }
}

std::string DescribeStatus(const ChildProcess &child)
{
    if (!child.exited)
        return "still running";
    if (WIFEXITED(child.status))
        return "exit status " + std::to_string(WEXITSTATUS(child.status));
    if (WIFSIGNALED(child.status))
        return "killed by signal " + std::to_string(WTERMSIG(child.status));
    return "status " + std::to_string(child.status);
}

int ExitCode(const ChildProcess &child)
{
    if (child.exited && WIFEXITED(child.status))
        return WEXITSTATUS(child.status);
    return -1;
}

std::string ReadTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", and an empty text gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
