// trayctl: a small Win32 helper that the end-to-end tests and the tray benchmark run
// inside the same Wine desktop as Morvaine. It looks at and drives Morvaine's control
// dialog from the outside, the way the shell or a user would.
//
//   trayctl info                 dialog visibility, geometry, work area, foreground
//                                window and every child control, one line each
//   trayctl recreate             lose our icons as a restarted shell would, then
//                                broadcast "TaskbarCreated"
//   trayctl click ID COUNT       send COUNT left clicks (WM_LBUTTONDOWN, WM_LBUTTONUP)
//                                on tray icon ID straight to the dialog
//   trayctl gui                  GetGuiResources of the dialog's process
//   trayctl closebox             screen position of the centre of the caption's close box
//   trayctl close                post WM_CLOSE to the target window
//   trayctl probe                highest USER handle slot among 512 fresh icons, a
//                                measure of how full the USER handle table is
//
// Options before the command: -o FILE copies the output to FILE (a program started
// through explorer has no console); -c CLASS and -t TITLE name another target window.
// Exit code 0 on success, 2 when the target window is not found, 1 on bad arguments.
#include <windows.h>
#include <shellapi.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The callback message of Morvaine's tray icons (and of the reference programs').
static const UINT WM_TRAYNOTIFY = WM_APP + 100;
static const char* g_dialogClass = "#32770";
static const char* g_dialogTitle = "Morvaine V1.2";
static std::string g_out;

static void Emit(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_out += line;
    g_out += '\n';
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
// the dialog may own (the spacer, all weekdays, months and days), then tell every
// top-level window that the taskbar is back.
static int DoRecreate(HWND dlg)
{
    int removed = 0;
    for (UINT id = 200; id <= 432; ++id) {
        bool ours = id <= 206 || (id >= 301 && id <= 312) || id >= 401;
        if (!ours) continue;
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
    } else {
        HWND dlg = FindWindowA(g_dialogClass, g_dialogTitle);
        if (!dlg) {
            Emit("no dialog");
            rc = 2;
        } else if (cmd == "info") {
            rc = DoInfo(dlg);
        } else if (cmd == "recreate") {
            rc = DoRecreate(dlg);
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
