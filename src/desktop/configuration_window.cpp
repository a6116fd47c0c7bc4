#include "desktop/configuration_window.h"

#include "base/message_sink.h"
#include "desktop/config_library_page.h"
#include "desktop/config_players_page.h"
#include "desktop/config_playlist_page.h"
#include "desktop/config_preferences_page.h"
#include "playlists/playlist_manager.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace velmor {

namespace {

const QString kCaption = QStringLiteral("Configuration");

} // namespace

void ShowPendingWarnings(const ConfigurationParts& parts) {
    // A copy: the box may take the window, and the parts with it, down while it shows.
    const auto warn = parts.warn;
    for (const QString& text : MessageSink::instance().takeMessages()) {
        if (warn)
            warn(text);
    }
}

void ActThenRedraw(QWidget* page, const ConfigurationParts& parts,
                   const std::function<void()>& action, const std::function<void()>& redraw) {
    const QPointer<QWidget> self(page);
    action();
    if (!self)
        return;
    ShowPendingWarnings(parts);
    if (self)
        redraw();
}

ConfigurationWindow::ConfigurationWindow(ConfigurationParts parts, QWidget* parent)
    : QDialog(parent), parts_(std::move(parts)) {
    setWindowTitle(kCaption);
    // Boxes and dialogs run their own event loop: whoever answers may take this window down,
    // so they refer to it through a guarded pointer.
    const QPointer<ConfigurationWindow> self(this);
    if (!parts_.warn)
        parts_.warn = [self](const QString& text) { QMessageBox::warning(self, kCaption, text); };
    if (!parts_.ask)
        parts_.ask = [self](const QString& text) {
            return QMessageBox::question(self, kCaption, text,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
    if (!parts_.pickFolder)
        parts_.pickFolder = [self](const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(self, title, start);
        };

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("pages"));
    players_ = new PlayerManagerPage(parts_, tabs_);
    library_ = new LibraryPage(parts_, tabs_);
    playlists_ = new PlaylistSettingsPage(parts_, tabs_);
    preferences_ = new PreferencesPage(parts_, tabs_);
    tabs_->addTab(players_, QStringLiteral("Matrix Switcher"));
    tabs_->addTab(library_, QStringLiteral("Library"));
    tabs_->addTab(playlists_, QStringLiteral("Playlist Settings"));
    tabs_->addTab(preferences_, QStringLiteral("Preferences"));
    layout->addWidget(tabs_, 1);

    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("closeConfiguration"));
    close->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { tryClose(); });

    refresh_ = new QTimer(this);
    refresh_->setInterval(kDefaultRefreshIntervalMs);
    connect(refresh_, &QTimer::timeout, this, &ConfigurationWindow::refresh);
    resize(720, 480);
}

ConfigurationWindow::~ConfigurationWindow() = default;

void ConfigurationWindow::setRefreshInterval(int ms) {
    refresh_->setInterval(ms);
}

void ConfigurationWindow::refresh() {
    players_->refresh();
    library_->refresh();
}

void ConfigurationWindow::showPage(Page page) {
    if (!isVisible()) {
        // What the user left typed at the last close was either stored or refused.
        playlists_->load();
        preferences_->load();
        refresh();
    }
    tabs_->setCurrentIndex(int(page));
    show();
    raise();
    activateWindow();
}

bool ConfigurationWindow::tryClose() {
    const QString folder = QDir::cleanPath(playlists_->folderText());
    // A relative path would name a different folder for every working directory.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) {
        tabs_->setCurrentWidget(playlists_);
        const auto warn = parts_.warn; // the box may take this window down while it shows
        warn(kInvalidPlaylistFolderWarning);
        return false;
    }
    const QPointer<ConfigurationWindow> self(this);
    if (TForm13* manager = parts_.playlistsNow()) {
        manager->SetPlaylistFolderPath(folder);
        // Loading raises the manager's change notification, whose handlers may close things.
        manager->LoadPlaylists();
        if (!self)
            return true;
        if ((manager = parts_.playlistsNow()))
            manager->SavePlaylistPathToReg();
    }
    hide();
    if (FClosed)
        FClosed();
    return true;
}

void ConfigurationWindow::reject() {
    tryClose();
}

void ConfigurationWindow::closeEvent(QCloseEvent* event) {
    // The window only hides, and only once the close check passed.
    event->ignore();
    tryClose();
}

void ConfigurationWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    refresh_->start();
}

void ConfigurationWindow::hideEvent(QHideEvent* event) {
    refresh_->stop();
    QDialog::hideEvent(event);
}

} // namespace velmor
