#include "ui/assets.h"

#include "engine/engine.h"

#include <QCoreApplication>

Assets *Assets::create(QQmlEngine *qml, QJSEngine *)
{
    auto *assets = new Assets;
    const auto *engine = engine::Engine::fromQmlEngine(qml);
    assets->m_folder = engine ? engine->project().assetFolder : QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
    return assets;
}

QUrl Assets::url(const QString &path) const
{
    QString relative = path;
    if (relative.startsWith(QLatin1String("assets/")))
        relative.remove(0, 7);
    return QUrl::fromLocalFile(m_folder + QLatin1Char('/') + relative);
}
