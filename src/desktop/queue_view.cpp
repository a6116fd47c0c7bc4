/*
 * A list model and view for one player's queue. QueueModel copies names, bold flags and the
 * playing row out of the queue's list, rebuilding only when the list object, its revision or its
 * count changed. QueueView looks the queue up through its getter on every action, so the queue may
 * vanish between events. It deletes rows (Delete key or a click on the right edge strip), plays
 * one (Enter or double click), reorders by an internal drag and takes album and list-item drops
 * from other views, then raises QueueModified and refreshes, keeping selection and scroll position
 * where rows still exist.
 */
#include "desktop/queue_view.h"

#include "desktop/drag_formats.h"
#include "player/track_queue.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace velmor {

namespace {

// Lines dragged within one queue view; the rows themselves travel in the view, not the data.
const QString kQueueLinesMime = QStringLiteral("application/x-velmor-queue-lines");

} // namespace

QueueModel::QueueModel(QueueGetter queue, QObject* parent)
    : QAbstractListModel(parent), queue_(std::move(queue)) {}

// Prefixed to the display text of the playing row only; the accessible text leaves it out so a
// screen reader reads just the name.
const QString& QueueModel::PlayMark() {
    static const QString mark = QStringLiteral("\u25B6 ");
    return mark;
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// An index past the copied rows gives an empty value rather than reading outside rows_.
QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return index.row() == current_ ? PlayMark() + row.name : row.name;
    case Qt::FontRole: {
        if (!row.bold)
            return {};
        QFont font;
        font.setBold(true);
        return font;
    }
    case Qt::AccessibleTextRole:
        return row.name;
    default:
        return {};
    }
}

// The invalid index, the empty space below the rows, accepts drops so lines can be dropped after
// the last row.
Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

// Returns true only when the model was reset; the view uses this to skip restoring selection and
// scroll when nothing changed.
bool QueueModel::refresh() {
    TTrackQueue* queue = queue_ ? queue_() : nullptr;
    if (!queue) {
        // With no queue the reset happens once; later calls find nothing shown and return false.
        if (!shownList_ && rows_.empty())
            return false;
        beginResetModel();
        rows_.clear();
        current_ = -1;
        shownList_ = nullptr;
        endResetModel();
        return true;
    }
    const TCurrentlyPlayingListBox& list = queue->List();
    // Unchanged means the same list object with the same revision and the same count.
    if (&list == shownList_ && list.revision() == shownRevision_ && list.Count() == rowCount())
        return false;
    beginResetModel();
    rows_.clear();
    rows_.reserve(size_t(list.Count()));
    // Stations have no count of their own in the list: counted here, once per redraw.
    QHash<QString, int> stations;
    // Bold marks duplicates: a track whose path appears more than once in the list, or a station
    // whose URL does. Example: two entries for the same URL make both rows bold.
    for (int i = 0; i < list.Count(); ++i) {
        if (const TTrackHolder* entry = list.GetTrack(i); entry && entry->RadioHandle)
            ++stations[entry->RadioHandle->URL];
    }
    for (int i = 0; i < list.Count(); ++i) {
        const TTrackHolder* entry = list.GetTrack(i);
        Row row{list.GetName(i), false};
        if (entry && entry->TrackHandle)
            row.bold = list.PathCount(entry->TrackHandle->FPath()) > 1;
        else if (entry && entry->RadioHandle)
            row.bold = stations.value(entry->RadioHandle->URL) > 1;
        rows_.push_back(std::move(row));
    }
    current_ = list.CurPlayingIndex();
    shownList_ = &list;
    shownRevision_ = list.revision();
    endResetModel();
    return true;
}

