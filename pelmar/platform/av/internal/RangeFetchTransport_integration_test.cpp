// A program of its own: it puts its own getaddrinfo in front of the C library's, so that the
// first lookups of one host name fail as a resolver that is briefly unreachable does, and it
// names the file of trusted authorities in its environment before any thread starts (each test
// writes the certificates it trusts there).

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FurtherFetch.h"
#include "pelmar/platform/av/internal/RangeFetch.h"
#include "pelmar/platform/av/testing/CachedBytes.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/NginxProcess.h"
#include "testing/TcpRelay.h"
#include "testing/TempDir.h"

namespace {

constexpr std::string_view kFlakyHost = "flaky-lookup.invalid";

// Lookups of kFlakyHost still to fail; the others resolve it as 127.0.0.1.
std::atomic<int> lookupFailures{0};

const std::filesystem::path& authoritiesFile() {
    static const std::filesystem::path path =
            std::filesystem::temp_directory_path()
            / ("pelmar-range-transport-" + std::to_string(::getpid()) + ".pem");
    return path;
}

// Before main, so before any thread reads the environment.
const bool authoritiesNamed = [] {
    ::setenv("CURL_CA_BUNDLE", authoritiesFile().c_str(), 1);
    return true;
}();

}  // namespace

// Takes the place of the C library's for this program (libcurl's resolver thread calls it).
extern "C" int getaddrinfo(const char* node,
                           const char* service,
                           const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::string_view(node) == kFlakyHost) {
        int left = lookupFailures.load();
        while (left > 0 && !lookupFailures.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            return EAI_AGAIN;
        }
        node = "127.0.0.1";
    }
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}

namespace pelmar::av::internal {
namespace {

using pelmar::test::MisbehavingRangeServer;
using Answer = MisbehavingRangeServer::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kSize = 2'500'000;

using pelmar::av::test::contents;
using pelmar::av::test::noise;

enum class Transport { Http, Https, Http2 };

const char* nameOf(Transport transport) {
    switch (transport) {
        case Transport::Http:
            return "http";
        case Transport::Https:
            return "https";
        case Transport::Http2:
            return "https with HTTP/2";
    }
    return "";
}

// A certificate (and key) for 127.0.0.1 and kFlakyHost that no authority signed.
void makeCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1,DNS:"
            + std::string(kFlakyHost) + " -keyout '" + key.string() + "' -out '"
            + certificate.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("openssl could not make a certificate");
    }
}

// nginx on loopback in front of a scripted server (proxied unbuffered, so the scripted
// server's cuts reach the client as nginx passes them on: a cut connection over HTTP/1.1, a
// reset stream over HTTP/2), over http, https or https with HTTP/2.
class FrontServer {
public:
    FrontServer(Transport transport, uint16_t upstream) {
        const auto dir = process_.dir();
        if (transport != Transport::Http) {
            makeCertificate(dir / "certificate.pem", dir / "key.pem");
        }
        process_.Start([&](uint16_t port) {
            std::ostringstream out;
            out << "http {\n"
                << "  log_format protocols '$server_protocol';\n"
                << "  access_log " << (dir / "access.log").string() << " protocols;\n";
            for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
                out << "  " << kind << "_temp_path " << (dir / kind).string() << ";\n";
            }
            out << "  server {\n    listen 127.0.0.1:" << port
                << (transport == Transport::Http ? "" : " ssl")
                << (transport == Transport::Http2 ? " http2" : "") << ";\n";
            if (transport != Transport::Http) {
                out << "    ssl_certificate " << (dir / "certificate.pem").string() << ";\n"
                    << "    ssl_certificate_key " << (dir / "key.pem").string() << ";\n";
            }
            out << "    location / {\n"
                << "      proxy_pass http://127.0.0.1:" << upstream << ";\n"
                << "      proxy_buffering off;\n"
                << "    }\n  }\n}\n";
            return out.str();
        });
    }

    uint16_t port() const { return process_.port(); }

    std::string certificate() {
        return pelmar::test::NginxProcess::ReadFile(process_.dir() / "certificate.pem")
                .value_or("");
    }

    // The protocol of each request answered so far.
    std::vector<std::string> protocols() {
        std::vector<std::string> out;
        std::istringstream lines(
                pelmar::test::NginxProcess::ReadFile(process_.dir() / "access.log").value_or(""));
        for (std::string line; std::getline(lines, line);) {
            out.push_back(line);
        }
        return out;
    }

