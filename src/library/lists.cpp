#include "library/lists.h"

#include "library/text_functions.h"

#include <QFile>
#include <QHash>
#include <QStringView>
#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace velmor {

namespace {

// Every sort is driven by a three-way comparison; the standard sorts want "less than". Stable,
// so items with equal keys keep their order and a rebuild of the views always gives one result.
// A list already in order is left as it is, which is what the stable sort would leave: the views
// sort each album's tracks again at every step that takes the album over.
template <typename T, typename Compare> void sortThreeWay(std::vector<T*>& items, Compare compare) {
    const auto less = [&compare](const T* a, const T* b) { return compare(*a, *b) < 0; };
    if (!std::is_sorted(items.begin(), items.end(), less))
        std::stable_sort(items.begin(), items.end(), less);
}

// The track list holds a whole library, and on 100,000 tracks a stable sort takes about three
// times as long (breaking ties by the path, still half again as long); its sorts stay unstable.
// So which of an album's tracks comes first in it, and with that the title and artist the album
// is shown with when its tracks differ in them, is left open.
template <typename Compare> void sortTracks(std::vector<TTrack*>& items, Compare compare) {
    std::sort(items.begin(), items.end(),
              [&compare](const TTrack* a, const TTrack* b) { return compare(*a, *b) < 0; });
}

// On a whole library the sorts of the track list spend their time fetching each track's text
// from memory, not comparing it: every track and every text is an allocation of its own,
// scattered over the heap. So the two sorts that every rebuild of the views makes read each
// track's key once, fetching ahead, into a compact form that compares without touching the
// track. Each comparison has the outcome the text comparison would have, so std::sort makes
// exactly the moves it made on the texts and the order, ties included, stays what it was.

constexpr size_t kFetchAhead = 16;

// Asks for the memory of a text ahead of its use (at most its first 128 bytes).
void prefetchText(QStringView text) {
    const char* bytes = reinterpret_cast<const char*>(text.utf16());
    const size_t size = size_t(text.size()) * sizeof(char16_t);
    for (size_t at = 0; at < size && at < 128; at += 64)
        __builtin_prefetch(bytes + at);
}

// The given text field of every track, in list order, fetching the tracks ahead.
template <class Field>
std::vector<QStringView> textsOf(const std::vector<TTrack*>& items, Field field) {
    std::vector<QStringView> texts(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kFetchAhead < items.size())
            __builtin_prefetch(items[i + kFetchAhead]);
        texts[i] = field(*items[i]);
    }
    return texts;
}

// Sorts by a key text in ordinal order through the rank of each distinct text: a library has
// far fewer albums than tracks, and equal texts get equal ranks, as they compare equal.
template <class Field>
void sortTracksByRank(std::vector<TTrack*>& items, Field field, std::vector<std::uint32_t>* ranks) {
    struct Entry {
        std::uint32_t rank;
        TTrack* track;
    };
    const std::vector<QStringView> keys = textsOf(items, field);
    std::vector<Entry> entries(items.size());
    std::vector<QStringView> distinct;
    QHash<QStringView, std::uint32_t> idOf;
    idOf.reserve(qsizetype(items.size() / 4 + 16));
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kFetchAhead < items.size())
            prefetchText(keys[i + kFetchAhead]);
        auto it = idOf.constFind(keys[i]);
        if (it == idOf.constEnd()) {
            it = idOf.insert(keys[i], std::uint32_t(distinct.size()));
            distinct.push_back(keys[i]);
        }
        entries[i] = {*it, items[i]};
    }
    std::vector<std::uint32_t> order(distinct.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&distinct](std::uint32_t a, std::uint32_t b) {
        return CompareOrdinal(distinct[a], distinct[b]) < 0;
    });
    std::vector<std::uint32_t> rankOf(distinct.size());
    for (size_t i = 0; i < order.size(); ++i)
        rankOf[order[i]] = std::uint32_t(i);
    for (Entry& e : entries)
        e.rank = rankOf[e.rank];
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
    for (size_t i = 0; i < entries.size(); ++i)
        items[i] = entries[i].track;
    if (ranks != nullptr) {
        ranks->resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            (*ranks)[i] = entries[i].rank;
    }
}

