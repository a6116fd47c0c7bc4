// Internet radio stations: the records and the owning list the station file fills; main thread
// or the station loader's own.
#pragma once

#include "library/object_list.h"

#include <QChar>
#include <QString>

namespace velmor {

// Station numbers start here, above every track number, so remote controls can tell them apart.
constexpr int kFirstStationId = 999999;

struct TInternetRadioStation {
    QString Description;
    QString lcDescription; // key for sorting and quick search
    QString URL;
    QString lcURL;
    int Playlength = 0; // -1 when loaded from the file, 0 when added while running
    int id = 0;         // the station's number for remote controls

    void CopyRadio(const TInternetRadioStation& From) { *this = From; }
};

// Owns its stations.
class TInternetRadioStationList : public ObjectList<TInternetRadioStation> {
public:
    TInternetRadioStationList() : ObjectList(true) {}

    // Appends a station numbered after the count of stations before it; does not sort.
    int AddStation(const QString& Description, const QString& URL, int length);
    // Exact comparison.
    int IndexOfStation(const QString& Description) const;
    int IndexOfID(int id) const;
    // -1 for an empty list; else the first station whose lcDescription starts with a
    // character not below FindChar, or the last station.
    int IndexOfChar(QChar FindChar) const;
    // By lcDescription, ordinal; stations of the same name keep their order.
    void SortStations();
};

} // namespace velmor
