// TFileRouter: routes the files named on the server's command line and the files a second start
// hands over into the library, the selected player's queue, the playlists or the radio stations.
// Main thread only.
//
// A file is routed against a complete library: while a folder database loads, saves, scans or
// checks, or before the playlists are loaded, it waits in a queue (in arrival order) and is
// routed from the readiness notifications the owner passes on (routeWhenReady) or from a poll
// while anything waits; no event loop is nested. Each file's done (the sender's acknowledgement)
// runs when the file is routed, or when the router is closed.
//
// Ownership: the router owns nothing it routes to; the owner attaches the managers once they
// exist and closes the router before freeing them.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace velmor {

class TForm8;
class TForm13;
class TInternetRadioListBox;
class TPlayerConfiguration;

class TFileRouter {
public:
    struct Managers {
        TForm8* Folders = nullptr;
        TForm13* Playlists = nullptr;
        TPlayerConfiguration* Players = nullptr;
        TInternetRadioListBox* Radio = nullptr;
    };
    // What routing a file did, for the log.
    enum class Outcome {
        Ignored,       // an extension of neither table
        Queued,        // the library held it: appended to the selected player's queue
        FolderAdded,   // its folder became a library folder (scanned now; nothing queued)
        NotInLibrary,  // in or around a library folder, but not (yet) a library track
        PlaylistPlays, // a playlist of the playlist folder, handed to the selected player
        StationAdded,  // a playlist file from elsewhere became a radio station
        NotRouted,     // no player took it, or the playlist is unknown, or no playlist folder
    };
    using Done = std::function<void()>;

    static constexpr int kPollIntervalMs = 100;

    TFileRouter();
    ~TFileRouter(); // runs every waiting done
    TFileRouter(const TFileRouter&) = delete;
    TFileRouter& operator=(const TFileRouter&) = delete;

    void attach(const Managers& managers);
    // Queues FileName; routes it (and whatever waits before it) at once when ready.
    void ProcessCmdFile(const QString& FileName, Done done = {});
    // Routes the waiting files while the server is ready; called by the owner from the
    // readiness notifications (on a clean stack is best, but any is safe).
    void routeWhenReady();
    // The server closes: nothing more is routed; every waiting sender is released.
    void close();

    // Ready: managers attached, no folder database busy, the playlists loaded (or no library
    // folder at all, when there is nothing that would load them) and the stations loaded.
    bool ready() const;
    qsizetype waiting() const { return static_cast<qsizetype>(waiting_.size()); }

    // Reports each routed file.
    std::function<void(const QString& FileName, Outcome outcome)> FRouted;

private:
    struct Waiting {
        QString file;
        Done done;
    };
    Outcome route(const QString& FileName);
    Outcome routeMusicFile(const QString& FileName);
    Outcome routePlaylistFile(const QString& FileName, const QString& extension);

    Managers managers_;
    std::deque<Waiting> waiting_;
    QTimer poll_;
    bool routing_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmor
