// The Windows test double: each service behaves as the Win32 documentation describes
// it, as far as Morvaine uses it, and records what it was asked.
#include "win_double.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>

#include "double_resources.h"

namespace {

// Entries stay in the map after DestroyIcon with alive false, so a second destroy can be told from
// a handle that was never loaded.
struct IconHandle {
    int resourceId;
    bool alive;
};

// Destroyed windows keep their entry too, with alive false, so tests can still read the result and
// the count of WM_DESTROY messages afterwards. checks holds button states by control id; a button
// missing from it counts as unchecked.
struct Window {
    DLGPROC proc;
    bool alive;
    bool visible;
    bool modal;
    bool ended;
    INT_PTR result;
    INT_PTR initResult;
    int destroyMessages;
    std::map<int, UINT> checks;
};

// How many calls of a function go through before it fails, and how many then fail.
struct Failures {
    // A negative count fails without end, since CrtCallFails only counts down positive values.
    int calls;
    int after;
};

// The double's state apart from the resource table and the string overrides; a new field needs
// only a default here, since DoubleReset assigns a fresh State.
struct State {
    std::vector<std::string> calls;
    std::vector<std::string> violations;
    std::vector<TrayEntry> tray;
    std::vector<ShellCall> shellCalls;
    std::map<HICON, IconHandle> icons;
    int iconsLoaded = 0;
    int iconsDestroyed = 0;
    std::vector<TimerCall> timerCalls;
    std::map<std::pair<HWND, UINT_PTR>, UINT> timers;
    std::map<HWND, Window> windows;
    HWND lastDialog = NULL;
    HWND foreground = NULL;
    std::deque<MSG> queue;
    // Set until GetMessageA hands out WM_QUIT; quitPosted stays set after that, so a test can ask
    // later whether a quit was ever requested.
    bool quitPending = false;
    bool quitPosted = false;
    int quitCode = 0;
    std::deque<std::function<void()>> script;
    bool starved = false;
    std::string commandLine;
    std::vector<char> commandLineBuffer;
    bool leadBytes932 = false;
    std::map<std::string, UINT> registeredMessages;
    int shellBusyCalls = 0;
    int shellCallsBeforeBusy = 0;
    bool failDialogCreation = false;
    bool crtLoaded = false;
    std::map<std::string, FARPROC> crtExports;
    int64_t crtNow = 0;
    std::map<std::string, Failures> crtFailures;
    uintptr_t nextHandle = 0x10000;
};

State g_double;
ResourceTable g_resources;
std::map<UINT, std::string> g_stringOverrides;

HINSTANCE const MODULE = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
HMODULE const CRT_MODULE = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x77C00000));

void Record(const std::string &call)
{
    g_double.calls.push_back(call);
}

void Violation(const std::string &what)
{
    g_double.violations.push_back(what);
}

// Windows and icons draw on the same counter, so their handles differ from one another until a
// reset; the first one is 0x10010. A handle kept across DoubleReset can match a new one.
template <typename Handle>
Handle NewHandle()
{
    g_double.nextHandle += 0x10;
    return reinterpret_cast<Handle>(g_double.nextHandle);
}

Window *FindWindow(HWND window)
{
    auto found = g_double.windows.find(window);
    return found == g_double.windows.end() ? nullptr : &found->second;
}

// For the Win32 calls that need a live window: a dead or unknown handle is logged as a violation
// under the caller's name, and the caller returns its failure value.
Window *LiveWindow(HWND window, const char *caller)
{
    Window *w = FindWindow(window);
    if (w == nullptr || !w->alive) {
        Violation(std::string(caller) + " on a window that does not exist");
        return nullptr;
    }
    return w;
}

const char *ActionName(DWORD action)
{
    switch (action) {
    case NIM_ADD:
        return "NIM_ADD";
    case NIM_MODIFY:
        return "NIM_MODIFY";
    case NIM_DELETE:
        return "NIM_DELETE";
    }
    return "NIM_?";
}

