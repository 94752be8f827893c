#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One entry of the panel menu.
struct PanelMenuEntry {
    QString label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    // A check box, ticked or not; none for a plain entry.
    std::optional<bool> checked;

    bool operator==(const PanelMenuEntry &) const = default;
};

// The client's item in the desktop's panel, as panels read one over the session bus: a
// StatusNotifierItem at /StatusNotifierItem, with its menu as com.canonical.dbusmenu at
// /MenuBar. Spoken here with QtDBus, so that the client needs no widgets for it.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierItem(QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a panel that shows such items is there now.
    static bool panelAvailable();

    // The icon, drawn from an SVG file at the sizes panels ask for.
    void setIcon(const QString &svgPath);
    void setToolTip(const QString &title, const QString &text);
    // The menu's entries, top to bottom; a click names the entry by its index here.
    void setMenu(const QList<PanelMenuEntry> &entries);

    // Puts the item in the panel (and again whenever the panel restarts); false when it
    // cannot be offered on the session bus.
    bool show();

signals:
    // A click on the icon.
    void activated();
    void menuEntryClicked(int index);
    // The panel is about to open the menu.
    void menuAboutToShow();

private:
    void registerWithPanel();

    class Item;
    class Menu;
    std::unique_ptr<Item> m_item;
    std::unique_ptr<Menu> m_menu;
    QString m_serviceName;
    bool m_shown = false;
};
