#include "library/shared_name.h"

#include <QHash>

#include <mutex>

namespace velmor {

struct SharedName::Entry {
    QString text;
    QString shadow;
    std::atomic<int> refs{1};
    Entry* nextWithText = nullptr; // other shadows of the same text, rare
};

namespace {

// Entries by text. A count reaches zero only under the lock, so an entry found here under the lock
// is alive.
struct Table {
    std::mutex lock;
    QHash<QString, SharedName::Entry*> byText;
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
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    Entry*& first = t.byText[text];
    for (Entry* e = first; e; e = e->nextWithText) {
        if (e->shadow == shadow) {
            e->refs.fetch_add(1, std::memory_order_relaxed);
            entry_ = e;
            return;
        }
    }
    auto* e = new Entry;
    e->text = first ? first->text : text;
    e->shadow = shadow == e->text ? e->text : shadow;
    e->nextWithText = first;
    first = e;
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
    auto it = t.byText.find(e->text);
    Entry** link = &it.value();
    while (*link != e)
        link = &(*link)->nextWithText;
    *link = e->nextWithText;
    if (!it.value())
        t.byText.erase(it);
    delete e;
}

int SharedName::entryCount() {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    int count = 0;
    for (const Entry* first : std::as_const(t.byText))
        for (const Entry* e = first; e; e = e->nextWithText)
            ++count;
    return count;
}

} // namespace velmor