// Eight code units as two numbers that order as the units do (missing units count as 0).
struct Head {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

Head headOf(const char16_t* units, size_t count) {
    Head head;
    for (size_t i = 0; i < 8; ++i) {
        const std::uint64_t unit = i < count ? units[i] : 0;
        std::uint64_t& word = i < 4 ? head.high : head.low;
        word = (word << 16) | unit;
    }
    return head;
}

// Sorts by path, A-Z lowered. The lowered paths are copied side by side into one block. Paths
// mostly share a long beginning (the music folders), so each entry also carries the eight code
// units that follow what all paths share: most comparisons end there, and only paths equal that
// far are compared further, in the block.
void sortTracksByShadowPath(std::vector<TTrack*>& items) {
    if (items.size() < 2)
        return;
    struct Entry {
        Head head;
        size_t offset;
        size_t length;
        TTrack* track;
    };
    // A path is its folder's text followed by the file's name (see TTrack::FPath).
    std::vector<Entry> entries(items.size());
    size_t total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kFetchAhead < items.size())
            __builtin_prefetch(items[i + kFetchAhead]);
        if (i + kFetchAhead / 2 < items.size())
            prefetchTrackTexts(items[i + kFetchAhead / 2]);
        const TTrack& t = *items[i];
        entries[i] = {Head{}, total, size_t(t.PathFolder().size() + t.PathName().size), items[i]};
        total += entries[i].length;
    }
    std::unique_ptr<char16_t[]> block(new char16_t[std::max<size_t>(total, 1)]);
    char16_t* const units = block.get();
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kFetchAhead < items.size())
            prefetchTrackTexts(items[i + kFetchAhead]);
        const QString& folder = items[i]->PathFolder();
        char16_t* to = units + entries[i].offset;
        for (QChar c : folder)
            *to++ = lowerCaseShadowChar(c).unicode();
        items[i]->PathName().copyUnits(to, true);
    }
    const Entry& first = entries.front();
    size_t shared = first.length;
    for (const Entry& e : entries) {
        const size_t n = std::min(shared, e.length);
        shared = size_t(
            std::mismatch(units + first.offset, units + first.offset + n, units + e.offset).first -
            (units + first.offset));
    }
    for (Entry& e : entries) {
        e.offset += shared;
        e.length -= shared;
        e.head = headOf(units + e.offset, e.length);
    }
    std::sort(entries.begin(), entries.end(), [units](const Entry& a, const Entry& b) {
        if (a.head.high != b.head.high)
            return a.head.high < b.head.high;
        if (a.head.low != b.head.low)
            return a.head.low < b.head.low;
        return CompareOrdinal(QStringView(units + a.offset, qsizetype(a.length)),
                              QStringView(units + b.offset, qsizetype(b.length))) < 0;
    });
    for (size_t i = 0; i < entries.size(); ++i)
        items[i] = entries[i].track;
}

// CompareShadow of the track's path and path, without making the track's path.
int compareShadowPath(const TTrack& track, QStringView path) {
    const QStringView folder = track.PathFolder();
    if (path.size() < folder.size()) {
        const int c = CompareShadow(folder.first(path.size()), path);
        return c != 0 ? c : 1;
    }
    const int c = CompareShadow(folder, path.first(folder.size()));
    return c != 0 ? c : comparePacked(track.PathName(), true, path.sliced(folder.size()), true);
}

int compareNumbers(int a, int b) {
    return (a > b) - (a < b);
}

// NaN would break the ordering the sorts rely on; it sorts before every date instead.
int compareDays(double a, double b) {
    const double lowest = -std::numeric_limits<double>::infinity();
    const double x = std::isnan(a) ? lowest : a;
    const double y = std::isnan(b) ? lowest : b;
    return (x > y) - (x < y);
}

const TTrack* firstTrack(const TAlbum& album) {
    return album.Count() > 0 ? *album.begin() : nullptr;
}

// Compares two albums by a key of their first tracks; an empty album has no key and sorts first.
template <typename Compare>
int compareFirstTracks(const TAlbum& a, const TAlbum& b, Compare compare) {
    const TTrack* ta = firstTrack(a);
    const TTrack* tb = firstTrack(b);
    if (ta == nullptr || tb == nullptr)
        return int(ta != nullptr) - int(tb != nullptr);
    return compare(*ta, *tb);
}

int compareFirstAlbumTitles(const TAlbum& a, const TAlbum& b) {
    return compareFirstTracks(a, b, [](const TTrack& x, const TTrack& y) {
        return CompareOrdinal(x.lcAlbum(), y.lcAlbum());
    });
}

