// The items as a panel sees them: registration, properties, pictures, tips and what
// a click on an item does.
#include "linux_fixture.h"

#include <memory>

#include <set>

namespace {

class ItemSetTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

// A panel that answers slowly, as a busy one does: every registration must come
// from the item's own connection, for its own name, and only after the answer to
// the one before, so that hosts keeping the registration order show the add order.
TEST_P(ItemSetTest, ItemsRegisterOneAfterAnotherInTheAddOrder)
{
    bool spacer = GetParam();
    StartWatcherOrFail();
    host_.replyDelayMs = 250;
    std::vector<ShownItem> items;
    StartWithItems(spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{},
                   spacer, &items);
    if (HasFatalFailure())
        return;
    ExpectItemSet(items, spacer, Today(), program_.pid);

    std::string mainConnection = NameOwner(&host_, kProgramName);
    EXPECT_FALSE(mainConnection.empty()) << "nobody owns " << kProgramName;
    ASSERT_EQ(items.size(), host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    for (size_t i = 0; i < host_.calls.size(); i++) {
        const RegisterCall &call = host_.calls[i];
        SCOPED_TRACE("registration " + std::to_string(i) + " of " + call.service);
        EXPECT_EQ(call.serviceOwner, call.sender)
            << "the call did not come from the connection that owns the name";
        EXPECT_NE(mainConnection, call.sender) << "an item shares the program's main connection";
        EXPECT_EQ(0, call.repliesOutstanding)
            << "sent before the watcher had answered the registration before it";
        EXPECT_FALSE(call.refused);
    }
    // Nothing more once all are in.
    PumpFor(&host_, 500);
    EXPECT_EQ(items.size(), host_.calls.size()) << JoinNames(CalledSince(host_, 0));
}

INSTANTIATE_TEST_SUITE_P(Spacer, ItemSetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithSpacer" : "WithoutSpacer";
                         });

// The properties that are the same on every item: type and value, read both with
// GetAll (as most hosts do) and one by one with Get.
struct ItemProperty {
    const char *name;
    const char *signature;
    const char *text;     // for s and o
    int64_t number;       // for i and b
};

void PrintTo(const ItemProperty &c, std::ostream *os)
{
    *os << c.name;
}

class ItemPropertyTest : public ProgramTest, public ::testing::WithParamInterface<ItemProperty> {
};

TEST_P(ItemPropertyTest, EveryItemHasIt)
{
    const ItemProperty &p = GetParam();
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    for (const ShownItem &item : items) {
        SCOPED_TRACE(PropText(item, "Id"));
        auto it = item.props.find(p.name);
        ASSERT_NE(item.props.end(), it) << "GetAll has no " << p.name;
        BusValue one;
        std::string error;
        ASSERT_TRUE(GetProperty(&host_, item.service, kItemPath, kItemInterface, p.name, &one,
                                &error))
            << error;
        const BusValue *fromGetAll = &it->second;
        for (const BusValue *v : {fromGetAll, static_cast<const BusValue *>(&one)}) {
            SCOPED_TRACE(v == fromGetAll ? "GetAll" : "Get");
            EXPECT_EQ(p.signature, v->signature);
            std::string sig = p.signature;
            if (sig == "s" || sig == "o") {
                EXPECT_EQ(p.text, v->text);
            } else if (sig == "i" || sig == "b") {
                EXPECT_EQ(p.number, v->number);
            } else if (sig == "a(iiay)") {
                EXPECT_TRUE(v->pixmaps.empty()) << v->pixmaps.size() << " pixmaps";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, ItemPropertyTest,
    ::testing::Values(ItemProperty{"Category", "s", "ApplicationStatus", 0},
                      ItemProperty{"Status", "s", "Active", 0},
                      ItemProperty{"WindowId", "i", "", 0},
                      ItemProperty{"IconName", "s", "", 0},
                      ItemProperty{"OverlayIconName", "s", "", 0},
                      ItemProperty{"OverlayIconPixmap", "a(iiay)", "", 0},
                      ItemProperty{"AttentionIconName", "s", "", 0},
                      ItemProperty{"AttentionIconPixmap", "a(iiay)", "", 0},
                      ItemProperty{"AttentionMovieName", "s", "", 0},
                      ItemProperty{"ItemIsMenu", "b", "", 0},
                      ItemProperty{"Menu", "o", "/MenuBar", 0},
                      ItemProperty{"IconThemePath", "s", "", 0}),
    [](const ::testing::TestParamInfo<ItemProperty> &info) { return info.param.name; });

TEST_F(ProgramTest, IdTitleAndTipFollowTheRole)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(4u, items.size());
    int k = QuoteOfItems(items);
    ASSERT_NE(0, k) << "the date items do not show one quotation";
    for (int role = 0; role < 4; role++) {
        const ShownItem &item = items[size_t(role)];
        SCOPED_TRACE(kRoles[role].role);
        EXPECT_EQ(kRoles[role].id, PropText(item, "Id"));
        EXPECT_EQ(0u, PropText(item, "Title").find(kRoles[role].titleStart))
            << "the Title does not sort in the add order: " << PropText(item, "Title");
        const BusValue &tip = item.props.at("ToolTip");
        ASSERT_EQ("(sa(iiay)ss)", tip.signature);
        EXPECT_EQ("", tip.toolTip.iconName);
        EXPECT_TRUE(tip.toolTip.pixmaps.empty());
        EXPECT_EQ("", tip.toolTip.description) << "the line belongs in the title";
        EXPECT_EQ(role == 0 ? std::string(kSpacerTip) : QuoteLine(k, role), tip.toolTip.title);
    }
}

// The Title on each host: the names alone where the host does not sort by it (GNOME
// Shell, whose extension names the icon by it for a screen reader), else after the
// part that keeps the add order (Plasma sorts by it; a host the program cannot tell
// might). The Ids are the same everywhere.
struct TitleHost {
    const char *name;
    const char *process;   // "": the test's own name, a host the program cannot tell
    bool plainTitle;
};

void PrintTo(const TitleHost &c, std::ostream *os)
{
    *os << c.name;
}

class TitleHostTest : public ProgramTest, public ::testing::WithParamInterface<TitleHost> {};

TEST_P(TitleHostTest, NamesTheItemsSo)
{
    const TitleHost &c = GetParam();
    std::unique_ptr<ScopedProcessName> named;
    if (*c.process) {
        named.reset(new ScopedProcessName(c.process));
        ASSERT_TRUE(named->ok());
    }
    host_.watcherReadsAfterMs = 0;   // GNOME's shell reads each item before the next
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    DateGroups today = Today();
    for (const ShownItem &item : items) {
        int role = 0;
        while (role < 4 && PropText(item, "Id") != kRoles[role].id)
            role++;
        ASSERT_LT(role, 4) << "an item of Id " << PropText(item, "Id");
        SCOPED_TRACE(kRoles[role].role);
        ExpectItemNames(item, role, today, c.plainTitle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TitleHostTest,
    ::testing::Values(TitleHost{"GnomeShell", "gnome-shell", true}, TitleHost{"Plasma6", "kded6", false},
                      TitleHost{"Plasma5", "kded5", false}, TitleHost{"Unknown", "", false}),
    [](const ::testing::TestParamInfo<TitleHost> &info) { return info.param.name; });

// Reads the three date items' tips; the quotation they show, 0 if none.
int QuoteShown(SniHost *host, const std::vector<ShownItem> &items)
{
    std::vector<std::string> tips;
    for (size_t i = items.size() - 3; i < items.size(); i++) {
        BusValue v;
        std::string error;
        if (!GetProperty(host, items[i].service, kItemPath, kItemInterface, "ToolTip", &v, &error)) {
            ADD_FAILURE() << error;
            return 0;
        }
        tips.push_back(v.toolTip.title);
    }
    return QuoteOfLines(tips[0], tips[1], tips[2]);
}

CallResult CallClick(SniHost *host, const std::string &service, const char *method, int32_t x,
                     int32_t y)
{
    sd_bus_message *m = NewCall(host, service, kItemPath, kItemInterface, method);
    if (m)
        sd_bus_message_append(m, "ii", x, y);
    return Call(host, m);
}

// Each Activate or SecondaryActivate on a date item shows the next quotation on all
// three, each telling the host with NewToolTip; the start's pick and the 37 after it
// are all 38 quotations, and the next 38 are a new cycle of all 38 again.
TEST_F(ProgramTest, ClicksOnDateItemsRunThroughAllQuotationsWithoutARepeat)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    int first = QuoteOfItems(items);
    ASSERT_NE(0, first);
    std::vector<int> seen = {first};
    const char *methods[] = {"Activate", "SecondaryActivate"};
    for (int click = 1; click < 2 * kQuoteCount; click++) {
        const ShownItem &target = items[size_t(click % 3)];
        const char *method = methods[click % 2];
        SCOPED_TRACE(std::string(method) + " on " + PropText(target, "Id") + ", click " +
                     std::to_string(click));
        size_t mark = host_.itemSignals.size();
        CallResult r = CallClick(&host_, target.service, method, 100 + click, 5);
        ASSERT_TRUE(r.ok()) << r.Describe();
        ASSERT_TRUE(WaitFor(5000, [&] {
            for (const ShownItem &item : items)
                if (SignalsSince(host_, item.owner, "NewToolTip", mark) < 1)
                    return false;
            return true;
        })) << "not every date item sent NewToolTip";
        int k = QuoteShown(&host_, items);
        ASSERT_NE(0, k) << "the tips are not one quotation after the click";
        for (const ShownItem &item : items)
            EXPECT_EQ(1, SignalsSince(host_, item.owner, "NewToolTip", mark));
        seen.push_back(k);
    }
    for (int cycle = 0; cycle < 2; cycle++) {
        std::set<int> quotes(seen.begin() + cycle * kQuoteCount,
                             seen.begin() + (cycle + 1) * kQuoteCount);
        EXPECT_EQ(size_t(kQuoteCount), quotes.size())
            << "cycle " << cycle + 1 << " repeats a quotation instead of showing all 38";
    }
    // No item was replaced by the clicks.
    EXPECT_EQ(3u, host_.calls.size());
}

// The host's view after a call that must change nothing: the same tips and no
// NewToolTip. Reading each item's tip after the call is a barrier: a signal the call
// had caused would have come before that answer on the same connection.
void ExpectNothingChanged(SniHost *host, const std::vector<ShownItem> &items, int quoteBefore,
                          size_t signalMark, size_t callMark)
{
    EXPECT_EQ(quoteBefore, QuoteShown(host, items));
    for (const ShownItem &item : items) {
        EXPECT_EQ(0, SignalsSince(*host, item.owner, "NewToolTip", signalMark))
            << PropText(item, "Id") << " sent NewToolTip";
        EXPECT_FALSE(VanishedSince(*host, item.service, 0)) << item.service << " went away";
    }
    EXPECT_EQ(callMark, host->calls.size()) << "items registered again";
}

enum CallArgs {
    ARGS_POINT,   // (ii): x, y
    ARGS_SCROLL,  // (is): delta, orientation
    ARGS_TOKEN    // (s): an XDG activation token, as Wayland hosts send before a click
};

struct InertCall {
    const char *name;
    int role;            // 0 spacer ... 3 day
    const char *method;
    CallArgs args;
};

void PrintTo(const InertCall &c, std::ostream *os)
{
    *os << c.name;
}

class InertCallTest : public ProgramTest, public ::testing::WithParamInterface<InertCall> {};

TEST_P(InertCallTest, AnswersAndChangesNothing)
{
    const InertCall &c = GetParam();
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    int before = QuoteOfItems(items);
    size_t signalMark = host_.itemSignals.size(), callMark = host_.calls.size();
    sd_bus_message *m = NewCall(&host_, items[size_t(c.role)].service, kItemPath, kItemInterface,
                                c.method);
    if (m) {
        switch (c.args) {
        case ARGS_POINT:
            sd_bus_message_append(m, "ii", 20, 30);
            break;
        case ARGS_SCROLL:
            sd_bus_message_append(m, "is", 3, "vertical");
            break;
        case ARGS_TOKEN:
            sd_bus_message_append(m, "s", "kwin-4-0-token");
            break;
        }
    }
    CallResult r = Call(&host_, m);
    EXPECT_TRUE(r.ok()) << r.Describe();
    ExpectNothingChanged(&host_, items, before, signalMark, callMark);
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InertCallTest,
    ::testing::Values(InertCall{"ActivateOnSpacer", 0, "Activate", ARGS_POINT},
                      InertCall{"SecondaryActivateOnSpacer", 0, "SecondaryActivate", ARGS_POINT},
                      InertCall{"ContextMenuOnSpacer", 0, "ContextMenu", ARGS_POINT},
                      InertCall{"ContextMenuOnWeekday", 1, "ContextMenu", ARGS_POINT},
                      InertCall{"ContextMenuOnDay", 3, "ContextMenu", ARGS_POINT},
                      InertCall{"ScrollOnSpacer", 0, "Scroll", ARGS_SCROLL},
                      InertCall{"ScrollOnMonth", 2, "Scroll", ARGS_SCROLL},
                      InertCall{"ActivationTokenOnSpacer", 0, "ProvideXdgActivationToken", ARGS_TOKEN},
                      InertCall{"ActivationTokenOnDay", 3, "ProvideXdgActivationToken", ARGS_TOKEN}),
    [](const ::testing::TestParamInfo<InertCall> &info) { return info.param.name; });

} // namespace
