#include "ControlPanel.h"

#include <cerrno>

#include "Graph2d_2005Form.h"
#include "PictureSource.h"
#include "platform/Application.h"
#include "platform/Download.h"
#include "platform/Errors.h"
#include "platform/ProgramPath.h"
#include "ui_ControlPanel.h"

TControl_Panel* Control_Panel = nullptr;
std::string ProgramFolder;

TControl_Panel::TControl_Panel(QWidget* parent) : platform::Form(parent), ui_(new Ui::TControl_Panel)
{
    ui_->setupUi(this);
    // The layout's position is the frame's top-left corner on the screen.
    move(45, 104);
    // The first in the tab order has the focus when the panel shows.
    ui_->Button1->setFocus();
}

TControl_Panel::~TControl_Panel() { delete ui_; }

void TControl_Panel::SetDrawCaption(QObject*)
{
    platform::Application::Instance()->CreateForm(Draw2D);
    Draw2D->setWindowTitle("Use the Homothety");
    Draw2D->SetClientWidth(300);
    Draw2D->SetClientHeight(479);

    ProgramFolder = platform::RunningProgramFolder();
    // Without a folder of its own the program writes nothing anywhere.
    if (ProgramFolder.empty())
        return;
    const std::string localPath = ProgramFolder + kPictureFileName;
    // Whatever the outcome, start-up goes on; a missing picture shows when "Draw" loads it.
    platform::Application::RunWhilePainting([&] { (void)platform::DownloadToFile(PictureUrl(), localPath); });
}

void TControl_Panel::Construction(QObject*)
{
    const std::string fileName = ProgramFolder + "IOsm.bmp";
    // Nor does it read anything from another folder: with no folder of its own, there is no
    // picture.
    if (ProgramFolder.empty())
        throw platform::OpenError("Cannot open file " + fileName, ENOENT);
    // The file the fetch stored comes first wherever "IOSM.bmp" and "IOsm.bmp" are two files.
    Draw2D->DrawHomothety(
        fileName,
        [](int32_t width, int32_t height) {
            Draw2D->SetClientWidth(width);
            Draw2D->SetClientHeight(height);
        },
        kPictureFileName);
}

void TControl_Panel::Finish(QObject*)
{
    Draw2D->setVisible(false);
    platform::Application::Instance()->Halt();
}
