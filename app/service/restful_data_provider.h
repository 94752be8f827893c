#pragma once

#include "service/rest_error.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

#include <QNetworkAccessManager>

// The nine REST endpoints, in declaration order.
enum class RestfulAPIEndpoint {
    authRequestToken,
    authRequestOtp,
    authVerifyOtp,
    authNewSession,
    authOtpCallback,
    authGoogleNewSession,
    authGoogleCallback,
    authLogout,
    authRenewToken,
};

// The complete address of an endpoint, from the configured base addresses.
QUrl endpointUrl(RestfulAPIEndpoint endpoint);

struct RestTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds send{30000};
    std::chrono::milliseconds receive{30000};
};

// The client of the OAuth and account services: JSON over HTTPS, no credentials of its
// own, every request, reply and failure on the debug log with secrets masked.
class RestfulDataProvider : public QObject {
    Q_OBJECT
public:
    explicit RestfulDataProvider(RestTimeouts timeouts = {}, QObject *parent = nullptr);
    ~RestfulDataProvider() override;

    static RestfulDataProvider &shared();

    // Takes the shared HTTP client. Requests made before it is taken (the renewal that the session
    // starts at start-up, before this step) wait for it and then go out.
    QCoro::Task<> initProvider();
    bool isInitialized() const { return m_client != nullptr; }

    QCoro::Task<RestReply> get(RestfulAPIEndpoint endpoint);
    QCoro::Task<RestReply> post(RestfulAPIEndpoint endpoint, std::optional<QJsonObject> object = std::nullopt);
    // DELETE of authLogout, the program's only DELETE.
    QCoro::Task<RestReply> deleteSession();

    // Lower-level form used by the three above; public for tests against other addresses.
    QCoro::Task<RestReply> send(QByteArray method, QUrl url, std::optional<QByteArray> body, bool jsonContentType);

    // The JSON text with "access_token", "renewal_token", "token" and "code" masked at
    // any depth, on one line.
    static QString maskedForLog(const QJsonValue &value);

signals:
    void clientReady();

private:
    RestTimeouts m_timeouts;
    QPointer<QNetworkAccessManager> m_client;
};
