#pragma once

#include "model/supported_location.h"

#include <QAbstractListModel>
#include <QObject>
#include <QQmlEngine>

#include <memory>

Q_DECLARE_METATYPE(SupportedLocation)

// The rows of the location list, one per offered location, with the roles code, name,
// icon (an address) and selected (the location selected when the list opened).
class LocationRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the location list")
public:
    enum Role { CodeRole = Qt::UserRole + 1, NameRole, IconRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;
    // Shows locations (none: no rows) with the one whose code matches selected marked.
    void show(std::shared_ptr<QList<SupportedLocation>> locations, SupportedLocation selected);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<QList<SupportedLocation>> m_locations;
    SupportedLocation m_selected;
};

// The location list's own state: the location selected when it opened. Its rows come
// from ServerSelectionController's list.
class ServerSelectionScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerSelectionScreenState)
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(LocationRows *rows READ rows CONSTANT)
public:
    explicit ServerSelectionScreen(SupportedLocation selectedLocation, QObject *parent = nullptr);

    // Hands the controller the list to show (the home controller's own list object).
    void setLocations(std::shared_ptr<QList<SupportedLocation>> locations);

    LocationRows *rows() const { return m_rows; }
    // Closes with {"server": location} unless the row is the selected one.
    Q_INVOKABLE void pick(int row);
    Q_INVOKABLE void back();
    // Hands the memory the rows freed back to the system (the allocator keeps it for the
    // process otherwise): the list calls it as each screen of it scrolls by.
    Q_INVOKABLE void giveBackFreedMemory();

    // Codes compared as the list shows them: a missing country or code is an absent
    // code, and two absent codes are equal.
    static bool sameCode(const SupportedLocation &a, const SupportedLocation &b);

private:
    SupportedLocation m_selected;
    LocationRows *m_rows = new LocationRows(this);
};
