// How the program ends and what it survives: end signals, a second instance, the
// bus going away, and calls that are wrong.
#include "linux_fixture.h"

#include <signal.h>

#include <functional>

namespace {

// One case of the signal test. The name also becomes the end of the test's name, so it has to be
// unique and made of letters, digits and underscores only.
struct EndSignal {
    const char *name;
    int number;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EndSignal; otherwise a failing case is printed as raw bytes.
void PrintTo(const EndSignal &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ProgramTest already has.
class EndSignalTest : public ProgramTest, public ::testing::WithParamInterface<EndSignal> {};

TEST_P(EndSignalTest, EndsWithStatusZeroAndEveryItemGone)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    // A fatal assertion inside a helper returns from the helper alone, so the test has to stop
    // itself here before it uses items that may not be filled.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(0, kill(program_.pid, GetParam().number));
    // Fatal, since the exit status below means something only once the process has ended.
    ASSERT_TRUE(WaitForExit(&program_, 10000)) << Outcome(program_);
    EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
    EXPECT_TRUE(WaitUntilProgramGone(items, 5000));
    EXPECT_TRUE(host_.registered.empty()) << JoinNames(host_.registered);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest,
                         ::testing::Values(EndSignal{"SIGTERM", SIGTERM}, EndSignal{"SIGINT", SIGINT},
                                           EndSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndSignal> &info) {
                             // SIGTERM, for example, runs as
                             // Signals/EndSignalTest.EndsWithStatusZeroAndEveryItemGone/SIGTERM.
                             return std::string(info.param.name);
                         });

TEST_F(ProgramTest, SecondInstanceSaysSoAndLeavesTheFirstAlone)
{
    std::vector<ShownItem> items;
    StartWithItems({}, false, &items);
    if (HasFatalFailure())
        return;
    // Kept to compare with the owner after the second run: an equal owner shows that the name did
    // not change hands.
    std::string firstOwner = NameOwner(&host_, kProgramName);
    // The host's logs are marked by their length. Both marks must be taken before the second
    // launch, so that whatever lies past them happened during or after it.
    size_t callMark = host_.calls.size(), ownerMark = host_.owners.size();

    ChildProcess second;
    Launch launch;
    launch.args = {"--blank"};
    RunToEnd(launch, &second);
    EXPECT_EQ(1, ExitCode(second)) << Outcome(second);
    std::vector<std::string> lines = SplitLines(Stderr(second));
    // Fatal, because lines[0] is read next and silence would leave the vector empty.
    ASSERT_EQ(1u, lines.size()) << Stderr(second);
    // A result of 0 means the line begins with the prefix; finding it further in would not do.
    EXPECT_EQ(0u, lines[0].find("morvaine: ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("already running")) << lines[0];

    EXPECT_EQ(callMark, host_.calls.size()) << "the second instance registered items: "
                                            << JoinNames(CalledSince(host_, callMark));
    EXPECT_EQ(firstOwner, NameOwner(&host_, kProgramName));
    for (const ShownItem &item : items)
        EXPECT_FALSE(VanishedSince(host_, item.service, ownerMark)) << item.service;
    // The first still answers a click.
    size_t signalMark = host_.itemSignals.size();
    // Without the spacer the places shift down by one: items[0] is the weekday and items[2] the
    // day. Clicking one and waiting for the other's NewToolTip shows that the first instance still
    // updates its whole set, not just the item clicked.
    sd_bus_message *m = NewCall(&host_, items[0].service, kItemPath, kItemInterface, "Activate");
    sd_bus_message_append(m, "ii", 0, 0);
    CallResult r = Call(&host_, m);
    EXPECT_TRUE(r.ok()) << r.Describe();
    EXPECT_TRUE(WaitFor(5000, [&] {
        return SignalsSince(host_, items[2].owner, "NewToolTip", signalMark) == 1;
    }));
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

TEST_F(ProgramTest, LosingTheBusEndsWithStatusOne)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    // The host's records are not consulted after this; the checks rest on the process alone, its
    // exit status and its stderr.
    KillPrivateBus(&bus_);
    ASSERT_TRUE(WaitForExit(&program_, 10000)) << Outcome(program_);
    // Status 1 sets this end apart from the end signals, which give 0.
    EXPECT_EQ(1, ExitCode(program_)) << Outcome(program_);
    std::vector<std::string> lines = SplitLines(Stderr(program_));
    ASSERT_EQ(1u, lines.size()) << Stderr(program_);
    EXPECT_EQ(0u, lines[0].find("morvaine: ")) << lines[0];
}

// Calls that are wrong get an error reply, and the program goes on: the item still
// answers and no item is replaced.
struct BadCall {
    const char *name;
    // Used as an index into both items and kRoles. That holds only because the test starts with
    // --blank: with three items, role 3 would be out of range.
    int role;                 // whose object: 0 spacer ... 3 day
    bool menu;                // /MenuBar rather than /StatusNotifierItem
    const char *interface;    // null: the object's own
    const char *member;
    // Appends the arguments to the message before it is sent. A nullptr makes it empty, which
    // means a call without arguments.
    std::function<void(sd_bus_message *)> append;
};

void PrintTo(const BadCall &c, std::ostream *os)
{
    *os << c.name;
}

class BadCallTest : public ProgramTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCallTest, GetsAnErrorReplyAndTheProgramGoesOn)
{
    const BadCall &c = GetParam();
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    const ShownItem &target = items[size_t(c.role)];
    // An interface named by the case wins; otherwise the object decides. UnknownProperty, with
    // menu false, thus goes to the item's path but to the Properties interface.
    const char *interface = c.interface ? c.interface : c.menu ? kMenuInterface : kItemInterface;
    sd_bus_message *m =
        NewCall(&host_, target.service, c.menu ? kMenuPath : kItemPath, interface, c.member);
    ASSERT_NE(nullptr, m);
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.append)
        c.append(m);
    size_t callMark = host_.calls.size(), signalMark = host_.itemSignals.size();
    // Read before the bad call: had an ill-formed Activate been taken as a click, the quotation
    // would differ afterwards.
    int before = QuoteOfItems(items);
    CallResult r = Call(&host_, m);
    EXPECT_FALSE(r.ok()) << "no error reply";
    // A failed call is not enough, as silence fails too. NoReply is the error for a missing
    // answer, so it and the "(no answer)" mark are ruled out to leave a real error reply.
    EXPECT_NE("org.freedesktop.DBus.Error.NoReply", r.errorName) << r.Describe();
    EXPECT_NE("(no answer)", r.errorName) << r.Describe();

    // Still there, and nothing else happened.
    std::vector<ShownItem> after;
    std::string error;
    // Mark 0 takes in every registration since the start, and reading the items anew makes the
    // program answer again. Fatal, because after is indexed next.
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
    EXPECT_EQ(kRoles[c.role].id, PropText(after[size_t(c.role)], "Id"));
    EXPECT_EQ(before, QuoteOfItems(after));
    EXPECT_EQ(callMark, host_.calls.size());
    for (const ShownItem &item : items)
        EXPECT_EQ(0, SignalsSince(host_, item.owner, "NewToolTip", signalMark));
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

// BadCall keeps bare pointers, so its strings must outlive the tests, as this array and the
// literals do.
const char kProperties[] = "org.freedesktop.DBus.Properties";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCallTest,
    ::testing::Values(
        BadCall{"ActivateWithAString", 1, false, nullptr, "Activate",
                [](sd_bus_message *m) { sd_bus_message_append(m, "s", "left"); }},
        BadCall{"ActivateWithoutArguments", 2, false, nullptr, "Activate", nullptr},
        BadCall{"SecondaryActivateWithOneNumber", 3, false, nullptr, "SecondaryActivate",
                [](sd_bus_message *m) { sd_bus_message_append(m, "i", 1); }},
        BadCall{"ActivateWithThreeNumbers", 1, false, nullptr, "Activate",
                [](sd_bus_message *m) { sd_bus_message_append(m, "iii", 1, 2, 3); }},
        BadCall{"ContextMenuWithAString", 0, false, nullptr, "ContextMenu",
                [](sd_bus_message *m) { sd_bus_message_append(m, "s", "x"); }},
        BadCall{"ScrollWithTwoNumbers", 2, false, nullptr, "Scroll",
                [](sd_bus_message *m) { sd_bus_message_append(m, "ii", 1, 2); }},
        BadCall{"UnknownMethod", 1, false, nullptr, "Explode", nullptr},
        BadCall{"ActivationTokenWithoutArguments", 0, false, nullptr, "ProvideXdgActivationToken",
                nullptr},
        BadCall{"ActivationTokenAsANumber", 1, false, nullptr, "ProvideXdgActivationToken",
                [](sd_bus_message *m) { sd_bus_message_append(m, "i", 7); }},
        BadCall{"ActivationTokenWithTwoStrings", 3, false, nullptr, "ProvideXdgActivationToken",
                [](sd_bus_message *m) { sd_bus_message_append(m, "ss", "a", "b"); }},
        BadCall{"UnknownProperty", 1, false, kProperties, "Get",
                [](sd_bus_message *m) {
                    // The arguments have the right types and the interface is named correctly, so
                    // the property's name alone is wrong.
                    sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "Colour");
                }},
        BadCall{"SetAReadOnlyProperty", 3, false, kProperties, "Set",
                [](sd_bus_message *m) {
                    // A variant takes two arguments here, its signature "s" and then its value
                    // "x".
                    sd_bus_message_append(m, "ssv", "org.kde.StatusNotifierItem", "Id", "s", "x");
                }},
        BadCall{"GetWithANumber", 0, false, kProperties, "Get",
                [](sd_bus_message *m) { sd_bus_message_append(m, "i", 4); }},
        BadCall{"MenuEventOfAnUnknownEntry", 1, true, nullptr, "Event",
                [](sd_bus_message *m) {
                    // The arguments are id, event, a variant (signature "i", value 0) and an
                    // unsigned timestamp. The menu's ids run from 0 to 9, so 99 matches no entry.
                    sd_bus_message_append(m, "isvu", 99, "clicked", "i", 0, 0u);
                }},
        BadCall{"MenuEventOfANegativeEntry", 0, true, nullptr, "Event",
                [](sd_bus_message *m) {
                    // Ids are signed on the wire, so a negative one arrives as it is and has to be
                    // refused like any unknown id.
                    sd_bus_message_append(m, "isvu", -1, "clicked", "i", 0, 0u);
                }},
        BadCall{"MenuEventWithStrings", 2, true, nullptr, "Event",
                [](sd_bus_message *m) { sd_bus_message_append(m, "ss", "5", "clicked"); }},
        BadCall{"MenuGetPropertyOfAnUnknownEntry", 3, true, nullptr, "GetProperty",
                [](sd_bus_message *m) { sd_bus_message_append(m, "is", 42, "label"); }},
        BadCall{"MenuGetLayoutWithAString", 1, true, nullptr, "GetLayout",
                [](sd_bus_message *m) { sd_bus_message_append(m, "s", "all"); }},
        BadCall{"MenuGetLayoutOfAnUnknownParent", 1, true, nullptr, "GetLayout",
                [](sd_bus_message *m) { sd_bus_message_append(m, "iias", 77, -1, 0); }},
        BadCall{"MenuEventGroupOfUnknownEntriesOnly", 2, true, nullptr, "EventGroup",
                [](sd_bus_message *m) {
                    // The leading 1 is the array's element count and 50 the only entry's id. With
                    // no known id in the group, the whole call must fail.
                    sd_bus_message_append(m, "a(isvu)", 1, 50, "clicked", "i", 0, 0u);
                }}),
    [](const ::testing::TestParamInfo<BadCall> &info) { return info.param.name; });

} // namespace
