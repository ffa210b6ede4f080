// The two windows under Qt's offscreen platform: start-up, captions and sizes, the handlers, the
// error box, and how closing, minimizing and "Exit" end or keep the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "ControlPanel.h"
#include "Graph2d_2005.h"
#include "TestPictures.h"
#include "forms/Application.h"
#include "forms/qt/Controls.h"
#include "forms/qt/Form.h"

namespace {
std::atomic<std::size_t>& FailingAllocation();
}  // namespace

void* operator new(std::size_t size)
{
    std::size_t failing = size;
    if (size != 0 && FailingAllocation().compare_exchange_strong(failing, 0))
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

struct Box {
    std::string title, text;
};

// Makes `folder` the program's folder, held as start-up holds it, until the end of the scope;
// "" for none.
class ProgramFolderIs {
public:
    explicit ProgramFolderIs(const std::string& folder)
        : savedName_(ProgramFolder), savedHeld_(std::move(ProgramFolderHeld))
    {
        ProgramFolderHeld = folder.empty() ? files::HeldFolder() : files::HeldFolder::Open(folder + "/");
        ProgramFolder = ProgramFolderHeld.Name();
    }
    ~ProgramFolderIs()
    {
        ProgramFolder = savedName_;
        ProgramFolderHeld = std::move(savedHeld_);
    }

private:
    std::string savedName_;
    files::HeldFolder savedHeld_;
};

// Makes `folder` the user's folder for the picture, as start-up holds it for a program whose
// folder is not the user's to write, until the end of the scope.
class UserFolderIs {
public:
    explicit UserFolderIs(const std::string& folder) : saved_(std::move(UserFolderHeld))
    {
        UserFolderHeld = files::HeldFolder::Open(folder + "/");
    }
    ~UserFolderIs() { UserFolderHeld = std::move(saved_); }

private:
    files::HeldFolder saved_;
};
std::vector<Box> shown;

// An allocation of this many bytes fails once, as when memory runs out; 0: none fails.
std::atomic<std::size_t> failingAllocation{0};
std::atomic<std::size_t>& FailingAllocation()
{
    return failingAllocation;
}

// The windows are made once, as start-up makes them, and shared: ctest runs each test in a
// process of its own; run whole, the tests go in the order written, the checks of start-up first.
class Gui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        forms::Application::SetErrorBoxForTesting([](const std::string& title, const std::string& text) {
            shown.push_back({title, text});
        });
        if (!Control_Panel) {
            forms::Application::Instance()->CreateForm(Control_Panel);
            createdDrawSize = Widget(Draw2D)->size();
        }
    }
    // The drawing window's size as start-up made it: the tests share the windows, and those that
    // draw change it.
    static inline QSize createdDrawSize;
    void SetUp() override
    {
        shown.clear();
        Widget(Control_Panel)->show();
        Widget(Draw2D)->show();
    }
    static QWidget* Widget(forms::Form* form) { return forms::qt::Widget(*form); }
    static forms::qt::Button* Button(const char* name)
    {
        return Widget(Control_Panel)->findChild<forms::qt::Button*>(name);
    }
    static QWidget* ImageWidget() { return dynamic_cast<QWidget*>(Draw2D->Image1); }
};

TEST_F(Gui, StartUpMakesTheDrawingWindowTheMainForm)
{
    ASSERT_NE(nullptr, Draw2D);
    EXPECT_EQ(Draw2D, forms::Application::Instance()->MainForm());
    EXPECT_EQ("Use the Homothety", Widget(Draw2D)->windowTitle());
    EXPECT_EQ(QSize(300, 479), Widget(Draw2D)->size());  // the client area
    EXPECT_EQ(QPoint(363, 99), Widget(Draw2D)->pos());
    EXPECT_EQ(QSize(500, 500), forms::qt::Widget(*Draw2D->Panel1)->size());
    EXPECT_EQ(500, Draw2D->Image1->Width());
    EXPECT_TRUE(Widget(Draw2D)->isVisible());

    EXPECT_EQ("Control Panel", Widget(Control_Panel)->windowTitle());
    EXPECT_TRUE(Widget(Control_Panel)->isVisible());
    EXPECT_EQ(QPoint(45, 104), Widget(Control_Panel)->pos());
    // The client area its layout's outer size of 182 x 118 gives under the frame it was drawn with.
    EXPECT_EQ(QSize(174, 91), Widget(Control_Panel)->size());
    EXPECT_EQ("Draw", Button("Button1")->text());
    EXPECT_EQ(QRect(7, 7, 72, 33), Button("Button1")->geometry());
    EXPECT_EQ("Exit", Button("Button2")->text());
    EXPECT_EQ(QRect(91, 7, 59, 33), Button("Button2")->geometry());
    EXPECT_EQ(Button("Button1"), Widget(Control_Panel)->focusWidget());

    ASSERT_FALSE(ProgramFolder.empty());
    EXPECT_EQ('/', ProgramFolder.back());
    EXPECT_TRUE(shown.empty());
}

