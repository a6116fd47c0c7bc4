// SharedName, a text with its lower-case shadow held once for every track that carries the same
// pair; any thread (the table is process-wide and locked, a handle is owned by whoever holds it).
#pragma once

#include <QString>

#include <atomic>

namespace velmor {

// A library of 100,000 tracks carries a few thousand distinct artists, albums, genres and art
// paths: each track holds a handle (one pointer) to a shared entry instead of its own texts.
// Entries are counted and freed with their last handle, so a library that changes does not keep
// names nobody uses. Two pairs with the same text but different shadows are different entries:
// the shadow is whatever its setter stored.
class SharedName {
public:
    // The empty text with the empty shadow.
    SharedName() = default;
    // The entry for this pair. A shadow equal to the text shares its characters.
    SharedName(const QString& text, const QString& shadow);
    SharedName(const SharedName& other) noexcept;
    SharedName(SharedName&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    SharedName& operator=(const SharedName& other) noexcept;
    SharedName& operator=(SharedName&& other) noexcept;
    ~SharedName() { release(); }

    const QString& text() const;
    const QString& shadow() const;
    // The same pair with another text or another shadow.
    SharedName withText(const QString& text) const { return SharedName(text, shadow()); }
    SharedName withShadow(const QString& shadow) const { return SharedName(text(), shadow); }

    // The number of distinct pairs held now (for tests and measurements).
    static int entryCount();

    struct Entry;

private:
    void release() noexcept;

    Entry* entry_ = nullptr;
};

} // namespace velmor
