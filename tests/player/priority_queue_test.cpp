#include "player/priority_queue.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// A queue whose sent lines are recorded, on a clock the test moves.
class PriorityQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPriorityQueue::SetClock([this] { return now_; });
        queue_.setSender([this](const QString& line) { sent_ << line; });
    }
    void TearDown() override { TPriorityQueue::SetClock(nullptr); }

    // Runs the queue once per 20 ms poll for the given time and returns what it sent.
    QStringList pollFor(int ms) {
        sent_.clear();
        for (int t = 0; t < ms; t += 20) {
            queue_.ProcessQueue();
            now_ += 20;
        }
        return sent_;
    }
    QStringList pollOnce() { return pollFor(1); }

    qint64 now_ = 1'000'000;
    TPriorityQueue queue_;
    QStringList sent_;
};

TEST_F(PriorityQueueTest, NamePrefixesFollowTheThreeWindows) {
    const QStringList expected = {"SS=0", "SS=1", "SS=2", "SS=3", "SS=4", "SP=0", "SP=1", "SP=2",
                                  "SP=3", "SP=4", "SN=0", "SN=1", "SN=2", "SN=3", "SN=4"};
    for (int type = 0; type < TPriorityQueue::kNameTypes; ++type)
        EXPECT_EQ(TPriorityQueue::NamePrefix(type), expected[type]);
    EXPECT_EQ(TPriorityQueue::NamePrefix(-1), "");
    EXPECT_EQ(TPriorityQueue::NamePrefix(15), "");
}

// The state lines of one poll: the last line about one thing wins, the order stays otherwise.
TEST_F(PriorityQueueTest, StateLinesOfOnePollKeepOnlyTheLastAboutEachThing) {
    struct Case {
        QStringList queued;
        QStringList sent;
    };
    const Case cases[] = {
        {{"c=1", "c=2"}, {"c=2"}},
        {{"c=2", "c=6", "c=52"}, {"c=52"}},
        {{"T=3", "c=1", "T=4"}, {"c=1", "T=4"}},
        {{"SA=2", "P=5"}, {"SA=2", "P=5"}},
        {{"hello", "hello", "c=1"}, {"hello", "hello", "c=1"}}, // no key: never dropped
        {{"TT=9", "T=1", "TT=10"}, {"T=1", "TT=10"}},           // "TT=" is not "T="
        {{"c=1"}, {"c=1"}},
    };
    for (const Case& c : cases) {
        for (const QString& line : c.queued)
            queue_.SendWithPriority(line, 0);
        EXPECT_EQ(pollOnce(), c.sent) << c.queued.join(' ').toStdString();
        EXPECT_TRUE(queue_.PriorityOne().isEmpty());
    }
}

TEST_F(PriorityQueueTest, SecondLevelWaitsForTheFirstThenThirdLevelFollowsAtItsPace) {
    queue_.SendWithPriority("SN=0Song", 1);
    queue_.SendNames(11, "Next");
    queue_.SendNames(12, "After");
    queue_.SendWithPriority("c=1", 0);
    EXPECT_EQ(pollOnce(), QStringList{"c=1"}); // the first level alone in its poll
    // The second-level line goes on the first poll more than 200 ms after the burst.
    EXPECT_EQ(pollFor(200), QStringList{});
    EXPECT_EQ(pollOnce(), QStringList{"SN=0Song"});
    // Then each name more than 400 ms after the line before it.
    EXPECT_EQ(pollFor(400), QStringList{});
    EXPECT_EQ(pollOnce(), QStringList{"SN=1Next"});
    EXPECT_EQ(pollFor(400), QStringList{});
    EXPECT_EQ(pollOnce(), QStringList{"SN=2After"});
    EXPECT_EQ(pollFor(2000), QStringList{});
}

