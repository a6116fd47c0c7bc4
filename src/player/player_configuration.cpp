/*
 * Keeps the five-slot player table and its live links in step with the settings store and the
 * details page. LoadMSFromReg fills the table once at start. ApplyDetails, ToggleMSEnableState and
 * setBaseControlPort then change slots, write each change to the store and, except for a toggle,
 * rebuild the selector through RedoPlayerList. Every link is made in ConnectMatrixSwitcher, which
 * replaces any link the slot already had, and is freed by DisconnectMatrixSwitcher or the
 * destructor. Ports come from one base port: slot s's text server is base + 3 x s, the XML and
 * cover art servers take the next two ports, and base 0 turns them all off.
 */
#include "player/player_configuration.h"

#include "base/message_sink.h"
#include "base/settings_access.h"
#include "base/settings_store.h"

#include <QtGlobal>

#include <algorithm>

namespace velmor {

TPlayerConfiguration::TPlayerConfiguration(SettingsStore& store, Links links,
                                           TMatrixSwitcherParts parts, MatrixSwitcherTiming timing)
    : store_(store), links_(links), parts_(std::move(parts)), timing_(timing) {
    // Slot 0 is the player on this machine, with its fixed name and an empty address; slots 1 to 4
    // keep the Unused defaults until the settings or the details page fill them.
    MatrixSwitcherList[0].Name = kLocalPlayerName;
    MatrixSwitcherList[0].IP.clear();
}

TPlayerConfiguration::~TPlayerConfiguration() {
    // Links are freed from slot 4 down, so the local player's link in slot 0 is the last to go.
    for (int s = kPlayerSlotCount - 1; s >= 0; --s)
        MatrixSwitcherList[s].MatrixSwitcher.reset();
}

void TPlayerConfiguration::LoadMSFromReg() {
    StoredPlayerList stored = LoadStoredPlayers(store_);
    if (stored.Control < 0 || stored.Control > kMaxBaseControlPort) {
        // A hand-edited base port the checks would refuse: no server on a port nobody chose.
        qWarning("The stored base port %d is outside 0 to %d; the control servers stay off",
                 int(stored.Control), kMaxBaseControlPort);
        stored.Control = 0;
    }
    FBaseControlPort = stored.Control;
    // Every networked slot gets its port before any link is made, because each link is numbered
    // from slot 0's port, which is the base itself (portFor(0, base) = base).
    for (int s = 1; s < kPlayerSlotCount; ++s)
        MatrixSwitcherList[s].Port = portFor(s, stored.Control);
    // Slot 0 is configured, and connected when stored enabled, before any networked player, so the
    // base port it carries is already in place for them.
    ConfigureMatrixSwitcher(QString(), 0, kLocalPlayerName, stored.Control);
    if (stored.LocalEnabled)
        ConnectMatrixSwitcher(0);

    // Slot 0 is marked taken from the start, so no stored player can land on the local player's
    // slot. Example: stored Indexes 2, 2, -1 put the first player in slot 2, move the second to
    // slot 1 with a warning, and give the third slot 3.
    bool taken[kPlayerSlotCount] = {true, false, false, false, false};
    const auto lowestUntaken = [&taken] {
        for (int s = 1; s < kPlayerSlotCount; ++s) {
            if (!taken[s])
                return s;
        }
        return -1;
    };
    for (const StoredPlayer& player : stored.Players) {
        int slot = player.Index;
        if (slot == -1) {
            slot = lowestUntaken();
        } else if (slot < 1 || slot >= kPlayerSlotCount || taken[slot]) {
            // A hand-edited or damaged "Index": one player per slot, never a slot outside 1-4.
            const int moved = lowestUntaken();
            qWarning("Player \"%s\" has Index %d, %s; it goes to slot %d",
                     qUtf8Printable(player.Name), int(player.Index),
                     slot < 1 || slot >= kPlayerSlotCount ? "outside 1 to 4"
                                                          : "already taken by another player",
                     moved);
            slot = moved;
        }
        if (slot < 0)
            break; // at most four players are read, so this never happens; but never overwrite
        ConfigureMatrixSwitcher(player.IP, slot, player.Name, stored.Control);
        // A player stored without an address has nothing to reach ("0.0.0.0" would reach this
        // very machine); it stays off, as a toggle would leave it.
        if (player.Enabled && player.IP != kUnsetPlayerAddress)
            ConnectMatrixSwitcher(slot);
        // Marked only after the player is configured, so lowestUntaken skips this slot for every
        // later player.
        taken[slot] = true;
    }
    // Rebuilt once at the end from the Enabled flags just set, which also fires FSelectionChanged.
    RedoPlayerList();
}

void TPlayerConfiguration::LoadAllPreviousQueues() {
    for (TMatrixSwitcherDetails& details : MatrixSwitcherList) {
        // Slots that are disabled, that have no live link (always the case offline), or whose link
        // made no track queue are skipped.
        if (details.Enabled && details.MatrixSwitcher && details.MatrixSwitcher->TrackQueue)
            details.MatrixSwitcher->TrackQueue->LoadPreviousQueue();
    }
}

void TPlayerConfiguration::ConfigureMatrixSwitcher(const QString& IPaddr, int ListIndex,
                                                   const QString& Name, int BasePort) {
    // An out-of-range slot is silently ignored here and in the other slot methods, never indexed.
    if (!validSlot(ListIndex))
        return;
    TMatrixSwitcherDetails& details = MatrixSwitcherList[ListIndex];
    details.IP = IPaddr;
    details.Name = Name;
    // Example: base 5000 puts slot 2's text server on 5006; base 0 gives port 0 whatever the slot.
    details.Port = portFor(ListIndex, BasePort);
}

void TPlayerConfiguration::ConnectMatrixSwitcher(int SlotNumber) {
    if (!validSlot(SlotNumber))
        return;
    TMatrixSwitcherDetails& details = MatrixSwitcherList[SlotNumber];
    // Enabled is set before the offline check, so offline the flag still follows the settings and
    // the selector with no link behind it.
    details.Enabled = true;
    if (links_ == Links::Offline)
        return;
    // The old link is destroyed before the new one is constructed, so a reconnect never has two
    // links alive for the same slot.
    details.MatrixSwitcher.reset();
    details.MatrixSwitcher = std::make_unique<TMatrixSwitcher>(
        details.Name, details.IP, MatrixSwitcherList[0].Port, SlotNumber, parts_, timing_);
    TMatrixSwitcher& link = *details.MatrixSwitcher;
    // The forwarding lambda reads FConnectFinished when a result arrives, not when the link is
    // made, so a hook that is set or replaced later still receives results.
    link.FConnectFinished = [this](TMatrixSwitcher* sender, int result) {
        if (FConnectFinished)
            FConnectFinished(sender, result);
    };
    // FLinkCreated runs before ConnectToMS, so whatever it attaches to the link is in place before
    // the first connect result.
    if (FLinkCreated)
        FLinkCreated(link);
    link.ConnectToMS();
}

void TPlayerConfiguration::DisconnectMatrixSwitcher(int SlotNumber) {
    if (!validSlot(SlotNumber))
        return;
    TMatrixSwitcherDetails& details = MatrixSwitcherList[SlotNumber];
    // The link is freed first, then Enabled drops, so the stored flag and the selector see the
    // slot as off.
    details.MatrixSwitcher.reset();
    details.Enabled = false;
}

void TPlayerConfiguration::ToggleMSEnableState(int Index) {
    if (!validSlot(Index))
        return;
    TMatrixSwitcherDetails& details = MatrixSwitcherList[Index];
    // Slot 0 always toggles. A networked slot named Unused has no player, so nothing changes,
    // nothing is stored and no hook fires.
    if (Index > 0 && details.Name == kUnusedPlayerName)
        return;
    // Enabling a slot whose address is still unset leaves it disabled, yet the false flag is still
    // stored and the hook still fires.
    if (details.Enabled)
        DisconnectMatrixSwitcher(Index);
    else if (details.IP != kUnsetPlayerAddress)
        ConnectMatrixSwitcher(Index);
    // Stored under the name the settings key this slot by, so slot 0 uses the local player's fixed
    // name.
    StorePlayerEnabled(store_, storedNameOf(Index), details.Enabled);
    if (fMatrixSwitcherChanged)
        fMatrixSwitcherChanged();
}

void TPlayerConfiguration::setBaseControlPort(int Value) {
    // Only the field changes here; storing the new base is left to the caller, as ApplyDetails
    // does.
    FBaseControlPort = Value;
    bool wasEnabled[kPlayerSlotCount];
    // All links are freed and all ports renumbered before any reconnect. ConnectMatrixSwitcher
    // reads slot 0's port, so that port must already hold the new base when any slot reconnects.
    // Example: Value 6000 moves slot 3's text server to 6009.
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        wasEnabled[s] = MatrixSwitcherList[s].Enabled;
        MatrixSwitcherList[s].MatrixSwitcher.reset();
        MatrixSwitcherList[s].Port = portFor(s, Value);
    }
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        // Only slots that were enabled come back; with Value 0 they still reconnect, but on port
        // 0.
        if (wasEnabled[s])
            ConnectMatrixSwitcher(s);
    }
}

