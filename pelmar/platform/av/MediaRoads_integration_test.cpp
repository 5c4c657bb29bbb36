#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pelmar/platform/av/AssetReader.h"
#include "pelmar/platform/av/ImageGenerator.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/PlayerView.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/PlaylistBudget.h"
#include "pelmar/platform/av/internal/SampleMap.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/libav/LibavHandles.h"
#include "pelmar/platform/net/TransferSecurity.h"
#include "pelmar/platform/net/URLSession.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "testing/NginxProcess.h"
#include "testing/RunProgram.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kWait = 30;

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// An item for `url` once it is ready or has failed.
std::shared_ptr<PlayerItem> settledItem(const std::string& url) {
    auto item = PlayerItem::create(url);
    item->load();
    EXPECT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  kWait));
    return item;
}

// The asset of `url` (loaded by itself, without an item) once its load has ended.
std::shared_ptr<URLAsset> loadedAsset(const std::string& url) {
    auto asset = URLAsset::create(url);
    std::atomic<bool> loaded = false;  // set on the global queue
    asset->loadValuesAsynchronously([&] { loaded = true; });
    EXPECT_TRUE(RunLoop::runUntil([&] { return loaded.load(); }, kWait));
    return asset;
}

// An https nginx on loopback with a certificate for 127.0.0.1 that no authority signed, serving
// its own folder; "/to-http/<path>" answers 302 to `plainBase` + "/<path>".
class TlsServer {
public:
    explicit TlsServer(const std::string& plainBase) {
        const auto dir = process_.dir();
        root_ = dir / "root";
        std::filesystem::create_directories(root_);
        if (!run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                 " -addext subjectAltName=IP:127.0.0.1 -keyout '"
                 + (dir / "key.pem").string() + "' -out '" + certificate().string()
                 + "' >/dev/null 2>&1")) {
            throw std::runtime_error("openssl could not make a certificate");
        }
        process_.Start([&](uint16_t port) {
            std::ostringstream out;
            out << "http {\n  default_type application/octet-stream;\n";
            for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
                out << "  " << kind << "_temp_path " << (dir / kind).string() << ";\n";
            }
            out << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
                << "    root " << root_.string() << ";\n"
                << "    ssl_certificate " << certificate().string() << ";\n"
                << "    ssl_certificate_key " << (dir / "key.pem").string() << ";\n"
                << "    location /to-http/ {\n"
                << "      rewrite ^/to-http/(.*)$ " << plainBase << "/$1 redirect;\n"
                << "    }\n  }\n}\n";
            return out.str();
        });
    }

    std::filesystem::path certificate() { return process_.dir() / "certificate.pem"; }

    const std::filesystem::path& root() const { return root_; }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(process_.port()) + path;
    }

private:
    pelmar::test::NginxProcess process_;
    std::filesystem::path root_;
};

// The trust settings are read from the environment, which a test must not change while the
// SDK's threads may read it. A case that needs them runs in a child process of this program with
// the variables set from its start: the parent starts the servers and checks their logs, the
// child (a MediaRoadsChild test, skipped in any other run) opens the roads. The child reads the
// https server's base URL from kTlsBase.
constexpr const char* kTlsBase = "PELMAR_TEST_TLS_BASE";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs `test` in a child process of this program with the https server's base URL `tlsBase` and
// its certificate named as the trusted authorities through `variable` (CURL_CA_BUNDLE, or
// SSL_CERT_FILE with CURL_CA_BUNDLE, which comes first, unset), and expects it to pass.
void expectPassesInChild(const std::string& test,
                         const std::string& tlsBase,
                         const std::string& variable,
                         const std::filesystem::path& certificate) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = "env -u CURL_CA_BUNDLE -u SSL_CERT_FILE " + std::string(kTlsBase)
                                + "=" + quoted(tlsBase) + " " + variable + "="
                                + quoted(certificate.string()) + " " + quoted(self.string())
                                + " --gtest_filter=" + quoted(test) + " 2>&1";
    std::string output;
    const int status = pelmar::test::RunShellCommand(command, output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test.")) << output;
}

// The roads a remote movie is opened by, over a 4 s movie served by nginx with HLS copies of
// it: "/plain/list.m3u8" (segments over http) and "/aes/list.m3u8" (AES-128 segments, key at
// "/aes/key.bin"), all also throttled under "/slow/".
class MediaRoadsTest : public dispatch::test::MainLoopFixture {
protected:
    // The rate of the "/slow/" location.
    static constexpr int64_t kSlowBytesPerSecond = 500 * 1000;

