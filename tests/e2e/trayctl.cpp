// trayctl: a small Win32 helper that the end-to-end tests and the tray benchmark run
// inside the same Wine desktop as Morvaine. It looks at and drives Morvaine's control
// dialog from the outside, the way the shell or a user would.
//
//   trayctl info                 dialog visibility, geometry, work area, foreground
//                                window and every child control, one line each
//   trayctl recreate             lose our icons as a restarted shell would, then
//                                broadcast "TaskbarCreated"
//   trayctl keys                 with a hidden window of its own: how the shell answers
//                                an add, a repeated add, a modify that changes nothing
//                                (uFlags 0) on a key it holds and on one it does not,
//                                a delete, and that modify again after the delete
//   trayctl held                 the dialog's keys that the shell holds, among Morvaine's
//                                keys and among the resource identifiers 200..432
//   trayctl busy SECONDS         a stand-in taskbar that refuses every Shell_NotifyIcon
//                                call for SECONDS, then goes away (see DoBusy)
//   trayctl click ID COUNT       send COUNT left clicks (WM_LBUTTONDOWN, WM_LBUTTONUP)
//                                on tray icon ID straight to the dialog
//   trayctl gui                  GetGuiResources of the dialog's process
//   trayctl closebox             screen position of the centre of the caption's close box
//   trayctl close                post WM_CLOSE to the target window
//   trayctl probe                highest USER handle slot among 512 fresh icons, a
//                                measure of how full the USER handle table is
//   trayctl listen SECONDS       a hidden top-level window of its own for SECONDS: one
//                                line as each "TaskbarCreated" broadcast arrives
//
// Options before the command: -o FILE copies the output to FILE (a program started
// through explorer has no console); -c CLASS and -t TITLE name another target window.
// Exit code 0 on success, 2 when the target window is not found, 1 on bad arguments,
// 3 when the helper cannot make its own window, 4 when "busy" is not the window that
// FindWindow finds first.
#include <windows.h>
#include <shellapi.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Morvaine's own declarations: its callback message (the reference programs use the
// same one) and the uIDs of its icons, so the helper follows the program's keys.
#include "tray_icons.h"
static const char* g_dialogClass = "#32770";
static const char* g_dialogTitle = "Morvaine V1.2";
static std::string g_out;

// One line of output, formatted.
static std::string FormatLine(const char* fmt, va_list ap)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, ap);
    return std::string(line) + '\n';
}

// A line of the answer, written when the command is done.
static void Emit(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    g_out += FormatLine(fmt, ap);
    va_end(ap);
}

static BOOL CALLBACK EmitChild(HWND child, LPARAM)
{
    char cls[64] = "";
    char text[512] = "";
    GetClassNameA(child, cls, sizeof cls);
    GetWindowTextA(child, text, sizeof text);
    // Keep one control per line: escape the line feeds of multi-line statics.
    std::string flat;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') flat += "\\n";
        else if (*p == '\r') flat += "\\r";
        else if (*p == '\t') flat += "\\t";
        else flat += *p;
    }
    RECT r;
    GetWindowRect(child, &r);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    int checked = -1;
    if (lstrcmpiA(cls, "Button") == 0 && (style & 0x0F) == BS_AUTOCHECKBOX)
        checked = static_cast<int>(SendMessageA(child, BM_GETCHECK, 0, 0));
    Emit("child id=%d class=%s rect=%ld,%ld,%ld,%ld visible=%d style=0x%08lX checked=%d text=%s",
         GetDlgCtrlID(child), cls, r.left, r.top, r.right, r.bottom,
         IsWindowVisible(child) ? 1 : 0, static_cast<unsigned long>(style), checked,
         flat.c_str());
    return TRUE;
}

