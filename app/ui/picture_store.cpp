#include "ui/picture_store.h"

#include "base/detach.h"
#include "service/my_http_overrides.h"
#include "ui/picture_decoder.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSvgRenderer>

namespace {
int decodedAlive = 0;
}

DecodedPicture::DecodedPicture(std::shared_ptr<QSvgRenderer> svg, QImage image) : svg(std::move(svg)), image(std::move(image))
{
    ++decodedAlive;
}

DecodedPicture::~DecodedPicture()
{
    --decodedAlive;
}

int DecodedPicture::alive()
{
    return decodedAlive;
}

std::shared_ptr<const DecodedPicture> DecodedPicture::from(const QByteArray &data)
{
    std::shared_ptr<QSvgRenderer> svg = picture::svgFrom(data);
    QImage image = svg ? QImage() : picture::bitmapFrom(data);
    if (!svg && image.isNull())
        return nullptr;
    return std::make_shared<const DecodedPicture>(std::move(svg), std::move(image));
}

PictureStore &PictureStore::shared()
{
    static PictureStore *store = new PictureStore;
    return *store;
}

QCoro::Task<std::shared_ptr<const DecodedPicture>> PictureStore::picture(QUrl url)
{
    if (auto recent = recentlyDecoded(url))
        co_return recent;
    auto reading = bytes(url);
    const QByteArray data = co_await reading;
    // Another item waiting for the same download may have decoded it first.
    if (auto recent = recentlyDecoded(url))
        co_return recent;
    auto decoded = DecodedPicture::from(data);
    if (decoded)
        keepDecoded(url, decoded);
    co_return decoded;
}

QCoro::Task<QByteArray> PictureStore::bytes(QUrl url)
{
    if (!m_heldAt.contains(url) && !m_waiting.contains(url))
        detach(fetch(url));
    // The awaiter in a statement of its own: g++ 12 destroys a temporary one holding a
    // QUrl twice.
    DownloadEnd end{this, url};
    co_await end;
    const auto at = m_heldAt.constFind(url);
    if (at == m_heldAt.cend())
        co_return QByteArray(); // the download failed
    m_held.splice(m_held.begin(), m_held, *at);
    // A const copy: QCoro 0.8 moves from any non-const value named in co_return (its
    // return_value takes U && and moves), which would empty the store.
    const QByteArray data = (*at)->data;
    co_return data;
}

QCoro::Task<> PictureStore::fetch(QUrl url)
{
    m_waiting.insert(url, {});
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    // Pictures share their connections with the backend's requests, which go first.
    request.setPriority(QNetworkRequest::LowPriority);
    QNetworkReply *reply = MyHttpOverrides::sharedClient()->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumBytes)
            reply->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (reply->error() == QNetworkReply::NoError) {
        // Kept at its own size: what the reply hands over lies in a read buffer of tens of
        // kilobytes, which 250 flags would keep whole (8.5 MiB).
        const QByteArray read = reply->readAll();
        keepBytes(url, QByteArray(read.constData(), read.size()));
    }
    // Whatever waited goes on now, in the order it came.
    const QList<std::coroutine_handle<>> waiting = m_waiting.take(url);
    for (const std::coroutine_handle<> waiter : waiting)
        waiter.resume();
}

std::shared_ptr<const DecodedPicture> PictureStore::recentlyDecoded(const QUrl &url)
{
    for (auto it = m_decoded.begin(); it != m_decoded.end(); ++it) {
        if (it->first == url) {
            m_decoded.splice(m_decoded.begin(), m_decoded, it);
            return m_decoded.front().second;
        }
    }
    // Shown by another item: it becomes one of the last ones asked for.
    if (auto shown = m_shown.value(url).lock()) {
        keepDecoded(url, shown);
        return shown;
    }
    return nullptr;
}

void PictureStore::keepDecoded(const QUrl &url, std::shared_ptr<const DecodedPicture> picture)
{
    m_shown.insert(url, picture);
    m_decoded.emplace_front(url, std::move(picture));
    // The pictures items still show stay decoded with them; what goes here is the rest.
    while (m_decoded.size() > std::size_t(decodedKept))
        m_decoded.pop_back();
    m_shown.removeIf([](const auto &entry) { return entry.value().expired(); });
}

void PictureStore::keepBytes(const QUrl &url, const QByteArray &data)
{
    if (const auto at = m_heldAt.constFind(url); at != m_heldAt.cend()) {
        m_bytesHeld -= (*at)->data.size();
        m_held.erase(*at);
    }
    m_held.push_front({url, data});
    m_heldAt.insert(url, m_held.begin());
    m_bytesHeld += data.size();
    while (m_bytesHeld > bytesKept && m_held.size() > 1) {
        m_bytesHeld -= m_held.back().data.size();
        m_heldAt.remove(m_held.back().url);
        m_held.pop_back();
    }
}

void PictureStore::clear()
{
    m_held.clear();
    m_heldAt.clear();
    m_bytesHeld = 0;
    m_decoded.clear();
    m_shown.clear();
}
