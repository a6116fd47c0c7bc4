// Qt item models for the library browser's list widgets: one over a primary list's visible
// items, one over the station page's rows. They only show; every click goes to the list's own
// handlers by row. Main thread only.
//
// Ownership: a model refers to its list and does not own it. Either may go first: the list
// tells its model when it goes, and the model then shows nothing.
#pragma once

#include "desktop/library_browser.h"

#include <QAbstractListModel>

namespace velmor {

class PrimaryListModel : public QAbstractListModel, private ListObserver {
public:
    // The item's index in its view, for the list's notifications.
    static constexpr int ViewIndexRole = Qt::UserRole + 1;

    explicit PrimaryListModel(TPrimaryListBox& list, QObject* parent = nullptr);
    ~PrimaryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void listAboutToChange() override { beginResetModel(); }
    void listChanged() override { endResetModel(); }
    void listDestroyed() override;

    TPrimaryListBox* list_;
};

class StationListModel : public QAbstractListModel, private ListObserver {
public:
    static constexpr int URLRole = Qt::UserRole + 1;

    explicit StationListModel(TInternetRadioSearch& stations, QObject* parent = nullptr);
    ~StationListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void listAboutToChange() override { beginResetModel(); }
    void listChanged() override { endResetModel(); }
    void listDestroyed() override;

    TInternetRadioSearch* stations_;
};

} // namespace velmor
