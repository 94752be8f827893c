#pragma once

#include <QCoroTask>
#include <QPainterPath>
#include <QQuickItem>
#include <QUrl>

#include <memory>

struct DecodedPicture;

// A picture (SVG or bitmap, from a file, the resources or an address) drawn at the size
// it is shown, fitted into the item and centred: the maps. Its implicit size is the
// picture's own. Pictures from addresses come through PictureStore, which fetches each
// address once and shares the decoded picture between the items that show it. Under Qt Quick's software renderer it is painted with
// QPainter straight into the window each time its part of the window is redrawn, so no image of it is kept (a map as an image is half a
// megabyte). Under any other graphics API (OpenGL) it is painted into one image of the item's size, which becomes the scene's texture as it
// is.
class Picture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit Picture(QQuickItem *parent = nullptr);
    ~Picture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    Status status() const { return m_status; }

signals:
    void sourceChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;

public:
    // What the item shows, as a value of its own: the scene may paint it after the item
    // has changed or gone.
    struct Drawing {
        std::shared_ptr<const DecodedPicture> picture;
        // Where the picture goes, in the item's coordinates; it may reach beyond the item.
        QRectF target;
        // What the picture is cut to; empty for no cut.
        QPainterPath cut;

        bool isEmpty() const { return target.isEmpty() || !picture; }
        void paint(QPainter *painter) const;
    };

protected:
    // What the item shows now: the picture fitted into it.
    virtual Drawing drawing() const;
    // The picture's own size; empty while there is none.
    QSizeF naturalSize() const;
    // Where the picture goes in the item, centred: fitted inside it, or covering it (and
    // reaching beyond it); empty while there is nothing to draw.
    enum class Placement { fit, cover };
    QRectF target(Placement placement) const;

private:
    void load();
    QCoro::Task<> fetch(QUrl source, quint64 load);
    void show(std::shared_ptr<const DecodedPicture> picture);
    void setStatus(Status status);
    // What is drawn no longer matches the picture, the size or the screen.
    void redraw();

    QUrl m_source;
    Status m_status = Null;
    std::shared_ptr<const DecodedPicture> m_picture;
    // Counts the loads, so that a download that ends after another source was set
    // changes nothing.
    quint64 m_loads = 0;
    bool m_drawnImageStale = true;
};

// A picture cropped to fill a circle: the flags.
class RoundPicture : public Picture {
    Q_OBJECT
    QML_ELEMENT
public:
    using Picture::Picture;

protected:
    Drawing drawing() const override;
};
