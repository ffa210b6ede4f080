#include "ControlPanel.h"

#include "Graph2d_2005.h"
#include "fetch/PictureSource.h"
#include "forms/Application.h"
#include "fetch/Download.h"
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
    // The file the fetch stored comes first wherever "IOSM.bmp" and "IOsm.bmp" are two files. It
    // is read in the folder held since start-up and named as the program found it; with no folder
    // of its own the program reads nothing from another folder.
    Draw2D->DrawHomothety(ProgramFolderHeld.File("IOsm.bmp", kPictureFileName), [](int32_t width, int32_t height) {
        Draw2D->SetClientWidth(width);
        Draw2D->SetClientHeight(height);
    });
}

void TControl_Panel::Finish(forms::Object*)
{
    Draw2D->SetVisible(false);
    forms::Application::Instance()->Halt();
}
