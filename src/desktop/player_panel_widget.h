// One player as the window shows it: the panel (state, heading, title, album and artist, the
// position and its progress, the cover) with the transport buttons, and the queue with its own
// buttons and footer. Main thread only.
//
// Ownership: owns its widgets only. The player can be freed at any moment between two events (the
// player configuration rebuilds players), so the widget keeps no pointer into it: it asks its
// getter for the player's parts whenever it draws or a button is pressed. The window calls
// refresh() on its redraw timer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmor {

class QueueView;
class TControlPanel;
class TMatrixSwitcher;
class TPlayerTransport;
class TTrack;
class TTrackQueue;

// The parts of a live player the window talks to; any may be null.
struct PlayerView {
    TControlPanel* panel = nullptr;
    TPlayerTransport* transport = nullptr;
    TTrackQueue* queue = nullptr;
};

// The parts of link, or nothing for no link.
PlayerView PlayerViewOf(TMatrixSwitcher* link);

class PlayerPanelWidget : public QWidget {
public:
    using PlayerGetter = std::function<PlayerView()>;
    // Asks a question with Yes and No; true for Yes.
    using Question = std::function<bool(const QString& text)>;

    static const QString& ClearQueueQuestion();

    PlayerPanelWidget(PlayerGetter player, Question ask, QWidget* parent = nullptr);

    // Draws the player as it is now.
    void refresh();

    // "Save as Playlist": asks for the name (empty: cancelled), then hands over the name and the
    // library tracks of the queue's track entries, in queue order.
    std::function<QString()> FAskPlaylistName;
    std::function<void(const QString& name, const std::vector<TTrack*>& tracks)> FSavePlaylist;

    QueueView& queueView() { return *queue_; }
    // What is drawn, for tests and the accessibility tree.
    QString stateText() const;
    QString headingText() const;
    QString titleText() const;
    QString albumText() const;
    QString artistText() const;
    QString timeText() const;
    QString summaryText() const;
    int progress() const;
    // The cover as drawn (the panel's picture), empty before one was drawn.
    const QByteArray& coverShown() const { return coverShown_; }

    // m:ss, or h:mm:ss from an hour on.
    static QString FormatSeconds(int seconds);

private:
    QPushButton* addButton(const QString& text, const QString& name);
    void withTransport(const std::function<void(TPlayerTransport&)>& action);
    void withQueue(const std::function<void(TTrackQueue&)>& action);

    PlayerGetter player_;
    Question ask_;
    QLabel* state_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* album_ = nullptr;
    QLabel* artist_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* cover_ = nullptr;
    QLabel* summary_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QueueView* queue_ = nullptr;
    QByteArray coverShown_;
};

} // namespace velmor