TEST_F(Gui, DrawWithoutAPictureShowsTheErrorBoxAndGoesOn)
{
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    Button("Button1")->click();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), shown[0].title);
    EXPECT_EQ("Cannot open file " + ProgramFolder + "IOsm.bmp.", shown[0].text);
    EXPECT_EQ(QSize(300, 479), Widget(Draw2D)->size());

    // Once the picture is there, the next "Draw" paints it and the window fits it.
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(240, 48));
    Button("Button1")->click();
    EXPECT_EQ(1u, shown.size());
    EXPECT_EQ(QSize(240, 48), Widget(Draw2D)->size());
    EXPECT_EQ(240, Draw2D->Image1->Width());
    EXPECT_EQ(QSize(240, 48), ImageWidget()->size());
    EXPECT_EQ(30.0, Draw2D->ScaleX);
    EXPECT_EQ(QPoint(363, 99), Widget(Draw2D)->pos());

    // A zero-length file: the picture has no size, the client area takes the smallest size a
    // window keeps, and the first row is out of range. The window stays on the screen.
    testpics::WriteBytes(dir.File("IOSM.bmp"), {});
    Button("Button1")->click();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Scan line index out of range.", shown[1].text);
    EXPECT_EQ(240, Draw2D->Image1->Width());
    EXPECT_EQ(QSize(forms::Form::kMinimumClientWidth, forms::Form::kMinimumClientHeight), Widget(Draw2D)->size());
    EXPECT_TRUE(Widget(Draw2D)->isVisible());
}

// Where "IOSM.bmp" and "IOsm.bmp" are two files, "Draw" opens the one the fetch stored, then the
// one it names, then the other spellings in byte order; the message names "IOsm.bmp" whatever is
// there. Each file here is a picture of its own width.
TEST_F(Gui, DrawOpensTheFileTheFetchStoredFirst)
{
    const struct {
        std::vector<std::string> files;  // the n-th is 140 + n pixels wide
        std::string opened;
    } cases[] = {
        {{"IOSM.bmp", "IOSM.BMP"}, "IOSM.bmp"},
        {{"IOsm.bmp", "IOSM.bmp"}, "IOSM.bmp"},
        {{"IOSM.BMP", "iosm.bmp", "IOSM.bmp", "IOsm.bmp"}, "IOSM.bmp"},
        {{"IOSM.BMP", "IOsm.bmp"}, "IOsm.bmp"},
        {{"iosm.bmp", "IOSM.BMP"}, "IOSM.BMP"},
    };
    for (const auto& c : cases) {
        testpics::TempDir dir;
        const ProgramFolderIs folder(dir.Path());
        int expectedWidth = 0;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const int width = 140 + static_cast<int>(i);
            testpics::WriteFile(dir.File(c.files[i]), testpics::Unique(width, 5));
            if (c.files[i] == c.opened)
                expectedWidth = width;
        }
        Button("Button1")->click();
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(expectedWidth, Draw2D->Image1->Width()) << c.opened;
    }
}

// Where the picture is kept in the user's folder, "Draw" reads it there, and the sample beside the
// program only when the user's folder holds none; a picture there that cannot be read is said, not
// passed over. The message for none names the sample's file, as for a program that keeps its
// picture beside itself.
TEST_F(Gui, DrawReadsTheUsersPictureBeforeTheSample)
{
    testpics::TempDir dir;
    std::filesystem::create_directory(dir.File("user"));
    std::filesystem::create_directory(dir.File("program"));
    const ProgramFolderIs program(dir.File("program"));
    const UserFolderIs user(dir.File("user"));
    testpics::WriteFile(dir.File("program/IOSM.bmp"), testpics::Unique(160, 5));
    Button("Button1")->click();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(160, Draw2D->Image1->Width());

    testpics::WriteFile(dir.File("user/IOsm.bmp"), testpics::Unique(150, 5));
    Button("Button1")->click();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(150, Draw2D->Image1->Width());

    testpics::WriteBytes(dir.File("user/IOsm.bmp"), {'B', 'M'});
    Button("Button1")->click();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(150, Draw2D->Image1->Width());

    std::filesystem::remove(dir.File("user/IOsm.bmp"));
    std::filesystem::remove(dir.File("program/IOSM.bmp"));
    Button("Button1")->click();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Cannot open file " + dir.File("program/IOsm.bmp."), shown[1].text);
}

