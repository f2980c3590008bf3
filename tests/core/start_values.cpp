// The values the core starts with, read first thing in the test program, before any
// fixture has reset them: a variable given a wrong initial value is seen only here.
#include <gtest/gtest.h>

#include <cstring>

#include "calendar.h"
#include "clock.h"
#include "quote.h"
#include "rollover.h"

namespace {

struct StartValues {
    int32_t weekdayIconId, dayIconId, monthIconId;
    int nearMidnight;
    unsigned char quoteUsed[QUOTE_COUNT];
    struct tm localTime;
    ClockFunction clock;
    LocalTimeFunction toLocal;
    MakeTimeFunction fromLocal;
};

StartValues g_startValues;

TEST(StartValues, TheCoreStartsWithNoDateAndNoQuotationShown)
{
    const StartValues &v = g_startValues;
    EXPECT_EQ(0, v.weekdayIconId);
    EXPECT_EQ(0, v.dayIconId);
    EXPECT_EQ(0, v.monthIconId);
    EXPECT_EQ(0, v.nearMidnight);
    for (int k = 1; k <= QUOTE_COUNT; k++)
        EXPECT_EQ(0, v.quoteUsed[k - 1]) << "quotation " << k;
    // Thursday 1 January 1970 until the first reading: a valid date, never garbage.
    EXPECT_EQ(4, v.localTime.tm_wday);
    EXPECT_EQ(1, v.localTime.tm_mday);
    EXPECT_EQ(0, v.localTime.tm_mon);
    EXPECT_EQ(70, v.localTime.tm_year);
    EXPECT_EQ(0, v.localTime.tm_hour);
    EXPECT_EQ(StandardClock, v.clock);
    EXPECT_EQ(StandardLocalTime, v.toLocal);
    EXPECT_EQ(StandardMakeTime, v.fromLocal);
}

} // namespace

int main(int argc, char **argv)
{
    g_startValues.weekdayIconId = g_weekdayIconId;
    g_startValues.dayIconId = g_dayIconId;
    g_startValues.monthIconId = g_monthIconId;
    g_startValues.nearMidnight = g_nearMidnight;
    memcpy(g_startValues.quoteUsed, g_quoteUsed, sizeof g_quoteUsed);
    g_startValues.localTime = g_localTime;
    g_startValues.clock = g_readClock;
    g_startValues.toLocal = g_toLocalTime;
    g_startValues.fromLocal = g_fromLocalTime;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
