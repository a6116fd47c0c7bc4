/*
 * Buffers one player's outgoing lines in three levels and hands them to the sender at each
 * ProcessQueue call. The first level goes out whole, minus lines overridden by a later line with
 * the same key. Otherwise one second-level line goes out, or if that level is empty one
 * third-level line, once the spacing since the last send has passed. The pacing lives in one
 * process-wide static, so all queues share one last-send time.
 */
#include "player/priority_queue.h"

#include <QElapsedTimer>
#include <QSet>

#include <optional>

namespace velmor {

namespace {

struct SendPacing {
    TPriorityQueue::MonotonicClock clock;
    std::optional<qint64> lastSend; // none yet: the first paced line goes at once
};

qint64 steadyMilliseconds() {
    // Started on the first call, so readings count from then; only differences between readings
    // matter.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

SendPacing& pacing() {
    static SendPacing shared{steadyMilliseconds, std::nullopt};
    return shared;
}

bool spacingPassed(int spacingMs) {
    SendPacing& p = pacing();
    // Strictly greater: with 200 ms spacing and a send at 1000, a line can go at 1201 but not at
    // 1200.
    return !p.lastSend || p.clock() - *p.lastSend > spacingMs;
}

void markSent() {
    pacing().lastSend = pacing().clock();
}

// The part of a state line that says what it is about: up to and including the first "=".
QString keyOf(const QString& line) {
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.left(equals + 1);
}

// Of the lines about one thing only the last is worth sending; lines without a key all go.
QStringList withoutOverriddenLines(const QStringList& lines) {
    QSet<QString> later;
    QList<bool> keep(lines.size(), true);
    // Walking from the end makes the first line seen for a key the last one queued; e.g. [A=1,
    // B=2, A=3] keeps [B=2, A=3] in their queued order.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString key = keyOf(lines[i]);
        if (key.isEmpty())
            continue;
        if (later.contains(key))
            keep[i] = false;
        else
            later.insert(key);
    }
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (keep[i])
            kept << lines[i];
    return kept;
}

} // namespace

QString TPriorityQueue::NamePrefix(int NameType) {
    if (NameType < 0 || NameType >= kNameTypes)
        return {};
    static const char* const kWindows[] = {"SS=", "SP=", "SN="};
    // Five numbers per prefix: NameType 7 picks the second prefix and the number 2, giving "SP=2".
    return QString::fromLatin1(kWindows[NameType / 5]) + QString::number(NameType % 5);
}

void TPriorityQueue::SendWithPriority(const QString& Cmd, int PriorityLevel) {
    if (PriorityLevel == 0) {
        priorityOne_ << Cmd;
    } else if (PriorityLevel == 1) {
        // Dropping the oldest caps the waiting lines at kMaxWaitingLines however slowly the pacing
        // drains them.
        if (priorityTwo_.size() >= kMaxWaitingLines)
            priorityTwo_.removeFirst();
        priorityTwo_ << Cmd;
    } else {
        if (priorityThree_.size() >= kMaxWaitingLines)
            priorityThree_.removeFirst();
        priorityThree_.append({Cmd, 0});
    }
}

void TPriorityQueue::SendNames(int NameType, const QString& Cmd) {
    const QString prefix = NamePrefix(NameType);
    if (prefix.isEmpty())
        return;
    // Only the newest entry with this tag is removed; the trim below then leaves at most
    // kMaxWaitingNames after the append.
    for (qsizetype i = priorityThree_.size() - 1; i >= 0; --i) {
        if (priorityThree_[i].tag == NameType) {
            priorityThree_.removeAt(i);
            break;
        }
    }
    if (priorityThree_.size() > kMaxWaitingNames - 1)
        priorityThree_.removeFirst();
    priorityThree_.append({prefix + Cmd, NameType});
}

void TPriorityQueue::ProcessQueue() {
    if (!priorityOne_.isEmpty()) {
        const QStringList lines = withoutOverriddenLines(priorityOne_);
        priorityOne_.clear();
        for (const QString& line : lines)
            handOver(line);
        // The first level ignores pacing but restarts it, so the next paced line waits its full
        // spacing after this burst.
        markSent();
        return;
    }
    // A waiting second-level line holds back the third level even while its own spacing has not
    // passed.
    if (!priorityTwo_.isEmpty()) {
        if (spacingPassed(kSecondLevelSpacingMs)) {
            const QString line = priorityTwo_.takeFirst();
            handOver(line);
            markSent();
        }
    } else if (!priorityThree_.isEmpty() && spacingPassed(kThirdLevelSpacingMs)) {
        const QString line = priorityThree_.takeFirst().line;
        handOver(line);
        markSent();
    }
}

QStringList TPriorityQueue::PriorityThree() const {
    QStringList lines;
    for (const TaggedLine& entry : priorityThree_)
        lines << entry.line;
    return lines;
}

void TPriorityQueue::SetClock(MonotonicClock clock) {
    pacing().clock = clock ? std::move(clock) : MonotonicClock(steadyMilliseconds);
    pacing().lastSend.reset();
}

// Without a sender the line is lost: ProcessQueue has already taken it off and still marks the
// send.
void TPriorityQueue::handOver(const QString& line) {
    if (FSender)
        FSender(line);
}

void TPriorityQueue::DropWaiting(const std::function<bool(const QString&)>& match) {
    priorityOne_.removeIf(match);
    priorityTwo_.removeIf(match);
}

} // namespace velmor