    static void SetUpTestSuite() {
        served_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{4, 320, 180, 30, 30},
                                                          kSlowBytesPerSecond);
        if (!served_->failure().empty()) {
            return;
        }
        const auto root = served_->server().root();
        std::filesystem::create_directories(root / "plain");
        std::filesystem::create_directories(root / "aes");
        std::ofstream(root / "aes" / "key.bin") << "0123456789abcdef";
        std::ofstream(served_->folder() / "key.info")
                << "key.bin\n"
                << (root / "aes" / "key.bin").string() << "\n";
        const std::string input = "ffmpeg -nostdin -v error -y -i '" + served_->path().string()
                                  + "' -c copy -f hls -hls_time 1 -hls_list_size 0 ";
        if (!run(input + "-hls_segment_filename '" + (root / "plain").string() + "/seg%d.ts' '"
                 + (root / "plain" / "list.m3u8").string() + "'")
            || !run(input + "-hls_key_info_file '" + (served_->folder() / "key.info").string()
                    + "' -hls_segment_filename '" + (root / "aes").string() + "/seg%d.ts' '"
                    + (root / "aes" / "list.m3u8").string() + "'")) {
            failure_ = "ffmpeg could not make the HLS copies";
        }
    }

    static void TearDownTestSuite() { served_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(served_->failure().empty()) << served_->failure();
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    static std::string url(const std::string& path) { return served_->url(path); }

    static std::filesystem::path root() { return served_->server().root(); }

    // How often nginx answered a request for a URI starting with `prefix`.
    static long requestsFor(const std::string& prefix) {
        const auto requests = served_->server().requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.uri.rfind(prefix, 0) == 0; });
    }

    static inline std::unique_ptr<test::ServedTestMovie> served_;
    static inline std::string failure_;
};

// Positive controls for the playlist rules: HLS over http, plain and AES-128, plays on the
// item's road, the asset's own load and picture generation.
TEST_F(MediaRoadsTest, AnHttpPlaylistPlaysWithPlainAndEncryptedSegments) {
    for (const std::string list : {"/plain/list.m3u8", "/aes/list.m3u8"}) {
        SCOPED_TRACE(list);
        auto item = settledItem(url(list));
        EXPECT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay)
                << (item->error() ? item->error()->message : "");

        auto asset = loadedAsset(url(list));
        EXPECT_EQ(asset->status(), Asset::Status::Loaded)
                << (asset->error() ? asset->error()->message : "");
        EXPECT_NEAR(asset->duration().seconds(), 4.0, 0.5);

        const auto [picture, error] = ImageGenerator(url(list)).copyImage(2.5);
        EXPECT_TRUE(picture) << (error ? error->message : "");
    }
}

// The map of where samples lie reads an item's own bytes only: a playlist in the cache names
// segments that are not the item's bytes, and nothing of them is fetched for it; an MPEG-4 movie
// is mapped once its index has arrived.
TEST_F(MediaRoadsTest, TheSampleMapReadsTheItemsOwnBytesOnly) {
    pelmar::test::TempDir folder("sample-map");
    const auto cached = [&](const std::string& bytes, bool whole) {
        auto cache = internal::ByteCache::create(folder.path().string());
        EXPECT_TRUE(cache && cache->begin(whole ? static_cast<int64_t>(bytes.size()) : -1));
        EXPECT_TRUE(cache->append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        if (whole) {
            cache->finish();
        }
        return cache;
    };
    const auto contents = [](const std::filesystem::path& file) {
        std::stringstream text;
        text << std::ifstream(file, std::ios::binary).rdbuf();
        return text.str();
    };
    std::string playlist;
    {
        std::ifstream in(root() / "plain" / "list.m3u8");
        for (std::string line; std::getline(in, line);) {
            playlist += (line.rfind("seg", 0) == 0 ? url("/map/" + line) : line) + "\n";
        }
    }
    bool failedForNow = true;
    EXPECT_EQ(
            internal::SampleMap::read(cached(playlist, true), url("/map/list.m3u8"), failedForNow),
            nullptr);
    EXPECT_FALSE(failedForNow) << "a playlist has no sample index, now or later";
    EXPECT_EQ(requestsFor("/map/"), 0);

    const std::string movie = contents(served_->path());
    EXPECT_NE(internal::SampleMap::read(cached(movie, true), url("/movie.mp4"), failedForNow),
              nullptr);
    EXPECT_FALSE(failedForNow);
    // The head of a movie whose index has not arrived: read again later.
    EXPECT_EQ(internal::SampleMap::read(cached(movie.substr(0, 64), false), url("/movie.mp4"),
                                        failedForNow),
              nullptr);
    EXPECT_TRUE(failedForNow);
}

// A playlist played to its end through a painted player (the asset's probe, the item, the
// player's decoder and its pictures all open it) fetches each segment, key and playlist once,
// from a fast server and from a throttled one, with plain and AES-128 segments.
TEST_F(MediaRoadsTest, APlayedPlaylistFetchesEachFileOnce) {
    struct Row {
        std::string source;  // the folder the copy is made of
        std::string copy;    // and its name on the server
        std::string served;  // where the copy is asked for
    };

    for (const Row& row :
         {Row{"plain", "once-plain", "/once-plain/"}, Row{"plain", "once-slow", "/slow/once-slow/"},
          Row{"aes", "once-aes", "/once-aes/"}}) {
        SCOPED_TRACE(row.served);
        // A copy of its own, so that no other request is counted.
        std::filesystem::copy(root() / row.source, root() / row.copy,
                              std::filesystem::copy_options::recursive);
        // The playlist, its segments and its key (other tests add playlists of their own).
        std::vector<std::string> files{row.served + "list.m3u8"};
        for (const auto& entry : std::filesystem::directory_iterator(root() / row.copy)) {
            if (entry.path().extension() == ".ts" || entry.path().extension() == ".bin") {
                files.push_back(row.served + entry.path().filename().string());
            }
        }
        ASSERT_GE(files.size(), 5u);
        const auto fetched = [&](const std::string& file) {
            const auto requests = served_->server().requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [&](const auto& r) { return r.uri == file; });
        };
        const auto allFetched = [&] {
            return std::all_of(files.begin(), files.end(),
                               [&](const auto& file) { return fetched(file) >= 1; });
        };
        {
            auto item = PlayerItem::create(url(row.served + "list.m3u8"));
            auto player = std::make_shared<Player>(item);
            auto view = std::make_shared<PlayerView>(ui::Rect{0, 0, 320, 180});
            view->setPlayer(player);
            player->play();
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] {
                        return player->timeControlStatus.get()
                               == Player::TimeControlStatus::Playing;
                    },
                    kWait));
            // Painted as a screen at 30 frames a second until the player has asked for every
            // file (nginx logs each request once it is done with), and past the movie's end.
            for (int frame = 0; frame < 5 * 30 || (frame < 3000 && !allFetched()); ++frame) {
                ASSERT_TRUE(ui::render(*view));
                RunLoop::advance(1.0 / 30);
                RunLoop::runUntil([] { return false; }, 0.01);
            }
            EXPECT_GE(player->currentTime().seconds(), 3.9);
        }
        ASSERT_TRUE(allFetched());
        for (const auto& file : files) {
            EXPECT_EQ(fetched(file), 1) << file;
        }
    }
}

// The image-sequence demuxer opens each picture with no options at all.
TEST_F(MediaRoadsTest, ARemoteImageSequenceOpensItsPictures) {
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=64x48 -frames:v 1 '"
                    + (root() / "frame000.jpg").string() + "'"));
    const auto [picture, error] = ImageGenerator(url("/frame%03d.jpg")).copyImage(0.0);
    EXPECT_TRUE(picture) << (error ? error->message : "");
}

// A host that names its own authority (the certificate itself here) reaches its https server on
// every road, with either variable (see MediaRoadsChild.AHostsOwnAuthorityIsTrusted).
TEST_F(MediaRoadsTest, AHostsOwnAuthorityIsTrustedOnEveryRoad) {
    TlsServer tls(url(""));
    std::filesystem::copy_file(served_->path(), tls.root() / "movie.mp4");
    std::filesystem::copy(root() / "aes", tls.root() / "aes");
    for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        SCOPED_TRACE(variable);
        expectPassesInChild("MediaRoadsChild.AHostsOwnAuthorityIsTrusted", tls.url(""), variable,
                            tls.certificate());
    }
}

// Each road says why an untrusted server was refused, not only "Input/output error".
TEST_F(MediaRoadsTest, AnUntrustedServersRefusalNamesItsCertificateOnEveryRoad) {
    TlsServer tls(url(""));
    std::filesystem::copy_file(served_->path(), tls.root() / "movie.mp4");
    const std::string movie = tls.url("/movie.mp4");
    const auto named = HasSubstr("the server's certificate is not trusted");

    auto item = settledItem(movie);
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
    ASSERT_TRUE(item->error());
    EXPECT_THAT(item->error()->message, named);

    auto asset = loadedAsset(movie);
    EXPECT_EQ(asset->status(), Asset::Status::Failed);
    ASSERT_TRUE(asset->error());
    EXPECT_THAT(asset->error()->message, named);

    const auto [picture, error] = ImageGenerator(movie).copyImage(1.0);
    EXPECT_FALSE(picture);
    ASSERT_TRUE(error);
    EXPECT_THAT(error->message, named);
}

