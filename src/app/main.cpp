// homothety: watch a plane homothety being applied to a picture, pixel by pixel.
#include "ControlPanel.h"
#include "forms/Application.h"

int main(int, char** argv)
{
    // The command line is not read; only the program's name goes to the window layer, which ends
    // the program with a line on standard error when there is no display to show windows on.
    forms::Application app(argv[0]);
    // A control panel that cannot be made (its window refused) is reported in the error box; with
    // no form there is no loop to run.
    forms::Application::Dispatch([&] { app.CreateForm(Control_Panel); });
    // A setting that start-up passed over shows once the control panel is up, where it is seen
    // also when nobody reads standard error.
    forms::Application::Dispatch(ShowSettingsProblems);
    app.Run();
    return 0;  // the forms are destroyed with the application
}
