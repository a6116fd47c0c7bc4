// The sorted views of a generated library with awkward names, compared line by line with the
// views an earlier, plainer build of them gave (tests/library/data/view_order.expected). Any
// change of membership or order in any list, ties included, fails here.
//
// To write the file again from the current code: VELMOR_WRITE_VIEW_ORDER=1 library_tests
// --gtest_filter='ViewOrder.*'; only do that when a change of the views is intended.
#include "library/music_lists.h"

#include "library_fixtures.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::test;

namespace {

const QString kExpectedFile = QStringLiteral(VELMOR_LIBRARY_TEST_DATA "/view_order.expected");

// Picks with plain modulo on mt19937: the same sequence with every standard library.
class Picker {
public:
    explicit Picker(unsigned seed) : random_(seed) {}
    int below(int n) { return int(random_() % std::uint32_t(n)); }
    template <typename T> const T& of(const std::vector<T>& items) {
        return items[size_t(below(int(items.size())))];
    }

private:
    std::mt19937 random_;
};

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Names that meet every rule of the comparisons: ASCII case, the articles, accents and other
// letters the shadow leaves alone, digits, blanks, empty texts and names equal but for case.
const std::vector<QString>& artistNames() {
    static const std::vector<QString> names = {u("The Beatles"),  u("the beatles"),
                                               u("THE BEATLES"),  u("Beatles"),
                                               u("The  Space"),   u("Theodore"),
                                               u("The"),          u("the "),
                                               u("Le Tigre"),     u("le tigre"),
                                               u("LE TIGRE"),     u("Lemon"),
                                               u("Thé Band"),     u("Élan"),
                                               u("élan"),         u("ELAN"),
                                               u("Zoë"),          u("zoë"),
                                               u("Ångström"),     u("東京 Band"),
                                               u("Мир"),          u("мир"),
                                               u("10cc"),         u("2Pac"),
                                               u("1 Giant Leap"), u(""),
                                               u("..."),          u(" Leading"),
                                               u("ABBA"),         u("abba"),
                                               u("Abba"),         u("AC/DC"),
                                               u("a-ha"),         u("Ça Va"),
                                               u("the the"),      u("The The")};
    return names;
}

const std::vector<QString>& albumNames() {
    static const std::vector<QString> names = {u("Blue Night"),
                                               u("blue night"),
                                               u("BLUE NIGHT"),
                                               u("Blue Nights"),
                                               u("Blue"),
                                               u("Café Noir"),
                                               u("café noir"),
                                               u("CAFÉ NOIR"),
                                               u("Straße"),
                                               u("STRASSE"),
                                               u("1999"),
                                               u("10 Songs"),
                                               u("2 Songs"),
                                               u(""),
                                               u("..."),
                                               u(" Spaced"),
                                               u("Greatest Hits"),
                                               u("greatest hits"),
                                               u("Greatest Hits Vol. 2"),
                                               u("東京"),
                                               u("Мир"),
                                               u("Zero"),
                                               u("zero"),
                                               u("Über Alles"),
                                               u("über alles"),
                                               u("Hits"),
                                               u("Hits!"),
                                               u("Hits 2"),
                                               u("A"),
                                               u("a"),
                                               u("Ab"),
                                               u("aB")};
    return names;
}

// Words after a title, so that there are many albums and some titles still meet.
const std::vector<QString>& albumSuffixes() {
    static const std::vector<QString> names = {u(""),      u(""),      u(" II"), u(" ii"),
                                               u(" Live"), u(" live"), u(" 2"),  u(" 10"),
                                               u(" Éd."),  u(" éd."),  u("!"),   u(" (Remix)")};
    return names;
}

const std::vector<QString>& genreNames() {
    static const std::vector<QString> names = {
        u("Rock"),    u("rock"),         u("ROCK"), u("Jazz"), u("Électro"), u("électro"), u(""),
        u("Unknown"), QString(QChar(0)), u("Pop"),  u("pop"),  u("80s"),     u("Ska")};
    return names;
}

const std::vector<QString>& titleNames() {
    static const std::vector<QString> names = {
        u("Intro"), u("intro"), u("INTRO"),    u("Outro"),    u(""),  u("..."),
        u("Song"),  u("song"),  u("Épilogue"), u("épilogue"), u("1"), u("10"),
        u("2"),     u("Track"), u("Zebra"),    u("ä"),        u("Ä"), u("z")};
    return names;
}

struct Generated {
    std::vector<TTrack*> tracks; // in the order they were made: their numbers in the dump
};

// About 1,600 tracks on 250 albums, in shuffled order as folders combine them.
Generated generate(TMusicLists& lists, unsigned seed) {
    Picker pick(seed);
    const double today = dateToDays(QDate(2024, 3, 31));
    const std::vector<double> dates = {today - 400,
                                       today - 40,
                                       dateToDays(QDate(2024, 2, 29)),
                                       dateToDays(QDate(2024, 2, 29)) + 0.5,
                                       dateToDays(QDate(2024, 2, 28)),
                                       today - 1,
                                       today,
                                       today - 2,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       0.0};
    const std::vector<int> years = {0, -5, 999, 1000, 1001, 1969, 1999, 2001, 2024};
    const std::vector<int> numbers = {0, -1, 1, 2, 2, 3, 4, 5, 7, 10, 11, 99};

    std::vector<TTrack*> made;
    for (int a = 0; a < 250; ++a) {
        const QString album = pick.of(albumNames()) + pick.of(albumSuffixes());
        const QString artist = pick.of(artistNames());
        const QString genre = pick.of(genreNames());
        const int year = pick.of(years);
        const double added = pick.of(dates);
        // One album in five mixes artists, one in six genres, one in six years.
        const bool mixedArtists = pick.below(5) == 0;
        const bool mixedGenres = pick.below(6) == 0;
        const bool mixedYears = pick.below(6) == 0;
        const QString art = pick.below(4) == 0 ? QString() : QString("/art/%1.jpg").arg(a);
        const int count = 1 + pick.below(12);
        for (int t = 0; t < count; ++t) {
            auto track = std::make_unique<TTrack>();
            track->SetAlbum(album);
            track->SetArtist(mixedArtists && pick.below(2) == 0 ? pick.of(artistNames()) : artist);
            track->SetGenre(mixedGenres && pick.below(2) == 0 ? pick.of(genreNames()) : genre);
            track->FYear = mixedYears && pick.below(2) == 0 ? pick.of(years) : year;
            track->SetTrackName(pick.of(titleNames()));
            track->FTrackNum = pick.below(3) == 0 ? pick.of(numbers) : t + 1;
            track->FDateAdded = pick.below(8) == 0 ? pick.of(dates) : added;
            track->SetArtID(pick.below(5) == 0 ? QString() : art);
            // Some paths differ from another only in letter case, so the path order has ties.
            const int folder = pick.below(40);
            const QString base = pick.below(2) == 0 ? "/Music" : "/music";
            track->SetPath(QString("%1/%2/%3 %4.mp3").arg(base).arg(folder).arg(t).arg(album));
            if (pick.below(10) == 0)
                track->SetPath(QString("/Music/%1/%2.mp3").arg(pick.below(5)).arg(t));
            track->SetLcArtist(LowerCaseShadow(track->FArtist()));
            track->SetLcAlbum(LowerCaseShadow(track->FAlbum()));
            track->SetLcTrackName(LowerCaseShadow(track->FTrackName()));
            track->SetLcGenre(LowerCaseShadow(track->FGenre()));
            made.push_back(track.release());
        }
    }
    Generated g;
    g.tracks = made;
    std::vector<TTrack*> order = made;
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[size_t(pick.below(int(i)))]);
    for (TTrack* t : order)
        lists.TrackList.AddTrack(t);
    return g;
}