QueueView::QueueView(QueueGetter queue, QWidget* parent)
    : QListView(parent), queue_(queue), model_(queue, this) {
    setModel(&model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setUniformItemSizes(true);
    setAccessibleName(QStringLiteral("Queue"));
}

// Selection, current row and scroll are saved first because the model reset clears them.
void QueueView::refresh() {
    std::vector<int> selected = selectedRows();
    const int current = currentIndex().row();
    const int scroll = verticalScrollBar()->value();
    if (!model_.refresh())
        return;
    // The rows were read again: keep what the user had selected where it still exists.
    QItemSelection keep;
    for (int row : selected) {
        if (row < model_.rowCount())
            keep.select(model_.index(row), model_.index(row));
    }
    // After the reset nothing is selected, so Select restores exactly the saved rows that still
    // exist; NoUpdate sets the current row without changing that selection.
    selectionModel()->select(keep, QItemSelectionModel::Select);
    if (current >= 0 && current < model_.rowCount())
        selectionModel()->setCurrentIndex(model_.index(current), QItemSelectionModel::NoUpdate);
    verticalScrollBar()->setValue(scroll);
}

// Sorted ascending, the order removeRows and MoveLines receive.
std::vector<int> QueueView::selectedRows() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The strip kDeleteEdgePixels wide at the viewport's right edge acts as the delete zone.
bool QueueView::nearRightEdge(const QPoint& position) const {
    return position.x() >= viewport()->width() - kDeleteEdgePixels;
}

// The row is checked against the queue's count before the queue is asked for it; a negative row
// from an empty current index does nothing.
void QueueView::playRow(int row) {
    TTrackQueue* queue = queue_();
    if (!queue || row < 0 || row >= queue->GetCount())
        return;
    queue->GetTrackAtIndex(row);
    refresh();
}

void QueueView::removeRows(std::vector<int> rows) {
    TTrackQueue* queue = queue_();
    if (!queue || rows.empty())
        return;
    // One row goes through RemoveTrack, several through RemoveTracks.
    if (rows.size() == 1)
        queue->List().RemoveTrack(rows.front());
    else
        queue->List().RemoveTracks(std::move(rows));
    // Removal does not raise the notification, so the view raises it before redrawing.
    queueModified();
    clearSelection();
    refresh();
}

void QueueView::queueModified() {
    // Looked up again: a handler of the change may have freed the player.
    TTrackQueue* queue = queue_();
    if (!queue)
        return;
    // The handler is copied before the call, so it stays alive even if calling it reassigns
    // QueueModified.
    const auto notify = queue->List().QueueModified;
    if (notify)
        notify();
}

// The rows MoveLines returns are selected after the redraw, and ClearAndSelect replaces the
// selection refresh restored at the old positions.
void QueueView::moveSelectedLines(int startRow, int targetRow) {
    TTrackQueue* queue = queue_();
    if (!queue)
        return;
    // Raises QueueModified itself.
    const std::vector<int> moved = queue->List().MoveLines(selectedRows(), startRow, targetRow);
    refresh();
    QItemSelection selection;
    for (int row : moved) {
        if (row < model_.rowCount())
            selection.select(model_.index(row), model_.index(row));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void QueueView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Delete:
        removeRows(selectedRows());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        playRow(currentIndex().row());
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void QueueView::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // The press row serves both the click-to-remove check on release and the drag data.
    pressRow_ = indexAt(position).row();
    pressNearEdge_ = nearRightEdge(position);
    QListView::mousePressEvent(event);
}

void QueueView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // Example: a plain left press and release both on row 3 inside the edge strip removes row 3;
    // with Shift or Ctrl held the click only changes the selection.
    const bool remove = event->button() == Qt::LeftButton &&
                        !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
                        row >= 0 && row == pressRow_ && nearRightEdge(position);
    // The base handler finishes its selection handling before the row is removed.
    QListView::mouseReleaseEvent(event);
    if (remove)
        removeRows({row});
}

void QueueView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // A double click on the edge strip goes to the base handler, so it never plays the row a
    // single click there removes.
    if (event->button() != Qt::LeftButton || row < 0 || nearRightEdge(position)) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    playRow(row);
}

void QueueView::startDrag(Qt::DropActions) {
    if (selectedRows().empty())
        return;
    auto* lines = new QMimeData;
    // The data holds only the press row as a decimal number; the lines to move are the selection
    // read again at the drop.
    lines->setData(kQueueLinesMime, QByteArray::number(pressRow_));
    auto* drag = new QDrag(this);
    drag->setMimeData(lines);
    // Runs a loop of its own, and the drop inside it: nothing may follow that needs this view.
    drag->exec(Qt::MoveAction);
}

bool QueueView::acceptsDrop(const QDropEvent* event) const {
    const QMimeData* dragged = event->mimeData();
    // Queue lines are accepted only from this same view; album and list-item drags are accepted
    // from any source.
    return (event->source() == this && dragged->hasFormat(kQueueLinesMime)) ||
           dragged->hasFormat(kAlbumDragMime) || dragged->hasFormat(kListItemDragMime);
}

void QueueView::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QueueView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QueueView::appendAlbumOf(const QString& firstTrackPath) {
    TTrackQueue* queue = queue_();
    if (!queue)
        return;
    // Looked up now: the album the cover showed may have been rebuilt since the drag began.
    const TTrack* track = FindLibraryTrack(queue->List().Library(), firstTrackPath);
    if (!track || !track->AlbumHandle)
        return;
    queue->AddAlbum(track->AlbumHandle);
    queueModified();
    refresh();
}

void QueueView::dropEvent(QDropEvent* event) {
    if (!acceptsDrop(event)) {
        event->ignore();
        return;
    }
    if (event->mimeData()->hasFormat(kListItemDragMime)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        const QByteArray item = event->mimeData()->data(kListItemDragMime);
        // The item bytes are handed on unread, through a copy of the handler; with no handler the
        // drop is accepted and nothing happens.
        const auto dropped = FListItemDropped;
        if (dropped)
            dropped(item);
        return;
    }
    if (event->mimeData()->hasFormat(kAlbumDragMime)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        appendAlbumOf(QString::fromUtf8(event->mimeData()->data(kAlbumDragMime)));
        return;
    }
    bool ok = false;
    const int startRow = event->mimeData()->data(kQueueLinesMime).toInt(&ok);
    // A drop below the last row targets rowCount, the end of the queue.
    const QModelIndex target = indexAt(event->position().toPoint());
    const int targetRow = target.isValid() ? target.row() : model_.rowCount();
    // Copy, not move: the lines were moved in the queue, nothing is to be removed afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Data that does not parse as a number, or a drag that began outside any row, moves nothing.
    if (ok && startRow >= 0)
        moveSelectedLines(startRow, targetRow);
}

} // namespace velmor
