#include "updater/component/curl_http_transport.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.hpp"

// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR came with 7.85.0.
#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85.0 or later is required"
#endif

namespace orvane {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// State of one transfer, shared with the callbacks.
struct Transfer {
    CURL* handle = nullptr;
    std::size_t max_body = 0;
    bool follows_redirects = false;
    bool has_location = false;       // the latest answer names a redirect target
    std::vector<HttpHeader> headers;  // of the latest answer
    std::vector<std::uint8_t> body;
    bool final_head = false;     // the head of a 2xx answer is complete
    bool refused_status = false; // a final answer that is not 2xx: its body is not read
    bool too_large = false;
    bool out_of_memory = false;
    std::stop_token cancel;
    bool cancelled = false;
};

long response_code(CURL* h) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::size_t header_line(Transfer* t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 1xx) starts afresh.
        t->headers.clear();
        t->final_head = false;
        t->has_location = false;
        return line.size();
    }
    if (trim(line).empty()) {
        const long status = response_code(t->handle);
        const bool redirect = status >= 300 && status <= 399 && t->has_location && t->follows_redirects;
        if (!is_success(status) && status >= 200 && !redirect) {
            // A final answer that is not a success: its body is never read.
            t->refused_status = true;
            return 0;
        }
        if (is_success(status)) {
            t->final_head = true;
            curl_off_t announced = -1;
            curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && static_cast<std::uint64_t>(announced) > t->max_body) {
                t->too_large = true;
                return 0;
            }
            // The announced length only sizes the buffer, never beyond the cap;
            // the body is taken as it arrives. Without a length the cap is
            // reserved: address space only, whose pages are used as they fill,
            // so the buffer never moves and is never copied.
            try {
                t->body.reserve(announced >= 0 ? static_cast<std::size_t>(announced) : t->max_body);
            } catch (const std::bad_alloc&) {
                // Then it grows as the body arrives.
            }
        }
        return line.size();
    }
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (!value.empty() && name.size() == 8 && strncasecmp(name.c_str(), "location", 8) == 0) {
            t->has_location = true;
        }
        t->headers.push_back({std::move(name), std::move(value)});
    }
    return line.size();
}

std::size_t body_piece(Transfer* t, const char* data, std::size_t n) {
    if (!is_success(response_code(t->handle))) {
        t->refused_status = true;
        return 0;
    }
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.insert(t->body.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + n);
    return n;
}

// No exception may cross libcurl: one ends the transfer instead.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return header_line(t, std::string_view(data, size * count));
    } catch (const std::exception&) {
        t->out_of_memory = true;
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return body_piece(t, data, size * count);
    } catch (const std::exception&) {
        t->out_of_memory = true;
        return 0;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->cancel.stop_requested()) return 0;
    t->cancelled = true;
    return 1;
}

// The transfer of `h`, to its end or until a stop request. Through the multi
// interface rather than curl_easy_perform: its wait can be woken, so a stop
// request ends even a transfer over which nothing arrives.
CURLcode perform(CURL* h, Transfer& t) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    {
        std::stop_callback wake(t.cancel, [m = multi.get()] { curl_multi_wakeup(m); });
        while (true) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (running == 0) {
                int left = 0;
                result = CURLE_RECV_ERROR;
                while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
                }
                break;
            }
            if (t.cancel.stop_requested()) {
                t.cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // libcurl shortens the wait to its own next timeout.
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
        }
    }  // the wake-up is unregistered before the multi handle goes
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

}  // namespace

CurlHttpTransport::CurlHttpTransport(CurlHttpTransportSettings settings) : settings_(std::move(settings)) {
    init_curl_once();
    if (settings_.extra_trusted_cert_file.empty()) return;
    // A CA blob replaces libcurl's bundle: give it the system's as well.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* system_bundle = info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
    auto read = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto extra = read(settings_.extra_trusted_cert_file);
    if (!extra || extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        ca_bundle_error_ = "the trusted test certificate " + settings_.extra_trusted_cert_file + " cannot be read";
        return;
    }
    ca_bundle_ = read(system_bundle).value_or("") + "\n" + *extra;
}

HttpResult CurlHttpTransport::get(const HttpRequest& request) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{HttpFailureStage::setup, "HTTP client unavailable"});
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const HttpHeader& hdr : request.headers) {
        std::string line = hdr.name + ": " + hdr.value;
        curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
        if (!head) return std::unexpected(HttpFailure{HttpFailureStage::setup, "HTTP client unavailable"});
        if (!header_list) header_list.reset(head);
    }

    // libcurl guesses http for an address without "scheme://" ("localhost:80/p",
    // "mailto:u@host:80/p" with "mailto:u" sent as credentials): only an
    // address that parses as http or https is asked for, in its parsed form.
    auto url = Url::parse(request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
        return std::unexpected(
            HttpFailure{HttpFailureStage::request, "not an http or https address: " + request.url});
    }
    const std::string href = url->href();
    if (request.cancel.stop_requested()) {
        return std::unexpected(HttpFailure{HttpFailureStage::request, std::string(kHttpCancelledMessage)});
    }

    Transfer t;
    t.handle = h;
    t.max_body = request.max_body_bytes;
    t.follows_redirects = request.max_redirects > 0;
    t.cancel = request.cancel;

    bool set_ok = true;
    auto set = [&](CURLoption option, auto value) { set_ok = set_ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_URL, href.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.https_redirects_only ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, request.max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_bundle_error_) return std::unexpected(HttpFailure{HttpFailureStage::setup, *ca_bundle_error_});
    curl_blob ca_blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    if (!settings_.ca_file.empty()) {
        set(CURLOPT_CAINFO, settings_.ca_file.c_str());
    } else if (!ca_bundle_.empty()) {
        set(CURLOPT_CAINFO_BLOB, &ca_blob);
    }
    set(CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer stopped while its name is being resolved would otherwise wait
    // for the resolver's thread, as long as the name server keeps it (10 s
    // with the system's defaults): the thread is left to end on its own.
    set(CURLOPT_QUICK_EXIT, 1L);
#endif
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_bytes);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed_window.count()));
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    if (!set_ok) return std::unexpected(HttpFailure{HttpFailureStage::setup, "HTTP client unavailable"});

    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = perform(h, t);
    const long status = response_code(h);
    if (rc != CURLE_OK && !(t.refused_status && rc == CURLE_WRITE_ERROR)) {
        std::string message;
        if (t.cancelled) {
            message = kHttpCancelledMessage;
        } else if (t.too_large) {
            message = "response body larger than " + std::to_string(request.max_body_bytes) + " bytes";
        } else if (t.out_of_memory) {
            message = "out of memory while receiving the response";
        } else {
            message = error_text[0] ? error_text : curl_easy_strerror(rc);
        }
        return std::unexpected(
            HttpFailure{t.final_head ? HttpFailureStage::body : HttpFailureStage::request, std::move(message)});
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.headers = std::move(t.headers);
    if (is_success(status)) response.body = std::move(t.body);
    return response;
}

}  // namespace orvane
