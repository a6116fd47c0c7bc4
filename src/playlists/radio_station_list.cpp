#include "playlists/radio_station_list.h"

#include "base/event_pump.h"

#include <QThread>

namespace velmor {

TInternetRadioListBox::TInternetRadioListBox()
    : InternetRadioLoader(TThreadedDBLoader::CreateInternetRadio(&InternetRadioStationList)) {
    InternetRadioLoader->FOnTerminate = [this](TThreadedDBLoader*) {
        loaded_ = true;
        if (FStationsLoaded)
            FStationsLoaded(this);
    };
    InternetRadioLoader->start();
}

TInternetRadioListBox::~TInternetRadioListBox() {
    *alive_ = false;
    // A list still loading is not saved: it would replace the file with part of it.
    if (loaded_)
        save();
}

bool TInternetRadioListBox::waitUntilLoaded() {
    // The worker fills the list; nothing else may touch it before the load has ended.
    const std::shared_ptr<bool> alive = alive_;
    while (!loaded_) {
        EventPump::processNow();
        if (!*alive)
            return false;
        if (!loaded_)
            QThread::msleep(10);
    }
    return true;
}

int TInternetRadioListBox::AddItem(const QString& Description, const QString& URL) {
    if (!waitUntilLoaded())
        return -1;
    const int added = InternetRadioStationList.AddStation(Description, URL, 0);
    const TInternetRadioStation* station = InternetRadioStationList.at(added);
    InternetRadioStationList.SortStations();
    save();
    return InternetRadioStationList.indexOfObject(station);
}

void TInternetRadioListBox::DeleteStation(int Index) {
    if (!waitUntilLoaded())
        return;
    if (Index < 0 || Index >= InternetRadioStationList.Count())
        return;
    InternetRadioStationList.Delete(Index);
    save();
}

int TInternetRadioListBox::IndexOfID(int id) {
    if (!waitUntilLoaded())
        return -1;
    return InternetRadioStationList.IndexOfID(id);
}

void TInternetRadioListBox::save() {
    InternetRadioLoader->SaveInternetRadio();
}

} // namespace velmor
