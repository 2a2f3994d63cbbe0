/*
 * Reads a file below VELDRA_FIXTURES/text unchanged, byte for byte; a file that cannot be opened
 * gives an empty string.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vdr::test {

inline std::string textFixture(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/text/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vdr::test
