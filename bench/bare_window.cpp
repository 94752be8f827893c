// The baseline: a bare Qt Quick window of the client's size, with one coloured item.
// Prints "first frame presented" when its first frame is on screen, then stays open.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/bench/bare_window.qml")));
    view.resize(368, 680);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view, [] { std::fprintf(stderr, "first frame presented\n"); }, Qt::SingleShotConnection);
    view.show();
    return app.exec();
}
