// homothety: watch a plane homothety being applied to a picture, pixel by pixel.
#include "ControlPanel.h"
#include "forms/Application.h"

int main(int, char** argv)
{
    // The command line is not read; only the program's name goes to the window layer.
    forms::Application app(argv[0]);
    // A control panel that cannot be made (no display to show it on) is reported in the error
    // box; with no form there is no loop to run.
    forms::Application::Dispatch([&] { app.CreateForm(Control_Panel); });
    app.Run();
    return 0;  // the forms are destroyed with the application
}
