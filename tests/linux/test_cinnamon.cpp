// Cinnamon's watcher (xapp-sn-watcher) shows each item to its applet as an
// org.x.StatusIcon object of its own, and the applet sizes that object when it adds
// it. The items register at the applet's pace, and the first of each set announces
// itself once more when the applet has it; on other hosts neither happens.
#include "linux_fixture.h"

#include <memory>

namespace {

// The sizes Cinnamon is offered: it takes the largest and draws 24 px (48 at a scale of 2).
const std::vector<int> kCinnamonSizes = {16, 24, 48};

int AnnouncementsSince(const SniHost &host, const std::string &sender, size_t from)
{
    return SignalsSince(host, sender, "NewAttentionIcon", from);
}

int AllAnnouncementsSince(const SniHost &host, size_t from)
{
    int n = 0;
    for (size_t i = from; i < host.itemSignals.size(); i++)
        n += host.itemSignals[i].member == "NewAttentionIcon";
    return n;
}

// When the first NewAttentionIcon of sender since `from` came, 0 if none.
int64_t AnnouncedAt(const SniHost &host, const std::string &sender, size_t from)
{
    for (size_t i = from; i < host.itemSignals.size(); i++)
        if (host.itemSignals[i].sender == sender && host.itemSignals[i].member == "NewAttentionIcon")
            return host.itemSignals[i].atUsec;
    return 0;
}

class CinnamonTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        watcherName_.reset(new ScopedProcessName("xapp-sn-watcher"));
        ASSERT_TRUE(watcherName_->ok());
        host_.xappObjects = true;
    }
    void TearDown() override
    {
        watcherName_.reset();
        ProgramTest::TearDown();
    }

    // What the host sees of the item now: picture, attention picture, tip, names.
    PropertyMap Shown(const std::string &service)
    {
        PropertyMap props;
        std::string error;
        EXPECT_TRUE(GetAllProperties(&host_, service, kItemPath, kItemInterface, &props, &error))
            << error;
        return props;
    }

    // The set registered from call `mark` on (count items, in the add order), each
    // as it must be on Cinnamon; their services.
    std::vector<std::string> ExpectSet(size_t mark, size_t count)
    {
        std::vector<ShownItem> items;
        EXPECT_TRUE(WaitForSet(mark, count, &items, 20000)) << Outcome(program_);
        if (items.size() == count)
            ExpectItemSet(items, count == 4, Today(), program_.pid, &kCinnamonSizes);
        std::vector<std::string> services;
        for (const ShownItem &item : items)
            services.push_back(item.service);
        return services;
    }

    // The first item announced itself once, after the applet had sized its object,
    // and none of the others did; afterwards it shows what it showed before, with its
    // own picture as its attention picture, Status Active.
    void ExpectOneAnnouncement(const std::vector<std::string> &set, size_t signalMark)
    {
        ASSERT_FALSE(set.empty());
        ASSERT_TRUE(WaitFor(5000, [&] { return AnnouncementsSince(host_, set[0], signalMark) >= 1; }))
            << "the first item never announced itself again";
        PumpFor(&host_, 300);
        EXPECT_EQ(1, AnnouncementsSince(host_, set[0], signalMark));
        EXPECT_EQ(1, AllAnnouncementsSince(host_, signalMark)) << "another item announced itself";
        const XappObject *object = XappObjectOf(host_, set[0]);
        ASSERT_NE(nullptr, object);
        EXPECT_NE(0, object->sizedUsec);
        EXPECT_GE(AnnouncedAt(host_, set[0], signalMark), object->sizedUsec)
            << "announced before the applet had the item";
        PropertyMap first = Shown(set[0]);
        EXPECT_EQ("Active", first["Status"].text);
        ASSERT_FALSE(first["IconPixmap"].pixmaps.empty());
        ASSERT_EQ(first["IconPixmap"].pixmaps.size(), first["AttentionIconPixmap"].pixmaps.size());
        for (size_t i = 0; i < first["IconPixmap"].pixmaps.size(); i++) {
            const Pixmap &icon = first["IconPixmap"].pixmaps[i];
            const Pixmap &attention = first["AttentionIconPixmap"].pixmaps[i];
            EXPECT_EQ(icon.width, attention.width);
            EXPECT_EQ("", CompareArgb(icon.argb, attention.argb)) << "size " << icon.width;
        }
        EXPECT_EQ("", first["AttentionIconName"].text);
        for (size_t i = 1; i < set.size(); i++)
            EXPECT_TRUE(Shown(set[i])["AttentionIconPixmap"].pixmaps.empty()) << set[i];
    }

    std::unique_ptr<ScopedProcessName> watcherName_;
};

