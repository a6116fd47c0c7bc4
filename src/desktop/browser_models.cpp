#include "desktop/browser_models.h"

namespace velmor {

PrimaryListModel::PrimaryListModel(TPrimaryListBox& list, QObject* parent)
    : QAbstractListModel(parent), list_(&list) {
    list_->setObserver(this);
}

PrimaryListModel::~PrimaryListModel() {
    if (list_)
        list_->setObserver(nullptr);
}

void PrimaryListModel::listDestroyed() {
    beginResetModel();
    list_ = nullptr;
    endResetModel();
}

int PrimaryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !list_ ? 0 : list_->VisibleCount();
}

QVariant PrimaryListModel::data(const QModelIndex& index, int role) const {
    if (!list_ || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int viewIndex = list_->ViewIndexOfRow(index.row());
    const PrimaryListItem* item = list_->Item(viewIndex);
    if (!item)
        return {};
    if (role == Qt::DisplayRole)
        return item->Text;
    if (role == ViewIndexRole)
        return viewIndex;
    return {};
}

StationListModel::StationListModel(TInternetRadioSearch& stations, QObject* parent)
    : QAbstractListModel(parent), stations_(&stations) {
    stations_->setObserver(this);
}

StationListModel::~StationListModel() {
    if (stations_)
        stations_->setObserver(nullptr);
}

void StationListModel::listDestroyed() {
    beginResetModel();
    stations_ = nullptr;
    endResetModel();
}

int StationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !stations_ ? 0 : stations_->VisibleCount();
}

QVariant StationListModel::data(const QModelIndex& index, int role) const {
    if (!stations_ || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole)
        return stations_->RowText(index.row());
    if (role == URLRole)
        return stations_->RowURL(index.row());
    return {};
}

} // namespace velmor