// A program that cannot tell its folder reads no picture from anywhere, not from the current
// folder either.
TEST_F(Gui, DrawWithoutAFolderFindsNoPicture)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("IOsm.bmp"), testpics::Unique(150, 5));
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(150, 5));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const int width = Draw2D->Image1->Width();
    {
        const ProgramFolderIs none("");
        Button("Button1")->click();
    }
    std::filesystem::current_path(before);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Cannot open file IOsm.bmp.", shown[0].text);
    EXPECT_EQ(width, Draw2D->Image1->Width());
}

// "Draw" reads in the folder held since start-up, whatever has its name now; the message names
// the folder as start-up found it.
TEST_F(Gui, DrawReadsTheHeldFolderAfterItIsRenamed)
{
    testpics::TempDir dir;
    std::filesystem::create_directory(dir.File("A"));
    testpics::WriteFile(dir.File("A/IOSM.bmp"), testpics::Unique(150, 5));
    const ProgramFolderIs folder(dir.File("A"));
    std::filesystem::rename(dir.File("A"), dir.File("B"));
    std::filesystem::create_directory(dir.File("A"));
    testpics::WriteFile(dir.File("A/IOSM.bmp"), testpics::Unique(160, 5));
    Button("Button1")->click();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(150, Draw2D->Image1->Width());

    std::filesystem::remove(dir.File("B/IOSM.bmp"));
    Button("Button1")->click();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Cannot open file " + dir.File("A/IOsm.bmp."), shown[0].text);
    EXPECT_EQ(150, Draw2D->Image1->Width());
}

TEST_F(Gui, TinyPicturesKeepAWindowWideEnoughForItsTitleBar)
{
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    for (const int side : {1, 3}) {
        testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(side, side));
        Button("Button1")->click();
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(side, Draw2D->Image1->Width());
        EXPECT_EQ(QSize(forms::Form::kMinimumClientWidth, side), Widget(Draw2D)->size());
        EXPECT_EQ(QPoint(363, 99), Widget(Draw2D)->pos());
        EXPECT_TRUE(Widget(Draw2D)->isVisible());
    }
}

// The client area a form takes for the size asked: all of it when the frame fits in the screen's
// available area from its corner, else what fits; never less than the smallest window.
TEST_F(Gui, AClientAreaIsNoLargerThanFitsTheAvailableArea)
{
    const forms::Margins frame{1, 20, 1, 1};
    const forms::Bounds corner{363, 99, 0, 0};
    const struct {
        int width, height;
        forms::Bounds area;
        int fittedWidth, fittedHeight;
    } cases[] = {
        {300, 479, {0, 0, 1280, 1024}, 300, 479},
        {5000, 5000, {0, 0, 1280, 1024}, 915, 904},
        {915, 904, {0, 0, 1280, 1024}, 915, 904},
        {916, 905, {0, 0, 1280, 1024}, 915, 904},
        {5000, 600, {100, 0, 1180, 900}, 915, 600},  // a panel at the left: the right edge counts
        {600, 5000, {0, 30, 1280, 870}, 600, 780},   // panels at the top and bottom
        {5000, 5000, {0, 0, 400, 100}, forms::Form::kMinimumClientWidth, forms::Form::kMinimumClientHeight},
        {5000, 5000, {}, 5000, 5000},  // no screen known
    };
    for (const auto& c : cases) {
        const forms::Bounds fitted = forms::Form::FitClient(c.width, c.height, corner, frame, c.area);
        EXPECT_EQ(std::make_pair(c.fittedWidth, c.fittedHeight), std::make_pair(fitted.width, fitted.height))
            << c.width << " x " << c.height << " in " << c.area.width << " x " << c.area.height;
        EXPECT_EQ(std::make_pair(363, 99), std::make_pair(fitted.left, fitted.top));
    }
}

