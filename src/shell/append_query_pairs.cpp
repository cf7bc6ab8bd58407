/*
 * Rebuilds a URL with extra form-encoded query pairs: the existing pairs are parsed and the new
 * ones appended after them. The href is then cut back to before its query and fragment, and
 * everything is reassembled and re-parsed.
 */
#include "shell/append_query_pairs.hpp"

#include <string>
#include <vector>

namespace orvane {

Url append_query_pairs(const Url& url, std::span<const FormPair> pairs) {
    std::vector<FormPair> all;
    if (auto query = url.query()) all = form_urlencoded_parse(*query);
    all.insert(all.end(), pairs.begin(), pairs.end());

    const std::string& href = url.href();
    std::string hash = url.fragment() ? "#" + std::string(*url.fragment()) : std::string();
    std::string base = href.substr(0, href.size() - hash.size());
    if (auto query = url.query()) base.resize(base.size() - query->size() - 1);
    // Re-parsing a serialised URL with only its query changed cannot fail.
    return *Url::parse(base + "?" + form_urlencoded_serialize(all) + hash);
}

}  // namespace orvane
