// The command line and the session bus the program finds (or does not): the process
// as a user starts it, with an environment of the test's making.
#include "linux_fixture.h"

namespace {

// What a fault looks like: exactly one line, beginning with the program's name.
void ExpectOneFaultLine(const std::string &stderrText)
{
    std::vector<std::string> lines = SplitLines(stderrText);
    ASSERT_EQ(1u, lines.size()) << "stderr: \"" << stderrText << "\"";
    EXPECT_EQ(0u, lines[0].find("morvaine: ")) << "stderr: \"" << stderrText << "\"";
}

// As GNU programs answer: the name and version, then the copyright, the licence and
// the warranty, each on a line of its own.
TEST_F(ProgramTest, VersionPrintsTheVersionCopyrightLicenceAndWarranty)
{
    Launch launch;
    launch.args = {"--version"};
    RunToEnd(launch, &program_);
    EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
    std::vector<std::string> lines = SplitLines(Stdout(program_));
    ASSERT_EQ(5u, lines.size()) << Stdout(program_);
    EXPECT_EQ(std::string("morvaine ") + MORVAINE_PROJECT_VERSION, lines[0]);
    EXPECT_EQ("Copyright (C) 2026 The Morvaine authors", lines[1]);
    EXPECT_EQ(0u, lines[2].find("License MIT")) << lines[2];
    EXPECT_NE(std::string::npos, lines[3].find("free software")) << lines[3];
    EXPECT_NE(std::string::npos, lines[4].find("NO WARRANTY")) << lines[4];
    EXPECT_EQ("", Stderr(program_));
}

TEST_F(ProgramTest, HelpPrintsTheUsageOnStdout)
{
    Launch launch;
    launch.args = {"--help"};
    RunToEnd(launch, &program_);
    EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
    std::string usage = Stdout(program_);
    for (const char *word : {"morvaine", "--blank", "-h, --help", "-V, --version"})
        EXPECT_NE(std::string::npos, usage.find(word)) << "the usage does not name " << word
                                                       << ":\n" << usage;
    EXPECT_EQ("", Stderr(program_));
}

// The short options answer as the long ones do, and start nothing.
TEST_F(ProgramTest, ShortOptionsAnswerAsTheLongOnes)
{
    StartWatcherOrFail();
    for (auto pair : {std::make_pair("-h", "--help"), std::make_pair("-V", "--version")}) {
        Launch shortForm, longForm;
        shortForm.args = {pair.first};
        longForm.args = {pair.second};
        ChildProcess shortProgram, longProgram;
        RunToEnd(shortForm, &shortProgram);
        RunToEnd(longForm, &longProgram);
        EXPECT_EQ(0, ExitCode(shortProgram)) << pair.first << ": " << Outcome(shortProgram);
        EXPECT_FALSE(Stdout(shortProgram).empty()) << pair.first;
        EXPECT_EQ(Stdout(longProgram), Stdout(shortProgram)) << pair.first << " against " << pair.second;
        EXPECT_EQ("", Stderr(shortProgram)) << pair.first;
    }
    EXPECT_TRUE(host_.calls.empty()) << "an item registered: " << JoinNames(CalledSince(host_, 0));
}

struct BadCommandLine {
    const char *name;
    std::vector<std::string> args;
    const char *firstLine;   // what stderr says first: the word at fault, as given
};

void PrintTo(const BadCommandLine &c, std::ostream *os)
{
    *os << c.name;
}

class BadCommandLineTest : public ProgramTest,
                           public ::testing::WithParamInterface<BadCommandLine> {};

// Exit 2 with the usage on stderr, and nothing shown: a watcher runs, and no item
// may register.
TEST_P(BadCommandLineTest, EndsWithStatusTwoAndTheUsageOnStderr)
{
    Launch help;
    help.args = {"--help"};
    ChildProcess helper;
    RunToEnd(help, &helper);
    std::string usage = Stdout(helper);
    ASSERT_FALSE(usage.empty());

    StartWatcherOrFail();
    Launch launch;
    launch.args = GetParam().args;
    RunToEnd(launch, &program_);
    EXPECT_EQ(2, ExitCode(program_)) << Outcome(program_);
    std::string err = Stderr(program_);
    EXPECT_EQ(0u, err.find("morvaine: ")) << "stderr: \"" << err << "\"";
    std::vector<std::string> lines = SplitLines(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(GetParam().firstLine, lines[0]);
    EXPECT_NE(std::string::npos, err.find(usage)) << "no usage on stderr: \"" << err << "\"";
    EXPECT_EQ("", Stdout(program_));
    EXPECT_TRUE(host_.calls.empty()) << "an item registered: " << JoinNames(CalledSince(host_, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLineTest,
    ::testing::Values(
        BadCommandLine{"UnknownLongOption", {"--bogus"}, "morvaine: unknown option '--bogus'"},
        BadCommandLine{"UnknownShortOption", {"-b"}, "morvaine: unknown option '-b'"},
        BadCommandLine{"ClusterOfShortOptions", {"-bx"}, "morvaine: unknown option '-bx'"},
        BadCommandLine{"ShortOptionAfterBlank", {"--blank", "-x"}, "morvaine: unknown option '-x'"},
        BadCommandLine{"StrayArgument", {"today"}, "morvaine: unexpected argument 'today'"},
        BadCommandLine{"StrayArgumentAfterBlank", {"--blank", "extra"},
                       "morvaine: unexpected argument 'extra'"},
        BadCommandLine{"ValueForAnOptionWithout", {"--version=2"},
                       "morvaine: unknown option '--version=2'"},
        BadCommandLine{"LoneDash", {"-"}, "morvaine: unexpected argument '-'"},
        BadCommandLine{"WindowsLetters", {"qb"}, "morvaine: unexpected argument 'qb'"},
        // The words are taken in order: an option after a stray word is not looked at.
        BadCommandLine{"StrayArgumentBeforeHelp", {"foo", "--help"},
                       "morvaine: unexpected argument 'foo'"},
        BadCommandLine{"StrayArgumentBeforeVersion", {"foo", "--version"},
                       "morvaine: unexpected argument 'foo'"}),
    [](const ::testing::TestParamInfo<BadCommandLine> &info) { return info.param.name; });

// Where the session bus is looked for: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR.
struct BusLookup {
    const char *name;
    bool setAddress;
    const char *address;       // relative to the bus's folder when it starts with '/'
    const char *runtimeDir;    // likewise; "" leaves XDG_RUNTIME_DIR unset
};

void PrintTo(const BusLookup &c, std::ostream *os)
{
    *os << c.name;
}

class NoSessionBusTest : public ProgramTest, public ::testing::WithParamInterface<BusLookup> {};

TEST_P(NoSessionBusTest, EndsWithStatusOneAndOneLine)
{
    const BusLookup &c = GetParam();
    Launch launch;
    launch.withBusAddress = c.setAddress;
    launch.busAddress = c.address;
    if (launch.busAddress.find("unix:path=/") == 0)
        launch.busAddress = "unix:path=" + bus_.dir + launch.busAddress.substr(10);
    if (*c.runtimeDir)
        launch.runtimeDir = MakeSubdir(bus_, c.runtimeDir);
    RunToEnd(launch, &program_);
    EXPECT_EQ(1, ExitCode(program_)) << Outcome(program_);
    ExpectOneFaultLine(Stderr(program_));
    EXPECT_EQ("", NameOwner(&host_, kProgramName)) << "the program took its name on our bus";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSessionBusTest,
    ::testing::Values(BusLookup{"NoAddressNoRuntimeDir", false, "", ""},
                      BusLookup{"NoAddressRuntimeDirWithoutSocket", false, "", "empty-runtime"},
                      BusLookup{"AddressOfAMissingSocket", true, "unix:path=/no-such-socket", ""},
                      BusLookup{"AddressThatIsNoAddress", true, "not-a-bus-address", ""}),
    [](const ::testing::TestParamInfo<BusLookup> &info) { return info.param.name; });

TEST_F(ProgramTest, FindsTheBusThroughXdgRuntimeDirWithoutAnAddress)
{
    StartWatcherOrFail();
    Launch launch;
    launch.withBusAddress = false;
    launch.runtimeDir = bus_.runtimeDir;   // holds our daemon's socket "bus"
    Start(launch, &program_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items)) << Outcome(program_);
    ExpectItemSet(items, false, Today(), program_.pid);
    EXPECT_FALSE(NameOwner(&host_, kProgramName).empty());
}

TEST_F(ProgramTest, BlankOptionStartsWithTheSpacer)
{
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    ExpectItemSet(items, true, Today(), program_.pid);
}

} // namespace
