// Shared by the tests of the native Linux program: a private session bus with our
// watcher and host on it, the program started on it (as a process, or in this
// process on a thread with the core's clock replaced), and what the compiled Windows
// resources say each item must show.
#ifndef MORVAINE_LINUX_FIXTURE_H
#define MORVAINE_LINUX_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"
#include "res_reader.h"
#include "icon_image.h"
#include "sni_host.h"

// ---- What the items must show ---------------------------------------------------------

// The roles in the add order, with the Id that each item carries and the start of its
// Title (what Plasma's sort by Title needs to keep the add order).
struct RoleNames {
    const char *role;        // "spacer", "weekday", "month", "day"
    const char *id;
    const char *titleStart;  // "Morvaine 2: " ...
};
extern const RoleNames kRoles[4];   // spacer, weekday, month, day

const char kProgramName[] = "org.morvaine.Morvaine";
// The Linux spacer's tip: it speaks of the menu (the Windows program's, of its dialog).
const char kSpacerTip[] = "Morvaine V1.2 - the controls are in this icon's menu.";
// What the spacer says to a screen reader: its Title where the Title is plain (GNOME
// Shell), and where it keeps the sort part.
const char kSpacerName[] = "Morvaine, the controls are in its menu";
const char kSpacerTitle[] = "Morvaine 1: the controls are in its menu";
const int kQuoteCount = 38;
const int kSpacerGroup = 432;

const std::vector<ResEntry> &Resources();
// A string of the compiled string table ("" when it has none).
std::string ResString(uint32_t id);
// The line of quotation k that role 1 (weekday), 2 (month) or 3 (day) shows.
std::string QuoteLine(int quote, int dateRole);
// The quotation whose three lines these are, 0 if they are not one quotation.
int QuoteOfLines(const std::string &weekday, const std::string &month, const std::string &day);
// The 16x16 image of an icon group as the item must send it: A, R, G, B per pixel.
std::vector<uint8_t> ExpectedArgb(int32_t groupId);
// The icon tool's picture as ARGB in network byte order, transparent pixels all zeros.
std::vector<uint8_t> ImageArgb(const Image &image);
// Which pixel first differs and how, "" when the images are equal.
std::string CompareArgb(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual);

// The icon groups of a local date: weekday 200 + tm_wday, month 301 + tm_mon, day
// 400 + tm_mday.
struct DateGroups {
    int weekday = 0, month = 0, day = 0;
};
DateGroups GroupsOfDate(const struct tm &local);
// The groups of the local date at t in a zone eastSeconds east of UTC.
DateGroups GroupsAt(time_t t, int eastSeconds);
// The groups of a date of the calendar (month 1-12).
DateGroups GroupsOfCivilDate(int year, int month, int day);
std::string DescribeGroups(const DateGroups &g);

// What the date items must say in words for those groups: "Saturday", "December",
// "19th".
struct DateNames {
    std::string weekday, month, day;
};
DateNames NamesOfGroups(const DateGroups &g);

// The tests' zones are fixed offsets from UTC, given to the program as POSIX TZ
// values: "UTC0", or "MVT-hh:mm:ss" for a zone east of UTC.
std::string PosixZone(int eastSeconds);
// The offset (within +-12 h) at which the local clock reads hour:minute:second at now.
int EastOffsetForLocalTime(time_t now, int hour, int minute, int second);

// ---- The items as the host sees them ---------------------------------------------------

struct ShownItem {
    std::string service;   // its bus name as the watcher resolved it
    std::string path;      // its object path
    std::string owner;     // the unique name of its connection
    long pid = -1;         // the process of that connection
    PropertyMap props;     // GetAll of org.kde.StatusNotifierItem
};

// Checks that an item says in words what its picture shows (role 0 spacer ... 3 day,
// of the date of those groups) in its Title, the accessible name Plasma and GNOME Shell
// give the icon, and Plasma's sort key: kRoles' titleStart, then the words; on a host
// whose Title is plain, as GNOME Shell's, the words alone. It has no IconAccessibleDesc
// (xfce4-panel would add it to the tip).
void ExpectItemNames(const ShownItem &item, int role, const DateGroups &date,
                     bool plainTitle = false);

