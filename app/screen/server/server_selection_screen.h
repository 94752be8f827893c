#pragma once

#include "model/supported_location.h"

#include <QObject>
#include <QVariantList>

#include <memory>

Q_DECLARE_METATYPE(SupportedLocation)

// The location list's own state: the location selected when it opened. Its rows come
// from ServerSelectionController's list.
class ServerSelectionScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
public:
    explicit ServerSelectionScreen(SupportedLocation selectedLocation, QObject *parent = nullptr);

    // Hands the controller the list to show (the home controller's own list object).
    void setLocations(std::shared_ptr<QList<SupportedLocation>> locations);

    // Each row: {code, name, icon, selected}.
    QVariantList rows() const;
    // Closes with {"server": location} unless the row is the selected one.
    Q_INVOKABLE void pick(int row);
    Q_INVOKABLE void back();

    // Codes compared as the list shows them: a missing country or code is an absent
    // code, and two absent codes are equal.
    static bool sameCode(const SupportedLocation &a, const SupportedLocation &b);

signals:
    void rowsChanged();

private:
    SupportedLocation m_selected;
};