// A further file of a playlist (a variant playlist, a key, a segment) that cannot be fetched
// fails the item, named for what went wrong as the movie's own fetch names it: a server whose
// certificate no trusted authority signed, a refused connection, a host name never found. All
// rows load at once.
TEST_F(MediaRoadsTest, AFurtherFileThatCannotBeFetchedIsNamedForWhatWentWrong) {
    TlsServer tls(url(""));

    const struct {
        const char* name;
        std::string base;
        const char* headline;
        const char* why;
    } faults[] = {
            {"an untrusted certificate", tls.url(""), "Permission denied",
             "the server's certificate is not trusted"},
            {"a refused connection", "http://127.0.0.1:1", "Connection refused",
             "the connection was refused"},
            {"an unknown host name", "http://no-such-host.invalid", "No route to host",
             "the host name was not found"},
    };

    // The lines of `list` in the served folder, each segment named by its full URL.
    const auto linesOf = [](const std::string& list) {
        std::vector<std::string> lines;
        std::ifstream in(root() / list);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line.rfind("seg", 0) == 0
                                    ? url("/" + list.substr(0, list.find('/') + 1) + line)
                                    : line);
        }
        return lines;
    };
    const auto write = [](const std::filesystem::path& path,
                          const std::vector<std::string>& lines) {
        std::ofstream out(path);
        for (const auto& line : lines) {
            out << line << "\n";
        }
    };

    struct Row {
        std::string name;
        std::string faulty;
        const char* headline;
        const char* why;
        std::shared_ptr<PlayerItem> item;
    };

    std::vector<Row> rows;
    for (size_t i = 0; i < std::size(faults); ++i) {
        const auto& fault = faults[i];
        const auto folder = "further-" + std::to_string(i);
        std::filesystem::create_directories(root() / folder);
        // A variant playlist.
        const std::string variant = fault.base + "/plain/list.m3u8";
        write(root() / folder / "master.m3u8",
              {"#EXTM3U", "#EXT-X-STREAM-INF:BANDWIDTH=500000", variant});
        // A key.
        const std::string key = fault.base + "/aes/key.bin";
        auto keyed = linesOf("aes/list.m3u8");
        for (auto& line : keyed) {
            const auto at = line.find("URI=\"key.bin\"");
            if (at != std::string::npos) {
                line.replace(at, 13, "URI=\"" + key + "\"");
            }
        }
        write(root() / folder / "keyed.m3u8", keyed);
        // A segment.
        const std::string segment = fault.base + "/plain/seg0.ts";
        auto listed = linesOf("plain/list.m3u8");
        std::replace(listed.begin(), listed.end(), url("/plain/seg0.ts"), segment);
        write(root() / folder / "listed.m3u8", listed);
        for (const auto& [kind, path, faulty] :
             {std::tuple{"variant playlist", "/master.m3u8", variant},
              std::tuple{"key", "/keyed.m3u8", key},
              std::tuple{"segment", "/listed.m3u8", segment}}) {
            auto item = PlayerItem::create(url("/" + folder + path));
            item->load();
            rows.push_back({std::string(kind) + ", " + fault.name, faulty, fault.headline,
                            fault.why, item});
        }
    }
    // The time-out of the refused and unknown ones, with room to spare.
    EXPECT_TRUE(RunLoop::runUntil(
            [&] {
                return std::all_of(rows.begin(), rows.end(), [](const Row& row) {
                    return row.item->status.get() != PlayerItem::Status::Unknown;
                });
            },
            60));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.item->status.get(), PlayerItem::Status::Failed);
        const auto error = row.item->error();
        ASSERT_TRUE(error);
        const std::string message = error->message;
        EXPECT_THAT(message, HasSubstr("cannot read " + row.faulty + ": " + row.headline));
        EXPECT_THAT(message, HasSubstr(row.why));
    }
}

// An https movie or playlist never continues over plain http: not through a redirect of the
// item's fetch, of FFmpeg's http or of an AES-128 segment's fetch, and not through a playlist
// naming http segments (see
// MediaRoadsChild.AnHttpsMovieFailsWhereItWouldContinueOverPlainHttp). Nothing is fetched from
// the plain server on the item's road and for the playlist.
TEST_F(MediaRoadsTest, AnHttpsMovieNeverContinuesOverPlainHttp) {
    TlsServer tls(url(""));
    std::filesystem::copy_file(served_->path(), root() / "moved.mp4");
    std::filesystem::create_directories(tls.root() / "list");
    {
        std::ifstream in(root() / "plain" / "list.m3u8");
        std::ofstream out(tls.root() / "list" / "to-http.m3u8");
        for (std::string line; std::getline(in, line);) {
            out << (line.rfind("seg", 0) == 0 ? url("/plain/" + line + "?sess=SECRET") : line)
                << "\n";
        }
    }
    // AES-128 segments whose https URLs redirect to http, under an https key.
    std::filesystem::create_directories(tls.root() / "aes");
    std::filesystem::copy_file(root() / "aes" / "key.bin", tls.root() / "aes" / "key.bin");
    {
        std::ifstream in(root() / "aes" / "list.m3u8");
        std::ofstream out(tls.root() / "list" / "aes-to-http.m3u8");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#EXT-X-KEY", 0) == 0) {
                line = "#EXT-X-KEY:METHOD=AES-128,URI=\"" + tls.url("/aes/key.bin") + "\"";
            }
            out << (line.rfind("seg", 0) == 0 ? tls.url("/to-http/aes/" + line + "?sess=SECRET")
                                              : line)
                << "\n";
        }
    }
    // The same movie straight from the https server plays.
    std::filesystem::copy_file(served_->path(), tls.root() / "moved.mp4");
    const long before = requestsFor("/plain/seg");
    const long beforeEncrypted = requestsFor("/aes/seg");

    expectPassesInChild("MediaRoadsChild.AnHttpsMovieRedirectedToHttpFailsOnTheItemsRoad",
                        tls.url(""), "SSL_CERT_FILE", tls.certificate());
    EXPECT_EQ(requestsFor("/moved.mp4"), 0);
    expectPassesInChild("MediaRoadsChild.AnHttpsMovieFailsWhereItWouldContinueOverPlainHttp",
                        tls.url(""), "SSL_CERT_FILE", tls.certificate());
    EXPECT_EQ(requestsFor("/plain/seg"), before);
    EXPECT_EQ(requestsFor("/aes/seg"), beforeEncrypted);
}

// An encrypted segment is fetched over http(s) only: FFmpeg's "crypto+file://" is refused.
TEST_F(MediaRoadsTest, AnEncryptedPlaylistCannotOpenALocalFile) {
    std::ofstream(root() / "aes" / "local.m3u8")
            << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
            << "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:1.0,\nfile://"
            << (root() / "aes" / "seg0.ts").string() << "\n#EXT-X-ENDLIST\n";
    EXPECT_EQ(settledItem(url("/aes/local.m3u8"))->status.get(), PlayerItem::Status::Failed);
    auto asset = loadedAsset(url("/aes/local.m3u8"));
    EXPECT_EQ(asset->status(), Asset::Status::Failed);
    EXPECT_TRUE(asset->tracks().empty());
}

