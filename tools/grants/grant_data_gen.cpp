// Turns the permission manifests and capability declarations (JSON) into a C++
// source of constant tables, so the program assembles them at start-up without
// parsing any JSON.
//
// Usage:
//   orvane_grant_data_gen --output <file.cpp>
//                  --manifest <file.json>    one manifest object (repeatable)
//                  --manifests <file.json>   an array of manifest objects (repeatable)
//                  --capability <file.json>  one capability (repeatable; order kept)
//
// Manifest object: "key", "commands" (each gets "allow-" and "deny-" permissions
// with "_" written "-"), optional "permissions" (extra ones: "identifier",
// optional "commands" {"allow", "deny"}, optional "scope" {"allow", "deny"}),
// optional "default" (member references; absent means no default set).
// Capability object: "id", "windows", optional "webviews", "local",
// "remote" {"urls"}, "permissions".

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PermissionOut {
    std::string identifier;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::optional<std::vector<std::string>> scope_allow;  // JSON texts
    std::optional<std::vector<std::string>> scope_deny;
};

struct ManifestOut {
    std::string key;
    std::optional<std::vector<std::string>> default_members;
    std::vector<PermissionOut> permissions;
};

struct CapabilityOut {
    std::string id;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = false;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;
};

json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Fatal("cannot read " + path);
    try {
        return json::parse(in);
    } catch (const json::parse_error& e) {
        throw Fatal(path + ": " + e.what());
    }
}

void check_keys(const json& object, const std::set<std::string>& allowed, const std::string& where) {
    if (!object.is_object()) throw Fatal(where + ": expected an object");
    for (const auto& [k, v] : object.items()) {
        if (!allowed.contains(k)) throw Fatal(where + ": unknown key \"" + k + "\"");
    }
}

std::string text_of(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw Fatal(where + ": \"" + key + "\" must be a string");
    auto value = it->get<std::string>();
    if (value.empty()) throw Fatal(where + ": \"" + key + "\" is empty");
    return value;
}

std::vector<std::string> texts_of(const json& value, const std::string& where) {
    if (!value.is_array()) throw Fatal(where + ": expected an array of strings");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string() || item.get<std::string>().empty())
            throw Fatal(where + ": expected non-empty strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::string> optional_texts(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    return texts_of(*it, where + "." + key);
}

std::vector<std::string> json_texts(const json& value, const std::string& where) {
    if (!value.is_array()) throw Fatal(where + ": expected an array");
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(item.dump());
    return out;
}

std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

