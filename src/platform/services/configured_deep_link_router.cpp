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

Result<std::vector<std::string>> deep_link_schemes(const nlohmann::json& plugin_config) {
    if (!plugin_config.is_object()) return std::vector<std::string>{};
    auto it = plugin_config.find("deep-link");
    if (it == plugin_config.end()) return std::vector<std::string>{};
    const auto& value = *it;
    if (!value.is_object() || !value.contains("desktop") || !value["desktop"].is_object()) {
        return fail("deep-link configuration: expected an object with the key \"desktop\"");
    }
    const auto& desktop = value["desktop"];
    auto schemes = desktop.find("schemes");
    if (schemes == desktop.end() || !schemes->is_array()) {
        return fail("deep-link configuration: expected \"schemes\" to be an array");
    }
    std::vector<std::string> out;
    for (const auto& s : *schemes) {
        if (!s.is_string() || s.get_ref<const std::string&>().empty()) {
            return fail("deep-link configuration: every scheme must be a non-empty string");
        }
        out.push_back(s.get<std::string>());
    }
    return out;
}

Status ConfiguredDeepLinkRouter::setup(AppHandle& app) {
    auto schemes = deep_link_schemes(app.context().plugin_config);
    if (!schemes) return std::unexpected(schemes.error());
    schemes_ = std::move(*schemes);
    return ok();
}

void ConfiguredDeepLinkRouter::receive_second_launch(AppHandle& app, const std::vector<std::string>& args) {
    auto link = deep_link_from_args(args, schemes_);
    if (!link) return;
    app.events().emit(kEvent, nlohmann::json::array({*link}));
}

}  // namespace orvane