// A remote list of files for FFmpeg's concat demuxer, which would open them past every check of
// the remote roads (certificates, schemes), is refused as the movie and as a segment.
TEST_F(MediaRoadsTest, ARemoteFileListIsRefused) {
    std::filesystem::copy_file(served_->path(), root() / "listed.mp4");
    std::ofstream(root() / "files.txt") << "ffconcat version 1.0\nfile listed.mp4\n";
    std::ofstream(root() / "files.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                                         << "files.txt\n#EXT-X-ENDLIST\n";
    for (const std::string list : {"/files.txt", "/files.m3u8"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(settledItem(url(list))->status.get(), PlayerItem::Status::Failed);
        EXPECT_EQ(loadedAsset(url(list))->status(), Asset::Status::Failed);
    }
    EXPECT_EQ(requestsFor("/listed.mp4"), 0);
}

// A playlist that does not end within its budget fails instead of growing the process: as the
// movie itself on the item's road and the asset's, and as a variant a master playlist names.
TEST_F(MediaRoadsTest, APlaylistPastItsBudgetFails) {
    {
        std::ofstream out(root() / "endless.m3u8");
        out << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        const std::string entry = "#EXTINF:1.0,\n/plain/seg0.ts?endless\n";
        for (int64_t written = 0; written <= internal::LibavInput::kMaxPlaylistBytes;
             written += static_cast<int64_t>(entry.size())) {
            out << entry;
        }
    }
    std::ofstream(root() / "master.m3u8")
            << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nendless.m3u8\n";
    const std::string expected =
            "larger than " + std::to_string(internal::LibavInput::kMaxPlaylistBytes);
    for (const std::string list : {"/endless.m3u8", "/master.m3u8"}) {
        SCOPED_TRACE(list);
        auto asset = loadedAsset(url(list));
        EXPECT_EQ(asset->status(), Asset::Status::Failed);
        ASSERT_TRUE(asset->error());
        EXPECT_THAT(asset->error()->message, HasSubstr(expected));
    }
    auto item = settledItem(url("/endless.m3u8"));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
    ASSERT_TRUE(item->error());
    EXPECT_THAT(item->error()->message, HasSubstr(expected));
}

// The playlists of one open stay within PlaylistBudget's bounds: a master playlist of 100,000
// variants, variant playlists that nest without end, one that names itself, one of too many
// segments and a variant and its audio rendition whose segments under a long key URI would take
// too much memory together (the master's other variants are not read) each fail
// the asset's load and the item, with an error that names the bound, after a few requests.
TEST_F(MediaRoadsTest, PlaylistsPastTheirBoundsFailNamingTheBound) {
    std::string wide = "#EXTM3U\n";
    for (int i = 0; i < 100000; ++i) {
        wide += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(i + 1) + "\nv" + std::to_string(i)
                + ".m3u8\n";
    }
    // Media playlists of short segments: one too many, or fewer under a 4,000-byte key URI that
    // the demuxer would copy into each.
    const auto segments = [](size_t count, size_t keyBytes) {
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
        if (keyBytes > 0) {
            text += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(keyBytes, 'k') + "\"\n";
        }
        for (size_t i = 0; i < count; ++i) {
            text += "#EXTINF:1.0,\n/plain/seg0.ts\n";
        }
        return text + "#EXT-X-ENDLIST\n";
    };
    const std::string tooLong = segments(internal::PlaylistBudget::kMaxSegments + 1, 0);
    const std::string keyed = segments(16000, 4000);
    std::string keyedMaster =
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"keyed.m3u8?a\"\n";
    for (int i = 0; i < 6; ++i) {
        keyedMaster += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(i + 1)
                       + ",AUDIO=\"a\"\nkeyed.m3u8?v=" + std::to_string(i) + "\n";
    }
    std::atomic<int> requests{0};
    pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
        ++requests;
        const std::string path = request.target.substr(0, request.target.find('?'));
        const std::string variant = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n";
        if (path == "/v1/applications/APP-SECRET/wide.m3u8") {
            return pelmar::test::ScriptedReply::make(200, wide);
        }
        if (path == "/long.m3u8") {
            return pelmar::test::ScriptedReply::make(200, tooLong);
        }
        if (path == "/keyed.m3u8") {
            return pelmar::test::ScriptedReply::make(200, keyed);
        }
        if (path == "/keyed-master.m3u8") {
            return pelmar::test::ScriptedReply::make(200, keyedMaster);
        }
        if (path.starts_with("/nest/")) {
            const int level = std::stoi(path.substr(6));
            return pelmar::test::ScriptedReply::make(
                    200, variant + std::to_string(level + 1) + ".m3u8\n");
        }
        if (path == "/self.m3u8") {
            return pelmar::test::ScriptedReply::make(200, variant + "self.m3u8?again\n");
        }
        return pelmar::test::ScriptedReply::make(404, "");
    });

    const struct {
        const char* path;
        std::string bound;
    } cases[] = {
            {"/v1/applications/APP-SECRET/wide.m3u8?sess=SECRET",
             "more than " + std::to_string(internal::PlaylistBudget::kMaxVariants) + " variants"},
            {"/nest/0.m3u8",
             "nest deeper than " + std::to_string(internal::PlaylistBudget::kMaxDepth) + " levels"},
            {"/self.m3u8",
             "nest deeper than " + std::to_string(internal::PlaylistBudget::kMaxDepth) + " levels"},
            {"/long.m3u8",
             "more than " + std::to_string(internal::PlaylistBudget::kMaxSegments) + " segments"},
            {"/keyed-master.m3u8",
             "segments would take more than "
                     + std::to_string(internal::PlaylistBudget::kMaxSegmentRecordBytes) + " bytes"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        requests = 0;
        auto asset = loadedAsset(server.url(c.path));
        EXPECT_EQ(asset->status(), Asset::Status::Failed);
        ASSERT_TRUE(asset->error());
        EXPECT_THAT(asset->error()->message, HasSubstr(c.bound));
        EXPECT_THAT(asset->error()->message, Not(HasSubstr("SECRET")));
        auto item = settledItem(server.url(c.path));
        EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
        ASSERT_TRUE(item->error());
        EXPECT_THAT(item->error()->message, HasSubstr(c.bound));
        EXPECT_THAT(item->error()->message, Not(HasSubstr("SECRET")));
        EXPECT_LE(requests.load(), 4 * (internal::PlaylistBudget::kMaxDepth + 2));
    }
}

// A live playlist whose segment records stay within the bound list by list, while the demuxer
// still holds the last list as it builds the next and the two go past it together: a demuxer
// that reads on after the open, as a player's decoder does, stops at its first reload, refused,
// rather than reading on, on the item's road (where the item fails naming the bound) and on the
// movie's own connection. The playlist's URL is long, so that each record is counted with URLs as
// long as a demuxer keeps (what a segment names is resolved against it); its segments are the plain
// copy's, named over and over, one more on each answer.
TEST_F(MediaRoadsTest, ALiveReloadCountsWithTheListTheDemuxerStillHolds) {
    using internal::PlaylistBudget;
    // Long, yet short enough for a demuxer to keep whole (it reloads the list from what it kept).
    const std::string path = "/live.m3u8?" + std::string(PlaylistBudget::kMaxURLBytes - 100, 'q');
    const auto entry = [](int64_t index) {
        return "#EXTINF:1.0,\n" + url("/plain/seg" + std::to_string(index % 4) + ".ts") + "\n";
    };
    const auto list = [&](int64_t sequence, int64_t count) {
        std::string text =
                "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                "#EXT-X-MEDIA-SEQUENCE:"
                + std::to_string(sequence) + "\n";
        text.reserve(text.size() + static_cast<size_t>(count) * entry(0).size());
        for (int64_t i = sequence; i < sequence + count; ++i) {
            text += entry(i);
        }
        return text;
    };
    std::atomic<int> answers{0};
    std::atomic<int64_t> count{0};
    pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
        if (request.target != path) {
            return pelmar::test::ScriptedReply::make(404, "");
        }
        return pelmar::test::ScriptedReply::make(200, list(answers++, count.load()));
    });
    const std::string live = server.url(path);
    // Three fifths of the bound per list: each alone within it, two together past it.
    const size_t perSegment = PlaylistBudget::read(list(0, 1), 0, live).segmentBytes;
    count = static_cast<int64_t>(PlaylistBudget::kMaxSegmentRecordBytes * 3 / 5 / perSegment);
    const size_t held = PlaylistBudget::read(list(0, count), 0, live).segmentBytes;
    ASSERT_LE(held, PlaylistBudget::kMaxSegmentRecordBytes);
    ASSERT_GT(2 * held, PlaylistBudget::kMaxSegmentRecordBytes);
    const std::string bound = "segments would take more than "
                              + std::to_string(PlaylistBudget::kMaxSegmentRecordBytes) + " bytes";

    // Reads the demuxer over `io` (the movie's own connection when null) until a read fails, or
    // until it is stopped after kReloads reloads: how many reloads it fetched. On a slow run the
    // first reload may come while the open still reads the streams: the open then fails naming
    // the bound.
    constexpr int kReloads = 3;
    const auto reloadsRead = [&](AVIOContext* io) {
        const int first = answers.load() + (io != nullptr ? 0 : 1);
        const std::function<bool()> stop = [&] { return answers.load() > first + kReloads; };
        std::optional<Error> error;
        auto format = internal::LibavInput::open(live, true, &stop, error, io);
        if (!format) {
            EXPECT_THAT(error ? error->message : "", HasSubstr(bound));
        }
        libav::PacketPtr packet(av_packet_alloc());
        while (format && av_read_frame(format.get(), packet.get()) >= 0) {
            av_packet_unref(packet.get());
        }
        return answers.load() - first;
    };

    {
        SCOPED_TRACE("the item's road");
        auto item = settledItem(live);
        // Ready, unless the item's own open met a reload already (then its load failed).
        if (item->status.get() == PlayerItem::Status::ReadyToPlay) {
            internal::ByteCacheInput input(item->fetchedBytes(), nullptr);
            const int reloads = reloadsRead(input.context());
            EXPECT_EQ(reloads, 1) << "read on through " << reloads << " reloads";
        }
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return item->status.get() == PlayerItem::Status::Failed; }, kWait));
        ASSERT_TRUE(item->error());
        EXPECT_THAT(item->error()->message, HasSubstr(bound));
        EXPECT_THAT(item->error()->message, Not(HasSubstr("qqq")));
    }
    {
        SCOPED_TRACE("the movie's own connection");
        const int reloads = reloadsRead(nullptr);
        EXPECT_EQ(reloads, 1) << "read on through " << reloads << " reloads";
    }
}

