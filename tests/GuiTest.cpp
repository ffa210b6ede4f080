// The two windows under Qt's offscreen platform: start-up, captions and sizes, the handlers, the
// error box, and how closing, minimizing and "Exit" end or keep the program.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <QPushButton>
#include <cstdlib>

#include "ControlPanel.h"
#include "Graph2d_2005Form.h"
#include "TestPictures.h"
#include "platform/Application.h"
#include "platform/Controls.h"

namespace {

struct Box {
    QString title, text;
};
// Receives what the error box would have shown, oldest first. SetUp empties it, so the counts and
// indexes in a test start from zero.
std::vector<Box> shown;

class Gui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installed before the forms are created, so that an error during start-up is recorded as
        // well instead of opening a box that waits for a click.
        platform::Application::SetErrorBoxForTesting(
            [](const QString& title, const QString& text) { shown.push_back({title, text}); });
        // The windows are globals shared by the tests, so sizes and pictures carry over from one
        // test to the next. Creating the panel must also bring Draw2D into being, as SetUp uses it
        // straight afterwards.
        if (!Control_Panel)
            platform::Application::Instance()->CreateForm(Control_Panel);
    }
    void SetUp() override
    {
        shown.clear();
        // Some tests close or hide a window, so both are shown again before each one.
        Control_Panel->show();
        Draw2D->show();
    }
    // Looks the button up by its object name, not its caption: Button1 is "Draw" and Button2 is
    // "Exit". The result is null when there is no such child.
    static platform::Button* Button(const char* name) { return Control_Panel->findChild<platform::Button*>(name); }
};

// Expects the sizes of an untouched start-up, so it has to run before the tests that press "Draw",
// which fit the window to a picture.
TEST_F(Gui, StartUpMakesTheDrawingWindowTheMainForm)
{
    ASSERT_NE(nullptr, Draw2D);
    EXPECT_EQ(Draw2D, platform::Application::Instance()->MainForm());
    EXPECT_EQ("Use the Homothety", Draw2D->windowTitle());
    EXPECT_EQ(QSize(300, 479), Draw2D->size());  // the client area
    EXPECT_EQ(QPoint(363, 99), Draw2D->pos());
    EXPECT_EQ(QSize(500, 500), Draw2D->Panel1->size());
    EXPECT_EQ(500, Draw2D->Image1->Width());
    EXPECT_TRUE(Draw2D->isVisible());

    EXPECT_EQ("Control Panel", Control_Panel->windowTitle());
    EXPECT_TRUE(Control_Panel->isVisible());
    EXPECT_EQ(QPoint(45, 104), Control_Panel->pos());
    EXPECT_EQ("Draw", Button("Button1")->text());
    EXPECT_EQ(QRect(7, 7, 72, 33), Button("Button1")->geometry());
    EXPECT_EQ("Exit", Button("Button2")->text());
    EXPECT_EQ(QRect(91, 7, 59, 33), Button("Button2")->geometry());
    EXPECT_NE(nullptr, Control_Panel->findChild<QLabel*>("StaticText9"));
    EXPECT_NE(nullptr, Control_Panel->findChild<QLabel*>("StaticText10"));

    ASSERT_FALSE(ProgramFolder.empty());
    EXPECT_EQ('/', ProgramFolder.back());
    EXPECT_TRUE(shown.empty());
}

TEST_F(Gui, DrawWithoutAPictureShowsTheErrorBoxAndGoesOn)
{
    testpics::TempDir dir;
    // ProgramFolder is a global that "Draw" reads its picture from. It points to the temporary
    // folder during the test and is put back at the end for the tests that follow.
    const std::string saved = ProgramFolder;
    ProgramFolder = dir.Path() + "/";
    Button("Button1")->click();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(QCoreApplication::applicationName(), shown[0].title);
    // The program asks for "IOsm.bmp", while the file written below is "IOSM.bmp", so the next
    // "Draw" also relies on the search that ignores case. The last full stop is added by the error
    // box.
    EXPECT_EQ(QString::fromStdString("Cannot open file " + ProgramFolder + "IOsm.bmp."), shown[0].text);
    EXPECT_EQ(QSize(300, 479), Draw2D->size());

    // Once the picture is there, the next "Draw" paints it and the window fits it.
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(64, 48));
    Button("Button1")->click();
    // Still the one box from the first click: a successful "Draw" reports nothing.
    EXPECT_EQ(1u, shown.size());
    EXPECT_EQ(QSize(64, 48), Draw2D->size());
    EXPECT_EQ(64, Draw2D->Image1->Width());
    EXPECT_EQ(QSize(64, 48), Draw2D->Image1View->size());
    EXPECT_EQ(8.0, Draw2D->ScaleX);

    // A zero-length file: the client area collapses and the first row is out of range.
    testpics::WriteBytes(dir.File("IOSM.bmp"), {});
    Button("Button1")->click();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Scan line index out of range.", shown[1].text);
    // A picture without any width or height does not resize the control, so it keeps the 64 of the
    // picture before.
    EXPECT_EQ(64, Draw2D->Image1->Width());
    ProgramFolder = saved;
}

