// Build tool: renders the program's SVG icon at each size given, as the raw pixels its window
// carries (32-bit ARGB, this machine's byte order, row after row). The client then shows its
// window icon without Qt's SVG icon engine or an image reader (which would load every image
// format plug-in to find the one for a file).
// Usage: korvessa_render_icon ICON.svg OUT_PREFIX SIZE...  (writes OUT_PREFIX-SIZE.argb)

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: korvessa_render_icon ICON.svg OUT_PREFIX SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(arguments.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "korvessa_render_icon: %s is not a readable SVG file\n", qPrintable(arguments.at(1)));
        return 1;
    }
    for (const QString &sizeText : arguments.mid(3)) {
        bool isNumber = false;
        const int size = sizeText.toInt(&isNumber);
        if (!isNumber || size < 1 || size > 1024) {
            std::fprintf(stderr, "korvessa_render_icon: %s is not a size from 1 to 1024\n", qPrintable(sizeText));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter);
        }
        image.convertTo(QImage::Format_ARGB32);
        const QString out = QStringLiteral("%1-%2.argb").arg(arguments.at(2)).arg(size);
        QFile file(out);
        const auto bytes = qsizetype(image.sizeInBytes());
        if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char *>(image.constBits()), bytes) != bytes) {
            std::fprintf(stderr, "korvessa_render_icon: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
