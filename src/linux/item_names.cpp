#include "item_names.h"

#include <cstdio>

#include "icon_set.h"
#include "resource.h"

// Hosts that sort their items do so by Id (MATE, Cinnamon: lower-cased; xfce4-panel
// saves its list by Id) or by Title (Plasma, locale-aware); both begin with the role's
// place in the add order, so every host that sorts shows the spacer, weekday, month and
// day from left to right, side by side.
static const char *const ITEM_IDS[] = {
    "", "morvaine-1-spacer", "morvaine-2-weekday", "morvaine-3-month", "morvaine-4-day"
};

static const char SPACER_WHAT[] = "the controls are in its menu";

// By the icon groups' order: IDI_WEEKDAY_BASE is Sunday, IDI_MONTH_BASE January.
static const char *const WEEKDAY_NAMES[] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"
};
static const char *const MONTH_NAMES[] = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"
};

const char *ItemId(int role)
{
    return ITEM_IDS[role];
}

// 1st, 2nd, 3rd, 4th ... 11th, 12th, 13th ... 21st, 22nd, 23rd ... 31st.
static const char *OrdinalSuffix(int day)
{
    if (day % 100 / 10 == 1)
        return "th";
    switch (day % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    }
    return "th";
}

// The part of the date group imageId shows; "" for a group outside the date's (the
// name then says nothing rather than something wrong).
static void DatePartInWords(int role, int32_t imageId, char (&buffer)[ITEM_NAME_SIZE])
{
    buffer[0] = '\0';
    switch (role) {
    case ICON_WEEKDAY:
        if (imageId >= IDI_WEEKDAY_BASE && imageId < IDI_WEEKDAY_BASE + 7)
            snprintf(buffer, sizeof buffer, "%s", WEEKDAY_NAMES[imageId - IDI_WEEKDAY_BASE]);
        break;
    case ICON_MONTH:
        if (imageId >= IDI_MONTH_BASE && imageId < IDI_MONTH_BASE + 12)
            snprintf(buffer, sizeof buffer, "%s", MONTH_NAMES[imageId - IDI_MONTH_BASE]);
        break;
    case ICON_DAY:
        if (imageId > IDI_DAY_BASE && imageId <= IDI_DAY_BASE + 31) {
            int day = imageId - IDI_DAY_BASE;
            snprintf(buffer, sizeof buffer, "%d%s", day, OrdinalSuffix(day));
        }
        break;
    }
}

const char *ItemAccessibleName(int role, int32_t imageId, char (&buffer)[ITEM_NAME_SIZE])
{
    if (role == ICON_SPACER)
        snprintf(buffer, sizeof buffer, "Morvaine, %s", SPACER_WHAT);
    else
        DatePartInWords(role, imageId, buffer);
    return buffer;
}

const char *ItemTitle(int role, int32_t imageId, bool plain, char (&buffer)[ITEM_NAME_SIZE])
{
    if (plain)
        return ItemAccessibleName(role, imageId, buffer);
    char words[ITEM_NAME_SIZE];
    if (role == ICON_SPACER)
        snprintf(words, sizeof words, "%s", SPACER_WHAT);
    else
        DatePartInWords(role, imageId, words);
    // Every name is far shorter than the room left after the sort part.
    snprintf(buffer, sizeof buffer, "Morvaine %d: %.40s", role, words);
    return buffer;
}
