// The internet radio station list as the main window keeps it: loaded from "Stations.xml" on a
// worker at start, sorted by description, saved after every change and once more at exit.
// Main thread.
//
// Until the start-up load has ended, InternetRadioStationList belongs to the loader's worker:
// nothing on the main thread may read or change it. Every member that touches the list waits for
// the load first (waitUntilLoaded); code outside reads the list only once loaded() is true.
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

    // The members below wait for the start-up load (see waitUntilLoaded); when a handler run
    // meanwhile deletes the list box they return at once (-1, nothing changed).

    // Adds a station numbered after the stations before it, sorts, saves; returns its position.
    int AddItem(const QString& Description, const QString& URL);
    // Removes the station at that position and saves; nothing outside the list.
    void DeleteStation(int Index);
    // The position of the station with that number, or -1.
    int IndexOfID(int id);

    // True once the start-up load has ended.
    bool loaded() const { return loaded_; }
    // Waits, processing events, until the start-up load has ended. False when a handler run
    // meanwhile deleted this list box: the caller must then not touch it any more.
    bool waitUntilLoaded();

    TInternetRadioStationList InternetRadioStationList;
    std::unique_ptr<TThreadedDBLoader> InternetRadioLoader;
    // Raised on the main thread when the start-up load has filled the list.
    std::function<void(TInternetRadioListBox* sender)> FStationsLoaded;

private:
    void save();
    // A station file that could not be read is copied aside before the first save replaces it.
    void keepDamagedFile(const QString& why);

    bool loaded_ = false;
    // Cleared by the destructor, so that a wait can tell that a handler deleted the list box.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
