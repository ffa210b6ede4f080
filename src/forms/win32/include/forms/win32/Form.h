#pragma once
// A form's window under the Windows API: an overlapped window built from the form's stored
// layout, with push buttons, static texts, a raised panel and the image control. Closing the
// main form ends the message loop; closing any other form only hides it. Minimizing the main
// form minimizes every form, and restoring it restores them.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "forms/Form.h"

namespace forms::win32 {

void RegisterWindowClasses();
// Handles the sent and posted messages and the painting that wait, but takes no input: keys and
// mouse stay in the queue for the message loop. A WM_QUIT met here is put back.
void HandleWaitingWithoutInput();
// Whether a top-level window is one of the forms' windows.
bool IsFormWindow(HWND window);
// The form's window that should have the keyboard, while it is still on the screen: the one the
// user last pressed a key or a mouse button in, or the form shown since, whichever came last.
// The system's active window can lag behind it: under Wine the window manager makes a form just
// shown active a moment later. None when there is none.
HWND KeyboardForm();
// A key or mouse button pressed in the form's window `root`.
void ActedIn(HWND root);

// A control of a form: its child window. Its font is the form's (FormWindow::Font), freed with
// the form.
class ChildControl {
public:
    virtual ~ChildControl() = default;
    HWND handle = nullptr;
};

class FormWindow : public Window {
public:
    explicit FormWindow(Form& form);
    ~FormWindow() override;

    HWND Handle() const { return window_; }

    std::string Caption() const override;
    void SetCaption(const std::string& caption) override;
    Bounds Frame() const override;
    void SetClientSize(int width, int height) override;
    void MoveFrame(int left, int top) override;
    // Windows places a window where it is asked to.
    bool PlacedBySystem() const override { return false; }
    void PlaceAgain() override { }
    Bounds AvailableArea() const override;
    Margins FrameMargins() const override;
    bool Visible() const override { return IsWindowVisible(window_) != FALSE; }
    void SetVisible(bool visible) override;
    void ShowNow() override;
    void Close() override { SendMessageW(window_, WM_CLOSE, 0, 0); }
    bool Minimized() const override { return IsIconic(window_) != FALSE; }
    void Minimize() override { ShowWindow(window_, SW_SHOWMINNOACTIVE); }
    void Restore() override { ShowWindow(window_, SW_SHOWNOACTIVATE); }

    // The window procedure of the forms' window class.
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);

private:
    void ClickButton(int id);
    LRESULT DefaultButton() const;
    bool Activated(WPARAM w);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void Build(const FormLayout& layout);
    HFONT Font(const char* name, int height);
    // The frame's size around a client area of this size.
    SIZE FrameFor(int width, int height) const;

    Form& form_;
    HWND window_ = nullptr;
    std::vector<HFONT> fonts_;
    HBRUSH background_ = nullptr;
    HWND focus_ = nullptr;  // the control that had the focus when the form was last active
    bool minimized_ = false;
    struct Named {
        std::string_view name;
        std::unique_ptr<ChildControl> child;
        Control* control;
        core::ImageControl* image;
        int id;
    };
    std::vector<Named> controls_;
};

}  // namespace forms::win32
