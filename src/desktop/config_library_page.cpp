/*
 * The library page keeps one list row per folder database and stores each database's path on its
 * item. refresh rewrites rows in place and follows the selection by that path. The buttons and the
 * check box act on selectedDatabase, which looks the folder up again each time. Actions run
 * through ActThenRedraw and end with refresh. Questions and folder pickers run event loops, so
 * each action guards the page with a QPointer and rechecks the manager and folder afterwards.
 */
#include "desktop/config_library_page.h"

#include "storage/database/library_folder_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor {

const QString& LibraryPage::SelectFolderTitle() {
    static const QString text = QStringLiteral("Select a folder");
    return text;
}

const QString& LibraryPage::ManageCaption() {
    static const QString text = QStringLiteral("Manage this Library for me");
    return text;
}

QString LibraryPage::RemoveQuestion(const QString& folder) {
    // Carriage returns break the question into three lines around the folder.
    return QStringLiteral("Are you sure you want to remove music from\r") + folder +
           QStringLiteral("\rfrom your library?");
}

LibraryPage::LibraryPage(ConfigurationParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Library &folders:"), this);
    folders_ = new QListWidget(this);
    folders_->setObjectName(QStringLiteral("folderList"));
    folders_->setSelectionMode(QAbstractItemView::SingleSelection);
    folders_->setWordWrap(true);
    label->setBuddy(folders_);
    layout->addWidget(label);
    layout->addWidget(folders_, 1);

    manage_ = new QCheckBox(ManageCaption(), this);
    manage_->setObjectName(QStringLiteral("manage"));
    // The caption is the option's name as users know it, so the mnemonic is a shortcut.
    manage_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_M));
    layout->addWidget(manage_);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("&Add Folder..."), this);
    add_->setObjectName(QStringLiteral("addFolder"));
    remove_ = new QPushButton(QStringLiteral("&Remove Folder"), this);
    remove_->setObjectName(QStringLiteral("removeFolder"));
    rescan_ = new QPushButton(QStringLiteral("Clear and Re&scan"), this);
    rescan_->setObjectName(QStringLiteral("rescanFolder"));
    for (QPushButton* button : {add_, remove_, rescan_}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, [this] { addFolder(); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeSelectedFolder(); });
    connect(rescan_, &QPushButton::clicked, this, [this] { rescanSelectedFolder(); });
    // clicked comes only from the user, so the setChecked calls in updateButtons do not loop back
    // into setSelectedManaged.
    connect(manage_, &QCheckBox::clicked, this, [this](bool on) { setSelectedManaged(on); });
    connect(folders_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    refresh();
}

void LibraryPage::refresh() {
    TForm8* manager = parts_.foldersNow();
    // The selection is remembered by database path, not by row, since rows can shift when folders
    // are added or removed.
    const QString selected = folders_->currentItem()
                                 ? folders_->currentItem()->data(kDatabaseRole).toString()
                                 : QString();
    const int count = manager ? int(manager->QRXDatabaseList.size()) : 0;
    // Items are reused and only trimmed or added at the end, so the selected item survives when
    // the count is unchanged.
    while (folders_->count() > count)
        delete folders_->takeItem(folders_->count() - 1);
    while (folders_->count() < count)
        folders_->addItem(QString());
    int selectedRow = -1;
    for (int i = 0; i < count; ++i) {
        const TMusicDataBase& db = *manager->QRXDatabaseList[size_t(i)];
        // A folder without a name label is shown by its search path.
        const QString folder = db.DBNameLabel.isEmpty() ? db.MusicList.SearchPath : db.DBNameLabel;
        const QString text = QDir::toNativeSeparators(folder) + u'\n' + db.DBStateLabel;
        QListWidgetItem* item = folders_->item(i);
        // Only what changed, so an idle list is not redrawn on every tick.
        const auto set = [item](int role, const QString& value) {
            if (item->data(role).toString() != value)
                item->setData(role, value);
        };
        set(Qt::DisplayRole, text);
        set(kDatabaseRole, db.DBPath);
        set(kFolderRole, folder);
        set(kStateRole, db.DBStateLabel);
        if (!selected.isEmpty() && db.DBPath == selected)
            selectedRow = i;
    }
    // When the selected folder is gone, the row is clamped into range. Current row -1 with 3
    // folders becomes 0, and 5 becomes 2. With no folders it stays -1.
    if (selectedRow < 0 && count > 0)
        selectedRow = qMin(qMax(folders_->currentRow(), 0), count - 1);
    if (folders_->currentRow() != selectedRow)
        folders_->setCurrentRow(selectedRow);
    updateButtons();
}

