#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>

// TransferSecurity: what the SDK's libcurl transfers (the URL session's transport and media
// fetches alike) verify a TLS peer against, and the settings of a media transfer.
// The trusted authorities are the bundle file named by CURL_CA_BUNDLE, else by SSL_CERT_FILE
// (which then replaces the system's authorities), else the system's bundle and folder as libcurl
// was built with. The environment is read at each call.
// Ownership: free functions; nothing is kept.
// Threads: thread-safe, as long as nobody changes the environment meanwhile.
// Errors: none; a bundle that cannot be read makes every verification fail.

namespace pelmar::net {

struct CertificateAuthorities {
    std::string bundleFile;  // a PEM file; empty when there is none
    std::string folder;      // a folder of hashed certificates; empty when there is none
};

CertificateAuthorities trustedAuthorities();

// Makes `easy` verify its TLS peer and the peer's host name against trustedAuthorities().
void verifyPeers(CURL* easy);

// libcurl's process-wide set-up, made once whoever asks first; call it before making a handle.
void initializeCurl();

// Sets up `easy` to fetch media from `url`: http and https only, up to 10 redirects to http or
// https (to https alone when `url` is https, so that an https movie never continues over plain
// http), peers verified as verifyPeers() does, and a clean-up that does not wait for a host name
// still being resolved.
void configureMediaTransfer(CURL* easy, const std::string& url);

// Why the server of the https `url` cannot be trusted ("the server's certificate is not trusted:
// ..."), learnt from a TLS handshake with it; none when it verifies, when `url` is not https,
// when the server cannot be reached within `timeoutSeconds`, or once `stop` (polled while the
// handshake waits, at least once a second) returns true.
std::optional<std::string> certificateProblem(const std::string& url,
                                              long timeoutSeconds,
                                              const std::function<bool()>& stop = {});

}  // namespace pelmar::net
