#include "forms/win32/Form.h"

#include <algorithm>

#include "forms/Application.h"
#include "forms/win32/Application.h"

namespace forms::win32 {

namespace {
constexpr wchar_t kFormClass[] = L"HomothetyForm";
constexpr wchar_t kPanelClass[] = L"HomothetyPanel";
constexpr wchar_t kImageClass[] = L"HomothetyImage";
constexpr UINT kRepaintLater = WM_APP + 1;
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL, which the dialog keys send

HWND keyboardForm = nullptr;

std::vector<HWND>& FormWindows()
{
    static std::vector<HWND> windows;
    return windows;
}

// A control's place within its parent's client area.
Bounds PlaceOf(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::string TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

// Runs a window procedure's work; an exception never crosses into the system's code.
template <class F> LRESULT Guarded(F&& work)
{
    return forms::Application::Contain(std::forward<F>(work), LRESULT{0});
}

class PushButton : public ChildControl, public Button {
public:
    int id = 0;
    Bounds Place() const override { return PlaceOf(handle); }
    std::string Caption() const override { return TextOf(handle); }
    bool Focused() const override { return GetFocus() == handle; }
    void Click() override
    {
        forms::Application::Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    }
};

class Text : public ChildControl, public StaticText {
public:
    Bounds Place() const override { return PlaceOf(handle); }
    std::string Caption() const override { return TextOf(handle); }
};

class Panel : public ChildControl, public Control {
public:
    Bounds Place() const override { return PlaceOf(handle); }
};

// The panel's face and its raised edge.
void PaintPanelFace(HDC dc, const RECT& area, const RECT& panel)
{
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = panel;
    DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
}

LRESULT CALLBACK PanelProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_ERASEBKGND)
        return 1;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        PaintPanelFace(dc, paint.rcPaint, client);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// Shows its picture unscaled at its top-left corner, painted straight from the bitmap's memory
// with SetDIBitsToDevice; its parent, the panel, clips it. Without a picture the panel's face
// shows through.
class ImageWindow : public ChildControl, public core::ImageControl {
public:
    void RepaintNow() override
    {
        InvalidateRect(handle, nullptr, FALSE);
        UpdateWindow(handle);
    }
    // The system's accessible object of a window is named by its text (and says when it changes).
    void Describe(const std::string& name, const std::string&) override { SetWindowTextW(handle, Wide(name).c_str()); }
    int32_t ShownWidth() const override { return Shown().cx; }
    int32_t ShownHeight() const override { return Shown().cy; }

    void Paint()
    {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(handle, &paint);
        const picture::Bitmap& bitmap = Picture().Bitmap();
        const SIZE shown = Shown();
        if (bitmap.Empty() || shown.cx == 0 || shown.cy == 0) {
            RECT panel;
            GetClientRect(GetParent(handle), &panel);
            MapWindowPoints(GetParent(handle), handle, reinterpret_cast<POINT*>(&panel), 2);
            PaintPanelFace(dc, paint.rcPaint, panel);
        } else {
            // The rows that can show, each padded to 4 bytes: the bitmap's own layout, handed over
            // as a DIB of just those rows, top-down, or bottom-up from the lowest of them when the
            // bitmap holds its rows bottom first. The whole DIB is drawn, so where its source
            // rectangle is counted from (the bottom, for SetDIBitsToDevice) plays no part.
            const int width = std::min<int32_t>(shown.cx, bitmap.Width());
            const int height = std::min<int32_t>(shown.cy, bitmap.Height());
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = bitmap.Width();
            info.bmiHeader.biHeight = bitmap.RowsFromBottom() ? height : -height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(
                dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height),
                bitmap.RowsFromBottom() ? bitmap.ScanLine(height - 1) : bitmap.Bits(), &info, DIB_RGB_COLORS);
        }
        EndPaint(handle, &paint);
    }

protected:
    // Carried out once the running handler has returned to the message loop: invalidated now,
    // the area would be validated again by the immediate repaints of a Draw run, and the rows
    // painted after the last of them would never reach the screen.
    void RepaintLater() override { PostMessageW(handle, kRepaintLater, 0, 0); }
    void SizeChanged() override
    {
        // A window is no larger than the panel that shows it needs; the control keeps its size.
        RECT panel;
        GetClientRect(GetParent(handle), &panel);
        SetWindowPos(handle, nullptr, 0, 0, std::min<int32_t>(Width(), panel.right),
                     std::min<int32_t>(Height(), panel.bottom), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(handle, nullptr, FALSE);
    }

private:
    SIZE Shown() const
    {
        RECT parent;
        GetClientRect(GetParent(handle), &parent);
        Bounds place = PlaceOf(handle);
        place.width = Width();
        place.height = Height();
        const Bounds shown = ShownPart(place, parent.right, parent.bottom);
        return {shown.width, shown.height};
    }
};

LRESULT CALLBACK ImageProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    auto* image = reinterpret_cast<ImageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        if (image)
            return Guarded([image] {
                image->Paint();
                return LRESULT{0};
            });
        break;
    case kRepaintLater:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

HCURSOR Arrow()
{
    return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
}
}  // namespace

void RegisterWindowClasses()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW form{};
    form.cbSize = sizeof(WNDCLASSEXW);
    form.lpfnWndProc = &FormWindow::Procedure;
    form.hInstance = instance;
    form.hCursor = Arrow();
    // The program's icon, resource 1: at the system's size for icons, and at its size for the
    // title bar, each drawn from the icon's own image of that size.
    form.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    form.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);

    WNDCLASSEXW panel{};
    panel.cbSize = sizeof(WNDCLASSEXW);
    panel.lpfnWndProc = &PanelProcedure;
    panel.hInstance = instance;
    panel.hCursor = Arrow();
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);

    WNDCLASSEXW image{};
    image.cbSize = sizeof(WNDCLASSEXW);
    image.lpfnWndProc = &ImageProcedure;
    image.hInstance = instance;
    image.hCursor = Arrow();
    image.lpszClassName = kImageClass;
    RegisterClassExW(&image);
}

