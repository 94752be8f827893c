// The baselines: a bare Qt Quick window of the client's size, with one coloured item, or
// with --text the home screen's texts in the client's two faces and nothing else.
// Prints "first frame presented" when its first frame is on screen, then stays open.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const bool text = QCoreApplication::arguments().contains(QStringLiteral("--text"));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(text ? QStringLiteral("qrc:/bench/text_window.qml") : QStringLiteral("qrc:/bench/bare_window.qml")));
    view.resize(368, 680);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view, [] { std::fprintf(stderr, "first frame presented\n"); }, Qt::SingleShotConnection);
    view.show();
    return app.exec();
}
