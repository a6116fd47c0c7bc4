// TPlayerConfiguration, the player manager's logic: the fixed table of five player slots, the
// live player links made for it, the checks on what the user enters for a player, the player
// selector's entries, and the base port every player's control servers are numbered from. The
// window (and velmor-tool) shows and edits what is here. Main thread only.
//
// Ownership: the configuration owns every slot's TMatrixSwitcher; it does not own the settings
// store. Hooks (selector changed, a slot toggled, the per-link factory, the configure question)
// are called out to the owner; a hook must not free the configuration.
//
// Offline (links == Links::Offline) the configuration makes no links at all and "Enabled" is
// what the settings say: velmor-tool edits the settings this way without reaching any device.
#pragma once

#include "base/settings_access.h"
#include "player/matrix_switcher.h"
#include "player/player_control.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace velmor {

class SettingsStore;

constexpr int kPlayerSlotCount = 5;
// Slot 4's cover art server listens on the base port + 14: a higher base port would number
// it (and others) past 65535, where a 16-bit port wraps round to some unrelated low port.
constexpr int kMaxBaseControlPort = 65535 - (3 * (kPlayerSlotCount - 1) + 2);
inline const QString kUnusedPlayerName = QStringLiteral("Unused");

inline const QString kWarningEnterName = QStringLiteral("Please enter a name");
inline const QString kWarningNameInUse = QStringLiteral("Name is already in use");
inline const QString kWarningInvalidIP = QStringLiteral("Not a valid IP address");
inline const QString kWarningEnterIP = QStringLiteral("Please enter an IP address");
inline const QString kWarningIPInUse =
    QStringLiteral("IP Address already assigned to another Matrix Switcher");
inline const QString kWarningInvalidPort = QStringLiteral("Invalid Control Port number");
inline const QString kTextPortLabel = QStringLiteral("Text Control Port: ");
inline const QString kXMLPortLabel = QStringLiteral("Tovik Control Port: ");
inline const QString kArtPortLabel = QStringLiteral("Album Art Port: ");
inline const QString kPortDisabled = QStringLiteral("Disabled");
inline const QString kXMLPortNotForPC = QStringLiteral("Not available for PC player");
inline const QString kQuestionNoPlayer =
    QStringLiteral("You currently have no Player enabled.\r\nWould you like to configure one now?");

struct TMatrixSwitcherDetails {
    std::unique_ptr<TMatrixSwitcher> MatrixSwitcher; // null when the slot has no live player
    QString Name = kUnusedPlayerName;
    QString IP = kUnsetPlayerAddress;
    int Port = 0;
    bool Enabled = false;
};

// One entry of the player selector: a slot with a live player.
struct PlayerSelectorEntry {
    QString Name;
    int Slot = 0;
};

class TPlayerConfiguration {
public:
    enum class Links { Live, Offline };

    explicit TPlayerConfiguration(SettingsStore& store, Links links = Links::Live,
                                  TMatrixSwitcherParts parts = {},
                                  MatrixSwitcherTiming timing = {});
    ~TPlayerConfiguration();
    TPlayerConfiguration(const TPlayerConfiguration&) = delete;
    TPlayerConfiguration& operator=(const TPlayerConfiguration&) = delete;

    // The table from the settings; connects every enabled slot.
    void LoadMSFromReg();
    // Each enabled slot's track queue reads the queue it had when the server last stopped.
    void LoadAllPreviousQueues();

    void ConfigureMatrixSwitcher(const QString& IPaddr, int ListIndex, const QString& Name,
                                 int BasePort);
    void ConnectMatrixSwitcher(int SlotNumber);
    void DisconnectMatrixSwitcher(int SlotNumber);
    // A free slot has no player to toggle: nothing changes and nothing is stored.
    void ToggleMSEnableState(int Index);

    int BaseControlPort() const { return FBaseControlPort; }
    // Restarts every enabled player so all its servers move to ports numbered from Value.
    void setBaseControlPort(int Value);

    int Count() const { return kPlayerSlotCount; }
    const TMatrixSwitcherDetails& slot(int index) const { return MatrixSwitcherList.at(index); }
    // The slot holding a player of this name (exactly), or -1.
    int slotNamed(const QString& name) const;
    // The lowest networked slot that is free, or -1.
    int lowestFreeSlot() const;

