// The album art view: every album of the library as its cover in a grid, the album's name
// beneath. Covers are read and scaled by a worker thread, only for the albums the view shows, and
// kept in a bounded cache, so a library of thousands of albums scrolls without waiting for disks.
// A cover dragged onto a queue appends its album.
//
// Threads: the model and the view are main-thread objects. The model owns one loader thread,
// which gets a path and hands back a scaled image through PostToMainThread; the loader owns
// nothing the main thread reads, and the model joins it before it goes.
//
// Ownership: the model copies what it shows of each album (texts, art path, the path of the
// album's first track as its identity) when it is filled; it keeps no pointer into the library,
// whose albums a rebuild may free at any time.
#pragma once

#include "desktop/drag_formats.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {

class TAlbum;
class TAlbumList;

class AlbumArtModel : public QAbstractListModel {
public:
    enum Roles { TrackPathRole = Qt::UserRole + 1, ArtPathRole };
    // Thumbnails (in device pixels) the cache may hold before it forgets the least recently used.
    static constexpr int kCacheBytes = 48 * 1024 * 1024;
    // Paths waiting for the loader; older requests are dropped first (they scrolled away).
    static constexpr int kMaxPending = 256;

    explicit AlbumArtModel(int coverPixels, QObject* parent = nullptr);
    ~AlbumArtModel() override;

    // Takes the albums as they are now.
    void fill(const TAlbumList& albums);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // How many covers were read and handed back so far (for tests and the bench).
    int coversLoaded() const { return loaded_; }
    int pendingLoads() const;

private:
    struct Album {
        QString name;
        QString artist;
        QString artPath;
        QString firstTrackPath;
    };
    void request(const QString& path) const;
    void loaderMain();
    void coverReady(const QString& path, const QImage& image);

    const int coverPixels_;
    std::vector<Album> albums_;
    QHash<QString, std::vector<int>> rowsOfArt_;
    mutable QCache<QString, QPixmap> covers_;
    // Paths waiting for the loader or being read (main thread only).
    mutable QSet<QString> requested_;
    QPixmap placeholder_;
    int loaded_ = 0;

    // Shared with the loader thread, under mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    mutable std::deque<QString> pending_;
    bool stopping_ = false;
    std::thread loader_;
};

class AlbumArtView : public QListView {
public:
    static constexpr int kCoverPixels = 128;

    explicit AlbumArtView(QWidget* parent = nullptr);
    AlbumArtModel& artModel() { return model_; }

private:
    AlbumArtModel model_;
};

} // namespace velmor
