/*
 * Runs nginx as a test file server. Start writes the users file and certificate that the
 * configuration names, and has NginxProcess launch nginx with a configuration built for the port
 * it picked. Only after that does it put the rate-limited relay in front of that port. Url sends
 * "/slow/" and "/noranges/" paths to that relay when there is one. requests() and WaitForRequests
 * read the tab-separated access log the configuration asks for and turn its lines into
 * NginxRequest values.
 */
#include "testing/NginxHttpServer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelmar::test {

namespace {

std::optional<std::string> Header(const std::string& value) {
    // nginx logs nothing (or "-" when escaping) for a header that was not sent.
    return value.empty() || value == "-" ? std::nullopt : std::optional<std::string>(value);
}

std::vector<NginxRequest> ParseLog(const std::string& text) {
    std::vector<NginxRequest> requests;
    // Only whole lines: nginx may be writing the next one.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        std::string field;
        while (std::getline(columns, field, '\t')) {
            fields.push_back(field);
        }
        // Lines that do not split into the five logged columns are passed over.
        if (fields.size() != 5) {
            continue;
        }
        // The column order follows the log_format written in Start; changing one means changing
        // the other.
        requests.push_back({fields[0], std::stoi(fields[1]), Header(fields[2]), Header(fields[3]),
                            std::stoll(fields[4])});
    }
    return requests;
}

}  // namespace

void NginxHttpServer::RequireBasicAuth(std::string realm, std::string user, std::string password) {
    // This only takes effect when Start writes the configuration.
    basicAuth_ = BasicAuth{std::move(realm), std::move(user), std::move(password)};
}

std::string NginxHttpServer::Certificate() const {
    return NginxProcess::ReadFile(root_.parent_path() / "certificate.pem").value_or("");
}

void NginxHttpServer::Start() {
    const auto& dir = process_.dir();
    root_ = dir / "root";
    // The log, users file and keys sit beside root_ in the process folder, which is why
    // Certificate and requests find them through root_.parent_path().
    std::filesystem::create_directories(root_);
    if (basicAuth_) {
        // nginx reads "{PLAIN}" passwords as they stand.
        std::ofstream(dir / "users")
                << basicAuth_->user << ":{PLAIN}" << basicAuth_->password << "\n";
    }
    if (tls_) {
        const std::string command =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                " -addext subjectAltName=IP:127.0.0.1 -keyout '"
                + (dir / "key.pem").string() + "' -out '" + (dir / "certificate.pem").string()
                + "' >/dev/null 2>&1";
        // openssl's output is discarded, so a missing or failing openssl shows only as this
        // exception.
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("openssl could not make a certificate");
        }
    }
    // The callback receives the port NginxProcess chose and returns the whole configuration, so
    // the listen line always matches that port.
    process_.Start([&](uint16_t port) {
        std::ostringstream out;
        out << "http {\n"
            << "  default_type application/octet-stream;\n"
            << "  types { image/jpeg jpg; image/png png; image/gif gif; }\n"
            << "  log_format requests escape=none "
               "'$request_uri\\t$status\\t$http_range\\t$http_if_range\\t$body_bytes_sent';\n"
            << "  access_log " << (dir / "access.log").string() << " requests;\n";
        // Request bodies and proxies are never used, but nginx checks that their folders exist.
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            out << "  " << kind << "_temp_path " << (dir / kind).string() << ";\n";
        }
        out << "  server {\n"
            << "    listen 127.0.0.1:" << port
            << (tls_ ? " ssl" : "")
            // Behind the slow link, what nginx counts as sent stays near what has passed it.
            << (slowBytesPerSecond_ ? " sndbuf=32k" : "") << ";\n"
            << "    root " << root_.string() << ";\n";
        if (tls_) {
            out << "    ssl_certificate " << (dir / "certificate.pem").string() << ";\n"
                << "    ssl_certificate_key " << (dir / "key.pem").string() << ";\n";
        }
        // nginx picks the longest matching prefix location, so "/private/", "/slow/" and
        // "/noranges/" below still serve root() while everything else goes upstream.
        if (upstream_) {
            out << "    location / {\n"
                << "      proxy_pass http://127.0.0.1:" << *upstream_ << ";\n"
                << "      proxy_buffering off;\n"
                << "    }\n";
        }
        if (basicAuth_) {
            out << "    location /private/ {\n"
                << "      alias " << root_.string() << "/;\n"
                << "      auth_basic \"" << basicAuth_->realm << "\";\n"
                << "      auth_basic_user_file " << (dir / "users").string() << ";\n"
                << "    }\n";
        }
        // Paced by the slow link's relay, not per connection.
        if (slowBytesPerSecond_) {
            out << "    location /slow/ {\n"
                << "      alias " << root_.string() << "/;\n"
                << "    }\n";
        }
        // A server that answers every request with the whole file, ranges or not.
        out << "    location /noranges/ {\n"
            << "      alias " << root_.string() << "/;\n"
            << "      max_ranges 0;\n";
        out << "    }\n";
        out << "  }\n}\n";
        return out.str();
    });
    // The relay needs nginx's port, so it can only be made once process_.Start has returned.
    if (slowBytesPerSecond_) {
        slowLink_ = std::make_unique<TcpRelay>(
                process_.port(), [](int) { return false; }, *slowBytesPerSecond_);
    }
}

void NginxHttpServer::Stop() {
    slowLink_.reset();
    process_.Stop();
}

std::string NginxHttpServer::Url(const std::string& path) const {
    // rfind(prefix, 0) == 0 tests only for a prefix; without a slow link every path, "/noranges/"
    // included, goes straight to nginx.
    const bool slow =
            slowLink_ && (path.rfind("/slow/", 0) == 0 || path.rfind("/noranges/", 0) == 0);
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:")
           + std::to_string(slow ? slowLink_->port() : port()) + path;
}

std::vector<NginxRequest> NginxHttpServer::requests() const {
    return ParseLog(NginxProcess::ReadFile(root_.parent_path() / "access.log").value_or(""));
}

bool NginxHttpServer::WaitForRequests(
        const std::function<bool(const std::vector<NginxRequest>&)>& done,
        std::chrono::milliseconds timeout) {
    return process_.WaitForFile(
            root_.parent_path() / "access.log",
            [&](const std::optional<std::string>& text) {
                // A missing log reads as no requests, so done is asked with an empty list until
                // nginx writes one.
                return done(ParseLog(text.value_or("")));
            },
            timeout);
}

}  // namespace pelmar::test
