/*
 * Maps an icon group's id to its short text by range, then has that text drawn at the requested
 * size; the spacer skips the text.
 */
#include "tray_pictures.h"

#include "glyphs.h"
#include "resource.h"

std::string TrayText(int groupId) {
    // At this size March and May both read "Ma"; July keeps its three letters, June
    // does not.
    static const char *const weekdays[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    static const char *const months[12] = {"Ja", "Fe", "Ma", "Ap", "Ma", "Ju",
                                           "Jul", "Au", "Se", "Oc", "No", "De"};
    if (groupId >= IDI_WEEKDAY_BASE && groupId < IDI_WEEKDAY_BASE + 7) return weekdays[groupId - IDI_WEEKDAY_BASE];
    if (groupId >= IDI_MONTH_BASE && groupId < IDI_MONTH_BASE + 12) return months[groupId - IDI_MONTH_BASE];
    // Days count from 1, so IDI_DAY_BASE + 19 gives "19" and the base itself is no day.
    if (groupId > IDI_DAY_BASE && groupId <= IDI_DAY_BASE + 31) return std::to_string(groupId - IDI_DAY_BASE);
    return "";
}

bool PanelPicture(int groupId, int size, Image *out) {
    if (groupId == IDI_BLANK) {
        *out = BlankImage(size, size);
        return true;
    }
    const std::string text = TrayText(groupId);
    // Empty text marks an id outside the three ranges: DatePicture is not called and *out stays
    // untouched.
    return !text.empty() && DatePicture(size, text, out);
}
