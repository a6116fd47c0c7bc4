/*
 * Builds one player's panel (cover, text lines, time, progress bar, seven transport buttons, the
 * queue list with its buttons and footer) and keeps it in step with whatever player the getter
 * returns now. Every press and every redraw calls the getter again and acts only on the parts that
 * are non-null, so a player rebuilt between two events is never reached through an old pointer.
 * withTransport and withQueue run their action and then refresh, so a press shows its result at
 * once rather than on the window's next timer tick. refresh reads everything from the panel part
 * and the queue, and redraws the queue view last.
 */
#include "desktop/player_panel_widget.h"

#include "desktop/queue_view.h"
#include "player/matrix_switcher.h"
#include "player/panel_part.h"
#include "player/player_control.h"
#include "player/track_queue.h"
#include "player/transport.h"
#include "remote/control_panel.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace velmor {

namespace {

// Side of the square cover label in logical pixels; refresh scales the picture to this size times
// the device pixel ratio.
constexpr int kCoverPixels = 160;

// Plain text makes titles with markup-like characters show literally; selectable text lets the
// user copy a line, and the object name lets tests find each label.
QLabel* textLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Each part is found on its own: the panel through ControlPanelPart, the transport only when the
// link's commands object is a TPlayerControl (otherwise it stays null and the panel disables
// itself), the queue from the link's TrackQueue. A null link gives a view with all three null.
PlayerView PlayerViewOf(TMatrixSwitcher* link) {
    PlayerView view;
    if (!link)
        return view;
    view.panel = ControlPanelPart::PanelOf(*link);
    if (auto* control = dynamic_cast<TPlayerControl*>(link->commands()))
        view.transport = &control->Transport();
    view.queue = link->TrackQueue.get();
    return view;
}

// Built once on the first call; the same reference is returned each time, so a test or an ask
// handler can compare the question it received against it.
const QString& PlayerPanelWidget::ClearQueueQuestion() {
    static const QString text =
        QStringLiteral("This will clear all the tracks from this queue.\r\nAre you sure you want "
                       "to do this?");
    return text;
}

// Negative input counts as zero. Example: 3725 gives h=1, m=2, s=5 and "1:02:05"; 125 gives h=0
// and "2:05", minutes padded only when hours show.
QString PlayerPanelWidget::FormatSeconds(int seconds) {
    seconds = std::max(0, seconds);
    const int h = seconds / 3600;
    const int m = seconds / 60 % 60;
    const int s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

PlayerPanelWidget::PlayerPanelWidget(PlayerGetter player, Question ask, QWidget* parent)
    : QWidget(parent), player_(std::move(player)), ask_(std::move(ask)) {
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    cover_ = new QLabel(this);
    cover_->setObjectName(QStringLiteral("cover"));
    cover_->setFixedSize(kCoverPixels, kCoverPixels);
    cover_->setAlignment(Qt::AlignCenter);
    cover_->setAccessibleName(QStringLiteral("Cover"));
    top->addWidget(cover_);

    auto* texts = new QVBoxLayout;
    heading_ = textLabel(QStringLiteral("heading"), this);
    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    heading_->setFont(headingFont);
    title_ = textLabel(QStringLiteral("title"), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title_->setFont(titleFont);
    album_ = textLabel(QStringLiteral("album"), this);
    artist_ = textLabel(QStringLiteral("artist"), this);
    for (QLabel* label : {heading_, title_, album_, artist_})
        texts->addWidget(label);
    auto* stateLine = new QHBoxLayout;
    state_ = textLabel(QStringLiteral("state"), this);
    time_ = textLabel(QStringLiteral("time"), this);
    stateLine->addWidget(state_);
    stateLine->addStretch();
    stateLine->addWidget(time_);
    texts->addLayout(stateLine);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    // Matches the clamp in refresh, which keeps the panel's progress inside 0..100.
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    texts->addWidget(progress_);
    texts->addStretch();
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* transport = new QHBoxLayout;
    layout->addLayout(transport);
    // press calls a transport action once per click; hold starts the seek on pressed and stops it
    // on released, so rewind and fast forward run only while the button is held. Each call goes
    // through withTransport, which fetches the transport anew and passes a null sender.
    const auto press = [this](QPushButton* button, void (TPlayerTransport::*action)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, action] { withTransport([action](auto& t) { (t.*action)(nullptr); }); });
    };
    const auto hold = [this](QPushButton* button, void (TPlayerTransport::*start)(QObject*),
                             void (TPlayerTransport::*stop)(QObject*)) {
        connect(button, &QPushButton::pressed, this,
                [this, start] { withTransport([start](auto& t) { (t.*start)(nullptr); }); });
        connect(button, &QPushButton::released, this,
                [this, stop] { withTransport([stop](auto& t) { (t.*stop)(nullptr); }); });
    };
    // Icons keep the row narrow; the name is the tooltip and what a screen reader says.
    const auto iconButton = [this](QStyle::StandardPixmap icon, const QString& text,
                                   const QString& name) {
        QPushButton* button = addButton(QString(), name);
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(text);
        button->setAccessibleName(text);
        return button;
    };
    QPushButton* previous =
        iconButton(QStyle::SP_MediaSkipBackward, QStringLiteral("Previous"), "previous");
    QPushButton* rewind =
        iconButton(QStyle::SP_MediaSeekBackward, QStringLiteral("Rewind"), "rewind");
    QPushButton* play = iconButton(QStyle::SP_MediaPlay, QStringLiteral("Play"), "play");
    QPushButton* pause = iconButton(QStyle::SP_MediaPause, QStringLiteral("Pause"), "pause");
    QPushButton* stop = iconButton(QStyle::SP_MediaStop, QStringLiteral("Stop"), "stop");
    QPushButton* forward =
        iconButton(QStyle::SP_MediaSeekForward, QStringLiteral("Fast Forward"), "forward");
    QPushButton* next = iconButton(QStyle::SP_MediaSkipForward, QStringLiteral("Next"), "next");
    press(previous, &TPlayerTransport::LocalPrev);
    hold(rewind, &TPlayerTransport::LocalFRStart, &TPlayerTransport::LocalFRStop);
    press(play, &TPlayerTransport::LocalPlay);
    press(pause, &TPlayerTransport::LocalPause);
    press(stop, &TPlayerTransport::LocalStop);
    hold(forward, &TPlayerTransport::LocalFFStart, &TPlayerTransport::LocalFFStop);
    press(next, &TPlayerTransport::LocalNext);
    for (QPushButton* button : {previous, rewind, play, pause, stop, forward, next})
        transport->addWidget(button);
    transport->addStretch();

    // The queue view gets its own getter built on the player getter, so it too looks the queue up
    // on every redraw and action instead of keeping it.
    queue_ = new QueueView([this]() -> TTrackQueue* { return player_ ? player_().queue : nullptr; },
                           this);
    queue_->setObjectName(QStringLiteral("queue"));
    layout->addWidget(queue_, 1);
    summary_ = textLabel(QStringLiteral("summary"), this);
    layout->addWidget(summary_);

    auto* queueButtons = new QHBoxLayout;
    layout->addLayout(queueButtons);
    // Each queue button calls a TTrackQueue member through withQueue, so a press with no queue
    // does nothing but redraw.
    const auto queueButton = [this, queueButtons](const QString& text, const QString& name,
                                                  void (TTrackQueue::*action)()) {
        QPushButton* button = addButton(text, name);
        queueButtons->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, action] { withQueue([action](TTrackQueue& q) { (q.*action)(); }); });
    };
    queueButton(QStringLiteral("Shuffle"), QStringLiteral("shuffle"),
                &TTrackQueue::ShuffleButtonClick);
    queueButton(QStringLiteral("Repeat One"), QStringLiteral("repeatOne"),
                &TTrackQueue::RepeatOneButtonClick);
    queueButton(QStringLiteral("Repeat All"), QStringLiteral("repeatAll"),
                &TTrackQueue::RepeatAllButtonClick);
    QPushButton* save =
        addButton(QStringLiteral("Save as Playlist"), QStringLiteral("saveAsPlaylist"));
    queueButtons->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this] {
        // Without both handlers or without a queue the user is not even asked for a name.
        if (!FAskPlaylistName || !FSavePlaylist || !player_ || !player_().queue)
            return;
        const QString name = FAskPlaylistName();
        // The name entry ran a loop of its own: the queue and the library are looked up now.
        if (name.isEmpty())
            return;
        // If the queue disappeared while the name was asked, withQueue skips the save and only
        // redraws.
        withQueue([this, &name](TTrackQueue& q) { FSavePlaylist(name, q.LibraryTracks()); });
    });
    QPushButton* clear = addButton(QStringLiteral("Clear Queue"), QStringLiteral("clearQueue"));
    queueButtons->addWidget(clear);
    connect(clear, &QPushButton::clicked, this, [this] {
        // With no queue the user is not asked at all; when ask_ is unset the queue is cleared
        // without a question.
        if (!player_ || !player_().queue)
            return;
        // The question runs a loop of its own: the player is looked up again afterwards.
        if (ask_ && !ask_(ClearQueueQuestion()))
            return;
        withQueue([](TTrackQueue& q) { q.Clear(); });
    });
    queueButtons->addStretch();
    // First draw, so the panel starts disabled and empty when no player with a transport exists
    // yet.
    refresh();
}

