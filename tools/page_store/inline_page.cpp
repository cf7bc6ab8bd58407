/*
 * Validates a stored HTML page by scanning its raw text, not by parsing it. `tag_starts` locates
 * candidate tags case-insensitively. `checked_inline_script` then requires one attribute-free
 * `<script>` and one `<style>` carrying the nonce placeholder, and returns the script body. Only
 * the scanned text is lowercased, so every prefix passed to these helpers must already be
 * lowercase.
 */
#include "inline_page.hpp"

#include <vector>

namespace orvane {
namespace {

// Folds only the ASCII letters A to Z; every other byte is returned unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    // Callers pass only `at < text.size()`, so this subtraction cannot wrap around.
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

// Start offsets of the tags "<name" followed by white space, "/" or ">".
std::vector<std::size_t> tag_starts(std::string_view html, std::string_view open) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < html.size(); ++at) {
        if (html[at] != '<' || !starts_with_nocase(html, at, open)) continue;
        const std::size_t after = at + open.size();
        // A tag name at the very end of the text, with nothing after it, is not counted.
        if (after >= html.size()) continue;
        const char c = html[after];
        // The next byte must end the name. So "<scripts>" or "<script-x>" are not counted as
        // script tags, while "<SCRIPT>" and "<script src=x>" are.
        if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') starts.push_back(at);
    }
    return starts;
}

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (starts_with_nocase(text, at, needle)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

Result<std::string> checked_inline_script(std::string_view html, std::string_view style_nonce_placeholder) {
    const std::vector<std::size_t> scripts = tag_starts(html, "<script");
    if (scripts.size() != 1) {
        return fail("expected exactly one script element, found " + std::to_string(scripts.size()));
    }
    const std::size_t open = scripts.front();
    // Any script tag counted above but carrying attributes, such as "<script src=x>", is refused
    // here.
    if (!starts_with_nocase(html, open, "<script>")) return fail("the inline script must have no attributes");
    const std::size_t text_start = open + std::string_view("<script>").size();
    // The body ends at the first "</script" in any case, so the returned text can never contain
    // that sequence.
    const std::size_t close = find_nocase(html, "</script", text_start);
    if (close == std::string_view::npos) return fail("the inline script is not closed");
    const std::string_view script = html.substr(text_start, close - text_start);
    if (script.find('\r') != std::string_view::npos) return fail("the inline script contains a carriage return");

    const std::vector<std::size_t> styles = tag_starts(html, "<style");
    if (styles.size() != 1) {
        return fail("expected exactly one style element, found " + std::to_string(styles.size()));
    }
    const std::size_t style_end = html.find('>', styles.front());
    if (style_end == std::string_view::npos) return fail("the style element's tag is not closed");
    // `style_tag` stops before the first '>', so the nonce must appear before that byte.
    const std::string_view style_tag = html.substr(styles.front(), style_end - styles.front());
    const std::string p(style_nonce_placeholder);
    // The attribute name and placeholder must match exactly, in lowercase, with either double or
    // single quotes. For example, NONCE="…" is not found.
    if (style_tag.find("nonce=\"" + p + "\"") == std::string_view::npos &&
        style_tag.find("nonce='" + p + "'") == std::string_view::npos) {
        return fail("the style element must carry nonce=\"" + p + "\"");
    }
    // The closing tag is searched for only after the opening tag's '>'.
    if (find_nocase(html, "</style", style_end) == std::string_view::npos) return fail("the style element is not closed");
    return std::string(script);
}

}  // namespace orvane
