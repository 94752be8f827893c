#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <coroutine>
#include <list>
#include <memory>

class QSvgRenderer;

// A picture read from its bytes: an SVG's shapes or a bitmap. Shared by every item that
// shows it and by the scene that paints it.
struct DecodedPicture {
    std::shared_ptr<QSvgRenderer> svg;
    QImage image;

    DecodedPicture(std::shared_ptr<QSvgRenderer> svg, QImage image);
    ~DecodedPicture();
    DecodedPicture(const DecodedPicture &) = delete;
    DecodedPicture &operator=(const DecodedPicture &) = delete;

    // The SVG or bitmap in data; none when it is neither, or damaged.
    static std::shared_ptr<const DecodedPicture> from(const QByteArray &data);
    // How many decoded pictures exist in the process now.
    static int alive();
};

// The pictures fetched from addresses (the flags and maps the services name), shared by
// every Picture that shows one. Each address is fetched once while the program runs:
// items asking for it meanwhile wait for that one download, and its bytes as fetched
// (a few hundred bytes to a few kilobytes) are kept afterwards, within bytesKept. What
// is kept decoded is what the items show and the last decodedKept others they showed,
// so that a list of 250 flags keeps near its view decoded and the rest as bytes.
class PictureStore : public QObject {
    Q_OBJECT
public:
    // A flag or a map is some kilobytes; anything far larger is not one.
    static constexpr qint64 maximumBytes = 1024 * 1024;
    // The pictures decoded beyond those on screen, the last ones shown: a list row
    // scrolled out and back, a screen left and opened again.
    static constexpr int decodedKept = 16;
    // Fetched bytes kept in all; past it, the ones used longest ago go (and are fetched
    // again if asked for).
    static constexpr qint64 bytesKept = 4 * 1024 * 1024;

    static PictureStore &shared();

    // The picture at url (an http or https address), decoded; none when it could not
    // be fetched or read.
    QCoro::Task<std::shared_ptr<const DecodedPicture>> picture(QUrl url);

    qint64 bytesHeld() const { return m_bytesHeld; }
    // Forgets every picture kept (downloads under way still finish).
    void clear();

private:
    // Awaited while url is being fetched: resumed when its download ends.
    struct DownloadEnd {
        PictureStore *store;
        QUrl url;
        bool await_ready() const { return !store->m_waiting.contains(url); }
        void await_suspend(std::coroutine_handle<> waiter) { store->m_waiting[url].push_back(waiter); }
        void await_resume() const {}
    };

    PictureStore() = default;
    QCoro::Task<QByteArray> bytes(QUrl url);
    QCoro::Task<> fetch(QUrl url);
    std::shared_ptr<const DecodedPicture> recentlyDecoded(const QUrl &url);
    void keepDecoded(const QUrl &url, std::shared_ptr<const DecodedPicture> picture);
    void keepBytes(const QUrl &url, const QByteArray &data);

    // Fetched bytes, the one used last at the front.
    struct Held {
        QUrl url;
        QByteArray data;
    };
    std::list<Held> m_held;
    QHash<QUrl, std::list<Held>::iterator> m_heldAt;
    qint64 m_bytesHeld = 0;
    // The last pictures decoded or asked for, the newest at the front.
    std::list<std::pair<QUrl, std::shared_ptr<const DecodedPicture>>> m_decoded;
    // Every picture decoded that an item may still show.
    QHash<QUrl, std::weak_ptr<const DecodedPicture>> m_shown;
    // The downloads under way, each with what waits for it.
    QHash<QUrl, QList<std::coroutine_handle<>>> m_waiting;
};
