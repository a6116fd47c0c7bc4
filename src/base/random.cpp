/*
 * Holds one generator, seeded from the clock on first use; SeedRandomGenerator resets it and
 * RandomBelow draws from it.
 */
#include "base/random.h"

#include <chrono>

namespace velmor {

std::mt19937& RandomGenerator() {
    static std::mt19937 generator(
        static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return generator;
}

void SeedRandomGenerator(std::uint32_t seed) {
    RandomGenerator().seed(seed);
}

int RandomBelow(int upperExclusive) {
    // Guards the distribution, whose range 0 to upperExclusive - 1 would otherwise be empty.
    if (upperExclusive <= 0)
        return 0;
    return std::uniform_int_distribution<int>(0, upperExclusive - 1)(RandomGenerator());
}

} // namespace velmor
