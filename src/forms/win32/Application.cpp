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

// Return and Escape close the error box as they close a message box, from their press, but once
// the key is let go or a tenth of a second after the press, whichever comes first; a box that a
// form's key opens waits the same way. A tool that sends keys to a window (xdotool key --window,
// under Wine on X) sends the release through the X server only while that window has the keyboard,
// and otherwise straight to the window: had the box gone, or come, at the press, the server would
// hold the key down and drop its next press, and the next box would not close.
constexpr DWORD kHoldMilliseconds = 100;

// In the box: a press of Return or Escape, kept until it is handed to the dialog manager.
MSG boxKey{};
UINT_PTR boxKeyTimer = 0;
bool replaying = false;  // the dialog manager passes the kept press through the hook again
// In a form: the key whose press it took last, while it is down, and when it went down.
WPARAM formKey = 0;
DWORD formKeySince = 0;

void HandTheKeyToTheBox()
{
    if (boxKeyTimer)
        KillTimer(nullptr, boxKeyTimer);
    boxKeyTimer = 0;
    const MSG press = boxKey;
    boxKey = MSG{};
    if (!press.hwnd || !IsWindow(press.hwnd))
        return;
    replaying = true;
    IsDialogMessageW(GetAncestor(press.hwnd, GA_ROOT), const_cast<MSG*>(&press));
    replaying = false;
}

void CALLBACK HoldEnded(HWND, UINT, UINT_PTR, DWORD)
{
    HandTheKeyToTheBox();
}

// Whether the box's message is a press of Return or Escape, or its release, taken here.
bool HeldInTheBox(const MSG& msg)
{
    if (replaying || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE))
        return false;
    // A repeat of a key held since before the box came is the dialog manager's, as ever.
    if (msg.message == WM_KEYDOWN && !boxKey.hwnd && !(msg.lParam & (1 << 30))) {
        boxKey = msg;
        boxKeyTimer = SetTimer(nullptr, 0, kHoldMilliseconds, &HoldEnded);
        return true;
    }
    if (msg.message == WM_KEYDOWN && boxKey.hwnd)
        return true;
    if (msg.message == WM_KEYUP && boxKey.hwnd && boxKey.wParam == msg.wParam) {
        HandTheKeyToTheBox();
        return true;
    }
    return false;
}

// Notes the keys going down and up in the forms.
void Note(const MSG& msg)
{
    if (msg.message == WM_KEYDOWN && !(msg.lParam & (1 << 30))) {
        formKey = msg.wParam;
        formKeySince = GetTickCount();
    } else if (msg.message == WM_KEYUP && msg.wParam == formKey) {
        formKey = 0;
    }
}

// Until the key whose press a form took is let go, a tenth of a second after the press at most;
// the input stays queued for the box's own loop.
void WaitForTheKeysRelease()
{
    while (formKey && GetTickCount() - formKeySince < kHoldMilliseconds &&
           (GetAsyncKeyState(static_cast<int>(formKey)) & 0x8000)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    formKey = 0;
}

// Ctrl+C in the error box. Windows' own message box copies its text this way too, the same text
// again; Wine's does not. Return and Escape in it wait for their release, as above.
LRESULT CALLBACK ErrorBoxKeys(int code, WPARAM w, LPARAM l)
{
    const auto* msg = reinterpret_cast<const MSG*>(l);
    if (code == MSGF_DIALOGBOX && HeldInTheBox(*msg))
        return 1;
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
    // Owned by the program's window that should have the keyboard, which it keeps from input
    // until it is closed: right after a form shows, the system may not have made it active yet
    // (under Wine the window manager does, a moment later), and the window it calls active is
    // then another, or none.
    HWND owner = KeyboardForm();
    if (!owner)
        owner = GetActiveWindow();
    WaitForTheKeysRelease();
    MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONERROR);
    if (keys)
        UnhookWindowsHookEx(keys);
    HandTheKeyToTheBox();  // a press kept when the box closed otherwise is forgotten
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
        if (root && IsFormWindow(root)) {
            Note(msg);
            if (msg.message == WM_KEYDOWN || msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN)
                ActedIn(root);
        }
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