static int DoInfo(HWND dlg)
{
    RECT r, work;
    GetWindowRect(dlg, &r);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    HWND fg = GetForegroundWindow();
    Emit("dialog visible=%d rect=%ld,%ld,%ld,%ld", IsWindowVisible(dlg) ? 1 : 0,
         r.left, r.top, r.right, r.bottom);
    Emit("workarea rect=%ld,%ld,%ld,%ld", work.left, work.top, work.right, work.bottom);
    Emit("screen size=%d,%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    Emit("foreground is_dialog=%d", fg == dlg ? 1 : 0);
    EnumChildWindows(dlg, EmitChild, 0);
    return 0;
}

// What a restarted shell does to us: it has no memory of our icons. Remove every key
// the dialog may own (the spacer and the three date icons), then tell every top-level
// window that the taskbar is back.
static int DoRecreate(HWND dlg)
{
    int removed = 0;
    const UINT keys[] = { TRAY_UID_SPACER, TRAY_UID_WEEKDAY, TRAY_UID_MONTH, TRAY_UID_DAY };
    for (UINT id : keys) {
        NOTIFYICONDATAA nid;
        std::memset(&nid, 0, sizeof nid);
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
        nid.hWnd = dlg;
        nid.uID = id;
        if (Shell_NotifyIconA(NIM_DELETE, &nid)) ++removed;
    }
    UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    BOOL posted = PostMessageA(HWND_BROADCAST, taskbarCreated, 0, 0);
    Emit("removed=%d broadcast=%d message=0x%04X", removed, posted ? 1 : 0, taskbarCreated);
    return 0;
}

// The record of one key, with nothing to change unless the caller sets flags.
static NOTIFYICONDATAA KeyRecord(HWND owner, UINT id)
{
    NOTIFYICONDATAA nid;
    std::memset(&nid, 0, sizeof nid);
    nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
    nid.hWnd = owner;
    nid.uID = id;
    return nid;
}

// A modify with uFlags 0 changes nothing; the shell answers TRUE only for a key it holds.
static bool ShellHolds(HWND owner, UINT id)
{
    NOTIFYICONDATAA nid = KeyRecord(owner, id);
    return Shell_NotifyIconA(NIM_MODIFY, &nid) != FALSE;
}

// The answers Morvaine's refusal test relies on, asked of the running shell with a
// window of our own (so nothing of Morvaine's is touched): one line per call, the
// shell's answer as 1 (TRUE) or 0 (FALSE).
static int DoKeys()
{
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TrayctlKeys";
    RegisterClassA(&wc);
    HWND own = CreateWindowA("TrayctlKeys", "trayctl keys", WS_OVERLAPPED, 0, 0, 0, 0,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (!own) {
        Emit("no window");
        return 3;
    }
    BYTE andBits[32], xorBits[32];
    std::memset(andBits, 0, sizeof andBits);
    std::memset(xorBits, 0xFF, sizeof xorBits);
    HICON icon = CreateIcon(wc.hInstance, 16, 16, 1, 1, andBits, xorBits);
    NOTIFYICONDATAA add = KeyRecord(own, 1);
    add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    add.uCallbackMessage = WM_TRAYNOTIFY;
    add.hIcon = icon;
    std::strcpy(add.szTip, "trayctl keys");
    Emit("keys add1=%d", Shell_NotifyIconA(NIM_ADD, &add) ? 1 : 0);
    Emit("keys add1_again=%d", Shell_NotifyIconA(NIM_ADD, &add) ? 1 : 0);
    Emit("keys modify0_held=%d", ShellHolds(own, 1) ? 1 : 0);
    Emit("keys modify0_never_added=%d", ShellHolds(own, 2) ? 1 : 0);
    NOTIFYICONDATAA del = KeyRecord(own, 1);
    Emit("keys delete1=%d", Shell_NotifyIconA(NIM_DELETE, &del) ? 1 : 0);
    Emit("keys modify0_deleted=%d", ShellHolds(own, 1) ? 1 : 0);
    DestroyIcon(icon);
    DestroyWindow(own);
    return 0;
}

// The keys the shell holds for the target window: Morvaine's keys, and the resource
// identifiers of its pictures, which earlier builds used as keys and which no icon
// may carry any more.
static int DoHeld(HWND dlg)
{
    std::string keys, old;
    for (UINT id = TRAY_UID_SPACER; id <= TRAY_UID_DAY; ++id)
        if (ShellHolds(dlg, id)) keys += (keys.empty() ? "" : ",") + std::to_string(id);
    for (UINT id = 200; id <= 432; ++id)
        if (ShellHolds(dlg, id)) old += (old.empty() ? "" : ",") + std::to_string(id);
    Emit("held keys=%s old=%s", keys.empty() ? "none" : keys.c_str(),
         old.empty() ? "none" : old.c_str());
    return 0;
}

// A taskbar that is not answering yet. Wine's shell32 hands every Shell_NotifyIcon call
// to the first top-level window of class "Shell_TrayWnd" (FindWindow) as WM_COPYDATA
// and returns the window's answer; a topmost window of that class made after the
// explorer's taskbar comes first in the z-order, so it gets the calls and refuses them.
// Each refused call is printed as it comes, with the milliseconds since this window
// went up; so are the start and the end, at once (the caller waits for "busy up").
static DWORD g_busyStart = 0;
static int g_busyRefused = 0;

static void Live(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string line = FormatLine(fmt, ap);
    va_end(ap);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

static LRESULT CALLBACK BusyTrayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COPYDATA: {
        // Wine sends the NIM_ message as dwData and the owner window as wParam; its
        // record starts with the owner (32 bits) and then the uID.
        const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        unsigned long key = 0;
        if (cds && cds->lpData && cds->cbData >= 8) {
            UINT uid;
            std::memcpy(&uid, static_cast<const BYTE*>(cds->lpData) + 4, sizeof uid);
            key = uid;
        }
        ++g_busyRefused;
        Live("refused at_ms=%lu message=%lu key=%lu owner=0x%lx bytes=%lu",
             static_cast<unsigned long>(GetTickCount() - g_busyStart),
             cds ? static_cast<unsigned long>(cds->dwData) : 0ul, key,
             static_cast<unsigned long>(wParam), cds ? static_cast<unsigned long>(cds->cbData) : 0ul);
        return FALSE;
    }
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int DoBusy(long seconds)
{
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = BusyTrayProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Shell_TrayWnd";
    if (!RegisterClassA(&wc)) {
        Live("busy no_class");
        return 3;
    }
    HWND before = FindWindowA("Shell_TrayWnd", nullptr);
    HWND fake = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "Shell_TrayWnd", "", WS_POPUP,
                                0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!fake) {
        Live("busy no_window");
        return 3;
    }
    HWND found = FindWindowA("Shell_TrayWnd", nullptr);
    g_busyStart = GetTickCount();
    Live("busy up found_ours=%d shell_taskbar=%d seconds=%ld", found == fake ? 1 : 0,
         before != nullptr ? 1 : 0, seconds);
    if (found != fake) {
        DestroyWindow(fake);
        return 4;
    }
    SetTimer(fake, 1, static_cast<UINT>(seconds * 1000), nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    HWND after = FindWindowA("Shell_TrayWnd", nullptr);
    Live("busy end at_ms=%lu refused=%d shell_taskbar_back=%d",
         static_cast<unsigned long>(GetTickCount() - g_busyStart), g_busyRefused,
         after != nullptr && after == before ? 1 : 0);
    return 0;
}

static UINT g_taskbarCreated = 0;
static DWORD g_listenStart = 0;

static LRESULT CALLBACK ListenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == g_taskbarCreated && g_taskbarCreated != 0) {
        Live("taskbarcreated at_ms=%lu", static_cast<unsigned long>(GetTickCount() - g_listenStart));
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// What a program with a hidden, unowned top-level window (as Morvaine's dialog is
// while hidden) hears of a new taskbar: the broadcast reaches such windows.
static int DoListen(long seconds)
{
    g_taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = ListenProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TrayctlListen";
    HWND window = RegisterClassA(&wc) ? CreateWindowA("TrayctlListen", "trayctl listen", WS_OVERLAPPED,
                                                      0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr)
                                      : nullptr;
    if (!window) {
        Live("listen no_window");
        return 3;
    }
    g_listenStart = GetTickCount();
    Live("listen up seconds=%ld", seconds);
    SetTimer(window, 1, static_cast<UINT>(seconds * 1000), nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Live("listen end");
    DestroyWindow(window);
    return 0;
}

// The close box is found by asking the window itself (WM_NCHITTEST) rather than by
// guessing frame and caption sizes.
static int DoCloseBox(HWND dlg)
{
    RECT r;
    GetWindowRect(dlg, &r);
    long sx = 0, sy = 0, n = 0;
    for (long y = r.top; y < r.top + 40 && y < r.bottom; ++y) {
        for (long x = r.right - 60; x < r.right; ++x) {
            LRESULT hit = SendMessageA(dlg, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (hit == HTCLOSE) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n == 0) {
        Emit("no closebox");
        return 3;
    }
    Emit("closebox at=%ld,%ld", sx / n, sy / n);
    return 0;
}

static int DoClick(HWND dlg, UINT id, long count)
{
    for (long i = 0; i < count; ++i) {
        SendMessageA(dlg, WM_TRAYNOTIFY, id, WM_LBUTTONDOWN);
        SendMessageA(dlg, WM_TRAYNOTIFY, id, WM_LBUTTONUP);
    }
    Emit("clicked id=%u count=%ld", id, count);
    return 0;
}

static int DoGui(HWND dlg)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(dlg, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    SetLastError(0);
    DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
    DWORD gdiError = GetLastError();
    SetLastError(0);
    DWORD user = GetGuiResources(process, GR_USEROBJECTS);
    DWORD userError = GetLastError();
    Emit("gui gdi=%lu gdi_error=%lu user=%lu user_error=%lu process=%d",
         gdi, gdiError, user, userError, process ? 1 : 0);
    if (process) CloseHandle(process);
    return 0;
}

// Wine has no GetGuiResources, so the benchmark watches the USER handle table instead:
// a leak of icons or windows anywhere leaves entries that are never freed, and then
// fresh handles come from ever higher slots. Taking more handles than the table keeps
// free makes the highest slot track the table's size.
static int DoProbe()
{
    const int kProbes = 512;
    static HICON icons[kProbes];
    BYTE andBits[32], xorBits[32];
    std::memset(andBits, 0xFF, sizeof andBits);
    std::memset(xorBits, 0, sizeof xorBits);
    unsigned long highest = 0;
    for (int i = 0; i < kProbes; ++i) {
        icons[i] = CreateIcon(GetModuleHandleA(nullptr), 16, 16, 1, 1, andBits, xorBits);
        // USER handles carry their table slot in the low word (in steps of two).
        unsigned long slot = (reinterpret_cast<ULONG_PTR>(icons[i]) & 0xFFFF) >> 1;
        if (slot > highest) highest = slot;
    }
    for (int i = 0; i < kProbes; ++i) DestroyIcon(icons[i]);
    Emit("probe user_slot_high=%lu probes=%d", highest, kProbes);
    return 0;
}

int main(int argc, char** argv)
{
    int a = 1;
    const char* outFile = nullptr;
    // -o FILE: copy of the output; -c CLASS / -t TITLE: another target window (the
    // benchmark points the helper at the reference tray program this way).
    while (a + 1 < argc && argv[a][0] == '-') {
        if (std::strcmp(argv[a], "-o") == 0) outFile = argv[a + 1];
        else if (std::strcmp(argv[a], "-c") == 0) g_dialogClass = argv[a + 1];
        else if (std::strcmp(argv[a], "-t") == 0) g_dialogTitle = argv[a + 1];
        else return 1;
        a += 2;
    }
    if (a >= argc) return 1;
    std::string cmd = argv[a];
    int rc = 1;
    if (cmd == "probe") {
        rc = DoProbe();
    } else if (cmd == "keys") {
        rc = DoKeys();
    } else if (cmd == "listen" && a + 1 < argc) {
        rc = DoListen(std::strtol(argv[a + 1], nullptr, 10));
    } else if (cmd == "busy" && a + 1 < argc) {
        rc = DoBusy(std::strtol(argv[a + 1], nullptr, 10));
    } else {
        HWND dlg = FindWindowA(g_dialogClass, g_dialogTitle);
        if (!dlg) {
            Emit("no dialog");
            rc = 2;
        } else if (cmd == "info") {
            rc = DoInfo(dlg);
        } else if (cmd == "recreate") {
            rc = DoRecreate(dlg);
        } else if (cmd == "held") {
            rc = DoHeld(dlg);
        } else if (cmd == "click" && a + 2 < argc) {
            rc = DoClick(dlg, static_cast<UINT>(std::strtoul(argv[a + 1], nullptr, 10)),
                         std::strtol(argv[a + 2], nullptr, 10));
        } else if (cmd == "closebox") {
            rc = DoCloseBox(dlg);
        } else if (cmd == "close") {
            Emit("close posted=%d", PostMessageA(dlg, WM_CLOSE, 0, 0) ? 1 : 0);
            rc = 0;
        } else if (cmd == "gui") {
            rc = DoGui(dlg);
        }
    }
    std::fputs(g_out.c_str(), stdout);
    std::fflush(stdout);
    if (outFile) {
        FILE* f = std::fopen(outFile, "w");
        if (f) {
            std::fputs(g_out.c_str(), f);
            std::fputs("end\n", f);
            std::fclose(f);
        }
    }
    return rc;
}
