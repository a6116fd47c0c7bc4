/*
 * A plain window with a library line and one selectable label per player inside a "Players" group;
 * the owner sets all texts. A close is refused and reported through FCloseRequested, and the first
 * show is reported once through FFirstShown.
 */
#include "desktop/player_status_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace velmor {

PlayerStatusWindow::PlayerStatusWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Velmor"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    library_ = new QLabel(central);
    library_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(library_);
    auto* players = new QGroupBox(QStringLiteral("Players"), central);
    playersLayout_ = new QVBoxLayout(players);
    layout->addWidget(players);
    layout->addStretch();
    setCentralWidget(central);
    resize(480, 320);
}

void PlayerStatusWindow::setLibraryText(const QString& text) {
    library_->setText(text);
}

QString PlayerStatusWindow::libraryText() const {
    return library_->text();
}

// Shrinks from the end by deleting labels, which also takes them out of the layout, then grows by
// appending empty ones. Example: 3 to 1 deletes the last two and keeps the first label's text; a
// negative count removes all.
void PlayerStatusWindow::setPlayerCount(int count) {
    while (int(players_.size()) > count) {
        delete players_.back();
        players_.pop_back();
    }
    while (int(players_.size()) < count) {
        auto* label = new QLabel(playersLayout_->parentWidget());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        playersLayout_->addWidget(label);
        players_.push_back(label);
    }
}

// Out-of-range indexes are ignored here, and playerText gives an empty string for them.
void PlayerStatusWindow::setPlayerText(int index, const QString& text) {
    if (index >= 0 && index < int(players_.size()))
        players_[size_t(index)]->setText(text);
}

QString PlayerStatusWindow::playerText(int index) const {
    return index >= 0 && index < int(players_.size()) ? players_[size_t(index)]->text() : QString();
}

void PlayerStatusWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; when FCloseRequested is unset the user cannot
    // close it at all.
    event->ignore();
    if (FCloseRequested)
        FCloseRequested();
}

void PlayerStatusWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The flag limits FFirstShown to the first show; later shows after a hide only run the base
    // handler.
    if (shown_)
        return;
    shown_ = true;
    if (FFirstShown)
        FFirstShown();
}

} // namespace velmor
