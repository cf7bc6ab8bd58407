#include "platform/services/configured_deep_link_router.hpp"

#include "platform/url/url.hpp"

namespace orvane {

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
    // Exactly the program path and one argument: a link followed by anything
    // else is not one the system handed us.
    if (args.size() != 2) return std::nullopt;
    auto url = Url::parse(args[1]);
    if (!url) return std::nullopt;
    for (const auto& scheme : schemes) {
        if (url->scheme() == scheme) return url->href();
    }
    return std::nullopt;
}

Status ConfiguredDeepLinkRouter::setup(AppHandle& app) {
    if (const auto& settings = app.context().settings.deep_link) schemes_ = settings->schemes;
    return ok();
}

void ConfiguredDeepLinkRouter::receive_second_launch(AppHandle& app, const std::vector<std::string>& args) {
    auto link = deep_link_from_args(args, schemes_);
    if (!link) return;
    app.events().emit(kEvent, nlohmann::json::array({*link}));
}

}  // namespace orvane
