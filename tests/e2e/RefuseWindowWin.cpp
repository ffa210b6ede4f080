// refuse-window.exe PROGRAM: starts PROGRAM with refuse-window-hook.dll's hook on its thread, so
// that its drawing window cannot be made, and ends with its exit code once it has ended.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HMODULE hooks = LoadLibraryW(L"refuse-window-hook.dll");
    auto* refuse =
        hooks ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hooks, "RefuseDrawingWindow")))
              : nullptr;
    if (!refuse)
        return 3;
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process))
        return 4;
    HHOOK hook = SetWindowsHookExW(WH_CBT, refuse, hooks, process.dwThreadId);
    ResumeThread(process.hThread);
    if (!hook) {
        TerminateProcess(process.hProcess, 5);
        return 5;
    }
    // The hook lasts as long as this process: it waits for the program, and keeps its own
    // messages going meanwhile, as a thread that set a hook must.
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    UnhookWindowsHookEx(hook);
    return static_cast<int>(code);
}