// Texts as code unit numbers where they are not plain printable ASCII, so the file stays ASCII
// and shows every difference.
QString show(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'|' && c != u'\\')
            out += c;
        else
            out += QString("\\%1;").arg(int(c.unicode()), 0, 16);
    }
    return out;
}

class Dumper {
public:
    explicit Dumper(const Generated& g) {
        for (size_t i = 0; i < g.tracks.size(); ++i)
            number_.insert(g.tracks[i], int(i));
    }

    QString ids(const ObjectList<TTrack>& tracks) const {
        QStringList out;
        for (const TTrack* t : tracks)
            out << QString::number(number_.value(t, -1));
        return out.join(' ');
    }

    QString album(const TAlbum& a) const {
        return QString("%1|%2|%3|%4|%5")
            .arg(show(a.AlbumName), show(a.ArtistName), show(a.SortByName),
                 a.Compilation ? "C" : "-", ids(a));
    }

    void albums(QStringList& out, const QString& title, const ObjectList<TAlbum>& list) const {
        out << QString("== %1 (%2)").arg(title).arg(list.Count());
        for (const TAlbum* a : list)
            out << album(*a);
    }

    // Lists that hold albums of a flat list (an artist's albums are in the artist view, a
    // genre's in the genre view) name them by their place there.
    static QString places(const ObjectList<TAlbum>& list, const ObjectList<TAlbum>& flat) {
        QStringList out;
        for (const TAlbum* a : list)
            out << QString::number(flat.indexOfObject(a));
        return out.join(' ');
    }

