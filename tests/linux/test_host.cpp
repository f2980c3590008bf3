// The test bench proves itself before the program's tests rely on it: the private
// bus, the child processes, and our watcher and host against small items and a small
// menu of this test's own, whose every answer the test knows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "private_bus.h"
#include "sni_host.h"

namespace {

// A StatusNotifierItem of the test's own: a name, a few properties of known value,
// a menu of two levels, and its registration sent without waiting.
struct TinyItem {
    // Owned by the fixture, which closes it in TearDown. A test that ends the connection earlier
    // must store back the null that sd_bus_flush_close_unref returns, or it would be closed twice.
    sd_bus *bus = nullptr;
    // The well-known name the item requests on the bus. Empty for an item that registers its
    // object path and is known by its unique name.
    std::string name;
    std::vector<AsyncCall *> registrations;
    std::vector<std::string> readers;   // the senders of every GetAll it got
};

// Runs as a filter on the item's connection, so it sees a GetAll before the property table answers
// it. Returning 0 passes the message on; a positive value would count it as handled and leave the
// caller without the properties.
int NoteReader(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll") > 0)
        static_cast<TinyItem *>(userdata)->readers.push_back(sd_bus_message_get_sender(m));
    return 0;
}

// Two by two pixels at four bytes each make the 16 bytes. PropertiesAreDecodedWithTheirOwnTypes
// compares them one for one, so a host that swapped or dropped bytes would be caught.
const uint8_t kTinyPixels[16] = {255, 1, 2, 3, 0, 0, 0, 0, 128, 10, 20, 30, 255, 255, 255, 255};

// Serves two properties of the table: "Id" gives "tiny-id", and the other one bound to it,
// "Status", gives "Active".
int TinyString(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply,
               void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "s", strcmp(property, "Id") == 0 ? "tiny-id" : "Active");
}

int TinyWindowId(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                 void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "i", 7);
}

// Builds an array holding one structure of width, height and bytes. Each step runs only while r is
// not negative, so the first error is what sd-bus gets back, and the containers close in the
// reverse of the order they were opened.
int TinyPixmap(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
               sd_bus_error *)
{
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0)
        r = sd_bus_message_append(reply, "ii", 2, 2);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'y', kTinyPixels, sizeof kTinyPixels);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int TinyToolTip(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
                sd_bus_error *)
{
    // The 0 is the element count of the a(iiay) array, so no pixmap arguments follow it and the
    // next string is already the title.
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "tip-icon", 0, "tip title", "tip text");
}

int TinyMenuPath(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                 void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "o", "/MenuBar");
}

// Each signature here must match what its getter appends, since sd-bus builds the reply's variant
// from the one in the table.
const sd_bus_vtable kTinyItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", TinyString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", TinyString, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", TinyWindowId, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", TinyPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", TinyToolTip, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", TinyMenuPath, 0, 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_VTABLE_END};

// Root 0 with "one" (1) and a submenu "two" (2) that holds "three" (3, a checkmark).
int AppendTinyEntry(sd_bus_message *m, int id, const char *label, int childCount,
                    const int *children, const char *const *labels)
{
    // Writes one (ia{sv}av) structure: the id, the properties, then the children, each by a call
    // of this same function. The caller opens and closes the variant around a child; the root goes
    // into the reply without one.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(m, "i", id);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "{sv}");
    // The root is passed a null label and so gets an empty property dictionary.
    if (r >= 0 && label)
        r = sd_bus_message_append(m, "{sv}", "label", "s", label);
    if (r >= 0 && id == 3)
        r = sd_bus_message_append(m, "{sv}{sv}", "toggle-type", "s", "checkmark", "toggle-state",
                                  "i", 1);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "v");
    // The condition on r stops the loop at the first failed child, before another container is
    // opened in a message already in error.
    for (int i = 0; i < childCount && r >= 0; i++) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        static const int three[] = {3};
        static const char *const threeLabel[] = {"three"};
        // Entry 2 is the one child with children of its own. From the root {1, 2}: 1 is written as
        // a leaf, 2 recurses with {3}, and 3 is again a leaf because its childCount is 0, which
        // ends the recursion.
        if (r >= 0)
            r = children[i] == 2 ? AppendTinyEntry(m, 2, labels[i], 1, three, threeLabel)
                                 : AppendTinyEntry(m, children[i], labels[i], 0, nullptr, nullptr);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    // Closes the array of children, then the structure opened at the top.
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// Answers with the whole tree and revision 9 whatever parent, depth or property names the call
// gives. MenuLayoutIsReadToEveryLevel relies on both the number and the tree.
int TinyGetLayout(sd_bus_message *call, void *, sd_bus_error *)
{
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    static const int rootChildren[] = {1, 2};
    static const char *const rootLabels[] = {"one", "two"};
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", 9u);
    if (r >= 0)
        r = AppendTinyEntry(reply, 0, nullptr, 2, rootChildren, rootLabels);
    // With a null bus, sd_bus_send uses the connection the reply was made for.
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    // Reached on failure too: the reply may still be null, which sd_bus_message_unref accepts. A
    // negative r makes sd-bus answer the call with an error instead.
    sd_bus_message_unref(reply);
    return r;
}

