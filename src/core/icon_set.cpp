/*
 * Maps icon roles to picture and string identifiers and steps retry delays, keeping no state of
 * its own.
 */
#include "icon_set.h"

#include "calendar.h"
#include "resource.h"

int32_t IconImageId(int role)
{
    switch (role) {
    case ICON_SPACER:
        return IDI_BLANK;
    case ICON_WEEKDAY:
        return g_weekdayIconId;
    case ICON_MONTH:
        return g_monthIconId;
    }
    return g_dayIconId;
}

int32_t QuoteLineId(int quote, int role)
{
    // Quotation 2 on the month icon gives 60000 + 20 + 1 = 60021.
    return IDS_QUOTE_BASE + 10 * quote + (role - ICON_WEEKDAY);
}

uint32_t NextRetryDelayMs(uint32_t lastDelayMs)
{
    if (lastDelayMs == 0)
        return RETRY_FIRST_MS;
    // Compared before doubling, so 16000 gives 30000 rather than 32000 and no input overflows.
    if (lastDelayMs >= RETRY_LONGEST_MS / 2)
        return RETRY_LONGEST_MS;
    return lastDelayMs * 2;
}
