#include "ControlPanel.h"

#include <cerrno>

#include "Graph2d_2005.h"
#include "fetch/PictureSource.h"
#include "forms/Application.h"
#include "fetch/Download.h"
#include "errors/Errors.h"
#include "files/ProgramPath.h"

TControl_Panel* Control_Panel = nullptr;
std::string ProgramFolder;
files::HeldFolder ProgramFolderHeld;

TControl_Panel::TControl_Panel()
    : forms::Form(kControlPanelLayout),
      Button1(FindButton("Button1")),
      Button2(FindButton("Button2")),
      StaticText9(FindStaticText("StaticText9")),
      StaticText10(FindStaticText("StaticText10"))
{
    BindHandlers(this, {{"SetDrawCaption", &TControl_Panel::SetDrawCaption},
                        {"Construction", &TControl_Panel::Construction},
                        {"Finish", &TControl_Panel::Finish}});
}

void TControl_Panel::SetDrawCaption(forms::Object*)
{
    forms::Application::Instance()->CreateForm(Draw2D);
    Draw2D->SetCaption("Use the Homothety");
    Draw2D->SetClientWidth(300);
    Draw2D->SetClientHeight(479);

    ProgramFolderHeld = files::RunningProgramFolder();
    ProgramFolder = ProgramFolderHeld.Name();
    // Without a folder of its own the program writes nothing anywhere.
    if (ProgramFolder.empty())
        return;
    const std::string localPath = ProgramFolderHeld.PathOf(kPictureFileName);
    // Whatever the outcome, start-up goes on; a missing picture shows when "Draw" loads it.
    fetch::DownloadOptions options;
    options.shownPath = ProgramFolder + kPictureFileName;
    forms::Application::RunWhilePainting([&] { (void)fetch::DownloadToFile(PictureUrl(), localPath, options); });
}

void TControl_Panel::Construction(forms::Object*)
{
    const std::string fileName = ProgramFolder + "IOsm.bmp";
    // Nor does it read anything from another folder: with no folder of its own, there is no
    // picture.
    if (ProgramFolder.empty() || ProgramFolderHeld.Empty())
        throw errors::OpenError("Cannot open file " + fileName, ENOENT);
    // The file the fetch stored comes first wherever "IOSM.bmp" and "IOsm.bmp" are two files. It
    // is read in the folder held since start-up; the message names it as the program found it.
    try {
        Draw2D->DrawHomothety(
            ProgramFolderHeld.PathOf("IOsm.bmp"),
            [](int32_t width, int32_t height) {
                Draw2D->SetClientWidth(width);
                Draw2D->SetClientHeight(height);
            },
            kPictureFileName);
    } catch (const errors::OpenError& e) {
        throw errors::OpenError("Cannot open file " + fileName, e.Code());
    }
}

void TControl_Panel::Finish(forms::Object*)
{
    Draw2D->SetVisible(false);
    forms::Application::Instance()->Halt();
}
