#include "ControlPanel.h"

#include <string>
#include <utility>
#include <vector>

#include "Graph2d_2005.h"
#include "errors/Errors.h"
#include "fetch/PictureFolder.h"
#include "fetch/PictureSource.h"
#include "files/ProgramPath.h"
#include "files/UserFolder.h"
#include "forms/Application.h"

TControl_Panel* Control_Panel = nullptr;
std::string ProgramFolder;
files::HeldFolder ProgramFolderHeld;
files::HeldFolder UserFolderHeld;

namespace {
// What the host setting's choice passed over at start-up, for the error box once the panel is up.
std::vector<std::string> settingsProblems;
}  // namespace

TControl_Panel::TControl_Panel()
    : forms::Form(kControlPanelLayout), Button1(FindButton("Button1")), Button2(FindButton("Button2")),
      StaticText9(FindStaticText("StaticText9")), StaticText10(FindStaticText("StaticText10"))
{
    BindHandlers(this, kControlPanelHandlers);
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
    // Whatever the outcome, start-up goes on; a missing picture shows when "Draw" loads it. The
    // file is written in a folder held from now on and named as the program found it.
    forms::Application::RunWhilePainting([] {
        PictureSource source = ChosenPictureSource();
        settingsProblems = std::move(source.problems);
        UserFolderHeld = fetch::FetchPicture(source.url, ProgramFolderHeld, files::UserCacheFolder());
    });
}

void ShowSettingsProblems()
{
    if (settingsProblems.empty())
        return;
    // One box for all, each a sentence of its own: the words of standard error, begun with a
    // capital; the box ends the last with its full stop.
    std::string text;
    for (std::string& problem : settingsProblems) {
        if (!text.empty())
            text += ".\n";
        if (problem.front() >= 'a' && problem.front() <= 'z')
            problem.front() = static_cast<char>(problem.front() - 'a' + 'A');
        text += problem;
    }
    settingsProblems.clear();
    throw errors::Error(text);
}

namespace {

const char kDrawn[] =
    "The homothety is drawn: a half-size copy of the picture's upper two thirds, turned through a half "
    "turn, in its lower third";

// What a screen reader says the picture shows, once "Draw" has ended or failed; the description
// of a Draw that ended is announced.
void DescribePicture(TDraw2D& drawing, bool drawn)
{
    const picture::Picture& picture = drawing.Image1->Picture();
    const std::string size = std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()) + " pixels";
    if (picture.Width() == 0 || picture.Height() == 0)
        drawing.Image1->Describe(kNoPicture, "");
    else
        drawing.Image1->Describe(std::string(kPictureFileName) + (drawn ? " after the homothety, " : ", ") + size,
                                 drawn ? kDrawn : "");
}

// Says what the picture shows when it goes out of scope, at the end of a Draw run or when an
// error ends it: the picture's name and size, and for a run that ended, what it drew.
struct PictureDescription {
    TDraw2D& drawing;
    bool drawn = false;
    ~PictureDescription() { DescribePicture(drawing, drawn); }
};

// A drawing window that could not be made at start-up was reported then; "Draw" says so again.
TDraw2D& DrawingWindow()
{
    if (!Draw2D)
        throw errors::Error("There is no drawing window");
    return *Draw2D;
}

}  // namespace

void TControl_Panel::Construction(forms::Object*)
{
    TDraw2D& drawing = DrawingWindow();
    // Whether the run ends or fails, a screen reader then hears what the picture shows.
    PictureDescription description{drawing};
    // The file the fetch stored comes first wherever "IOSM.bmp" and "IOsm.bmp" are two files. It
    // is read in the folders held since start-up and named as the program found them: the user's,
    // where the fetch keeps the picture there, then the program's, which holds the sample; with no
    // folder of its own the program reads nothing from another folder.
    const files::NamedFile besideTheProgram = ProgramFolderHeld.File("IOsm.bmp", kPictureFileName);
    drawing.DrawHomothety(UserFolderHeld.File("IOsm.bmp", kPictureFileName).Otherwise(besideTheProgram),
                          [&drawing](int32_t width, int32_t height) {
                              drawing.SetClientWidth(width);
                              drawing.SetClientHeight(height);
                          });
    description.drawn = true;
}

void TControl_Panel::Finish(forms::Object*)
{
    if (Draw2D)
        Draw2D->SetVisible(false);
    forms::Application::Instance()->Halt();
}