int TPlayerConfiguration::slotNamed(const QString& name) const {
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        // The Unused placeholder never matches, so a free slot is never returned; the local
        // player's name returns 0.
        if (MatrixSwitcherList[s].Name == name && name != kUnusedPlayerName)
            return s;
    }
    return -1;
}

int TPlayerConfiguration::lowestFreeSlot() const {
    for (int s = 1; s < kPlayerSlotCount; ++s) {
        // A slot is free only with both the Unused name and the unset address; slot 0 is never
        // considered.
        if (MatrixSwitcherList[s].Name == kUnusedPlayerName &&
            MatrixSwitcherList[s].IP == kUnsetPlayerAddress)
            return s;
    }
    return -1;
}

bool TPlayerConfiguration::IsValidName(const QString& NewName, int forSlot) const {
    // ApplyDetails trims the name before this check. The placeholder is refused so that a real
    // player can never look like a free slot.
    if (NewName.isEmpty() || NewName == kUnusedPlayerName) {
        ShowMessage(kWarningEnterName);
        return false;
    }
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        // Slot 0 takes part too, so no networked player may share the local player's name in any
        // case.
        if (s != forSlot && MatrixSwitcherList[s].Name.compare(NewName, Qt::CaseInsensitive) == 0) {
            ShowMessage(kWarningNameInUse);
            return false;
        }
    }
    return true;
}

