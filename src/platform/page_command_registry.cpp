/*
 * Keeps page commands in a name-ordered map with transparent comparison, so dispatch and contains
 * look names up by string_view without building a string, and names() lists them sorted.
 */
#include "platform/page_command_registry.hpp"

#include <stdexcept>

#include "platform/command_bridge.hpp"

namespace orvane {

void PageCommandRegistry::add(std::string name, PageCommand handler) {
    // Checked first because emplace would otherwise keep the first handler without a word.
    if (commands_.contains(name)) throw std::logic_error("page command registered twice: " + name);
    commands_.emplace(std::move(name), std::move(handler));
}

bool PageCommandRegistry::dispatch(CommandInvocation& invocation) const {
    auto it = commands_.find(invocation.command());
    if (it == commands_.end()) return false;
    it->second(invocation);
    return true;
}

bool PageCommandRegistry::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> PageCommandRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

}  // namespace orvane