QPushButton* PlayerPanelWidget::addButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    return button;
}

// When the getter is unset or gives no transport the action is skipped, but the redraw still runs.
void PlayerPanelWidget::withTransport(const std::function<void(TPlayerTransport&)>& action) {
    const PlayerView view = player_ ? player_() : PlayerView{};
    if (view.transport)
        action(*view.transport);
    refresh();
}

void PlayerPanelWidget::withQueue(const std::function<void(TTrackQueue&)>& action) {
    const PlayerView view = player_ ? player_() : PlayerView{};
    if (view.queue)
        action(*view.queue);
    refresh();
}

// Enabling follows the transport alone: with no transport the whole widget, queue buttons and
// queue view included, is disabled.
void PlayerPanelWidget::refresh() {
    const PlayerView view = player_ ? player_() : PlayerView{};
    const TControlPanel* panel = view.panel;
    setEnabled(view.transport != nullptr);
    state_->setText(panel ? panel->stateText() : QString());
    heading_->setText(panel ? panel->heading() : QString());
    title_->setText(panel ? panel->title() : QString());
    album_->setText(panel ? panel->album() : QString());
    artist_->setText(panel ? panel->artist() : QString());
    // Nothing to time before a track or station was shown.
    const bool timed = panel && !panel->totalTimeText().isEmpty();
    // Example: curTime 65 with total "3:30" gives "1:05 / 3:30"; the total is shown as the panel
    // formats it.
    time_->setText(timed ? FormatSeconds(panel->curTime()) + QStringLiteral(" / ") +
                               panel->totalTimeText()
                         : QString());
    progress_->setValue(panel ? std::clamp(panel->progress(), 0, 100) : 0);
    const QByteArray cover = panel ? panel->coverArtJpg() : QByteArray();
    // The picture is shared with the panel: the same bytes are not decoded again.
    if (cover.constData() != coverShown_.constData() || cover.size() != coverShown_.size()) {
        coverShown_ = cover;
        QPixmap picture;
        // A failed decode clears the label, while coverShown_ still records those bytes, so the
        // same data is not decoded again on the next redraw.
        if (!cover.isEmpty() && picture.loadFromData(cover, "JPG")) {
            // Scaled for the screen's pixels, so that a high-density screen draws it sharp.
            QPixmap scaled = picture.scaled(cover_->size() * devicePixelRatioF(),
                                            Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(devicePixelRatioF());
            cover_->setPixmap(scaled);
        } else
            cover_->clear();
    }
    summary_->setText(view.queue ? view.queue->SummaryText() : QString());
    // The queue view compares its list's revision and count itself and returns early when nothing
    // changed.
    queue_->refresh();
}

// These getters read back the labels, so they report the last refresh, not the player's live
// state.
QString PlayerPanelWidget::stateText() const {
    return state_->text();
}
QString PlayerPanelWidget::headingText() const {
    return heading_->text();
}
QString PlayerPanelWidget::titleText() const {
    return title_->text();
}
QString PlayerPanelWidget::albumText() const {
    return album_->text();
}
QString PlayerPanelWidget::artistText() const {
    return artist_->text();
}
QString PlayerPanelWidget::timeText() const {
    return time_->text();
}
QString PlayerPanelWidget::summaryText() const {
    return summary_->text();
}
int PlayerPanelWidget::progress() const {
    return progress_->value();
}

} // namespace velmor