int compareFirstDates(const TAlbum& a, const TAlbum& b) {
    return compareFirstTracks(a, b, [](const TTrack& x, const TTrack& y) {
        return compareDays(x.FDateAdded, y.FDateAdded);
    });
}

// Numbered tracks by number after the unnumbered ones, which go by title. Both album sorts use
// it, so that it is a consistent order whatever mix of numbered and unnumbered tracks there is.
int compareTrackNumbers(const TTrack& a, const TTrack& b) {
    if (a.FTrackNum > 0 || b.FTrackNum > 0)
        return compareNumbers(a.FTrackNum, b.FTrackNum);
    return TTrack::CompareTitleShadows(a, b);
}

// The first character of a name, or 0 for an empty name, which sorts before every other.
QChar firstChar(const QString& text) {
    return text.isEmpty() ? QChar() : text.front();
}

// First-letter jump that never passes the last item (0 for an empty list).
template <typename T, typename FirstChar>
int indexOfCharBounded(const std::vector<T*>& items, QChar findChar, FirstChar first) {
    int i = 0;
    const int last = int(items.size()) - 1;
    while (i < last && first(*items[size_t(i)]) < findChar)
        ++i;
    return i;
}

} // namespace

// ---- TTrackList

int TTrackList::AddTrack() {
    if (!ownsObjects())
        throw std::logic_error("a track list that does not own its tracks cannot make one");
    auto track = std::make_unique<TTrack>();
    const int index = Add(track.get());
    track.release();
    isSorted = false;
    return index;
}

int TTrackList::AddTrack(TTrack* Track) {
    const int index = Add(Track);
    isSorted = false;
    return index;
}

void TTrackList::Insert(int Index, TTrack* Obj) {
    ObjectList::Insert(Index, Obj);
    isSorted = false;
}

void TTrackList::Duplicate(const TTrackList& FromTrackList) {
    if (!ownsObjects())
        throw std::logic_error("a track list that does not own its tracks cannot hold copies");
    // Copy first: the source may be this very list.
    std::vector<TTrack*> copies;
    copies.reserve(FromTrackList.items_.size());
    const std::vector<TTrack*>& from = FromTrackList.items_;
    try {
        for (size_t i = 0; i < from.size(); ++i) {
            if (i + kFetchAhead < from.size())
                prefetchTrack(from[i + kFetchAhead]);
            if (i + kFetchAhead / 2 < from.size())
                prefetchTrackTexts(from[i + kFetchAhead / 2]);
            auto copy = std::make_unique<TTrack>();
            copy->CopyTrack(*from[i]);
            copies.push_back(copy.release());
        }
    } catch (...) {
        for (TTrack* copy : copies)
            delete copy;
        throw;
    }
    Clear();
    items_.swap(copies);
    noteMembershipChange();
    isSorted = false;
}

int TTrackList::IndexOfTrackPath(const QString& TrackPath) {
    SortByAlphaPath();
    if (items_.empty())
        return -1;
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int c = compareShadowPath(*items_[size_t(mid)], TrackPath);
        if (c < 0)
            low = mid + 1;
        else if (c > 0)
            high = mid - 1;
        else
            return mid;
    }
    return -1;
}

TTrack* TTrackList::IndexOfID(int ID) const {
    for (TTrack* track : items_) {
        if (track->FTrackIndex == ID)
            return track;
    }
    return nullptr;
}

int TTrackList::IndexOfGUID(const QString& GUID) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->FGUID() == GUID)
            return i;
    }
    return -1;
}

void TTrackList::IncrementTrackPlayCount(const QString& TrackPath) {
    const int index = IndexOfTrackPath(TrackPath);
    if (index < 0)
        return;
    int& count = items_[size_t(index)]->FPlayCount;
    // A count that has reached the top stays there rather than wrapping to a negative number.
    if (count < std::numeric_limits<int>::max())
        ++count;
}

void TTrackList::RemoveTrack(const QString& TrackPath) {
    const int index = IndexOfTrackPath(TrackPath);
    if (index >= 0)
        Delete(index);
}

