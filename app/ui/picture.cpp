#include "ui/picture.h"

#include "service/my_http_overrides.h"
#include "ui/picture_decoder.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlFile>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSvgRenderer>

Picture::Picture(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

Picture::~Picture()
{
    cancelDownload();
}

void Picture::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    if (isComponentComplete())
        load();
}

void Picture::componentComplete()
{
    QQuickItem::componentComplete();
    load();
}

void Picture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        redraw();
}

void Picture::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        redraw();
}

void Picture::redraw()
{
    m_drawnImageStale = true;
    update();
}

QSGNode *Picture::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    const QRectF box = boundingRect();
    const qreal scale = window()->effectiveDevicePixelRatio();
    const QSize pixels = (box.size() * scale).toSize();
    if (pixels.isEmpty() || naturalSize().isEmpty()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_drawnImageStale = true;
    }
    if (m_drawnImageStale) {
        // Premultiplied ARGB is the format a pixmap keeps, so the texture takes this image
        // without a copy; the item keeps none.
        QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(scale);
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            paint(&painter);
        }
        node->setTexture(window()->createTextureFromImage(drawn));
        m_drawnImageStale = false;
    }
    node->setRect(box);
    node->setSourceRect(QRectF(QPointF(), node->texture()->textureSize()));
    return node;
}

void Picture::cancelDownload()
{
    if (!m_reply)
        return;
    // Its end must not reach this item any more.
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void Picture::load()
{
    cancelDownload();
    m_svg.reset();
    m_image = QImage();
    redraw();
    if (m_source.isEmpty()) {
        setStatus(Null);
        setImplicitSize(0, 0);
        return;
    }
    if (QQmlFile::isLocalFile(m_source)) {
        QFile file(QQmlFile::urlToLocalFileOrQrc(m_source));
        if (!file.open(QIODevice::ReadOnly) || file.size() > maximumBytes) {
            setStatus(Error);
            return;
        }
        decode(file.readAll());
        return;
    }
    QNetworkAccessManager *network = MyHttpOverrides::sharedClient();
    setStatus(Loading);
    QNetworkRequest request(m_source);
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maximumBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_reply = nullptr;
        if (reply->error() != QNetworkReply::NoError) {
            setStatus(Error);
            return;
        }
        decode(reply->readAll());
    });
}

void Picture::decode(const QByteArray &data)
{
    m_svg = picture::svgFrom(data);
    if (!m_svg)
        m_image = picture::bitmapFrom(data);
    setStatus(m_svg || !m_image.isNull() ? Ready : Error);
    const QSizeF natural = naturalSize();
    setImplicitSize(natural.width(), natural.height());
    redraw();
}

void Picture::setStatus(Status status)
{
    // A picture that failed takes no room (a map keeps no proportions of the one before).
    if (status == Error)
        setImplicitSize(0, 0);
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

QSizeF Picture::naturalSize() const
{
    return m_svg ? m_svg->viewBoxF().size() : QSizeF(m_image.size());
}

void Picture::drawInto(QPainter *painter, const QRectF &target) const
{
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (m_svg)
        m_svg->render(painter, target);
    else
        painter->drawImage(target, m_image);
}

QRectF Picture::target(Placement placement) const
{
    const QSizeF natural = naturalSize();
    const QRectF box = boundingRect();
    if (natural.isEmpty() || box.isEmpty())
        return {};
    const qreal across = box.width() / natural.width(), down = box.height() / natural.height();
    QRectF target(QPointF(), natural * (placement == Placement::fit ? qMin(across, down) : qMax(across, down)));
    target.moveCenter(box.center());
    return target;
}

void Picture::paint(QPainter *painter) const
{
    // Fitted: the longer side (for the box) spans it, centred.
    if (const QRectF fitted = target(Placement::fit); !fitted.isEmpty())
        drawInto(painter, fitted);
}

void RoundPicture::paint(QPainter *painter) const
{
    // The picture covers the circle: its shorter side spans it, centred; the rest is cut.
    const QRectF covering = target(Placement::cover);
    if (covering.isEmpty())
        return;
    QPainterPath circle;
    circle.addEllipse(boundingRect());
    painter->setClipPath(circle);
    drawInto(painter, covering);
}
