// The per-player queue of lines to a switcher: state lines go out together at the next poll,
// names one at a time and paced, the latest of each kind only. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmor {

class TPriorityQueue {
public:
    using TSender = std::function<void(const QString& CmdFromQueue)>;
    // Milliseconds from any fixed point, never going back.
    using MonotonicClock = std::function<qint64()>;

    static constexpr int kSecondLevelSpacingMs = 200;
    static constexpr int kThirdLevelSpacingMs = 400;
    // Names waiting at the third level once a new one is queued, at most.
    static constexpr int kMaxWaitingNames = 16;
    static constexpr int kNameTypes = 15;
    // Lines waiting at the second level, and at the third, at most: a device that asks faster
    // than the pacing lets the answers out must not grow the server's memory. The oldest goes;
    // a whole reply to the latest question still fits.
    static constexpr int kMaxWaitingLines = 512;

    // The prefix of a name line of the given type ("SS=0" ... "SN=4"); empty outside 0..14.
    static QString NamePrefix(int NameType);

    // Level 0 first, 1 second, anything else third (tag 0).
    void SendWithPriority(const QString& Cmd, int PriorityLevel);
    // A name of type 0..14 at the third level, replacing the waiting name of that type.
    void SendNames(int NameType, const QString& Cmd);
    // Forgets the waiting first- and second-level lines that match.
    void DropWaiting(const std::function<bool(const QString&)>& match);
    // Sends what is due; run once per poll.
    void ProcessQueue();

    void setSender(TSender sender) { FSender = std::move(sender); }

    const QStringList& PriorityOne() const { return priorityOne_; }
    const QStringList& PriorityTwo() const { return priorityTwo_; }
    QStringList PriorityThree() const;

    // The pacing is shared by every player's queue in the process: one clock, one last-send
    // time. Tests set a clock of their own (none: the steady clock); this also forgets the last
    // send.
    static void SetClock(MonotonicClock clock);

private:
    struct TaggedLine {
        QString line;
        int tag;
    };

    void handOver(const QString& line);

    TSender FSender;
    QStringList priorityOne_;
    QStringList priorityTwo_;
    QList<TaggedLine> priorityThree_;
};

} // namespace velmor