std::vector<TrayEntry>::iterator FindTray(HWND window, UINT id)
{
    return std::find_if(g_double.tray.begin(), g_double.tray.end(),
                        [&](const TrayEntry &e) { return e.window == window && e.id == id; });
}

// The image that the shell copies from a handle: the handle must still be alive.
int ImageOf(HICON icon)
{
    if (icon == NULL)
        return 0;
    auto found = g_double.icons.find(icon);
    if (found == g_double.icons.end() || !found->second.alive) {
        Violation("Shell_NotifyIconA given an icon handle that is not alive");
        return -1;
    }
    // The tray keeps this resource id and not the handle, so the program may destroy its icon
    // after the call without changing the entry.
    return found->second.resourceId;
}

// The tip as the shell reads it: at most 64 characters, up to the first NUL.
std::string TipOf(const NOTIFYICONDATAA *data)
{
    // szTip holds 64 bytes, so 63 characters and a NUL fit. strnlen returns 64 when no NUL is
    // found and does not read past the array.
    size_t length = strnlen(data->szTip, sizeof data->szTip);
    if (length == sizeof data->szTip)
        Violation("Shell_NotifyIconA tip without a terminating NUL");
    return std::string(data->szTip, length);
}

// The single way into a dialog procedure. A destroyed or unknown window, or a null handle, gets 0
// without a violation, so a message still queued for a dead window is dropped. The procedure may
// open or destroy windows; w is not used after the call.
INT_PTR CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(window);
    if (w == nullptr || !w->alive || w->proc == nullptr)
        return 0;
    return w->proc(window, message, wParam, lParam);
}

// Shared by the modal and modeless calls. The window is registered and alive before WM_INITDIALOG
// is sent, because the procedure may already call ShowWindow, SetTimer or EndDialog on it, and
// LiveWindow would reject an unknown handle.
HWND MakeDialog(LPCSTR templateName, DLGPROC proc, bool modal)
{
    if (!IS_INTRESOURCE(templateName))
        Violation("dialog template named by a string");
    if (g_double.failDialogCreation)
        return NULL;
    HWND window = NewHandle<HWND>();
    Window w = {};
    w.proc = proc;
    w.alive = true;
    w.modal = modal;
    g_double.windows[window] = w;
    g_double.lastDialog = window;
    // The template has no WS_VISIBLE: the dialog is hidden while it initialises.
    INT_PTR init = CallProc(window, WM_INITDIALOG, 0, 0);
    g_double.windows[window].initResult = init;
    return window;
}

// WM_DESTROY is sent while the window still counts as alive, so the procedure can stop its timers
// and remove its tray icon without a violation. Timers it leaves armed are dropped afterwards. The
// window must already be in the map.
void SendDestroy(HWND window)
{
    Window *w = FindWindow(window);
    w->destroyMessages++;
    CallProc(window, WM_DESTROY, 0, 0);
    w = FindWindow(window);
    w->alive = false;
    w->visible = false;
    // Timer keys sort by window first, so the range from id 0 to the largest UINT_PTR covers the
    // timers of this window and no others.
    g_double.timers.erase(g_double.timers.lower_bound({ window, 0 }),
                          g_double.timers.upper_bound({ window, ~(UINT_PTR)0 }));
}

// Runs the next script step; false when there is none left.
bool RunScriptStep()
{
    if (g_double.script.empty()) {
        g_double.starved = true;
        return false;
    }
    // Copied and removed before it runs, because the step may call DoubleScript and replace the
    // queue that held it.
    std::function<void()> step = g_double.script.front();
    g_double.script.pop_front();
    step();
    return true;
}

// ---- msvcrt.dll's 64-bit time functions ----

// The last instant that _localtime64 and _mktime64 take: 23:59:59, 31 December 3000, UTC.
const int64_t CRT_LAST_INSTANT = 32535215999LL;

