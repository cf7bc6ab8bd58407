#pragma once

#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

// Hands an address to the system's default handler (never waits on it).
class ExternalOpener : public Service {
public:
    virtual Status open_url(const std::string& url) = 0;
};

}  // namespace orvane