ManifestOut read_manifest(const json& object, const std::string& where_file) {
    check_keys(object, {"key", "commands", "permissions", "default"}, where_file);
    ManifestOut m;
    m.key = text_of(object, "key", where_file);
    const std::string where = where_file + " [" + m.key + "]";

    auto commands = object.contains("commands") ? texts_of(object["commands"], where + ".commands")
                                                : std::vector<std::string>{};
    std::set<std::string> seen_commands;
    for (const auto& command : commands) {
        if (!seen_commands.insert(command).second) throw Fatal(where + ": command " + command + " listed twice");
        m.permissions.push_back({"allow-" + dashed(command), {command}, {}, std::nullopt, std::nullopt});
        m.permissions.push_back({"deny-" + dashed(command), {}, {command}, std::nullopt, std::nullopt});
    }

    if (auto it = object.find("permissions"); it != object.end()) {
        if (!it->is_array()) throw Fatal(where + ".permissions: expected an array");
        for (const auto& p : *it) {
            check_keys(p, {"identifier", "commands", "scope"}, where + ".permissions");
            PermissionOut out;
            out.identifier = text_of(p, "identifier", where + ".permissions");
            const std::string pw = where + " permission " + out.identifier;
            if (auto c = p.find("commands"); c != p.end()) {
                check_keys(*c, {"allow", "deny"}, pw + ".commands");
                out.allowed = optional_texts(*c, "allow", pw);
                out.denied = optional_texts(*c, "deny", pw);
            }
            if (auto s = p.find("scope"); s != p.end()) {
                check_keys(*s, {"allow", "deny"}, pw + ".scope");
                if (s->contains("allow")) out.scope_allow = json_texts((*s)["allow"], pw + ".scope.allow");
                if (s->contains("deny")) out.scope_deny = json_texts((*s)["deny"], pw + ".scope.deny");
            }
            m.permissions.push_back(std::move(out));
        }
    }

    if (auto it = object.find("default"); it != object.end())
        m.default_members = texts_of(*it, where + ".default");

    // Identifier byte order, as the table keeps them.
    std::sort(m.permissions.begin(), m.permissions.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    for (std::size_t i = 1; i < m.permissions.size(); ++i) {
        if (m.permissions[i].identifier == m.permissions[i - 1].identifier)
            throw Fatal(where + ": permission " + m.permissions[i].identifier + " defined twice");
    }
    return m;
}

CapabilityOut read_capability(const json& object, const std::string& where) {
    check_keys(object, {"id", "windows", "webviews", "local", "remote", "permissions"}, where);
    CapabilityOut c;
    c.id = text_of(object, "id", where);
    if (!object.contains("windows")) throw Fatal(where + ": \"windows\" is missing");
    c.windows = texts_of(object["windows"], where + ".windows");
    c.webviews = optional_texts(object, "webviews", where);
    if (!object.contains("local") || !object["local"].is_boolean()) throw Fatal(where + ": \"local\" must be a boolean");
    c.local = object["local"].get<bool>();
    if (auto it = object.find("remote"); it != object.end()) {
        check_keys(*it, {"urls"}, where + ".remote");
        c.remote_urls = optional_texts(*it, "urls", where + ".remote");
    }
    if (!object.contains("permissions")) throw Fatal(where + ": \"permissions\" is missing");
    c.permissions = texts_of(object["permissions"], where + ".permissions");
    return c;
}

// A C++ string literal; octal escapes have a fixed width, so nothing that
// follows can extend them.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7f) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

class Writer {
public:
    // Emits a named array of string_views; returns its name (or an empty span).
    std::string texts(const std::vector<std::string>& items) {
        if (items.empty()) return "{}";
        const std::string name = numbered("t");
        body_ << "constexpr std::string_view " << name << "[] = {";
        for (std::size_t i = 0; i < items.size(); ++i) body_ << (i ? ", " : "") << literal(items[i]);
        body_ << "};\n";
        return name;
    }

    std::string emit(const std::vector<ManifestOut>& manifests, const std::vector<CapabilityOut>& capabilities) {
        std::vector<std::string> manifest_rows;
        for (const auto& m : manifests) {
            std::string rows;
            for (const auto& p : m.permissions) {
                rows += "    {" + literal(p.identifier) + ", " + texts(p.allowed) + ", " + texts(p.denied) + ", " +
                        (p.scope_allow ? "true" : "false") + ", " + texts(p.scope_allow.value_or(std::vector<std::string>{})) +
                        ", " + (p.scope_deny ? "true" : "false") + ", " +
                        texts(p.scope_deny.value_or(std::vector<std::string>{})) + "},\n";
            }
            std::string permissions_name = "{}";
            if (!m.permissions.empty()) {
                permissions_name = numbered("p");
                body_ << "constexpr CompiledPermission " << permissions_name << "[] = {\n" << rows << "};\n";
            }
            manifest_rows.push_back("    {" + literal(m.key) + ", " + (m.default_members ? "true" : "false") + ", " +
                                    texts(m.default_members.value_or(std::vector<std::string>{})) + ", " +
                                    permissions_name + "},\n");
        }
        body_ << "constexpr CompiledManifest manifest_rows[] = {\n";
        for (const auto& row : manifest_rows) body_ << row;
        body_ << "};\n";

        std::vector<std::string> capability_rows;
        for (const auto& c : capabilities) {
            capability_rows.push_back("    {" + literal(c.id) + ", " + texts(c.windows) + ", " + texts(c.webviews) +
                                      ", " + (c.local ? "true" : "false") + ", " + texts(c.remote_urls) + ", " +
                                      texts(c.permissions) + "},\n");
        }
        body_ << "constexpr CompiledCapability capability_rows[] = {\n";
        for (const auto& row : capability_rows) body_ << row;
        body_ << "};\n";

        std::ostringstream out;
        out << "// Generated by orvane_grant_data_gen from capabilities/. Do not edit.\n"
               "#include \"grants/capability_data.hpp\"\n"
               "#include \"grants/permission_manifest_data.hpp\"\n\n"
               "namespace orvane {\nnamespace {\n\n"
            << body_.str()
            << "\n}  // namespace\n\n"
               "std::span<const CompiledManifest> compiled_manifests() { return manifest_rows; }\n"
               "std::span<const CompiledCapability> compiled_capability_declarations() { return capability_rows; }\n\n"
               "}  // namespace orvane\n";
        return out.str();
    }

private:
    std::string numbered(const char* prefix) {
        std::string name = prefix;
        name.append(std::to_string(next_++));
        return name;
    }

    std::ostringstream body_;
    int next_ = 0;
};

int run(int argc, char** argv) {
    std::string output;
    std::vector<ManifestOut> manifests;
    std::vector<CapabilityOut> capabilities;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) throw Fatal("missing value after " + std::string(option));
        const std::string value = argv[++i];
        if (option == "--output") {
            output = value;
        } else if (option == "--manifest") {
            manifests.push_back(read_manifest(read_json(value), value));
        } else if (option == "--manifests") {
            const json all = read_json(value);
            if (!all.is_array()) throw Fatal(value + ": expected an array of manifests");
            for (const auto& m : all) manifests.push_back(read_manifest(m, value));
        } else if (option == "--capability") {
            capabilities.push_back(read_capability(read_json(value), value));
        } else {
            throw Fatal("unknown option " + std::string(option));
        }
    }
    if (output.empty()) throw Fatal("no --output given");

    std::sort(manifests.begin(), manifests.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < manifests.size(); ++i) {
        if (manifests[i].key == manifests[i - 1].key) throw Fatal("manifest " + manifests[i].key + " defined twice");
    }
    std::set<std::string> ids;
    for (const auto& c : capabilities) {
        if (!ids.insert(c.id).second) throw Fatal("capability " + c.id + " defined twice");
    }

    const std::string text = Writer{}.emit(manifests, capabilities);
    // Rewrite only on change, so an unchanged table does not rebuild its users.
    {
        std::ifstream old(output, std::ios::binary);
        std::stringstream current;
        current << old.rdbuf();
        if (old && current.str() == text) return 0;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw Fatal("cannot write " + output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "orvane_grant_data_gen: " << e.what() << '\n';
        return 1;
    }
}
