#pragma once

#include <map>
#include <memory>
#include <string>

namespace vdr::style {

class Expression;

using BindingMap = std::map<std::string, std::shared_ptr<Expression>>;

// One link of the chain of let bindings visible while an expression is parsed.
struct VariableScope {
    VariableScope(const BindingMap* bindings_, std::shared_ptr<VariableScope> parent_)
        : bindings(bindings_), parent(std::move(parent_)) {}

    // The nearest binding of the name, or null.
    std::shared_ptr<Expression> get(const std::string& name) const {
        for (const VariableScope* scope = this; scope; scope = scope->parent.get()) {
            if (auto it = scope->bindings->find(name); it != scope->bindings->end())
                return it->second;
        }
        return nullptr;
    }

    const BindingMap* bindings;
    std::shared_ptr<VariableScope> parent;
};

}  // namespace vdr::style