// Whether this call of the named function fails, by the count DoubleCrtFails set.
bool CrtCallFails(const char *name)
{
    auto found = g_double.crtFailures.find(name);
    if (found == g_double.crtFailures.end())
        return false;
    Failures &f = found->second;
    // The calls let through are used up first. With calls 2 and after 1, the first call succeeds,
    // the second and third fail, and the fourth succeeds again.
    if (f.after > 0) {
        f.after--;
        return false;
    }
    if (f.calls == 0)
        return false;
    if (f.calls > 0)
        f.calls--;
    return true;
}

int64_t WINAPIV CrtTime64(int64_t *now)
{
    // A forced failure is written through the pointer as well as returned, so a caller that reads
    // only one of them still sees -1.
    int64_t t = CrtCallFails("_time64") ? -1 : g_double.crtNow;
    if (now != nullptr)
        *now = t;
    return t;
}

struct tm *WINAPIV CrtLocalTime64(const int64_t *t)
{
    static struct tm local; // the DLL keeps one per thread
    if (CrtCallFails("_localtime64") || *t < 0 || *t > CRT_LAST_INSTANT)
        return nullptr;
    // Shifting the instant by the fixed zone and then reading it as UTC gives local fields without
    // consulting the time zone of the machine that runs the tests.
    time_t shifted = (time_t)(*t + DOUBLE_CRT_ZONE_SECONDS);
    gmtime_r(&shifted, &local);
    local.tm_isdst = 0;
    return &local;
}

int64_t WINAPIV CrtMakeTime64(struct tm *local)
{
    if (CrtCallFails("_mktime64"))
        return -1;
    // timegm normalises the fields as mktime does, in UTC; the zone is a fixed offset.
    struct tm fields = *local;
    // timegm works on the copy, so the caller's struct is untouched when the instant is out of
    // range. It also carries overflowing fields: 32 January becomes 1 February, and the caller
    // gets that back on success.
    int64_t t = (int64_t)timegm(&fields) - DOUBLE_CRT_ZONE_SECONDS;
    if (t < 0 || t > CRT_LAST_INSTANT)
        return -1;
    fields.tm_isdst = 0;
    *local = fields;
    return t;
}

template <typename Function>
FARPROC AsFarProc(Function f)
{
    // Through the type that stands for "any function", as GetProcAddress's callers do.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

} // namespace

// Returns the double to its defaults but keeps the loaded resource table, so one
// DoubleUseResources can serve many tests. Handle numbering restarts as well.
void DoubleReset()
{
    g_double = State();
    g_stringOverrides.clear();
    DoubleSetCommandLine("");
}

bool DoubleUseResources(const char *resPath)
{
    return ReadResourceTable(resPath, &g_resources);
}

void DoubleSetString(UINT id, const std::string &text)
{
    g_stringOverrides[id] = text;
}

// Overrides win over the compiled resources, even an override with empty text. Null means neither
// has the id. LoadStringA uses the same lookup, so tests and program see the same text.
const std::string *DoubleString(UINT id)
{
    auto over = g_stringOverrides.find(id);
    if (over != g_stringOverrides.end())
        return &over->second;
    auto found = g_resources.strings.find(id);
    return found == g_resources.strings.end() ? nullptr : &found->second;
}

HINSTANCE DoubleModule()
{
    return MODULE;
}

const std::vector<std::string> &DoubleCalls()
{
    return g_double.calls;
}

// Keeps the order of the log. Matching is by plain prefix, so "LoadStringA 10" also selects
// "LoadStringA 101".
std::vector<std::string> DoubleCallsOf(const std::vector<std::string> &prefixes)
{
    std::vector<std::string> out;
    for (const std::string &call : g_double.calls)
        for (const std::string &prefix : prefixes)
            if (call.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(call);
                break;
            }
    return out;
}

