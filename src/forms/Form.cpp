#include "forms/Form.h"

#include <algorithm>
#include <stdexcept>

#include "forms/Application.h"

namespace forms {

Form::Form(const FormLayout& layout) : layout_(layout), wanted_{layout.bounds.left, layout.bounds.top}, placed_(wanted_)
{
    Application* app = Application::Instance();
    if (!app)
        throw std::logic_error("A form needs the application object");
    window_ = app->WindowLayer().MakeWindow(*this);
    app->Adopt(this);
}

Form::~Form()
{
    if (Application* app = Application::Instance())
        app->Forget(this);
}

void Form::SetClientWidth(int width)
{
    ResizeClient(width, ClientHeight());
}

void Form::SetClientHeight(int height)
{
    ResizeClient(ClientWidth(), height);
}

void Form::ResizeClient(int width, int height)
{
    const Bounds before = window_->Frame();
    const Bounds area = window_->AvailableArea();
    Bounds corner = before;
    // Where the system places the window, its corner is not known: the frame counts from the
    // area's corner, so that it fits wherever the window is placed again.
    if (window_->PlacedBySystem())
        corner = {area.left, area.top, before.width, before.height};
    const Bounds fitted = FitClient(width, height, corner, window_->FrameMargins(), area);
    window_->SetClientSize(fitted.width, fitted.height);
    if (!window_->PlacedBySystem())
        Place();
    else if (fitted.width > before.width || fitted.height > before.height)
        grown_ = true;  // a larger frame may now run past the screen's edge
}

void Form::PlaceAgainIfGrown()
{
    if (!grown_)
        return;
    grown_ = false;
    window_->PlaceAgain();
}

void Form::ShowNow()
{
    // Before it shows, with the frame that the window has got so far (none yet, on some
    // systems), so that it rarely moves once on the screen; then with its frame.
    Place();
    window_->ShowNow();
    Place();
}

void Form::Place()
{
    if (window_->PlacedBySystem())
        return;
    const Bounds at = window_->Frame();
    // A window still where it was last put stands for the corner it was asked for, which it
    // takes again as soon as its frame fits there; one that the user has moved since keeps the
    // corner the user gave it.
    if (at.left != placed_.left || at.top != placed_.top)
        wanted_ = {at.left, at.top};
    const Bounds placed =
        KeepInArea({wanted_.left, wanted_.top, at.width, at.height}, window_->FrameMargins(), window_->AvailableArea());
    if (placed.left != at.left || placed.top != at.top)
        window_->MoveFrame(placed.left, placed.top);
    placed_ = {placed.left, placed.top};
}

Bounds Form::KeepInArea(Bounds at, Margins frame, Bounds area)
{
    if (area.width <= 0 || area.height <= 0)
        return at;  // no area known: the corner stays
    // One side at a time: the corner's coordinate, the frame's extent and the area's.
    const auto along = [](int corner, int extent, int start, int length) {
        if (extent >= length)
            return start;
        return std::clamp(corner, start, start + length - extent);
    };
    return {along(at.left, frame.left + at.width + frame.right, area.left, area.width),
            along(at.top, frame.top + at.height + frame.bottom, area.top, area.height), at.width, at.height};
}

Bounds Form::FitClient(int width, int height, Bounds corner, Margins frame, Bounds area)
{
    // The room from the corner to the area's right and bottom edges, less the frame's widths;
    // the smallest client area still wins, on a screen too small for it. No area known: no limit.
    if (area.width <= 0 || area.height <= 0)
        return {corner.left, corner.top, std::max(width, kMinimumClientWidth), std::max(height, kMinimumClientHeight)};
    const int roomWidth = area.left + area.width - corner.left - frame.left - frame.right;
    const int roomHeight = area.top + area.height - corner.top - frame.top - frame.bottom;
    return {corner.left, corner.top, std::max(std::min(width, roomWidth), kMinimumClientWidth),
            std::max(std::min(height, roomHeight), kMinimumClientHeight)};
}

Control* Window::FindControl(std::string_view name) const
{
    // With duplicate names the first one registered wins.
    for (const Named& n : named_)
        if (n.name == name)
            return n.control;
    return nullptr;
}

core::ImageControl* Window::FindImage(std::string_view name) const
{
    for (const Named& n : named_)
        if (n.name == name)
            return n.image;
    return nullptr;
}

void Window::Name(std::string_view name, Control* control, core::ImageControl* image)
{
    named_.push_back({name, control, image});
}

void Form::Closed()
{
    if (IsMainForm())
        Application::Instance()->Terminate();
}

void Form::MinimizedChanged(bool minimized)
{
    if (!IsMainForm())
        return;
    for (Form* other : Application::Instance()->Forms())
        if (other != this && other->Visible()) {
            if (minimized)
                other->NativeWindow().Minimize();
            else if (other->NativeWindow().Minimized())
                other->NativeWindow().Restore();
        }
}

Bounds ShownPart(Bounds place, int parentWidth, int parentHeight)
{
    const int right = std::min(place.width, parentWidth - place.left);
    const int bottom = std::min(place.height, parentHeight - place.top);
    if (right <= std::max(0, -place.left) || bottom <= std::max(0, -place.top))
        return {0, 0, 0, 0};
    return {0, 0, right, bottom};
}

bool Form::IsMainForm() const
{
    const Application* app = Application::Instance();
    return app && app->MainForm() == this;
}

void Form::Bind(const std::function<Handler(std::string_view)>& find)
{
    // Throws while binding rather than at the first click, so a misspelt handler name shows as
    // soon as the form is made.
    const auto handler = [&](const char* name) {
        Handler h = find(name);
        if (!h)
            throw std::logic_error(std::string("No handler ") + name + " in form " + layout_.name);
        return h;
    };
    if (layout_.onCreate)
        OnCreate = handler(layout_.onCreate);
    // A control without onClick, or one that is not a Button, is passed over, and no handler is
    // looked up for it.
    for (const ControlLayout& control : layout_.controls)
        if (control.onClick)
            if (Button* button = FindButton(control.name))
                button->OnClick = handler(control.onClick);
}

}  // namespace forms
