// The process-wide random generator, seeded once from the clock; tests may seed it. Main thread.
#pragma once

#include <cstdint>
#include <random>

namespace velmor {

std::mt19937& RandomGenerator();
void SeedRandomGenerator(std::uint32_t seed);
// A number from 0 to upperExclusive - 1; 0 when upperExclusive is 0 or less.
int RandomBelow(int upperExclusive);

} // namespace velmor
