/*
 * Exercises ObjectList, a list of element pointers that either owns its elements or only refers to
 * them, using Probe's live-instance counter to see which removals free elements. Ownership is
 * fixed at construction: an owning list deletes elements on Delete, Clear and its own destruction,
 * and a non-owning one deletes none of them. The tests also pin the index rules. Insert accepts 0
 * through Count, while at and Delete accept 0 through Count-1. Null pointers are refused, and
 * lookups by object find the first equal pointer.
 */
#include "library/object_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace velmor {
namespace {

// Counts live instances, so a test sees exactly what a list freed.
struct Probe {
    explicit Probe(int v = 0) : value(v) { ++alive; }
    ~Probe() { --alive; }
    // Copying is deleted, so every counted instance comes from the constructor and is destroyed
    // once.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    int value;
    static inline int alive = 0;
};

class ObjectListTest : public ::testing::Test {
protected:
    // Resets the counter before each test so counts start from zero.
    void SetUp() override { Probe::alive = 0; }
};

enum class Removal { DeleteFirst, Clear, Destroy };

TEST_F(ObjectListTest, OwningListFreesOnDeleteClearAndDestroy) {
    struct Case {
        bool owns;
        Removal removal;
        int aliveAfterRemoval, aliveAfterDestroy; // of three probes
    };
    // With three probes, an owning list that deletes the first leaves 2 alive and then 0 once
    // destroyed. A non-owning list leaves all 3 alive at both checks because holder still owns
    // them.
    const Case cases[] = {
        {true, Removal::DeleteFirst, 2, 0}, {true, Removal::Clear, 0, 0},
        {true, Removal::Destroy, 3, 0},     {false, Removal::DeleteFirst, 3, 3},
        {false, Removal::Clear, 3, 3},      {false, Removal::Destroy, 3, 3},
    };
    for (const Case& c : cases) {
        // The fixture resets only once per test, so each case resets the counter for itself.
        Probe::alive = 0;
        std::vector<std::unique_ptr<Probe>> holder; // holds what a non-owning list leaves
        {
            ObjectList<Probe> list(c.owns);
            for (int i = 0; i < 3; ++i) {
                auto p = std::make_unique<Probe>(i);
                list.Add(p.get());
                // An owning list takes over the probe, so the unique_ptr lets go. Otherwise holder
                // keeps it alive past the list's scope until this loop pass ends.
                if (c.owns)
                    (void)p.release();
                else
                    holder.push_back(std::move(p));
            }
            if (c.removal == Removal::DeleteFirst) {
                list.Delete(0);
                ASSERT_EQ(list.Count(), 2);
                // Deleting index 0 shifts the rest down, so the probe made with 1 is now first.
                EXPECT_EQ(list[0]->value, 1);
            } else if (c.removal == Removal::Clear) {
                list.Clear();
                EXPECT_EQ(list.Count(), 0);
            }
            EXPECT_EQ(Probe::alive, c.aliveAfterRemoval) << "owns=" << c.owns;
        }
        EXPECT_EQ(Probe::alive, c.aliveAfterDestroy) << "owns=" << c.owns;
    }
}

TEST_F(ObjectListTest, AddInsertAndIndexedAccess) {
    Probe a(1), b(2), c(3), d(4);
    ObjectList<Probe> list(false);
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    list.Insert(0, &c); // c a b
    list.Insert(3, &d); // c a b d: inserting at Count appends
    list.Insert(2, &a); // c a a b d: the same object twice is fine when not owning
    std::vector<int> values;
    for (Probe* p : list)
        values.push_back(p->value);
    EXPECT_EQ(values, (std::vector<int>{3, 1, 1, 2, 4}));
    EXPECT_EQ(list.at(4), &d);
    // indexOfObject returns the first matching position, so the a at 1 is found, not the one at 2.
    EXPECT_EQ(list.indexOfObject(&a), 1);
    EXPECT_EQ(list.indexOfObject(&b), 3);

    Probe stranger;
    EXPECT_EQ(list.indexOfObject(&stranger), -1);
    EXPECT_FALSE(list.removeObject(&stranger));
    EXPECT_TRUE(list.removeObject(&a)); // the first entry only
    EXPECT_EQ(list.Count(), 4);
    // After the a at index 1 is removed, the second a moves into that index.
    EXPECT_EQ(list.indexOfObject(&a), 1);
}

TEST_F(ObjectListTest, BadIndexOrNullIsRefusedAndChangesNothing) {
    ObjectList<Probe> list(true);
    list.Add(new Probe(1));
    list.Add(new Probe(2));
    EXPECT_THROW(list.at(-1), std::out_of_range);
    EXPECT_THROW(list.at(2), std::out_of_range);
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
    auto extra = std::make_unique<Probe>(3);
    EXPECT_THROW(list.Insert(3, extra.get()), std::out_of_range);
    EXPECT_THROW(list.Insert(-1, extra.get()), std::out_of_range);
    EXPECT_THROW(list.Add(nullptr), std::invalid_argument);
    EXPECT_THROW(list.Insert(0, nullptr), std::invalid_argument);
    EXPECT_EQ(list.Count(), 2);
    // Two probes in the list plus extra: none of the refused calls freed or took any probe.
    EXPECT_EQ(Probe::alive, 3);
}

} // namespace
} // namespace velmor
