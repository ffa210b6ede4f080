#pragma once
// The control panel: "Draw" and "Exit". Its creation sets up the drawing window and fetches
// the picture before the panel shows.
#include <string>

#include "files/HeldFolder.h"
#include "forms/Form.h"

// The control panel's stored layout (ControlPanelLayout.cpp).
extern const forms::FormLayout kControlPanelLayout;

class TControl_Panel : public forms::Form {
public:
    TControl_Panel();

    forms::Button* Button1;
    forms::Button* Button2;
    forms::StaticText* StaticText9;
    forms::StaticText* StaticText10;

    void SetDrawCaption(forms::Object* Sender);  // creation
    void Construction(forms::Object* Sender);    // "Draw"
    void Finish(forms::Object* Sender);          // "Exit"
};

// The methods the control panel's layout binds, by the names it gives them
// (ControlPanelLayout.cpp checks the two against each other).
inline constexpr forms::HandlerEntry<TControl_Panel> kControlPanelHandlers[] = {
    {"SetDrawCaption", &TControl_Panel::SetDrawCaption},
    {"Construction", &TControl_Panel::Construction},
    {"Finish", &TControl_Panel::Finish},
};

extern TControl_Panel* Control_Panel;

// Raises the settings that start-up passed over (a settings file not used, a HOMOTHETY_HOST that
// is no host) as one error, for the error box; nothing when there were none. Each is said once:
// a second call raises nothing.
void ShowSettingsProblems();

// The program's folder, ending with the separator; set once at start-up. Empty when the
// program cannot tell its folder: then nothing is fetched and "Draw" finds no picture.
extern std::string ProgramFolder;
// That folder, held from start-up: the fetch writes and "Draw" reads through it, so that the
// folder renamed, or another put in its place, changes nothing for them.
extern files::HeldFolder ProgramFolderHeld;
// Where the program's folder is not the user's to write (an install for the whole system), the
// user's own folder for the picture, held from start-up in the same way: the fetch writes there,
// and "Draw" reads there before the sample beside the program. No folder otherwise.
extern files::HeldFolder UserFolderHeld;
