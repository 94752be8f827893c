#include "ui/picture.h"

#include "base/detach.h"
#include "ui/picture_store.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlFile>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSvgRenderer>

namespace {

// The picture under the software renderer: painted into the window by the renderer
// itself, within the part of the window it redraws, so that nothing is kept but the
// picture (for an SVG its shapes, a few kilobytes).
class PaintedPictureNode : public QSGRenderNode {
public:
    explicit PaintedPictureNode(QQuickWindow *window) : m_window(window) {}

    void show(const QRectF &box, Picture::Drawing drawing)
    {
        m_box = box;
        m_drawing = std::move(drawing);
        markDirty(DirtyGeometry | DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter =
            static_cast<QPainter *>(m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // The part being redrawn, in the window's coordinates: set before the transform,
        // which would otherwise move it. The renderer also calls a node that lies wholly
        // outside what is redrawn (cut away by a clipping item, say) with nothing to
        // redraw: painting then would reach pixels nobody asked for.
        const QRegion *redrawn = state->clipRegion();
        if (!redrawn || redrawn->isEmpty())
            return;
        painter->setClipRegion(*redrawn, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        m_drawing.paint(painter);
    }

    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_box; }

private:
    QQuickWindow *m_window;
    QRectF m_box;
    Picture::Drawing m_drawing;
};

} // namespace

Picture::Picture(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

Picture::~Picture() = default;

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
    const QRectF box = boundingRect();
    Drawing now = drawing();
    if (box.isEmpty() || now.isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        auto *node = static_cast<PaintedPictureNode *>(oldNode);
        if (!node)
            node = new PaintedPictureNode(window());
        node->show(box, std::move(now));
        return node;
    }

    auto *node = static_cast<QSGImageNode *>(oldNode);
    const qreal scale = window()->effectiveDevicePixelRatio();
    const QSize pixels = (box.size() * scale).toSize();
    if (pixels.isEmpty()) {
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
            now.paint(&painter);
        }
        node->setTexture(window()->createTextureFromImage(drawn));
        m_drawnImageStale = false;
    }
    node->setRect(box);
    node->setSourceRect(QRectF(QPointF(), node->texture()->textureSize()));
    return node;
}

void Picture::load()
{
    ++m_loads;
    m_picture.reset();
    redraw();
    if (m_source.isEmpty()) {
        setStatus(Null);
        setImplicitSize(0, 0);
        return;
    }
    if (QQmlFile::isLocalFile(m_source)) {
        QFile file(QQmlFile::urlToLocalFileOrQrc(m_source));
        if (!file.open(QIODevice::ReadOnly) || file.size() > PictureStore::maximumBytes) {
            setStatus(Error);
            return;
        }
        show(DecodedPicture::from(file.readAll()));
        return;
    }
    setStatus(Loading);
    // A picture the store holds comes back before this returns, drawn in this frame.
    detach(fetch(m_source, m_loads));
}

QCoro::Task<> Picture::fetch(QUrl source, quint64 load)
{
    QPointer<Picture> self(this);
    auto asking = PictureStore::shared().picture(source);
    std::shared_ptr<const DecodedPicture> picture = co_await asking;
    if (!self || self->m_loads != load)
        co_return; // the item is gone, or shows another source now
    self->show(std::move(picture));
}

void Picture::show(std::shared_ptr<const DecodedPicture> picture)
{
    m_picture = std::move(picture);
    setStatus(m_picture ? Ready : Error);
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
    if (!m_picture)
        return {};
    return m_picture->svg ? m_picture->svg->viewBoxF().size() : QSizeF(m_picture->image.size());
}

void Picture::Drawing::paint(QPainter *painter) const
{
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!cut.isEmpty())
        painter->setClipPath(cut, Qt::IntersectClip);
    if (picture->svg)
        picture->svg->render(painter, target);
    else
        painter->drawImage(target, picture->image);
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

Picture::Drawing Picture::drawing() const
{
    // Fitted: the longer side (for the box) spans it, centred.
    return Drawing{m_picture, target(Placement::fit), {}};
}

Picture::Drawing RoundPicture::drawing() const
{
    // The picture covers the circle: its shorter side spans it, centred; the rest is cut.
    Drawing covering = Picture::drawing();
    covering.target = target(Placement::cover);
    covering.cut.addEllipse(boundingRect());
    return covering;
}