bool TPlayerConfiguration::IsValisIPAddress(const QString& NewIP, int forSlot) const {
    const QStringList parts = NewIP.split(QLatin1Char('.'));
    bool valid = parts.size() == 4;
    for (const QString& part : parts) {
        bool isNumber = false;
        const int value = part.toInt(&isNumber);
        // Whole numbers only: no sign, no blanks.
        const bool digitsOnly =
            !part.isEmpty() && part.size() <= 3 &&
            std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
        valid = valid && isNumber && digitsOnly && value >= 0 && value <= 255;
    }
    if (!valid) {
        ShowMessage(kWarningInvalidIP);
        return false;
    }
    // Checked only once the format holds, so a malformed address always shows the invalid warning
    // instead.
    if (NewIP == kUnsetPlayerAddress) {
        ShowMessage(kWarningEnterIP);
        return false;
    }
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        // Addresses are compared as text against every other slot, slot 0 included.
        if (s != forSlot && MatrixSwitcherList[s].IP == NewIP) {
            ShowMessage(kWarningIPInUse);
            return false;
        }
    }
    return true;
}

bool TPlayerConfiguration::IsValidPortNo(const QString& NewPortNo) {
    bool isNumber = false;
    // Surrounding blanks are allowed here, unlike in addresses. 0 is accepted and numbers every
    // port 0, and the upper limit keeps slot 4's art port within 65535.
    const int value = NewPortNo.trimmed().toInt(&isNumber);
    if (!isNumber || value < 0 || value > kMaxBaseControlPort) {
        ShowMessage(kWarningInvalidPort);
        return false;
    }
    return true;
}

bool TPlayerConfiguration::IsTypableText(const QString& text) {
    // Empty text passes; anything other than ASCII letters, digits, these punctuation marks and
    // the space is refused.
    static const QString kPunctuation = QStringLiteral("!\"#$%&'()*+,-. ");
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || kPunctuation.contains(c);
    });
}

QStringList TPlayerConfiguration::DetailsPortLines(int Slot, int basePort,
                                                   const QString& editedBase) {
    // For slot 0 the art port follows the typed base as base + 2, because slot 0's ports start at
    // the base itself. A blank, non-numeric, 0 or too-high entry shows Disabled. Example: typing
    // 5000 shows 5002.
    if (Slot == 0) {
        bool isNumber = false;
        const int edited = editedBase.trimmed().toInt(&isNumber);
        const QString art = isNumber && edited > 0 && edited <= kMaxBaseControlPort
                                ? QString::number(edited + 2)
                                : kPortDisabled;
        return {kXMLPortLabel + kXMLPortNotForPC, kArtPortLabel + art};
    }
    // Networked lines use the base passed in, not the edited text. Example: base 5000 on slot 1
    // gives 5003, 5004 and 5005.
    if (basePort == 0)
        return {kTextPortLabel + kPortDisabled, kXMLPortLabel + kPortDisabled,
                kArtPortLabel + kPortDisabled};
    const int text = portFor(Slot, basePort);
    return {kTextPortLabel + QString::number(text), kXMLPortLabel + QString::number(text + 1),
            kArtPortLabel + QString::number(text + 2)};
}

