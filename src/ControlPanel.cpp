/*
 * Runs the program's two windows: creating the panel also makes the drawing window and downloads
 * the picture into the program's folder, after which one button draws and the other hides the
 * drawing window and halts. The handlers share Draw2D and ProgramFolder, which SetDrawCaption
 * sets, so it must run before the other two.
 */
#include "ControlPanel.h"

#include "Graph2d_2005Form.h"
#include "PictureSource.h"
#include "forms/Application.h"
#include "platform/Download.h"
#include "platform/ProgramPath.h"

TControl_Panel* Control_Panel = nullptr;
std::string ProgramFolder;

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

    ProgramFolder = platform::RunningProgramFolder();
    const std::string localPath = ProgramFolder + kPictureFileName;
    // Whatever the outcome, start-up goes on; a missing picture shows when "Draw" loads it.
    forms::Application::RunWhilePainting([&] { (void)platform::DownloadToFile(PictureUrl(), localPath); });
}

void TControl_Panel::Construction(forms::Object*)
{
    // The callback runs once the picture is loaded and before the first pixel is plotted, so the
    // picture's own size replaces the 300 x 479 set at creation.
    Draw2D->DrawHomothety(ProgramFolder + "IOsm.bmp", [](int32_t width, int32_t height) {
        Draw2D->SetClientWidth(width);
        Draw2D->SetClientHeight(height);
    });
}

void TControl_Panel::Finish(forms::Object*)
{
    Draw2D->SetVisible(false);
    forms::Application::Instance()->Halt();
}
