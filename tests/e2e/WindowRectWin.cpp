// window-rect.exe TITLE: prints the place and outer size of the top-level window of that title,
// and the size of its client area, as the system keeps them: "left top width height
// client-width client-height". Exit code 1 when there is no such window.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    RECT frame{}, client{};
    if (!window || !GetWindowRect(window, &frame) || !GetClientRect(window, &client))
        return 1;
    std::printf("%ld %ld %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                client.right, client.bottom);
    return 0;
}