// Clears the three logs only. Violations, tray, timers and windows stay, so a test can drop the
// setup calls and look at the next step alone.
void DoubleClearCalls()
{
    g_double.calls.clear();
    g_double.shellCalls.clear();
    g_double.timerCalls.clear();
}

const std::vector<std::string> &DoubleViolations()
{
    return g_double.violations;
}

const std::vector<TrayEntry> &DoubleTray()
{
    return g_double.tray;
}

const TrayEntry *DoubleTrayIcon(HWND window, UINT id)
{
    auto found = FindTray(window, id);
    return found == g_double.tray.end() ? nullptr : &*found;
}

const std::vector<ShellCall> &DoubleShellCalls()
{
    return g_double.shellCalls;
}

void DoubleLoseTray()
{
    g_double.tray.clear();
}

// With calls 2 and after 1, the next Shell_NotifyIconA goes through, two return FALSE, and the one
// after works again. With negative calls the shell stays busy until this is called again or the
// double is reset.
void DoubleShellBusy(int calls, int after)
{
    g_double.shellBusyCalls = calls;
    g_double.shellCallsBeforeBusy = after;
}

void DoubleFailDialogCreation(bool fail)
{
    g_double.failDialogCreation = fail;
}

void DoubleLoadCrt(bool loaded)
{
    g_double.crtLoaded = loaded;
}

// GetProcAddress finds only names set here. A test can pass DoubleCrtFunction's result for a
// working export, pass another function to replace it, or leave a name out to play a DLL without
// it.
void DoubleSetCrtExport(const std::string &name, FARPROC function)
{
    g_double.crtExports[name] = function;
}

FARPROC DoubleCrtFunction(const std::string &name)
{
    if (name == "_time64")
        return AsFarProc(CrtTime64);
    if (name == "_localtime64")
        return AsFarProc(CrtLocalTime64);
    if (name == "_mktime64")
        return AsFarProc(CrtMakeTime64);
    return nullptr;
}

void DoubleSetCrtClock(int64_t now)
{
    g_double.crtNow = now;
}

// Takes local clock fields and returns the instant in UTC seconds, the inverse of CrtLocalTime64.
// struct tm counts years from 1900 and months from 0, so January 2000 is stored as year 100, month
// 0.
int64_t DoubleCrtInstant(int year, int month, int day, int hour, int minute, int second)
{
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return (int64_t)timegm(&fields) - DOUBLE_CRT_ZONE_SECONDS;
}

void DoubleCrtFails(const std::string &name, int calls, int after)
{
    g_double.crtFailures[name] = { calls, after };
}

int DoubleIconsLoaded()
{
    return g_double.iconsLoaded;
}

int DoubleIconsDestroyed()
{
    return g_double.iconsDestroyed;
}

int DoubleIconsAlive()
{
    return g_double.iconsLoaded - g_double.iconsDestroyed;
}

const std::vector<TimerCall> &DoubleTimerCalls()
{
    return g_double.timerCalls;
}

UINT DoubleTimerInterval(HWND window, UINT_PTR id)
{
    auto found = g_double.timers.find({ window, id });
    return found == g_double.timers.end() ? 0 : found->second;
}

// Calls the procedure at once instead of queueing WM_TIMER, and leaves the timer armed, since a
// Windows timer repeats until killed.
bool DoubleFireTimer(HWND window, UINT_PTR id)
{
    if (DoubleTimerInterval(window, id) == 0)
        return false;
    CallProc(window, WM_TIMER, id, 0);
    return true;
}

HWND DoubleOpenDialog(DLGPROC proc)
{
    return MakeDialog(MAKEINTRESOURCEA(103), proc, false);
}

INT_PTR DoubleInitResult(HWND dialog)
{
    Window *w = FindWindow(dialog);
    return w == nullptr ? 0 : w->initResult;
}

INT_PTR DoubleSend(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CallProc(dialog, message, wParam, lParam);
}

void DoublePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    g_double.queue.push_back(msg);
}

HWND DoubleLastDialog()
{
    return g_double.lastDialog;
}