const sd_bus_vtable kTinyMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", TinyGetLayout, 0),
    SD_BUS_VTABLE_END};

// Gives each test a bus of its own with a connected host, and makes items and registrations on it.
// Items and host run on the test's one thread, so nothing is answered unless the host is being
// pumped or is waiting for a call. No watcher runs until a test starts one.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(StartPrivateBus(&bus_, &error)) << error;
        ASSERT_TRUE(ConnectHost(&host_, bus_.address, &error)) << error;
    }
    // Clients go before the daemon: the items' connections first, then the host, then the bus they
    // are all connected to.
    void TearDown() override
    {
        // An item whose test already closed it holds null here, and closing null does nothing.
        for (TinyItem &item : items_)
            sd_bus_flush_close_unref(item.bus);
        // The loop above has released these connections, so the list must not keep pointers to
        // them while the host is taken down.
        host_.extraBuses.clear();
        DisconnectHost(&host_);
        StopPrivateBus(&bus_);
    }

    // Connects a new item, puts its two objects on the bus and then takes its name, in that order,
    // so that whoever sees the name finds the objects there. The pointer returned belongs to
    // items_ and holds until the fixture is destroyed.
    TinyItem *NewItem(const std::string &name)
    {
        items_.emplace_back();
        TinyItem *item = &items_.back();
        item->name = name;
        EXPECT_GE(sd_bus_new(&item->bus), 0);
        sd_bus_set_address(item->bus, bus_.address.c_str());
        // Makes the connection introduce itself to the daemon when it starts, which is how it gets
        // a unique name.
        sd_bus_set_bus_client(item->bus, 1);
        EXPECT_GE(sd_bus_start(item->bus), 0) << "the item cannot connect";
        EXPECT_GE(sd_bus_add_object_vtable(item->bus, nullptr, kItemPath, kItemInterface,
                                           kTinyItemVtable, item),
                  0);
        EXPECT_GE(sd_bus_add_object_vtable(item->bus, nullptr, kMenuPath, kMenuInterface,
                                           kTinyMenuVtable, item),
                  0);
        EXPECT_GE(sd_bus_add_filter(item->bus, nullptr, NoteReader, item), 0);
        if (!name.empty()) {
            EXPECT_GE(sd_bus_request_name(item->bus, name.c_str(), 0), 0);
        }
        // The item has no loop of its own. Its connection is served along with the host's, and
        // must leave this list before a test closes it.
        host_.extraBuses.push_back(item->bus);
        return item;
    }

    // Sends RegisterStatusNotifierItem(argument: its name unless given) from the item's
    // connection, not waiting.
    AsyncCall *Register(TinyItem *item, const std::string &argument = "")
    {
        // The reply handler writes into this entry later, possibly after more registrations were
        // sent, so it has to stay at one address.
        replies_.emplace_back();
        AsyncCall *out = &replies_.back();
        sd_bus_message *m = nullptr;
        sd_bus_message_new_method_call(item->bus, &m, kWatcherName, kWatcherPath, kWatcherName,
                                       "RegisterStatusNotifierItem");
        // An empty argument stands for the item's name. An item made without a name must therefore
        // be given one, as the path registration tests do with kItemPath.
        sd_bus_message_append(m, "s", argument.empty() ? item->name.c_str() : argument.c_str());
        // The timeout is in microseconds, so 10 seconds; when it runs out, sd-bus calls OnReply
        // with an error, and done is set all the same.
        EXPECT_GE(sd_bus_call_async(item->bus, nullptr, m, OnReply, out, 10 * 1000000), 0);
        // sd-bus holds its own reference for as long as it needs the message.
        sd_bus_message_unref(m);
        return out;
    }

    // Marks the registration answered and keeps the error, if there was one, together with the
    // time the answer came.
    static int OnReply(sd_bus_message *m, void *userdata, sd_bus_error *)
    {
        AsyncCall *out = static_cast<AsyncCall *>(userdata);
        out->done = true;
        const sd_bus_error *e = sd_bus_message_get_error(m);
        out->isError = e != nullptr;
        out->errorName = e && e->name ? e->name : "";
        // The arrival time travels in errorName behind an "@", which cannot occur in a D-Bus error
        // name. A success at 1234 leaves "@1234"; a refusal leaves the error's name followed by
        // "@1234". ReplyTime and ReplyError take the two halves apart, so tests must not compare
        // errorName itself.
        out->errorName += "@" + std::to_string(MonotonicUsec());
        return 0;
    }

    // Returns a copy, since the string sd-bus hands out belongs to the connection and goes with
    // it.
    std::string Unique(TinyItem *item)
    {
        const char *unique = nullptr;
        sd_bus_get_unique_name(item->bus, &unique);
        return unique ? unique : "";
    }

    PrivateBus bus_;
    SniHost host_;
    // A deque, because adding at its end leaves the earlier elements where they are: sd-bus holds
    // their addresses as userdata and the tests hold them as pointers.
    std::deque<TinyItem> items_;
    // A deque for the same reason: OnReply writes through the address of an element.
    std::deque<AsyncCall> replies_;
};

