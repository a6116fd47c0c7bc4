#include "library/radio_stations.h"

#include "library/text_functions.h"

#include <algorithm>
#include <memory>

namespace velmor {

int TInternetRadioStationList::AddStation(const QString& Description, const QString& URL,
                                          int length) {
    auto station = std::make_unique<TInternetRadioStation>();
    station->Description = Description;
    station->lcDescription = LowerCaseShadow(Description);
    station->URL = URL;
    station->lcURL = LowerCaseShadow(URL);
    station->Playlength = length;
    station->id = kFirstStationId + Count();
    const int index = Add(station.get());
    station.release();
    return index;
}

int TInternetRadioStationList::IndexOfStation(const QString& Description) const {
    for (int i = 0; i < Count(); ++i) {
        if (at(i)->Description == Description)
            return i;
    }
    return -1;
}

int TInternetRadioStationList::IndexOfID(int id) const {
    for (int i = 0; i < Count(); ++i) {
        if (at(i)->id == id)
            return i;
    }
    return -1;
}

int TInternetRadioStationList::IndexOfChar(QChar FindChar) const {
    if (Count() == 0)
        return -1;
    int i = 0;
    while (i < Count() - 1 &&
           (at(i)->lcDescription.isEmpty() ? QChar(0) : at(i)->lcDescription.at(0)) < FindChar)
        ++i;
    return i;
}

void TInternetRadioStationList::SortStations() {
    // Stable: stations of the same name keep their order, so a save and a load (or an added
    // station) do not swap them, and a keypad finds each at the place it had.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const TInternetRadioStation* a, const TInternetRadioStation* b) {
                         return CompareOrdinal(a->lcDescription, b->lcDescription) < 0;
                     });
}

} // namespace velmor
