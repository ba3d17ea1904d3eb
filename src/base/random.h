// The program's one pseudo-random generator, MT19937 with its 2002 initialisation, and the draws
// made from it. Unseeded it behaves as if seeded with 5489. Main thread only; nothing is locked.
#pragma once

#include <cstdint>

void init_genrand(uint32_t s);
void init_by_array(const uint32_t* key, uint32_t length);

uint32_t genrand_int32();  // the next tempered word
uint32_t genrand_int31();  // the next word >> 1
double genrand_real1();    // [0, 1], both ends possible: the common draw
double genrand_real2();    // [0, 1)
double genrand_real3();    // (0, 1)
double genrand_res53();    // [0, 1) with 53-bit resolution

// A round starts the generator again from a seed of its own, so that the round plays the same
// from its seed whatever the process did before it (a bug report's round replays from the seed in
// its log). The seed is the one last asked for with SetRoundSeed, taken once; otherwise a draw of
// the generator as it stands. Logs and returns the seed.
uint32_t StartRoundGenerator();
void SetRoundSeed(uint32_t seed);
