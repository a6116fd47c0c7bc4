// Feeds arbitrary bytes to the library database and station loaders, which read files a person
// may have edited or a crash may have cut short. Checks that the plain reader, whenever it takes
// a file, adds exactly what the general reader adds from the parsed tree, and that whatever was
// read saves and reads back unchanged.
#include "library/text_functions.h"
#include "storage/database/database_file.h"
#include "storage/xml/mini_dom.h"

#include <QBuffer>

#include <cstdlib>
#include <memory>

namespace {

using velmor::TMusicLists;

// Aborting makes the fuzzer record the input as a failure, and unlike assert this check stays
// active when NDEBUG is set.
void check(bool condition) {
    if (!condition)
        std::abort();
}

// Folders and tracks must match in the same order, not just as sets, because entries are compared
// index by index.
void checkSame(const TMusicLists& a, const TMusicLists& b) {
    check(a.AutoManage == b.AutoManage);
    check(a.SearchPath == b.SearchPath);
    check(a.HashList.Count() == b.HashList.Count());
    for (int i = 0; i < a.HashList.Count(); ++i) {
        check(a.HashList[i]->FolderPath == b.HashList[i]->FolderPath);
        check(a.HashList[i]->LastKnownHash == b.HashList[i]->LastKnownHash);
    }
    check(a.TrackList.Count() == b.TrackList.Count());
    for (int i = 0; i < a.TrackList.Count(); ++i) {
        const velmor::TTrack& x = *a.TrackList[i];
        const velmor::TTrack& y = *b.TrackList[i];
        check(x.FTrackName() == y.FTrackName() && x.FArtist() == y.FArtist() &&
              x.FAlbum() == y.FAlbum() && x.FGenre() == y.FGenre() && x.FArtID() == y.FArtID() &&
              x.FPath() == y.FPath());
        check(x.FTrackNum == y.FTrackNum && x.FPlayCount == y.FPlayCount &&
              x.FTrackLength == y.FTrackLength && x.FDateAdded == y.FDateAdded &&
              x.FYear == y.FYear);
        // Each track's index must equal its position in both lists, so a reader that drops a
        // record has to renumber the ones after it.
        check(x.FTrackIndex == i && y.FTrackIndex == i);
        // The lower-case fields are checked against LowerCaseShadow of the display text, not only
        // against the other list, so both readers must derive them the same way.
        check(x.lcTrackName() == velmor::LowerCaseShadow(x.FTrackName()) &&
              x.lcArtist() == velmor::LowerCaseShadow(x.FArtist()) &&
              x.lcAlbum() == velmor::LowerCaseShadow(x.FAlbum()) &&
              x.lcGenre() == velmor::LowerCaseShadow(x.FGenre()));
        check(x.lcTrackName() == y.lcTrackName() && x.lcArtist() == y.lcArtist() &&
              x.lcAlbum() == y.lcAlbum() && x.lcGenre() == y.lcGenre());
    }
}

// Malformed XML comes out of here as EFileFormatError, which the caller around it catches as a
// whole.
velmor::MiniDOMPtr parse(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    return velmor::loadMiniDOMOwned(buffer);
}

// Stations must come out sorted by ordinal comparison of lcDescription, and rendering then
// rereading them must give back the same descriptions and URLs in the same order.
void checkStations(const velmor::TMiniDOMNode& root) {
    velmor::TInternetRadioStationList stations;
    velmor::readStations(root, stations);
    for (int i = 1; i < stations.Count(); ++i)
        check(velmor::CompareOrdinal(stations[i - 1]->lcDescription, stations[i]->lcDescription) <=
              0);
    velmor::TInternetRadioStationList back;
    velmor::readStations(*parse(velmor::renderStations(stations)), back);
    check(back.Count() == stations.Count());
    for (int i = 0; i < back.Count(); ++i) {
        check(back[i]->Description == stations[i]->Description);
        check(back[i]->URL == stations[i]->URL);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Whatever viaTree holds when a DatabaseFileError stops the tree reader is kept, then compared
    // and re-saved below.
    TMusicLists viaTree;
    QString treeStop;
    bool malformed = false;
    try {
        const velmor::MiniDOMPtr root = parse(bytes);
        try {
            velmor::readDatabase(*root, viaTree);
        } catch (const velmor::DatabaseFileError& e) {
            treeStop = e.message();
        }
        checkStations(*root);
    } catch (const velmor::EFileFormatError&) {
        malformed = true;
    }

    TMusicLists plain;
    QString plainStop;
    bool taken = false;
    try {
        // False means the plain reader declined the bytes; a thrown DatabaseFileError means it
        // took them but stopped, and its message must match the tree reader's.
        taken = velmor::readPlainDatabase(bytes, plain);
    } catch (const velmor::DatabaseFileError& e) {
        taken = true;
        plainStop = e.message();
    }
    if (taken) {
        // Any file the plain reader takes must also parse as XML.
        check(!malformed);
        check(plainStop == treeStop);
        checkSame(plain, viaTree);
    } else {
        // Declining must leave the lists at their defaults, with nothing half-read.
        check(plain.TrackList.Count() == 0 && plain.HashList.Count() == 0);
        check(!plain.AutoManage && plain.SearchPath.isEmpty());
    }

    // What was read saves in the plain shape and reads back the same.
    if (!malformed) {
        TMusicLists back;
        // The rendered database must always be taken by the plain reader, so true is required
        // here, not just the absence of a throw.
        check(velmor::readPlainDatabase(velmor::renderDatabase(viaTree), back));
        checkSame(back, viaTree);
    }
    return 0;
}
