#pragma once

#include <QString>
#include <QVariant>

#include <exception>

namespace engine {

// A plug-in answered a call with an error of its own.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message, QVariant details = {});
    const char *what() const noexcept override { return m_what.constData(); }

    QString code;
    QString message;
    QVariant details;

private:
    QByteArray m_what;
};

// Nothing on the platform side handles the channel, or the handler does not know the method.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(QString channel, QString method);
    const char *what() const noexcept override { return m_what.constData(); }

    QString channel;
    QString method;

private:
    QByteArray m_what;
};

// Thrown by a method handler for a method it does not implement; the caller sees a
// MissingPluginException.
struct MethodNotImplemented {};

} // namespace engine
