#pragma once

#include <vdr/style/expression/expression.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace vdr::style {

// The stops of a step or interpolate laid out flat, in ascending order, so
// that a search per evaluation walks one small array instead of tree nodes.
class StopIndex {
public:
    explicit StopIndex(const std::map<double, std::unique_ptr<Expression>>& stops) {
        inputs_.reserve(stops.size());
        outputs_.reserve(stops.size());
        for (const auto& [input, output] : stops) {
            inputs_.push_back(input);
            outputs_.push_back(output.get());
        }
    }

    std::size_t size() const { return inputs_.size(); }
    double input(std::size_t i) const { return inputs_[i]; }
    const Expression& output(std::size_t i) const { return *outputs_[i]; }

    // The index of the first stop above x, as upper_bound over the map. A few
    // stops are walked, which predicts better than halving; many are halved.
    std::size_t upperBound(double x) const {
        if (inputs_.size() > 8)
            return std::size_t(std::upper_bound(inputs_.begin(), inputs_.end(), x) - inputs_.begin());
        std::size_t i = 0;
        while (i < inputs_.size() && !(x < inputs_[i]))
            ++i;
        return i;
    }

private:
    std::vector<double> inputs_;
    std::vector<const Expression*> outputs_;
};

}  // namespace vdr::style