TMusicDataBase* LibraryPage::selectedDatabase() const {
    TForm8* manager = parts_.foldersNow();
    const QListWidgetItem* item = folders_->currentItem();
    // A null result disables every button that needs a folder.
    if (!manager || !item)
        return nullptr;
    const QString dbPath = item->data(kDatabaseRole).toString();
    for (const auto& db : manager->QRXDatabaseList) {
        if (db->DBPath == dbPath)
            return db.get();
    }
    return nullptr;
}

void LibraryPage::updateButtons() {
    const TMusicDataBase* db = selectedDatabase();
    add_->setEnabled(parts_.foldersNow() != nullptr);
    remove_->setEnabled(db != nullptr);
    // Rescan needs a search path; a folder without one has nothing to scan.
    rescan_->setEnabled(db != nullptr && !db->MusicList.SearchPath.isEmpty());
    manage_->setEnabled(db != nullptr);
    const bool managed = db && db->MusicList.AutoManage;
    if (manage_->isChecked() != managed)
        manage_->setChecked(managed);
}

void LibraryPage::addFolder() {
    if (!parts_.foldersNow())
        return;
    const QPointer<LibraryPage> self(this);
    // The dialog runs its own event loop: the manager may be gone when it returns.
    // A copy: the dialog's answer may take this page, and its parts, down.
    const auto pickFolder = parts_.pickFolder;
    // The folder starts in the user's home folder; an empty answer means cancelled.
    const QString picked = pickFolder(SelectFolderTitle(), QDir::homePath());
    // self is null when the page was destroyed while the dialog ran, so nothing of this page is
    // touched after that.
    if (!self || picked.isEmpty())
        return;
    TForm8* manager = parts_.foldersNow();
    if (!manager)
        return;
    // The action captures manager and the picked path by reference; both stay valid because
    // ActThenRedraw runs the action before it returns.
    ActThenRedraw(
        this, parts_, [&] { manager->AddNewFolderClick(QDir::cleanPath(picked)); },
        [this] {
            refresh();
            // The new folder is the last one; select it so its state is in view.
            if (folders_->count() > 0)
                folders_->setCurrentRow(folders_->count() - 1);
        });
}

void LibraryPage::removeSelectedFolder() {
    const TMusicDataBase* db = selectedDatabase();
    if (!db)
        return;
    const QString dbPath = db->DBPath;
    // The folder text is read before asking, while the current item is known to match db.
    const QString folder = folders_->currentItem()->data(kFolderRole).toString();
    const QPointer<LibraryPage> self(this);
    // A copy: whoever answers may take this page, and its parts, down.
    const auto ask = parts_.ask;
    const bool yes = ask(RemoveQuestion(QDir::toNativeSeparators(folder)));
    if (!self || !yes)
        return;
    // Asking ran an event loop: the folder may have gone meanwhile, or been replaced.
    TMusicDataBase* target = selectedDatabase();
    TForm8* manager = parts_.foldersNow();
    // Same path checked again so a folder that replaced the selected one during the question is
    // not removed in its place.
    if (!manager || !target || target->DBPath != dbPath)
        return;
    ActThenRedraw(
        this, parts_, [&] { manager->UserRemoveDBClick(target); }, [this] { refresh(); });
}

void LibraryPage::rescanSelectedFolder() {
    TMusicDataBase* db = selectedDatabase();
    TForm8* manager = parts_.foldersNow();
    // Same conditions that enable the rescan button, checked again because the button state can
    // lag behind the manager.
    if (!db || !manager || db->MusicList.SearchPath.isEmpty())
        return;
    ActThenRedraw(
        this, parts_, [&] { manager->ClearAndRescan(db); }, [this] { refresh(); });
}

void LibraryPage::setSelectedManaged(bool managed) {
    TMusicDataBase* db = selectedDatabase();
    if (!db) {
        // Without a folder the click is undone: updateButtons sets the box back to unchecked.
        updateButtons();
        return;
    }
    // Waits for a running save of the folder, processing events.
    ActThenRedraw(
        this, parts_, [&] { db->SetAutoManage(managed); }, [this] { refresh(); });
}

} // namespace velmor