// Where a frame stands: at the corner asked for while the whole frame lies inside the area, else
// moved just far enough along each side to bring it in, and to the area's edge along a side
// where the frame is larger than the area. The frame is 1 + client + 1 wide, 20 + client + 1 high.
TEST_F(Gui, AFrameKeepsItsCornerUnlessThatPutsItOutsideTheAvailableArea)
{
    const forms::Margins frame{1, 20, 1, 1};
    const forms::Bounds screen{0, 0, 1280, 1024};
    const struct {
        forms::Bounds at;  // the corner asked for and the client area's size
        forms::Bounds area;
        int left, top;
    } cases[] = {
        {{363, 99, 300, 479}, screen, 363, 99},
        {{363, 99, 300, 479}, {0, 150, 1280, 874}, 363, 150},  // a top panel over the title bar
        {{45, 104, 174, 91}, {80, 0, 1200, 1024}, 80, 104},    // a left dock over "Draw"
        {{45, 104, 174, 91}, {80, 150, 1200, 874}, 80, 150},   // both
        {{1200, 900, 300, 479}, screen, 978, 524},             // past the right and bottom edges
        {{978, 524, 300, 479}, screen, 978, 524},              // just inside
        {{979, 525, 300, 479}, screen, 978, 524},              // one pixel out on both
        {{-10, -5, 300, 479}, screen, 0, 0},
        {{363, 99, 1278, 1003}, screen, 0, 0},                  // as large as the area
        {{363, 99, 2000, 479}, {0, 150, 1280, 874}, 0, 150},    // wider than the area
        {{363, 99, 300, 2000}, {100, 30, 1180, 900}, 363, 30},  // taller than the area
        {{363, 99, 300, 479}, {1280, 0, 1024, 768}, 1280, 99},  // a second screen to the right
        {{363, 99, 300, 479}, {}, 363, 99},                     // no screen known
    };
    for (const auto& c : cases) {
        const forms::Bounds placed = forms::Form::KeepInArea(c.at, frame, c.area);
        EXPECT_EQ(std::make_pair(c.left, c.top), std::make_pair(placed.left, placed.top))
            << c.at.left << "," << c.at.top << " " << c.at.width << " x " << c.at.height << " in " << c.area.left << ","
            << c.area.top << " " << c.area.width << " x " << c.area.height;
        EXPECT_EQ(std::make_pair(c.at.width, c.at.height), std::make_pair(placed.width, placed.height));
    }
}

// A window the user moved keeps its place after "Draw", and one moved partly off the screen
// comes back inside it.
TEST_F(Gui, DrawKeepsTheWindowWhereTheUserPutItInsideTheScreen)
{
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(200, 150));
    QWidget* window = Widget(Draw2D);
    window->move(40, 30);
    Button("Button1")->click();
    EXPECT_EQ(QPoint(40, 30), window->pos());
    EXPECT_EQ(QSize(200, 150), window->size());

    window->move(-60, -20);
    Button("Button1")->click();
    EXPECT_EQ(window->screen()->availableGeometry().topLeft(), window->frameGeometry().topLeft());

    window->move(363, 99);  // where the other tests expect it
    Button("Button1")->click();
    EXPECT_EQ(QPoint(363, 99), window->pos());
    EXPECT_TRUE(shown.empty());
}

// A picture larger than the screen: the window's frame reaches the right and bottom edges of the
// screen (the offscreen platform's, 800 x 800, whose frames are 2 pixels wide), and the picture
// is painted whole at its own size.
TEST_F(Gui, APictureLargerThanTheScreenKeepsTheWindowOnIt)
{
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(1000, 700));
    Button("Button1")->click();
    EXPECT_TRUE(shown.empty());
    const QRect screen = Widget(Draw2D)->screen()->availableGeometry();
    EXPECT_EQ(QRect(363, 99, screen.right() + 1 - 363, screen.bottom() + 1 - 99), Widget(Draw2D)->frameGeometry());
    EXPECT_LT(Widget(Draw2D)->width(), 1000);
    EXPECT_EQ(1000, Draw2D->Image1->Width());
    EXPECT_EQ(700, Draw2D->Image1->Height());
    EXPECT_EQ(125.0, Draw2D->ScaleX);
}

