/*
 * Loads the PEM certificate at `path` and tells the web context to accept it for each DNS name and
 * each IP address the certificate lists. Read errors become a failing Status that carries GLib's
 * message, and a certificate that names no host also fails.
 */
#include "platform/gtk/trusted_certificate.hpp"

#include <gio/gio.h>

namespace orvane::gtk {

Status trust_test_certificate(WebKitWebContext* context, const std::string& path) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
    if (!certificate) {
        std::string message = "the trusted test certificate " + path + " cannot be read";
        if (error) {
            message += ": " + std::string(error->message);
            g_error_free(error);
        }
        return fail(message);
    }
    int hosts = 0;
    GPtrArray* dns_names = nullptr;
    GPtrArray* addresses = nullptr;
    // Either list may come back null and is then skipped. The arrays returned by g_object_get are
    // released after their loop.
    g_object_get(certificate, "dns-names", &dns_names, "ip-addresses", &addresses, nullptr);
    if (dns_names) {
        for (guint i = 0; i < dns_names->len; ++i) {
            gsize size = 0;
            // A DNS name is a GBytes without a terminating NUL, so the host string is built from
            // the data pointer and its size.
            auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(dns_names->pdata[i]), &size));
            std::string host(data, size);
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
            ++hosts;
        }
        g_ptr_array_unref(dns_names);
    }
    if (addresses) {
        for (guint i = 0; i < addresses->len; ++i) {
            // The address is turned into a newly allocated text form, which is freed once the
            // context has been given it.
            gchar* host = g_inet_address_to_string(static_cast<GInetAddress*>(addresses->pdata[i]));
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
            g_free(host);
            ++hosts;
        }
        g_ptr_array_unref(addresses);
    }
    g_object_unref(certificate);
    // A readable certificate that names no host would be accepted for nowhere, so it is still
    // reported as a failure.
    if (hosts == 0) return fail("the trusted test certificate " + path + " names no host");
    return {};
}

}  // namespace orvane::gtk
