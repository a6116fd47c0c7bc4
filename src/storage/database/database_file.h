// The library database file and the station file: their text, how a parsed file fills a
// collection or station list, and saves that never leave a half-written file in place.
// Any thread; a collection or station list is used by one thread at a time.
#pragma once

#include "library/music_lists.h"
#include "library/radio_stations.h"
#include "storage/xml/mini_dom.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringView>

#include <functional>
#include <stdexcept>

namespace velmor {

// A file that cannot be read past some point or cannot be written.
class DatabaseFileError : public std::runtime_error {
public:
    explicit DatabaseFileError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

private:
    QString message_;
};

// Called now and then during long steps; it keeps the event loop turning when the step runs on
// the main thread. May be empty.
using ServiceFunction = std::function<void()>;

inline const QString kStationFileName = QStringLiteral("Stations.xml");
// Saves write this file first and then put it in place of the real one.
inline const QString kNewFileSuffix = QStringLiteral(".new");

// Date text of the database file: "dd/MM/yyyy", followed by a blank and "HH:mm:ss" when the
// time of day is not midnight. A day number outside the years 1 to 9999 (or not a number at all)
// is written as day 0, 30/12/1899: a date that cannot be read back would stop the next load at
// that track and lose every track after it.
QString formatDateText(double days);
// Reads exactly what formatDateText writes; false for anything else.
bool parseDateText(QStringView text, double* days);

// Appends what a parsed database document holds to the collection: hash entries, the "Info"
// settings and the tracks, with their numbers continuing from the tracks already there. The
// first "Track" that cannot be read (fewer than eleven children, a number or date that does not
// convert) throws a DatabaseFileError; it and everything after it in the file are left out,
// while everything before it is added.
void readDatabase(const TMiniDOMNode& root, TMusicLists& list);
// The same for the bytes of a file in the shape this program writes (one element per line, no
// attributes), read without building the tree: much faster, and with no tree in memory beside
// the tracks. Returns false, adding nothing, for a file of any other shape; readDatabase on the
// parsed file then adds exactly what this would have.
bool readPlainDatabase(QByteArrayView bytes, TMusicLists& list);
// Reads the whole device and adds its document to the collection, by readPlainDatabase or else
// by parsing it for readDatabase. A file that cannot be read or parsed throws (XmlStreamError,
// EFileFormatError) before anything is added.
void loadDatabase(QIODevice& input, TMusicLists& list);
// loadDatabase on the file at path.
void loadDatabaseFile(const QString& path, TMusicLists& list);

// Appends the stations of a parsed station document, then sorts the list. Calls service once
// per child of the station element.
void readStations(const TMiniDOMNode& root, TInternetRadioStationList& list,
                  const ServiceFunction& service = {});
// A missing file leaves the list as it is.
void loadStationFile(const QString& path, TInternetRadioStationList& list,
                     const ServiceFunction& service = {});

// The whole text of the database file of the collection. The collection is copied first (the
// texts are shared, not duplicated), so service may run handlers that change or free it.
QByteArray renderDatabase(const TMusicLists& list, const ServiceFunction& service = {});
QByteArray renderStations(const TInternetRadioStationList& list,
                          const ServiceFunction& service = {});

// Save the collection or the station list to path: the text goes to path + ".new", which is
// flushed to disk before it atomically takes the place of path. On failure a DatabaseFileError
// is thrown and the file at path is untouched. Only one save writes a file at a time in the
// process; while the main thread waits for its turn it keeps processing events. When two saves
// of one path overlap, the one that read its data later wins, whichever reaches the disk first.
void saveDatabaseFile(const QString& path, const TMusicLists& list,
                      const ServiceFunction& service = {});
void saveStationFile(const QString& path, const TInternetRadioStationList& list,
                     const ServiceFunction& service = {});

// Keeps every database and station save of the process from writing its file while it lives;
// saves that reach their write meanwhile wait for their turn. Whatever must see the files whole
// (a copy of the library folder, a test) holds one. On the main thread it processes events while
// it waits for a save that is writing.
class SaveWriteLock {
public:
    SaveWriteLock();
    ~SaveWriteLock();
    SaveWriteLock(const SaveWriteLock&) = delete;
    SaveWriteLock& operator=(const SaveWriteLock&) = delete;
};

} // namespace velmor
