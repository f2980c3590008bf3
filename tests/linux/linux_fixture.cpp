/*
 * Builds the expected look of the tray items for a date, reads the items the program really
 * publishes over a private D-Bus, and compares the two. A test notes how many calls the host has
 * seen, starts the program, waits for that many new registrations to be accepted, reads the items'
 * properties and hands them to ExpectItemSet. ProgramTest runs the program as a child process with
 * an environment of its own, while InProcessTest runs MorvaineMain on a thread of the test
 * process. The in-process runs share g_clockOffset, g_zoneEastSeconds and the process environment,
 * so these are set before the thread starts and the clock hooks are put back only after the thread
 * has been dealt with.
 */
#include "linux_fixture.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <pthread.h>
#include <sys/file.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "clock.h"
#include "glyphs.h"
#include "tray_pictures.h"
#include "event_loop.h"
#include "morvaine.h"

// The index is the role number used throughout: 0 is the spacer and 1 to 3 are the date items. The
// order is also the order in which ExpectItemSet expects the items to be registered.
const RoleNames kRoles[4] = {
    {"spacer", "morvaine-1-spacer", "Morvaine 1: "},
    {"weekday", "morvaine-2-weekday", "Morvaine 2: "},
    {"month", "morvaine-3-month", "Morvaine 3: "},
    {"day", "morvaine-4-day", "Morvaine 4: "},
};

// Seconds added to the real time. Atomic because the test's thread may move the clock while the
// program's thread is reading it.
std::atomic<int64_t> g_clockOffset{0};
// The zone last given to SetZone. SetLocalNow subtracts it, so the zone has to be set before the
// local time.
std::atomic<int> g_zoneEastSeconds{0};

namespace {

// Stands in for the program's clock in InProcessTest. It shifts the real time instead of freezing
// it, so timers and clock still advance together: with an offset of 3600 the program lives one
// hour ahead.
CalendarTime FakeClock()
{
    return CalendarTime(time(nullptr)) + g_clockOffset.load();
}

} // namespace

// ---- Expected data ---------------------------------------------------------------------

const std::vector<ResEntry> &Resources()
{
    static std::vector<ResEntry> all;
    // Set before the read, so an unreadable file is reported once and later calls return the
    // vector as it is, without another try.
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        if (!ReadResFile(MORVAINE_RES_FILE, &all))
            ADD_FAILURE() << "cannot read the compiled resources " << MORVAINE_RES_FILE;
    }
    return all;
}

// A missing string gives "", the same as a string that is present but empty.
std::string ResString(uint32_t id)
{
    std::string text;
    if (!LoadResString(Resources(), id, &text))
        return "";
    return text;
}

// dateRole runs from 1 (weekday) to 3 (day). The month line of quotation 3 has the identifier
// 60000 + 30 + 1 = 60031.
std::string QuoteLine(int quote, int dateRole)
{
    return ResString(uint32_t(60000 + 10 * quote + (dateRole - 1)));
}

// All three lines must come from the same quotation. Quotations count from 1, which leaves 0 free
// to mean that none matches.
int QuoteOfLines(const std::string &weekday, const std::string &month, const std::string &day)
{
    for (int k = 1; k <= kQuoteCount; k++)
        if (QuoteLine(k, 1) == weekday && QuoteLine(k, 2) == month && QuoteLine(k, 3) == day)
            return k;
    return 0;
}

