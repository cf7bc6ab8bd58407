/*
 * Tries to load a shared object and look up one symbol in it, turning either failure into an error
 * status.
 */
#include "platform/start_check.hpp"

#include <dlfcn.h>

namespace orvane {

Status check_module_loads(const std::string& file, const char* entry) {
    void* module = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        // The loader's message names the file.
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + (why ? why : file.c_str()));
    }
    ::dlerror();
    if (!::dlsym(module, entry)) return fail(file + " does not define " + entry);
    return ok();
}

}  // namespace orvane
