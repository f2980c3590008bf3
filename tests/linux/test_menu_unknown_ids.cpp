// Menu calls with ids that no entry has (negative, past the last, the largest an
// int32 holds): a host that holds an old layout, or a faulty one, must get an answer
// about the entries that exist, or an error, and the program runs on unharmed.
#include "linux_fixture.h"

#include <climits>

namespace {

const char kUnknownIdError[] = "com.canonical.dbusmenu.Error.UnknownId";
const int32_t kUnknownIds[] = {-1, INT32_MIN, 1000, INT32_MAX};

std::vector<int32_t> ReadIntArray(sd_bus_message *m)
{
    const void *data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'i', &data, &size) < 0)
        return {-999999};
    const int32_t *ids = static_cast<const int32_t *>(data);
    return std::vector<int32_t>(ids, ids + size / sizeof *ids);
}

// The ids of GetGroupProperties's answer, with each entry's label or type.
bool ReadGroupProperties(sd_bus_message *reply, std::vector<std::pair<int32_t, std::string>> *out)
{
    if (sd_bus_message_enter_container(reply, 'a', "(ia{sv})") < 0)
        return false;
    while (sd_bus_message_enter_container(reply, 'r', "ia{sv}") > 0) {
        int32_t id = 0;
        if (sd_bus_message_read(reply, "i", &id) < 0 ||
            sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
            return false;
        std::string text;
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char *name = nullptr;
            BusValue v;
            if (sd_bus_message_read(reply, "s", &name) < 0 || !ReadVariant(reply, &v))
                return false;
            if (std::string(name) == "label" || std::string(name) == "type")
                text = v.text;
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        out->push_back({id, text});
    }
    return sd_bus_message_exit_container(reply) >= 0;
}

class UnknownMenuIdTest : public ProgramTest {
protected:
    sd_bus_message *MenuCall(const char *member)
    {
        return NewCall(&host_, items_[1].service, kMenuPath, kMenuInterface, member);
    }
    std::vector<ShownItem> items_;
};

// Unknown ids among known ones: only the entries that exist come back, in the order
// asked for.
TEST_F(UnknownMenuIdTest, GroupCallsAnswerForTheEntriesThatExist)
{
    StartWithItems({}, false, &items_);
    if (HasFatalFailure())
        return;
    const int32_t asked[] = {-1, 1, INT32_MAX, 4, 1000, 0, INT32_MIN, 1001, 5};

    sd_bus_message *m = MenuCall("GetGroupProperties");
    sd_bus_message_append_array(m, 'i', asked, sizeof asked);
    sd_bus_message_append(m, "as", 0);
    CallResult group = Call(&host_, m);
    ASSERT_TRUE(group.ok()) << group.Describe();
    std::vector<std::pair<int32_t, std::string>> entries;
    ASSERT_TRUE(ReadGroupProperties(group.reply, &entries));
    std::vector<std::pair<int32_t, std::string>> expected = {
        {1, "Next quotation"}, {4, "separator"}, {0, ""}, {5, "Exit"}};
    EXPECT_EQ(expected, entries);

    // Only unknown ids: an empty answer, not an error (the call names a group).
    m = MenuCall("GetGroupProperties");
    sd_bus_message_append_array(m, 'i', kUnknownIds, sizeof kUnknownIds);
    sd_bus_message_append(m, "as", 0);
    CallResult none = Call(&host_, m);
    ASSERT_TRUE(none.ok()) << none.Describe();
    entries.clear();
    ASSERT_TRUE(ReadGroupProperties(none.reply, &entries));
    EXPECT_TRUE(entries.empty()) << entries.size() << " made-up entries, the first with id "
                                 << entries[0].first;

    m = MenuCall("AboutToShowGroup");
    sd_bus_message_append_array(m, 'i', asked, sizeof asked);
    CallResult show = Call(&host_, m);
    ASSERT_TRUE(show.ok()) << show.Describe();
    EXPECT_EQ(std::vector<int32_t>{}, ReadIntArray(show.reply)) << "updates needed";
    std::vector<int32_t> unknown = {-1, INT32_MAX, 1000, INT32_MIN, 1001};
    EXPECT_EQ(unknown, ReadIntArray(show.reply)) << "the ids with no entry";

    // Hovers only: nothing to click, and the unknown ids listed.
    m = MenuCall("EventGroup");
    sd_bus_message_append(m, "a(isvu)", 3, -1, "hovered", "i", 0, 0u, 1, "hovered", "i", 0, 0u,
                          INT32_MAX, "hovered", "i", 0, 0u);
    CallResult events = Call(&host_, m);
    ASSERT_TRUE(events.ok()) << events.Describe();
    EXPECT_EQ((std::vector<int32_t>{-1, INT32_MAX}), ReadIntArray(events.reply));

    // An empty group (a host that sends its batch even when it holds nothing): an
    // empty answer, not an error, for each group call.
    m = MenuCall("EventGroup");
    sd_bus_message_append(m, "a(isvu)", 0);
    CallResult noEvents = Call(&host_, m);
    ASSERT_TRUE(noEvents.ok()) << "EventGroup of none: " << noEvents.Describe();
    EXPECT_EQ(std::vector<int32_t>{}, ReadIntArray(noEvents.reply));
    m = MenuCall("AboutToShowGroup");
    sd_bus_message_append_array(m, 'i', nullptr, 0);
    CallResult noShows = Call(&host_, m);
    ASSERT_TRUE(noShows.ok()) << "AboutToShowGroup of none: " << noShows.Describe();
    EXPECT_EQ(std::vector<int32_t>{}, ReadIntArray(noShows.reply)) << "updates needed";
    EXPECT_EQ(std::vector<int32_t>{}, ReadIntArray(noShows.reply)) << "unknown ids";
    m = MenuCall("GetGroupProperties");
    sd_bus_message_append_array(m, 'i', nullptr, 0);
    sd_bus_message_append(m, "as", 0);
    CallResult noProperties = Call(&host_, m);
    ASSERT_TRUE(noProperties.ok()) << "GetGroupProperties of none: " << noProperties.Describe();

    PumpFor(&host_, 300);
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
    EXPECT_EQ(3u, host_.calls.size()) << "items registered again";
}

// Calls about one entry, or a group of only unknown ones: the error that says so,
// for every such id, and nothing else happens.
TEST_F(UnknownMenuIdTest, CallsAboutNoEntryAreAnErrorAndChangeNothing)
{
    StartWithItems({}, false, &items_);
    if (HasFatalFailure())
        return;
    struct Case {
        const char *member;
        std::function<void(sd_bus_message *, int32_t)> append;
    };
    const Case cases[] = {
        {"Event", [](sd_bus_message *m, int32_t id) {
             sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0u);
         }},
        {"AboutToShow", [](sd_bus_message *m, int32_t id) { sd_bus_message_append(m, "i", id); }},
        {"GetProperty",
         [](sd_bus_message *m, int32_t id) { sd_bus_message_append(m, "is", id, "label"); }},
        {"GetLayout", [](sd_bus_message *m, int32_t id) {
             sd_bus_message_append(m, "iias", id, -1, 0);
         }},
        {"EventGroup", [](sd_bus_message *m, int32_t id) {
             sd_bus_message_append(m, "a(isvu)", 2, id, "clicked", "i", 0, 0u, 1001, "clicked", "i",
                                   0, 0u);
         }},
        {"AboutToShowGroup", [](sd_bus_message *m, int32_t id) {
             int32_t ids[] = {id, 1001};
             sd_bus_message_append_array(m, 'i', ids, sizeof ids);
         }},
    };
    for (const Case &c : cases) {
        for (int32_t id : kUnknownIds) {
            SCOPED_TRACE(std::string(c.member) + " with id " + std::to_string(id));
            sd_bus_message *m = MenuCall(c.member);
            c.append(m, id);
            CallResult r = Call(&host_, m);
            EXPECT_FALSE(r.ok()) << "answered as if the entry existed";
            EXPECT_EQ(kUnknownIdError, r.errorName) << r.Describe();
        }
    }
    PumpFor(&host_, 300);
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
    EXPECT_EQ(3u, host_.calls.size()) << "items registered again";
    std::vector<ShownItem> after;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
    EXPECT_EQ(QuoteOfItems(items_), QuoteOfItems(after)) << "a new quotation";

    // The program still ends cleanly (and without leaks) from its menu.
    CallResult exitClick = Call(&host_, [&] {
        sd_bus_message *m = MenuCall("Event");
        sd_bus_message_append(m, "isvu", 5, "clicked", "i", 0, 0u);
        return m;
    }());
    EXPECT_TRUE(exitClick.ok()) << exitClick.Describe();
    ASSERT_TRUE(WaitForExit(&program_, 10000)) << Outcome(program_);
    EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
}

} // namespace