// The resources give bytes in the order R,G,B,A but the bus carries A,R,G,B, so 10,20,30,255
// becomes 255,10,20,30. A missing image fails the test and returns an empty vector.
std::vector<uint8_t> ExpectedArgb(int32_t groupId)
{
    std::vector<uint8_t> rgba, argb;
    if (!LoadGroupIcon16Rgba(Resources(), uint32_t(groupId), &rgba)) {
        ADD_FAILURE() << "the compiled resources have no 16x16 image of group " << groupId;
        return argb;
    }
    argb.resize(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// Returns "" when the pictures are equal, otherwise a description of the first difference, so a
// caller can expect "" and get a readable failure.
std::string CompareArgb(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual)
{
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " bytes instead of " +
               std::to_string(expected.size());
    // Only the byte count is known here, so the width is worked out on the understanding that
    // pictures are square: 1024 bytes give 16, because 16 * 16 * 4 = 1024. It serves the message
    // alone. At that width byte 68 is pixel 17, reported as (1, 1).
    size_t width = 1;
    while (width * width * 4 < expected.size())
        width++;
    for (size_t i = 0; i < expected.size(); i += 4) {
        if (memcmp(&expected[i], &actual[i], 4) != 0) {
            char text[160];
            size_t p = i / 4;
            snprintf(text, sizeof text,
                     "pixel (%zu, %zu) is A,R,G,B %u,%u,%u,%u instead of %u,%u,%u,%u", p % width,
                     p / width, actual[i], actual[i + 1], actual[i + 2], actual[i + 3], expected[i],
                     expected[i + 1], expected[i + 2], expected[i + 3]);
            return text;
        }
    }
    return "";
}

// tm_wday and tm_mon count from 0 but tm_mday counts from 1, hence the bases 200, 301 and 400.
// Monday 15 June gives 201, 306 and 415.
DateGroups GroupsOfDate(const struct tm &local)
{
    DateGroups g;
    g.weekday = 200 + local.tm_wday;
    g.month = 301 + local.tm_mon;
    g.day = 400 + local.tm_mday;
    return g;
}

// At 23:30 UTC with eastSeconds 3600 the shifted instant reads 00:30, so the groups are those of
// the next day.
DateGroups GroupsAt(time_t t, int eastSeconds)
{
    // The zones of these tests are fixed offsets: the local date is the UTC date of
    // the shifted instant, and no TZ of this process is touched.
    time_t shifted = t + eastSeconds;
    struct tm local;
    gmtime_r(&shifted, &local);
    return GroupsOfDate(local);
}

// The weekday is not asked for: timegm ignores tm_wday, and the way back through gmtime_r in
// GroupsAt fills it in.
DateGroups GroupsOfCivilDate(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return GroupsAt(timegm(&t), 0);
}

// For 19800 seconds east the result is "MVT-05:30:00". The sign is written separately and the
// fields come from the absolute value, so a negative offset does not put minus signs into the
// minutes or seconds.
std::string PosixZone(int eastSeconds)
{
    if (eastSeconds == 0)
        return "UTC0";
    // POSIX counts the offset westward: a zone east of Greenwich has a minus sign.
    int west = -eastSeconds;
    char text[48];
    int a = west < 0 ? -west : west;
    snprintf(text, sizeof text, "MVT%c%02d:%02d:%02d", west < 0 ? '-' : '+', a / 3600,
             (a / 60) % 60, a % 60);
    return text;
}

// Finds the zone in which the instant `now` reads as the wanted time of day, which brings a
// program on the real clock close to midnight without touching that clock. At 20:00:00 UTC, a
// wanted 23:58:00 gives 86280 - 72000 = 14280 seconds east.
int EastOffsetForLocalTime(time_t now, int hour, int minute, int second)
{
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again to land in 0..86399.
    int secondOfDay = int(((now % 86400) + 86400) % 86400);
    int wanted = hour * 3600 + minute * 60 + second;
    int shift = ((wanted - secondOfDay) % 86400 + 86400) % 86400;
    // At 20:00 UTC a wanted 09:00 first gives 46800, which becomes -39600. The time of day is the
    // same, but the local date is now that of the UTC day instead of the day after.
    if (shift > 43200)
        shift -= 86400;   // keep it within POSIX's range of offsets
    return shift;
}

// The tables start at the first valid group: 200 is Sunday, 301 January and 401 the 1st. A group
// outside its range leaves its name unset, and ExpectItemNames then fails on the empty name.
DateNames NamesOfGroups(const DateGroups &g)
{
    static const char *const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    static const char *const months[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    static const char *const days[] = {
        "1st",  "2nd",  "3rd",  "4th",  "5th",  "6th",  "7th",  "8th",  "9th",  "10th", "11th",
        "12th", "13th", "14th", "15th", "16th", "17th", "18th", "19th", "20th", "21st", "22nd",
        "23rd", "24th", "25th", "26th", "27th", "28th", "29th", "30th", "31st"};
    DateNames n;
    if (g.weekday >= 200 && g.weekday <= 206)
        n.weekday = weekdays[g.weekday - 200];
    if (g.month >= 301 && g.month <= 312)
        n.month = months[g.month - 301];
    if (g.day >= 401 && g.day <= 431)
        n.day = days[g.day - 401];
    return n;
}

// With plainTitle the title is the bare word, such as "Monday"; otherwise the role's prefix comes
// first, as in "Morvaine 2: Monday", which makes hosts that sort by title keep the order. The
// ASSERT leaves only this function, so the caller goes on to the next item.
void ExpectItemNames(const ShownItem &item, int role, const DateGroups &date, bool plainTitle)
{
    DateNames names = NamesOfGroups(date);
    std::string words = role == 0 ? kSpacerName : role == 1 ? names.weekday
                                              : role == 2 ? names.month
                                                          : names.day;
    ASSERT_NE("", words) << "no name for the groups " << DescribeGroups(date);
    std::string title = plainTitle ? words : role == 0 ? kSpacerTitle : kRoles[role].titleStart + words;
    EXPECT_EQ(title, PropText(item, "Title"))
        << "the accessible name (Plasma's, GNOME's) and the sort key for " << DescribeGroups(date);
    EXPECT_EQ(0u, item.props.count("IconAccessibleDesc")) << "xfce4-panel shows it in the tip";
}

std::string DescribeGroups(const DateGroups &g)
{
    return "groups " + std::to_string(g.weekday) + ", " + std::to_string(g.month) + ", " +
           std::to_string(g.day);
}

// ---- The items as the host sees them ---------------------------------------------------

namespace {

// Owner and process are looked up apart from the properties so that ExpectItemSet can check who is
// behind the name. The item is appended only if its properties could be read.
bool ReadItem(SniHost *host, const std::string &service, const std::string &path,
              std::vector<ShownItem> *items, std::string *error)
{
    ShownItem item;
    item.service = service;
    item.path = path;
    item.owner = NameOwner(host, service);
    item.pid = ConnectionPid(host, service);
    if (!GetAllProperties(host, service, path, kItemInterface, &item.props, error))
        return false;
    items->push_back(item);
    return true;
}

} // namespace

// The result starts empty, and reading stops at the first failure with the items before it still
// in the vector. They are then an incomplete set.
bool ReadItems(SniHost *host, const std::vector<std::string> &services,
               std::vector<ShownItem> *items, std::string *error)
{
    items->clear();
    for (const std::string &service : services)
        if (!ReadItem(host, service, kItemPath, items, error))
            return false;
    return true;
}

// Unlike ReadItems, this takes the object path from the watcher's own entry, so it reads an item
// just where a host following the list would look.
bool ReadListedItems(SniHost *host, const std::vector<std::string> &entries,
                     std::vector<ShownItem> *items, std::string *error)
{
    items->clear();
    for (const std::string &entry : entries) {
        std::string service, path;
        if (!ParseListedItem(entry, &service, &path)) {
            *error = "the watcher lists \"" + entry + "\", which names no item";
            return false;
        }
        if (!ReadItem(host, service, path, items, error))
            return false;
    }
    return true;
}

std::string JoinNames(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : ", ") + n;
    return "[" + text + "]";
}

// Keeps the order of the items, so a failure message also shows a wrong registration order.
std::string IdList(const std::vector<ShownItem> &items)
{
    std::vector<std::string> ids;
    for (const ShownItem &item : items)
        ids.push_back(PropText(item, "Id"));
    return JoinNames(ids);
}

// An absent property and an empty one both give "". A check that a property is absent has to look
// in item.props itself, as ExpectItemNames does.
std::string PropText(const ShownItem &item, const std::string &name)
{
    auto it = item.props.find(name);
    return it == item.props.end() ? "" : it->second.text;
}

std::string TipTitle(const ShownItem &item)
{
    auto it = item.props.find("ToolTip");
    return it == item.props.end() ? "" : it->second.toolTip.title;
}

// Gives the pixmaps only if the whole list is well formed, otherwise an empty list and a reason.
// *problem is not cleared on success, so the caller passes in an empty string.
std::vector<Pixmap> ItemPixmaps(const ShownItem &item, std::string *problem)
{
    auto it = item.props.find("IconPixmap");
    if (it == item.props.end()) {
        *problem = "no IconPixmap";
        return {};
    }
    const BusValue &v = it->second;
    // The type is checked before the decoded pixmaps are used: an array of width, height and
    // bytes.
    if (v.signature != "a(iiay)") {
        *problem = "IconPixmap has type " + v.signature;
        return {};
    }
    for (size_t i = 0; i < v.pixmaps.size(); i++) {
        const Pixmap &p = v.pixmaps[i];
        // Widths must rise strictly, so a repeated size is refused as well as a wrong order. Sizes
        // 16, 22, 22 are reported at place 2.
        if (p.width != p.height || (i > 0 && p.width <= v.pixmaps[i - 1].width)) {
            *problem = "a pixmap of " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                       " at place " + std::to_string(i);
            return {};
        }
    }
    return v.pixmaps;
}

// An empty result means that the size is not offered or that the list is malformed; the reason is
// dropped here.
std::vector<uint8_t> PixmapOfSize(const ShownItem &item, int size)
{
    std::string problem;
    for (const Pixmap &p : ItemPixmaps(item, &problem))
        if (p.width == size)
            return p.argb;
    return {};
}

// The lists are compared element by element with the widths offered, so they must stay in
// ascending order. ExpectItemSet also compares the address of this one: passing it means "a host
// the program cannot identify", and a copy with equal values would not.
const std::vector<int> kUnknownHostSizes = {16, 22, 24, 28, 32, 33, 44};
const std::vector<int> kEveryPixmapSize = {16, 22, 24, 28, 32, 33, 44, 48};
const std::vector<int> kScaleOneAndTwoSizes = {16, 22, 24, 32, 44, 48};

// The buffer starts as zeros, so a transparent pixel stays 0,0,0,0 whatever its palette index
// says. The other pixels are fully opaque.
std::vector<uint8_t> ImageArgb(const Image &image)
{
    std::vector<uint8_t> argb(size_t(image.width) * image.height * 4, 0);
    for (size_t p = 0; p < image.index.size(); p++) {
        if (image.transparent[p])
            continue;
        const Rgb c = kPalette[image.index[p]];
        argb[4 * p] = 0xFF;
        argb[4 * p + 1] = c.r;
        argb[4 * p + 2] = c.g;
        argb[4 * p + 3] = c.b;
    }
    return argb;
}

// The 16 px picture is taken from the compiled resources and the other sizes are drawn by
// PanelPicture. A size that cannot be drawn fails the test and gives an empty vector.
std::vector<uint8_t> ExpectedPicture(int32_t groupId, int size)
{
    if (size == 16)
        return ExpectedArgb(groupId);
    // A function-local static, so the glyphs are loaded at the first call for another size than 16
    // and the outcome is kept for later calls.
    static bool loaded = LoadGlyphs();
    Image image;
    if (!loaded || !PanelPicture(groupId, size, &image)) {
        ADD_FAILURE() << "the icon tool has no " << size << " px picture of group " << groupId;
        return {};
    }
    return ImageArgb(image);
}

int QuoteOfItems(const std::vector<ShownItem> &items)
{
    // Besides refusing an incomplete set, this keeps the unsigned subtraction below from wrapping
    // round.
    if (items.size() < 3)
        return 0;
    // The date items are the last three, with or without a spacer: four items give w = 1 and three
    // give w = 0.
    size_t w = items.size() - 3;
    return QuoteOfLines(TipTitle(items[w]), TipTitle(items[w + 1]), TipTitle(items[w + 2]));
}

ScopedProcessName::ScopedProcessName(const char *name)
{
    // prctl names the calling thread, so the object must be created and destroyed on the same one.
    // ok_ is true only if the old name was saved and the new one set, and the destructor restores
    // nothing otherwise.
    ok_ = prctl(PR_GET_NAME, old_) == 0 && prctl(PR_SET_NAME, name) == 0;
}

ScopedProcessName::~ScopedProcessName()
{
    if (ok_)
        prctl(PR_SET_NAME, old_);
}

// Asks the bus daemon, not the connection itself, so the answer does not depend on what the
// program claims. A failure gives -1, which equals no real process.
long ConnectionPid(SniHost *host, const std::string &name)
{
    sd_bus_message *m = NewCall(host, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    if (m)
        sd_bus_message_append(m, "s", name.c_str());
    CallResult result = Call(host, m);
    uint32_t pid = 0;
    if (!result.ok() || sd_bus_message_read(result.reply, "u", &pid) < 0)
        return -1;
    return long(pid);
}

// Checks a complete set in registration order and returns the number of its quotation, or 0 if the
// count is wrong or the tips do not belong together. A null expectedSizes picks the sizes by the
// name of the calling thread, so a test that poses as GNOME Shell must still hold its
// ScopedProcessName here.
int ExpectItemSet(const std::vector<ShownItem> &items, bool spacer, const DateGroups &date,
                  long pid, const std::vector<int> *expectedSizes)
{
    // PR_GET_NAME writes up to 16 bytes including the terminator.
    char name[17] = "";
    prctl(PR_GET_NAME, name);
    if (expectedSizes == nullptr)
        expectedSizes = strcmp(name, "gnome-shell") == 0 ? &kScaleOneAndTwoSizes : &kUnknownHostSizes;
    // The program takes the host for GNOME Shell by the watcher's process name, unless
    // the caller says it cannot tell the process (the unknown host's sizes).
    bool gnomeShell = strcmp(name, "gnome-shell") == 0 && expectedSizes != &kUnknownHostSizes;
    size_t count = spacer ? 4 : 3;
    EXPECT_EQ(count, items.size()) << "items registered: " << IdList(items);
    // The count above is only an EXPECT, so this return is what keeps the indexing below within
    // the vector.
    if (items.size() != count)
        return 0;
    std::vector<std::string> owners;
    for (size_t i = 0; i < count; i++) {
        const ShownItem &item = items[i];
        // Without a spacer the first item is the weekday, so index 0 becomes role 1.
        int role = int(spacer ? i : i + 1);
        SCOPED_TRACE(std::string("item ") + kRoles[role].role + " (" + item.service + ")");
        EXPECT_EQ(kRoles[role].id, PropText(item, "Id")) << "in the add order " << IdList(items);
        // Registered by its object path from its own connection: the watcher knows it
        // by that connection's unique name, which no later item can take.
        EXPECT_EQ(':', item.service[0]) << "not a connection's unique name";
        EXPECT_EQ(item.service, item.owner) << "the name is not its connection's own";
        EXPECT_EQ(pid, item.pid) << "the item's connection is not the program's";
        for (const std::string &o : owners)
            EXPECT_NE(o, item.owner) << "two items share one connection";
        owners.push_back(item.owner);

        int32_t group = role == 0 ? kSpacerGroup
                      : role == 1 ? date.weekday
                      : role == 2 ? date.month
                                  : date.day;
        std::string problem;
        std::vector<Pixmap> pixmaps = ItemPixmaps(item, &problem);
        EXPECT_EQ("", problem);
        std::vector<int> sizes;
        for (const Pixmap &p : pixmaps)
            sizes.push_back(p.width);
        EXPECT_EQ(*expectedSizes, sizes) << "the sizes offered";
        for (const Pixmap &p : pixmaps)
            EXPECT_EQ("", CompareArgb(ExpectedPicture(group, p.width), p.argb))
                << "against group " << group << " at " << p.width << " px";
        // Only the spacer has a fixed tip. The tips of the date items make sense only together and
        // are checked after the loop as one quotation.
        if (role == 0) {
            EXPECT_EQ(kSpacerTip, TipTitle(item));
        }
        ExpectItemNames(item, role, date, gnomeShell);
    }
    int k = QuoteOfItems(items);
    EXPECT_NE(0, k) << "the date items' tips are not the three lines of one quotation: \""
                    << TipTitle(items[count - 3]) << "\" / \"" << TipTitle(items[count - 2])
                    << "\" / \"" << TipTitle(items[count - 1]) << "\"";
    return k;
}

// ---- BusTest ----------------------------------------------------------------------------

void BusTest::SetUp()
{
    std::string error;
    // An ASSERT ends only this function, so a derived SetUp has to ask HasFatalFailure before it
    // uses the bus.
    ASSERT_TRUE(StartPrivateBus(&bus_, &error)) << error;
    ASSERT_TRUE(ConnectHost(&host_, bus_.address, &error)) << error;
}

void BusTest::TearDown()
{
    // The host leaves while its bus is still running.
    DisconnectHost(&host_);
    StopPrivateBus(&bus_);
}

void BusTest::StartWatcherOrFail()
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
}

// `mark` is the number of calls the host had seen before the program was started, so older
// registrations do not count. After a timeout the result is shorter than `count`; registrations
// beyond `count` are cut off.
std::vector<std::string> BusTest::WaitForAccepted(size_t mark, size_t count, int timeoutMs)
{
    WaitFor(timeoutMs, [&] { return AcceptedSince(host_, mark).size() >= count; });
    std::vector<std::string> accepted = AcceptedSince(host_, mark);
    if (accepted.size() > count)
        accepted.resize(count);
    return accepted;
}

// Registrations beyond `count` go unnoticed here, so a test that must rule out extra items has to
// look at the host's calls itself.
bool BusTest::WaitForSet(size_t mark, size_t count, std::vector<ShownItem> *items, int timeoutMs)
{
    std::vector<std::string> services = WaitForAccepted(mark, count, timeoutMs);
    if (services.size() < count) {
        ADD_FAILURE() << "only " << services.size() << " of " << count
                      << " registrations came within " << timeoutMs
                      << " ms: " << JoinNames(CalledSince(host_, mark));
        return false;
    }
    std::string error;
    if (!ReadItems(&host_, services, items, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// The program has a connection per item besides its own name, so it counts as gone only when the
// name and the connections of the given items have no owner left.
bool BusTest::WaitUntilProgramGone(const std::vector<ShownItem> &items, int timeoutMs)
{
    return WaitFor(timeoutMs, [&] {
        if (!NameOwner(&host_, kProgramName).empty())
            return false;
        for (const ShownItem &item : items)
            if (!NameOwner(&host_, item.service).empty())
                return false;
        return true;
    });
}

// ---- ProgramTest -----------------------------------------------------------------------

void ProgramTest::TearDown()
{
    // Children are killed before the bus is stopped, so that none is left running when its bus
    // goes away.
    for (ChildProcess *child : started_)
        KillChild(child);
    started_.clear();
    BusTest::TearDown();
}

// The list is built from nothing instead of copied from the test run, so the user's session, zone
// and configuration directories do not reach the program.
std::vector<std::string> ProgramTest::ProgramEnvironment(const Launch &launch) const
{
    std::vector<std::string> env;
    // Three cases: no variable at all, the private bus when busAddress is empty, or the address
    // the test chose, which may be a useless one.
    if (launch.withBusAddress)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                      (launch.busAddress.empty() ? bus_.address : launch.busAddress));
    if (!launch.runtimeDir.empty())
        env.push_back("XDG_RUNTIME_DIR=" + launch.runtimeDir);
    env.push_back("TZ=" + PosixZone(launch.zoneEastSeconds));
    env.push_back("HOME=" + bus_.home);
    env.push_back("XDG_CONFIG_HOME=" + bus_.dir + "/config");
    env.push_back("XDG_DATA_HOME=" + bus_.dir + "/data");
    env.push_back("XDG_CACHE_HOME=" + bus_.dir + "/cache");
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("LC_ALL=C");
    // The program is checked for leaks as it ends (a leak makes its exit status 23, which
    // every test that expects 0 or 1 then reports), even where the test run itself,
    // which runs the program's loop on threads it cannot end cleanly, does not look.
    env.push_back("ASAN_OPTIONS=detect_leaks=1");
    // These are handed on only if the test run has them.
    for (const char *name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

void ProgramTest::Start(const Launch &launch, ChildProcess *child)
{
    std::vector<std::string> argv = {MORVAINE_PROGRAM};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::string error;
    ASSERT_TRUE(StartChild(argv, ProgramEnvironment(launch), bus_.dir, child, &error)) << error;
    // The pointer is kept, not a copy, so the record must live until TearDown, which kills through
    // it. A child that failed to start is not listed.
    started_.push_back(child);
}

void ProgramTest::Start(const std::vector<std::string> &args, ChildProcess *child)
{
    Launch launch;
    launch.args = args;
    // A null child means the fixture's own program_.
    Start(launch, child ? child : &program_);
}

bool ProgramTest::WaitForExit(ChildProcess *child, int timeoutMs)
{
    return WaitFor(timeoutMs, [&] { return ChildHasExited(child); });
}

// Sends a click on menu entry 5 and waits for program_, so anyItem must belong to that process.
// The result -1 covers both a click that could not be sent and a program that did not end in time.
int ProgramTest::ExitThroughMenu(const std::string &anyItem, int timeoutMs)
{
    sd_bus_message *m = NewCall(&host_, anyItem, kMenuPath, kMenuInterface, "Event");
    // In "isvu" the variant takes two arguments, its type "i" and its value 0, before the final
    // unsigned 0.
    if (m)
        sd_bus_message_append(m, "isvu", 5, "clicked", "i", 0, 0u);
    if (!CallAsync(&host_, m) || !WaitForExit(&program_, timeoutMs))
        return -1;
    return ExitCode(program_);
}

void ProgramTest::RunToEnd(const Launch &launch, ChildProcess *child, int timeoutMs)
{
    Start(launch, child);
    // A timeout fails the test but leaves the child running; TearDown kills it. The exit status is
    // left in the record for the caller to judge.
    EXPECT_TRUE(WaitForExit(child, timeoutMs))
        << "the program did not end within " << timeoutMs << " ms; " << Outcome(*child);
}

void ProgramTest::StartWithItems(const std::vector<std::string> &args, bool spacer,
                                 std::vector<ShownItem> *items)
{
    if (!host_.watcher)
        StartWatcherOrFail();
    // Must be taken before the start, or registrations that arrive quickly would fall before the
    // mark and be waited for in vain.
    size_t mark = host_.calls.size();
    Start(args, &program_);
    ASSERT_TRUE(WaitForSet(mark, spacer ? 4 : 3, items)) << Outcome(program_);
}

std::string ProgramTest::Outcome(const ChildProcess &child) const
{
    // Reaps the child if it has ended, into the record the test keeps.
    ChildHasExited(const_cast<ChildProcess *>(&child));
    return DescribeStatus(child) + "; its stderr: \"" + Stderr(child) + "\"";
}

// Uses the real time, because a child process cannot see g_clockOffset.
DateGroups ProgramTest::Today(int eastSeconds) const
{
    return GroupsAt(time(nullptr), eastSeconds);
}

// ---- Clock sets -------------------------------------------------------------------------

// A path of the machine's, the same for every checkout, so that suites run side by
// side take turns too.
const char kClockSetLock[] = "/tmp/morvaine-clock-set.lock";

// Returns a descriptor that holds the lock until it is closed, or -1 with the reason. Without
// LOCK_NB in `how` the call waits its turn. O_CLOEXEC keeps a started program from inheriting the
// descriptor and so holding the lock beyond the test.
int LockClockSets(int how, std::string *why)
{
    int fd = open(kClockSetLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && flock(fd, how) == 0)
        return fd;
    *why = std::string("cannot lock ") + kClockSetLock + ": " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return -1;
}

// ---- InProcessTest ---------------------------------------------------------------------

void InProcessTest::SetUp()
{
    std::string why;
    // Tests that set the machine's clock hold the lock alone and the others share it, so no clock
    // jumps under a running test. It is taken before anything else is started.
    clockSetLock_ = LockClockSets(ClockSetting() ? LOCK_EX : LOCK_SH, &why);
    ASSERT_GE(clockSetLock_, 0) << why;
    BusTest::SetUp();
    if (HasFatalFailure())
        return;
    // The program runs inside this process and reads this environment, so the private bus has to
    // be named here before RunProgram.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    SetZone(0);
    g_clockOffset = 0;
    g_readClock = FakeClock;
}

void InProcessTest::TearDown()
{
    // False if no program was run or StopProgram has already joined it.
    if (thread_.joinable()) {
        if (!finished_) {
            // Exit through the menu, as a user would; then an end signal to the
            // program's thread; then the bus taken away, which it cannot outlive.
            if (!host_.registered.empty()) {
                sd_bus_message *m =
                    NewCall(&host_, host_.registered[0], kMenuPath, kMenuInterface, "Event");
                if (m)
                    sd_bus_message_append(m, "isvu", 5, "clicked", "i", 0, 0u);
                CallAsync(&host_, m);
                WaitFor(5000, [&] { return finished_.load(); });
            }
        }
        if (!finished_) {
            // Aimed at the program's thread, not at the process, so that the signal interrupts
            // that thread's wait and not the test's.
            pthread_kill(thread_.native_handle(), SIGTERM);
            WaitFor(5000, [&] { return finished_.load(); });
        }
        if (!finished_) {
            KillPrivateBus(&bus_);
            int64_t deadline = MonotonicUsec() + 10 * 1000000;
            while (!finished_ && MonotonicUsec() < deadline)
                usleep(10000);
        }
        if (finished_) {
            thread_.join();
        } else {
            // A std::thread destroyed while joinable ends the whole process, so a stuck one is
            // detached and reported, and the remaining tests can still run.
            ADD_FAILURE() << "MorvaineMain did not return after Exit, SIGTERM or losing its bus";
            thread_.detach();
        }
    }
    g_readClock = StandardClock;
    g_zoneInfoPath = "/etc/localtime";
    BusTest::TearDown();
    // Closing the descriptor releases the lock, last of all, when the program no longer needs a
    // steady clock.
    if (clockSetLock_ >= 0)
        close(clockSetLock_);
    clockSetLock_ = -1;
}

// Sets the number the test computes with and the TZ that the C library reads, which must agree.
void InProcessTest::SetZone(int eastSeconds)
{
    g_zoneEastSeconds = eastSeconds;
    setenv("TZ", PosixZone(eastSeconds).c_str(), 1);
    tzset();
}

// The fields are read as if they were UTC and then moved by the zone: 00:00:00 in a zone 3600
// seconds east is 23:00:00 UTC of the day before. Only the distance to the real time is stored, so
// the clock runs on from there.
void InProcessTest::SetLocalNow(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    time_t target = timegm(&t) - g_zoneEastSeconds.load();
    g_clockOffset = int64_t(target) - int64_t(time(nullptr));
}

void InProcessTest::RunProgram(const std::vector<std::string> &args)
{
    // The strings are members because the thread uses them after this function returns. The store
    // is complete before pointers into it are taken, since growing it could move the strings.
    argStore_ = {"morvaine"};
    argStore_.insert(argStore_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string &a : argStore_)
        argv_.push_back(&a[0]);
    // argv ends with a null pointer that argc does not count, as main would receive it.
    argv_.push_back(nullptr);
    finished_ = false;
    thread_ = std::thread([this] {
        status_ = MorvaineMain(int(argStore_.size()), argv_.data());
        // Set after status_, so whoever sees finished_ true also finds the status written.
        finished_ = true;
    });
}

// On false the thread is still unjoined and *status untouched; TearDown then tries the harder ways
// to end it.
bool InProcessTest::StopProgram(const std::string &anyItem, int *status)
{
    sd_bus_message *m = NewCall(&host_, anyItem, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", 5, "clicked", "i", 0, 0u);
    if (!CallAsync(&host_, m))
        return false;
    if (!WaitFor(10000, [&] { return finished_.load(); }))
        return false;
    thread_.join();
    *status = status_;
    return true;
}
