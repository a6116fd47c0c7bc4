// The "Playlist Settings" page of the configuration window: the playlist folder (typed or
// chosen; checked when the window closes) and the automatic playlist check boxes, each stored
// and applied as it changes ("My Top 20" has a box that is never shown). Main thread only.
//
// Ownership: owns its widgets only; the playlist manager is looked up through the parts' getter.
#pragma once

#include "desktop/config_parts.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace velmor {

class PlaylistSettingsPage : public QWidget {
public:
    PlaylistSettingsPage(ConfigurationParts parts, QWidget* parent = nullptr);

    // Shows the manager's folder and automatic playlists (when the window opens).
    void load();
    // The folder as the page shows it now.
    QString folderText() const;
    // The folder dialog; a folder picked there is the playlist folder from now on.
    void chooseFolder();

    QLineEdit& folderEdit() { return *folder_; }
    QPushButton& browseButton() { return *browse_; }
    // The box of an automatic playlist kind, by its bit (1 "My Top 20", 2, 4, 8).
    QCheckBox& autoBox(int bit);

private:
    void autoBoxChanged();

    ConfigurationParts parts_;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* boxes_[4] = {};
};

} // namespace velmor