bool DoubleWindowAlive(HWND window)
{
    Window *w = FindWindow(window);
    return w != nullptr && w->alive;
}

bool DoubleWindowVisible(HWND window)
{
    Window *w = FindWindow(window);
    return w != nullptr && w->alive && w->visible;
}

bool DoubleDialogEnded(HWND window)
{
    Window *w = FindWindow(window);
    return w != nullptr && w->ended;
}

INT_PTR DoubleDialogResult(HWND window)
{
    Window *w = FindWindow(window);
    return w == nullptr ? 0 : w->result;
}

int DoubleDestroyMessages(HWND window)
{
    Window *w = FindWindow(window);
    return w == nullptr ? 0 : w->destroyMessages;
}

bool DoubleQuitPosted()
{
    return g_double.quitPosted;
}

int DoubleQuitCode()
{
    return g_double.quitCode;
}

// Plays the user's click: changes the state that IsDlgButtonChecked reads without recording a
// CheckDlgButton call.
void DoubleSetCheck(HWND dialog, int button, UINT state)
{
    Window *w = FindWindow(dialog);
    if (w != nullptr)
        w->checks[button] = state;
}

// Steps run one at a time, and only when the message queue is empty and no quit is pending, so
// each sees the effects of the one before it. New steps replace those left over.
void DoubleScript(const std::vector<std::function<void()>> &steps)
{
    g_double.script.assign(steps.begin(), steps.end());
}

bool DoubleLoopStarved()
{
    return g_double.starved;
}

void DoubleSetCommandLine(const std::string &commandLine)
{
    g_double.commandLine = commandLine;
}

void DoubleUseLeadBytes932(bool on)
{
    g_double.leadBytes932 = on;
}

// ---- KERNEL32 ----

LPSTR WINAPI GetCommandLineA()
{
    Record("GetCommandLineA");
    // A fresh copy whose end is the end of the allocation, so that a read past the
    // NUL is caught by the address sanitizer.
    g_double.commandLineBuffer.assign(g_double.commandLine.begin(), g_double.commandLine.end());
    g_double.commandLineBuffer.push_back('\0');
    g_double.commandLineBuffer.shrink_to_fit();
    // The buffer belongs to g_double, so the pointer does not outlive DoubleReset, and a later
    // call may move it.
    return g_double.commandLineBuffer.data();
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    Record(std::string("GetModuleHandleA ") + (moduleName == nullptr ? "NULL" : moduleName));
    if (moduleName == nullptr)
        return MODULE;
    // Module names are matched without regard to case.
    std::string name(moduleName);
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    if (name == "msvcrt.dll" || name == "msvcrt")
        return g_double.crtLoaded ? CRT_MODULE : NULL;
    return NULL;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    // An ordinal arrives as a small number in the pointer, so it must not be read as text; "#" is
    // logged in its place.
    Record(std::string("GetProcAddress ") + (IS_INTRESOURCE(procName) ? "#" : procName));
    if (module != CRT_MODULE || !g_double.crtLoaded) {
        Violation("GetProcAddress on a module that is not loaded");
        return nullptr;
    }
    if (IS_INTRESOURCE(procName))
        return nullptr;
    auto found = g_double.crtExports.find(procName);
    return found == g_double.crtExports.end() ? nullptr : found->second;
}

BOOL WINAPI IsDBCSLeadByte(BYTE testChar)
{
    if (!g_double.leadBytes932)
        return FALSE;
    // The lead byte ranges of code page 932: 0x83 starts a two-byte character, while 0xB1 is a
    // character on its own.
    return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
}

// ---- USER32: resources ----

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT load)
{
    int id = IS_INTRESOURCE(name) ? (int)(UINT_PTR)name : -1;
    Record("LoadImageA " + std::to_string(id));
    if (instance != MODULE)
        Violation("LoadImageA from another module");
    if (type != IMAGE_ICON || cx != 16 || cy != 16 || load != LR_DEFAULTCOLOR)
        Violation("LoadImageA other than a 16x16 icon in its own colours");
    // Windows answers NULL for a group that the module does not have.
    auto group = g_resources.iconGroups.find(id);
    if (group == g_resources.iconGroups.end() || !group->second.has16)
        return NULL;
    HICON icon = NewHandle<HICON>();
    g_double.icons[icon] = { id, true };
    g_double.iconsLoaded++;
    return icon;
}

BOOL WINAPI DestroyIcon(HICON icon)
{
    auto found = g_double.icons.find(icon);
    if (found == g_double.icons.end()) {
        Record("DestroyIcon ?");
        Violation("DestroyIcon of a handle never loaded");
        return FALSE;
    }
    Record("DestroyIcon " + std::to_string(found->second.resourceId));
    if (!found->second.alive) {
        Violation("DestroyIcon of a handle already destroyed");
        return FALSE;
    }
    found->second.alive = false;
    g_double.iconsDestroyed++;
    return TRUE;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax)
{
    Record("LoadStringA " + std::to_string(id));
    if (instance != MODULE)
        Violation("LoadStringA from another module");
    if (bufferMax <= 0 || buffer == nullptr) {
        Violation("LoadStringA without a buffer");
        return 0;
    }
    const std::string *text = DoubleString(id);
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // Copies at most bufferMax - 1 characters and always a NUL.
    size_t count = std::min(text->size(), (size_t)bufferMax - 1);
    // With bufferMax 5, "Tray icon" is cut to "Tray" and 4 is returned; with bufferMax 1 only the
    // NUL is written.
    memcpy(buffer, text->data(), count);
    buffer[count] = '\0';
    return (int)count;
}

// ---- SHELL32 ----

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    ShellCall call = {};
    call.action = message;
    call.cbSize = data->cbSize;
    call.window = data->hWnd;
    call.id = data->uID;
    call.flags = data->uFlags;
    call.callbackMessage = data->uCallbackMessage;
    Record(std::string("Shell_NotifyIconA ") + ActionName(message) + " " +
           std::to_string(data->uID));
    // The check is against the 32-bit size, whatever this build's own struct measures, so the
    // program must pass 88 as a number and not take sizeof here.
    if (data->cbSize != 88)
        Violation("Shell_NotifyIconA record of " + std::to_string(data->cbSize) + " bytes");
    if (!DoubleWindowAlive(data->hWnd))
        Violation("Shell_NotifyIconA for a window that does not exist");

    auto existing = FindTray(data->hWnd, data->uID);
    BOOL result = FALSE;
    // Counts the calls let through, then the busy ones. A busy call skips the switch, so its log
    // entry has no image or tip and the icon handle is not checked.
    if (g_double.shellCallsBeforeBusy > 0)
        g_double.shellCallsBeforeBusy--;
    else if (g_double.shellBusyCalls != 0) {
        // The call times out in a busy taskbar: nothing changes, whatever was asked.
        if (g_double.shellBusyCalls > 0)
            g_double.shellBusyCalls--;
        call.result = FALSE;
        g_double.shellCalls.push_back(call);
        return FALSE;
    }
    switch (message) {
    case NIM_ADD:
        call.image = (data->uFlags & NIF_ICON) ? ImageOf(data->hIcon) : 0;
        call.tip = (data->uFlags & NIF_TIP) ? TipOf(data) : std::string();
        // A key already present is refused and that icon stays as it was.
        if (existing == g_double.tray.end()) {
            // The push can move the vector's elements, so existing must not be used after it.
            g_double.tray.push_back({ data->hWnd, data->uID,
                                      (data->uFlags & NIF_MESSAGE) ? data->uCallbackMessage : 0,
                                      call.image, call.tip });
            result = TRUE;
        }
        break;
    case NIM_MODIFY:
        call.image = (data->uFlags & NIF_ICON) ? ImageOf(data->hIcon) : 0;
        call.tip = (data->uFlags & NIF_TIP) ? TipOf(data) : std::string();
        if (existing != g_double.tray.end()) {
            // Only the fields named in uFlags change; a modify with NIF_TIP alone keeps the image
            // and callback message.
            if (data->uFlags & NIF_ICON)
                existing->image = call.image;
            if (data->uFlags & NIF_TIP)
                existing->tip = call.tip;
            if (data->uFlags & NIF_MESSAGE)
                existing->callbackMessage = data->uCallbackMessage;
            result = TRUE;
        }
        break;
    case NIM_DELETE:
        // Window and uID alone name the icon; image and tip are not read.
        if (existing != g_double.tray.end()) {
            g_double.tray.erase(existing);
            result = TRUE;
        }
        break;
    default:
        Violation("Shell_NotifyIconA with an unknown message");
    }
    call.result = result;
    g_double.shellCalls.push_back(call);
    return result;
}

// ---- USER32: dialogs and the message loop ----

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam)
{
    Record("DialogBoxParamA " + std::to_string((UINT_PTR)templateName));
    if (instance != MODULE)
        Violation("DialogBoxParamA from another module");
    (void)owner;
    (void)initParam;
    HWND window = MakeDialog(templateName, dialogProc, true);
    if (window == NULL)
        return -1;
    // The modal form shows the dialog after initialisation, then runs its own loop
    // until EndDialog.
    FindWindow(window)->visible = true;
    // -1 is returned when the loop ends without EndDialog: a quit is pending or the script has run
    // out.
    INT_PTR result = -1;
    for (;;) {
        Window *w = FindWindow(window);
        // Checked first, so an EndDialog during WM_INITDIALOG returns before any message or script
        // step is taken.
        if (w->ended) {
            result = w->result;
            break;
        }
        // quitPending is left set, so the program's outer GetMessageA still receives WM_QUIT.
        if (g_double.quitPending) {
            Violation("WM_QUIT posted inside the modal dialog");
            break;
        }
        if (!g_double.queue.empty()) {
            MSG msg = g_double.queue.front();
            g_double.queue.pop_front();
            CallProc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
            continue;
        }
        if (!RunScriptStep())
            break;
    }
    // A modal dialog gets WM_DESTROY here, after the loop, and not in EndDialog, which only marks
    // it as ended.
    SendDestroy(window);
    return result;
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam)
{
    Record("CreateDialogParamA " + std::to_string((UINT_PTR)templateName));
    if (instance != MODULE)
        Violation("CreateDialogParamA from another module");
    (void)owner;
    (void)initParam;
    return MakeDialog(templateName, dialogProc, false);
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    Record("EndDialog " + std::to_string(result));
    Window *w = LiveWindow(dialog, "EndDialog");
    if (w == nullptr)
        return FALSE;
    if (!w->modal)
        Violation("EndDialog on a modeless dialog");
    w->ended = true;
    w->result = result;
    w->visible = false;
    return TRUE;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    Record("DestroyWindow");
    if (LiveWindow(window, "DestroyWindow") == nullptr)
        return FALSE;
    SendDestroy(window);
    return TRUE;
}

BOOL WINAPI GetMessageA(MSG *msg, HWND window, UINT filterMin, UINT filterMax)
{
    Record("GetMessageA");
    if (window != NULL || filterMin != 0 || filterMax != 0)
        Violation("GetMessageA with a filter");
    // Posted messages go out before WM_QUIT, even those queued after PostQuitMessage, which
    // matches Windows, where WM_QUIT waits for an empty queue. Only when both are absent does the
    // next script step run, and it may post either.
    for (;;) {
        if (!g_double.queue.empty()) {
            *msg = g_double.queue.front();
            g_double.queue.pop_front();
            return TRUE;
        }
        if (g_double.quitPending) {
            g_double.quitPending = false;
            *msg = MSG();
            msg->message = WM_QUIT;
            msg->wParam = (WPARAM)g_double.quitCode;
            return FALSE;
        }
        // -1 is the API's error value. It is not zero, so a loop that tests only for zero would
        // keep going; DoubleLoopStarved tells a test that the script ended first.
        if (!RunScriptStep())
            return -1;
    }
}

