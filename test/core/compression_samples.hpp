#pragma once

#include <random>
#include <string>

namespace vdr::test {

// Bytes no encoder makes shorter, the same for the same seed.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

}  // namespace vdr::test
