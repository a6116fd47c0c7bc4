/*
 * Packs a track's title, file name and optional shadow and identifier into one malloc'd block that
 * starts with an atomic holder count, and hands the texts back as PackedText views into that
 * block. The constructor sizes the block, picks one byte per character unless any text goes beyond
 * Latin-1, and writes the header and then each text in turn. Copies add a holder, and release
 * frees the block when the last holder leaves. The accessors find each text from the sizes in the
 * header; the rare texts are reached by skipping over their 4-byte size prefixes.
 */
#include "library/packed_texts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velmor {

namespace {

// The flags share a word with the title's size.
constexpr std::uint32_t kWide = 1u << 31;
constexpr std::uint32_t kKeepsShadow = 1u << 30;
constexpr std::uint32_t kHasGuid = 1u << 29;
// The title's size uses the 29 low bits, since kHasGuid - 1 sets bits 0 to 28, so it can be at
// most 536,870,911.
constexpr std::uint32_t kSizeBits = kHasGuid - 1;

// Reported as the title of an object with no block, as three Latin-1 bytes without the terminator.
constexpr char kNewTitle[] = "...";

// Lowers ASCII A to Z only: 'Q' (0x51) plus 0x20 gives 'q'. Accented letters stay as they are.
inline char16_t lowered(char16_t u) {
    return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

// Either side may be bytes or UTF-16 units. Both are widened to char16_t, and a Latin-1 byte has
// the same value as its code point, so a narrow text and a wide text compare the same way.
template <class A, class B>
int compareUnits(const A* a, qsizetype na, bool lowerA, const B* b, qsizetype nb, bool lowerB) {
    const qsizetype n = na < nb ? na : nb;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = lowerA ? lowered(char16_t(a[i])) : char16_t(a[i]);
        const char16_t y = lowerB ? lowered(char16_t(b[i])) : char16_t(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // On a common prefix the longer text is greater: na = 5 and nb = 3 give 1 - 0 = 1.
    return (na > nb) - (na < nb);
}

// compareWith settles a's width and comparePacked settles b's, which gives four instantiations.
template <class B>
int compareWith(PackedText a, bool lowerA, const B* b, qsizetype nb, bool lowerB) {
    if (a.wide)
        return compareUnits(static_cast<const char16_t*>(a.data), a.size, lowerA, b, nb, lowerB);
    return compareUnits(static_cast<const unsigned char*>(a.data), a.size, lowerA, b, nb, lowerB);
}

// A single unit above 0xFF in any text makes the whole block wide.
bool fitsLatin1(QStringView text) {
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

// Laid out as this header, then the title's and the name's characters, then for each rare text
// present its size (4 bytes, unaligned) and its characters. The header's size is even, so UTF-16
// characters stay aligned.
struct PackedTexts::Block {
    // Starts at 1 for the object that builds the block.
    std::atomic<std::uint32_t> holders;
    std::uint32_t flags; // and the title's size in the low bits
    std::uint32_t nameSize;

    std::uint32_t titleSize() const { return flags & kSizeBits; }

    const unsigned char* characters() const {
        return reinterpret_cast<const unsigned char*>(this) + sizeof(Block);
    }
    size_t unitBytes() const { return (flags & kWide) ? 2 : 1; }
    // The rare text after the title and name: the first (shadow or identifier, whichever is
    // kept) when second is false.
    PackedText rare(bool second) const {
        // Example: in a wide block with a 4-unit title and a 6-unit name, the first rare text
        // starts 20 bytes after the header.
        const unsigned char* at = characters() + (titleSize() + nameSize) * unitBytes();
        std::uint32_t size = 0;
        // Copied with memcpy because in a narrow block the size prefix may sit at an odd,
        // unaligned offset.
        std::memcpy(&size, at, sizeof size);
        if (second) {
            // The second rare text follows the first text's size prefix and its characters.
            at += sizeof size + size * unitBytes();
            std::memcpy(&size, at, sizeof size);
        }
        return {at + sizeof size, qsizetype(size), (flags & kWide) != 0};
    }
};
static_assert(sizeof(PackedTexts::Block) == 12);

QString PackedText::toString() const {
    if (wide)
        return QString(static_cast<const QChar*>(data), size);
    return QString::fromLatin1(static_cast<const char*>(data), size);
}

char16_t* PackedText::copyUnits(char16_t* to, bool lowerIt) const {
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = wide ? static_cast<const char16_t*>(data)[i]
                                : char16_t(static_cast<const unsigned char*>(data)[i]);
        *to++ = lowerIt ? lowered(u) : u;
    }
    return to;
}

int comparePacked(PackedText a, bool lowerA, PackedText b, bool lowerB) {
    if (b.wide)
        return compareWith(a, lowerA, static_cast<const char16_t*>(b.data), b.size, lowerB);
    return compareWith(a, lowerA, static_cast<const unsigned char*>(b.data), b.size, lowerB);
}

int comparePacked(PackedText a, bool lowerA, QStringView b, bool lowerB) {
    return compareWith(a, lowerA, b.utf16(), b.size(), lowerB);
}

PackedTexts::PackedTexts(QStringView title, QStringView name, std::optional<QStringView> shadow,
                         QStringView guid) {
    // A title beyond 500 million characters (a gigabyte) is cut there.
    title.truncate(std::min<qsizetype>(title.size(), kSizeBits));
    // When a shadow is present but empty it is still stored, with size 0. An empty guid is not
    // stored at all.
    const QStringView rare[] = {shadow.value_or(QStringView()), guid};
    const bool present[] = {shadow.has_value(), !guid.isEmpty()};
    const bool wide =
        !fitsLatin1(title) || !fitsLatin1(name) || !fitsLatin1(rare[0]) || !fitsLatin1(rare[1]);
    const size_t unit = wide ? 2 : 1;
    // Example: narrow title "Abc" and name "x.mp3" with no rare texts need 12 + 8 = 20 bytes; a
    // 10-character guid adds 4 + 10 more.
    size_t bytes = sizeof(Block) + size_t(title.size() + name.size()) * unit;
    for (int i = 0; i < 2; ++i)
        if (present[i])
            bytes += sizeof(std::uint32_t) + size_t(rare[i].size()) * unit;
    void* memory = std::malloc(bytes);
    if (!memory)
        throw std::bad_alloc();
    // Placement new into the malloc'd memory; release pairs it with ~Block and free.
    block_ = new (memory) Block{{1},
                                std::uint32_t(title.size()) | (wide ? kWide : 0) |
                                    (present[0] ? kKeepsShadow : 0) | (present[1] ? kHasGuid : 0),
                                std::uint32_t(name.size())};
    unsigned char* to = reinterpret_cast<unsigned char*>(block_) + sizeof(Block);
    const auto put = [&](QStringView text) {
        if (wide) {
            if (!text.isEmpty()) // a null text has no characters to copy from
                std::memcpy(to, text.utf16(), size_t(text.size()) * 2);
            to += size_t(text.size()) * 2;
            return;
        }
        // Each unit fits in a byte here, because fitsLatin1 has already passed every text.
        for (QChar c : text)
            *to++ = static_cast<unsigned char>(c.unicode());
    };
    put(title);
    put(name);
    for (int i = 0; i < 2; ++i) {
        if (!present[i])
            continue;
        const auto size = std::uint32_t(rare[i].size());
        std::memcpy(to, &size, sizeof size);
        to += sizeof size;
        put(rare[i]);
    }
}

PackedTexts::PackedTexts(const PackedTexts& other) noexcept : block_(other.block_) {
    if (block_)
        block_->holders.fetch_add(1, std::memory_order_relaxed);
}

PackedTexts& PackedTexts::operator=(const PackedTexts& other) noexcept {
    Block* const block = other.block_; // other may be this very object
    if (block)
        block->holders.fetch_add(1, std::memory_order_relaxed);
    // Adding the holder before release means that self-assignment never drops the count to zero.
    release();
    block_ = block;
    return *this;
}

PackedTexts& PackedTexts::operator=(PackedTexts&& other) noexcept {
    // A self-move would otherwise release the block and then keep the freed pointer.
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void PackedTexts::release() noexcept {
    // The last holder frees it; acquire so every use by other holders happens before.
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        std::free(block_);
    }
    block_ = nullptr;
}

PackedText PackedTexts::title() const {
    if (!block_)
        return {kNewTitle, qsizetype(sizeof kNewTitle - 1), false};
    return {block_->characters(), qsizetype(block_->titleSize()), (block_->flags & kWide) != 0};
}

PackedText PackedTexts::name() const {
    if (!block_)
        return {};
    return {block_->characters() + block_->titleSize() * block_->unitBytes(),
            qsizetype(block_->nameSize), (block_->flags & kWide) != 0};
}

bool PackedTexts::keepsShadow() const {
    // With no block this is true, which matches a new track whose shadow is kept and empty.
    return !block_ || (block_->flags & kKeepsShadow);
}

PackedText PackedTexts::shadow() const {
    if (!block_ || !(block_->flags & kKeepsShadow))
        return {};
    return block_->rare(false);
}

PackedText PackedTexts::guid() const {
    if (!block_ || !(block_->flags & kHasGuid))
        return {};
    // The guid is the second rare text only when a kept shadow comes before it.
    return block_->rare((block_->flags & kKeepsShadow) != 0);
}

} // namespace velmor
