// The options object: which tabs the list and art views show, whether music starts when it is
// added to an empty queue, and whether compilations are split by artist. Holds the options
// page's check boxes so the rules of loading and changing work without a window. Main thread.
#pragma once

#include "base/settings_store.h"

#include <cstdint>
#include <functional>

namespace velmor {

class TFrame2 {
public:
    using ChangeEvent = std::function<void(TFrame2* sender)>;

    // List view tab bits: 1 Artists, 2 Albums, 4 Genres, 8 Years, 16 new music, 32 Playlists,
    // 64 Internet Radio. Art view tab bits: 1 Artists, 2 Albums, 32 Playlists.
    static constexpr std::int32_t kListViewTabBits[] = {1, 2, 4, 8, 16, 32, 64};
    static constexpr std::int32_t kArtViewTabBits[] = {1, 2, 32};

    explicit TFrame2(SettingsStore& store);

    // Reads the four options (defaults for what is missing) and shows them on the check boxes.
    void LoadSettings();

    std::int32_t ListViewMask = 127;
    std::int32_t ArtViewMask = 35;
    bool StartMusicOnFirstTrackAdd = true;
    bool SeparateCompilations = true;
    bool StartUp = false; // true while LoadSettings runs

    ChangeEvent FUpdateListViewTabs;
    ChangeEvent FUpdateArtViewTabs;
    ChangeEvent FUpdateCompilationsSort;

    // The check boxes. Setting a box to another state acts as the user's click does; setting
    // it to the state it has does nothing. The window starts with every box clear.
    void SetListViewTabBox(std::int32_t bit, bool checked);
    void SetArtViewTabBox(std::int32_t bit, bool checked);
    void SetStartMusicBox(bool checked);
    void SetCompilationsBox(bool checked);
    bool ListViewTabBox(std::int32_t bit) const { return (listViewBoxes_ & bit) != 0; }
    bool ArtViewTabBox(std::int32_t bit) const { return (artViewBoxes_ & bit) != 0; }
    bool StartMusicBox() const { return startMusicBox_; }
    bool CompilationsBox() const { return compilationsBox_; }

private:
    void ListViewTabsChange();
    void ArtViewTabsChange();
    void StartMusicChange();
    void CompilationsChange();
    void writeRootInteger(const QString& name, std::int32_t value);

    SettingsStore& store_;
    std::int32_t listViewBoxes_ = 0;
    std::int32_t artViewBoxes_ = 0;
    bool startMusicBox_ = false;
    bool compilationsBox_ = false;
};

} // namespace velmor
