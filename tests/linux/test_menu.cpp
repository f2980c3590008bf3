// The items' menu (com.canonical.dbusmenu at /MenuBar) as hosts draw and click it.
#include "linux_fixture.h"

#include <algorithm>

namespace {

// The ids of the quotation's lines and of the separator under them; the four
// commands keep the ids they always had.
const int32_t kQuoteLineIds[3] = {6, 7, 8};
const int32_t kQuoteSeparatorId = 9;
const size_t kFirstCommand = 4;   // the place of "Next quotation" among the children

// The flag's value as the entry says it, true when left out (the protocol's default).
bool Flag(const MenuNode &node, const char *flag)
{
    auto it = node.props.find(flag);
    if (it == node.props.end())
        return true;
    EXPECT_EQ("b", it->second.signature) << flag;
    return it->second.number != 0;
}

// The three lines of the quotation that the menu shows, "" for each it does not.
std::vector<std::string> MenuQuoteLines(const MenuNode &root)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < 3; i++)
        lines.push_back(i < root.children.size() ? MenuText(root.children[i], "label") : "");
    return lines;
}

// The quotation's lines first, as plain entries (no check, no icon, no submenu), a
// separator, then the four commands. Returns the quotation the lines are of (0: none).
int ExpectMenuLayout(const MenuNode &root, int toggleState)
{
    EXPECT_EQ(0, root.id);
    EXPECT_EQ("submenu", MenuText(root, "children-display"));
    struct Entry {
        int32_t id;
        const char *label;   // null: a separator; "": a line of the quotation
    };
    const Entry expected[] = {{kQuoteLineIds[0], ""}, {kQuoteLineIds[1], ""},
                              {kQuoteLineIds[2], ""}, {kQuoteSeparatorId, nullptr},
                              {1, "Next quotation"}, {2, "Add BLANK to left of date"},
                              {3, "Regroup"}, {4, nullptr}, {5, "Exit"}};
    const size_t count = sizeof expected / sizeof *expected;
    EXPECT_EQ(count, root.children.size());
    if (root.children.size() != count)
        return 0;
    for (size_t i = 0; i < count; i++) {
        const MenuNode &node = root.children[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        EXPECT_EQ(expected[i].id, node.id);
        EXPECT_TRUE(node.children.empty());
        if (expected[i].label) {
            if (*expected[i].label) {
                EXPECT_EQ(expected[i].label, MenuText(node, "label"));
            }
            EXPECT_EQ(0u, node.props.count("type")) << "a plain entry carries no type";
        } else {
            EXPECT_EQ("separator", MenuText(node, "type"));
            EXPECT_EQ("", MenuText(node, "label"));
        }
        // Hosts hide an entry whose "visible" is false and grey one whose "enabled" is;
        // GNOME's and Qt's menus also let the keyboard (and so a screen reader) reach
        // no entry that is not enabled: the quotation's lines are enabled too.
        EXPECT_TRUE(Flag(node, "visible"));
        EXPECT_TRUE(Flag(node, "enabled"))
            << (i < 3 ? "the keyboard cannot reach a line of the quotation" : "a command is greyed");
        if (i != kFirstCommand + 1) {
            EXPECT_EQ(0u, node.props.count("toggle-type"));
        }
    }
    const MenuNode &check = root.children[kFirstCommand + 1];
    EXPECT_EQ("checkmark", MenuText(check, "toggle-type"));
    EXPECT_EQ(1u, check.props.count("toggle-state"));
    if (check.props.count("toggle-state")) {
        EXPECT_EQ("i", check.props.at("toggle-state").signature);
        EXPECT_EQ(toggleState, check.props.at("toggle-state").number);
    }
    std::vector<std::string> lines = MenuQuoteLines(root);
    int quote = QuoteOfLines(lines[0], lines[1], lines[2]);
    EXPECT_NE(0, quote) << "the first three entries are not the lines of one quotation: \""
                        << lines[0] << "\" / \"" << lines[1] << "\" / \"" << lines[2] << "\"";
    return quote;
}

// The menu of an item as GetLayout gives it now, with its revision.
int ReadMenuQuote(SniHost *host, const std::string &service, uint32_t *revision,
                  int toggleState)
{
    MenuNode root;
    std::string error;
    if (!GetMenuLayout(host, service, 0, -1, {}, revision, &root, &error)) {
        ADD_FAILURE() << error;
        return 0;
    }
    return ExpectMenuLayout(root, toggleState);
}

class MenuLayoutTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MenuLayoutTest, EveryItemHasTheMenuWithTheCheckItemsState)
{
    bool spacer = GetParam();
    std::vector<ShownItem> items;
    StartWithItems(spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{},
                   spacer, &items);
    if (HasFatalFailure())
        return;
    int quote = QuoteOfItems(items);
    for (const ShownItem &item : items) {
        SCOPED_TRACE(PropText(item, "Id"));
        uint32_t revision = 0;
        MenuNode root;
        std::string error;
        ASSERT_TRUE(GetMenuLayout(&host_, item.service, 0, -1, {}, &revision, &root, &error))
            << error;
        // The spacer's menu too: the quotation of the date items' tips.
        EXPECT_EQ(quote, ExpectMenuLayout(root, spacer ? 1 : 0));

        PropertyMap menuProps;
        ASSERT_TRUE(GetAllProperties(&host_, item.service, kMenuPath, kMenuInterface, &menuProps,
                                     &error))
            << error;
        EXPECT_EQ("u", menuProps["Version"].signature);
        EXPECT_EQ(3, menuProps["Version"].number);
        EXPECT_EQ("s", menuProps["TextDirection"].signature);
        EXPECT_EQ("ltr", menuProps["TextDirection"].text);
        EXPECT_EQ("s", menuProps["Status"].signature);
        EXPECT_EQ("normal", menuProps["Status"].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Spacer, MenuLayoutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithSpacer" : "WithoutSpacer";
                         });

// Hosts ask for parts of the layout too: depth 0 is the entry alone, a parent other
// than the root is that entry, and a list of names asks for those properties.
TEST_F(ProgramTest, LayoutOfPartsOfTheMenu)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    const std::string &service = items[0].service;
    uint32_t revision = 0, again = 0;
    MenuNode root, entry, labelled;
    std::string error;
    ASSERT_TRUE(GetMenuLayout(&host_, service, 0, 0, {}, &revision, &root, &error)) << error;
    EXPECT_EQ(0, root.id);
    EXPECT_TRUE(root.children.empty()) << "depth 0 must leave out the children";
    ASSERT_TRUE(GetMenuLayout(&host_, service, 3, -1, {}, &again, &entry, &error)) << error;
    EXPECT_EQ(revision, again) << "the layout has not changed";
    EXPECT_EQ(3, entry.id);
    EXPECT_EQ("Regroup", MenuText(entry, "label"));
    ASSERT_TRUE(GetMenuLayout(&host_, service, 0, 1, {"label", "toggle-state"}, &again, &labelled,
                              &error))
        << error;
    ASSERT_EQ(9u, labelled.children.size());
    EXPECT_EQ("Exit", MenuText(labelled.children[8], "label"));
    EXPECT_EQ(1u, labelled.children[kFirstCommand + 1].props.count("toggle-state"));
    // Only the names asked for: the lines' labels, without their "enabled".
    EXPECT_EQ(QuoteLine(QuoteOfItems(items), 1), MenuText(labelled.children[0], "label"));
    EXPECT_EQ(0u, labelled.children[0].props.count("enabled"));
    MenuNode line;
    ASSERT_TRUE(GetMenuLayout(&host_, service, kQuoteLineIds[2], 0, {}, &again, &line, &error))
        << error;
    EXPECT_EQ(QuoteLine(QuoteOfItems(items), 3), MenuText(line, "label"));
}

