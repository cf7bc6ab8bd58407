// url_probe: reads lines from standard input and prints, one JSON object per
// line, what the URL parser (or, with --form, the form decoder) makes of them.
//
//   url_probe          each line is INPUT or BASE<TAB>INPUT (split at the first
//                      tab); prints href, protocol, username, password, host,
//                      hostname, port, pathname, search, hash, origin as a
//                      browser's URL object gives them, or {"failure":true}
//   url_probe --form   each line is a query string; prints
//                      {"pairs":[[name,value],...],"serialized":"..."}

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void add_field(std::string& out, std::string_view name, std::string_view value, bool& first) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value);
}

std::string describe_url(std::string_view line) {
    const std::size_t tab = line.find('\t');
    std::optional<orvane::Url> url;
    if (tab == std::string_view::npos) {
        url = orvane::Url::parse(line);
    } else {
        url = orvane::Url::parse(line.substr(tab + 1), line.substr(0, tab));
    }
    if (!url) return R"({"failure":true})";
    std::string out = "{";
    bool first = true;
    add_field(out, "href", url->href(), first);
    add_field(out, "protocol", url->protocol(), first);
    add_field(out, "username", url->username(), first);
    add_field(out, "password", url->password(), first);
    add_field(out, "host", url->host_port(), first);
    add_field(out, "hostname", url->host(), first);
    add_field(out, "port", url->port_text(), first);
    add_field(out, "pathname", url->pathname(), first);
    add_field(out, "search", url->search(), first);
    add_field(out, "hash", url->hash(), first);
    add_field(out, "origin", url->origin(), first);
    out.push_back('}');
    return out;
}

std::string describe_form(std::string_view line) {
    const std::vector<orvane::FormPair> pairs = orvane::form_urlencoded_parse(line);
    std::string out = R"({"pairs":[)";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('[');
        append_json_string(out, pairs[i].first);
        out.push_back(',');
        append_json_string(out, pairs[i].second);
        out.push_back(']');
    }
    out += R"(],"serialized":)";
    append_json_string(out, orvane::form_urlencoded_serialize(pairs));
    out.push_back('}');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool form = argc > 1 && std::string_view(argv[1]) == "--form";
    if (argc > 2 || (argc == 2 && !form)) {
        std::fprintf(stderr, "usage: url_probe [--form] < lines\n");
        return 2;
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        out = form ? describe_form(line) : describe_url(line);
        out.push_back('\n');
        std::cout << out;
    }
    std::cout.flush();
    return 0;
}
