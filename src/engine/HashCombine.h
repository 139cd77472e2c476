#pragma once
// Order-sensitive combination of hash values for the engine's value types.

#include <cstddef>
#include <functional>

namespace tavrin {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace tavrin