TEST_F(Gui, ReturnEnterAndSpacePressTheFocusedButton)
{
    testpics::TempDir dir;  // no picture: each press shows one error box
    const ProgramFolderIs folder(dir.Path());
    const std::pair<int, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                          {Qt::Key_Enter, Qt::KeypadModifier},
                                                          {Qt::Key_Space, Qt::NoModifier}};
    for (const auto& [key, modifiers] : keys) {
        shown.clear();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(Button("Button1"), &press);
        QApplication::sendEvent(Button("Button1"), &release);
        EXPECT_EQ(1u, shown.size()) << key;
    }
    // Other keys press nothing.
    shown.clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(Button("Button1"), &press);
    EXPECT_TRUE(shown.empty());
}

// Return and Enter press the button when they go down, as the buttons of Qt's dialogs take them:
// a held key's repeats too, and so a press whose release went to another window (a box that the
// press closed) leaves the next press working, although Qt takes that one for a repeat. A release
// alone presses nothing; Space presses when let go.
TEST_F(Gui, ReturnPressesTheButtonWhenItGoesDown)
{
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    struct Step {
        QEvent::Type type;
        int key;
        bool repeat;
        std::size_t boxes;  // shown so far
    };
    const Step steps[] = {
        {QEvent::KeyPress, Qt::Key_Return, false, 1},   {QEvent::KeyPress, Qt::Key_Return, true, 2},
        {QEvent::KeyRelease, Qt::Key_Return, false, 2}, {QEvent::KeyRelease, Qt::Key_Enter, false, 2},
        {QEvent::KeyPress, Qt::Key_Enter, false, 3},    {QEvent::KeyPress, Qt::Key_Space, false, 3},
        {QEvent::KeyRelease, Qt::Key_Space, false, 4},
    };
    for (const Step& step : steps) {
        QKeyEvent key(step.type, step.key, step.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, "",
                      step.repeat);
        QApplication::sendEvent(Button("Button1"), &key);
        EXPECT_EQ(step.boxes, shown.size())
            << step.key << (step.type == QEvent::KeyPress ? " down" : " up") << (step.repeat ? ", a repeat" : "");
    }
}

// The real error box closes when Return, Enter or Escape goes down, as Qt's message boxes do, and
// Ctrl+C copies its text. Its window stays while the key is down, so that the release reaches it,
// and leaves at the release; a release that never comes holds it only a moment.
TEST_F(Gui, ErrorBoxClosesWhenItsKeyGoesDown)
{
    forms::Application::SetErrorBoxForTesting(nullptr);
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool released;
    };
    for (const Key& k : {Key{Qt::Key_Return, Qt::NoModifier, true}, Key{Qt::Key_Enter, Qt::KeypadModifier, true},
                         Key{Qt::Key_Escape, Qt::NoModifier, true}, Key{Qt::Key_Return, Qt::NoModifier, false}}) {
        SCOPED_TRACE(k.key);
        QGuiApplication::clipboard()->clear();
        bool copied = false, heldWhileDown = false, stillOpen = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(nullptr, box);
            QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
            QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
            QApplication::sendEvent(focus, &copy);
            copied = QGuiApplication::clipboard()->text() == "Something failed.";
            QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
            QApplication::sendEvent(focus, &press);
            heldWhileDown = box->isVisible();
            if (k.released) {
                QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers);
                QApplication::sendEvent(focus, &release);
            }
            // A box that did not close is closed here, so that the test goes on; the timer goes
            // with the box.
            QTimer::singleShot(2000, box, [&stillOpen, box] {
                stillOpen = true;
                box->close();
            });
        });
        forms::Application::ShowException(std::runtime_error("Something failed"));
        EXPECT_TRUE(copied);
        EXPECT_TRUE(heldWhileDown);
        EXPECT_FALSE(stillOpen);
    }
    forms::Application::SetErrorBoxForTesting([](const std::string& title, const std::string& text) {
        shown.push_back({title, text});
    });
}

// Return on "Draw" draws at its press; a box the press opens waits for the key's release, so that
// the release goes to the window that had the press, then shows.
TEST_F(Gui, ABoxThatAPressOpensWaitsForTheRelease)
{
    testpics::TempDir dir;  // no picture: the press opens the error box
    const ProgramFolderIs folder(dir.Path());
    forms::Application::SetErrorBoxForTesting(nullptr);
    bool boxBeforeRelease = true, boxAfterRelease = false;
    QTimer::singleShot(0, [&] {
        boxBeforeRelease = QApplication::activeModalWidget() != nullptr;
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(Button("Button1"), &release);
    });
    // The box, once it shows, is closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            boxAfterRelease = true;
            box->close();
        }
    });
    closer.start(10);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Button("Button1"), &press);  // returns when the box has closed
    forms::Application::SetErrorBoxForTesting([](const std::string& title, const std::string& text) {
        shown.push_back({title, text});
    });
    EXPECT_FALSE(boxBeforeRelease);
    EXPECT_TRUE(boxAfterRelease);
}