bool TPlayerConfiguration::ApplyDetails(int Slot, const QString& Name, const QString& IP,
                                        const QString& BasePortText) {
    if (!validSlot(Slot))
        return false;
    TMatrixSwitcherDetails& details = MatrixSwitcherList[Slot];
    const QString PrevName = details.Name;
    const QString PrevIP = details.IP;
    // Slot 0 edits only the base port; its name and address arguments are ignored.
    if (Slot == 0) {
        bool isNumber = false;
        const int edited = BasePortText.trimmed().toInt(&isNumber);
        // An unchanged number returns at once, so OK without edits neither restarts the players
        // nor writes the store. A non-numeric entry falls through to the check and shows its
        // warning.
        if (isNumber && edited == FBaseControlPort)
            return true;
        if (!IsValidPortNo(BasePortText))
            return false;
        // Every link restarts on the new ports first; the value is then stored and the selector
        // rebuilt.
        setBaseControlPort(edited);
        StoreControlPort(store_, edited);
        RedoPlayerList();
        return true;
    }
    // Compared before trimming, so a name that differs only by surrounding blanks counts as a
    // change.
    if (Name == PrevName && IP == PrevIP)
        return true;
    // Entering both placeholders frees the slot without running any check: the stored entry and
    // the link go, and the slot returns to its defaults.
    if (Name == kUnusedPlayerName && IP == kUnsetPlayerAddress) {
        if (PrevName != kUnusedPlayerName)
            RemoveStoredPlayer(store_, PrevName);
        DisconnectMatrixSwitcher(Slot);
        ConfigureMatrixSwitcher(kUnsetPlayerAddress, Slot, kUnusedPlayerName, FBaseControlPort);
        RedoPlayerList();
        return true;
    }
    const QString newName = Name.trimmed();
    // The checks stop at the first refusal, so only one warning shows. The base-port text must be
    // valid even though a networked slot does not change it.
    if (!IsValidName(newName, Slot) || !IsValisIPAddress(IP, Slot) || !IsValidPortNo(BasePortText))
        return false;
    // The store keys players by name, so the old entry is removed before the new one is written; a
    // rename therefore leaves no entry under the old name.
    if (PrevName != kUnusedPlayerName)
        RemoveStoredPlayer(store_, PrevName);
    StorePlayer(store_, newName, IP, Slot);
    // The slot is reconnected even if it was disabled before, so an applied edit always leaves it
    // enabled, with a fresh link when online.
    DisconnectMatrixSwitcher(Slot);
    ConfigureMatrixSwitcher(IP, Slot, newName, FBaseControlPort);
    ConnectMatrixSwitcher(Slot);
    RedoPlayerList();
    return true;
}

void TPlayerConfiguration::RedoPlayerList() {
    // The selection is remembered by name rather than by entry number, because entries shift when
    // slots are enabled or disabled.
    const QString remembered = validSelected() ? PlayerComboBox[selectedEntry_].Name : QString();
    PlayerComboBox.clear();
    // Entries follow slot order and hold only enabled slots, so offline they still reflect the
    // stored flags.
    for (int s = 0; s < kPlayerSlotCount; ++s) {
        if (MatrixSwitcherList[s].Enabled)
            PlayerComboBox.append({MatrixSwitcherList[s].Name, s});
    }
    selectedEntry_ = -1;
    for (int e = 0; e < PlayerComboBox.size(); ++e) {
        if (!remembered.isEmpty() && PlayerComboBox[e].Name == remembered)
            selectedEntry_ = e;
    }
    // Without a remembered match, the second entry is chosen when there are two or more, else the
    // only one, else none. Example: the local player and slot 2 enabled give two entries, and slot
    // 2's entry is selected.
    if (selectedEntry_ < 0)
        selectedEntry_ = PlayerComboBox.size() >= 2 ? 1 : (PlayerComboBox.isEmpty() ? -1 : 0);
    // Fires on every rebuild, even when the selection ends up the same.
    if (FSelectionChanged)
        FSelectionChanged();
}

void TPlayerConfiguration::selectEntry(int entry) {
    // An out-of-range entry clears the selection rather than being clamped.
    selectedEntry_ = entry >= 0 && entry < PlayerComboBox.size() ? entry : -1;
    if (FSelectionChanged)
        FSelectionChanged();
}