// A downloaded file opened as a local path opens nothing further: not a URL, not another file.
TEST_F(MediaRoadsTest, ALocalFileOpensNothingFurther) {
    pelmar::test::TempDir local("video-cache");
    const auto segment = local.path() / "segment.ts";
    std::filesystem::copy_file(root() / "plain" / "seg0.ts", segment);
    const std::vector<std::string> names = {url("/plain/seg0.ts?local"),
                                            "file://" + segment.string(), segment.string()};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto list = local.path() / ("download-" + std::to_string(i) + ".m3u8");
        std::ofstream(list) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                            << "#EXTINF:1.0,\n"
                            << names[i] << "\n#EXT-X-ENDLIST\n";
        auto asset = loadedAsset(list.string());
        EXPECT_EQ(asset->status(), Asset::Status::Failed);
        EXPECT_TRUE(asset->tracks().empty());
        // The sound road (the audio engine, the audio player) too.
        EXPECT_FALSE(AssetReader::probeAudio(list.string(), nullptr));
    }
    // Nor through a demuxer that opens the files it names by itself.
    const auto concat = local.path() / "download.ffconcat";
    std::ofstream(concat) << "ffconcat version 1.0\nfile segment.ts\n";
    EXPECT_EQ(loadedAsset(concat.string())->status(), Asset::Status::Failed);
    EXPECT_FALSE(AssetReader::probeAudio(concat.string(), nullptr));
    EXPECT_EQ(requestsFor("/plain/seg0.ts?local"), 0);
    // The local roads still open a movie.
    EXPECT_EQ(loadedAsset(served_->path().string())->status(), Asset::Status::Loaded);
    EXPECT_TRUE(AssetReader::probeAudio(served_->path().string(), nullptr));
}

