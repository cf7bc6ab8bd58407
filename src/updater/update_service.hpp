#pragma once

// The update component as the shell registers it: it reads its endpoints and
// key from the configuration ("updater") when the application is built, and
// hands out the client that the update checks use.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/app_shell.hpp"
#include "updater/component/update_client.hpp"

namespace orvane {

class UpdateService : public Service {
public:
    // `installer_command`: the build's installer command line, to which the
    // package file's path is added (see split_command_line).
    explicit UpdateService(std::shared_ptr<HttpTransport> transport = nullptr, std::string installer_command = {});

    // Fails (and so does building the application) when the configuration has
    // no valid "updater" value or names an endpoint that is not https.
    Status setup(AppHandle& app) override;
    // Removes this run's package folder (see remove_package_folders_of_this_run).
    void on_exit(AppHandle& app) override;

    // Null before setup.
    const UpdateClient* client() const { return client_ ? &*client_ : nullptr; }

    // A new client built from the application's configuration, as every
    // update check makes one for itself.
    Result<UpdateClient> build_client(const AppHandle& app) const;

    // The component's install operation (UpdateClient::install); fails when
    // the service was not set up. Blocks while the installer runs.
    virtual Status install(const UpdateDescriptor& update, std::span<const std::uint8_t> package) const;

private:
    std::shared_ptr<HttpTransport> transport_;
    std::string installer_command_;
    std::optional<UpdateClient> client_;
};

// True when every endpoint is plain http on a loopback host: the test builds
// that talk to a local server. Such an address never leaves the machine.
bool endpoints_are_loopback_http(const std::vector<std::string>& endpoints);

}  // namespace orvane