TEST_F(ProgramTest, PropertyAndShowMethodsOfTheMenu)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    const std::string &service = items[2].service;

    sd_bus_message *m = NewCall(&host_, service, kMenuPath, kMenuInterface, "GetGroupProperties");
    int32_t ids[] = {1, 2, 3, 5};
    sd_bus_message_append_array(m, 'i', ids, sizeof ids);
    sd_bus_message_append(m, "as", 0);
    CallResult group = Call(&host_, m);
    ASSERT_TRUE(group.ok()) << group.Describe();
    ASSERT_GE(sd_bus_message_enter_container(group.reply, 'a', "(ia{sv})"), 0);
    std::vector<std::pair<int32_t, std::string>> labels;
    while (sd_bus_message_enter_container(group.reply, 'r', "ia{sv}") > 0) {
        int32_t id = 0;
        sd_bus_message_read(group.reply, "i", &id);
        std::string label;
        ASSERT_GE(sd_bus_message_enter_container(group.reply, 'a', "{sv}"), 0);
        while (sd_bus_message_enter_container(group.reply, 'e', "sv") > 0) {
            const char *name = nullptr;
            sd_bus_message_read(group.reply, "s", &name);
            BusValue v;
            ASSERT_TRUE(ReadVariant(group.reply, &v));
            if (std::string(name) == "label")
                label = v.text;
            sd_bus_message_exit_container(group.reply);
        }
        sd_bus_message_exit_container(group.reply);
        sd_bus_message_exit_container(group.reply);
        labels.push_back({id, label});
    }
    std::vector<std::pair<int32_t, std::string>> expected = {
        {1, "Next quotation"}, {2, "Add BLANK to left of date"}, {3, "Regroup"}, {5, "Exit"}};
    EXPECT_EQ(expected, labels);

    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "GetProperty");
    sd_bus_message_append(m, "is", 5, "label");
    CallResult label = Call(&host_, m);
    ASSERT_TRUE(label.ok()) << label.Describe();
    BusValue v;
    ASSERT_TRUE(ReadVariant(label.reply, &v));
    EXPECT_EQ("s", v.signature);
    EXPECT_EQ("Exit", v.text);

    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "GetProperty");
    sd_bus_message_append(m, "is", 2, "toggle-state");
    CallResult state = Call(&host_, m);
    ASSERT_TRUE(state.ok()) << state.Describe();
    BusValue s;
    ASSERT_TRUE(ReadVariant(state.reply, &s));
    EXPECT_EQ("i", s.signature);
    EXPECT_EQ(1, s.number);

    // The menu is always up to date (a new quotation comes with LayoutUpdated): a host
    // asked to update before each opening would read the whole layout every time.
    for (int32_t id : {0, 1, 2, 5}) {
        m = NewCall(&host_, service, kMenuPath, kMenuInterface, "AboutToShow");
        sd_bus_message_append(m, "i", id);
        CallResult show = Call(&host_, m);
        ASSERT_TRUE(show.ok()) << show.Describe();
        EXPECT_STREQ("b", sd_bus_message_get_signature(show.reply, 1));
        int needsUpdate = -1;
        ASSERT_GE(sd_bus_message_read(show.reply, "b", &needsUpdate), 0);
        EXPECT_EQ(0, needsUpdate) << "AboutToShow(" << id << ") asks for an update";
    }

    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "AboutToShowGroup");
    int32_t showIds[] = {0, 1, 2, 3, 4, 5};
    sd_bus_message_append_array(m, 'i', showIds, sizeof showIds);
    CallResult showGroup = Call(&host_, m);
    ASSERT_TRUE(showGroup.ok()) << showGroup.Describe();
    EXPECT_STREQ("aiai", sd_bus_message_get_signature(showGroup.reply, 1));
    const void *updates = nullptr, *unknown = nullptr;
    size_t updatesSize = 0, unknownSize = 0;
    sd_bus_message_read_array(showGroup.reply, 'i', &updates, &updatesSize);
    sd_bus_message_read_array(showGroup.reply, 'i', &unknown, &unknownSize);
    EXPECT_EQ(0u, updatesSize) << "AboutToShowGroup asks for updates";
    EXPECT_EQ(0u, unknownSize) << "every id asked for exists";

    // Hosts send a hover through EventGroup as well: it changes nothing.
    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "EventGroup");
    sd_bus_message_append(m, "a(isvu)", 2, 1, "hovered", "i", 0, 0u, 5, "hovered", "i", 0, 0u);
    CallResult events = Call(&host_, m);
    ASSERT_TRUE(events.ok()) << events.Describe();
    const void *errorIds = nullptr;
    size_t errorSize = 0;
    sd_bus_message_read_array(events.reply, 'i', &errorIds, &errorSize);
    EXPECT_EQ(0u, errorSize);
    PumpFor(&host_, 300);
    EXPECT_FALSE(ChildHasExited(&program_)) << "a hover on Exit ended the program; "
                                            << Outcome(program_);
}