TEST_F(Gui, CreditLineFitsItsLabels)
{
    for (const char* name : {"StaticText9", "StaticText10"}) {
        QLabel* label = Widget(Control_Panel)->findChild<QLabel*>(name);
        ASSERT_NE(nullptr, label) << name;
        label->ensurePolished();
        EXPECT_FALSE(label->text().isEmpty()) << name;
        EXPECT_EQ(9, label->font().pixelSize()) << name;
        const QRect ink = label->fontMetrics().boundingRect(label->text());
        EXPECT_LE(ink.width(), label->contentsRect().width()) << name;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << name;
        EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height()) << name;
    }
    EXPECT_EQ(QRect(20, 51, 74, 15), Widget(Control_Panel)->findChild<QLabel*>("StaticText10")->geometry());
}

TEST_F(Gui, WindowsAreUnscaledWhateverTheEnvironmentSays)
{
    // main() asked for a scale factor of 2 and a font resolution of 192 before the application
    // object was made.
    for (QWidget* form : {Widget(Draw2D), Widget(Control_Panel)})
        EXPECT_EQ(1.0, form->devicePixelRatioF()) << form->windowTitle().toStdString();
    EXPECT_EQ(QPoint(363, 99), Widget(Draw2D)->pos());
    EXPECT_EQ(QSize(300, 479), createdDrawSize);
    EXPECT_EQ(10, Button("Button1")->font().pixelSize());
}

TEST_F(Gui, WorkRunsBesideTheLoopWithTheBusyCursor)
{
    std::promise<void> tick;
    Qt::CursorShape during = Qt::ArrowCursor;
    bool workOnOwnThread = false;
    // The timer fires only when the loop runs while the work waits for it.
    QTimer::singleShot(0, qApp, [&] {
        if (QApplication::overrideCursor())
            during = QApplication::overrideCursor()->shape();
        tick.set_value();
    });
    forms::Application::RunWhilePainting([&] {
        workOnOwnThread = QThread::currentThread() != qApp->thread();
        ASSERT_EQ(std::future_status::ready, tick.get_future().wait_for(std::chrono::seconds(30)));
    });
    EXPECT_TRUE(workOnOwnThread);
    EXPECT_EQ(Qt::WaitCursor, during);
    EXPECT_EQ(nullptr, QApplication::overrideCursor());

    EXPECT_THROW(forms::Application::RunWhilePainting([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

// The panel shows the top-left 500 x 500 of the picture at most; a Draw repaints the picture
// at once only when a row has painted there.
TEST_F(Gui, DrawRepaintsOnlyWhatThePanelShows)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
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
        {4, 30000, 4, 500, 1},     // painted far below the panel
    };
    testpics::TempDir dir;
    const ProgramFolderIs folder(dir.Path());
    ImageWidget()->installEventFilter(&counter);
    for (const auto& c : cases) {
        testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(c.width, c.height));
        counter.paints = 0;
        Button("Button1")->click();
        EXPECT_EQ(c.paints, counter.paints) << c.width << "x" << c.height;
        EXPECT_EQ(c.shownWidth, Draw2D->Image1->ShownWidth()) << c.width << "x" << c.height;
        EXPECT_EQ(c.shownHeight, Draw2D->Image1->ShownHeight()) << c.width << "x" << c.height;
    }
    ImageWidget()->removeEventFilter(&counter);
    EXPECT_TRUE(shown.empty());
}

// The image control shows its picture's own bytes, whichever order the raster holds its rows in:
// a picture read from a bottom-up file keeps the file's order, one put in from memory runs from
// the top. 37 pixels a row leave 1 byte of padding.
TEST_F(Gui, ImageShowsThePictureInEitherRowOrder)
{
    testpics::TempDir dir;
    const picture::Bitmap original = testpics::Unique(37, 23);
    testpics::WriteFile(dir.File("p.bmp"), original);
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "read from a file" : "put in from memory");
        if (fromFile)
            Draw2D->Image1->LoadPicture(dir.File("p.bmp"));
        else
            Draw2D->Image1->SetPicture(testpics::Copy(original));
        ASSERT_EQ(fromFile, Draw2D->Image1->Picture().Bitmap().RowsFromBottom());
        const QImage screen = ImageWidget()->grab(QRect(0, 0, 37, 23)).toImage();
        int wrong = 0;
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < 37; ++x) {
                const uint8_t* p = original.ScanLine(y) + 3 * x;
                wrong += screen.pixel(x, y) != qRgb(p[2], p[1], p[0]);
            }
        EXPECT_EQ(0, wrong);
    }
}

