// What every player's transport and browsing read from the rest of the server: the combined
// library with its views, the playlists, the radio stations and the options. Main thread only.
// Nothing here is owned: the server's start-up makes these once and they outlive every player.
#pragma once

#include "base/options.h"
#include "library/music_lists.h"
#include "playlists/playlist_manager.h"
#include "playlists/radio_station_list.h"

namespace velmor {

class DiscoveryResponder;

struct PlayerServices {
    TMusicLists* Library = nullptr;         // the combined collection and its sorted views
    TForm13* Playlists = nullptr;           // user and automatic playlists
    TInternetRadioListBox* Radio = nullptr; // the station list
    const TFrame2* Options = nullptr;       // the options object
    // The process's discovery responder, where players with a base port announce their text
    // control servers; none leaves them unannounced.
    DiscoveryResponder* Discovery = nullptr;
};

} // namespace velmor
