/* Drives the native program's items over the session bus as a panel would, fast
 * enough for thousands of calls (a busctl or gdbus process per call would measure
 * process start-up instead of the program):
 *
 *   busload PID activate N    N calls of Activate(0, 0) on the day item
 *   busload PID regroup N     N Regroups: Event(3, "clicked") on the weekday item's
 *                             menu, each followed by a wait until the watcher lists
 *                             a whole new set of items (their names change)
 *
 * Items are found by their Id among the watcher's items whose connection is the
 * program's (process PID): each item registers by its object path from a
 * connection of its own, with no well-known name.
 * Prints one line "<command> calls=N seconds=S" and exits 0, or a reason and 1. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <systemd/sd-bus.h>

#define WATCHER "org.kde.StatusNotifierWatcher"

static sd_bus *bus;
static pid_t program_pid;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static char **registered(void);
static void free_strv(char **v);

/* The bus name of the program's item whose Id is id, copied into out: the item's
 * connection, as the watcher lists it (an entry may carry the object path after the
 * bus name), when it runs in the program's process. */
static int find_item(const char *id, char *out, size_t size)
{
    char **items = registered();
    int found = 0;
    for (char **n = items; n && *n && !found; n++) {
        char name[128];
        snprintf(name, sizeof name, "%.*s", (int)strcspn(*n, "/@"), *n);
        char *got = NULL;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_creds *creds = NULL;
        pid_t pid = 0;
        if (sd_bus_get_name_creds(bus, name, SD_BUS_CREDS_PID, &creds) >= 0)
            sd_bus_creds_get_pid(creds, &pid);
        sd_bus_creds_unref(creds);
        if (pid == program_pid &&
            sd_bus_get_property_string(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       "Id", &err, &got) >= 0 && strcmp(got, id) == 0) {
            snprintf(out, size, "%s", name);
            found = 1;
        }
        free(got);
        sd_bus_error_free(&err);
    }
    free_strv(items);
    return found;
}

/* The watcher's list of items (a NULL-terminated vector the caller frees). */
static char **registered(void)
{
    char **items = NULL;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_strv(bus, WATCHER, "/StatusNotifierWatcher", WATCHER,
                                 "RegisteredStatusNotifierItems", &err, &items) < 0)
        items = NULL;
    sd_bus_error_free(&err);
    return items;
}

static void free_strv(char **v)
{
    for (char **p = v; p && *p; p++)
        free(*p);
    free(v);
}

static int count(char **v)
{
    int n = 0;
    while (v && v[n])
        n++;
    return n;
}

/* True when no entry of now_items names an item of before (an entry may carry the
 * object path after the bus name). */
static int all_new(char **before, char **now_items)
{
    for (char **a = now_items; a && *a; a++)
        for (char **b = before; b && *b; b++)
            if (strncmp(*a, *b, strcspn(*b, "/")) == 0 && strcspn(*a, "/") == strcspn(*b, "/"))
                return 0;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[2], "activate") && strcmp(argv[2], "regroup"))) {
        fprintf(stderr, "usage: busload PID activate|regroup N\n");
        return 2;
    }
    long n = strtol(argv[3], NULL, 10);
    program_pid = (pid_t)strtol(argv[1], NULL, 10);
    if (sd_bus_open_user(&bus) < 0) {
        fprintf(stderr, "busload: no session bus\n");
        return 1;
    }
    char name[128];
    double t0 = now();
    if (strcmp(argv[2], "activate") == 0) {
        if (!find_item("morvaine-4-day", name, sizeof name)) {
            fprintf(stderr, "busload: no day item\n");
            return 1;
        }
        for (long i = 0; i < n; i++) {
            sd_bus_error err = SD_BUS_ERROR_NULL;
            int r = sd_bus_call_method(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       "Activate", &err, NULL, "ii", 0, 0);
            if (r < 0) {
                fprintf(stderr, "busload: Activate %ld failed: %s\n", i, err.message ? err.message : "");
                return 1;
            }
            sd_bus_error_free(&err);
        }
    } else {
        for (long i = 0; i < n; i++) {
            char **before = registered();
            int items = count(before);
            if (items == 0 || !find_item("morvaine-2-weekday", name, sizeof name)) {
                fprintf(stderr, "busload: no weekday item before Regroup %ld\n", i);
                return 1;
            }
            sd_bus_error err = SD_BUS_ERROR_NULL;
            int r = sd_bus_call_method(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event", &err, NULL,
                                       "isvu", 3, "clicked", "i", 0, (unsigned)time(NULL));
            if (r < 0) {
                fprintf(stderr, "busload: Event %ld failed: %s\n", i, err.message ? err.message : "");
                return 1;
            }
            sd_bus_error_free(&err);
            double deadline = now() + 10;
            for (;;) {
                char **after = registered();
                int done = count(after) == items && all_new(before, after);
                free_strv(after);
                if (done)
                    break;
                if (now() > deadline) {
                    fprintf(stderr, "busload: Regroup %ld: the items did not come back within 10 s\n", i);
                    return 1;
                }
                struct timespec pause = {0, 500000};
                nanosleep(&pause, NULL);
            }
            free_strv(before);
        }
    }
    printf("%s calls=%ld seconds=%.3f\n", argv[2], n, now() - t0);
    sd_bus_unref(bus);
    return 0;
}