HWND KeyboardForm()
{
    return keyboardForm && IsFormWindow(keyboardForm) && IsWindowVisible(keyboardForm) ? keyboardForm : nullptr;
}

void ActedIn(HWND root)
{
    keyboardForm = root;
}

bool IsFormWindow(HWND window)
{
    const auto& windows = FormWindows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

FormWindow::FormWindow(Form& form) : form_(form)
{
    const FormLayout& layout = form.Layout();
    background_ =
        layout.color >= 0
            ? CreateSolidBrush(RGB((layout.color >> 16) & 0xFF, (layout.color >> 8) & 0xFF, layout.color & 0xFF))
            : GetSysColorBrush(COLOR_BTNFACE);
    // The layout's position is the frame's top-left corner on the screen, and its size the frame's
    // outer size, whatever the frame's metrics: the client area is what the system's frame leaves.
    window_ =
        CreateWindowExW(0, kFormClass, Wide(layout.caption).c_str(), kFormStyle, layout.bounds.left, layout.bounds.top,
                        layout.bounds.width, layout.bounds.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_)
        throw std::runtime_error("Cannot create the window " + std::string(layout.name));
    FormWindows().push_back(window_);
    Build(layout);
    // Asked again now that the window answers for its smallest size: while it was being made, the
    // system held it to its own smallest frame for a title bar, wider than the layout's at a high
    // display resolution.
    SetWindowPos(window_, nullptr, 0, 0, layout.bounds.width, layout.bounds.height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

FormWindow::~FormWindow()
{
    auto& windows = FormWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), window_), windows.end());
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    for (HFONT font : fonts_)
        DeleteObject(font);
    if (form_.Layout().color >= 0)
        DeleteObject(background_);
}

HFONT FormWindow::Font(const char* name, int height)
{
    // A negative height asks for the characters' height in pixels, without the internal leading.
    HFONT font = CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(name).c_str());
    fonts_.push_back(font);
    return font;
}

void FormWindow::Build(const FormLayout& layout)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HFONT formFont = Font(layout.fontName, layout.fontHeight);
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont), FALSE);
    int id = kFirstControlId;
    for (const ControlLayout& c : layout.controls) {
        HWND parent = window_;
        for (const Named& n : controls_)
            if (c.parent && n.name == c.parent)
                parent = n.child->handle;
        Named named{c.name, nullptr, nullptr, nullptr, id};
        const wchar_t* windowClass = nullptr;
        DWORD style = WS_CHILD | WS_VISIBLE;
        switch (c.kind) {
        case ControlKind::Button: {
            auto button = std::make_unique<PushButton>();
            button->id = id;
            named.control = button.get();
            named.child = std::move(button);
            windowClass = L"BUTTON";
            style |= WS_TABSTOP | BS_PUSHBUTTON;
            break;
        }
        case ControlKind::StaticText: {
            auto text = std::make_unique<Text>();
            named.control = text.get();
            named.child = std::move(text);
            windowClass = L"STATIC";
            style |= SS_LEFT | SS_NOPREFIX;
            break;
        }
        case ControlKind::Panel: {
            auto panel = std::make_unique<Panel>();
            named.control = panel.get();
            named.child = std::move(panel);
            windowClass = kPanelClass;
            style |= WS_CLIPCHILDREN;
            break;
        }
        case ControlKind::Image: {
            auto image = std::make_unique<ImageWindow>();
            named.image = image.get();
            named.child = std::move(image);
            windowClass = kImageClass;
            break;
        }
        }
        HWND control = CreateWindowExW(0, windowClass, Wide(c.caption).c_str(), style, c.bounds.left, c.bounds.top,
                                       c.bounds.width, c.bounds.height, parent,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (!control)
            throw std::runtime_error("Cannot create the control " + std::string(c.name));
        named.child->handle = control;
        SendMessageW(control, WM_SETFONT,
                     reinterpret_cast<WPARAM>(c.fontHeight ? Font(layout.fontName, c.fontHeight) : formFont), FALSE);
        if (named.image) {
            SetWindowLongPtrW(control, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(static_cast<ImageWindow*>(named.image)));
            named.image->SetSize(c.bounds.width, c.bounds.height);
        }
        Name(c.name, named.control, named.image);
        controls_.push_back(std::move(named));
        ++id;
    }
    // The first in the tab order has the focus when the form is first active.
    for (const Named& n : controls_)
        if (GetWindowLongW(n.child->handle, GWL_STYLE) & WS_TABSTOP) {
            focus_ = n.child->handle;
            break;
        }
}

