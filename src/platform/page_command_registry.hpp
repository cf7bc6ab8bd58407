#pragma once

// Every command a page can call, by name. The core owns one registry and
// fills it when the application is built: first the platform's commands
// (platform_page_commands.cpp), then the program's (AppBuilder::add_page_commands).
//
// Adding a command is one line in its owner's list:
//     commands.add("my_command", &my_command);   // void my_command(CommandInvocation&)
// and a grant for it in capabilities/ (a registered command that no capability
// grants fails the registry test). A platform command ("plugin:...") that is
// not registered is answered "not available"; any other unknown name "not found".

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class CommandInvocation;

// Answers the invocation, now or later (from a task); it answers exactly once.
using PageCommand = std::function<void(CommandInvocation&)>;

class PageCommandRegistry {
public:
    // A name registered twice is a fault of the program: throws std::logic_error.
    void add(std::string name, PageCommand handler);
    // Runs the command the invocation names: false, and the invocation
    // untouched, when no command has that exact name.
    bool dispatch(CommandInvocation& invocation) const;
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    void clear() { commands_.clear(); }

private:
    std::map<std::string, PageCommand, std::less<>> commands_;
};

// The commands the platform layer itself answers (window, notifications, opener).
void add_platform_page_commands(PageCommandRegistry& commands);

}  // namespace orvane