void TTrackList::RemoveFolder(const QString& FolderPath) {
    // One compacting pass: removing entries one by one would be quadratic on a large library.
    size_t kept = 0;
    for (TTrack* track : items_) {
        if (track->FPath().startsWith(FolderPath)) {
            if (ownsObjects())
                delete track;
        } else {
            items_[kept++] = track;
        }
    }
    if (kept != items_.size()) {
        items_.resize(kept);
        noteMembershipChange();
    }
}

void TTrackList::SortByArtist() {
    sortTracks(items_, [](const TTrack& a, const TTrack& b) {
        return CompareOrdinal(a.lcArtist(), b.lcArtist());
    });
    isSorted = false;
}

void TTrackList::SortByAlbum() {
    SortByAlbum(nullptr);
}

void TTrackList::SortByAlbum(std::vector<std::uint32_t>* albumRanks) {
    sortTracksByRank(
        items_, [](const TTrack& t) -> const QString& { return t.lcAlbum(); }, albumRanks);
    isSorted = false;
}

void TTrackList::SortByAlphaPath() {
    if (!isSorted)
        sortTracksByShadowPath(items_);
    isSorted = true;
}

void TTrackList::SortMyTop20() {
    sortTracks(items_, [](const TTrack& a, const TTrack& b) {
        return compareNumbers(a.FPlayCount, b.FPlayCount);
    });
    isSorted = false;
}

// ---- TAlbum

int TAlbum::IndexOfTrack(const QString& TrackPath) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->FPath() == TrackPath)
            return i;
    }
    return -1;
}

void TAlbum::SortSelectionList() {
    sortThreeWay(items_, [](const TTrack& a, const TTrack& b) {
        const int c = compareConcatenated(a.FArtist(), a.FAlbum(), b.FArtist(), b.FAlbum());
        return c != 0 ? c : compareTrackNumbers(a, b);
    });
}

void TAlbum::SortTrackNumbers() {
    sortThreeWay(items_, compareTrackNumbers);
}

void TAlbum::RemoveDuplicates() {
    // An album never owns its tracks, so dropping entries frees nothing.
    const auto end = std::unique(items_.begin(), items_.end());
    if (end != items_.end()) {
        items_.erase(end, items_.end());
        noteMembershipChange();
    }
}

// ---- TAlbumList

int TAlbumList::AddAlbum() {
    if (!ownsObjects())
        throw std::logic_error("an album view cannot make albums: nobody would free them");
    auto album = std::make_unique<TAlbum>();
    const int index = Add(album.get());
    album.release();
    return index;
}

int TAlbumList::IndexOfAlbum(const QString& AlbumName) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->AlbumName == AlbumName)
            return i;
    }
    return -1;
}

int TAlbumList::IndexOfChar(QChar FindChar) const {
    return indexOfCharBounded(items_, FindChar, [](const TAlbum& album) {
        return lowerCaseShadowChar(firstChar(album.AlbumName));
    });
}

void TAlbumList::SortAlbumAlphabetically() {
    sortThreeWay(items_, [](const TAlbum& a, const TAlbum& b) {
        return CompareShadow(a.AlbumName, b.AlbumName);
    });
}

void TAlbumList::SortAlphabeticallyByArtistAndAlbum() {
    sortThreeWay(items_, [](const TAlbum& a, const TAlbum& b) {
        return compareConcatenated(a.ArtistName, a.AlbumName, b.ArtistName, b.AlbumName);
    });
}

void TAlbumList::SortAlphabeticallyByArtistAndSlbumIgnorePrefix() {
    sortThreeWay(items_, [](const TAlbum& a, const TAlbum& b) {
        return compareConcatenated(a.SortByName, a.AlbumName, b.SortByName, b.AlbumName);
    });
}

void TAlbumList::SortAlphabeticallyByArtist() {
    sortThreeWay(items_, [](const TAlbum& a, const TAlbum& b) {
        return CompareOrdinal(a.ArtistName, b.ArtistName);
    });
}

void TAlbumList::SortAlphabeticallyByArtistDontIgnorePrefix() {
    sortThreeWay(items_, [](const TAlbum& a, const TAlbum& b) {
        return compareFirstTracks(a, b, [](const TTrack& x, const TTrack& y) {
            return CompareOrdinal(x.lcArtist(), y.lcArtist());
        });
    });
}

void TAlbumList::SortByDate() {
    sortThreeWay(items_, compareFirstDates);
}

// ---- TArtist, TArtistList

int TArtist::IndexOf(const QString& AlbumName) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->AlbumName == AlbumName)
            return i;
    }
    return -1;
}

