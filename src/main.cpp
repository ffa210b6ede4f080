// homothety: watch a plane homothety being applied to a picture, pixel by pixel.
#include "ControlPanel.h"
#include "platform/Application.h"

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    app.CreateForm(Control_Panel);
    app.Run();
    return 0;  // the forms are destroyed with the application
}
