// The loop's milliseconds of the monotonic clock, against the kernel's own reading:
// every wait the registration measures with them (a new host's signals, the quiet
// that resets its count) is as long as the clock says, to the millisecond.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "event_loop.h"

namespace {

int64_t KernelMonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Read between two readings of the kernel's clock, over a second and a half in
// uneven steps, so that every part of a second comes up.
TEST(MonotonicClock, ReadsTheKernelsClockInMilliseconds)
{
    int64_t first = KernelMonotonicMs();
    uint64_t firstOwn = MonotonicMs();
    for (int i = 0; i < 60; i++) {
        int64_t before = KernelMonotonicMs();
        int64_t own = int64_t(MonotonicMs());
        int64_t after = KernelMonotonicMs();
        EXPECT_LE(before, own) << "step " << i;
        EXPECT_GE(after, own) << "step " << i;
        usleep(17000 + 1000 * (i % 7));
    }
    int64_t kernelSpan = KernelMonotonicMs() - first;
    int64_t ownSpan = int64_t(MonotonicMs() - firstOwn);
    EXPECT_NEAR(kernelSpan, ownSpan, 2);
}

} // namespace
