#pragma once

#include <vdr/util/feature.hpp>

#include <string>

namespace vdr::style::test {

// Compact JSON text of a generic value, for readable expectations.
std::string stringify(const FeatureValue& value);

}  // namespace vdr::style::test
