#include "playlists/radio_station_list.h"

#include "base/event_pump.h"
#include "storage/database/database_file.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtGlobal>

namespace velmor {

TInternetRadioListBox::TInternetRadioListBox()
    : InternetRadioLoader(TThreadedDBLoader::CreateInternetRadio(&InternetRadioStationList)) {
    InternetRadioLoader->FOnTerminate = [this](TThreadedDBLoader* loader) {
        if (!loader->errorText().isEmpty())
            keepDamagedFile(loader->errorText());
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

void TInternetRadioListBox::keepDamagedFile(const QString& why) {
    const QString path = InternetRadioLoader->FDBPath + kStationFileName;
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // The next save writes the list over the file; the user's stations must survive in a copy
    // they can repair. A copy keeps the file in place; a rename needs no space on a full disk.
    const QString aside = path + ".corrupt";
    QFile::remove(aside);
    const bool kept = (info.isFile() && QFile::copy(path, aside)) || QFile::rename(path, aside);
    if (kept)
        qWarning("The station file %s could not be read (%s); it was kept as %s.",
                 qUtf8Printable(path), qUtf8Printable(why), qUtf8Printable(aside));
    else
        qWarning("The station file %s could not be read (%s), nor kept aside as %s.",
                 qUtf8Printable(path), qUtf8Printable(why), qUtf8Printable(aside));
}

} // namespace velmor
