// Builders for library model tests: tracks with their shadows filled as the loader fills them.
#pragma once

#include "library/lists.h"
#include "library/text_functions.h"
#include "library/track.h"
#include "support/qt_printers.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <ostream>

namespace velmor::test {

struct TrackFields {
    QString path;
    QString artist = "...";
    QString album = "...";
    QString title = "...";
    int trackNum = 0;
    int playCount = 0;
    double dateAdded = 0.0;
};

inline void fillTrack(TTrack& t, const TrackFields& s) {
    t.SetPath(s.path);
    t.SetArtist(s.artist);
    t.SetAlbum(s.album);
    t.SetTrackName(s.title);
    t.SetLcArtist(LowerCaseShadow(s.artist));
    t.SetLcAlbum(LowerCaseShadow(s.album));
    t.SetLcTrackName(LowerCaseShadow(s.title));
    t.SetLcGenre(LowerCaseShadow(t.FGenre()));
    t.FTrackNum = s.trackNum;
    t.FPlayCount = s.playCount;
    t.FDateAdded = s.dateAdded;
}

// Appends a new track to an owning list; returns it.
inline TTrack* addTrack(TTrackList& list, const TrackFields& s) {
    TTrack* t = list.at(list.AddTrack());
    fillTrack(*t, s);
    return t;
}

// The given text field of every item, in list order.
template <typename List, typename Key> QStringList keysOf(const List& list, Key key) {
    QStringList out;
    for (const auto* item : list)
        out << key(*item);
    return out;
}

inline QStringList pathsOf(const ObjectList<TTrack>& list) {
    return keysOf(list, [](const TTrack& t) { return t.FPath(); });
}

} // namespace velmor::test
