// The visible list of one player's queue: each entry's name, bold where its file is queued more
// than once, a play mark on the current entry; and the user's changes to the queue (double click
// or Enter plays the line, a click released near the right edge or the Delete key removes lines,
// dragging moves them, dropping an album's cover or a library item appends it). Main thread
// only.
//
// Ownership: neither class owns the queue. A player (and its queue) may be freed between two
// events, so both read the queue through a getter each time and keep nothing of it but a copy of
// the rows they show. The window calls refresh() on its redraw timer; nothing here runs inside one
// of the queue's own operations.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmor {

class TTrackQueue;

using QueueGetter = std::function<TTrackQueue*()>;

class QueueModel : public QAbstractListModel {
public:
    explicit QueueModel(QueueGetter queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Reads the queue again when it changed since the last read or another queue is shown;
    // true when the rows were replaced.
    bool refresh();
    int currentRow() const { return current_; }
    // The text of the play mark in front of the current line.
    static const QString& PlayMark();

private:
    struct Row {
        QString name;
        bool bold = false;
    };
    QueueGetter queue_;
    const void* shownList_ = nullptr;
    std::uint64_t shownRevision_ = 0;
    std::vector<Row> rows_;
    int current_ = -1;
};

class QueueView : public QListView {
public:
    // A release this close to a line's right edge removes the line; a double click that began
    // there plays nothing.
    static constexpr int kDeleteEdgePixels = 50;

    explicit QueueView(QueueGetter queue, QWidget* parent = nullptr);

    QueueModel& queueModel() { return model_; }
    // An item of the library's lists was dropped here (kListItemDragMime's data): the owner
    // appends it to this queue's player.
    std::function<void(const QByteArray& item)> FListItemDropped;
    // Shows the queue as it is now.
    void refresh();
    // What dropping an album's cover does: appends the album whose first track is at this path,
    // starting nothing.
    void appendAlbumOf(const QString& firstTrackPath);
    // What a drag of the selected lines from line startRow to line targetRow does (targetRow may
    // be the row count: dropped below the last line). The moved lines stay selected.
    void moveSelectedLines(int startRow, int targetRow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool nearRightEdge(const QPoint& position) const;
    bool acceptsDrop(const QDropEvent* event) const;
    std::vector<int> selectedRows() const;
    void playRow(int row);
    void removeRows(std::vector<int> rows);
    // After a change made here: the queue's summary and counts follow.
    void queueModified();

    QueueGetter queue_;
    QueueModel model_;
    int pressRow_ = -1;
    bool pressNearEdge_ = false;
};

} // namespace velmor