SIZE FormWindow::FrameFor(int width, int height) const
{
    if (window_) {
        RECT frame, client;
        GetWindowRect(window_, &frame);
        GetClientRect(window_, &client);
        return {width + (frame.right - frame.left) - client.right, height + (frame.bottom - frame.top) - client.bottom};
    }
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, kFormStyle, FALSE, 0);
    return {r.right - r.left, r.bottom - r.top};
}

std::string FormWindow::Caption() const
{
    return TextOf(window_);
}

void FormWindow::SetCaption(const std::string& caption)
{
    SetWindowTextW(window_, Wide(caption).c_str());
}

Bounds FormWindow::Frame() const
{
    RECT frame, client;
    GetWindowRect(window_, &frame);
    GetClientRect(window_, &client);
    return {frame.left, frame.top, client.right, client.bottom};
}

void FormWindow::SetClientSize(int width, int height)
{
    const SIZE frame = FrameFor(width, height);
    SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::MoveFrame(int left, int top)
{
    SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The work area of the monitor where the frame's corner is, or the nearest one.
Bounds FormWindow::AvailableArea() const
{
    RECT frame;
    GetWindowRect(window_, &frame);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromPoint({frame.left, frame.top}, MONITOR_DEFAULTTONEAREST), &info))
        return {};
    const RECT& work = info.rcWork;
    return {work.left, work.top, work.right - work.left, work.bottom - work.top};
}

Margins FormWindow::FrameMargins() const
{
    RECT frame, client;
    GetWindowRect(window_, &frame);
    GetClientRect(window_, &client);
    MapWindowPoints(window_, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    return {client.left - frame.left, client.top - frame.top, frame.right - client.right, frame.bottom - client.bottom};
}

void FormWindow::SetVisible(bool visible)
{
    ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
}

void FormWindow::ShowNow()
{
    ShowWindow(window_, SW_SHOW);
    keyboardForm = window_;
    SetForegroundWindow(window_);
    UpdateWindow(window_);
    HandleWaitingWithoutInput();
}

LRESULT CALLBACK FormWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    return Guarded([&] { return self->Handle(message, w, l); });
}

void FormWindow::ClickButton(int id)
{
    for (const Named& n : controls_)
        if (n.id == id)
            if (auto* button = dynamic_cast<Button*>(n.control))
                button->Click();
}

// Return presses the button that has the focus, and no other.
LRESULT FormWindow::DefaultButton() const
{
    for (const Named& n : controls_)
        if (n.child->handle == GetFocus() && dynamic_cast<Button*>(n.control))
            return MAKELRESULT(n.id, DC_HASDEFID);
    return 0;
}

// The control that had the focus gets it back when the form is active again; whether it was
// given back, which the system must then not do itself.
bool FormWindow::Activated(WPARAM w)
{
    if (LOWORD(w) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window_, focus))
            focus_ = focus;
        return false;
    }
    if (HIWORD(w) || !focus_)
        return false;
    SetFocus(focus_);
    return true;
}

LRESULT FormWindow::Handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED)
            ClickButton(LOWORD(w));
        return 0;
    case DM_GETDEFID:
        return DefaultButton();
    case WM_CLOSE:
        // The form hides; the main form's close also ends the message loop.
        ShowWindow(window_, SW_HIDE);
        form_.Closed();
        return 0;
    case WM_ACTIVATE:
        if (Activated(w))
            return 0;
        break;
    case WM_SIZE:
        if ((w == SIZE_MINIMIZED) != minimized_) {
            minimized_ = w == SIZE_MINIMIZED;
            form_.MinimizedChanged(minimized_);
        }
        return 0;
    case WM_GETMINMAXINFO: {
        const SIZE smallest = FrameFor(Form::kMinimumClientWidth, Form::kMinimumClientHeight);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {smallest.cx, smallest.cy};
        return 0;
    }
    case WM_DPICHANGED:
        // Pixels stay pixels on every monitor: the size the system suggests for the new scale is
        // not taken.
        return 0;
    case WM_SETCURSOR:
        if (Application::Busy()) {
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
            return TRUE;
        }
        break;
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window_, &client);
        FillRect(reinterpret_cast<HDC>(w), &client, background_);
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(w);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(background_);
    }
    }
    return DefWindowProcW(window_, message, w, l);
}

}  // namespace forms::win32
