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
