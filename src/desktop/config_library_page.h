// The "Library" page of the configuration window: the library folders, each with its path and
// its state text (updated while it loads, scans or checks), and adding, removing, clearing and
// rescanning a folder, and its "Manage this Library for me" option. The work is the library
// folder manager's. Main thread only.
//
// Ownership: owns its widgets only. A folder database may be freed at any moment between two
// events (a scan hands over, a folder is replaced), so the list keeps each folder's database
// path and looks the folder up again for every redraw and action.
#pragma once

#include "desktop/config_parts.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace velmor {

class TMusicDataBase;

class LibraryPage : public QWidget {
public:
    // The folder list's item roles: the folder's database path, its folder and its state text.
    static constexpr int kDatabaseRole = 0x0100 + 1;
    static constexpr int kFolderRole = 0x0100 + 2;
    static constexpr int kStateRole = 0x0100 + 3;
    static const QString& SelectFolderTitle();
    static const QString& ManageCaption();
    // "Are you sure you want to remove music from\r<folder>\rfrom your library?"
    static QString RemoveQuestion(const QString& folder);

    LibraryPage(ConfigurationParts parts, QWidget* parent = nullptr);

    // Redraws the folder list from the folder manager; the selection follows its folder.
    void refresh();

    void addFolder();
    void removeSelectedFolder();
    void rescanSelectedFolder();
    void setSelectedManaged(bool managed);

    QListWidget& folderList() { return *folders_; }
    QPushButton& addButton() { return *add_; }
    QPushButton& removeButton() { return *remove_; }
    QPushButton& rescanButton() { return *rescan_; }
    QCheckBox& manageBox() { return *manage_; }

private:
    // The folder database of the selected row, looked up now; null when it is gone.
    TMusicDataBase* selectedDatabase() const;
    void updateButtons();

    ConfigurationParts parts_;
    QListWidget* folders_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QCheckBox* manage_ = nullptr;
};

} // namespace velmor