// Whether each of the items from index first on sent the signal since signal `mark`.
bool EachSent(const SniHost &host, const std::vector<ShownItem> &items, size_t first,
              const char *member, size_t mark)
{
    for (size_t i = first; i < items.size(); i++)
        if (SignalsSince(host, items[i].owner, member, mark) < 1)
            return false;
    return true;
}

TEST_F(ProgramTest, NextQuotationShowsANewQuotationOnTheSameItems)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    int before = QuoteOfItems(items);
    size_t mark = host_.itemSignals.size();
    CallResult r = MenuEvent(&host_, items[0].service, 1, "clicked");
    ASSERT_TRUE(r.ok()) << r.Describe();
    ASSERT_TRUE(WaitFor(5000, [&] { return EachSent(host_, items, 1, "NewToolTip", mark); }))
        << "not every date item sent NewToolTip";
    std::vector<ShownItem> after;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
    int k = QuoteOfItems(after);
    EXPECT_NE(0, k);
    EXPECT_NE(before, k) << "the same quotation again";
    EXPECT_EQ(kSpacerTip, TipTitle(after[0]));
    EXPECT_EQ(0, SignalsSince(host_, items[0].owner, "NewToolTip", mark));
    EXPECT_EQ(4u, host_.calls.size()) << "items were replaced";
}

