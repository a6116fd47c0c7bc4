/*
 * Keeps the saved options and the options page's check boxes in step. LoadSettings reads the
 * stored values, with defaults for what is missing, then sets each box while StartUp is raised.
 * During that time the tab and compilation handlers return early, and only the start-music handler
 * writes back. After loading, a box that changes state copies itself into its option, calls the
 * matching update callback if one is set, and writes the value under the settings root.
 */
#include "base/options.h"

#include "base/settings_access.h"

namespace velmor {

namespace {

// Returns whether the bit changed. For example, bits 5 with bit 2 turned on gives 7 and true,
// while turning on bit 4 again gives false.
bool setBit(std::int32_t& bits, std::int32_t bit, bool on) {
    const std::int32_t before = bits;
    bits = on ? (bits | bit) : (bits & ~bit);
    return bits != before;
}

} // namespace

TFrame2::TFrame2(SettingsStore& store) : store_(store) {}

void TFrame2::LoadSettings() {
    StartUp = true;
    ArtViewMask = kDefaultArtViewTabs;
    ListViewMask = kDefaultListViewTabs;
    if (store_.OpenKey(kSettingsRoot, false)) {
        // Stored masks are ANDed with the defaults, so bits outside the defaults are dropped.
        ListViewMask = ReadIntegerOr(store_, "ListViewTabs", ListViewMask) & kDefaultListViewTabs;
        ArtViewMask = ReadIntegerOr(store_, "ArtViewTabs", ArtViewMask) & kDefaultArtViewTabs;
        StartMusicOnFirstTrackAdd = ReadBoolOr(store_, "StartMusicNow", true);
        SeparateCompilations = ReadBoolOr(store_, "SeparateCompilations", true);
        store_.CloseKey();
    } else {
        StartMusicOnFirstTrackAdd = true;
        SeparateCompilations = true;
    }

    // Showing the values runs the boxes' change handlers; while StartUp is set only the
    // start-music box acts, writing its value back.
    const std::int32_t listMask = ListViewMask;
    // The loops below work from these copies, which are fixed before any handler runs.
    const std::int32_t artMask = ArtViewMask;
    const bool startMusic = StartMusicOnFirstTrackAdd;
    const bool compilations = SeparateCompilations;
    // Starting from clear boxes, only the set bits change a box and reach its handler.
    for (const std::int32_t bit : kListViewTabBits)
        SetListViewTabBox(bit, (listMask & bit) != 0);
    for (const std::int32_t bit : kArtViewTabBits)
        SetArtViewTabBox(bit, (artMask & bit) != 0);
    // Turning this box on runs StartMusicChange, which ignores StartUp and writes StartMusicNow
    // back. A false value on a clear box writes nothing.
    SetStartMusicBox(startMusic);
    SetCompilationsBox(compilations);
    StartUp = false;
}

void TFrame2::SetListViewTabBox(std::int32_t bit, bool checked) {
    if (setBit(listViewBoxes_, bit, checked))
        ListViewTabsChange();
}

void TFrame2::SetArtViewTabBox(std::int32_t bit, bool checked) {
    if (setBit(artViewBoxes_, bit, checked))
        ArtViewTabsChange();
}

void TFrame2::SetStartMusicBox(bool checked) {
    if (startMusicBox_ == checked)
        return;
    startMusicBox_ = checked;
    StartMusicChange();
}

void TFrame2::SetCompilationsBox(bool checked) {
    if (compilationsBox_ == checked)
        return;
    compilationsBox_ = checked;
    CompilationsChange();
}

void TFrame2::ListViewTabsChange() {
    if (StartUp)
        return;
    ListViewMask = listViewBoxes_;
    if (FUpdateListViewTabs)
        FUpdateListViewTabs(this);
    writeRootInteger("ListViewTabs", ListViewMask);
}

void TFrame2::ArtViewTabsChange() {
    if (StartUp)
        return;
    ArtViewMask = artViewBoxes_;
    if (FUpdateArtViewTabs)
        FUpdateArtViewTabs(this);
    writeRootInteger("ArtViewTabs", ArtViewMask);
}

void TFrame2::StartMusicChange() {
    StartMusicOnFirstTrackAdd = startMusicBox_;
    writeRootInteger("StartMusicNow", StartMusicOnFirstTrackAdd ? 1 : 0);
}

void TFrame2::CompilationsChange() {
    if (StartUp)
        return;
    SeparateCompilations = compilationsBox_;
    if (FUpdateCompilationsSort)
        FUpdateCompilationsSort(this);
    writeRootInteger("SeparateCompilations", SeparateCompilations ? 1 : 0);
}

// When the root key cannot be opened, the value is not written and nothing reports it.
void TFrame2::writeRootInteger(const QString& name, std::int32_t value) {
    if (store_.OpenKey(kSettingsRoot, true)) {
        store_.WriteInteger(name, value);
        store_.CloseKey();
    }
}

} // namespace velmor
