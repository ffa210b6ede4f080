#pragma once
// The control panel: "Draw" and "Exit". Its creation sets up the drawing window and fetches
// the picture before the panel shows.
#include <string>

#include "platform/Form.h"

namespace Ui {
class TControl_Panel;
}

class TControl_Panel : public platform::Form {
    Q_OBJECT
public:
    explicit TControl_Panel(QWidget* parent = nullptr);
    ~TControl_Panel() override;

public slots:
    void SetDrawCaption(QObject* Sender);  // creation
    void Construction(QObject* Sender);    // "Draw"
    void Finish(QObject* Sender);          // "Exit"

private:
    Ui::TControl_Panel* ui_;
};

extern TControl_Panel* Control_Panel;

// The program's folder, ending with the separator; set once at start-up. Empty when the
// program cannot tell its folder: then nothing is fetched and "Draw" finds no picture.
extern std::string ProgramFolder;
