#pragma once
// The window layer over the Windows API: the message loop, the system's error box, the work
// that runs while the windows keep painting, and the forms' windows.
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "files/WideNamesWin32.h"
#include "forms/Application.h"

namespace forms::win32 {

using files::Utf8;
using files::Wide;

class Application : public Layer {
public:
    explicit Application(const char* programName);

    std::unique_ptr<Window> MakeWindow(Form& form) override;
    // The program file's name without its extension, as Windows programs title themselves.
    std::string Title() const override;
    // MessageBox: the error icon, one OK button; Ctrl+C in it copies its text.
    void ShowErrorBox(const std::string& title, const std::string& text) override;
    // Meanwhile the windows are painted, also when uncovered, the busy cursor shows, and no user
    // input is taken from the queue: input made meanwhile waits there for the message loop.
    void RunWhilePainting(const std::function<void()>& work) override;
    int RunLoop() override;
    void Quit() override { PostQuitMessage(0); }

    // Whether work runs: the windows then show the busy cursor.
    static bool Busy();
};

}  // namespace forms::win32
