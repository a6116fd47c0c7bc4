#include "library/shared_name.h"

#include <QHash>

#include <cstdint>
#include <mutex>
#include <vector>

namespace velmor {

struct SharedName::Entry {
    QString text;
    QString shadow;
    std::atomic<int> refs{1};
    std::uint32_t hash = 0; // of the text
};

namespace {

using Entry = SharedName::Entry;

// Every entry in a slot of its own: open addressing with linear probing, one pointer per slot,
// instead of a node per text. The few pairs with the same text but another shadow lie in the same
// probe run. A count reaches zero only under the lock, so an entry found here under the lock is
// alive.
class Table {
public:
    std::mutex lock;

    struct Found {
        Entry* pair = nullptr;     // the entry of exactly this pair
        Entry* sameText = nullptr; // an entry with this text, whose characters a new one shares
        size_t empty = 0;          // the slot a new entry of this text goes in
    };
    Found find(const QString& text, const QString& shadow, std::uint32_t hash) const {
        Found found;
        size_t i = hash & mask();
        for (; slots_[i]; i = (i + 1) & mask()) {
            Entry* e = slots_[i];
            if (e->hash != hash || e->text != text)
                continue;
            found.sameText = e;
            if (e->shadow == shadow) {
                found.pair = e;
                return found;
            }
        }
        found.empty = i;
        return found;
    }

    // Puts a new entry in the empty slot find gave.
    void fill(size_t slot, Entry* e) {
        slots_[slot] = e;
        if (++used_ * 2 > slots_.size())
            resize(slots_.size() * 2);
    }

    // Takes an entry out, moving later entries of its probe run back so every look-up still finds
    // them; shrinks the table when few entries are left.
    void erase(const Entry* e) {
        size_t hole = e->hash & mask();
        while (slots_[hole] != e)
            hole = (hole + 1) & mask();
        slots_[hole] = nullptr;
        for (size_t j = (hole + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
            const size_t home = slots_[j]->hash & mask();
            // It stays when its home lies after the hole, up to it (cyclically).
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!stays) {
                slots_[hole] = slots_[j];
                slots_[j] = nullptr;
                hole = j;
            }
        }
        if (--used_ * 8 < slots_.size() && slots_.size() > kSmallest)
            resize(slots_.size() / 2);
    }

    size_t size() const { return used_; }

private:
    static constexpr size_t kSmallest = 64;

    size_t mask() const { return slots_.size() - 1; }

    void resize(size_t size) {
        std::vector<Entry*> old(size, nullptr);
        old.swap(slots_);
        for (Entry* e : old) {
            if (!e)
                continue;
            size_t i = e->hash & mask();
            while (slots_[i])
                i = (i + 1) & mask();
            slots_[i] = e;
        }
    }

    std::vector<Entry*> slots_ = std::vector<Entry*>(kSmallest, nullptr);
    size_t used_ = 0;
};

Table& table() {
    // Never destroyed: handles in static objects may be released after the end of main.
    static Table* const instance = new Table;
    return *instance;
}

const QString& emptyText() {
    static const QString* const empty = new QString;
    return *empty;
}

} // namespace

SharedName::SharedName(const QString& text, const QString& shadow) {
    if (text.isEmpty() && shadow.isEmpty())
        return;
    const auto hash = std::uint32_t(qHash(text, QHashSeed::globalSeed()));
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const Table::Found found = t.find(text, shadow, hash);
    if (found.pair) {
        found.pair->refs.fetch_add(1, std::memory_order_relaxed);
        entry_ = found.pair;
        return;
    }
    auto* e = new Entry;
    e->text = found.sameText ? found.sameText->text : text;
    e->shadow = shadow == e->text ? e->text : shadow;
    e->hash = hash;
    t.fill(found.empty, e);
    entry_ = e;
}

SharedName::SharedName(const SharedName& other) noexcept : entry_(other.entry_) {
    // The other handle keeps the entry alive, so no lock is needed to count one more.
    if (entry_)
        entry_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedName& SharedName::operator=(const SharedName& other) noexcept {
    if (entry_ != other.entry_) {
        SharedName copy(other);
        std::swap(entry_, copy.entry_);
    }
    return *this;
}

SharedName& SharedName::operator=(SharedName&& other) noexcept {
    if (this != &other) {
        release();
        entry_ = other.entry_;
        other.entry_ = nullptr;
    }
    return *this;
}

const QString& SharedName::text() const {
    return entry_ ? entry_->text : emptyText();
}

const QString& SharedName::shadow() const {
    return entry_ ? entry_->shadow : emptyText();
}

void SharedName::release() noexcept {
    Entry* e = entry_;
    if (!e)
        return;
    entry_ = nullptr;
    // Above one the count drops without the lock; the last reference is given up under it, so a
    // look-up cannot hand out an entry that is being freed.
    int refs = e->refs.load(std::memory_order_relaxed);
    while (refs > 1) {
        if (e->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_release,
                                          std::memory_order_relaxed))
            return;
    }
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    t.erase(e);
    delete e;
}

int SharedName::entryCount() {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return int(t.size());
}

} // namespace velmor
