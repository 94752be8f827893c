#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One entry of the panel menu.
struct PanelMenuEntry {
    QString label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    // A check box, ticked or not; none for a plain entry.
    std::optional<bool> checked;
    // Entries of a submenu that this one opens (one level only).
    std::vector<PanelMenuEntry> children;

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

    // The icon, drawn from an SVG file at the sizes panels ask for.
    void setIcon(const QString &svgPath);
    void setToolTip(const QString &title, const QString &text);
    // The menu's entries, top to bottom; a click names the entry by its index here, and
    // one in a submenu also the index among its children.
    void setMenu(const QList<PanelMenuEntry> &entries);

    // Offers the item on the session bus and registers it with the panel's watcher, now
    // and whenever a watcher comes onto the bus for as long as the client runs (a panel
    // that starts after the client, or restarts); false when it cannot be offered on the
    // session bus. Every question to the bus is asked without waiting for its answer.
    bool show();
    // Whether a panel shows the item: its watcher took it and a panel (a host) is
    // registered with that watcher. Learnt from the bus's answers, so false at first.
    bool inPanel() const { return m_inPanel; }
    // Whether the bus has answered since show() whether a panel shows the item.
    bool panelKnown() const { return m_panelKnown; }

signals:
    // A click on the icon.
    void activated();
    void menuEntryClicked(int index);
    void submenuEntryClicked(int index, int child);
    // The panel is about to open the menu.
    void menuAboutToShow();
    // inPanel() changed, or was learnt for the first time (panelKnown()).
    void panelChanged(bool inPanel);

private slots:
    void registerWithPanel();
    void askWhetherAPanelIsThere();
    void watcherGone();

private:
    void setInPanel(bool inPanel);

    class Item;
    class Menu;
    std::unique_ptr<Item> m_item;
    std::unique_ptr<Menu> m_menu;
    QString m_serviceName;
    bool m_shown = false;
    bool m_named = false; // the item's bus name is the client's
    bool m_registered = false; // the current watcher took the item
    bool m_inPanel = false;
    bool m_panelKnown = false;
    // Answers to questions asked before the watcher last changed are out of date.
    quint64 m_watcherGeneration = 0;
};