    QStringList views(const TMusicLists& m, bool withArt, const Generated& g) const {
        QStringList out;
        out << "== tracks" << ids(m.TrackList);
        albums(out, "albums", m.AlbumList);
        albums(out, "artist albums", m.ArtistAlbumList);
        out << "== artists";
        for (const TArtist* a : m.ArtistList) {
            out << QString("%1|%2|%3|%4")
                       .arg(show(a->ArtistPrefix), show(a->FArtistName), show(a->lcArtistName),
                            places(*a, m.ArtistAlbumList));
        }
        albums(out, "genre albums", m.GenreAlbumList);
        out << "== genres";
        for (const TGenre* genre : m.GenreList)
            out << show(genre->Genre) + "|" + places(*genre, m.GenreAlbumList);
        albums(out, "year albums", m.YearAlbumList);
        out << "== years";
        for (const TYear* y : m.YearList)
            out << QString("%1|%2").arg(y->Year).arg(places(*y, m.YearAlbumList));
        out << "== new music" << places(m.NewMusicList, m.AlbumList);
        // Every track points at the album of the album view that holds it.
        int handles = 0;
        for (const TAlbum* a : m.AlbumList) {
            for (const TTrack* t : *a)
                handles += t->AlbumHandle == a ? 1 : 0;
        }
        out << QString("== album handles right %1 of %2").arg(handles).arg(m.TrackList.Count());
        if (withArt) {
            // Splitting compilations gives their tracks one cover.
            out << "== art";
            for (const TTrack* t : g.tracks)
                out << QString("%1|%2").arg(number_.value(t)).arg(show(t->FArtID()));
        }
        return out;
    }

private:
    QHash<const TTrack*, int> number_;
};

// Several rebuilds in a row, as the server makes them: kept whole, then split (which changes
// the art of compilation tracks), then again over a track list already in path order.
QStringList buildAll() {
    QStringList out;
    TMusicLists owner;
    TMusicLists combined(false);
    const Generated g = generate(owner, 20240331);
    const QDate today(2024, 3, 31);
    const Dumper dump(g);
    for (TTrack* t : owner.TrackList)
        combined.TrackList.AddTrack(t);

    combined.SortMusicCollection(false, today);
    out << "#### compilations kept whole" << dump.views(combined, false, g);
    combined.SortMusicCollection(true, today);
    out << "#### compilations split" << dump.views(combined, true, g);
    combined.SortMusicCollection(true, today);
    out << "#### split again, tracks already in path order" << dump.views(combined, false, g);

    combined.Clear();
    return out;
}

TEST(ViewOrder, EveryListAsBefore) {
    const QStringList actual = buildAll();
    QFile file(kExpectedFile);
    if (qEnvironmentVariableIsSet("VELMOR_WRITE_VIEW_ORDER")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(actual.join('\n').toUtf8() + '\n');
        GTEST_SKIP() << "wrote " << kExpectedFile.toStdString();
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kExpectedFile.toStdString();
    QStringList expected = QString::fromUtf8(file.readAll()).split('\n');
    if (!expected.isEmpty() && expected.back().isEmpty())
        expected.removeLast();

    // The first difference, with the section it is in, says which list changed.
    QString section;
    const qsizetype n = std::min(expected.size(), actual.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (expected[i].startsWith("==") || expected[i].startsWith("####"))
            section = expected[i];
        ASSERT_EQ(actual[i].toStdString(), expected[i].toStdString())
            << "line " << i + 1 << " in section " << section.toStdString();
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// The same build twice gives the same text: the comparison above depends on nothing that
// changes between runs (addresses, the clock).
TEST(ViewOrder, TheDumpIsRepeatable) {
    EXPECT_EQ(buildAll(), buildAll());
}

} // namespace
