// The internet radio station list as the main window keeps it: loaded from "Stations.xml" on a
// worker at start, sorted by description, saved after every change and once more at exit.
// Main thread.
#pragma once

#include "library/radio_stations.h"
#include "storage/database/threaded_db_loader.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmor {

class TInternetRadioListBox {
public:
    // Starts loading the station file of the program folder.
    TInternetRadioListBox();
    // Saves the list once more.
    ~TInternetRadioListBox();
    TInternetRadioListBox(const TInternetRadioListBox&) = delete;
    TInternetRadioListBox& operator=(const TInternetRadioListBox&) = delete;

    // Adds a station numbered after the stations before it, sorts, saves; returns its position.
    int AddItem(const QString& Description, const QString& URL);
    // Removes the station at that position and saves; nothing outside the list.
    void DeleteStation(int Index);
    int IndexOfID(int id) const { return InternetRadioStationList.IndexOfID(id); }

    // True once the start-up load has ended.
    bool loaded() const { return loaded_; }
    // Waits, processing events, until the start-up load has ended.
    void waitUntilLoaded();

    TInternetRadioStationList InternetRadioStationList;
    std::unique_ptr<TThreadedDBLoader> InternetRadioLoader;
    // Raised on the main thread when the start-up load has filled the list.
    std::function<void(TInternetRadioListBox* sender)> FStationsLoaded;

private:
    void save();

    bool loaded_ = false;
};

} // namespace velmor
