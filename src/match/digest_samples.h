// What the content digest takes of the match's own coders: the bytes each of them makes of fixed
// samples. Two builds whose coders differ in what they write get different samples, so their
// digests differ and they refuse to pair, without anyone raising the wire-format number.
//
// The packets that need nothing but their arguments are coded from fixed values. Those whose
// bodies come from the world (the level choice, the cast, the situations' set-up and state, the
// marks, the flagged characters, the round events) are coded on a party built for the purpose:
// three characters of its own in an object list of its own, with net ids of their own, every
// situation and mission target set to fixed values, the content's first level as the level
// chosen, a room of fixed bounds and a timeline of fixed events. The world, the codec, the
// situations and the generator are left as they were found; the party's cast holds one character,
// so that its shuffle draws nothing.
//
// Only what the samples set is read, so the samples are the same at any moment of any process of
// one build with one content: no pointer, no time, no seed, no padding and no hash order goes in.
// A coder that comes to read something more of the world must have it set here as well.
#pragma once

#include <cstdint>
#include <vector>

namespace network {

// The samples one after another, each as its length (4 bytes, little-endian) and its bytes; a
// sample that needs a level is length 0 when no level is loaded.
std::vector<uint8_t> DigestSamples();

}  // namespace network