    // The checks of the details page, each showing its warning through the message sink.
    // forSlot is the slot being edited: its own name and address do not count as taken. Names
    // are refused when they differ from another only in case: the settings file keys players
    // by name without regard to case, so two such players would share one key.
    bool IsValidName(const QString& NewName, int forSlot) const;
    bool IsValisIPAddress(const QString& NewIP, int forSlot) const;
    static bool IsValidPortNo(const QString& NewPortNo);
    // The characters the name, address and port fields let the user type.
    static bool IsTypableText(const QString& text);

    // The port lines a slot's details show: for a networked slot the text control, XML control
    // and cover art ports numbered from basePort (each "Disabled" when basePort is 0); for the
    // local player, which has the base-port editor instead of a text line, the XML line and the
    // art port that follows the edited value (editedBase: the editor's text as typed).
    static QStringList DetailsPortLines(int Slot, int basePort, const QString& editedBase = {});

    // OK on a slot's details: name, address and the base-port editor's text as edited. Returns
    // false when a check refused them (its warning shown, nothing changed).
    bool ApplyDetails(int Slot, const QString& Name, const QString& IP,
                      const QString& BasePortText);

    // The player selector.
    void RedoPlayerList();
    const QList<PlayerSelectorEntry>& playerList() const { return PlayerComboBox; }
    bool playerListVisible() const { return PlayerComboBox.size() > 1; }
    int selectedEntry() const { return selectedEntry_; }
    void selectEntry(int entry);
    int GetSelectedMS() const;

    // True when Index names a slot with a live player; otherwise asks FAskConfigure (Yes opens
    // the player manager through FOpenPlayerManager) and returns false.
    bool ValidQRXIndex(int Index);
    // Adding music from the desktop: runs add on the slot's player after ValidQRXIndex.
    bool AddToPlayer(int QRXIndex, const std::function<void(TMatrixSwitcher&)>& add);
    // The same for the browsing's appends of a player with a control (MakePlayerParts); Index
    // is the play-from index. False when the slot has no such player.
    bool AddAlbum(int QRXIndex, const TAlbum* Album, int Index);
    bool AddArtist(int QRXIndex, const TArtist* Artist, int Index);
    bool AddArtistAlbum(int QRXIndex, int ArtistIndex, const TAlbum* Album, int Index);
    bool AddGenre(int QRXIndex, const TGenre* Genre, int Index);
    bool AddGenreAlbum(int QRXIndex, int GenreIndex, const TAlbum* Album, int Index);
    bool AddNewMusic(int QRXIndex, const TAlbum* NewMusic, int Index);
    bool AddPlaylist(int QRXIndex, const TPlayList* PlayList, int Index);
    // Always at the end of the queue.
    bool AddTrack(int QRXIndex, TTrack* NewTrack);
    bool AddYear(int QRXIndex, const TYear* Year, int Index);
    bool AddYearAlbum(int QRXIndex, int YearIndex, const TAlbum* Album, int Index);
    bool AddInternetRadio(int QRXIndex, const TInternetRadioStation* Radio, bool PlayNow);

    // Hooks; unset ones are skipped.
    std::function<void()> fMatrixSwitcherChanged;               // a slot was enabled or disabled
    std::function<void()> FSelectionChanged;                    // the selector's selection changed
    std::function<bool(const QString& question)> FAskConfigure; // Yes: true
    std::function<void()> FOpenPlayerManager;
    // Called on every link right after it is made, before it connects: later layers plug in
    // what each player needs beyond the link itself.
    std::function<void(TMatrixSwitcher&)> FLinkCreated;
    // Called with every link's connect result.
    std::function<void(TMatrixSwitcher*, int result)> FConnectFinished;

private:
    template <typename Add> bool addThroughBrowser(int QRXIndex, Add add);

    static int portFor(int slot, int basePort) { return basePort == 0 ? 0 : 3 * slot + basePort; }
    bool validSlot(int index) const { return index >= 0 && index < kPlayerSlotCount; }
    QString storedNameOf(int slot) const;
    bool validSelected() const {
        return selectedEntry_ >= 0 && selectedEntry_ < PlayerComboBox.size();
    }

    SettingsStore& store_;
    Links links_;
    TMatrixSwitcherParts parts_;
    MatrixSwitcherTiming timing_;
    int FBaseControlPort = 0;
    std::array<TMatrixSwitcherDetails, kPlayerSlotCount> MatrixSwitcherList;
    QList<PlayerSelectorEntry> PlayerComboBox;
    int selectedEntry_ = -1;
};

} // namespace velmor
