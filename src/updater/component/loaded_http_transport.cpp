/*
 * Loads the HTTP module on an object's first get, creates the transport through the module's
 * exported factory, and forwards every request to it.
 */
#include "updater/component/loaded_http_transport.hpp"

#include <dlfcn.h>

#include <string>

namespace orvane {

HttpResult LoadedHttpTransport::get(const HttpRequest& request) {
    // call_once runs the load once, even under concurrent first calls; a failed load is never
    // retried, so each later get returns the same setup failure.
    std::call_once(once_, [this] {
        // Never unloaded: the module's objects live as long as the process.
        void* module = ::dlopen(kHttpModuleName, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            load_error_ = std::string("HTTP module unavailable: ") + (why ? why : kHttpModuleName);
            return;
        }
        auto* create = reinterpret_cast<decltype(&orvane_create_http_transport)>(
            ::dlsym(module, "orvane_create_http_transport"));
        HttpTransport* transport = create ? create(settings_) : nullptr;
        if (!transport) {
            load_error_ = "HTTP module unavailable: no transport";
            return;
        }
        inner_.reset(transport);
    });
    // A failed load leaves inner_ empty.
    if (!inner_) return std::unexpected(HttpFailure{HttpFailureStage::setup, load_error_});
    return inner_->get(request);
}

}  // namespace orvane