bool TArtist::RemoveAlbum(const TAlbum* Album) {
    removeObject(Album);
    if (Count() > 0 || ArtistList == nullptr)
        return false;
    // This frees the artist: nothing of it may be touched after the call.
    return ArtistList->RemoveArtist(this);
}

void TArtist::SortAlbums() {
    sortThreeWay(items_, compareFirstAlbumTitles);
}

void TArtist::SetArtistName(const QString& name) {
    FArtistName = name;
    lcArtistName = LowerCaseShadow(name);
}

int TArtistList::AddArtist() {
    auto artist = std::make_unique<TArtist>(this);
    const int index = Add(artist.get());
    artist.release();
    return index;
}

int TArtistList::IndexOfArtist(const QString& ArtistName) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->FArtistName == ArtistName)
            return i;
    }
    return -1;
}

int TArtistList::IndexOfChar(QChar FindChar) const {
    int i = 0;
    while (i < Count() && firstChar(items_[size_t(i)]->lcArtistName) < FindChar)
        ++i;
    return i;
}

void TArtistList::SortArtistsAlphabetically() {
    sortThreeWay(items_, [](const TArtist& a, const TArtist& b) {
        return CompareOrdinal(a.lcArtistName, b.lcArtistName);
    });
}

// ---- TGenre, TGenreList

bool TGenre::RemoveAlbum(const TAlbum* Album) {
    removeObject(Album);
    if (Count() > 0 || GenreList == nullptr)
        return false;
    // This frees the genre: nothing of it may be touched after the call.
    return GenreList->removeObject(this);
}

void TGenre::SortGenreItemsAlphabetically() {
    sortThreeWay(items_, compareFirstAlbumTitles);
}

int TGenreList::IndexOfName(const QString& GenreName) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->Genre == GenreName)
            return i;
    }
    return -1;
}

int TGenreList::IndexOfChar(QChar FindChar) const {
    return indexOfCharBounded(items_, FindChar, [](const TGenre& genre) {
        return lowerCaseShadowChar(firstChar(genre.Genre));
    });
}

void TGenreList::AlphabeticalGenreSort() {
    sortThreeWay(items_,
                 [](const TGenre& a, const TGenre& b) { return CompareShadow(a.Genre, b.Genre); });
}

// ---- TYear, TYearList

void TYear::SortAlbumsAlphabetically() {
    sortThreeWay(items_, compareFirstAlbumTitles);
}

int TYearList::IndexOfYear(int YearNumber) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->Year == YearNumber)
            return i;
    }
    return -1;
}

void TYearList::AlphabeticalYearSort() {
    sortThreeWay(items_,
                 [](const TYear& a, const TYear& b) { return compareNumbers(a.Year, b.Year); });
}

// ---- TNewMusicList

int TNewMusicList::IndexOfNewMusic(const QString& NewMusicName) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->AlbumName == NewMusicName)
            return i;
    }
    return -1;
}

void TNewMusicList::SortByDate() {
    sortThreeWay(items_, compareFirstDates);
}

// ---- TPlayListList

int TPlayListList::IndexOf(const QString& PlayListName) const {
    const QString key = LowerCaseShadow(PlayListName);
    for (int i = 0; i < Count(); ++i) {
        if (items_[size_t(i)]->lcPlayListName == key)
            return i;
    }
    return -1;
}

int TPlayListList::IndexOfPath(const QString& PlayListPath) const {
    for (int i = 0; i < Count(); ++i) {
        if (CompareShadow(items_[size_t(i)]->FullPath, PlayListPath) == 0)
            return i;
    }
    return -1;
}

int TPlayListList::IndexOfChar(QChar FindChar) const {
    return indexOfCharBounded(items_, FindChar,
                              [](const TPlayList& list) { return firstChar(list.lcPlayListName); });
}

void TPlayListList::Delete(int Index) {
    const QString path = at(Index)->FullPath; // at() refuses a bad index before any file goes
    if (!path.isEmpty())
        QFile::remove(path); // the entry goes even when the file cannot
    ObjectList::Delete(Index);
}

void TPlayListList::SortPlayLists() {
    sortThreeWay(items_, [](const TPlayList& a, const TPlayList& b) {
        return CompareOrdinal(a.lcPlayListName, b.lcPlayListName);
    });
}

} // namespace velmor
