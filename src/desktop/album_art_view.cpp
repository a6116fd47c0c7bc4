/*
 * Shows library albums as a grid of cover thumbnails. fill copies each album's texts and paths and
 * groups rows by art path. data answers a cover request from the cache, or queues the path through
 * request and shows the placeholder meanwhile. A loader thread takes the newest queued path,
 * decodes a thumbnail, and posts it back to coverReady on the main thread, which caches it and
 * signals every row sharing that picture. The destructor stops and joins the loader. AlbumArtView
 * wires the model into an icon-mode list sized for device pixels.
 */
#include "desktop/album_art_view.h"

#include "base/main_thread_call.h"
#include "library/lists.h"
#include "library/track.h"

#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

namespace velmor {

namespace {

// Pictures beyond this are not decoded for a thumbnail (a damaged or hostile file).
constexpr qint64 kMaxArtPixels = 25'000'000;

// Draws a gray square with a glyph at half the square's size, returned when an album has no art or
// its cover is not loaded yet.
QPixmap placeholderPicture(int pixels) {
    QPixmap picture(pixels, pixels);
    picture.fill(QColor(0xe0, 0xe0, 0xe0));
    QPainter painter(&picture);
    painter.setPen(QColor(0x90, 0x90, 0x90));
    QFont font = painter.font();
    font.setPixelSize(pixels / 2);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("\u266B"));
    return picture;
}

// Reads the picture at its thumbnail size: JPEG decodes straight to the smaller size.
QImage readThumbnail(const QString& path, int pixels) {
    QImageReader reader(path);
    const QSize size = reader.size();
    // The size comes from the file header without decoding. When it is known, oversize pictures
    // are refused and the decoder is asked for the target size: 1000x500 at 128 becomes 128x64. A
    // 5000x5000 picture, exactly 25,000,000 pixels, still passes.
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > kMaxArtPixels)
            return {};
        reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    // Covers the case where the header gave no size, or the format ignored the scaled size, so the
    // result never exceeds pixels on either side.
    if (!image.isNull() && (image.width() > pixels || image.height() > pixels))
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

AlbumArtModel::AlbumArtModel(int coverPixels, QObject* parent)
    : QAbstractListModel(parent), coverPixels_(coverPixels),
      placeholder_(placeholderPicture(coverPixels)) {
    // The cache counts kilobytes.
    covers_.setMaxCost(kCacheBytes / 1024);
    // Started in the body, after every member including the mutex and queue is built, since the
    // loader touches them at once.
    loader_ = std::thread([this] { loaderMain(); });
}

AlbumArtModel::~AlbumArtModel() {
    {
        // Clearing the queue under the lock means the loader, once woken, sees stopping_ and
        // returns instead of reading another file; join then waits for any read already under way.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    loader_.join();
}

void AlbumArtModel::fill(const TAlbumList& albums) {
    beginResetModel();
    // Cache and requested_ are kept across refills, so covers already read stay available to the
    // new rows with the same art path.
    albums_.clear();
    rowsOfArt_.clear();
    albums_.reserve(size_t(albums.Count()));
    for (int a = 0; a < albums.Count(); ++a) {
        const TAlbum* album = albums[a];
        Album shown;
        shown.name = album->AlbumName;
        shown.artist = album->ArtistName;
        if (album->Count() > 0) {
            // A bare file name is the no-art mark, not a file in the working folder.
            if (QFileInfo(album->at(0)->FArtID()).isAbsolute())
                shown.artPath = (*album)[0]->FArtID();
            shown.firstTrackPath = (*album)[0]->FPath();
        }
        if (!shown.artPath.isEmpty())
            rowsOfArt_[shown.artPath].push_back(int(albums_.size()));
        albums_.push_back(std::move(shown));
    }
    endResetModel();
}

int AlbumArtModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(albums_.size());
}

Qt::ItemFlags AlbumArtModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QVariant AlbumArtModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Album& album = albums_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return album.name;
    case Qt::ToolTipRole:
        return album.name + QLatin1Char('\n') + album.artist;
    case Qt::DecorationRole: {
        if (album.artPath.isEmpty())
            return placeholder_;
        if (const QPixmap* cover = covers_.object(album.artPath))
            return cover->isNull() ? placeholder_ : *cover;
        // Asked for only while the view draws the album: the covers out of sight wait.
        request(album.artPath);
        return placeholder_;
    }
    case TrackPathRole:
        return album.firstTrackPath;
    case ArtPathRole:
        return album.artPath;
    default:
        return {};
    }
}

QStringList AlbumArtModel::mimeTypes() const {
    return {kAlbumDragMime};
}

QMimeData* AlbumArtModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !indexes.front().isValid())
        return nullptr;
    const Album& album = albums_[size_t(indexes.front().row())];
    auto* mime = new QMimeData;
    mime->setData(kAlbumDragMime, album.firstTrackPath.toUtf8());
    mime->setText(album.name);
    return mime;
}

int AlbumArtModel::pendingLoads() const {
    const std::lock_guard lock(mutex_);
    return int(pending_.size());
}

void AlbumArtModel::request(const QString& path) const {
    // Asked for again while it waits or loads: it comes once.
    if (requested_.contains(path))
        return;
    requested_.insert(path);
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(path);
        // At 257 waiting paths, the oldest is dropped and also forgotten in requested_, so it can
        // be queued again if it scrolls back into view.
        if (int(pending_.size()) > kMaxPending) {
            requested_.remove(pending_.front());
            pending_.pop_front();
        }
    }
    wake_.notify_one();
}

void AlbumArtModel::loaderMain() {
    for (;;) {
        QString path;
        {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wakeups. stopping_ is checked first, so
            // shutdown wins even with work queued.
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            // The newest request first: it is what the view shows now.
            path = std::move(pending_.back());
            pending_.pop_back();
        }
        const QImage image = readThumbnail(path, coverPixels_);
        // The image is copied into the posted call, so the loader keeps nothing the main thread
        // reads.
        PostToMainThread(this, [this, path, image] { coverReady(path, image); });
    }
}

void AlbumArtModel::coverReady(const QString& path, const QImage& image) {
    // Runs on the main thread; removing the path from requested_ lets a cover the cache later
    // evicts be requested again.
    ++loaded_;
    requested_.remove(path);
    // A picture that cannot be read is remembered as such, so it is not read again and again.
    auto* cover = new QPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    // Cost in kilobytes against a limit of 49152: a 128x128 32-bit image is 65536 bytes, costing
    // 64. A null image costs the minimum of 1.
    covers_.insert(path, cover, int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
    const auto rows = rowsOfArt_.constFind(path);
    if (rows == rowsOfArt_.constEnd())
        return;
    for (int row : *rows) {
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, {Qt::DecorationRole});
    }
}

AlbumArtView::AlbumArtView(QWidget* parent)
    : QListView(parent), model_(int(kCoverPixels * devicePixelRatioF()), this) {
    setModel(&model_);
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kCoverPixels, kCoverPixels));
    // 24 extra pixels of width and 44 of height leave room around the cover for the wrapped name
    // below it.
    setGridSize(QSize(kCoverPixels + 24, kCoverPixels + 44));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    // Thousands of albums are laid out in batches, so the window stays responsive while filling.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setAccessibleName(QStringLiteral("Album art"));
}

} // namespace velmor
