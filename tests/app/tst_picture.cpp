// Pictures drawn by the software renderer, which paints them into the window as it is
// redrawn: where a clipping item shows them, and nowhere else. Pictures from addresses
// in a long list: each fetched once, few kept decoded, each row still showing its own.
#include "ui_harness.h"

#include "devbackend/dev_backend.h"
#include "ui/picture_store.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSvgRenderer>

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A window of the given size showing a QML scene that imports the application module.
struct Scene {
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> root;
    QString error;

    bool show(const QString &qml, const QSize &size)
    {
        window.resize(size);
        engine.addImportPath(QStringLiteral(KORVESSA_DATA_DIR "/qml"));
        QQmlComponent component(&engine);
        component.setData(qml.toUtf8(), QUrl());
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root) {
            error = component.errorString();
            return false;
        }
        root->setParentItem(window.contentItem());
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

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

        Scene scene;
        QVERIFY2(scene.show(qml, QSize(100, 100)), qPrintable(scene.error));
        QQuickWindow &window = scene.window;
        QQuickItem *root = scene.root.get();
        QCOMPARE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        for (const char *name : {"partly", "below"})
            QTRY_COMPARE(root->findChild<QQuickItem *>(QLatin1String(name))->property("status").toInt(), 2 /* Ready */);

        const QImage shot = window.grabWindow();
        auto at = [&](int x, int y) { return ui::pixelAt(shot, root, QPointF(x, y)); };
        QCOMPARE(at(20, 40), QColor(Qt::red)); // the part of the first inside the area
        QCOMPARE(at(20, 60), QColor(Qt::white)); // its part below the area
        QCOMPARE(at(70, 80), QColor(Qt::white)); // the second, wholly below the area
    }

    // A list of 80 flags, as the location list shows them, scrolled to its end and back,
    // with a flag beside it that shows the first row's too.
    void aLongListFetchesEachFlagOnceAndKeepsFewDecoded()
    {
        devbackend::DevBackend backend;
        backend.setCountryCount(80);
        QVERIFY(backend.listen());
        QStringList flags;
        for (const QString &code : backend.countryCodes())
            flags << backend.baseUrl().toString() + QStringLiteral("/assets/flags/") + code.toLower() + QStringLiteral(".svg");
        const QString qml = QStringLiteral(R"(
import QtQuick
import Korvessa.App
Rectangle {
    property alias list: list
    property var flags: []
    width: 100; height: 300; color: "white"
    FlagFrame { objectName: "beside"; x: 60; size: 30; source: flags.length > 0 ? flags[0] : "" }
    ListView {
        id: list
        width: 40; height: 300
        cacheBuffer: 0
        model: flags
        delegate: FlagFrame { required property string modelData; objectName: "row"; size: 30; source: modelData }
    }
})");
        Scene scene;
        QVERIFY2(scene.show(qml, QSize(100, 300)), qPrintable(scene.error));
        QQuickWindow &window = scene.window;
        QQuickItem *root = scene.root.get();
        auto *list = root->property("list").value<QQuickItem *>();
        root->setProperty("flags", flags);

        const auto rows = [&] {
            QList<QQuickItem *> shown;
            for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems())
                if (row->objectName() == QLatin1String("row") && row->isVisible())
                    shown << row;
            return shown;
        };
        const auto allReady = [&] {
            const QList<QQuickItem *> shown = rows();
            return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](QQuickItem *row) {
                return row->property("status").toInt() == 2; // Ready
            });
        };
        // Flags in view, drawn from the bytes each row's own address gave (fetched here,
        // and counted apart from the list's).
        QHash<QString, int> fetchedHere;
        const auto rowsShowTheirOwnFlags = [&] {
            QNetworkAccessManager network;
            const QImage shot = window.grabWindow();
            for (QQuickItem *row : rows()) {
                const QPointF centre(15, 15);
                if (!QRectF(0, 0, 40, 300).contains(row->mapToItem(list, centre)))
                    continue;
                const QUrl flag = row->property("source").toUrl();
                ++fetchedHere[flag.path()];
                QNetworkReply *reply = network.get(QNetworkRequest(flag));
                QTRY_VERIFY(reply->isFinished());
                QImage own(30, 30, QImage::Format_ARGB32_Premultiplied);
                own.fill(Qt::white);
                QPainter painter(&own);
                QSvgRenderer(reply->readAll()).render(&painter, QRectF(0, 0, 30, 30));
                painter.end();
                delete reply;
                const QColor shown = ui::pixelAt(shot, row, centre), expected = own.pixelColor(15, 15);
                QVERIFY2(qAbs(shown.red() - expected.red()) <= 2 && qAbs(shown.green() - expected.green()) <= 2
                             && qAbs(shown.blue() - expected.blue()) <= 2,
                         qPrintable(QStringLiteral("%1 shows %2, its flag is %3")
                                        .arg(row->property("source").toString(), shown.name(), expected.name())));
            }
        };

        // Down a screen at a time and back, each screen's flags drawn before the next.
        int mostRows = 0;
        const qreal end = list->property("contentHeight").toReal() - list->height();
        QList<qreal> stops;
        for (qreal y = 0; y < end; y += 150)
            stops << y;
        stops << end;
        for (qsizetype i = stops.size() - 2; i >= 0; --i)
            stops << stops.at(i);
        for (const qreal y : stops) {
            list->setProperty("contentY", y);
            QTRY_VERIFY(allReady());
            // Decoded: what the rows and the flag beside them show, and the store's last
            // few; rows that left go with their pictures once the window has redrawn.
            const int bound = int(rows().size()) + 1 + PictureStore::decodedKept;
            QTRY_VERIFY2(DecodedPicture::alive() <= bound, qPrintable(QStringLiteral("%1 decoded").arg(DecodedPicture::alive())));
            mostRows = std::max(mostRows, int(rows().size()));
            if (y == end / 2 || y == 0)
                rowsShowTheirOwnFlags();
        }
        rowsShowTheirOwnFlags();
        QCOMPARE(root->findChild<QQuickItem *>(QStringLiteral("beside"))->property("status").toInt(), 2);

        for (const QString &code : backend.countryCodes()) {
            const QString path = QStringLiteral("/assets/flags/%1.svg").arg(code.toLower());
            QCOMPARE(backend.assetFetches(path) - fetchedHere.value(path), 1);
        }
        QVERIFY(mostRows < 20); // far fewer than the 80 flags the list went through
    }
};

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
