#pragma once
// The window layer as the program's own code sees it: a form made from its stored layout, its
// buttons, static texts, panels and image controls. The form's native window and controls come
// from the window layer the program is linked with (Qt on Linux, the Windows API on Windows);
// nothing here names a toolkit type.
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ImageControl.h"
#include "forms/Layout.h"

namespace forms {

// What a handler is given as its sender.
class Object {
public:
    virtual ~Object() = default;
};

using Handler = std::function<void(Object* Sender)>;

class Control : public Object {
public:
    virtual Bounds Place() const = 0;  // within the parent's client area
};

class Button : public Control {
public:
    virtual std::string Caption() const = 0;
    virtual bool Focused() const = 0;
    // A press, as by the mouse or a key: OnClick runs under the application's dispatch.
    virtual void Click() = 0;

    Handler OnClick;
};

class StaticText : public Control {
public:
    virtual std::string Caption() const = 0;
};

class Form;

// The part of a control at `place` in its parent's client area of `parentWidth` x `parentHeight`
// that the parent does not cut off, as a width and a height counted from the control's top-left
// corner, so that a part cut off on the left or at the top still counts as shown; 0 x 0 when
// nothing of it shows. For an image control's ShownWidth and ShownHeight.
Bounds ShownPart(Bounds place, int parentWidth, int parentHeight);

// A form's native window with its controls, made by the window layer from the form's layout.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // The frame's top-left corner on the screen and the client area's size.
    virtual Bounds Frame() const = 0;
    // The frame follows the client area, its top-left corner staying where it is.
    virtual void SetClientSize(int width, int height) = 0;
    // Puts the frame's top-left corner at that point of the screen, the client area keeping its
    // size.
    virtual void MoveFrame(int left, int top) = 0;
    // Whether the window system places the windows itself and tells nobody where (a Wayland
    // compositor): then the corner that Frame gives means nothing and MoveFrame does nothing.
    virtual bool PlacedBySystem() const = 0;
    // Has a window that the system places put on the screen again, so that the system places it
    // anew at its present size.
    virtual void PlaceAgain() = 0;
    // The part of the screen, where the frame's corner is, that windows may take: the screen
    // less the desktop's panels. Screen pixels.
    virtual Bounds AvailableArea() const = 0;
    // The frame around the client area as it stands; none before the window is framed.
    virtual Margins FrameMargins() const = 0;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    // Shows the window and puts it on the screen, framed and painted, before returning, even
    // before the message loop runs. No user input is handled meanwhile.
    virtual void ShowNow() = 0;
    // As the user's close: the main form's ends the message loop, any other only hides.
    virtual void Close() = 0;
    virtual bool Minimized() const = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    // The controls made from the form's layout, by name; nullptr for a name not there.
    Control* FindControl(std::string_view name) const;
    core::ImageControl* FindImage(std::string_view name) const;

protected:
    // Called by the window layer for each control it makes from the layout.
    void Name(std::string_view name, Control* control, core::ImageControl* image);

private:
    struct Named {
        std::string_view name;
        Control* control;
        core::ImageControl* image;
    };
    std::vector<Named> named_;
};

// A top-level window created from a stored layout. Closing the main form ends the message loop;
// closing any other form only hides it. Minimizing the main form minimizes every form, and
// restoring it restores them.
class Form : public Object {
public:
    explicit Form(const FormLayout& layout);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const FormLayout& Layout() const { return layout_; }
    Window& NativeWindow() { return *window_; }

    // What the window layers report of a form's window, and what follows, the same on every
    // system. The user closed it: it is hidden already, and the main form's close also ends the
    // message loop.
    void Closed();
    // It was minimized or restored: the main form takes every form the user has not closed
    // with it.
    void MinimizedChanged(bool minimized);

    // The smallest client area a form takes. The frame stays wide enough for its title bar, so
    // that the window can still be moved and closed, and a window never collapses to nothing:
    // the window system would take it off the screen.
    static constexpr int kMinimumClientWidth = 136;
    static constexpr int kMinimumClientHeight = 1;

    std::string Caption() const { return window_->Caption(); }
    void SetCaption(const std::string& caption) { window_->SetCaption(caption); }
    int Left() const { return window_->Frame().left; }
    int Top() const { return window_->Frame().top; }
    int ClientWidth() const { return window_->Frame().width; }
    int ClientHeight() const { return window_->Frame().height; }
    // At least the minimum above, and no larger than lets the frame, its corner where it is,
    // stay inside the screen's available area (FitClient): a window larger than the screen would
    // have its title bar's buttons out of reach. The frame then keeps its corner, or moves into
    // the area as KeepInArea says.
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    // The client area of that size that a form takes, with its frame's corner at `corner`.
    static Bounds FitClient(int width, int height, Bounds corner, Margins frame, Bounds area);
    // Where a frame stands: `at` is its corner and its client area's size. The corner stays when
    // the whole frame lies inside the area; otherwise it moves, along each side, just far enough
    // to bring the frame inside, and to the area's left or top edge when the frame is wider or
    // taller than the area. A desktop panel or dock over the layout's corner would otherwise hide
    // the title bar or the buttons, and nothing but a window manager's keys could move them.
    static Bounds KeepInArea(Bounds at, Margins frame, Bounds area);
    // Shows the form's window at once and keeps its frame inside the available area.
    void ShowNow();
    // Where the system places the windows, one that grew is placed again once the handler that
    // grew it has ended (Application::Dispatch), so that a width and a height set one after the
    // other show it once.
    void PlaceAgainIfGrown();
    bool Visible() const { return window_->Visible(); }
    void SetVisible(bool visible) { window_->SetVisible(visible); }
    bool IsMainForm() const;

    Button* FindButton(std::string_view name) { return dynamic_cast<Button*>(window_->FindControl(name)); }
    StaticText* FindStaticText(std::string_view name) { return dynamic_cast<StaticText*>(window_->FindControl(name)); }

    // The creation handler, bound from the layout's OnCreate.
    Handler OnCreate;

protected:
    // Binds the handler names in the layout to the form's methods; a name without a method is
    // a fault of the program and throws.
    template <class F> using Method = void (F::*)(Object*);
    template <class F> void BindHandlers(F* self, std::initializer_list<std::pair<std::string_view, Method<F>>> methods)
    {
        Bind([self, methods](std::string_view name) -> Handler {
            for (const auto& entry : methods)
                if (entry.first == name) {
                    const Method<F> method = entry.second;
                    return [self, method](Object* sender) { (self->*method)(sender); };
                }
            return nullptr;
        });
    }

private:
    void Bind(const std::function<Handler(std::string_view)>& find);
    void ResizeClient(int width, int height);
    void Place();

    const FormLayout& layout_;
    std::unique_ptr<Window> window_;
    bool grown_ = false;
    struct Corner {
        int left, top;
    };
    Corner wanted_;  // the frame's corner as the layout or the user gave it
    Corner placed_;  // where the frame was last put
};

}  // namespace forms
