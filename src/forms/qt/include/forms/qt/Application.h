#pragma once
// The window layer over Qt: the application object with its message loop, the error box, the
// work that runs while the windows keep painting, and the forms' windows.
#include <QApplication>
#include <functional>
#include <string>

#include "forms/Application.h"

namespace forms::qt {

class Application : public QApplication, public Layer {
public:
    // The program reads no command line: the toolkit is given the program's name alone, so that
    // its own options (-platform, -qwindowgeometry, -style, -reverse, ...) have no effect either.
    // The layouts are in screen pixels, so the toolkit's scaling for the screen is switched off
    // whatever the environment asks for.
    explicit Application(const char* programName);

    std::unique_ptr<Window> MakeWindow(Form& form) override;
    std::string Title() const override;
    void ShowErrorBox(const std::string& title, const std::string& text) override;
    // Meanwhile the windows are painted, also when uncovered, the busy cursor shows, and no user
    // input is handled: input made meanwhile waits until the message loop takes it.
    void RunWhilePainting(const std::function<void()>& work) override;
    int RunLoop() override;
    void Quit() override { quit(); }

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace forms::qt
