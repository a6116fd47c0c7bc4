// Made-up names for generated libraries: words (now and then beyond ASCII, as tags from all over
// the world carry them) drawn from a seeded generator, so a given seed always gives the same
// library. Benchmarks only; one thread per generator.
#pragma once

#include <QString>

#include <array>
#include <random>

namespace velmor::bench {

const std::array kWords = {
    "love",     "night",   "river",    "golden",   "heart",   "summer",  "broken",  "dream",
    "city",     "light",   "shadow",   "fire",     "rain",    "blue",    "morning", "road",
    "home",     "stone",   "wild",     "silver",   "dancing", "ocean",   "winter",  "echo",
    "electric", "garden",  "midnight", "paper",    "velvet",  "thunder", "glass",   "honey",
    "lonely",   "secret",  "sweet",    "distant",  "island",  "mirror",  "falling", "again",
    "forever",  "tonight", "little",   "northern", "radio",   "train",   "window",  "wonder",
    "yellow",   "zero"};
const std::array kForeignWords = {"café",  "über",       "straße", "niño", "señor",
                                  "østen", "düsseldorf", "東京",   "мир",  "ça"};

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

    // Words until the text is about length characters long.
    QString words(int length, bool foreignAllowed) {
        QString text;
        while (text.size() < length) {
            if (!text.isEmpty())
                text += u' ';
            QString word = foreignAllowed && between(0, 19) == 0
                               ? QString::fromUtf8(kForeignWords[size_t(between(0, 9))])
                               : QString::fromLatin1(kWords[size_t(between(0, 49))]);
            if (text.isEmpty() || between(0, 2) == 0)
                word[0] = word[0].toUpper();
            text += word;
        }
        return text;
    }

private:
    std::mt19937 random_;
};

} // namespace velmor::bench