// How the applet and the watcher go about each item.
struct AppletPace {
    const char *name;
    int sizesAfterMs;          // the applet sizes the object; -1: never
    int fillsAfterMs;          // the watcher reads the item and fills the object in
    bool sizesBeforeName;      // the size comes before the watcher names the object
    bool foreignSizedAtOnce;   // another connection's object of that path says it is sized
};

void PrintTo(const AppletPace &c, std::ostream *os)
{
    *os << c.name;
}

class AppletPaceTest : public CinnamonTest, public ::testing::WithParamInterface<AppletPace> {};

// Each next item registers once the applet has sized the object of the one before
// (soon after, well inside the longest wait), or, for an applet that never does, only
// once the longest wait (2 s) for it ran out; the whole set comes either way.
TEST_P(AppletPaceTest, EachNextItemRegistersOnceTheAppletHasTheOneBefore)
{
    const AppletPace &c = GetParam();
    host_.appletSizesAfterMs = c.sizesAfterMs;
    host_.watcherFillsAfterMs = c.fillsAfterMs;
    host_.appletSizesBeforeName = c.sizesBeforeName;
    host_.foreignObjectSizedAtOnce = c.foreignSizedAtOnce;
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    std::vector<std::string> set = ExpectSet(0, 4);
    ASSERT_EQ(4u, set.size());
    for (size_t i = 1; i < 4; i++) {
        const RegisterCall &call = host_.calls[i], &before = host_.calls[i - 1];
        SCOPED_TRACE("registration " + std::to_string(i) + " of " + call.service);
        const XappObject *object = XappObjectOf(host_, before.service);
        ASSERT_NE(nullptr, object);
        if (c.sizesAfterMs >= 0) {
            ASSERT_NE(0, object->sizedUsec) << "the applet never sized the one before";
            EXPECT_GE(call.atUsec, object->sizedUsec)
                << "registered before the applet had added the one before";
            EXPECT_LT(call.atUsec - object->sizedUsec, 1000 * 1000)
                << "waited past the applet's mark of the one before";
        } else {
            EXPECT_GE(call.atUsec - before.atUsec, 1900 * 1000)
                << "registered without waiting for the applet's mark of the one before";
        }
    }
    PumpFor(&host_, 300);
    EXPECT_EQ(4u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    if (c.sizesAfterMs >= 0) {
        ExpectOneAnnouncement(set, 0);
    } else {
        // An applet that never added the first item has nothing to draw anew.
        EXPECT_EQ(0, AllAnnouncementsSince(host_, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppletPaceTest,
    ::testing::Values(AppletPace{"AddsLate", 400, 10, false, false},
                      AppletPace{"AddsBeforeTheWatcherFillsItIn", 60, 600, false, false},
                      AppletPace{"AddsBeforeTheWatcherNamesIt", 300, 10, true, false},
                      AppletPace{"AnotherProgramsObjectOfThatPathSizedFirst", 400, 10, false, true},
                      AppletPace{"NeverAdds", -1, 10, false, false}),
    [](const ::testing::TestParamInfo<AppletPace> &info) { return info.param.name; });

CallResult Click(SniHost *host, const std::string &service, const char *method)
{
    sd_bus_message *m = NewCall(host, service, kItemPath, kItemInterface, method);
    if (m)
        sd_bus_message_append(m, "ii", 10, 10);
    return Call(host, m);
}

CallResult MenuClick(SniHost *host, const std::string &service, int32_t id)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0u);
    return Call(host, m);
}

// One announcement per set: at the start, after Regroup, after the spacer entry, and
// with a new watcher; none for clicks, the next quotation or the applet sizing the
// object again.
TEST_F(CinnamonTest, TheFirstItemIsAnnouncedOncePerSetAndNeverOnClicks)
{
    host_.appletSizesAfterMs = 100;
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    std::vector<std::string> set = ExpectSet(0, 4);
    ASSERT_EQ(4u, set.size());
    ExpectOneAnnouncement(set, 0);
    if (HasFatalFailure())
        return;
    PropertyMap before = Shown(set[0]);

    size_t signalMark = host_.itemSignals.size();
    for (int round = 0; round < 3; round++) {
        for (size_t i = 1; i < 4; i++) {
            CallResult left = Click(&host_, set[i], "Activate");
            ASSERT_TRUE(left.ok()) << left.Describe();
        }
        CallResult middle = Click(&host_, set[0], "SecondaryActivate");
        ASSERT_TRUE(middle.ok()) << middle.Describe();
        CallResult next = MenuClick(&host_, set[1], 1);   // "Next quotation"
        ASSERT_TRUE(next.ok()) << next.Describe();
    }
    AppletSizesAgain(&host_, set[0]);
    AppletSizesAgain(&host_, set[1]);
    ASSERT_TRUE(WaitFor(5000, [&] { return SignalsSince(host_, set[1], "NewToolTip", signalMark) >= 12; }))
        << "the clicks brought no new quotations";
    PumpFor(&host_, 500);
    EXPECT_EQ(0, AllAnnouncementsSince(host_, signalMark)) << "a click or a new size announced an item";
    PropertyMap after = Shown(set[0]);
    for (const char *name : {"Id", "Title", "Status", "IconName"})
        EXPECT_EQ(before[name].text, after[name].text) << name;
    EXPECT_EQ(before["ToolTip"].toolTip.title, after["ToolTip"].toolTip.title);

    struct NewSet {
        const char *how;
        int32_t menuId;   // 0: a new watcher takes over
        size_t count;
    };
    for (const NewSet &n : {NewSet{"Regroup", 3, 4}, NewSet{"the spacer entry", 2, 3},
                            NewSet{"a new watcher", 0, 3}}) {
        SCOPED_TRACE(n.how);
        size_t mark = host_.calls.size();
        signalMark = host_.itemSignals.size();
        if (n.menuId != 0) {
            CallResult click = MenuClick(&host_, set[1], n.menuId);
            ASSERT_TRUE(click.ok()) << click.Describe();
        } else {
            std::string error;
            ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
        }
        set = ExpectSet(mark, n.count);
        ASSERT_EQ(n.count, set.size());
        ExpectOneAnnouncement(set, signalMark);
        if (HasFatalFailure())
            return;
    }
}

// Other hosts: the items register as before, without waiting for an applet's mark
// (the whole set before the applet sizes anything), and none is announced again
// (their attention pictures stay empty).
class NotCinnamonTest : public ProgramTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NotCinnamonTest, GetsNoAnnouncementAndNoAppletPacing)
{
    std::unique_ptr<ScopedProcessName> name;
    if (*GetParam()) {
        name.reset(new ScopedProcessName(GetParam()));
        ASSERT_TRUE(name->ok());
    }
    host_.xappObjects = true;
    host_.appletSizesAfterMs = 3000;
    host_.watcherReadsAfterMs = 0;   // GNOME Shell's read, which it waits for
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(15000, [&] { return AcceptedSince(host_, 0).size() == 4; }))
        << Outcome(program_);
    const XappObject *first = XappObjectOf(host_, host_.calls[0].service);
    ASSERT_NE(nullptr, first);
    EXPECT_LT(host_.calls[3].atUsec, first->sizeDueUsec) << "the set waited as for an applet";
    ASSERT_TRUE(WaitFor(8000, [&] {
        for (const std::string &service : AcceptedSince(host_, 0)) {
            const XappObject *o = XappObjectOf(host_, service);
            if (o == nullptr || o->sizedUsec == 0)
                return false;
        }
        return true;
    }));
    PumpFor(&host_, 500);
    EXPECT_EQ(0, AllAnnouncementsSince(host_, 0));
    for (const std::string &service : AcceptedSince(host_, 0)) {
        PropertyMap props;
        std::string error;
        ASSERT_TRUE(GetAllProperties(&host_, service, kItemPath, kItemInterface, &props, &error))
            << error;
        EXPECT_TRUE(props["AttentionIconPixmap"].pixmaps.empty()) << service;
        EXPECT_EQ("Active", props["Status"].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, NotCinnamonTest, ::testing::Values("", "kded6", "gnome-shell"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string n = *info.param ? info.param : "unknown";
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

} // namespace