// The child side of the trust cases: runs only in a child process that expectPassesInChild
// started, with the trust variables set from the process's start.
class MediaRoadsChild : public dispatch::test::MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        const char* base = std::getenv(kTlsBase);
        if (base == nullptr) {
            GTEST_SKIP() << "runs only as a child of a MediaRoadsTest case";
        }
        tlsBase_ = base;
    }

    std::string tls(const std::string& path) const { return tlsBase_ + path; }

    std::string tlsBase_;
};

TEST_F(MediaRoadsChild, AHostsOwnAuthorityIsTrusted) {
    auto item = settledItem(tls("/movie.mp4"));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay)
            << (item->error() ? item->error()->message : "");
    auto asset = loadedAsset(tls("/movie.mp4"));
    EXPECT_EQ(asset->status(), Asset::Status::Loaded)
            << (asset->error() ? asset->error()->message : "");
    const auto [picture, error] = ImageGenerator(tls("/movie.mp4")).copyImage(1.0);
    EXPECT_TRUE(picture) << (error ? error->message : "");
    // The same settings as the URL session's transport.
    pelmar::test::Outcome<std::optional<Error>> answer;
    net::URLSession::shared()
            ->dataTask(net::URLRequest(tls("/movie.mp4")),
                       [answer](auto, auto, auto failure) { answer.set(failure); })
            ->resume();
    ASSERT_TRUE(answer.arrives());
    EXPECT_FALSE(answer.get()) << answer.get()->message;

    // Segments too, AES-128 ones included, are verified against it.
    auto listItem = settledItem(tls("/aes/list.m3u8"));
    EXPECT_EQ(listItem->status.get(), PlayerItem::Status::ReadyToPlay)
            << (listItem->error() ? listItem->error()->message : "");
    const auto [listPicture, listError] = ImageGenerator(tls("/aes/list.m3u8")).copyImage(2.5);
    EXPECT_TRUE(listPicture) << (listError ? listError->message : "");
}

// The error of a refused step from https to http says so and names a URL without its query.
void expectRefusedStep(const std::optional<Error>& error, const std::string& named) {
    ASSERT_TRUE(error);
    EXPECT_THAT(error->message, HasSubstr("a step from https to http was refused"));
    EXPECT_THAT(error->message, HasSubstr(named));
    EXPECT_THAT(error->message, Not(HasSubstr("SECRET")));
}

TEST_F(MediaRoadsChild, AnHttpsMovieRedirectedToHttpFailsOnTheItemsRoad) {
    auto item = settledItem(tls("/to-http/moved.mp4?sess=SECRET"));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
    expectRefusedStep(item->error(), tls("/to-http/moved.mp4"));
}

