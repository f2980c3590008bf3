// Control program for the click benchmark: the reference tray program's hidden window
// with the shell work of one of Morvaine's left clicks and nothing more. It is linked
// with Morvaine's own resources; it adds today's weekday, month and day icons, and on
// every left click on one of them loads each 16x16 image again with LoadImageA, sets
// it with a string-table tooltip by NIM_MODIFY and destroys the handle. Memory that
// this program gains over many clicks is the platform's, not Morvaine's.
#include <windows.h>
#include <shellapi.h>
#include <cstring>
#include <ctime>

static const UINT WM_CLICKLOADNOTIFY = WM_APP + 100;
static HWND g_hWnd = nullptr;
static UINT g_ids[3];
static UINT g_quote = 0;

// The record for one icon: the same message, flags and owner for every call.
static void PrepareRecord(NOTIFYICONDATAA *nid, UINT id)
{
    std::memset(nid, 0, sizeof *nid);
    nid->cbSize = NOTIFYICONDATAA_V1_SIZE;
    nid->hWnd = g_hWnd;
    nid->uID = id;
    nid->uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid->uCallbackMessage = WM_CLICKLOADNOTIFY;
}

static void SetDateIcons(DWORD action)
{
    for (UINT i = 0; i < 3; ++i) {
        NOTIFYICONDATAA nid;
        PrepareRecord(&nid, g_ids[i]);
        nid.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(g_ids[i]),
                                                  IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        LoadStringA(GetModuleHandleA(nullptr), 60010 + 10 * g_quote + i, nid.szTip, 64);
        Shell_NotifyIconA(action, &nid);
        if (nid.hIcon) DestroyIcon(nid.hIcon);
    }
    g_quote = (g_quote + 1) % 37;
}

static void RemoveDateIcons()
{
    for (UINT i = 0; i < 3; ++i) {
        NOTIFYICONDATAA nid;
        PrepareRecord(&nid, g_ids[i]);
        Shell_NotifyIconA(NIM_DELETE, &nid);
    }
}

static LRESULT CALLBACK ClickLoadWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLICKLOADNOTIFY:
        if (lParam == WM_LBUTTONDOWN)
            SetDateIcons(NIM_MODIFY);
        return 0;
    case WM_CLOSE:
        RemoveDateIcons();
        DestroyWindow(hWnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hWnd, msg, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    std::time_t now = std::time(nullptr);
    std::tm* local = std::localtime(&now);
    g_ids[0] = 200 + local->tm_wday;
    g_ids[1] = 301 + local->tm_mon;
    g_ids[2] = 400 + local->tm_mday;
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = ClickLoadWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "ClickLoad";
    RegisterClassA(&wc);
    g_hWnd = CreateWindowA("ClickLoad", "clickload", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, hInstance, nullptr);
    SetDateIcons(NIM_ADD);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) == 1) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