// The microseconds behind the "@", on the MonotonicUsec clock, so they can be compared with a
// call's atUsec. For a reply still without an answer there is no "@": npos + 1 wraps to 0, the
// whole empty string is read, and the result is 0.
int64_t ReplyTime(const AsyncCall &reply)
{
    return strtoll(reply.errorName.substr(reply.errorName.find('@') + 1).c_str(), nullptr, 10);
}

// The part before the "@": empty after a success, since the "@" then comes first.
std::string ReplyError(const AsyncCall &reply)
{
    return reply.errorName.substr(0, reply.errorName.find('@'));
}

TEST_F(HostTest, WatcherRecordsARegistrationAndForgetsTheItemWhenItsNameGoes)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    AsyncCall *reply = Register(item);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return reply->done; })) << "no answer to the item";
    EXPECT_FALSE(reply->isError) << ReplyError(*reply);
    ASSERT_EQ(1u, host_.calls.size());
    const RegisterCall &call = host_.calls[0];
    EXPECT_EQ(Unique(item), call.sender);
    EXPECT_EQ(item->name, call.service);
    EXPECT_EQ(Unique(item), call.serviceOwner);
    EXPECT_FALSE(call.refused);
    EXPECT_EQ(1, call.watcherGeneration);
    EXPECT_EQ(std::vector<std::string>{item->name}, host_.registered);

    // Another host reads the watcher's list as a panel would.
    BusValue list;
    ASSERT_TRUE(GetProperty(&host_, kWatcherName, kWatcherPath, kWatcherName,
                            "RegisteredStatusNotifierItems", &list, &error))
        << error;
    EXPECT_EQ("as", list.signature);
    EXPECT_EQ(std::vector<std::string>{item->name}, list.texts);

    // Taken before the item closes, so that only changes of owner from here on are counted.
    size_t ownersMark = host_.owners.size();
    // The host must let go of the connection before it is freed, or the next pump would use it.
    host_.extraBuses.clear();
    item->bus = sd_bus_flush_close_unref(item->bus);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return VanishedSince(host_, item->name, ownersMark); }))
        << "no NameOwnerChanged with an empty new owner for the closed item";
    EXPECT_TRUE(host_.registered.empty());
    // A name that never was on the bus does not count as vanished, even when the search starts at
    // the first change.
    EXPECT_FALSE(VanishedSince(host_, "org.kde.StatusNotifierItem-1-2", 0));
}

