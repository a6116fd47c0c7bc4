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

// A list model that resets with its list (TPrimaryListBox or TInternetRadioSearch).
template <typename List>
class ObservingListModel : public QAbstractListModel, private ListObserver {
public:
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !list_ ? 0 : list_->VisibleCount();
    }

protected:
    ObservingListModel(List& list, QObject* parent) : QAbstractListModel(parent), list_(&list) {
        list_->setObserver(this);
    }
    ~ObservingListModel() override {
        if (list_)
            list_->setObserver(nullptr);
    }
    // The list, or null once it has gone.
    const List* list() const { return list_; }

private:
    void listAboutToChange() override { beginResetModel(); }
    void listChanged() override { endResetModel(); }
    void listDestroyed() override {
        beginResetModel();
        list_ = nullptr;
        endResetModel();
    }

    List* list_;
};

class PrimaryListModel : public ObservingListModel<TPrimaryListBox> {
public:
    // The item's index in its view, for the list's notifications.
    static constexpr int ViewIndexRole = Qt::UserRole + 1;

    explicit PrimaryListModel(TPrimaryListBox& list, QObject* parent = nullptr)
        : ObservingListModel(list, parent) {}

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class StationListModel : public ObservingListModel<TInternetRadioSearch> {
public:
    static constexpr int URLRole = Qt::UserRole + 1;

    explicit StationListModel(TInternetRadioSearch& stations, QObject* parent = nullptr)
        : ObservingListModel(stations, parent) {}

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

} // namespace velmor