TEST_F(Gui, ErrorBoxAddsAFullStopAfterLettersAndDigits)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Stream read error", "Stream read error."},
        {"done.", "done."},
        {"3", "3."},
        {"what?", "what?."},
        {"stop!", "stop!"},
        {"(a)", "(a)"},
        {"", ""},
        {"x-", "x-"},
        {"/", "/."},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(text, forms::Application::ErrorBoxText(message)) << message;
}

TEST_F(Gui, ErrorsInACreationHandlerAreShownAndTheFormStillShows)
{
    static const forms::FormLayout layout{.name = "Failing",
                                          .bounds = {10, 10, 200, 100},
                                          .caption = "Failing",
                                          .controls = {}};
    struct Failing : forms::Form {
        Failing() : Form(layout)
        {
            OnCreate = [](forms::Object*) { throw std::runtime_error("no window today"); };
        }
    };
    Failing* form = nullptr;
    forms::Application::Instance()->CreateForm(form);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("no window today.", shown[0].text);
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(Draw2D, forms::Application::Instance()->MainForm());
    form->NativeWindow().Close();
    EXPECT_FALSE(form->Visible());
}

// A layout binds its handlers by name; a name the form has no handler for is a fault of the
// program, reported when the form is made, and no half-made form is left.
TEST_F(Gui, AHandlerNameWithoutAHandlerIsRefused)
{
    static const forms::ControlLayout controls[] = {
        {forms::ControlKind::Button, "Button1", nullptr, {7, 7, 72, 33}, "Draw", 0, "Constructoin"}};
    static const forms::FormLayout layout{.name = "Misspelt",
                                          .bounds = {10, 10, 200, 100},
                                          .caption = "Misspelt",
                                          .controls = controls};
    struct Misspelt : forms::Form {
        Misspelt() : Form(layout) { BindHandlers(this, {{"Construction", &Misspelt::Construction}}); }
        void Construction(forms::Object*) { }
    };
    const std::size_t forms = forms::Application::Instance()->Forms().size();
    Misspelt* form = nullptr;
    forms::Application::Dispatch([&] { forms::Application::Instance()->CreateForm(form); });
    EXPECT_EQ(nullptr, form);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("No handler Constructoin in form Misspelt.", shown[0].text);
    EXPECT_EQ(forms, forms::Application::Instance()->Forms().size());
    EXPECT_EQ(Draw2D, forms::Application::Instance()->MainForm());
}

// What the program's layouts are checked with when they are compiled: every name a layout binds
// has a method behind it, and a click is a button's.
struct Bound {
    void Made(forms::Object*) { }
    void Click(forms::Object*) { }
};
constexpr forms::HandlerEntry<Bound> kBound[] = {{"Made", &Bound::Made}, {"Click", &Bound::Click}};
constexpr forms::ControlLayout kButtonClick[] = {{forms::ControlKind::Button, "B", nullptr, {}, "", 0, "Click"}};
constexpr forms::ControlLayout kMisspeltClick[] = {{forms::ControlKind::Button, "B", nullptr, {}, "", 0, "Clik"}};
constexpr forms::ControlLayout kTextClick[] = {{forms::ControlKind::StaticText, "T", nullptr, {}, "", 0, "Click"}};
constexpr forms::ControlLayout kNoClick[] = {{forms::ControlKind::Button, "B", nullptr, {}}};
constexpr forms::FormLayout Checked(const char* onCreate, std::span<const forms::ControlLayout> controls)
{
    return {.name = "F", .bounds = {}, .caption = "", .onCreate = onCreate, .controls = controls};
}
static_assert(forms::BindsEveryHandler(Checked("Made", kButtonClick), kBound));
static_assert(forms::BindsEveryHandler(Checked(nullptr, kNoClick), kBound));
static_assert(forms::BindsEveryHandler(Checked(nullptr, {}), std::span<const forms::HandlerEntry<Bound>>{}));
static_assert(!forms::BindsEveryHandler(Checked("Made", kMisspeltClick), kBound), "a click name without a method");
static_assert(!forms::BindsEveryHandler(Checked("Mad", kButtonClick), kBound), "a creation name without a method");
static_assert(!forms::BindsEveryHandler(Checked(nullptr, kTextClick), kBound), "a click on what is not a button");

