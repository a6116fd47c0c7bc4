// What the configuration window's pages work on and how they talk to the user. Main thread.
//
// The managers are reached through getters, each returning null before its manager exists and
// once it is gone: the owner creates and frees them on its own schedule (start-up load,
// shutdown), and the pages look them up on every redraw and every action instead of keeping
// pointers into them.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmor {

class TForm8;
class TForm13;
class TFrame2;
class TPlayerConfiguration;

struct ConfigurationParts {
    std::function<TPlayerConfiguration*()> players;
    std::function<TForm8*()> folders;
    std::function<TForm13*()> playlists;
    std::function<TFrame2*()> options;

    // A warning with an OK button. Unset: a message box.
    std::function<void(const QString& text)> warn;
    // A question with Yes and No; true for Yes. Unset: a message box.
    std::function<bool(const QString& text)> ask;
    // A folder the user picks (dialog title, folder it starts in); empty when cancelled. Unset:
    // the folder dialog.
    std::function<QString(const QString& title, const QString& start)> pickFolder;

    TPlayerConfiguration* playersNow() const { return players ? players() : nullptr; }
    TForm8* foldersNow() const { return folders ? folders() : nullptr; }
    TForm13* playlistsNow() const { return playlists ? playlists() : nullptr; }
    TFrame2* optionsNow() const { return options ? options() : nullptr; }
};

// Hands every warning the logic left in the message sink to parts.warn, oldest first. The
// logic below the window reports through the sink; the window shows what it left there.
void ShowPendingWarnings(const ConfigurationParts& parts);

// Runs an action of the logic for page, whose parts these are. The action's handlers may take
// the page down; while it lives, the warnings the action left are shown and redraw runs.
void ActThenRedraw(QWidget* page, const ConfigurationParts& parts,
                   const std::function<void()>& action, const std::function<void()>& redraw);

} // namespace velmor