TEST_F(HostTest, RefusedRegistrationsGetTheWatchersErrorAndLaterOnesAreTaken)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    // The index counts the calls from 0: the first and second are refused, the third (index 2) is
    // taken.
    host_.refuse = [](size_t index) { return index < 2; };
    host_.refuseError = "org.freedesktop.DBus.Error.LimitsExceeded";
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    AsyncCall *first = Register(item);
    AsyncCall *second = Register(item);
    AsyncCall *third = Register(item);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return first->done && second->done && third->done; }));
    EXPECT_EQ("org.freedesktop.DBus.Error.LimitsExceeded", ReplyError(*first));
    EXPECT_EQ("org.freedesktop.DBus.Error.LimitsExceeded", ReplyError(*second));
    EXPECT_FALSE(third->isError) << ReplyError(*third);
    ASSERT_EQ(3u, host_.calls.size());
    EXPECT_TRUE(host_.calls[0].refused);
    EXPECT_TRUE(host_.calls[1].refused);
    EXPECT_FALSE(host_.calls[2].refused);
    EXPECT_EQ(std::vector<std::string>{item->name}, AcceptedSince(host_, 0));
    // Refused calls are listed as well: from index 1 there are two names, and the one skipped
    // makes three.
    EXPECT_EQ(3u, CalledSince(host_, 1).size() + 1);
}

TEST_F(HostTest, HeldAnswersComeLateAndCallsBeforeThemAreCounted)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    host_.replyDelayMs = 300;
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    AsyncCall *first = Register(item);
    // Waits until the call is recorded, not answered. The answer is then still held back for 300
    // ms, which leaves time to send the second registration before it.
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return host_.calls.size() == 1; }));
    AsyncCall *second = Register(item);   // sent before the first answer: counted
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return first->done && second->done; }));
    ASSERT_EQ(2u, host_.calls.size());
    // The first call met no unanswered one; the second met the first, whose answer was still held.
    EXPECT_EQ(0, host_.calls[0].repliesOutstanding);
    EXPECT_EQ(1, host_.calls[1].repliesOutstanding);
    // Both times are in microseconds on the same clock, hence 300 * 1000.
    EXPECT_GE(ReplyTime(*first) - host_.calls[0].atUsec, 300 * 1000)
        << "the answer was not held for replyDelayMs";
    EXPECT_FALSE(first->isError);
}

TEST_F(HostTest, AStoppedWatcherLosesItsNameAndANewOneTakesIt)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    std::string firstOwner = NameOwner(&host_, kWatcherName);
    ASSERT_FALSE(firstOwner.empty());
    // Leaves out the changes from the first watcher's start, so that the wait below sees just the
    // loss of the name.
    size_t mark = host_.owners.size();
    StopWatcher(&host_);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return VanishedSince(host_, kWatcherName, mark); }));
    EXPECT_EQ("", NameOwner(&host_, kWatcherName));

    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    std::string secondOwner = NameOwner(&host_, kWatcherName);
    EXPECT_FALSE(secondOwner.empty());
    EXPECT_NE(firstOwner, secondOwner);
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    AsyncCall *reply = Register(item);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return reply->done; }));
    ASSERT_EQ(1u, host_.calls.size());
    // The count goes on over a stop and a new start, so a call shows which watcher took it.
    EXPECT_EQ(2, host_.calls[0].watcherGeneration);
}

TEST_F(HostTest, ATakeOverMovesTheNameStraightToTheNewWatcher)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    std::string firstOwner = NameOwner(&host_, kWatcherName);
    // The first owner's own NameOwnerChanged is in before the mark.
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] {
        for (const OwnerChange &c : host_.owners)
            if (c.name == kWatcherName && c.newOwner == firstOwner)
                return true;
        return false;
    }));
    // From here on, entries for the watcher's name can stem only from the takeover.
    size_t mark = host_.owners.size();
    ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
    std::string secondOwner = NameOwner(&host_, kWatcherName);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] {
        for (size_t i = mark; i < host_.owners.size(); i++)
            if (host_.owners[i].name == kWatcherName)
                return true;
        return false;
    }));
    EXPECT_FALSE(VanishedSince(host_, kWatcherName, mark)) << "the name was without owner";
    // An entry must lead straight from the first owner to the second; a release followed by a new
    // request would show an empty owner between them.
    for (size_t i = mark; i < host_.owners.size(); i++)
        if (host_.owners[i].name == kWatcherName) {
            EXPECT_EQ(firstOwner, host_.owners[i].oldOwner);
            EXPECT_EQ(secondOwner, host_.owners[i].newOwner);
        }
    EXPECT_NE(firstOwner, secondOwner);
    EXPECT_EQ(2, host_.watcherGeneration);
}

