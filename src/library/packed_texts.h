// PackedTexts, the texts a track has of its own in one block; any thread (a block never changes
// once made, and its count of holders is atomic).
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velmor {

// One text inside a block: one byte per character (Latin-1) or UTF-16 code units.
struct PackedText {
    const void* data = nullptr;
    qsizetype size = 0;
    bool wide = false;

    QString toString() const;
    // Writes the size code units, A to Z lowered when lowered is set; returns the end.
    char16_t* copyUnits(char16_t* to, bool lowered) const;
};

// Three-way compares (-1, 0, 1) by UTF-16 code unit value, the shorter first on a common prefix;
// each side A to Z lowered on the fly when asked. They allocate nothing.
int comparePacked(PackedText a, bool lowerA, PackedText b, bool lowerB);
int comparePacked(PackedText a, bool lowerA, QStringView b, bool lowerB);

// A library holds one title and one file name per track, mostly short and within Latin-1: as two
// QStrings they cost two heap blocks with a header each and two bytes per character. Here they
// share one block, at one byte per character unless some character of the block is beyond 255
// (then every text of the block is UTF-16, so each text keeps its UTF-16 order either way). The
// rare texts (a title shadow that is not the title lowered, an identifier) are kept only when
// present. Copies share the block.
class PackedTexts {
public:
    // The texts of a new track: the title "...", its shadow kept and empty, no name, no identifier.
    PackedTexts() = default;
    // shadow: the title's shadow when it is not the title A to Z lowered; none when it is.
    PackedTexts(QStringView title, QStringView name, std::optional<QStringView> shadow,
                QStringView guid);
    PackedTexts(const PackedTexts& other) noexcept;
    PackedTexts(PackedTexts&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    PackedTexts& operator=(const PackedTexts& other) noexcept;
    PackedTexts& operator=(PackedTexts&& other) noexcept;
    ~PackedTexts() { release(); }

    PackedText title() const;
    PackedText name() const;
    bool keepsShadow() const;
    PackedText shadow() const; // empty when not kept
    PackedText guid() const;
    // The block's address, for a prefetch ahead of a walk over many tracks; may be null.
    const void* address() const { return block_; }

    struct Block;

private:
    void release() noexcept;

    Block* block_ = nullptr;
};

} // namespace velmor
