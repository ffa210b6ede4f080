#include "forms/win32/Application.h"

#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "forms/win32/Form.h"

namespace forms::win32 {

namespace {
std::atomic<int> busy{0};
// What the user asked of a window (close, minimize, ...) while work ran: handled after it.
std::vector<MSG> deferred;
}  // namespace

// Sent and posted messages and painting, but no input: keys and mouse stay in the queue.
constexpr UINT kNoInput = PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE;

void HandleWaitingWithoutInput()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | kNoInput)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // Under Wine the window manager's close button arrives as a posted WM_SYSCOMMAND, not as
        // input; it waits, as a click on Windows' own close button does.
        if (msg.message == WM_SYSCOMMAND && Application::Busy()) {
            deferred.push_back(msg);
            continue;
        }
        DispatchMessageW(&msg);
    }
}

Application::Application(const char*)
{
    // The buttons and the error box in the look of the system's common controls (version 6,
    // which the program's manifest asks for).
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The manifest makes the process aware of each monitor's scale; this holds when it is run
    // without its manifest, too, so that one picture pixel stays one screen pixel.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll"))
        if (auto set = reinterpret_cast<SetContext>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))))
            set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    RegisterWindowClasses();
}

std::unique_ptr<Window> Application::MakeWindow(Form& form)
{
    return std::make_unique<FormWindow>(form);
}

std::string Application::Title() const
{
    const std::wstring path = files::RunningProgramFile();
    if (path.empty())
        return "homothety";
    return Utf8(std::filesystem::path(path).stem().native());
}

namespace {
// What Ctrl+C in the open error box puts on the clipboard, laid out as Windows' message boxes
// copy themselves: title, text and button between dashed lines.
std::wstring errorBoxCopy;

void CopyToClipboard(HWND owner, const std::wstring& text)
{
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory))
            GlobalFree(memory);
    }
    CloseClipboard();
}

// Ctrl+C in the error box. Windows' own message box copies its text this way too, the same text
// again; Wine's does not. Its other keys are the message box's own.
LRESULT CALLBACK ErrorBoxKeys(int code, WPARAM w, LPARAM l)
{
    const auto* msg = reinterpret_cast<const MSG*>(l);
    if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN && msg->wParam == 'C' &&
        (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000))
        CopyToClipboard(GetAncestor(msg->hwnd, GA_ROOT), errorBoxCopy);
    return CallNextHookEx(nullptr, code, w, l);
}
}  // namespace

void Application::ShowErrorBox(const std::string& title, const std::string& text)
{
    const std::wstring line = L"---------------------------\r\n";
    errorBoxCopy = line + Wide(title) + L"\r\n" + line + Wide(text) + L"\r\n" + line + L"OK   \r\n" + line;
    HHOOK keys = SetWindowsHookExW(WH_MSGFILTER, &ErrorBoxKeys, nullptr, GetCurrentThreadId());
    // Owned by the active window of the program, which it keeps from input until it is closed.
    HWND owner = GetActiveWindow();
    MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONERROR);
    if (keys)
        UnhookWindowsHookEx(keys);
    // The owner gets the focus back, on the control that had it.
    if (owner && IsWindow(owner))
        SetActiveWindow(owner);
}

bool Application::Busy()
{
    return busy.load() > 0;
}

void Application::RunWhilePainting(const std::function<void()>& work)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        throw std::runtime_error("Cannot create an event");
    ++busy;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    std::thread worker([&] {
        work();
        SetEvent(done);
    });
    for (;;) {
        HandleWaitingWithoutInput();
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_TIMER, 0);
        if (woke == WAIT_OBJECT_0)
            break;
    }
    worker.join();
    CloseHandle(done);
    HandleWaitingWithoutInput();
    --busy;
    SetCursor(previous);
    if (!Busy()) {
        for (const MSG& msg : deferred)
            PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        deferred.clear();
    }
}

int Application::RunLoop()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab, Return and Space in a form as in a dialog, by the dialog manager itself: Tab moves
        // the focus, Return presses the focused button when it goes down, Space when let go.
        HWND root = GetAncestor(msg.hwnd, GA_ROOT);
        if (root && IsFormWindow(root) && IsDialogMessageW(root, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

}  // namespace forms::win32

std::unique_ptr<forms::Layer> forms::MakeLayer(const char* programName)
{
    return std::make_unique<win32::Application>(programName);
}
