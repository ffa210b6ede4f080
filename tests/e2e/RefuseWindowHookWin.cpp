// refuse-window-hook.dll: a window hook that refuses to make the drawing window, as Windows does
// when it cannot make a window (out of handles, out of desktop memory); for the end-to-end test of
// the program's start-up when that happens. refuse-window.exe sets it on the program's thread.
#include <windows.h>

#include <cwchar>

// The drawing window is made with its layout's caption.
extern "C" __declspec(dllexport) LRESULT CALLBACK RefuseDrawingWindow(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW* made = reinterpret_cast<CBT_CREATEWNDW*>(l)->lpcs;
        const auto name = reinterpret_cast<ULONG_PTR>(made->lpszName);
        if (name > 0xFFFF && std::wcscmp(made->lpszName, L"2D - Curves") == 0)
            return 1;  // not made: CreateWindowEx fails
    }
    return CallNextHookEx(nullptr, code, w, l);
}
