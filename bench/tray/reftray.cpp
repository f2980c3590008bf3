// Minimal reference tray program: one hidden window, three 16x16 tray icons, nothing
// else. It is the yardstick for the tray benchmarks and the program on which the
// end-to-end harness proves itself before Morvaine exists.
//
// The icons are made in code, each a solid colour with a one-pixel black frame, so a
// screenshot can be checked against them exactly: red (first added, rightmost in
// Wine's tray), green, blue. Tooltips are "reftray 1", "reftray 2", "reftray 3".
// The program ends when its window receives WM_CLOSE (or the process is killed).
#include <windows.h>
#include <shellapi.h>
#include <cstring>

static const UINT WM_REFTRAYNOTIFY = WM_APP + 100;
static const UINT REFTRAY_FIRST_ID = 1;
static HWND g_hWnd = nullptr;

// 16x16 4-bit icon: one solid palette colour with a black frame; AND mask all clear.
static HICON MakeSolidIcon(BYTE colourIndex)
{
    BYTE xorBits[16 * 16 / 2];
    BYTE andBits[16 * 16 / 8];
    std::memset(andBits, 0, sizeof andBits);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; x += 2) {
            bool edgeRow = y == 0 || y == 15;
            BYTE left = (edgeRow || x == 0) ? 0 : colourIndex;
            BYTE right = (edgeRow || x + 1 == 15) ? 0 : colourIndex;
            xorBits[y * 8 + x / 2] = static_cast<BYTE>((left << 4) | right);
        }
    }
    // CreateIcon takes top-down rows for both planes.
    return CreateIcon(GetModuleHandleA(nullptr), 16, 16, 1, 4, andBits, xorBits);
}

// The record for one icon: the same message, flags and owner for every call.
static void PrepareRecord(NOTIFYICONDATAA *nid, UINT id)
{
    std::memset(nid, 0, sizeof *nid);
    nid->cbSize = NOTIFYICONDATAA_V1_SIZE;
    nid->hWnd = g_hWnd;
    nid->uID = id;
    nid->uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid->uCallbackMessage = WM_REFTRAYNOTIFY;
}

static void AddReferenceIcons()
{
    // Standard 16-colour palette indices: 9 light red, 10 light green, 12 light blue.
    static const BYTE kColours[3] = {9, 10, 12};
    for (UINT i = 0; i < 3; ++i) {
        NOTIFYICONDATAA nid;
        PrepareRecord(&nid, REFTRAY_FIRST_ID + i);
        nid.hIcon = MakeSolidIcon(kColours[i]);
        wsprintfA(nid.szTip, "reftray %u", i + 1);
        Shell_NotifyIconA(NIM_ADD, &nid);
        DestroyIcon(nid.hIcon);
    }
}

static void RemoveReferenceIcons()
{
    for (UINT i = 0; i < 3; ++i) {
        NOTIFYICONDATAA nid;
        PrepareRecord(&nid, REFTRAY_FIRST_ID + i);
        Shell_NotifyIconA(NIM_DELETE, &nid);
    }
}

static LRESULT CALLBACK RefTrayWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        RemoveReferenceIcons();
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
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = RefTrayWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "RefTray";
    RegisterClassA(&wc);
    g_hWnd = CreateWindowA("RefTray", "reftray", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, hInstance, nullptr);
    AddReferenceIcons();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) == 1) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