// No watcher is started: the properties are read straight from the item by its name.
TEST_F(HostTest, PropertiesAreDecodedWithTheirOwnTypes)
{
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    PropertyMap props;
    std::string error;
    ASSERT_TRUE(GetAllProperties(&host_, item->name, kItemPath, kItemInterface, &props, &error))
        << error;
    EXPECT_EQ("s", props["Id"].signature);
    EXPECT_EQ("tiny-id", props["Id"].text);
    EXPECT_EQ("i", props["WindowId"].signature);
    EXPECT_EQ(7, props["WindowId"].number);
    EXPECT_EQ("o", props["Menu"].signature);
    EXPECT_EQ("/MenuBar", props["Menu"].text);
    ASSERT_EQ("a(iiay)", props["IconPixmap"].signature);
    // Fatal on failure, because the next line takes element 0.
    ASSERT_EQ(1u, props["IconPixmap"].pixmaps.size());
    const Pixmap &p = props["IconPixmap"].pixmaps[0];
    EXPECT_EQ(2, p.width);
    EXPECT_EQ(2, p.height);
    EXPECT_EQ(std::vector<uint8_t>(kTinyPixels, kTinyPixels + 16), p.argb);
    ASSERT_EQ("(sa(iiay)ss)", props["ToolTip"].signature);
    EXPECT_EQ("tip-icon", props["ToolTip"].toolTip.iconName);
    EXPECT_TRUE(props["ToolTip"].toolTip.pixmaps.empty());
    EXPECT_EQ("tip title", props["ToolTip"].toolTip.title);
    EXPECT_EQ("tip text", props["ToolTip"].toolTip.description);

    BusValue one;
    ASSERT_TRUE(GetProperty(&host_, item->name, kItemPath, kItemInterface, "ToolTip", &one, &error))
        << error;
    EXPECT_EQ("tip title", one.toolTip.title);
    // sd-bus itself answers with the error here, since the item's table has no such property.
    EXPECT_FALSE(GetProperty(&host_, item->name, kItemPath, kItemInterface, "NoSuchProperty", &one,
                             &error))
        << "an unknown property must come back as an error";
}

TEST_F(HostTest, MenuLayoutIsReadToEveryLevel)
{
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    uint32_t revision = 0;
    MenuNode root;
    std::string error;
    // Asks from entry 0 down with depth -1, which in the menu protocol means every level, and with
    // no names, which means every property.
    ASSERT_TRUE(GetMenuLayout(&host_, item->name, 0, -1, {}, &revision, &root, &error)) << error;
    EXPECT_EQ(9u, revision);
    EXPECT_EQ(0, root.id);
    ASSERT_EQ(2u, root.children.size());
    EXPECT_EQ(1, root.children[0].id);
    EXPECT_EQ("one", MenuText(root.children[0], "label"));
    EXPECT_EQ("two", MenuText(root.children[1], "label"));
    // The submenu's child must be there before it is referred to below.
    ASSERT_EQ(1u, root.children[1].children.size());
    const MenuNode &three = root.children[1].children[0];
    EXPECT_EQ(3, three.id);
    EXPECT_EQ("checkmark", MenuText(three, "toggle-type"));
    EXPECT_EQ("i", three.props.at("toggle-state").signature);
    EXPECT_EQ(1, three.props.at("toggle-state").number);
}

TEST_F(HostTest, ItemSignalsAreRecordedWithTheirSender)
{
    TinyItem *item = NewItem("org.kde.StatusNotifierItem-1-1");
    // The match must be in place at the daemon before the signal goes out.
    ASSERT_FALSE(NameOwner(&host_, item->name).empty());
    // A signal carries the sender's unique name even when the item owns a well-known one, so the
    // checks below look for Unique(item).
    ASSERT_GE(sd_bus_emit_signal(item->bus, kItemPath, kItemInterface, "NewToolTip", ""), 0);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return SignalsSince(host_, Unique(item), "NewToolTip", 0) == 1; }));
    EXPECT_EQ(0, SignalsSince(host_, Unique(item), "NewIcon", 0));
    EXPECT_EQ(kItemPath, host_.itemSignals.back().path);
}

TEST_F(HostTest, PumpGivesUpAtItsDeadline)
{
    int64_t start = MonotonicUsec();
    EXPECT_FALSE(PumpUntil(&host_, 200, [] { return false; }));
    int64_t took = MonotonicUsec() - start;
    // The wait may not end early. The upper limit is far above the 200 ms asked for, so that a
    // busy machine does not fail the test.
    EXPECT_GE(took, 200 * 1000);
    EXPECT_LT(took, 5 * 1000 * 1000);
}

