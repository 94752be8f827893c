// Pictures drawn by the software renderer, which paints them into the window as it is
// redrawn: where a clipping item shows them, and nowhere else.
#include "ui_harness.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestPicture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    // Two red squares in an area that clips: one half inside it, one wholly below it.
    void paintsOnlyWhereItsAreaShows()
    {
        QFile red(m_dir.filePath(QStringLiteral("red.svg")));
        QVERIFY(red.open(QIODevice::WriteOnly));
        red.write("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' fill='#FF0000'/></svg>");
        red.close();
        const QString qml = QStringLiteral(R"(
import QtQuick
import Korvessa.App
Rectangle {
    width: 100; height: 100; color: "white"
    Item {
        width: 100; height: 50; clip: true
        Picture { objectName: "partly"; x: 0; y: 30; width: 40; height: 40; source: "%1" }
        Picture { objectName: "below"; x: 50; y: 60; width: 40; height: 40; source: "%1" }
    }
})")
                                .arg(QUrl::fromLocalFile(red.fileName()).toString());

        QQuickWindow window;
        window.resize(100, 100);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(KORVESSA_DATA_DIR "/qml"));
        QQmlComponent component(&engine);
        component.setData(qml.toUtf8(), QUrl());
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        for (const char *name : {"partly", "below"})
            QTRY_COMPARE(root->findChild<QQuickItem *>(QLatin1String(name))->property("status").toInt(), 2 /* Ready */);

        const QImage shot = window.grabWindow();
        auto at = [&](int x, int y) { return ui::pixelAt(shot, root.get(), QPointF(x, y)); };
        QCOMPARE(at(20, 40), QColor(Qt::red)); // the part of the first inside the area
        QCOMPARE(at(20, 60), QColor(Qt::white)); // its part below the area
        QCOMPARE(at(70, 80), QColor(Qt::white)); // the second, wholly below the area
    }
};

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