// Reads every item's properties (at /StatusNotifierItem of each bus name); false with
// the reason in *error.
bool ReadItems(SniHost *host, const std::vector<std::string> &services,
               std::vector<ShownItem> *items, std::string *error);
// The same for the entries of a watcher's list, in any of its forms.
bool ReadListedItems(SniHost *host, const std::vector<std::string> &entries,
                     std::vector<ShownItem> *items, std::string *error);
// The items' Ids, comma-separated, for messages.
std::string IdList(const std::vector<ShownItem> &items);
std::string JoinNames(const std::vector<std::string> &names);
// A property's text ("" when absent).
std::string PropText(const ShownItem &item, const std::string &name);
// The item's tooltip title.
std::string TipTitle(const ShownItem &item);
// The item's pixmaps, each size once and square, smallest first; empty, with the
// problem, otherwise.
std::vector<Pixmap> ItemPixmaps(const ShownItem &item, std::string *problem);
// The ARGB bytes of the item's pixmap of that size, empty when it sends none.
std::vector<uint8_t> PixmapOfSize(const ShownItem &item, int size);
// The sizes a host the program cannot identify is offered (the test's own host is
// one): up to 44 px.
extern const std::vector<int> kUnknownHostSizes;
// Every size, as a host that takes the smallest large enough is offered (Plasma 6).
extern const std::vector<int> kEveryPixmapSize;
// The sizes drawn at a scale of 1 and their doubles (GNOME Shell, Budgie).
extern const std::vector<int> kScaleOneAndTwoSizes;
// What group groupId must show at size x size as ARGB: at 16 the compiled resources'
// image, larger the icon tool's picture for that size.
std::vector<uint8_t> ExpectedPicture(int32_t groupId, int size);
// The quotation the three date items of a set show (they are the last three), 0 if
// their tips are not one quotation.
int QuoteOfItems(const std::vector<ShownItem> &items);

// The process that owns a bus name, -1 when the bus cannot say.
long ConnectionPid(SniHost *host, const std::string &name);

// Checks a set as it must be right after an add: the ids in the add order (with the
// spacer when `spacer`), each item known by the unique name of a connection of its own
// of the program's pid, the pictures of `date` at the sizes the host is offered (by
// default those of the test's own host, which runs in the test's process: every size
// while the process is named as GNOME Shell, else the unknown host's) and one
// quotation across the three date items, and each item's names (ExpectItemNames; the
// Title plain while the process is named as GNOME Shell, unless the sizes given are
// the unknown host's). Returns that quotation.
int ExpectItemSet(const std::vector<ShownItem> &items, bool spacer, const DateGroups &date,
                  long pid, const std::vector<int> *sizes = nullptr);

// The test's process bears a host's process name (as /proc/PID/comm gives it) while
// this lives: the program tells its host by the watcher's process, and our watcher
// runs in the test's process.
class ScopedProcessName {
public:
    explicit ScopedProcessName(const char *name);
    ~ScopedProcessName();
    ScopedProcessName(const ScopedProcessName &) = delete;
    ScopedProcessName &operator=(const ScopedProcessName &) = delete;
    bool ok() const { return ok_; }

private:
    char old_[17] = "";
    bool ok_ = false;
};

// ---- Fixtures ------------------------------------------------------------------------------

// A private bus with our host connected (no watcher yet).
class BusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    bool WaitFor(int timeoutMs, const std::function<bool()> &done)
    {
        return PumpUntil(&host_, timeoutMs, done);
    }
    void StartWatcherOrFail();
    // Pumps until `count` registrations since call `mark` were accepted; returns
    // their services (fewer if the time ran out).
    std::vector<std::string> WaitForAccepted(size_t mark, size_t count, int timeoutMs);
    // Waits for `count` accepted registrations since `mark` and reads those items.
    bool WaitForSet(size_t mark, size_t count, std::vector<ShownItem> *items,
                    int timeoutMs = 15000);
    // Pumps until the program's name and the names of all its items have lost their
    // owner.
    bool WaitUntilProgramGone(const std::vector<ShownItem> &items, int timeoutMs);

    PrivateBus bus_;
    SniHost host_;
};

// The program as a process: morvaine_checked with a clean environment of the test's
// making (its private bus, an explicit TZ, HOME and XDG_* in the bus's folder,
// XDG_RUNTIME_DIR unset unless given).
class ProgramTest : public BusTest {
protected:
    void TearDown() override;

    struct Launch {
        std::vector<std::string> args;
        int zoneEastSeconds = 0;                 // TZ = PosixZone(this)
        bool withBusAddress = true;              // DBUS_SESSION_BUS_ADDRESS set
        std::string busAddress;                  // "" = the private bus's
        std::string runtimeDir;                  // XDG_RUNTIME_DIR, unset when ""
    };
    std::vector<std::string> ProgramEnvironment(const Launch &launch) const;
    void Start(const Launch &launch, ChildProcess *child);
    void Start(const std::vector<std::string> &args, ChildProcess *child = nullptr);
    // Runs the program to its end (it must end within timeoutMs), pumping the host.
    void RunToEnd(const Launch &launch, ChildProcess *child, int timeoutMs = 15000);

    // The program started with `args` and a watcher present: waits for its set and
    // reads it (spacer: whether the set has four items).
    void StartWithItems(const std::vector<std::string> &args, bool spacer,
                        std::vector<ShownItem> *items);
    // Pumps until the program has ended.
    bool WaitForExit(ChildProcess *child, int timeoutMs);
    // Clicks "Exit" in an item's menu and waits for the program to end: its exit
    // status (23 when the leak check at its end found one), -1 if it did not end.
    int ExitThroughMenu(const std::string &anyItem, int timeoutMs = 10000);
    std::string Stderr(const ChildProcess &child) const { return ReadTextFile(child.stderrPath); }
    std::string Stdout(const ChildProcess &child) const { return ReadTextFile(child.stdoutPath); }
    // "exit status 1; stderr: ..." for failure messages.
    std::string Outcome(const ChildProcess &child) const;
    // Today's groups in the program's zone.
    DateGroups Today(int eastSeconds = 0) const;

    ChildProcess program_;
    std::vector<ChildProcess *> started_;
};

// ---- Clock sets ---------------------------------------------------------------------------

// Setting CLOCK_REALTIME (even to the time it has) fires every cancel-on-set timer of
// the machine: every program of every test, of this checkout's suite and of any other
// on the machine, looks at its date at once. The tests that set the clock hold this
// lock exclusively, the tests to which such a look would be an event (a program whose
// clock or zone the test has moved ahead of it) hold it shared, so the two never
// overlap. Held until the descriptor is closed, or the process ends.
extern const char kClockSetLock[];
// LOCK_EX or LOCK_SH, waiting as long as it takes; the descriptor, or -1 with the
// reason in *why.
int LockClockSets(int how, std::string *why);

// The program in this process: MorvaineMain on a thread, on the private bus, with
// the core's clock reading real time plus an offset the test chooses, so the
// program's own timers and the time it reads move together. The clock the program
// reads is the test's, so no clock set may reach it unasked: each such test holds
// kClockSetLock shared, unless it is one that sets the clock (ClockSetting()).
class InProcessTest : public BusTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // True for a test that sets the clock itself: it holds kClockSetLock exclusively.
    virtual bool ClockSetting() const { return false; }
    int clockSetLock_ = -1;

    // Sets the offset so the local clock (in the zone set by SetZone) reads this now.
    void SetLocalNow(int year, int month, int day, int hour, int minute, int second);
    // The zone of this process (TZ), eastSeconds east of UTC.
    void SetZone(int eastSeconds);
    void RunProgram(const std::vector<std::string> &args);
    // Asks for Exit through an item's menu and waits for MorvaineMain to return.
    bool StopProgram(const std::string &anyItem, int *status);
    bool ProgramFinished() const { return finished_.load(); }

    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<int> status_{-1};
    std::vector<std::string> argStore_;
    std::vector<char *> argv_;
};

// The fake clock's offset from real time, in seconds.
extern std::atomic<int64_t> g_clockOffset;
extern std::atomic<int> g_zoneEastSeconds;

#endif