// Start-up when the drawing window cannot be made (here: memory runs out for it): the error shows,
// the rest of the set-up is skipped (no caption, no fetch), the control panel still shows, and
// "Draw" and "Exit" work without a drawing window.
TEST_F(Gui, ADrawingWindowThatCannotBeMadeIsShownAndStartUpGoesOn)
{
    TDraw2D* const drawing = Draw2D;
    Draw2D = nullptr;
    const std::string folder = ProgramFolder;
    ProgramFolder = "unchanged/";
    TControl_Panel* panel = nullptr;
    failingAllocation = sizeof(TDraw2D);
    forms::Application::Instance()->CreateForm(panel);
    failingAllocation = 0;
    const std::string fetchedInto = ProgramFolder;
    ProgramFolder = folder;
    EXPECT_EQ(nullptr, Draw2D);
    Draw2D = drawing;
    ASSERT_NE(nullptr, panel);
    EXPECT_TRUE(panel->Visible());
    EXPECT_EQ("unchanged/", fetchedInto) << "the fetch ran";
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(std::bad_alloc().what() + std::string("."), shown[0].text);

    Draw2D = nullptr;
    panel->Button1->Click();
    Draw2D = drawing;
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("There is no drawing window.", shown[1].text);
    delete panel;
}

TEST_F(Gui, MinimizingAndRestoringTheDrawingWindowTakesBoth)
{
    Widget(Control_Panel)->showMinimized();
    EXPECT_TRUE(Widget(Control_Panel)->isMinimized());
    EXPECT_FALSE(Widget(Draw2D)->isMinimized());
    Widget(Control_Panel)->showNormal();

    Widget(Draw2D)->showMinimized();
    EXPECT_TRUE(Widget(Draw2D)->isMinimized());
    EXPECT_TRUE(Widget(Control_Panel)->isMinimized());
    Widget(Draw2D)->showNormal();
    EXPECT_FALSE(Widget(Draw2D)->isMinimized());
    EXPECT_FALSE(Widget(Control_Panel)->isMinimized());
    EXPECT_TRUE(Widget(Control_Panel)->isVisible());

    // A panel the user has closed stays closed.
    Widget(Control_Panel)->close();
    Widget(Draw2D)->showMinimized();
    Widget(Draw2D)->showNormal();
    EXPECT_FALSE(Widget(Control_Panel)->isVisible());
}

TEST_F(Gui, ClosingTheControlPanelOnlyHidesIt)
{
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    EXPECT_TRUE(Widget(Control_Panel)->close());
    EXPECT_FALSE(Widget(Control_Panel)->isVisible());
    EXPECT_TRUE(Widget(Draw2D)->isVisible());
    // The loop is still running a moment later.
    QTimer::singleShot(50, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(7, QCoreApplication::exec());
}

TEST_F(Gui, ClosingTheDrawingWindowEndsTheMessageLoop)
{
    QTimer::singleShot(0, Widget(Draw2D), [] { Draw2D->NativeWindow().Close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    EXPECT_EQ(0, forms::Application::Instance()->Run());
    EXPECT_FALSE(Widget(Draw2D)->isVisible());
}

TEST_F(Gui, ExitHidesTheDrawingWindowAndEndsWithCodeZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QObject::connect(ImageWidget(), &QObject::destroyed, [] { std::fputs("destroyed\n", stderr); });
            Button("Button2")->click();
        },
        ::testing::ExitedWithCode(0), "destroyed");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No network here: an empty host setting makes start-up fetch nothing.
    qputenv("HOMOTHETY_HOST", "");
    // Settings that would scale the windows; the application switches them off.
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_SCREEN_SCALE_FACTORS", "2");
    qputenv("QT_FONT_DPI", "192");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    ::testing::InitGoogleTest(&argc, argv);
    forms::Application app(argv[0]);
    return RUN_ALL_TESTS();
}
