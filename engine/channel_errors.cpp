/*
 * Builds each exception's text once, as UTF-8 bytes the object owns, so the pointer from what()
 * stays valid while the exception lives.
 */
#include "engine/channel_errors.h"

namespace engine {

// The text uses the members, as the parameters are already moved from.
PlatformException::PlatformException(QString code_, QString message_, QVariant details_)
    : code(std::move(code_)),
      message(std::move(message_)),
      details(std::move(details_)),
      m_what(QStringLiteral("PlatformException(%1, %2)").arg(code, message).toUtf8())
{}

MissingPluginException::MissingPluginException(QString channel_, QString method_)
    : channel(std::move(channel_)),
      method(std::move(method_)),
      m_what(QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)").arg(method, channel).toUtf8())
{}

} // namespace engine