int TPlayerConfiguration::GetSelectedMS() const {
    // Returns the slot number behind the entry, not the entry's position, or -1 when nothing is
    // selected.
    return validSelected() ? PlayerComboBox[selectedEntry_].Slot : -1;
}

bool TPlayerConfiguration::ValidQRXIndex(int Index) {
    // A slot counts only with a live link, so offline this test always fails.
    if (validSlot(Index) && MatrixSwitcherList[Index].MatrixSwitcher)
        return true;
    // The manager opens only when FAskConfigure is set, the answer is yes and FOpenPlayerManager
    // is set; the result is false either way.
    if (FAskConfigure && FAskConfigure(kQuestionNoPlayer) && FOpenPlayerManager)
        FOpenPlayerManager();
    return false;
}

bool TPlayerConfiguration::AddToPlayer(int QRXIndex,
                                       const std::function<void(TMatrixSwitcher&)>& add) {
    if (!ValidQRXIndex(QRXIndex))
        return false;
    // add runs at once on the live link that was just checked.
    add(*MatrixSwitcherList[QRXIndex].MatrixSwitcher);
    return true;
}

namespace {

// The browsing of the slot's player, or null when it has no control.
TKeypadBrowser* browserOf(TMatrixSwitcher& link) {
    // commands() may hold any PlayerCommands or none; only a TPlayerControl has a browser.
    auto* control = dynamic_cast<TPlayerControl*>(link.commands());
    return control ? &control->Browser() : nullptr;
}

} // namespace

template <typename Add> bool TPlayerConfiguration::addThroughBrowser(int QRXIndex, Add add) {
    // added stays false both when the slot has no live link (after the configure question) and
    // when its link has no TPlayerControl, so callers cannot tell the two cases apart.
    bool added = false;
    AddToPlayer(QRXIndex, [&](TMatrixSwitcher& link) {
        if (TKeypadBrowser* browser = browserOf(link)) {
            add(*browser);
            added = true;
        }
    });
    return added;
}

bool TPlayerConfiguration::AddAlbum(int QRXIndex, const TAlbum* Album, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddAlbum(Album, Index); });
}
bool TPlayerConfiguration::AddArtist(int QRXIndex, const TArtist* Artist, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddArtist(Artist, Index); });
}
bool TPlayerConfiguration::AddArtistAlbum(int QRXIndex, int ArtistIndex, const TAlbum* Album,
                                          int Index) {
    return addThroughBrowser(
        QRXIndex, [&](TKeypadBrowser& b) { b.AddArtistAlbum(ArtistIndex, Album, Index); });
}
bool TPlayerConfiguration::AddGenre(int QRXIndex, const TGenre* Genre, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddGenre(Genre, Index); });
}
bool TPlayerConfiguration::AddGenreAlbum(int QRXIndex, int GenreIndex, const TAlbum* Album,
                                         int Index) {
    return addThroughBrowser(QRXIndex,
                             [&](TKeypadBrowser& b) { b.AddGenreAlbum(GenreIndex, Album, Index); });
}
bool TPlayerConfiguration::AddNewMusic(int QRXIndex, const TAlbum* NewMusic, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddNewMusic(NewMusic, Index); });
}
bool TPlayerConfiguration::AddPlaylist(int QRXIndex, const TPlayList* PlayList, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddPlayList(PlayList, Index); });
}
bool TPlayerConfiguration::AddTrack(int QRXIndex, TTrack* NewTrack) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddTrack(NewTrack, -1); });
}
bool TPlayerConfiguration::AddYear(int QRXIndex, const TYear* Year, int Index) {
    return addThroughBrowser(QRXIndex, [&](TKeypadBrowser& b) { b.AddYear(Year, Index); });
}
bool TPlayerConfiguration::AddYearAlbum(int QRXIndex, int YearIndex, const TAlbum* Album,
                                        int Index) {
    return addThroughBrowser(QRXIndex,
                             [&](TKeypadBrowser& b) { b.AddYearAlbum(YearIndex, Album, Index); });
}
bool TPlayerConfiguration::AddInternetRadio(int QRXIndex, const TInternetRadioStation* Radio,
                                            bool PlayNow) {
    return addThroughBrowser(QRXIndex,
                             [&](TKeypadBrowser& b) { b.AddRadioStation(Radio, PlayNow); });
}

QString TPlayerConfiguration::storedNameOf(int slot) const {
    // Slot 0 is stored under the local player's fixed name, whatever its details hold.
    return slot == 0 ? kLocalPlayerName : MatrixSwitcherList[slot].Name;
}

} // namespace velmor
