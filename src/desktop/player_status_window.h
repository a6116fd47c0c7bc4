// The server's main window while the full desktop is not there: the library's state and each
// player's name, address and state text. It decides nothing: closing it asks the owner, which
// runs the server's orderly shutdown. Main thread.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velmor {

class PlayerStatusWindow : public QMainWindow {
public:
    explicit PlayerStatusWindow(QWidget* parent = nullptr);

    void setLibraryText(const QString& text);
    // One line per player, in slot order; lines beyond count are removed.
    void setPlayerCount(int count);
    void setPlayerText(int index, const QString& text);
    QString libraryText() const;
    QString playerText(int index) const;

    // The user (or the window system) asks to close; the window stays until the owner acts.
    std::function<void()> FCloseRequested;
    // The window is shown for the first time.
    std::function<void()> FFirstShown;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* library_ = nullptr;
    QVBoxLayout* playersLayout_ = nullptr;
    std::vector<QLabel*> players_;
    bool shown_ = false;
};

} // namespace velmor
