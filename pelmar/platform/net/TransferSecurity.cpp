/*
 * Decides which certificate authorities libcurl verifies TLS peers against, and applies them, with
 * the protocol and redirect limits, to easy handles. trustedAuthorities is reread at each
 * verifyPeers call, so a changed environment reaches later handles. certificateProblem runs a
 * connect-only transfer with the same media settings and turns certificate failures into a
 * readable reason, treating every other outcome as no reason.
 */
#include "pelmar/platform/net/TransferSecurity.h"

#include <cstdlib>

#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/net/internal/CurlSupport.h"

namespace pelmar::net {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool isHttps(const std::string& url) {
    // substr copes with URLs shorter than six characters, and lowering makes "HTTPS:" match too.
    return internal::lowerAscii(url.substr(0, 6)) == "https:";
}

const char* orNull(const std::string& text) {
    // An empty path reaches libcurl as null rather than as an empty file name.
    return text.empty() ? nullptr : text.c_str();
}

// libcurl's progress callback: a nonzero answer aborts the transfer.
int abortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // stop points at the caller's std::function, which outlives curl_easy_perform because
    // certificateProblem waits for the transfer to end.
    return (*static_cast<const std::function<bool()>*>(stop))() ? 1 : 0;
}

}  // namespace

CertificateAuthorities trustedAuthorities() {
    // The first non-empty variable wins and leaves the folder empty, so the system folder is not
    // used then.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        if (std::string file = environment(name); !file.empty()) {
            return {std::move(file), std::string()};
        }
    }
    CertificateAuthorities system;
    // Otherwise the bundle and folder libcurl was built with; either may be unset and then stays
    // empty.
    if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW)) {
        system.bundleFile = info->cainfo != nullptr ? info->cainfo : "";
        system.folder = info->capath != nullptr ? info->capath : "";
    }
    return system;
}

void verifyPeers(CURL* easy) {
    const CertificateAuthorities authorities = trustedAuthorities();
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies both strings.
    curl_easy_setopt(easy, CURLOPT_CAINFO, orNull(authorities.bundleFile));
    curl_easy_setopt(easy, CURLOPT_CAPATH, orNull(authorities.folder));
}

void initializeCurl() {
    internal::initializeCurlOnce();
}

void configureMediaTransfer(CURL* easy, const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Decided from the starting URL, so an https start keeps every redirect hop on https.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, isHttps(url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    verifyPeers(easy);
    // Cleaning the handle up does not wait for the threaded resolver to finish a lookup.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
}

std::optional<std::string> certificateProblem(const std::string& url,
                                              long timeoutSeconds,
                                              const std::function<bool()>& stop) {
    if (!isHttps(url) || (stop && stop())) {
        return std::nullopt;
    }
    internal::initializeCurlOnce();
    internal::EasyHandle easy(curl_easy_init());
    if (!easy) {
        return std::nullopt;
    }
    char errors[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    // Stops once the connection and TLS handshake are made; no request is sent.
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    configureMediaTransfer(e, url);
    if (stop) {
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(e);
    // Only certificate failures yield a reason; time-outs, refused connections and a stop give
    // none. libcurl's own message is preferred, with control characters escaped.
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return "the server's certificate is not trusted: "
                   + foundation::escapeControls(errors[0] != '\0' ? errors
                                                                  : curl_easy_strerror(code));
        default:
            return std::nullopt;
    }
}

}  // namespace pelmar::net
