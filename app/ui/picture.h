#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>

#include <memory>

class QNetworkReply;
class QSvgRenderer;

// A picture (SVG or bitmap, from a file, the resources or an address) cropped to fill a
// circle: the flags. Drawn through a clip path with QPainter, so it shows under Qt
// Quick's software renderer as well as under OpenGL.
class RoundPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    // A flag is a few kilobytes; anything far larger is not one.
    static constexpr qint64 maximumBytes = 1024 * 1024;

    explicit RoundPicture(QQuickItem *parent = nullptr);
    ~RoundPicture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    Status status() const { return m_status; }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void statusChanged();

protected:
    void componentComplete() override;

private:
    void load();
    void cancelDownload();
    void decode(const QByteArray &data);
    void setStatus(Status status);

    QUrl m_source;
    Status m_status = Null;
    std::unique_ptr<QSvgRenderer> m_svg;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};
