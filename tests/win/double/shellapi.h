// The test double's own shell header: the notification area call and its record in
// the first layout, the one Morvaine passes.
#ifndef MORVAINE_DOUBLE_SHELLAPI_H
#define MORVAINE_DOUBLE_SHELLAPI_H

#include <cstddef>

#include "windows.h"

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

// 88 on 32-bit Windows; larger here, where handles are 8 bytes.
#define NOTIFYICONDATAA_V1_SIZE (offsetof(NOTIFYICONDATAA, szTip) + 64)

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

#endif