TEST(PrivateBusTest, KilledBusClosesItsClientsAndStopRemovesEverything)
{
    PrivateBus bus;
    std::string error;
    ASSERT_TRUE(StartPrivateBus(&bus, &error)) << error;
    EXPECT_EQ("unix:path=" + bus.runtimeDir + "/bus", bus.address);
    // Found at position 0 means that the runtime folder, with the socket in it, lies inside the
    // bus's own folder and goes when that is removed.
    EXPECT_EQ(0u, bus.runtimeDir.find(bus.dir + "/"));
    SniHost host;
    ASSERT_TRUE(ConnectHost(&host, bus.address, &error)) << error;
    EXPECT_FALSE(NameOwner(&host, "org.freedesktop.DBus").empty());

    KillPrivateBus(&bus);
    // sd_bus_is_open gives a positive number while connected, and 0 or a negative error otherwise.
    // The host learns of the end only by processing its connection, hence the pump.
    EXPECT_TRUE(PumpUntil(&host, 5000, [&] { return sd_bus_is_open(host.client) <= 0; }))
        << "the host's connection is still open after its bus was killed";
    DisconnectHost(&host);
    // Copied first, so the check below does not depend on what StopPrivateBus leaves in the
    // structure.
    std::string dir = bus.dir;
    StopPrivateBus(&bus);
    struct stat st;
    EXPECT_NE(0, stat(dir.c_str(), &st)) << dir << " is left behind";
}

TEST(ChildProcessTest, ChildGetsExactlyItsEnvironmentAndItsOutputIsKept)
{
    // The child never talks to this bus; the bus lends its folder for the files that keep the
    // child's output.
    PrivateBus bus;
    std::string error;
    ASSERT_TRUE(StartPrivateBus(&bus, &error)) << error;
    ChildProcess child;
    // One command exercises all that is kept of a child: its environment on stdout, a line on
    // stderr and an exit code that is neither 0 nor 1.
    ASSERT_TRUE(StartChild({"/bin/sh", "-c", "env; echo to-stderr >&2; exit 3"},
                           {"ONLY_THIS=1", "PATH=/usr/bin:/bin"}, bus.dir, &child, &error))
        << error;
    ASSERT_TRUE(WaitChildExit(&child, 10000)) << DescribeStatus(child);
    EXPECT_EQ(3, ExitCode(child));
    std::vector<std::string> lines = SplitLines(ReadTextFile(child.stdoutPath));
    std::sort(lines.begin(), lines.end());
    // sh adds PWD (and may add SHLVL or _) of its own; nothing of ours beyond the two.
    for (const std::string &line : lines)
        EXPECT_TRUE(line == "ONLY_THIS=1" || line == "PATH=/usr/bin:/bin" ||
                    line.compare(0, 4, "PWD=") == 0 || line.compare(0, 6, "SHLVL=") == 0 ||
                    line.compare(0, 2, "_=") == 0)
            << "unexpected variable " << line;
    // The loop above would pass with no output at all; this shows that the variable really
    // arrived.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "ONLY_THIS=1"));
    EXPECT_EQ("to-stderr\n", ReadTextFile(child.stderrPath));
    StopPrivateBus(&bus);
}

// A host reads a watcher's list in any form: a bus name alone, or a name and an object
// path, with "@" between them or not. A bare path names no bus.
TEST(ParseListedItemTest, EveryFormAWatcherUses)
{
    // With ok false the service and path are not compared, so their empty strings promise nothing
    // about what the function leaves in its outputs.
    struct Case {
        const char *entry;
        bool ok;
        const char *service, *path;
    };
    const Case cases[] = {
        {"org.kde.StatusNotifierItem-12-3", true, "org.kde.StatusNotifierItem-12-3", "/StatusNotifierItem"},
        {":1.7", true, ":1.7", "/StatusNotifierItem"},
        {":1.7/StatusNotifierItem", true, ":1.7", "/StatusNotifierItem"},
        {":1.7@/StatusNotifierItem", true, ":1.7", "/StatusNotifierItem"},
        {":1.7/org/ayatana/NotificationItem/x", true, ":1.7", "/org/ayatana/NotificationItem/x"},
        {"org.example.App@/tray", true, "org.example.App", "/tray"},
        {"/StatusNotifierItem", false, "", ""},
        {"@/StatusNotifierItem", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.entry + "\"");
        std::string service, path;
        // An entry without a path gets "/StatusNotifierItem". In ":1.7@/StatusNotifierItem" the
        // "@" belongs to neither part, and "@/StatusNotifierItem" fails because no name is left
        // before it.
        ASSERT_EQ(c.ok, ParseListedItem(c.entry, &service, &path));
        if (c.ok) {
            EXPECT_EQ(c.service, service);
            EXPECT_EQ(c.path, path);
        }
    }
}