BOOL WINAPI IsDialogMessageA(HWND dialog, MSG *msg)
{
    Record("IsDialogMessageA");
    // Messages for the dialog go to its procedure; the rest are not the dialog's.
    if (msg->hwnd == NULL || msg->hwnd != dialog)
        return FALSE;
    // The procedure has now seen the message, so a loop that dispatched it as well after TRUE
    // would deliver it twice.
    CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *)
{
    Record("TranslateMessage");
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG *msg)
{
    Record("DispatchMessageA");
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void WINAPI PostQuitMessage(int exitCode)
{
    Record("PostQuitMessage " + std::to_string(exitCode));
    g_double.quitPending = true;
    g_double.quitPosted = true;
    g_double.quitCode = exitCode;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name)
{
    Record(std::string("RegisterWindowMessageA ") + name);
    // The same name gives the same message for the whole session, from 0xC000 up.
    auto found = g_double.registeredMessages.find(name);
    if (found != g_double.registeredMessages.end())
        return found->second;
    // The size is taken before the insertion below, so the first name gets 0xC000 and the second
    // 0xC001.
    UINT id = 0xC000 + (UINT)g_double.registeredMessages.size();
    g_double.registeredMessages[name] = id;
    return id;
}

// ---- USER32: windows, controls, timers ----

BOOL WINAPI ShowWindow(HWND window, int command)
{
    Record(command == SW_HIDE ? "ShowWindow SW_HIDE"
           : command == SW_SHOW ? "ShowWindow SW_SHOW"
                                : "ShowWindow " + std::to_string(command));
    Window *w = LiveWindow(window, "ShowWindow");
    if (w == nullptr)
        return FALSE;
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    // Every command but SW_HIDE counts as showing; the return value is the earlier visibility and
    // not success.
    w->visible = command != SW_HIDE;
    return wasVisible;
}

BOOL WINAPI SetForegroundWindow(HWND window)
{
    Record("SetForegroundWindow");
    if (LiveWindow(window, "SetForegroundWindow") == nullptr)
        return FALSE;
    g_double.foreground = window;
    return TRUE;
}

HWND WINAPI GetForegroundWindow()
{
    return g_double.foreground;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int button)
{
    Record("IsDlgButtonChecked " + std::to_string(button));
    Window *w = LiveWindow(dialog, "IsDlgButtonChecked");
    if (w == nullptr)
        return 0;
    auto found = w->checks.find(button);
    return found == w->checks.end() ? BST_UNCHECKED : found->second;
}

BOOL WINAPI CheckDlgButton(HWND dialog, int button, UINT check)
{
    Record("CheckDlgButton " + std::to_string(button) + " " + std::to_string(check));
    Window *w = LiveWindow(dialog, "CheckDlgButton");
    if (w == nullptr)
        return FALSE;
    w->checks[button] = check;
    return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc)
{
    Record("SetTimer " + std::to_string(id) + " " + std::to_string(elapse));
    g_double.timerCalls.push_back({ window, id, elapse, false });
    if (LiveWindow(window, "SetTimer") == nullptr)
        return 0;
    if (timerProc != nullptr)
        Violation("SetTimer with a callback");
    // Re-arming an armed identifier replaces its interval.
    g_double.timers[{ window, id }] = elapse;
    return id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    Record("KillTimer " + std::to_string(id));
    g_double.timerCalls.push_back({ window, id, 0, true });
    // FALSE for a timer that is not armed, which includes the timers SendDestroy dropped with
    // their window; no violation is raised.
    return g_double.timers.erase({ window, id }) > 0 ? TRUE : FALSE;
}
