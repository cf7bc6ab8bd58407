#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/page_store.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

// The local-page protocol's answers: a page from the store, with a fresh
// nonce for every nonce placeholder and the policy completed for this page
// and this response alone.
class LocalPageServer final : public LocalPageSource {
public:
    using NonceSource = std::uint64_t (*)();

    // `nonce_source` is the system's random source outside tests.
    LocalPageServer(PageStore store, std::string csp, NonceSource nonce_source = nullptr);

    // A path the store does not hold is tried with ".html" appended, then with
    // "/index.html" appended, then as "/index.html"; nothing when none serves.
    std::optional<LocalPageResponse> serve(std::string_view path_and_query) const override;

private:
    PageStore store_;
    std::string csp_;
    NonceSource nonce_source_;
};

}  // namespace orvane
