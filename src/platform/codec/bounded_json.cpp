/*
 * Parses JSON through nlohmann's SAX interface, passing every event to the library's own tree
 * builder while counting open arrays and objects. Opening one level beyond the bound sets a flag
 * and returns false, which stops the parse at once. parse_bounded_json then reads that flag to
 * tell a too-deep value from malformed text.
 */
#include "platform/codec/bounded_json.hpp"

#include <string>

namespace orvane {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's own tree builder, stopped at the first level too deep.
class DepthBoundedSax {
public:
    // The false turns off exceptions in the tree builder, so a parse error marks the root
    // discarded instead of throwing.
    DepthBoundedSax(Json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }

    bool too_deep() const { return too_deep_; }

private:
    bool enter() {
        // With max_depth 2, "[[1]]" passes but "[[[1]]]" stops at its third opening bracket; the
        // counter stays raised, which is harmless because the parse ends there.
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }

    DomParser dom_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

Result<Json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
    Json root;
    DepthBoundedSax sax(root, max_depth);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    // Checked before `parsed`, since a parse stopped for depth also reports failure.
    if (sax.too_deep()) return fail("nested deeper than " + std::to_string(max_depth) + " levels");
    if (!parsed || root.is_discarded()) return fail("not valid JSON");
    return root;
}

}  // namespace orvane
