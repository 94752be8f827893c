#include "engine/engine.h"

#include "engine/messenger.h"
#include "engine/plugin_registrar.h"

#include <QFont>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

Q_LOGGING_CATEGORY(lcEngine, "korvessa.engine")

namespace engine {

namespace {
const char *const kEngineProperty = "_korvessa_engine";

// Walks the visual tree depth first. An item counts as text if its "font" property holds a QFont,
// so no list of text types is needed.
void relayoutTexts(QQuickItem *item)
{
    if (!item)
        return;
    const QVariant font = item->property("font");
    if (font.metaType() == QMetaType::fromType<QFont>()) {
        // Assigning a detached copy makes the item resolve its glyphs again.
        QFont copy = font.value<QFont>();
        copy.setStyleHint(copy.styleHint());
        item->setProperty("font", copy);
        item->polish();
    }
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        relayoutTexts(child);
}
} // namespace

Engine::Engine(EngineProject project, QObject *parent)
    : QObject(parent), m_project(std::move(project)), m_qmlEngine(std::make_unique<QQmlEngine>()), m_messenger(new Messenger(this))
{
    m_qmlEngine->setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    m_qmlEngine->addImportPath(m_project.importPath);
    m_qmlEngine->setBaseUrl(QUrl::fromLocalFile(m_project.dataFolder + QLatin1Char('/')));
}

Engine::~Engine()
{
    delete m_rootItem;
    delete m_entrypoint;
    // A preload that no root view took (a start that stopped early) goes before its engine.
    m_preloading.clear();
    m_qmlEngine.reset();
}

Engine *Engine::fromQmlEngine(const QQmlEngine *qmlEngine)
{
    if (!qmlEngine)
        return nullptr;
    // A QML engine without the property yields an invalid variant, then a null object, so the
    // result is null rather than a wrong cast.
    return qobject_cast<Engine *>(qmlEngine->property(kEngineProperty).value<QObject *>());
}

void Engine::attachView(QQuickWindow *view)
{
    m_view = view;
}

PluginRegistrar *Engine::registrarForPlugin(const QString &pluginName)
{
    // The lookup inserts an empty slot for a new name, so the name joins the order list just once.
    // The map keeps ownership of the returned registrar.
    auto &registrar = m_registrars[pluginName];
    if (!registrar) {
        registrar = std::make_unique<PluginRegistrar>(this, pluginName);
        m_pluginOrder.append(pluginName);
    }
    return registrar.get();
}

bool Engine::start()
{
    QStringList arguments;
    for (const QByteArray &argument : std::as_const(m_project.entrypointArguments))
        arguments.append(QString::fromUtf8(argument));

    QQmlComponent component(m_qmlEngine.get());
    // The entry point is made from a two-line document, for example "import Korvessa.App" followed
    // by "Main {}", so the type is found through the import path set in the constructor.
    const QByteArray source = QStringLiteral("import %1\n%2 {}\n").arg(m_project.applicationModule, m_project.entrypointType()).toUtf8();
    // A local address keeps the import synchronous.
    component.setData(source, QUrl::fromLocalFile(m_project.dataFolder + QStringLiteral("/entrypoint.qml")));
    if (!component.isReady()) {
        qCWarning(lcEngine).noquote() << "application module could not be loaded -" << component.errorString().trimmed();
        return false;
    }
    qCDebug(lcEngine) << "application module imported";
    QObject *entry = component.createWithInitialProperties({{QStringLiteral("arguments"), arguments}});
    if (!entry) {
        qCWarning(lcEngine).noquote() << "entry point could not be created -" << component.errorString().trimmed();
        return false;
    }
    // Without this the JavaScript garbage collector could delete the object; the destructor
    // deletes it instead.
    QQmlEngine::setObjectOwnership(entry, QQmlEngine::CppOwnership);
    m_entrypoint = entry;
    return true;
}

void Engine::preloadApp(const QList<QUrl> &sources)
{
    for (const QUrl &source : sources)
        m_preloading.push_back(std::make_unique<QQmlComponent>(m_qmlEngine.get(), source, QQmlComponent::Asynchronous));
}

bool Engine::runApp(const QUrl &source)
{
    // A preload of this source has done its reading, or this waits for it to finish. The
    // preloads are not needed once the view holds what they read: the root view, and the
    // components that its creation loaded in turn.
    const std::vector<std::unique_ptr<QQmlComponent>> preloaded = std::move(m_preloading);
    if (!m_view) {
        qCWarning(lcEngine) << "runApp without a view";
        return false;
    }
    QQmlComponent component(m_qmlEngine.get(), source);
    if (!component.isReady()) {
        qCWarning(lcEngine).noquote() << "root view could not be loaded -" << component.errorString().trimmed();
        return false;
    }
    QObject *object = component.beginCreate(m_qmlEngine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        qCWarning(lcEngine) << "root view is not an item";
        return false;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    delete m_rootItem;
    item->setParentItem(m_view->contentItem());
    component.completeCreate();
    m_rootItem = item;
    // The root always fills the view.
    QQuickItem *content = m_view->contentItem();
    item->setSize(content->size());
    connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
    connect(content, &QQuickItem::heightChanged, item, [item, content] { item->setHeight(content->height()); });

    awaitFirstFrame();
    return true;
}

void Engine::runEmpty()
{
    if (m_view)
        awaitFirstFrame();
}

void Engine::awaitFirstFrame()
{
    // A later runApp() finds the flag set and just asks for a repaint.
    if (!m_firstFrameReady) {
        if (m_view->isExposed()) {
            connect(m_view, &QQuickWindow::frameSwapped, this, &Engine::markFirstFrame, Qt::SingleShotConnection);
        } else {
            // Qt draws a window only once it is exposed; a hidden view counts its first
            // frame as presented as soon as the scene is complete.
            QTimer::singleShot(0, this, &Engine::markFirstFrame);
        }
    }
    m_view->update();
}

void Engine::markFirstFrame()
{
    // runEmpty() and runApp() may each have scheduled this before the first frame came; the check
    // keeps the signal to one emission.
    if (m_firstFrameReady)
        return;
    m_firstFrameReady = true;
    emit firstFrameReady();
}

void Engine::reloadSystemFonts()
{
    if (m_view) {
        relayoutTexts(m_view->contentItem());
        m_view->update();
    }
    qCDebug(lcEngine) << "system fonts reloaded";
    emit systemFontsReloaded();
}

} // namespace engine