// The panel shows the top-left 500 x 500 of the picture at most; a Draw repaints the picture
// at once only when a row has painted there.
TEST_F(Gui, DrawRepaintsOnlyWhatThePanelShows)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The comparison counts as 1 for a paint event and 0 for any other.
            paints += event->type() == QEvent::Paint;
            // Returning false passes the event on, so the view still paints while it is being
            // counted.
            return false;
        }
    } counter;
    const struct {
        int32_t width, height;
        int32_t shownWidth, shownHeight;
        int paints;
    } cases[] = {
        {64, 48, 64, 48, 4},
        {500, 500, 500, 500, 34},
        {700, 600, 500, 500, 23},  // row 0, then rows 190 .. 400, whose copies reach rows 499 and up
        {4, 30000, 4, 500, 1},  // painted far below the panel
    };
    testpics::TempDir dir;
    const std::string saved = ProgramFolder;
    ProgramFolder = dir.Path() + "/";
    Draw2D->Image1View->installEventFilter(&counter);
    for (const auto& c : cases) {
        testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(c.width, c.height));
        // Restarted for each case and read right after the click. The test runs no event loop in
        // between, so it counts the repaints made before click returns, not those put off until
        // later.
        counter.paints = 0;
        Button("Button1")->click();
        EXPECT_EQ(c.paints, counter.paints) << c.width << "x" << c.height;
        EXPECT_EQ(c.shownWidth, Draw2D->Image1->ShownWidth()) << c.width << "x" << c.height;
        EXPECT_EQ(c.shownHeight, Draw2D->Image1->ShownHeight()) << c.width << "x" << c.height;
    }
    Draw2D->Image1View->removeEventFilter(&counter);
    ProgramFolder = saved;
    EXPECT_TRUE(shown.empty());
}

TEST_F(Gui, ErrorBoxAddsAFullStopAfterLettersAndDigits)
{
    // More than letters and digits get the full stop: "?" and "/" do too. After ".", "!", ")" and
    // "-" the text stays as it is, and an empty message stays empty.
    const std::pair<QString, QString> cases[] = {
        {"Stream read error", "Stream read error."}, {"done.", "done."}, {"3", "3."},
        {"what?", "what?."}, {"stop!", "stop!"}, {"(a)", "(a)"}, {"", ""}, {"x-", "x-"}, {"/", "/."},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(text, platform::Application::ErrorBoxText(message)) << message.toStdString();
}

TEST_F(Gui, ErrorsInACreationHandlerAreShownAndTheFormStillShows)
{
    struct Failing : platform::Form {
        Failing()
        {
            // Connected in the constructor, so the handler is in place by the time CreateForm
            // emits Create.
            connect(this, &Form::Create, this, [](QObject*) { throw std::runtime_error("no window today"); });
        }
    };
    Failing* form = nullptr;
    platform::Application::Instance()->CreateForm(form);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("no window today.", shown[0].text);
    EXPECT_TRUE(form->isVisible());
    // Draw2D was made earlier and stays the main form, so closing the new form below only hides
    // it.
    EXPECT_EQ(Draw2D, platform::Application::Instance()->MainForm());
    form->close();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Gui, MinimizingTheDrawingWindowMinimizesBoth)
{
    // The panel goes first, to show that minimizing does not spread from it to the main form. It
    // is restored before the other direction is tried, or the later check would pass without
    // proving anything.
    Control_Panel->showMinimized();
    EXPECT_TRUE(Control_Panel->isMinimized());
    EXPECT_FALSE(Draw2D->isMinimized());
    Control_Panel->showNormal();

    Draw2D->showMinimized();
    EXPECT_TRUE(Draw2D->isMinimized());
    EXPECT_TRUE(Control_Panel->isMinimized());
    Draw2D->showNormal();
    Control_Panel->showNormal();
}

TEST_F(Gui, ClosingTheControlPanelOnlyHidesIt)
{
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    EXPECT_TRUE(Control_Panel->close());
    EXPECT_FALSE(Control_Panel->isVisible());
    EXPECT_TRUE(Draw2D->isVisible());
    // The loop is still running a moment later.
    QTimer::singleShot(50, qApp, [] { QCoreApplication::exit(7); });
    // The 7 comes from the timer above, 50 ms into the loop. Had closing the panel ended the
    // program, the loop would have returned 0.
    EXPECT_EQ(7, QCoreApplication::exec());
}

TEST_F(Gui, ClosingTheDrawingWindowEndsTheMessageLoop)
{
    // A timer of zero fires once the loop is running, so the window is closed inside Run and not
    // before it.
    QTimer::singleShot(0, Draw2D, [] { Draw2D->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If closing the window does not end the loop, this does after five seconds, and the code 99
    // fails the test instead of leaving it hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    EXPECT_EQ(0, platform::Application::Instance()->Run());
    EXPECT_FALSE(Draw2D->isVisible());
}

TEST_F(Gui, ExitHidesTheDrawingWindowAndEndsWithCodeZero)
{
    // In this style the child process starts the test program afresh instead of carrying on from a
    // fork, which matters once a toolkit may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "Exit" ends the process, so it is pressed in a child and the windows here survive. The text
    // on stderr must match too, which shows that the image view was destroyed before the process
    // ended, not just abandoned.
    EXPECT_EXIT(
        {
            QObject::connect(Draw2D->Image1View, &QObject::destroyed, [] { std::fputs("destroyed\n", stderr); });
            Button("Button2")->click();
        },
        ::testing::ExitedWithCode(0), "destroyed");
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before the application object is built, because Qt picks its platform plugin at that
    // point.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No network here: a host setting that is not a plain host makes start-up fetch nothing.
    qputenv("HOMOTHETY_HOST", "no fetch/in tests");
    ::testing::InitGoogleTest(&argc, argv);
    // Built after GoogleTest has taken its own flags out of argv, and before any test runs, since
    // widgets need an application object. It lives until the tests are done.
    platform::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