TEST_F(MediaRoadsChild, AnHttpsMovieFailsWhereItWouldContinueOverPlainHttp) {
    EXPECT_EQ(loadedAsset(tls("/moved.mp4"))->status(), Asset::Status::Loaded);

    auto redirected = loadedAsset(tls("/to-http/moved.mp4?sess=SECRET"));
    EXPECT_EQ(redirected->status(), Asset::Status::Failed);
    // The http URL the redirect named.
    expectRefusedStep(redirected->error(), "(http://127.0.0.1:");

    auto item = settledItem(tls("/list/to-http.m3u8"));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
    expectRefusedStep(item->error(), "/plain/seg0.ts)");
    auto asset = loadedAsset(tls("/list/to-http.m3u8"));
    EXPECT_EQ(asset->status(), Asset::Status::Failed);
    expectRefusedStep(asset->error(), "/plain/seg0.ts)");

    // An AES-128 segment's redirect is checked as any other's.
    auto encryptedItem = settledItem(tls("/list/aes-to-http.m3u8"));
    EXPECT_EQ(encryptedItem->status.get(), PlayerItem::Status::Failed);
    expectRefusedStep(encryptedItem->error(), "/aes/seg0.ts)");
    auto encrypted = loadedAsset(tls("/list/aes-to-http.m3u8"));
    EXPECT_EQ(encrypted->status(), Asset::Status::Failed);
    expectRefusedStep(encrypted->error(), "/aes/seg0.ts)");
}

// A playlist is fetched once per open: a server that answers a short playlist first and one past
// the budget afterwards is asked once, and the short answer is what plays; as the movie itself
// and as the variant a master playlist names.
TEST_F(MediaRoadsTest, APlaylistIsFetchedOnceAndHeldWithinItsBudget) {
    std::string shortList;
    {
        std::ifstream in(root() / "plain" / "list.m3u8");
        for (std::string line; std::getline(in, line);) {
            shortList += (line.rfind("seg", 0) == 0 ? url("/plain/" + line) : line) + "\n";
        }
    }
    std::string longList = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    while (static_cast<int64_t>(longList.size()) <= internal::LibavInput::kMaxPlaylistBytes) {
        longList += "#EXTINF:1.0,\n" + url("/plain/seg0.ts?long") + "\n";
    }
    longList += "#EXT-X-ENDLIST\n";
    for (const std::string path : {"/list.m3u8", "/master.m3u8"}) {
        SCOPED_TRACE(path);
        std::atomic<int> listAnswers{0};
        pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
            if (request.target == "/master.m3u8") {
                return pelmar::test::ScriptedReply::make(
                        200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nlist.m3u8\n");
            }
            if (request.target == "/list.m3u8") {
                return pelmar::test::ScriptedReply::make(200,
                                                         listAnswers++ == 0 ? shortList : longList);
            }
            return pelmar::test::ScriptedReply::make(404, "");
        });
        auto asset = loadedAsset(server.url(path));
        EXPECT_EQ(asset->status(), Asset::Status::Loaded)
                << (asset->error() ? asset->error()->message : "");
        EXPECT_NEAR(asset->duration().seconds(), 4.0, 0.5);
        EXPECT_EQ(listAnswers.load(), 1);
    }
}

// The certificate probe gives up once its caller stops, however long it may take otherwise: here
// a server that takes the connection and never answers the TLS handshake.
TEST(CertificateProbe, GivesUpOnceStopped) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Stopped once the probe's connection is waiting in the listener's queue (never accepted).
    const std::function<bool()> stop = [listener] {
        pollfd waiting{listener, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    };
    auto answer = std::make_shared<std::optional<std::string>>("not returned");
    EXPECT_TRUE(pelmar::test::returnsFromAnotherThread(
            [silent, stop, answer] { *answer = net::certificateProblem(silent, 120, stop); }));
    EXPECT_FALSE(*answer);
    ::close(listener);
}

// A TCP server on loopback whose first connection is answered with plain text (so that FFmpeg's
// TLS handshake fails with an input/output error) and whose later ones (the certificate probe's)
// are taken and never answered.
class FailThenSilentServer {
public:
    FailThenSilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::listen(listener_, 8) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                if (connections_++ == 0) {
                    const char answer[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
                    [[maybe_unused]] const auto sent = ::write(fd, answer, sizeof answer - 1);
                    ::close(fd);
                } else {
                    held_.push_back(fd);
                }
            }
        });
    }

    ~FailThenSilentServer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends the blocked accept
        thread_.join();
        ::close(listener_);
        for (const int fd : held_) {
            ::close(fd);
        }
    }

    FailThenSilentServer(const FailThenSilentServer&) = delete;
    FailThenSilentServer& operator=(const FailThenSilentServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/movie.mp4"; }

    int connections() const { return connections_.load(); }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::vector<int> held_;  // touched by the accepting thread only, until it is joined
    std::thread thread_;
};

// Cancelling an asset's load does not wait for the certificate probe that explains a failed
// https open: the probe here would wait for its server for kNetworkTimeoutSeconds.
TEST_F(MediaRoadsTest, CancellingALoadDoesNotWaitForTheCertificateProbe) {
    constexpr auto kBound = std::chrono::seconds(8);
    static_assert(kBound.count() < URLAsset::kNetworkTimeoutSeconds);
    FailThenSilentServer server;
    auto asset = URLAsset::create(server.url());
    std::atomic<bool> loaded{false};
    asset->loadValuesAsynchronously([&] { loaded = true; });
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return server.connections() >= 2; }));
    asset->cancelLoading();
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return loaded.load(); }, kBound));
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return loaded.load(); }));
}

}  // namespace
}  // namespace pelmar::av
