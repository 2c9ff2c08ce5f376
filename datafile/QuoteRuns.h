#pragma once
// The quoted runs of 64 bytes from the bit mask of their quotes, for the reader's block masks and the
// field-8 rule's marks of a line.

#include <cstdint>

// Bit i is the parity of the quotes at bits 0 to i: set from an opening quote up to its closing one.
inline std::uint64_t RunsOf(std::uint64_t quotes) {
    for (unsigned shift = 1; shift < 64; shift *= 2)
        quotes ^= quotes << shift;
    return quotes;
}