// Clicks that replace the set: every old item goes, and the new ones (new names)
// register in order, with today's pictures, a new quotation and the menu's new state.
class ReplaceSetTest : public ProgramTest {
protected:
    void ClickAndExpectNewSet(int32_t entry, bool spacerAfter, std::vector<ShownItem> *items)
    {
        std::vector<ShownItem> old = *items;
        int oldQuote = QuoteOfItems(old);
        size_t callMark = host_.calls.size(), ownerMark = host_.owners.size();
        CallResult r = MenuEvent(&host_, old.back().service, entry, "clicked");
        EXPECT_TRUE(r.ok()) << r.Describe();
        std::vector<ShownItem> fresh;
        ASSERT_TRUE(WaitForSet(callMark, spacerAfter ? 4 : 3, &fresh)) << Outcome(program_);
        // Removed by closing their connections: the names and the connections'
        // unique names both lose their owner.
        WaitFor(5000, [&] {
            for (const ShownItem &item : old)
                if (!VanishedSince(host_, item.service, ownerMark) ||
                    !VanishedSince(host_, item.owner, ownerMark))
                    return false;
            return true;
        });
        for (const ShownItem &item : old) {
            EXPECT_TRUE(VanishedSince(host_, item.service, ownerMark))
                << item.service << " is still on the bus";
            EXPECT_TRUE(VanishedSince(host_, item.owner, ownerMark))
                << "the connection of " << item.service << " (" << item.owner << ") is still open";
        }
        int k = ExpectItemSet(fresh, spacerAfter, Today(), program_.pid);
        EXPECT_NE(oldQuote, k) << "no new quotation with the new items";
        // A connection's unique name is never given again: no host can take a new
        // item for one that went.
        for (const ShownItem &item : fresh)
            for (const ShownItem &gone : old)
                EXPECT_NE(gone.service, item.service) << "a new item took an old name";
        // Every new item's menu shows the new quotation, and the option as it is now.
        for (const ShownItem &item : fresh) {
            uint32_t revision = 0;
            EXPECT_EQ(k, ReadMenuQuote(&host_, item.service, &revision, spacerAfter ? 1 : 0))
                << item.service;
        }
        PumpFor(&host_, 300);
        EXPECT_EQ(callMark + fresh.size(), host_.calls.size())
            << "more registrations than items: " << JoinNames(CalledSince(host_, callMark));
        *items = fresh;
    }
};

TEST_F(ReplaceSetTest, AddBlankTogglesTheSpacerAtOnce)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(2, true, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(2, false, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(2, true, &items);
}

TEST_F(ReplaceSetTest, AddBlankTurnsTheSpacerOfTheCommandLineOff)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(2, false, &items);
}

TEST_F(ReplaceSetTest, RegroupRegistersEveryItemAgainInOrder)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(3, true, &items);
    if (HasFatalFailure())
        return;
    ClickAndExpectNewSet(3, true, &items);
}

class ExitEntryTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitEntryTest, EndsWithStatusZeroAndEveryItemGone)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    AsyncCall *call = CallAsync(&host_, [&] {
        sd_bus_message *m =
            NewCall(&host_, items[size_t(GetParam())].service, kMenuPath, kMenuInterface, "Event");
        sd_bus_message_append(m, "isvu", 5, "clicked", "i", 0, 0u);
        return m;
    }());
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(WaitForExit(&program_, 10000)) << Outcome(program_);
    EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
    EXPECT_TRUE(WaitUntilProgramGone(items, 5000));
    for (const ShownItem &item : items)
        EXPECT_TRUE(VanishedSince(host_, item.service, 0)) << item.service;
    EXPECT_TRUE(host_.registered.empty()) << JoinNames(host_.registered);
    // A run with a panel and no fault says nothing.
    EXPECT_EQ("", Stderr(program_));
}

INSTANTIATE_TEST_SUITE_P(FromTheMenuOf, ExitEntryTest, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(kRoles[info.param].role);
                         });

// Hosts tell the menu when it opens and closes and what the pointer is over: none
// of that may act as a click, not even on "Exit".
class MenuTest : public ProgramTest {
protected:
    // After calls that must change nothing, on a set without the spacer that showed
    // quotation `quote`: the program runs, the same items show that quotation in their
    // tips and menus, none said that anything changed, and the check item is off.
    void ExpectNothingChanged(const std::vector<ShownItem> &items, int quote, size_t signalMark,
                              size_t callMark)
    {
        PumpFor(&host_, 500);
        EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
        std::vector<ShownItem> after;
        std::string error;
        ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
        EXPECT_EQ(quote, QuoteOfItems(after));
        for (const ShownItem &item : items) {
            for (const char *member : {"NewToolTip", "LayoutUpdated", "ItemsPropertiesUpdated"})
                EXPECT_EQ(0, SignalsSince(host_, item.owner, member, signalMark)) << member;
            uint32_t revision = 0;
            EXPECT_EQ(quote, ReadMenuQuote(&host_, item.service, &revision, 0));
        }
        EXPECT_EQ(callMark, host_.calls.size()) << "items registered again";
    }
};

class OtherEventTest : public MenuTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(OtherEventTest, ChangesNothing)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    int before = QuoteOfItems(items);
    size_t signalMark = host_.itemSignals.size(), callMark = host_.calls.size();
    for (int32_t id = 0; id <= 9; id++) {
        CallResult r = MenuEvent(&host_, items[1].service, id, GetParam());
        EXPECT_TRUE(r.ok()) << "entry " << id << ": " << r.Describe();
    }
    ExpectNothingChanged(items, before, signalMark, callMark);
}