// An item that registers its object path is known by its connection's unique name,
// listed in the form the test chose, read back from that entry, and forgotten when its
// connection ends.
class PathRegistrationTest : public HostTest,
                             public ::testing::WithParamInterface<ListFormCase> {};

TEST_P(PathRegistrationTest, IsListedInTheChosenFormAndReadBack)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    host_.listForm = GetParam().form;
    // No well-known name, so the unique name is the only one the watcher can know it by.
    TinyItem *item = NewItem("");
    AsyncCall *reply = Register(item, kItemPath);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return reply->done; }));
    EXPECT_FALSE(reply->isError) << ReplyError(*reply);
    ASSERT_EQ(1u, host_.calls.size());
    const RegisterCall &call = host_.calls[0];
    // The argument is kept as it was sent, while service and path hold what the watcher made of
    // it: the sender's unique name and the path.
    EXPECT_EQ(kItemPath, call.argument);
    EXPECT_EQ(Unique(item), call.service);
    EXPECT_EQ(kItemPath, call.path);

    BusValue list;
    ASSERT_TRUE(GetProperty(&host_, kWatcherName, kWatcherPath, kWatcherName,
                            "RegisteredStatusNotifierItems", &list, &error))
        << error;
    // The shape is what the chosen form puts after the unique name.
    ASSERT_EQ(std::vector<std::string>{Unique(item) + GetParam().shape}, list.texts);
    std::string service, path;
    ASSERT_TRUE(ParseListedItem(list.texts[0], &service, &path));
    PropertyMap props;
    ASSERT_TRUE(GetAllProperties(&host_, service, path, kItemInterface, &props, &error)) << error;
    EXPECT_EQ("tiny-id", props["Id"].text);

    size_t ownersMark = host_.owners.size();
    // Read while the connection still exists; the wait below needs the name after it is closed.
    std::string unique = Unique(item);
    host_.extraBuses.clear();
    item->bus = sd_bus_flush_close_unref(item->bus);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return VanishedSince(host_, unique, ownersMark); }));
    EXPECT_TRUE(host_.registered.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathRegistrationTest, ::testing::ValuesIn(kListForms),
    [](const ::testing::TestParamInfo<ListFormCase> &info) { return info.param.name; });

// A watcher that reads its items itself (as GNOME's shell does) reads each one it took,
// from its own connection, no earlier than asked; one that does not reads none.
TEST_F(HostTest, WatcherReadsEachItemItTookFromItsOwnConnection)
{
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    // Set before the item registers, so that the delay applies to the read this registration
    // causes.
    host_.watcherReadsAfterMs = 200;
    TinyItem *item = NewItem("");
    Register(item, kItemPath);
    // A read is recorded when it is sent and its answeredUsec stays 0 until the answer is in, so
    // both are waited for.
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] {
        return host_.watcherReads.size() == 1 && host_.watcherReads[0].answeredUsec != 0;
    })) << "the watcher did not read the item";
    const WatcherRead &read = host_.watcherReads[0];
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(Unique(item), read.service);
    EXPECT_GE(read.sentUsec - host_.calls[0].atUsec, 200 * 1000);
    // The item noted the sender of its GetAll. It must be the watcher's unique name and no other,
    // which also shows that the host's client connection did not read the item.
    EXPECT_EQ(std::vector<std::string>{NameOwner(&host_, kWatcherName)}, item->readers);

    // A negative delay turns the watcher's reading off.
    host_.watcherReadsAfterMs = -1;
    TinyItem *other = NewItem("");
    AsyncCall *reply = Register(other, kItemPath);
    ASSERT_TRUE(PumpUntil(&host_, 5000, [&] { return reply->done; }));
    // Longer than the 200 ms used above, so a read that still came at the earlier delay would show
    // up in the counts.
    PumpFor(&host_, 300);
    EXPECT_EQ(1u, host_.watcherReads.size());
    EXPECT_TRUE(other->readers.empty());
}

} // namespace
