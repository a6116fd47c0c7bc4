/*
 * Builds the main window. On the left, a tab widget holds the library pages and the album art; on
 * the right, a scroll area holds the library line, one label per player, a player selector and the
 * selected player's panel. The window holds no players itself: it reads them through players(),
 * and a timer runs refresh() every kRedrawIntervalMs to redraw the selector and panel from them.
 * Questions, warnings, closing and showing go through the F hooks where they are set. On the
 * offscreen platform, questions answer No, name prompts return empty, and warnings stay silent
 * instead of opening dialogs.
 */
#include "desktop/main_window.h"

#include "desktop/album_art_view.h"
#include "desktop/library_pages.h"
#include "desktop/player_panel_widget.h"
#include "desktop/queue_view.h"
#include "library/lists.h"
#include "library/music_lists.h"
#include "library/text_functions.h"
#include "player/player_configuration.h"
#include "playlists/playlist_file.h"
#include "playlists/playlist_manager.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace velmor {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Velmor"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    libraryPages_ = new QTabWidget(splitter);
    libraryPages_->setObjectName(QStringLiteral("libraryPages"));
    // The library's questions go through this window's ask(), so the hooks and the offscreen rule
    // apply to them too.
    lists_ = new LibraryPagesWidget(libraryPages_);
    lists_->FAsk = [this](const QString& text) { return ask(text); };
    // Cancelling the dialog returns an empty name, which renameRow treats as no rename.
    lists_->FAskNewName = [this](const QString& oldName) {
        return QInputDialog::getText(this, QStringLiteral("Rename Playlist"),
                                     QStringLiteral("New name:"), QLineEdit::Normal, oldName);
    };
    libraryPages_->addTab(lists_, QStringLiteral("&Library"));
    albumArt_ = new AlbumArtView(libraryPages_);
    libraryPages_->addTab(albumArt_, QStringLiteral("Album &Art"));
    splitter->addWidget(libraryPages_);

    // The players' side scrolls rather than forcing its height on the window, so a window as
    // small as the user left it (or a 1024 x 600 screen) keeps its size.
    auto* playersSide = new QScrollArea(splitter);
    playersSide->setWidgetResizable(true);
    playersSide->setFrameShape(QFrame::NoFrame);
    auto* central = new QWidget(playersSide);
    auto* layout = new QVBoxLayout(central);
    library_ = new QLabel(central);
    library_->setObjectName(QStringLiteral("library"));
    library_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(library_);
    auto* playersBox = new QGroupBox(QStringLiteral("Players"), central);
    playersLayout_ = new QVBoxLayout(playersBox);
    layout->addWidget(playersBox);

    auto* selectorLine = new QHBoxLayout;
    auto* selectorLabel = new QLabel(QStringLiteral("&Player:"), central);
    selector_ = new QComboBox(central);
    selector_->setObjectName(QStringLiteral("playerSelector"));
    selectorLabel->setBuddy(selector_);
    selectorLine->addWidget(selectorLabel);
    selectorLine->addWidget(selector_, 1);
    layout->addLayout(selectorLine);
    // Fires only on the user's choice, not on the silent updates in refreshSelector. The panel is
    // refreshed at once instead of waiting for the timer.
    connect(selector_, &QComboBox::activated, this, [this](int entry) {
        if (TPlayerConfiguration* configuration = players())
            configuration->selectEntry(entry);
        refresh();
    });

    panel_ = new PlayerPanelWidget(
        [this]() -> PlayerView {
            // An empty PlayerView is given when there is no configuration or the selected slot is
            // out of range, such as -1 or Count().
            TPlayerConfiguration* configuration = players();
            if (!configuration)
                return {};
            const int slot = configuration->GetSelectedMS();
            if (slot < 0 || slot >= configuration->Count())
                return {};
            return PlayerViewOf(configuration->slot(slot).MatrixSwitcher.get());
        },
        [this](const QString& text) { return ask(text); }, central);
    panel_->setObjectName(QStringLiteral("playerPanel"));
    panel_->FAskPlaylistName = [this]() -> QString {
        // Offscreen there is nobody to type a name, so an empty name is returned, and savePlaylist
        // rejects it. Otherwise the name is trimmed: "  Mix " becomes "Mix".
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            return {};
        return QInputDialog::getText(this, QStringLiteral("Save as Playlist"),
                                     QStringLiteral("Playlist name:"))
            .trimmed();
    };
    panel_->FSavePlaylist = [this](const QString& name, const std::vector<TTrack*>& tracks) {
        savePlaylist(name, tracks);
    };
    // The queue shown is the selected player's, which the lists add to.
    panel_->queueView().FListItemDropped = [this](const QByteArray& item) {
        // lists_ checks the dragged item against its list before adding it to the selected player.
        lists_->dropOnQueue(item);
    };
    layout->addWidget(panel_, 1);
    playersSide->setWidget(central);
    splitter->addWidget(playersSide);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    resize(1024, 640);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Velmor"));
    QAction* configure = menu->addAction(QStringLiteral("&Configuration..."));
    configure->setShortcut(QKeySequence::Preferences);
    connect(configure, &QAction::triggered, this, [this] {
        if (FOpenConfiguration)
            FOpenConfiguration();
    });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (FCloseRequested)
            FCloseRequested();
    });

    // Player state is polled: each timeout redraws the selector and the panel.
    redraw_ = new QTimer(this);
    redraw_->setInterval(kRedrawIntervalMs);
    connect(redraw_, &QTimer::timeout, this, &MainWindow::refresh);
    redraw_->start();
}

MainWindow::~MainWindow() = default;

void MainWindow::setPlayers(PlayersGetter players) {
    players_ = std::move(players);
    // Redraws at once, so the new players show before the next timer tick.
    refresh();
}

bool MainWindow::ask(const QString& text) {
    if (FAsk)
        return FAsk(text);
    // Without a screen nobody could answer, and the box would hold the server: the answer is No.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    // Blocks in a nested loop until answered; true only for Yes.
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool MainWindow::savePlaylist(const QString& name, const std::vector<TTrack*>& tracks) {
    // Returns false without a playlists form, with an empty name, with a name IsUsableName
    // rejects, or when writing fails; true once the playlist is created.
    TForm13* playlists = playlists_ ? playlists_() : nullptr;
    if (!playlists || name.isEmpty())
        return false;
    const auto warn = [this](const QString& text) {
        if (FWarn)
            FWarn(text);
        else if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::warning(this, windowTitle(), text);
    };
    if (!TForm13::IsUsableName(name)) {
        warn(QStringLiteral("\"%1\" cannot be a playlist's name: it must be a file name "
                            "without \"/\"")
                 .arg(name));
        return false;
    }
    // The playlist keeps a lower-case shadow of its name as well as the name itself; ownership
    // passes to CreatePlaylist.
    auto playlist = std::make_unique<TPlayList>();
    playlist->lPlayListName = name;
    playlist->lcPlayListName = LowerCaseShadow(name);
    for (TTrack* track : tracks)
        playlist->Add(track);
    try {
        playlists->CreatePlaylist(std::move(playlist));
        return true;
    } catch (const EPlaylistWriteError& error) {
        warn(QStringLiteral("The playlist \"%1\" could not be saved: %2")
                 .arg(name, QString::fromStdString(error.what())));
        return false;
    }
}

void MainWindow::showTrayIcon() {
    // Creates the icon at most once, and not at all without a system tray.
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_MediaVolume), this);
    tray_->setToolTip(windowTitle());
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("&Show Velmor")), &QAction::triggered, this, [this] {
        if (FShowRequested)
            FShowRequested();
    });
    connect(menu->addAction(QStringLiteral("&Quit")), &QAction::triggered, this, [this] {
        if (FCloseRequested)
            FCloseRequested();
    });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A plain click on the icon shows the window, just as the menu's Show item does.
                if (reason == QSystemTrayIcon::Trigger && FShowRequested)
                    FShowRequested();
            });
    tray_->show();
}

void MainWindow::refreshSelector() {
    TPlayerConfiguration* configuration = players();
    QStringList names;
    if (configuration) {
        for (const PlayerSelectorEntry& entry : configuration->playerList())
            names << entry.Name;
    }
    QStringList shown;
    for (int i = 0; i < selector_->count(); ++i)
        shown << selector_->itemText(i);
    // The items are rebuilt only when the names differ, so the timer does not reset the list on
    // every tick.
    if (names != shown) {
        const QSignalBlocker quiet(selector_);
        selector_->clear();
        selector_->addItems(names);
    }
    // -1 clears the selection when there are no players.
    const int selected = configuration ? configuration->selectedEntry() : -1;
    if (selector_->currentIndex() != selected) {
        const QSignalBlocker quiet(selector_);
        selector_->setCurrentIndex(selected);
    }
}

void MainWindow::refresh() {
    refreshSelector();
    panel_->refresh();
}

void MainWindow::clearLibraryViews() {
    lists_->libraryClearing();
    // The art view is emptied along with the lists, and the flag records that the library views
    // show nothing until showLibraryViews.
    albumArt_->artModel().fill(TAlbumList());
    libraryViewsCleared_ = true;
}

void MainWindow::showLibraryViews(const TMusicLists& library) {
    lists_->libraryRebuilt();
    albumArt_->artModel().fill(library.AlbumList);
    libraryViewsCleared_ = false;
}

void MainWindow::setLibraryText(const QString& text) {
    library_->setText(text);
}

QString MainWindow::libraryText() const {
    return library_->text();
}

void MainWindow::setPlayerCount(int count) {
    // Labels are removed from the end and added at the end, so each player's index keeps its
    // label. Deleting a label also takes it out of the layout.
    while (int(playerLines_.size()) > count) {
        delete playerLines_.back();
        playerLines_.pop_back();
    }
    while (int(playerLines_.size()) < count) {
        auto* label = new QLabel(playersLayout_->parentWidget());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        playersLayout_->addWidget(label);
        playerLines_.push_back(label);
    }
}

void MainWindow::setPlayerText(int index, const QString& text) {
    if (index >= 0 && index < int(playerLines_.size()))
        playerLines_[size_t(index)]->setText(text);
}

QString MainWindow::playerText(int index) const {
    return index >= 0 && index < int(playerLines_.size()) ? playerLines_[size_t(index)]->text()
                                                          : QString();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window never closes itself: FCloseRequested decides, as the Quit action does.
    event->ignore();
    if (FCloseRequested)
        FCloseRequested();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FFirstShown runs on the first show only, not on later ones.
    if (shown_)
        return;
    shown_ = true;
    if (FFirstShown)
        FFirstShown();
}

} // namespace velmor
