/*
 * Checks how quotations are drawn, searched for and marked as shown. The draw depends on the fake
 * clock, so the tests choose a second to get a known start; the search then moves on from that
 * start past quotations already flagged in g_quoteUsed. The fixture clears those flags before each
 * test, and the helpers here set or count them directly.
 */
#include <climits>
#include <set>
#include <vector>

#include "core_fixture.h"
#include "quote.h"

namespace {

int FlagsSet()
{
    // The sum is a count only because a flag is either 0 or 1.
    int n = 0;
    for (unsigned char f : g_quoteUsed)
        n += f;
    return n;
}

void MarkShown(std::initializer_list<int> quotations)
{
    for (int k : quotations)
        g_quoteUsed[k - 1] = 1;
}

// The first clock second, from 1,000,000 on, whose draw gives the wanted start.
time_t SecondThatDraws(int wanted)
{
    // On success g_fakeNow stays at the second found, so a pick made right afterwards starts from
    // the wanted number. The loop only draws; it picks nothing.
    for (time_t t = 1000000; t < 1000000 + 100000; t++) {
        g_fakeNow = t;
        if (DrawQuoteIndex() == wanted)
            return t;
    }
    ADD_FAILURE() << "no second draws " << wanted;
    return 0;
}

TEST_F(CoreTest, DrawsCoverOneToThirtySevenAndNothingElse)
{
    std::set<int> seen;
    for (time_t t = 0; t < 20000; t++) {
        g_fakeNow = t;
        int r = DrawQuoteIndex();
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 37);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 37u);
}

TEST_F(CoreTest, DrawIsReseededFromTheClockEveryTime)
{
    g_fakeNow = 1234567;
    int first = DrawQuoteIndex();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(DrawQuoteIndex(), first);
}

TEST_F(CoreTest, ACycleShowsEachQuotationOnceThenStartsAgain)
{
    // Once with a new second for every pick, once with all picks in the same second.
    for (int step : {1, 0}) {
        // The first pass ends with one flag set, which would spoil the second pass's count.
        ResetQuoteRotation();
        g_fakeNow = 5000000;
        std::set<int> shown;
        for (int i = 0; i < QUOTE_COUNT; i++) {
            int k = PickQuote();
            ASSERT_GE(k, 1);
            ASSERT_LE(k, QUOTE_COUNT);
            EXPECT_TRUE(shown.insert(k).second) << "quotation " << k << " twice, step " << step;
            // With step 0 the clock stands still and each pick draws the same start, so only the
            // search can bring a new quotation.
            g_fakeNow += step;
        }
        EXPECT_EQ(FlagsSet(), QUOTE_COUNT);
        // With all flags set, this pick has to clear them and begin a new cycle. Its start is a
        // draw, hence at most 37, and its own flag is the only one left.
        int next = PickQuote();
        EXPECT_GE(next, 1);
        EXPECT_LE(next, 37);
        EXPECT_EQ(FlagsSet(), 1);
        EXPECT_EQ(g_quoteUsed[next - 1], 1);
    }
}

TEST_F(CoreTest, PicksInOneSecondRunOnFromTheDrawnStart)
{
    // The clock stays put, so all three picks draw 5: the second finds 5 taken and gives 6, the
    // third passes 5 and 6 and gives 7.
    g_fakeNow = SecondThatDraws(5);
    EXPECT_EQ(PickQuote(), 5);
    EXPECT_EQ(PickQuote(), 6);
    EXPECT_EQ(PickQuote(), 7);
}

TEST_F(CoreTest, NewCycleTakesTheStartDrawnInTheSameSecond)
{
    time_t t = SecondThatDraws(12);
    for (int k = 1; k <= QUOTE_COUNT; k++)
        g_quoteUsed[k - 1] = 1;
    g_fakeNow = t;
    EXPECT_EQ(PickQuote(), 12);
    EXPECT_EQ(FlagsSet(), 1);
}

// Quotations count from 1, which leaves 0 free as the expected answer when none is left.
struct SearchCase {
    std::vector<int> shown;
    int start;
    int expected;
};

class FindUnusedQuoteTest : public CoreTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindUnusedQuoteTest, FindsTheFirstNotShownAtOrAfterStartWrapping)
{
    const SearchCase &c = GetParam();
    for (int k : c.shown)
        MarkShown({k});
    EXPECT_EQ(FindUnusedQuote(c.start), c.expected);
}

std::vector<int> AllBut(std::initializer_list<int> left)
{
    std::vector<int> v;
    for (int k = 1; k <= QUOTE_COUNT; k++)
        if (std::find(left.begin(), left.end(), k) == left.end())
            v.push_back(k);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, FindUnusedQuoteTest, ::testing::Values(
    SearchCase{{}, 1, 1},
    SearchCase{{}, 37, 37},
    SearchCase{{5, 6}, 5, 7},
    SearchCase{{37, 38}, 37, 1},                 // wraps past 38 to the lowest free
    SearchCase{{1, 2, 3, 37, 38}, 37, 4},
    SearchCase{AllBut({38}), 1, 38},             // only 38 left: reached from any start
    SearchCase{AllBut({38}), 37, 38},
    SearchCase{AllBut({2}), 3, 2},               // last one left lies before the start
    SearchCase{AllBut({}), 20, 0},               // all shown
    SearchCase{{}, 38, 38},
    SearchCase{{38}, 38, 1},
    // No caller passes a start below 1; such a start searches from 1, never before
    // the first flag.
    SearchCase{{1}, 0, 2},
    SearchCase{{1, 2}, -1, 3},
    SearchCase{AllBut({38}), INT_MIN, 38},
    SearchCase{AllBut({}), 0, 0}));

} // namespace
