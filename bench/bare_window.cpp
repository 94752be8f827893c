// The baselines: a bare Qt Quick window of the client's size, with one coloured item, or
// with --text the home screen's texts in the client's two faces and nothing else.
// Prints "first frame presented" when its first frame is on screen, then stays open.
// With --phases it also prints when each step of its start happened, as the client's
// lines for client_bench --phases ("<monotonic seconds> <what>").
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickView>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
bool printPhases = false;

void phase(const char *what)
{
    if (!printPhases)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "%.4f bare window: %s\n", double(now.tv_sec) + double(now.tv_nsec) / 1e9, what);
}
} // namespace

int main(int argc, char *argv[])
{
    // Read from argv: the first line comes before the application object that parses the
    // arguments.
    for (int i = 1; i < argc; ++i)
        printPhases = printPhases || std::strcmp(argv[i], "--phases") == 0;
    phase("main entered");
    QGuiApplication app(argc, argv);
    phase("application object made");
    const bool text = QCoreApplication::arguments().contains(QStringLiteral("--text"));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(text ? QStringLiteral("qrc:/bench/text_window.qml") : QStringLiteral("qrc:/bench/bare_window.qml")));
    view.resize(368, 680);
    phase("QML engine made and its view's QML made");
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [] {
            phase("first frame presented");
            std::fprintf(stderr, "first frame presented\n");
        },
        Qt::SingleShotConnection);
    view.show();
    return app.exec();
}
