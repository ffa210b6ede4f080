#include "forms/Form.h"

#include <algorithm>
#include <stdexcept>

#include "forms/Application.h"

namespace forms {

Form::Form(const FormLayout& layout) : layout_(layout)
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
    const Bounds fitted = FitClient(width, height, window_->Frame(), window_->FrameMargins(), window_->AvailableArea());
    window_->SetClientSize(fitted.width, fitted.height);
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
    const auto handler = [&](const char* name) {
        Handler h = find(name);
        if (!h)
            throw std::logic_error(std::string("No handler ") + name + " in form " + layout_.name);
        return h;
    };
    if (layout_.onCreate)
        OnCreate = handler(layout_.onCreate);
    for (const ControlLayout& control : layout_.controls)
        if (control.onClick)
            if (Button* button = FindButton(control.name))
                button->OnClick = handler(control.onClick);
}

}  // namespace forms