TEST_F(PriorityQueueTest, TheFirstPacedLineGoesAtOnceAndABurstDelaysOldLines) {
    queue_.SendNames(0, "Artists");
    EXPECT_EQ(pollOnce(), QStringList{"SS=0Artists"});
    // A line queued long ago still waits its spacing after a burst.
    queue_.SendWithPriority("radio 127.0.0.9:80 /x", 1);
    now_ += 10'000;
    queue_.SendWithPriority("c=2", 0);
    EXPECT_EQ(pollOnce(), QStringList{"c=2"});
    EXPECT_EQ(pollFor(200), QStringList{});
    EXPECT_EQ(pollOnce(), QStringList{"radio 127.0.0.9:80 /x"});
}

// Two queues pace together: a line sent by one holds back the other's.
TEST_F(PriorityQueueTest, EveryPlayersQueueSharesOneLastSendTime) {
    TPriorityQueue other;
    QStringList otherSent;
    other.setSender([&](const QString& line) { otherSent << line; });
    queue_.SendWithPriority("c=1", 0);
    queue_.ProcessQueue();
    other.SendWithPriority("SN=0Name", 1);
    for (int i = 0; i < 10; ++i) {
        now_ += 20;
        other.ProcessQueue(); // 200 ms after the other queue's burst: not yet
    }
    EXPECT_TRUE(otherSent.isEmpty());
    now_ += 20;
    other.ProcessQueue();
    EXPECT_EQ(otherSent, QStringList{"SN=0Name"});
}

TEST_F(PriorityQueueTest, ANameReplacesTheWaitingNameOfItsTypeInItsNewPlace) {
    queue_.SendNames(11, "First");
    queue_.SendNames(5, "List");
    queue_.SendNames(11, "Second");
    EXPECT_EQ(queue_.PriorityThree(), (QStringList{"SP=0List", "SN=1Second"}));
    queue_.SendNames(20, "ignored");
    queue_.SendNames(-1, "ignored");
    EXPECT_EQ(queue_.PriorityThree().size(), 2);
}

TEST_F(PriorityQueueTest, SixteenWaitingNamesAtMost) {
    for (int i = 0; i < 16; ++i)
        queue_.SendWithPriority("NST=" + QString::number(i), 2); // plain entries carry tag 0
    // A name of a type not waiting drops the oldest entry.
    queue_.SendNames(14, "Prev");
    QStringList three = queue_.PriorityThree();
    ASSERT_EQ(three.size(), 16);
    EXPECT_EQ(three.first(), "NST=1");
    EXPECT_EQ(three.last(), "SN=4Prev");
    // Type 0 shares tag 0 with plain entries: it replaces the most recent one.
    queue_.SendNames(0, "Artists");
    three = queue_.PriorityThree();
    ASSERT_EQ(three.size(), 16);
    EXPECT_FALSE(three.contains("NST=15"));
    EXPECT_EQ(three.last(), "SS=0Artists");
    // Plain third-level lines are never dropped by the limit.
    for (int i = 0; i < 5; ++i)
        queue_.SendWithPriority("NDT=", 2);
    EXPECT_EQ(queue_.PriorityThree().size(), 21);
}

// A device asking faster than the pacing lets the answers out: the waiting lines stay bounded,
// the oldest going first, so the answer to the latest question is whole.
TEST_F(PriorityQueueTest, WaitingLinesOfTheSlowLevelsAreBounded) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        TPriorityQueue queue;
        const int count = TPriorityQueue::kMaxWaitingLines * 4;
        for (int i = 0; i < count; ++i)
            queue.SendWithPriority("NDP=" + QString::number(i), level);
        const QStringList waiting = level == 1 ? queue.PriorityTwo() : queue.PriorityThree();
        ASSERT_EQ(waiting.size(), TPriorityQueue::kMaxWaitingLines);
        EXPECT_EQ(waiting.first(), "NDP=" + QString::number(count - waiting.size()));
        EXPECT_EQ(waiting.last(), "NDP=" + QString::number(count - 1));
    }
}

} // namespace