private:
    pelmar::test::NginxProcess process_;
};

// A movie served by a scripted server behind nginx behind a relay, over one transport; a fetch
// of it trusts the front server's certificate (or another one) and spends its retries in
// milliseconds.
class Road {
public:
    Road(Transport transport,
         const std::string& file,
         MisbehavingRangeServer::Script script,
         pelmar::test::TcpRelay::Plan reset)
        : transport_(transport),
          upstream_(file, std::move(script)),
          front_(transport,
                 static_cast<uint16_t>(
                         std::stoi(upstream_.url("").substr(upstream_.url("").rfind(':') + 1)))),
          relay_(front_.port(), std::move(reset)) {}

    std::string url(std::string_view host = "127.0.0.1") const {
        return std::string(transport_ == Transport::Http ? "http://" : "https://")
               + std::string(host) + ":" + std::to_string(relay_.port()) + "/movie.mp4";
    }

    // A whole fetch of `url`, trusting `authority` (PEM; the front server's when empty).
    std::shared_ptr<ByteCache> fetch(const std::string& url, std::string authority = {}) {
        std::ofstream(authoritiesFile()) << (authority.empty() ? front_.certificate() : authority);
        auto cache = ByteCache::create(folder_.path().string());
        RetryLimits limits;
        limits.timeoutSeconds = 3;
        limits.firstBackOff = std::chrono::milliseconds(1);
        limits.maxBackOff = std::chrono::milliseconds(8);
        RangeFetch::Controls controls;
        controls.wholeWanted = [] { return true; };
        // A guard against a fetch that never ends.
        controls.stopped = [this] { return relay_.connections() > 60; };
        RangeFetch::run(url, *cache, limits, controls);
        return cache;
    }

    // The same fetch of `url` as a further file of a playlist: its bytes, or the fetch's error.
    std::string fetchFurther(const std::string& url) {
        std::ofstream(authoritiesFile()) << front_.certificate();
        FurtherFetch::Request request;
        request.url = url;
        request.folder = folder_.path().string();
        request.limits.timeoutSeconds = 3;
        request.limits.firstBackOff = std::chrono::milliseconds(1);
        request.limits.maxBackOff = std::chrono::milliseconds(8);
        request.stop = [this] { return relay_.connections() > 60; };
        const auto result = FurtherFetch::fetch(request);
        if (result.averror < 0) {
            return "failed: " + result.why;
        }
        std::string bytes(static_cast<size_t>(result.file->size), '\0');
        int64_t at = 0;
        while (at < result.file->size) {
            const int got = result.file->read(at, reinterpret_cast<uint8_t*>(bytes.data() + at),
                                              static_cast<int>(result.file->size - at));
            if (got <= 0) {
                return "failed: a short read";
            }
            at += got;
        }
        return bytes;
    }

    FrontServer& front() { return front_; }

    pelmar::test::TcpRelay& relay() { return relay_; }

private:
    const Transport transport_;
    MisbehavingRangeServer upstream_;
    FrontServer front_;
    pelmar::test::TcpRelay relay_;
    pelmar::test::TempDir folder_{"range-transport"};
};

constexpr Transport kTransports[] = {Transport::Http, Transport::Https, Transport::Http2};

class RangeFetchTransportTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { std::filesystem::remove(authoritiesFile()); }
};

// A failure that passes (a name lookup, a reset connection or TLS handshake, a connection or
// HTTP/2 stream broken off) is asked again within the budget, on every transport.
TEST_F(RangeFetchTransportTest, PassingFailuresAreAskedAgainOnEveryTransport) {
    const std::string file = noise(kSize, 21);

    struct Case {
        const char* name;
        MisbehavingRangeServer::Script script;
        pelmar::test::TcpRelay::Plan reset;
        // Lookups of kFlakyHost that fail first; none: the URL names 127.0.0.1.
        int lookupFailures = 0;
    };

    const std::vector<Case> cases = {
            {"the first connection reset as soon as the client speaks", nullptr,
             [](int index) { return index == 0; }},
            {"the first answer broken off after 150 KB",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 0) {
                     a.cutAfter = 150'000;
                 }
                 return a;
             },
             nullptr},
            {"the host name not found at the first two lookups", nullptr, nullptr, 2},
    };
    for (const Transport transport : kTransports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nameOf(transport)) + ": " + c.name);
            {
                // A playlist's further file comes the same way.
                SCOPED_TRACE("a further file");
                Road road(transport, file, c.script, c.reset);
                lookupFailures = c.lookupFailures;
                const std::string further = road.fetchFurther(
                        road.url(c.lookupFailures > 0 ? kFlakyHost : "127.0.0.1"));
                EXPECT_TRUE(further == file) << further.substr(0, 200);
                EXPECT_EQ(lookupFailures.load(), 0);
            }
            Road road(transport, file, c.script, c.reset);
            lookupFailures = c.lookupFailures;
            auto cache = road.fetch(road.url(c.lookupFailures > 0 ? kFlakyHost : "127.0.0.1"));
            EXPECT_TRUE(cache->finished()) << cache->failureText();
            EXPECT_TRUE(cache->finished() && contents(*cache) == file);
            EXPECT_EQ(lookupFailures.load(), 0);
            if (transport == Transport::Http2) {
                EXPECT_FALSE(road.front().protocols().empty());
                for (const auto& protocol : road.front().protocols()) {
                    EXPECT_EQ(protocol, "HTTP/2.0");
                }
            }
        }
    }
}

// A certificate no trusted authority signed is named so and not asked again; a handshake that
// keeps being reset is a broken connection, not an untrusted server, and a host name never
// found is named so once the retries are spent.
TEST_F(RangeFetchTransportTest, FailuresAreNamedForWhatTheyAre) {
    const std::string file = noise(kSize, 22);
    const pelmar::test::TempDir other{"range-transport-other"};
    makeCertificate(other.path() / "certificate.pem", other.path() / "key.pem");
    const std::string unrelated =
            pelmar::test::NginxProcess::ReadFile(other.path() / "certificate.pem").value_or("");

    for (const Transport transport : kTransports) {
        SCOPED_TRACE(nameOf(transport));
        {
            SCOPED_TRACE("every connection reset as soon as the client speaks");
            Road road(transport, file, nullptr, [](int) { return true; });
            auto cache = road.fetch(road.url());
            EXPECT_FALSE(cache->finished());
            EXPECT_THAT(cache->failureText(),
                        HasSubstr("gave up on byte 0 after 9 attempts: the connection broke off"));
            EXPECT_THAT(cache->failureText(), Not(HasSubstr("not trusted")));
        }
        {
            SCOPED_TRACE("every lookup of the host name fails");
            Road road(transport, file, nullptr, nullptr);
            lookupFailures = 1000;
            auto cache = road.fetch(road.url(kFlakyHost));
            lookupFailures = 0;
            EXPECT_FALSE(cache->finished());
            EXPECT_THAT(cache->failureText(),
                        HasSubstr("gave up on byte 0 after 9 attempts: the host name was not "
                                  "found (Could not resolve host: flaky-lookup.invalid)"));
            EXPECT_EQ(road.relay().connections(), 0);
        }
        if (transport != Transport::Http) {
            SCOPED_TRACE("a certificate no trusted authority signed");
            Road road(transport, file, nullptr, nullptr);
            auto cache = road.fetch(road.url(), unrelated);
            EXPECT_FALSE(cache->finished());
            EXPECT_THAT(cache->failureText(),
                        ::testing::StartsWith("the server's certificate is not trusted: "));
            EXPECT_EQ(road.relay().connections(), 1) << "not asked again: " << cache->failureText();
        }
    }
}

}  // namespace
}  // namespace pelmar::av::internal
