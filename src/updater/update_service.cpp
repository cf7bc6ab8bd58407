#include "updater/update_service.hpp"

#include "platform/services/private_dir.hpp"
#include "platform/url/url.hpp"
#include "updater/component/loaded_http_transport.hpp"
#include "updater/install/command_line.hpp"
#include "updater/install/package_installer.hpp"

namespace orvane {

UpdateService::UpdateService(std::shared_ptr<HttpTransport> transport, std::string installer_command)
    : transport_(std::move(transport)), installer_command_(std::move(installer_command)) {}

bool endpoints_are_loopback_http(const std::vector<std::string>& endpoints) {
    if (endpoints.empty()) return false;
    for (const auto& e : endpoints) {
        auto url = Url::parse(e);
        if (!url || url->scheme() != "http") return false;
        std::string_view host = url->host();
        // A parsed IPv4 host is dotted decimal; "127.example" is a domain.
        bool ipv4_loopback = host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
        if (host != "localhost" && host != "[::1]" && !ipv4_loopback) return false;
    }
    return true;
}

Result<UpdateClient> UpdateService::build_client(const AppHandle& app) const {
    const auto& config = app.context().settings.updater;
    if (!config) return fail("the configuration has no \"updater\" settings");

    UpdateClientSettings settings;
    settings.endpoints = config->endpoints;
    settings.pubkey = config->pubkey;
    settings.current_version = app.context().package_info.version;
    settings.allow_plain_http_endpoints_for_tests = endpoints_are_loopback_http(config->endpoints);
    // A command line that cannot be split leaves no installer: installing then
    // fails with its own message while checks and downloads go on.
    if (auto installer = split_command_line(installer_command_)) settings.installer_command = std::move(*installer);
    settings.install_temp_parent = private_runtime_dir(app.context().identifier);
    auto transport = transport_ ? transport_ : std::make_shared<LoadedHttpTransport>();
    return UpdateClient::create(std::move(settings), std::move(transport));
}

Status UpdateService::setup(AppHandle& app) {
    // The same settings every check reads later: a broken configuration fails
    // start-up rather than every check.
    auto client = build_client(app);
    if (!client) return std::unexpected(client.error());
    client_.emplace(std::move(*client));
    // What a run that was killed, or replaced by a restart, left behind.
    if (auto dir = private_runtime_dir(app.context().identifier)) remove_stale_package_folders(*dir);
    return {};
}

void UpdateService::on_exit(AppHandle&) { remove_package_folders_of_this_run(); }

Status UpdateService::install(const UpdateDescriptor& update, std::span<const std::uint8_t> package) const {
    if (!client_) return fail(std::string(kInstallerMissingError));
    return client_->install(update, package);
}

}  // namespace orvane