INSTANTIATE_TEST_SUITE_P(Events, OtherEventTest,
                         ::testing::Values("opened", "closed", "hovered"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// The labels of the quotation's lines that the item's last ItemsPropertiesUpdated since
// signal `mark` carried, "" for each it did not.
std::vector<std::string> UpdatedQuoteLines(const SniHost &host, const std::string &sender,
                                           size_t mark)
{
    std::vector<std::string> lines(3);
    for (size_t i = mark; i < host.itemSignals.size(); i++) {
        const ItemSignal &s = host.itemSignals[i];
        if (s.sender != sender || s.member != "ItemsPropertiesUpdated")
            continue;
        for (const auto &entry : s.changed)
            for (size_t k = 0; k < 3; k++)
                if (entry.first == kQuoteLineIds[k] && entry.second.count("label"))
                    lines[k] = entry.second.at("label").text;
    }
    return lines;
}

// A new quotation on the same items (a click on a date item, or "Next quotation" in
// any item's menu, the spacer's too): every item's menu sends the lines' new labels
// (GNOME's extension updates labels only so) and says its layout changed, and the
// next GetLayout shows the new quotation's lines, the ones the tips show.
struct QuoteChange {
    const char *name;
    size_t item;          // 0 spacer, 1 weekday, 2 month, 3 day
    bool menu;            // "Next quotation" in its menu, else a click on the item
};

void PrintTo(const QuoteChange &c, std::ostream *os)
{
    *os << c.name;
}

class MenuQuoteTest : public ProgramTest, public ::testing::WithParamInterface<QuoteChange> {};

TEST_P(MenuQuoteTest, EveryMenuShowsTheNewQuotation)
{
    const QuoteChange &c = GetParam();
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    std::vector<uint32_t> revisions(items.size());
    int before = QuoteOfItems(items);
    for (size_t i = 0; i < items.size(); i++)
        ASSERT_EQ(before, ReadMenuQuote(&host_, items[i].service, &revisions[i], 1))
            << PropText(items[i], "Id");

    size_t mark = host_.itemSignals.size(), callMark = host_.calls.size();
    CallResult r = [&] {
        if (c.menu)
            return MenuEvent(&host_, items[c.item].service, 1, "clicked");
        sd_bus_message *m =
            NewCall(&host_, items[c.item].service, kItemPath, kItemInterface, "Activate");
        sd_bus_message_append(m, "ii", 10, 10);
        return Call(&host_, m);
    }();
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_TRUE(WaitFor(5000, [&] {
        return EachSent(host_, items, 0, "LayoutUpdated", mark) &&
               EachSent(host_, items, 0, "ItemsPropertiesUpdated", mark);
    })) << "not every menu sent LayoutUpdated and ItemsPropertiesUpdated";

    std::vector<ShownItem> after;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
    int now = QuoteOfItems(after);
    EXPECT_NE(before, now) << "the same quotation again";
    for (size_t i = 0; i < items.size(); i++) {
        SCOPED_TRACE(PropText(items[i], "Id"));
        uint32_t revision = 0;
        EXPECT_EQ(now, ReadMenuQuote(&host_, items[i].service, &revision, 1))
            << "the menu does not show the tips' quotation";
        EXPECT_GT(revision, revisions[i]) << "the layout changed under the same revision";
        EXPECT_EQ(1, SignalsSince(host_, items[i].owner, "LayoutUpdated", mark));
        // Hosts refresh from the entry the signal names, and only when its revision is
        // newer than the one they hold: the root, and the revision GetLayout now gives.
        for (size_t k = mark; k < host_.itemSignals.size(); k++) {
            const ItemSignal &sent = host_.itemSignals[k];
            if (sent.sender != items[i].owner || sent.member != "LayoutUpdated")
                continue;
            EXPECT_EQ(0, sent.parent) << "LayoutUpdated does not name the root";
            EXPECT_EQ(int64_t(revision), sent.revision)
                << "LayoutUpdated does not carry the layout's new revision";
        }
        EXPECT_EQ((std::vector<std::string>{QuoteLine(now, 1), QuoteLine(now, 2),
                                            QuoteLine(now, 3)}),
                  UpdatedQuoteLines(host_, items[i].owner, mark))
            << "ItemsPropertiesUpdated did not carry the new lines";
    }
    EXPECT_EQ(callMark, host_.calls.size()) << "items were replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MenuQuoteTest,
    ::testing::Values(QuoteChange{"ClickOnTheWeekday", 1, false},
                      QuoteChange{"ClickOnTheDay", 3, false},
                      QuoteChange{"NextQuotationInTheMonthsMenu", 2, true},
                      QuoteChange{"NextQuotationInTheSpacersMenu", 0, true}),
    [](const ::testing::TestParamInfo<QuoteChange> &info) { return info.param.name; });

// The quotation's entries answer every call as the other entries do (enabled, as
// the default, so neither property is sent); choosing one (a click, or Return on it
// in a host's menu, which sends the same event) is no error and changes nothing.
TEST_F(MenuTest, QuotationEntriesAnswerLikeTheOthersAndTheirClicksDoNothing)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    const std::string &service = items[1].service;
    int quote = QuoteOfItems(items);

    struct Asked {
        int32_t id;
        const char *name;
        const char *signature;   // null: an error for a property the entry lacks
        std::string text;
        int64_t number;
    };
    const Asked asked[] = {{kQuoteLineIds[0], "label", "s", QuoteLine(quote, 1), 0},
                           {kQuoteLineIds[2], "label", "s", QuoteLine(quote, 3), 0},
                           {kQuoteLineIds[1], "enabled", nullptr, "", 0},
                           {kQuoteSeparatorId, "type", "s", "separator", 0},
                           {kQuoteSeparatorId, "label", nullptr, "", 0},
                           {kQuoteLineIds[0], "type", nullptr, "", 0},
                           {1, "enabled", nullptr, "", 0}};
    for (const Asked &a : asked) {
        SCOPED_TRACE("entry " + std::to_string(a.id) + ", " + a.name);
        sd_bus_message *m = NewCall(&host_, service, kMenuPath, kMenuInterface, "GetProperty");
        sd_bus_message_append(m, "is", a.id, a.name);
        CallResult r = Call(&host_, m);
        if (!a.signature) {
            EXPECT_EQ("org.freedesktop.DBus.Error.InvalidArgs", r.errorName) << r.Describe();
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.Describe();
        BusValue v;
        ASSERT_TRUE(ReadVariant(r.reply, &v));
        EXPECT_EQ(a.signature, v.signature);
        EXPECT_EQ(a.text, v.text);
        EXPECT_EQ(a.number, v.number);
    }

    sd_bus_message *m = NewCall(&host_, service, kMenuPath, kMenuInterface, "GetGroupProperties");
    int32_t ids[] = {kQuoteLineIds[0], kQuoteLineIds[1], kQuoteLineIds[2], kQuoteSeparatorId};
    sd_bus_message_append_array(m, 'i', ids, sizeof ids);
    sd_bus_message_append(m, "as", 2, "label", "enabled");
    CallResult group = Call(&host_, m);
    ASSERT_TRUE(group.ok()) << group.Describe();
    ASSERT_GE(sd_bus_message_enter_container(group.reply, 'a', "(ia{sv})"), 0);
    std::vector<std::string> labels;
    std::vector<int32_t> got;
    while (sd_bus_message_enter_container(group.reply, 'r', "ia{sv}") > 0) {
        int32_t id = 0;
        sd_bus_message_read(group.reply, "i", &id);
        got.push_back(id);
        PropertyMap props;
        ASSERT_GE(sd_bus_message_enter_container(group.reply, 'a', "{sv}"), 0);
        while (sd_bus_message_enter_container(group.reply, 'e', "sv") > 0) {
            const char *name = nullptr;
            sd_bus_message_read(group.reply, "s", &name);
            ASSERT_TRUE(ReadVariant(group.reply, &props[name]));
            sd_bus_message_exit_container(group.reply);
        }
        sd_bus_message_exit_container(group.reply);
        sd_bus_message_exit_container(group.reply);
        MenuNode node;
        node.id = id;
        node.props = props;
        labels.push_back(MenuText(node, "label"));
        EXPECT_EQ(0u, node.props.count("enabled")) << "entry " << id << ": enabled is the default";
    }
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), got);
    EXPECT_EQ((std::vector<std::string>{QuoteLine(quote, 1), QuoteLine(quote, 2),
                                        QuoteLine(quote, 3), ""}),
              labels);

    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "AboutToShowGroup");
    sd_bus_message_append_array(m, 'i', ids, sizeof ids);
    CallResult show = Call(&host_, m);
    ASSERT_TRUE(show.ok()) << show.Describe();
    const void *updates = nullptr, *unknown = nullptr;
    size_t updatesSize = 0, unknownSize = 0;
    sd_bus_message_read_array(show.reply, 'i', &updates, &updatesSize);
    sd_bus_message_read_array(show.reply, 'i', &unknown, &unknownSize);
    EXPECT_EQ(0u, unknownSize) << "the quotation's entries are unknown to AboutToShowGroup";

    size_t signalMark = host_.itemSignals.size(), callMark = host_.calls.size();
    for (int32_t id : ids) {
        CallResult r = MenuEvent(&host_, service, id, "clicked");
        EXPECT_TRUE(r.ok()) << "entry " << id << ": " << r.Describe();
        m = NewCall(&host_, service, kMenuPath, kMenuInterface, "AboutToShow");
        sd_bus_message_append(m, "i", id);
        CallResult about = Call(&host_, m);
        EXPECT_TRUE(about.ok()) << "entry " << id << ": " << about.Describe();
    }
    m = NewCall(&host_, service, kMenuPath, kMenuInterface, "EventGroup");
    sd_bus_message_append(m, "a(isvu)", 2, kQuoteLineIds[0], "clicked", "i", 0, 0u,
                          kQuoteSeparatorId, "clicked", "i", 0, 0u);
    CallResult events = Call(&host_, m);
    ASSERT_TRUE(events.ok()) << events.Describe();
    ExpectNothingChanged(items, quote, signalMark, callMark);
}

} // namespace
