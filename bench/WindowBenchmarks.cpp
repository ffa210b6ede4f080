#include "WindowBenchmarks.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QWidget>

#include "BenchPictures.h"
#include "core/DrawingSurface.h"
#include "forms/qt/Controls.h"

namespace bench {
namespace {

// The drawing window as its layout builds it: a 500 x 500 panel holding the image control at its
// top-left corner, with the drawing surface over the image.
struct DrawingWindow {
    QWidget window;
    QFrame* panel = new QFrame(&window);
    forms::qt::ImageView* view = new forms::qt::ImageView(panel);
    DrawingSurface surface{view};

    DrawingWindow()
    {
        window.resize(500, 500);
        panel->setGeometry(0, 0, 500, 500);
        window.show();
        QApplication::processEvents();
    }
};

// RepaintNow of a 500 x 500 picture: what each tenth row of a Draw costs on the screen.
void RepaintView(benchmark::State& state)
{
    DrawingWindow w;
    w.view->SetPicture(RandomBitmap(500, 500, 3));
    QApplication::processEvents();
    for (auto _ : state)
        w.view->RepaintNow();
    state.SetItemsProcessed(state.iterations() * 500 * 500);
    state.SetBytesProcessed(state.iterations() * 500 * 500 * 3);
}

// One Draw in the window, from the click to the last repaint: the load, the window following the
// picture's size, the pass with its immediate repaints, and the deferred repaint the load asked
// for, which runs once the handler has returned to the event loop.
void DrawInWindow(benchmark::State& state)
{
    const std::string path = RandomBmpFile(300, 479);
    DrawingWindow w;
    for (auto _ : state) {
        w.surface.DrawHomothety(path, [&w](int32_t width, int32_t height) { w.window.resize(width, height); });
        QApplication::processEvents();
    }
    const int64_t pixels = static_cast<int64_t>(LastSourceRow(479) + 1) * 300;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 3);
}

}  // namespace

void RegisterWindowBenchmarks()
{
    benchmark::RegisterBenchmark("window/repaint/500x500", RepaintView)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/draw/300x479", DrawInWindow)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench
