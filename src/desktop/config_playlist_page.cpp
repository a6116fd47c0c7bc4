/*
 * Shows and edits the playlist manager's folder and its automatic playlist bits. load() copies the
 * manager's state into the widgets with their signals blocked. Each check box toggle writes the
 * whole bit mask back at once. Browse stores a picked folder right away, while a typed folder is
 * only read through folderText() by the window's close check. The manager is fetched anew through
 * parts_.playlistsNow() on every use, and a null manager leaves the page empty and disabled.
 */
#include "desktop/config_playlist_page.h"

#include "playlists/playlist_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velmor {

namespace {

// The automatic playlist kinds by bit, in bit order.
constexpr int kAutoBits[] = {1, 2, 4, 8};
// Parallel to kAutoBits by index, so box i shows kAutoNames[i] and carries bit kAutoBits[i].
const char* const kAutoNames[] = {"My Top 20", "Random Albums", "Random Artists", "Random Tracks"};

// Maps a single bit to its box index, for example 4 gives 2; any other value, such as 3 or 0,
// gives -1.
int boxIndex(int bit) {
    for (int i = 0; i < 4; ++i) {
        if (kAutoBits[i] == bit)
            return i;
    }
    return -1;
}

} // namespace

PlaylistSettingsPage::PlaylistSettingsPage(ConfigurationParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* layout = new QVBoxLayout(this);
    auto* folderLine = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Playlist &Folder:"), this);
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("playlistFolder"));
    label->setBuddy(folder_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), this);
    browse_->setObjectName(QStringLiteral("browsePlaylistFolder"));
    browse_->setAutoDefault(false);
    folderLine->addWidget(label);
    folderLine->addWidget(folder_, 1);
    folderLine->addWidget(browse_);
    layout->addLayout(folderLine);
    connect(browse_, &QPushButton::clicked, this, [this] { chooseFolder(); });

    auto* autoGroup = new QGroupBox(QStringLiteral("Automatic Playlists"), this);
    auto* autoLayout = new QVBoxLayout(autoGroup);
    for (int i = 0; i < 4; ++i) {
        boxes_[i] = new QCheckBox(QString::fromLatin1(kAutoNames[i]), autoGroup);
        boxes_[i]->setObjectName(QStringLiteral("autoPlaylist%1").arg(kAutoBits[i]));
        autoLayout->addWidget(boxes_[i]);
        // Every toggle rebuilds and stores the full mask from all four boxes, not just the one
        // that changed.
        connect(boxes_[i], &QCheckBox::toggled, this, [this] { autoBoxChanged(); });
    }
    // "My Top 20" is never offered; its box only keeps its bit.
    boxes_[0]->hide();
    layout->addWidget(autoGroup);
    layout->addStretch(1);
    // Runs last, once the boxes and the Browse button it updates exist.
    load();
}

QCheckBox& PlaylistSettingsPage::autoBox(int bit) {
    const int index = boxIndex(bit);
    // A bit without a box falls back to box 0, the hidden "My Top 20" box.
    return *boxes_[index < 0 ? 0 : index];
}

void PlaylistSettingsPage::load() {
    const TForm13* manager = parts_.playlistsNow();
    folder_->setText(manager ? QDir::toNativeSeparators(manager->GetPlaylistFolderPath())
                             : QString());
    const int bits = manager ? manager->fAutoPlaylists : 0;
    for (int i = 0; i < 4; ++i) {
        // Without the blocker, setting the box would fire autoBoxChanged and write the mask back
        // while it is only being shown.
        const QSignalBlocker quiet(boxes_[i]);
        boxes_[i]->setChecked((bits & kAutoBits[i]) != 0);
        // With no manager the boxes end up cleared and disabled, though the folder field stays
        // editable.
        boxes_[i]->setEnabled(manager != nullptr);
    }
    browse_->setEnabled(manager != nullptr);
}

QString PlaylistSettingsPage::folderText() const {
    return QDir::fromNativeSeparators(folder_->text().trimmed());
}

void PlaylistSettingsPage::chooseFolder() {
    const QPointer<PlaylistSettingsPage> self(this);
    // The dialog opens at the typed folder when it names an existing directory, and at the home
    // folder otherwise.
    const QString start = QFileInfo(folderText()).isDir() ? folderText() : QDir::homePath();
    // A copy: the dialog's answer may take this page, and its parts, down.
    const auto pickFolder = parts_.pickFolder;
    const QString picked = pickFolder(QStringLiteral("Select a folder"), start);
    // The dialog runs its own event loop, so the page may be gone by now; a cancelled dialog
    // returns an empty string and changes nothing.
    if (!self || picked.isEmpty())
        return;
    const QString folder = QDir::cleanPath(picked);
    folder_->setText(QDir::toNativeSeparators(folder));
    TForm13* manager = parts_.playlistsNow();
    // The field always shows the pick, but the manager stores and saves it only when it is an
    // absolute, existing directory.
    if (manager && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir()) {
        manager->SetPlaylistFolderPath(folder);
        manager->SavePlaylistPathToReg();
    }
}

void PlaylistSettingsPage::autoBoxChanged() {
    TForm13* manager = parts_.playlistsNow();
    if (!manager)
        return;
    // The hidden box still counts: if load checked it and the user checks Random Albums and Random
    // Tracks, the mask is 1|2|8 = 11.
    int bits = 0;
    for (int i = 0; i < 4; ++i) {
        if (boxes_[i]->isChecked())
            bits |= kAutoBits[i];
    }
    manager->SetAutoPlaylists(bits);
}

} // namespace velmor
