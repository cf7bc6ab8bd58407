/*
 * Turns a second launch into the length-prefixed binary message and back, and wraps that message
 * as one hexadecimal argument so that a restart can carry a launch on. encode_launch_message
 * builds the payload first, because the header must announce its size. fit_launch trims a launch
 * to a byte budget before it is encoded. decode_launch_header and decode_launch_payload check a
 * message in that order. The carried argument reuses the same encoder, fitter and decoders, with a
 * hex layer around them.
 */
#include "platform/services/launch_message.hpp"

#include <algorithm>
#include <vector>

namespace orvane {
namespace {

constexpr std::string_view kMagic = "OSI1";

// Writes v least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Does no bounds check; callers first make sure that four bytes remain from `at`.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Only lowercase digits count, as carried_launch_argument writes them, so "AB" is refused.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The length is checked before any decoding, so hex longer than twice kMaxCarriedLaunchBytes never
// becomes a message.
Result<SecondLaunch> decode_carried(std::string_view hex) {
    if (hex.size() % 2 != 0 || hex.size() > 2 * kMaxCarriedLaunchBytes) return fail("not a carried launch");
    std::string message;
    message.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return fail("not a carried launch");
        message.push_back(static_cast<char>(hi * 16 + lo));
    }
    // A message shorter than the header yields a short view, which decode_launch_header refuses.
    auto size = decode_launch_header(std::string_view(message).substr(0, std::min(message.size(), kLaunchHeaderBytes)));
    // The announced size must match the rest exactly: a 20-byte message passes only when it
    // announces 12.
    if (!size || *size != message.size() - kLaunchHeaderBytes) return fail("not a carried launch");
    return decode_launch_payload(std::string_view(message).substr(kLaunchHeaderBytes));
}

}  // namespace

std::string carried_launch_argument(const SecondLaunch& launch) {
    // Each byte becomes two digits, high nibble first: 0x3f becomes "3f".
    static constexpr char kDigits[] = "0123456789abcdef";
    // It is fitted to the carried budget so that the length check in decode_carried accepts it.
    const std::string message = encode_launch_message(fit_launch(launch, kMaxCarriedLaunchBytes));
    std::string out(kCarriedLaunchOption);
    out.reserve(out.size() + 2 * message.size());
    for (unsigned char c : message) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xf]);
    }
    return out;
}

CarriedArguments split_carried_launches(const std::vector<std::string>& argv) {
    CarriedArguments out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // The program path is never an option.
        if (i == 0 || !argv[i].starts_with(kCarriedLaunchOption)) {
            out.own.push_back(argv[i]);
            continue;
        }
        // An argument with the option that does not decode lands in neither list.
        if (auto launch = decode_carried(std::string_view(argv[i]).substr(kCarriedLaunchOption.size()))) {
            out.carried.push_back(std::move(*launch));
        }
    }
    return out;
}

std::string encode_launch_message(const SecondLaunch& launch) {
    std::string payload;
    // The count includes the working directory, so it is at least 1; decode_launch_payload refuses
    // 0.
    put_u32(payload, static_cast<std::uint32_t>(launch.args.size() + 1));
    auto put_text = [&](const std::string& s) {
        put_u32(payload, static_cast<std::uint32_t>(s.size()));
        payload += s;
    };
    put_text(launch.cwd);
    for (const auto& a : launch.args) put_text(a);
    // The payload is already complete here, so its size can go into the header.
    std::string out(kMagic);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

SecondLaunch fit_launch(const SecondLaunch& launch, std::size_t max_message_bytes) {
    // Header, count, then each text with its size.
    std::size_t size = kLaunchHeaderBytes + 4 + 4 + launch.cwd.size();
    SecondLaunch fitted;
    // A working directory that does not fit is left empty and the size is recounted without it;
    // the arguments are still tried.
    if (size <= max_message_bytes) {
        fitted.cwd = launch.cwd;
    } else {
        size = kLaunchHeaderBytes + 4 + 4;
    }
    // This stops at the first argument that does not fit, so the kept arguments stay a prefix. For
    // example, with a 30-byte limit: 16 for the fixed parts plus the 5-byte cwd "/home" gives 21,
    // "ab" brings it to 27, and "cde" would reach 34, so it stops there.
    for (const auto& arg : launch.args) {
        if (size + 4 + arg.size() > max_message_bytes) break;
        size += 4 + arg.size();
        fitted.args.push_back(arg);
    }
    // This applies only when something was dropped; a launch that fits whole keeps its two
    // arguments.
    if (fitted.args.size() < launch.args.size() && fitted.args.size() == 2) fitted.args.pop_back();
    return fitted;
}

Result<std::uint32_t> decode_launch_header(std::string_view header) {
    // The header must be exactly kLaunchHeaderBytes long, with the size at offset 4.
    if (header.size() != kLaunchHeaderBytes || header.substr(0, 4) != kMagic) return fail("not a launch message");
    return get_u32(header, 4);
}

Result<SecondLaunch> decode_launch_payload(std::string_view payload) {
    if (payload.size() < 4) return fail("launch message too short");
    std::uint32_t count = get_u32(payload, 0);
    std::size_t at = 4;
    // Each text takes at least its 4-byte size.
    if (count == 0 || count > (payload.size() - at) / 4) return fail("launch message: bad count");
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Because `at` never passes payload.size(), these subtractions cannot wrap.
        if (payload.size() - at < 4) return fail("launch message truncated");
        std::uint32_t size = get_u32(payload, at);
        at += 4;
        if (size > payload.size() - at) return fail("launch message truncated");
        std::string_view text = payload.substr(at, size);
        if (text.find('\0') != std::string_view::npos) return fail("launch message: NUL in a text");
        texts.emplace_back(text);
        at += size;
    }
    // Every byte must belong to a text; extra bytes after the last text make the whole message
    // fail.
    if (at != payload.size()) return fail("launch message: trailing bytes");
    SecondLaunch launch;
    // texts is not empty here, because the count was at least 1.
    launch.cwd = std::move(texts.front());
    launch.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return launch;
}

}  // namespace orvane
