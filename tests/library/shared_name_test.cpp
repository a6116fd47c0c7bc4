#include "library/shared_name.h"
#include "library/track.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace velmor {
namespace {

TEST(SharedName, EqualPairsShareOneEntryThatGoesWithTheLastHandle) {
    const int before = SharedName::entryCount();
    {
        SharedName a(QStringLiteral("Shared Artist 1"), QStringLiteral("shared artist 1"));
        SharedName b(QStringLiteral("Shared Artist 1"), QStringLiteral("shared artist 1"));
        // Another shadow of the same text is another pair; so is another text.
        SharedName c(QStringLiteral("Shared Artist 1"), QStringLiteral("other"));
        SharedName d(QStringLiteral("Shared Artist 2"), QStringLiteral("shared artist 1"));
        EXPECT_EQ(&a.text(), &b.text());
        EXPECT_EQ(&a.shadow(), &b.shadow());
        EXPECT_NE(&a.shadow(), &c.shadow());
        EXPECT_EQ(c.shadow(), "other");
        EXPECT_EQ(d.text(), "Shared Artist 2");
        EXPECT_EQ(SharedName::entryCount(), before + 3);
        {
            SharedName copy = a;
            SharedName moved = std::move(b);
            EXPECT_EQ(moved.text(), "Shared Artist 1");
            EXPECT_TRUE(b.text().isEmpty()); // NOLINT: a moved-from handle is the empty pair
            a = c;
            c = std::move(copy);
            EXPECT_EQ(a.shadow(), "other");
            EXPECT_EQ(c.shadow(), "shared artist 1");
        }
        EXPECT_EQ(SharedName::entryCount(), before + 3);
        a = SharedName();
        EXPECT_EQ(SharedName::entryCount(), before + 2); // the "other" shadow had only a
        c = c;                                           // NOLINT: self-assignment keeps it
        EXPECT_EQ(c.text(), "Shared Artist 1");
    }
    EXPECT_EQ(SharedName::entryCount(), before);
}

TEST(SharedName, AShadowEqualToItsTextSharesItsCharacters) {
    const SharedName lower(QStringLiteral("already lower"), QStringLiteral("already lower"));
    EXPECT_EQ(lower.text().constData(), lower.shadow().constData());
    const SharedName empty{QString(), QString()};
    EXPECT_TRUE(empty.text().isEmpty());
    EXPECT_TRUE(empty.shadow().isEmpty());
}

TEST(SharedName, TracksHoldNamesOncePerPairAndFreeThemWithTheLastTrack) {
    const TTrack first; // a new track's names are held for the whole run
    const int before = SharedName::entryCount();
    {
        std::vector<std::unique_ptr<TTrack>> tracks;
        for (int i = 0; i < 100; ++i) {
            auto t = std::make_unique<TTrack>();
            t->SetArtist(QStringLiteral("Artist %1").arg(i % 3));
            t->SetLcArtist(QStringLiteral("artist %1").arg(i % 3));
            t->SetAlbum(QStringLiteral("Album %1").arg(i % 5));
            t->SetArtID(QStringLiteral("/art/%1.jpg").arg(i % 5));
            tracks.push_back(std::move(t));
        }
        // 3 artist pairs and 5 each of albums and art; the intermediate pairs (new text, old
        // shadow) went as soon as the shadow was set.
        EXPECT_EQ(SharedName::entryCount(), before + 3 + 5 + 5);
        EXPECT_EQ(&tracks[0]->FArtist(), &tracks[3]->FArtist());
        tracks[3]->SetArtist(QStringLiteral("Renamed"));
        EXPECT_EQ(tracks[3]->FArtist(), "Renamed");
        EXPECT_EQ(tracks[3]->lcArtist(), "artist 0"); // the shadow stays what it was
        EXPECT_EQ(tracks[0]->FArtist(), "Artist 0");
    }
    EXPECT_EQ(SharedName::entryCount(), before);
}

// Thousands of pairs, some sharing a text, so that probe runs collide: dropping them in an order
// unrelated to how they went in, growing and shrinking the table, leaves every other pair findable
// as the very entry it was.
TEST(SharedName, EveryPairStaysFindableWhileOthersComeAndGo) {
    const int before = SharedName::entryCount();
    std::vector<SharedName> held;
    for (int i = 0; i < 6000; ++i) {
        const QString text = QStringLiteral("Pair %1").arg(i / 2);
        held.emplace_back(text, i % 2 ? text.toLower() : QStringLiteral("other %1").arg(i));
    }
    EXPECT_EQ(SharedName::entryCount(), before + 6000);
    EXPECT_EQ(held[0].text().constData(), held[1].text().constData()) << "one text, two shadows";
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = round; i < held.size(); i += 3 + round * 4)
            held[i] = SharedName();
        for (const SharedName& name : held) {
            if (name.text().isEmpty())
                continue;
            const SharedName again(name.text(), name.shadow());
            ASSERT_EQ(&again.shadow(), &name.shadow()) << name.text().toStdString();
        }
    }
    int left = 0;
    for (const SharedName& name : held)
        left += name.text().isEmpty() ? 0 : 1;
    EXPECT_EQ(SharedName::entryCount(), before + left);
    held.clear();
    EXPECT_EQ(SharedName::entryCount(), before);
    const SharedName late(QStringLiteral("Pair 7"), QStringLiteral("pair 7"));
    EXPECT_EQ(SharedName::entryCount(), before + 1);
}

// Workers make, copy and drop handles to the same few pairs at once, as the database loaders
// and the scan do; run under ThreadSanitizer and AddressSanitizer by the test command.
TEST(SharedName, HandlesAreMadeAndDroppedOnSeveralThreadsAtOnce) {
    const int before = SharedName::entryCount();
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([w] {
            std::vector<SharedName> held;
            for (int i = 0; i < 20000; ++i) {
                const QString text = QStringLiteral("Name %1").arg((i + w) % 7);
                held.emplace_back(text, text.toLower());
                if (held.size() > 3) {
                    SharedName copy = held[size_t(i % 3)];
                    held.erase(held.begin());
                    EXPECT_TRUE(copy.text().startsWith(u"Name "));
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(SharedName::entryCount(), before);
}

} // namespace
} // namespace velmor
