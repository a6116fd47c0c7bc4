// The album art view with real picture files: covers read off the main thread for the albums in
// sight only, pictures that cannot be read, and a view freed while its loader works.
#include "desktop/album_art_view.h"

#include "library/library_fixtures.h"
#include "library/music_lists.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

constexpr int kWaitMs = 20000;

class AlbumArtViewTest : public ::testing::Test {
protected:
    // An album of one track by this artist, its art at artPath.
    void addAlbum(const QString& album, const QString& artPath) {
        TTrack* track = test::addTrack(
            library_.TrackList, {"/m/" + album + "/1.mp3", "Band", album, album + " One", 1});
        track->SetArtID(artPath);
    }

    QString picture(const QString& name, const QColor& color, const char* format) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(color);
        const QString path = tree_.path(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    void show(AlbumArtView& view, QSize size = {400, 300}) {
        library_.PumpIntervalMs = 0;
        library_.SortMusicCollection(true);
        view.artModel().fill(library_.AlbumList);
        view.resize(size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    int rowOf(AlbumArtModel& model, const QString& album) {
        for (int r = 0; r < model.rowCount(); ++r) {
            if (model.index(r).data().toString() == album)
                return r;
        }
        return -1;
    }

    test::TempTree tree_;
    TMusicLists library_;
};

TEST_F(AlbumArtViewTest, CoversAreReadOffTheMainThreadAndUnreadablePicturesShowThePlaceholder) {
    addAlbum("Red", picture("red.jpg", Qt::red, "JPG"));
    addAlbum("Blue", picture("blue.png", Qt::blue, "PNG"));
    tree_.writeFile("broken.jpg", QByteArray("not a picture"));
    addAlbum("Broken", tree_.path("broken.jpg"));
    addAlbum("Gone", tree_.path("missing.jpg"));
    addAlbum("Bare", "NoArtImage.bmp"); // the no-art mark, no file of the working folder

    AlbumArtView view;
    // Room for all five covers: only those in sight are read.
    show(view, {1000, 700});
    AlbumArtModel& model = view.artModel();
    ASSERT_EQ(model.rowCount(), 5);
    const auto cover = [&](const QString& album) {
        return model.index(rowOf(model, album)).data(Qt::DecorationRole).value<QPixmap>();
    };
    const QPixmap placeholder = cover("Bare");
    // Four paths can be read or tried: each once, whatever the view asks meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.coversLoaded() == 4; }, kWaitMs));
    for (const char* album : {"Red", "Blue", "Broken", "Gone", "Bare"})
        (void)cover(album);
    QTest::qWait(50);
    EXPECT_EQ(model.coversLoaded(), 4);
    EXPECT_EQ(model.pendingLoads(), 0);

    const QImage red = cover("Red").toImage();
    const QImage blue = cover("Blue").toImage();
    // Scaled to the cover size, aspect kept.
    EXPECT_EQ(red.width(), int(AlbumArtView::kCoverPixels * view.devicePixelRatioF()));
    EXPECT_LT(red.height(), red.width());
    const QColor redMiddle(red.pixel(red.width() / 2, red.height() / 2));
    // JPEG is lossy: near enough.
    EXPECT_GE(redMiddle.red(), 240);
    EXPECT_LE(redMiddle.blue(), 15);
    EXPECT_EQ(QColor(blue.pixel(blue.width() / 2, blue.height() / 2)), QColor(Qt::blue));
    EXPECT_EQ(cover("Broken").toImage(), placeholder.toImage());
    EXPECT_EQ(cover("Gone").toImage(), placeholder.toImage());
}

TEST_F(AlbumArtViewTest, OnlyTheAlbumsInSightAreRead) {
    const QString art = picture("shared.jpg", Qt::green, "JPG");
    for (int a = 0; a < 5000; ++a)
        addAlbum(QStringLiteral("Album %1").arg(a, 4, 10, QLatin1Char('0')),
                 // One file per album, as a real library has; most are never read.
                 a < 50 ? art : tree_.path(QStringLiteral("art%1.jpg").arg(a)));
    AlbumArtView view;
    show(view);
    ASSERT_EQ(view.artModel().rowCount(), 5000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.artModel().coversLoaded() > 0 && view.artModel().pendingLoads() == 0; },
        kWaitMs));
    // A 400 x 300 view shows a few covers; the few hundred asked for at most are the batches
    // the view lays out, never the whole library.
    EXPECT_LT(view.artModel().coversLoaded(), 300);
}

TEST_F(AlbumArtViewTest, AViewFreedWhileItsCoversLoadGoesCleanly) {
    const QString art = picture("shared.jpg", Qt::green, "JPG");
    for (int a = 0; a < 400; ++a)
        addAlbum(QStringLiteral("Album %1").arg(a), tree_.path(QStringLiteral("c%1.jpg").arg(a)));
    for (int a = 0; a < 400; ++a)
        ASSERT_TRUE(QFile::copy(art, tree_.path(QStringLiteral("c%1.jpg").arg(a))));
    auto view = std::make_unique<AlbumArtView>();
    show(*view);
    view->resize(1600, 1200);
    QTest::qWait(5);
    // The loader is stopped and joined; what it posted for the freed model is dropped (the
    // sanitizer builds check both).
    view.reset();
    QTest::qWait(50);
}

} // namespace
