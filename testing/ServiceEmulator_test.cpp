/*
 * Exercises the service emulator from outside. Most tests run against the shared integration
 * fixture, speaking HTTP through its send, post and upload helpers with a session it already
 * holds. Others write requests by hand on raw sockets to control framing, Host, Origin and header
 * size. Logged requests, stored uploads, debug reports and files in the data folder are read back
 * to check what each request left behind. A few tests drive ServiceState directly, and the restart
 * tests start emulators on folders they own to check what survives a restart, file modes under
 * different umasks, refusal of unreadable records and the lock on a folder in use.
 */
#include "testing/ServiceEmulator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under AddressSanitizer or ThreadSanitizer the sanitizer runtime supplies the allocator, so its
// own counter is read instead of mallinfo2. GCC signals this with __SANITIZE_*__ macros, Clang
// with __has_feature.
#define PELMAR_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELMAR_TEST_SANITIZER_HEAP 1
#endif
#endif
#ifdef PELMAR_TEST_SANITIZER_HEAP
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/Sha256.h"
#include "testing/TempDir.h"
#include "testing/internal/ServiceEmulatorFixture.h"
#include "testing/internal/ServiceState.h"

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;
using namespace internal;

// The bytes of the process's live heap allocations.
size_t heapBytesInUse() {
#ifdef PELMAR_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts bytes allocated from malloc's arenas and hblkhd those in separately mapped
    // large blocks, so their sum covers both small and large allocations.
    return info.uordblks + info.hblkhd;
#endif
}

// The fixture has already issued one session, so the call counter and the token numbering both
// start from one.
TEST_F(ServiceEmulatorIntegrationTest, SessionTokensAreIssuedCountedAndRequired) {
    EXPECT_EQ(session, "sess-1");
    EXPECT_EQ(emulator.sessionCalls(), 1);
    const std::string videos = app(emulator.apiBase(), "/videos");

    // A lone ? gives an empty query, so the key is missing rather than empty and the answer is
    // session required.
    Reply reply = send({"GET", videos + "?"});
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.json()["error"], "session required");
    reply = send({"GET", videos + "?" + ServiceEmulator::sessionKeyFor(kApp) + "=sess-99&"});
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.json()["error"], "unknown session");
    reply = send({"GET", withSession(videos)});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");

    // Each fault applies to a single session call. The failed call is counted but issues no token,
    // so three calls yield only sess-1 and sess-2.
    emulator.failSession(503, R"({"error":"busy"})", /*persistent=*/false);
    reply = send({"POST", app(emulator.apiBase(), "/session"), ""});
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, R"({"error":"busy"})");
    emulator.delaySession(1ms, /*persistent=*/false);
    reply = send({"POST", app(emulator.apiBase(), "/session"), ""});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["token"], "sess-2");
    EXPECT_EQ(emulator.sessionCalls(), 3);
    EXPECT_EQ(emulator.sessionTokens(), (std::vector<std::string>{"sess-1", "sess-2"}));

    // With the requirement off, checkSession lets every route through, so the same key-less list
    // succeeds.
    emulator.setRequireSession(false);
    EXPECT_EQ(send({"GET", videos + "?"}).status, 200);
}

TEST_F(ServiceEmulatorIntegrationTest, VideoGoesThroughCreateUploadConfirmGetUpdateDownloadDelete) {
    // The title is form-encoded here and read back decoded as First clip further down.
    Reply reply = post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"),
                       "title=First%20clip&");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json created = reply.json();
    const std::string token = created["video"]["token"];
    const std::string stream = created["stream"]["token"];
    // A fresh emulator numbers videos, streams and uploads from 1, hence vid-1, str-1 and up-1.
    EXPECT_EQ(token, "vid-1");
    EXPECT_EQ(stream, "str-1");
    EXPECT_EQ(created["video"]["state_string"], "EMPTY");
    const std::string uploadUrl = created["url_data"]["url"];
    EXPECT_EQ(uploadUrl, emulator.storageBase() + "/upload/up-1");
    const Json fields = created["url_data"]["fields"];
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.begin().key(), "key");

    const std::string videoUrl = app(emulator.apiBase(), "/videos/" + token);
    const std::string confirmUrl = videoUrl + "/streams/" + stream + "/confirm-video";
    const std::string fileUrl = app(emulator.cdnApiBase(), "/videos/" + token + "/video.mp4");
    // Before any upload, the stream cannot be confirmed (409) and the CDN has no file (404).
    EXPECT_EQ(post(confirmUrl).status, 409);
    EXPECT_EQ(send({"GET", fileUrl}).status, 404);

    const std::string movie = randomBytes(300 * 1024);
    reply = upload(uploadUrl, uploadBody(fields, movie));
    ASSERT_EQ(reply.status, 201) << reply.body;
    // The storage host answers with the SHA-256 of the file bytes alone, not of the multipart
    // body.
    EXPECT_EQ(reply.json()["sha256"], Sha256::hexOf(movie));
    const auto uploads = emulator.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].token, token);
    EXPECT_EQ(uploads[0].streamToken, stream);
    EXPECT_EQ(uploads[0].size, movie.size());
    EXPECT_EQ(uploads[0].fileName, "file.mp4");
    EXPECT_EQ(uploads[0].contentType, "video/mp4");
    // storedFile points at the kept copy in the data folder, whose bytes must equal the movie.
    EXPECT_EQ(readFile(uploads[0].storedFile), movie);

    reply = post(confirmUrl);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["state_string"], "READY");
    EXPECT_EQ(reply.json()["default_stream"]["token"], stream);

    reply = send({"GET", withSession(videoUrl)});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["title"], "First clip");
    EXPECT_EQ(reply.json()["key"], "videos/" + token);
    EXPECT_TRUE(reply.json()["created"].is_number_integer());
    EXPECT_EQ(reply.json()["original_stream"]["audio_transcription"]["words"], Json::array());

    // %26 decodes to & and %2B to +, showing that form values are percent-decoded exactly once.
    reply = post(videoUrl, "title=Tom%20%26%20Jerry&description=x%2By&");
    EXPECT_EQ(reply.json()["title"], "Tom & Jerry");
    EXPECT_EQ(reply.json()["description"], "x+y");
    reply = send({"GET", withSession(app(emulator.apiBase(), "/videos"))});
    ASSERT_EQ(reply.json().size(), 1u);
    EXPECT_EQ(reply.json()[0]["title"], "Tom & Jerry");

    reply = send({"GET", fileUrl});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(movie.size()));
    EXPECT_EQ(reply.contentType, "video/mp4");
    EXPECT_TRUE(reply.body == movie);
    // Ranges as HTTP serves them: an end past the file's end is the file's end; a start past it
    // cannot be served.
    const std::string size = std::to_string(movie.size());

    // Each case names a Range header, the expected status and the expected body. With a file of
    // 307200 bytes, 1000-99999999 is clipped to the end and gives bytes 1000 onward, and -50 gives
    // the last 50. A start equal to the size is unsatisfiable and gives 416 with an empty body.
    const struct {
        std::string range;
        long status;
        std::string body;
    } ranges[] = {
            {"bytes=0-99", 206, movie.substr(0, 100)},
            {"bytes=1000-99999999", 206, movie.substr(1000)},
            {"bytes=-50", 206, movie.substr(movie.size() - 50)},
            {"bytes=" + size + "-", 416, ""},
    };

    for (const auto& r : ranges) {
        SCOPED_TRACE(r.range);
        reply = send({"GET", fileUrl, std::nullopt, "", {"Range: " + r.range}});
        EXPECT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_TRUE(reply.body == r.body) << reply.body.size() << " bytes";
    }
    // The cover is served both by the API, which needs a session, and by the CDN, which is asked
    // without one. Only the first two bytes are compared.
    for (const auto& imageUrl : {withSession(videoUrl + "/image"),
                                 app(emulator.cdnApiBase(), "/videos/" + token + "/image")}) {
        reply = send({"GET", imageUrl});
        EXPECT_EQ(reply.status, 200) << imageUrl;
        EXPECT_EQ(reply.contentType, "image/jpeg");
        EXPECT_EQ(reply.body.substr(0, 2), "\xff\xd8");
    }

    // Deleting the stream answers with both tokens. Deleting the video then leaves no resource, so
    // a read gives 404 and resource() is empty.
    reply = send({"DELETE", withSession(videoUrl + "/streams/" + stream)});
    EXPECT_EQ(reply.body, R"({"deleted":true,"token":"vid-1","stream":"str-1"})");
    reply = send({"DELETE", withSession(videoUrl)});
    EXPECT_EQ(reply.body, R"({"deleted":true,"token":"vid-1"})");
    EXPECT_EQ(send({"GET", withSession(videoUrl)}).status, 404);
    EXPECT_FALSE(emulator.resource(token));
}

TEST_F(ServiceEmulatorIntegrationTest, AudiosAndImagesLiveOnTheRegionalApiAndTheFileServer) {
    struct Case {
        const char* kind;
        const char* streamKey;
        const char* file;
        const char* contentType;
    };

    // Audios and images share one flow. Each case gives the key of the stream in the create
    // answer, the file name and the type the file server sends.
    for (const Case& c : {Case{"audio", "audio_stream", "audio.aac", "audio/aac"},
                          Case{"image", "image_stream", "image.jpg", "image/jpeg"}}) {
        SCOPED_TRACE(c.kind);
        const std::string collection = std::string("/") + c.kind + "s";
        // The main API has no audio or image collections; only the dev API, on its own address,
        // creates them.
        EXPECT_EQ(post(app(emulator.apiBase(), collection)).status, 404);
        Reply reply = post(app(emulator.devApiBase(), collection), "title=t&");
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json created = reply.json();
        const std::string token = created[c.kind]["token"];
        ASSERT_TRUE(created.contains(c.streamKey));
        const std::string resourceUrl = app(emulator.devApiBase(), collection + "/" + token);

        const std::string bytes = randomBytes(5000);
        ASSERT_EQ(
                upload(created["url_data"]["url"], uploadBody(created["url_data"]["fields"], bytes))
                        .status,
                201);
        reply = post(resourceUrl + "/confirm");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json()[c.kind]["state_string"], "READY");
        reply = send({"GET", withSession(resourceUrl)});
        EXPECT_EQ(reply.json()[c.kind]["token"], token);
        EXPECT_EQ(reply.json()[c.kind]["title"], "t");

        // These files come from the file server, and the CDN route for the same path answers 404.
        const std::string fileUrl =
                app(emulator.fileServerBase(), collection + "/" + token + "/" + c.file);
        reply = send({"GET", fileUrl});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.contentLength, 5000);
        EXPECT_TRUE(reply.body == bytes);
        EXPECT_EQ(send({"GET", app(emulator.cdnApiBase(), collection + "/" + token + "/" + c.file)})
                          .status,
                  404);

        reply = send({"DELETE", withSession(resourceUrl)});
        EXPECT_EQ(reply.json()["deleted"], true);
        // Deleting the resource also removes its file from the file server.
        EXPECT_EQ(send({"GET", fileUrl}).status, 404);
    }
    // On the dev API the path carries an /embed prefix before /v1, and the first such request is
    // logged with the dev API's address and role.
    const auto requests = emulator.requestsTo("/embed/v1/applications/app-1/.*");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().hostAddress, "127.0.0.3");
    EXPECT_EQ(requests.front().role, Role::DevApi);
}

TEST_F(ServiceEmulatorIntegrationTest, StreamRoutesAnswerAndAttachedCoversAreServed) {
    Reply reply = post(app(emulator.apiBase(), "/videos?create_stream=true"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string token = reply.json()["video"]["token"];
    const std::string videoUrl = app(emulator.apiBase(), "/videos/" + token);

    // A second stream gets the next upload id, up-2, because the first create already took up-1,
    // and the video then lists two streams.
    reply = post(videoUrl + "/streams?create_stream=true");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string second = reply.json()["stream"]["token"];
    EXPECT_EQ(reply.json()["url_data"]["url"], emulator.storageBase() + "/upload/up-2");
    EXPECT_EQ(reply.json()["video"]["streams"].size(), 2u);

    reply = post(videoUrl + "/streams/" + second, "title=renamed&");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["title"], "renamed");
    // recordersubmit answers with the video, whose token is checked, and an unknown stream gives
    // 404.
    reply = post(videoUrl + "/streams/" + second + "/recordersubmit");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["token"], token);
    EXPECT_EQ(post(videoUrl + "/streams/str-99/recordersubmit").status, 404);

    // The cover need not be a valid image. The extra query parameter does not change where it is
    // stored, and the log keeps the raw body.
    const std::string cover = "\xff\xd8 not really a jpeg \xff\xd9";
    reply = send(
            {"POST", withSession(videoUrl + "/streams/" + second + "/imageattach?x=1"), cover});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["cover_size"], cover.size());
    EXPECT_EQ(send({"GET", withSession(videoUrl + "/image")}).body, cover);
    EXPECT_EQ(emulator.requestsTo(".*/imageattach").at(0).body, cover);
}

// The log holds a large form as it holds a large body: its first RequestLog::kBodyCap bytes.
TEST_F(ServiceEmulatorIntegrationTest, ALargeFormIsLoggedWithinTheBodyCap) {
    // The body is first= plus 100000 bytes plus &second=1, which is 100015 bytes in all, and
    // bodySize reports that full length.
    const std::string big(100000, 'x');
    send({"POST", withSession(app(emulator.apiBase(), "/videos")), "first=" + big + "&second=1"});
    const LoggedRequest logged = emulator.requestsMatching("POST", ".*/videos").back();
    EXPECT_EQ(logged.bodySize, big.size() + 15);
    // Only the logged text is parsed and the cap falls inside the first value, so the second field
    // never appears and the first value is cut short.
    ASSERT_EQ(logged.formParams.size(), 1u);
    EXPECT_EQ(logged.formParams[0].first, "first");
    EXPECT_EQ(logged.formParams[0].second.size(), RequestLog::kBodyCap - 5);
}

// Both bodies carry an empty file. The byte counts pin the exact framing uploadBody produces with
// no fields and with one field.
TEST_F(ServiceEmulatorIntegrationTest, Stores182And271ByteUploadBodiesWithTheFileSha256) {
    struct Case {
        const char* name;
        Json fields;
        size_t bodySize;
    };

    for (const Case& c :
         {Case{"no fields", Json::object(), 182}, Case{"k=v", Json{{"k", "v"}}, 271}}) {
        SCOPED_TRACE(c.name);
        // setUploadFields changes the fields handed out by the next create, and they must come
        // back unchanged in url_data.fields.
        emulator.setUploadFields(c.fields);
        const Json created =
                post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"))
                        .json();
        EXPECT_EQ(created["url_data"]["fields"], c.fields);
        const std::string body = uploadBody(c.fields, "");
        ASSERT_EQ(body.size(), c.bodySize);
        const Reply reply = upload(created["url_data"]["url"], body);
        ASSERT_EQ(reply.status, 201) << reply.body;

        const StoredUpload stored = emulator.uploads().back();
        EXPECT_EQ(stored.size, 0u);
        // An empty file still gets a hash: the SHA-256 of no bytes.
        EXPECT_EQ(stored.sha256, kEmptySha);
        EXPECT_EQ(stored.fields.size(), c.fields.size());
        const LoggedRequest logged = emulator.requestsMatching("POST", "/upload/.*").back();
        EXPECT_EQ(logged.role, Role::Storage);
        // Uploads are served on the storage role's own address.
        EXPECT_EQ(logged.hostAddress, "127.0.0.5");
        EXPECT_EQ(logged.body, body);
        EXPECT_EQ(logged.bodySize, c.bodySize);
        EXPECT_EQ(logged.header("content-length"), std::to_string(c.bodySize));
        EXPECT_EQ(logged.header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
        ASSERT_TRUE(logged.multipart);
        EXPECT_EQ(logged.multipart->fileSha256, kEmptySha);
        EXPECT_EQ(logged.multipart->fileFieldName, "file");
        // The file part's raw Content-Disposition line is kept as sent, trailing semicolon
        // included.
        EXPECT_EQ(logged.multipart->fileHeaders.at(0).second,
                  "form-data; name=\"file\"; filename=\"file.mp4\";");
    }
    // Numbers travel as their JSON text; a large body with "Expect: 100-continue" is answered.
    emulator.setUploadFields(Json{{"size", 12}, {"ok", true}});
    const Json created =
            post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true")).json();
    // Just over 2 MiB, sent with Expect: 100-continue so the client waits for the interim answer
    // before sending the body.
    const std::string movie = randomBytes(2 * 1024 * 1024 + 7);
    const Reply reply =
            upload(created["url_data"]["url"], uploadBody(created["url_data"]["fields"], movie),
                   {"Expect: 100-continue"});
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(emulator.uploads().back().sha256, Sha256::hexOf(movie));
    // The number and the boolean come back as the texts 12 and true, in the order they were handed
    // out.
    EXPECT_EQ(emulator.uploads().back().fields, (FieldList{{"size", "12"}, {"ok", "true"}}));
    // These uploads ran one after another, so at most one was ever in progress.
    EXPECT_EQ(emulator.maxConcurrentUploads(), 1u);
}

TEST_F(ServiceEmulatorIntegrationTest,
       RefusesMalformedOrMismatchedUploadsWithAReasonAndStoresNothing) {
    const Json created =
            post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true")).json();
    const std::string url = created["url_data"]["url"];
    const Json fields = created["url_data"]["fields"];
    // A correct body for this slot, kept for last to show that the failed attempts did not use the
    // slot up.
    const std::string good = uploadBody(fields, "abc");
    Json otherFields = fields;
    // Changing or adding one field makes the sent set differ from the handed-out set, which gives
    // 403.
    otherFields["signature"] = "forged";
    // A file part followed by a field, so the part callback refuses the second part.
    const std::string fileFirst = "--" + kBoundary
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.mp4\";\r\n\r\nabc\r\n--"
            + kBoundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nv\r\n--" + kBoundary
            + "--\r\n";

    struct Case {
        const char* name;
        Call call;
        long status;
        std::string reason;
    };

    const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
    // Each case fails at a different check: content type, truncated closing boundary, part order,
    // missing file, fields and unknown id. The wrong method is refused by the router before any
    // upload code runs.
    const Case cases[] = {
            {"not multipart",
             {"POST", url, good, "application/octet-stream"},
             400,
             "expected multipart/form-data with a boundary"},
            {"no closing boundary",
             {"POST", url, good.substr(0, good.size() - 4), multipart},
             400,
             "body ended before the closing boundary"},
            {"field after the file",
             {"POST", url, fileFirst, multipart},
             400,
             "field after the file part"},
            {"no file part",
             {"POST", url,
              "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--"
                      + kBoundary + "--\r\n",
              multipart},
             400,
             "no file part"},
            {"forged fields",
             {"POST", url, uploadBody(otherFields, "abc"), multipart},
             403,
             "form fields differ from the ones handed out for this upload"},
            {"unknown upload",
             {"POST", emulator.storageBase() + "/upload/up-77", good, multipart},
             404,
             "unknown upload up-77"},
            {"wrong method", {"GET", url}, 405, "method GET not allowed on /upload/up-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = send(c.call);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.json()["error"], c.reason);
        // The reason in the answer is also the error logged with the request.
        EXPECT_EQ(emulator.requests().back().error, c.reason);
    }
    EXPECT_TRUE(emulator.uploads().empty());
    // Nothing stays in incoming, because the files of refused uploads are removed when their
    // IncomingFile is destroyed unkept.
    EXPECT_TRUE(std::filesystem::is_empty(emulator.dataDir() / "incoming"));
    EXPECT_EQ(upload(url, good).status, 201);
}

TEST_F(ServiceEmulatorIntegrationTest, LogsMethodHostPathQueryHeadersAndBodyAsSent) {
    // Clearing first makes the three requests below the whole log, in the order sent.
    emulator.clearRequests();
    const std::string url = app(emulator.apiBase(), "/videos?a=1&b=x%20y&" + sessionParam());
    send({"GET", url, std::nullopt, "", {"X-Test: one"}});
    send({"POST", app(emulator.apiBase(), "/session"), ""});
    send({"GET", app(emulator.devApiBase(), "/audios?")});

    const auto logged = emulator.requests();
    ASSERT_EQ(logged.size(), 3u);
    const LoggedRequest& get = logged[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.hostAddress, "127.0.0.1");
    EXPECT_EQ(get.port, emulator.port(Role::Api));
    EXPECT_EQ(get.path, "/v1/applications/app-1/videos");
    // The query is logged as sent, still escaped, while queryParams holds decoded pairs.
    EXPECT_EQ(get.query, "a=1&b=x%20y&" + sessionParam());
    EXPECT_EQ(get.queryParams.at(1), (std::pair<std::string, std::string>{"b", "x y"}));
    EXPECT_EQ(get.param(ServiceEmulator::sessionKeyFor(kApp)), session);
    // Header lookup ignores case, and only headers that came on the wire are listed.
    EXPECT_EQ(get.header("x-test"), "one");
    EXPECT_EQ(get.header("Accept"), "*/*");
    EXPECT_FALSE(get.header("REMOTE_ADDR"));
    EXPECT_FALSE(get.header("LOCAL_PORT"));
    EXPECT_EQ(get.status, 200);

    const LoggedRequest& post = logged[1];
    // A request without ? has no query at all, while /audios? below has an empty one.
    EXPECT_FALSE(post.query);
    EXPECT_EQ(post.header("Content-Length"), "0");
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.bodySize, 0u);
    // Requests sent one after another get sequence numbers that do not overlap: the first
    // completed before the second began.
    EXPECT_LT(get.completedSequence, post.sequence);

    EXPECT_EQ(logged[2].query, "");
    EXPECT_EQ(logged[2].hostAddress, "127.0.0.3");
    // No session was sent, so the dev API refuses it with 401.
    EXPECT_EQ(logged[2].status, 401);

    EXPECT_EQ(emulator.requestsMatching("POST", ".*/session").size(), 1u);
    EXPECT_EQ(emulator.requestsTo(".*/(videos|audios)").size(), 2u);
}

TEST_F(ServiceEmulatorIntegrationTest, RefusesUnknownRoutesWrongMethodsAndMalformedTokens) {
    struct Case {
        const char* name;
        Call call;
        long status;
    };

    // Tokens that are empty, contain an escaped slash or are .. are refused as malformed (400)
    // before any lookup. Well-formed but unknown ones get 404 from the state.
    const Case cases[] = {
            {"empty token", {"DELETE", withSession(app(emulator.apiBase(), "/videos/"))}, 400},
            {"escaped token",
             {"GET", withSession(app(emulator.apiBase(), "/videos/a%2F..%2Fb"))},
             400},
            {"dot-dot token", {"GET", withSession(app(emulator.apiBase(), "/videos/.."))}, 400},
            {"unknown video", {"GET", withSession(app(emulator.apiBase(), "/videos/vid-9"))}, 404},
            {"unknown path", {"GET", withSession(app(emulator.apiBase(), "/nothing"))}, 404},
            {"wrong method", {"PUT", withSession(app(emulator.apiBase(), "/videos")), ""}, 405},
            {"audios on the API base",
             {"GET", withSession(app(emulator.apiBase(), "/audios"))},
             404},
            {"regional path without /embed",
             {"GET", withSession("http://127.0.0.3:" + std::to_string(emulator.port(Role::DevApi))
                                 + "/v1/applications/app-1/audios")},
             404},
            {"file of an unknown audio",
             {"GET", app(emulator.fileServerBase(), "/audios/aud-1/audio.aac")},
             404},
            {"malformed form body", {"POST", app(emulator.apiBase(), "/videos"), "title=%ZZ"}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = send(c.call);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Every refusal carries a JSON error field.
        EXPECT_TRUE(reply.json().contains("error"));
    }
}

TEST_F(ServiceEmulatorIntegrationTest, DecodesDebuggerReportsBackToJson) {
    const std::string report =
            R"([{"message":"a b & \"c\"","source":"pelmar.mobile.sdk","lineno":0,"colno":0,"time":1700000000}])";
    // Percent-encodes every byte except letters, digits and - . _ ~, so the first case sends the
    // report fully escaped.
    std::string unreserved;
    for (unsigned char c : report) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            unreserved += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            unreserved += escape;
        }
    }

    struct Case {
        const char* name;
        std::string body;
        long status;
        std::optional<std::string> events;
        std::string error;
    };

    // The second case leaves brackets, colons and commas unescaped, which the decoder also
    // accepts. A raw & splits the body into two fields, and an unknown field name is refused the
    // same way.
    const Case cases[] = {
            {"unreserved encoding", "events=" + unreserved, 200, report, ""},
            {"host-allowed encoding",
             "events=[%7B%22message%22:%22a%20b%22,%22source%22:%22pelmar.mobile.sdk%22,%22lineno%"
             "22:0,"
             "%22colno%22:0,%22time%22:1700000000%7D]",
             200,
             R"([{"message":"a b","source":"pelmar.mobile.sdk","lineno":0,"colno":0,"time":1700000000}])",
             ""},
            {"unescaped ampersand", "events=[%7B%22message%22:%22a&b%22%7D]", 400, std::nullopt,
             "body is not a single events= field"},
            {"truncated JSON", "events=%5B%7B", 400, std::nullopt, "events are not valid JSON"},
            {"bad escape", "events=%ZZ", 400, std::nullopt, "body has a malformed percent escape"},
            {"other field", "report=%5B%5D", 400, std::nullopt,
             "body is not a single events= field"},
    };
    const std::string url = app(emulator.apiBase(), "/debugger?" + sessionParam());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = send({"POST", url, c.body});
        EXPECT_EQ(reply.status, c.status) << reply.body;
        const DebugReport recorded = emulator.debugReports().back();
        // The recorded body is the raw form text, and events are present only for reports that
        // decoded.
        EXPECT_EQ(recorded.body, c.body);
        EXPECT_EQ(recorded.appToken, kApp);
        EXPECT_EQ(recorded.error, c.error);
        EXPECT_EQ(recorded.events ? std::optional(recorded.events->dump()) : std::nullopt,
                  c.events);
    }
    // Every post, refused or not, left exactly one report.
    EXPECT_EQ(emulator.debugReports().size(), std::size(cases));
}

TEST_F(ServiceEmulatorIntegrationTest, DebuggerReportsAreCappedPerReportAndInAll) {
    const std::string url = app(emulator.apiBase(), "/debugger?" + sessionParam());
    const size_t cap = ServiceEmulator::kMaxDebugReportBytes;
    // The body is seven bytes over the cap, so it is refused from its length without being read
    // and its report keeps an empty body.
    Reply reply = send({"POST", url, "events=" + std::string(cap, 'x')});
    EXPECT_EQ(reply.status, 413) << reply.body;
    DebugReport kept = emulator.debugReports().back();
    EXPECT_EQ(kept.body, "") << "refused from its length, unread";
    EXPECT_FALSE(kept.events);
    EXPECT_EQ(kept.error, "report larger than " + std::to_string(cap) + " bytes");

    // Two hundred nested arrays go past the decoder's depth limit of 128 levels.
    reply = send({"POST", url, "events=" + std::string(200, '[') + std::string(200, ']')});
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(emulator.debugReports().back().error, "events nest deeper than 128 levels");

    // Reports just under the cap, until they hold more than the total cap.
    const auto reportNumbered = [&](size_t n) {
        const std::string number = std::to_string(n);
        // Each body is events=[%22 (11 bytes), the number, dots and %22] (4 bytes), which comes to
        // cap - 15 bytes whatever the number, so it stays under the per-report cap. The number
        // keeps each body distinct so the newest can be recognised.
        return "events=[%22" + number + std::string(cap - 30 - number.size(), '.') + "%22]";
    };
    // Enough posts that their bodies together exceed the total cap with room to spare: eight more
    // than the total divided by cap - 30.
    const size_t posts = ServiceEmulator::kMaxDebugReportsBytes / (cap - 30) + 8;
    for (size_t n = 0; n < posts; ++n) {
        ASSERT_EQ(send({"POST", url, reportNumbered(n)}).status, 200);
    }
    const auto reports = emulator.debugReports();
    size_t bytes = 0;
    for (const auto& report : reports) {
        bytes += report.body.size();
    }
    // Old reports were dropped so that the kept bodies fit the total cap, but no more than needed,
    // so the total stays within two reports of it.
    EXPECT_LE(bytes, ServiceEmulator::kMaxDebugReportsBytes);
    EXPECT_LT(reports.size(), posts) << "the oldest went";
    EXPECT_GT(bytes, ServiceEmulator::kMaxDebugReportsBytes - 2 * cap) << "only as many as needed";
    // The newest report is always kept.
    EXPECT_EQ(reports.back().body, reportNumbered(posts - 1));
}

// One request written by hand on a new connection to `address`:`port`: `head` (its lines, without
// the blank line that ends them) and then `body`, as it is. Returns what came back until the
// emulator closed the connection (or kPatience passed).
std::string exchange(const std::string& address,
                     int port,
                     const std::string& head,
                     const std::string& body = "") {
    // A raw socket lets the test send exactly the bytes it wants, framing included.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "no socket";
        return {};
    }
    // Sends and receives time out after kPatience seconds, so a server that never answers or stops
    // reading cannot hang the test.
    const timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = head + "\r\n\r\n" + body;
        for (size_t sent = 0; sent < request.size();) {
            // MSG_NOSIGNAL makes a send on a connection the emulator closed fail with an error
            // instead of raising SIGPIPE and ending the test process.
            const ssize_t n =
                    ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;  // the emulator may stop reading and close
            }
            sent += static_cast<size_t>(n);
        }
        char buffer[4096];
        // Reads until the emulator closes the connection (0), or until an error or the receive
        // timeout (negative).
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// `size` bytes of body in chunked transfer coding, in chunks of 4 KiB.
std::string chunked(size_t size) {
    std::string coded;
    for (size_t left = size; left > 0;) {
        const size_t chunk = std::min<size_t>(left, 4096);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", chunk);
        coded += line + std::string(chunk, 'x') + "\r\n";
        left -= chunk;
    }
    return coded + "0\r\n\r\n";
}

// A body over its cap leaves nothing behind: refused from its Content-Length before a byte of it
// is read, or, sent without a length, no longer read once it reaches the cap. The connection is
// closed after the answer, so what was not read is never taken for a request.
TEST_F(ServiceEmulatorIntegrationTest, BodiesOverTheCapAreRefusedWithoutBeingRead) {
    const std::string address = emulator.address(Role::Api);
    const int port = emulator.port(Role::Api);
    const std::string videos = "/v1/applications/" + kApp + "/videos?" + sessionParam();
    const std::string debugger = "/v1/applications/" + kApp + "/debugger?" + sessionParam();
    const size_t reportCap = ServiceEmulator::kMaxDebugReportBytes;
    const std::string host = address + ":" + std::to_string(port);
    // Builds a form POST head to target with the given framing line. It has no blank line, because
    // exchange adds it.
    const auto post = [&host](const std::string& target, const std::string& framing) {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n"
               + "Content-Type: application/x-www-form-urlencoded\r\n" + framing;
    };

    struct Case {
        const char* name;
        std::string path;
        std::string head;
        std::string body;
        uint64_t mostRead;
    };

    // The first two cases announce a Content-Length over their cap and send nothing more, so
    // nothing may be read. The third streams four caps of chunks and may be read at most one chunk
    // past the cap.
    const Case cases[] = {
            {"form announced over the cap", "/videos",
             post(videos, "Content-Length: " + std::to_string(ServiceEmulator::kMaxBodyBytes + 1)),
             "", 0},
            {"report announced over the cap", "/debugger",
             post(debugger, "Content-Length: " + std::to_string(reportCap + 1)), "", 0},
            {"report sent over the cap without a length", "/debugger",
             post(debugger, "Transfer-Encoding: chunked"), chunked(4 * reportCap),
             reportCap + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearRequests();
        const std::string answer = exchange(address, port, c.head, c.body);
        EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413 "));
        // After refusing, the emulator closes the connection, so unread body bytes are never
        // parsed as a next request.
        EXPECT_THAT(answer, ::testing::HasSubstr("Connection: close\r\n"));
        const auto logged = emulator.requestsTo(".*" + c.path);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, 413);
        EXPECT_LE(logged[0].bodySize, c.mostRead);
    }
    const auto reports = emulator.debugReports();
    // The form case leaves no report. The announced report is kept with an empty body, and the
    // chunked one holds its first cap bytes, all x.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].body, "");
    EXPECT_EQ(reports[1].body, std::string(reportCap, 'x'));
    // The service goes on serving.
    EXPECT_EQ(send({"GET", withSession(app(emulator.apiBase(), "/videos"))}).status, 200);
}

// A request with neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3): a POST
// sent so is answered at once, not when the client gives up.
TEST_F(ServiceEmulatorIntegrationTest, APostWithoutALengthHasNoBodyAndIsAnswered) {
    const std::string address = emulator.address(Role::Api);
    const int port = emulator.port(Role::Api);
    // The head has no Content-Length and no Transfer-Encoding, so the POST has no body and the
    // emulator must answer without waiting for more bytes.
    const std::string head = "POST /v1/applications/" + kApp + "/session HTTP/1.1\r\nHost: "
                             + address + ":" + std::to_string(port) + "\r\nConnection: close";
    emulator.clearRequests();
    const std::string answer = exchange(address, port, head);
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(answer, ::testing::HasSubstr("\"token\""));
    const auto logged = emulator.requestsTo(".*/session");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].bodySize, 0u);
}

// Only this machine's programs and pages are served: the Host must be a loopback address or
// localhost on the emulator's port, and an Origin, when sent, a loopback one. Anything else (a
// page that rebound its name to 127.0.0.1, a cross-site form) is refused before it is acted on.
TEST_F(ServiceEmulatorIntegrationTest, RefusesForeignHostsAndOrigins) {
    const std::string address = emulator.address(Role::Api);
    const int port = emulator.port(Role::Api);
    const std::string at = ":" + std::to_string(port);
    // A port other than the emulator's; 65535 wraps to 1 to stay a valid port number.
    const std::string other = ":" + std::to_string(port == 65535 ? 1 : port + 1);

    struct Case {
        const char* name;
        std::string fields;  // header lines after the request line
        int status;
    };

    // Accepted: any loopback address, or localhost in any letter case, with the emulator's port,
    // and loopback origins on any port or scheme. Refused: other names, names merely ending in
    // localhost, a missing or different port, a missing or repeated Host, and origins that are
    // foreign or null.
    const Case cases[] = {
            {"its address", "Host: " + address + at, 200},
            {"localhost", "Host: localhost" + at, 200},
            {"LOCALHOST", "Host: LOCALHOST" + at, 200},
            {"another loopback address", "Host: 127.0.0.1" + at, 200},
            {"IPv6 loopback", "Host: [::1]" + at, 200},
            {"loopback origin", "Host: localhost" + at + "\r\nOrigin: http://localhost:8080", 200},
            {"loopback origin by address",
             "Host: " + address + at + "\r\nOrigin: https://127.0.0.1", 200},
            {"another name", "Host: attacker.example" + at, 403},
            {"another name without port", "Host: attacker.example", 403},
            {"a name ending in localhost", "Host: evil-localhost" + at, 403},
            {"loopback without its port", "Host: " + address, 403},
            {"loopback on another port", "Host: " + address + other, 403},
            {"no host", "X-None: 1", 403},
            {"two hosts", "Host: " + address + at + "\r\nHost: " + address + at, 403},
            {"foreign origin", "Host: " + address + at + "\r\nOrigin: http://attacker.example",
             403},
            {"foreign origin on a loopback port",
             "Host: " + address + at + "\r\nOrigin: http://attacker.example" + at, 403},
            {"null origin", "Host: " + address + at + "\r\nOrigin: null", 403},
    };
    const std::string body = "a=1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearRequests();
        // Each request asks for a session, and Connection: close makes exchange return once the
        // answer is complete.
        const std::string head = "POST /v1/applications/" + kApp + "/session HTTP/1.1\r\n"
                                 + c.fields + "\r\nConnection: close\r\n"
                                 + "Content-Type: application/x-www-form-urlencoded\r\n"
                                 + "Content-Length: " + std::to_string(body.size());
        const std::string answer = exchange(address, port, head, body);
        EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
        const auto logged = emulator.requestsTo(".*/session");
        // Refused requests are still logged, with the status they got.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, c.status);
        if (c.status == 403) {
            // A 403 must carry no token, which shows that no session was issued.
            EXPECT_THAT(answer, ::testing::Not(::testing::HasSubstr("\"token\"")));
        }
    }
}

// Header lines are capped per request in count and bytes: a request over either cap is answered
// 431 and logged with the lines within both caps; one at the caps is served.
TEST_F(ServiceEmulatorIntegrationTest, HeadersOverTheCapAreAnswered431AndLoggedCapped) {
    const std::string address = emulator.address(Role::Api);
    const int port = emulator.port(Role::Api);
    const std::string videos = "/v1/applications/" + kApp + "/videos?" + sessionParam();
    const size_t maxLines = ServiceEmulator::kMaxHeaderLines;
    const size_t maxBytes = ServiceEmulator::kMaxHeaderBytes;
    const std::string host = address + ":" + std::to_string(port);
    // A GET with "Host", "Connection" and `lines` more header lines whose values have
    // `valueSize` bytes.
    const auto get = [&](size_t lines, size_t valueSize) {
        // Host and Connection count as two lines, so get(maxLines - 2, 1) has exactly maxLines
        // header lines.
        std::string head = "GET " + videos + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close";
        for (size_t i = 0; i < lines; ++i) {
            head += "\r\nX-Pad-" + std::to_string(i) + ": " + std::string(valueSize, 'v');
        }
        return head;
    };
    const auto bytesOf = [](const FieldList& fields) {
        size_t bytes = 0;
        for (const auto& [name, value] : fields) {
            // Counts each line as name and value plus four bytes for the colon, the space and the
            // CRLF.
            bytes += name.size() + value.size() + 4;
        }
        return bytes;
    };

    struct Case {
        const char* name;
        std::string head;
        int status;
    };

    // The byte case uses maxBytes / 4000 + 1 values of 4000 bytes each, which together pass the
    // byte cap.
    const Case cases[] = {
            {"at the line cap", get(maxLines - 2, 1), 200},
            {"one line over the cap", get(maxLines - 1, 1), 431},
            {"many lines", get(100000, 1), 431},
            {"long lines over the byte cap", get(maxBytes / 4000 + 1, 4000), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearRequests();
        const std::string answer = exchange(address, port, c.head, "");
        EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
        const auto logged = emulator.requestsTo(".*/videos");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].status, c.status);
        // Whatever was sent, the log keeps no more than both caps allow, and Host, sent first, is
        // always among what it keeps.
        EXPECT_LE(logged[0].headers.size(), maxLines);
        EXPECT_LE(bytesOf(logged[0].headers), maxBytes);
        EXPECT_EQ(logged[0].header("Host"), host);
    }
    // The service goes on serving.
    EXPECT_EQ(send({"GET", withSession(app(emulator.apiBase(), "/videos"))}).status, 200);
}

// The reports' cap counts their bodies, so what a report holds is its body: not the parsed events,
// which take many times its bytes ("0," is two bytes of text and sixteen as a parsed value).
TEST_F(ServiceEmulatorIntegrationTest, DebuggerReportsHoldAboutTheirBodiesBytesInMemory) {
    const std::string url = app(emulator.apiBase(), "/debugger?" + sessionParam());
    // Builds events=[0,0,...,0] just under the per-report cap, with count ending as the number of
    // zeros.
    std::string events = "events=[0";
    size_t count = 1;
    // The loop adds another ,0 only while that pair plus the closing bracket still fits below the
    // cap, so the finished body is at most cap - 1 bytes.
    for (; events.size() + 3 < ServiceEmulator::kMaxDebugReportBytes; ++count) {
        events += ",0";
    }
    events += "]";
    constexpr size_t kPosts = 64;
    // Heap use is measured around the posts. The request log is cleared first so its copies of the
    // bodies do not count, and std::min keeps the difference from wrapping if the heap shrank.
    const size_t before = heapBytesInUse();
    for (size_t n = 0; n < kPosts; ++n) {
        ASSERT_EQ(send({"POST", url, events}).status, 200);
    }
    emulator.clearRequests();  // the request log's entries are not the reports
    const size_t held = heapBytesInUse() - std::min(before, heapBytesInUse());
    // Sixty-four reports must cost less than twice their bodies' bytes, far below what parsed
    // arrays of this many zeros would take.
    EXPECT_LT(held, 2 * kPosts * events.size());

    const auto reports = emulator.debugReports();
    ASSERT_EQ(reports.size(), kPosts);
    // The events can still be read from the kept report, with one element per zero sent.
    ASSERT_TRUE(reports.back().events);
    EXPECT_EQ(reports.back().events->size(), count);
    EXPECT_EQ(reports.back().body, events);
}

// A change that cannot be saved must leave memory and disk as they were. The video is first made
// complete, with an upload, a confirmation and a cover, so that every kind of change has something
// to undo.
TEST_F(ServiceEmulatorIntegrationTest, AChangeWhoseRecordsCannotBeWrittenIsAnswered500AndUndone) {
    Reply reply = post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"),
                       "title=kept&");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json created = reply.json();
    const std::string token = created["video"]["token"];
    const std::string stream = created["stream"]["token"];
    const std::string uploadUrl = created["url_data"]["url"];
    const std::string movie = randomBytes(100 * 1024);
    ASSERT_EQ(upload(uploadUrl, uploadBody(created["url_data"]["fields"], movie)).status, 201);
    const std::string videoUrl = app(emulator.apiBase(), "/videos/" + token);
    ASSERT_EQ(post(videoUrl + "/streams/" + stream + "/confirm-video").status, 200);
    const std::string coverUrl = withSession(videoUrl + "/streams/" + stream + "/imageattach");
    ASSERT_EQ(send({"POST", coverUrl, "\xff\xd8kept", "image/jpeg"}).status, 200);
    // The records as saved by the last successful change, to compare with after the failing ones.
    const std::string records = readFile(emulator.dataDir() / "records.json");

    // A folder (not empty, so that it stays) where the new records are written aside makes
    // every save fail.
    const auto blocker = emulator.dataDir() / "records.json.new";
    std::filesystem::create_directory(blocker);
    std::ofstream(blocker / "in-the-way");

    // Every kind of change is tried: update, create, new stream, upload, cover and both deletes.
    const struct {
        const char* name;
        Call call;
    } changes[] = {
            {"update", {"POST", videoUrl, "title=lost&" + sessionParam()}},
            {"create",
             {"POST", app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"),
              "title=lost&" + sessionParam()}},
            {"new stream", {"POST", videoUrl + "/streams", sessionParam()}},
            {"another upload",
             {"POST", uploadUrl, uploadBody(created["url_data"]["fields"], "lost"),
              "multipart/form-data; boundary=" + kBoundary}},
            {"cover", {"POST", coverUrl, "\xff\xd8lost", "image/jpeg"}},
            {"delete the stream", {"DELETE", withSession(videoUrl + "/streams/" + stream)}},
            {"delete", {"DELETE", withSession(videoUrl)}},
    };

    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Each one fails with 500 because its records cannot be saved.
        EXPECT_EQ(send(c.call).status, 500);
    }
    std::filesystem::remove_all(blocker);

    // The records on disk are unchanged, and so is what the emulator serves: the title, one
    // stream, one upload, the original movie and the cover.
    EXPECT_EQ(readFile(emulator.dataDir() / "records.json"), records);
    reply = send({"GET", withSession(app(emulator.apiBase(), "/videos"))});
    ASSERT_EQ(reply.json().size(), 1u) << reply.body;
    EXPECT_EQ(reply.json()[0]["title"], "kept");
    EXPECT_EQ(reply.json()[0]["streams"].size(), 1u);
    EXPECT_EQ(emulator.uploads().size(), 1u);
    reply = send({"GET", app(emulator.cdnApiBase(), "/videos/" + token + "/video.mp4")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == movie) << "the stored file was replaced or removed";
    EXPECT_EQ(send({"GET", withSession(videoUrl + "/image")}).body, "\xff\xd8kept");

    // The next change that is saved writes none of the undone ones.
    ASSERT_EQ(post(videoUrl, "description=saved&").status, 200);
    // A later change saves only itself. None of the refused changes reappear in the records, and
    // the files folder holds just the movie and the first cover.
    const std::string saved = readFile(emulator.dataDir() / "records.json");
    EXPECT_EQ(saved.find("lost"), std::string::npos);
    EXPECT_NE(saved.find("saved"), std::string::npos);
    const auto leftovers =
            std::distance(std::filesystem::directory_iterator(emulator.dataDir() / "files"),
                          std::filesystem::directory_iterator());
    EXPECT_EQ(leftovers, 2) << "only the stored movie and cover";
}

// Takes read permission on `folder` away from the calling thread while it lives (writing into it
// and renaming in it stay allowed). A root thread acts as another file-system user meanwhile,
// which drops the rights that ignore file modes.
class UnreadableFolder {
public:
    // Grants write and search but no read to everyone. Root ignores these modes, so a root thread
    // switches its file-system user to kNobody to be bound by them.
    explicit UnreadableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        using std::filesystem::perms;
        std::filesystem::permissions(folder_, perms::owner_write | perms::owner_exec
                                                      | perms::group_write | perms::group_exec
                                                      | perms::others_write | perms::others_exec);
        if (root_) {
            ::setfsuid(kNobody);
        }
    }

    // The file-system user is restored first, so the owner can then give the folder back its 0700
    // mode.
    ~UnreadableFolder() {
        if (root_) {
            ::setfsuid(0);
        }
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    }

    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    const std::filesystem::path folder_;
    const bool root_ = ::geteuid() == 0;
};

// The records file is renamed into place before its folder is synced, and from the rename on it
// is what the next start reads: a folder that cannot be synced then (here: cannot be opened)
// leaves the change answered and kept, in memory as on the disk.
TEST(ServiceStateTest, AChangeStandsWhenTheFolderCannotBeSyncedAfterTheRecordsWereReplaced) {
    // ServiceState is driven directly on a temporary folder, without the HTTP side.
    const TempDir folder;
    ServiceState state(folder.path());
    Answer created;
    {
        const UnreadableFolder unreadable(folder.path());
        const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
        // Checks the setup first: if the folder could still be opened, the sync would not fail and
        // the test would prove nothing.
        ASSERT_LT(fd, 0) << "the folder can still be opened";
        // The change is made while the folder cannot be opened for its sync.
        created = state.create(MediaKind::Video, "app", {{"title", "kept"}});
    }
    EXPECT_EQ(created.status, 200) << created.body;
    const Answer listed = state.index(MediaKind::Video, "app");
    // A second ServiceState reading the same folder lists the same video, so the change reached
    // the disk.
    EXPECT_EQ(ServiceState(folder.path()).index(MediaKind::Video, "app").body, listed.body);
    EXPECT_EQ(Json::parse(listed.body).size(), 1u) << listed.body;
}

// Eight threads of twenty requests each run while a reader thread keeps checking the log.
TEST_F(ServiceEmulatorIntegrationTest, ConcurrentClientsAreAllServedAndLogged) {
    emulator.clearRequests();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20;
    std::atomic<int> ok{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            for (const auto& entry : emulator.requests()) {
                ASSERT_LE(entry.sequence, entry.completedSequence);
            }
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Threads alternate between listing videos and asking for a session, offset by
                // thread, so exactly half of all requests are session posts.
                const Reply reply =
                        (i + t) % 2 == 0
                                ? send({"GET", withSession(app(emulator.apiBase(), "/videos"))})
                                : send({"POST", app(emulator.apiBase(), "/session"), ""});
                ok += reply.status == 200 ? 1 : 0;
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(ok, kThreads * kPerThread);
    const auto logged = emulator.requests();
    ASSERT_EQ(logged.size(), static_cast<size_t>(kThreads * kPerThread));
    std::set<uint64_t> sequences;
    for (const auto& entry : logged) {
        sequences.insert(entry.sequence);
        sequences.insert(entry.completedSequence);
    }
    // No sequence number was handed out twice, across both the starts and the completions of all
    // entries.
    EXPECT_EQ(sequences.size(), logged.size() * 2);
    // The fixture's session plus the posted ones: 1 + 8 * 20 / 2 = 81.
    EXPECT_EQ(emulator.sessionCalls(), 1 + kThreads * kPerThread / 2);

    // Uploads held at the storage host count as received together.
    ServiceEmulator::Fault hold;
    // A persistent hold on every storage path keeps each upload waiting until releaseHeld, so all
    // three are in progress together.
    hold.role = Role::Storage;
    hold.pathPattern = ".*";
    hold.persistent = true;
    hold.hold = true;
    emulator.addFault(hold);
    std::vector<std::thread> uploaders;
    for (int i = 0; i < 3; ++i) {
        uploaders.emplace_back([&] {
            const Json created =
                    post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"))
                            .json();
            EXPECT_EQ(upload(created["url_data"]["url"],
                             uploadBody(created["url_data"]["fields"], "x"))
                              .status,
                      201);
        });
    }
    // Waits, within kPatience, until all three are held before releasing them.
    ASSERT_TRUE(emulator.waitForHeld(3, kPatience));
    emulator.releaseHeld();
    for (auto& uploader : uploaders) {
        uploader.join();
    }
    EXPECT_EQ(emulator.maxConcurrentUploads(), 3u);
    EXPECT_EQ(emulator.uploads().size(), 3u);
}

TEST_F(ServiceEmulatorIntegrationTest, RemovesTheDataFolderItMadeAndKeepsAGivenOne) {
    std::filesystem::path made;
    {
        ServiceEmulator owning;
        // Without a given folder, start() makes one, and it is removed along with the emulator.
        EXPECT_TRUE(owning.dataDir().empty()) << "no folder before start()";
        owning.start();
        made = owning.dataDir();
        EXPECT_TRUE(std::filesystem::is_directory(made / "incoming"));
        EXPECT_TRUE(std::filesystem::is_directory(made / "files"));
    }
    EXPECT_FALSE(std::filesystem::exists(made));

    TempDir given;
    const std::filesystem::path kept = given.path() / "data";
    {
        // A folder given in the options is created if needed and left in place afterwards.
        ServiceEmulator borrowing(ServiceEmulator::Options{.dataDir = kept});
        borrowing.start();
        EXPECT_EQ(borrowing.dataDir(), kept);
    }
    EXPECT_TRUE(std::filesystem::is_directory(kept / "files"));
}

}  // namespace
}  // namespace pelmar::test

namespace pelmar::test {
namespace {

using namespace internal;

// One client of an emulator: a session, then whole uploads (create, storage, confirm) and reads.
class RestartClient {
public:
    // Opens a session on construction. If that fails, the token stays empty and later calls carry
    // an empty key.
    explicit RestartClient(const ServiceEmulator& emulator) : emulator_(emulator) {
        const Reply reply = send({"POST", url(emulator_.apiBase(), "/session"), ""});
        EXPECT_EQ(reply.status, 200) << reply.body;
        session_ = reply.status == 200 ? reply.json()["token"].get<std::string>() : "";
    }

    // The token of a video holding `movie`, confirmed.
    std::string uploadVideo(const std::string& title, const std::string& movie) {
        // Creates the video with a stream, uploads movie to the returned slot and then confirms
        // it. Failures are recorded without stopping, so the token is still returned.
        Reply reply = post(url(emulator_.apiBase(), "/videos/videos-upload-url?create_stream=true"),
                           "title=" + title + "&");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const Json created = reply.json();
        const std::string token = created["video"]["token"];
        const std::string stream = created["stream"]["token"];
        reply = send({"POST", created["url_data"]["url"],
                      uploadBody(created["url_data"]["fields"], movie),
                      "multipart/form-data; boundary=" + kBoundary});
        EXPECT_EQ(reply.status, 201) << reply.body;
        reply = post(url(emulator_.apiBase(),
                         "/videos/" + token + "/streams/" + stream + "/confirm-video"));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return token;
    }

    Json list() const {
        const Reply reply = send({"GET", url(emulator_.apiBase(), "/videos?") + sessionParam()});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }

    Reply download(const std::string& token) const {
        // Files are fetched from the CDN without a session.
        return send({"GET", url(emulator_.cdnApiBase(), "/videos/" + token + "/video.mp4")});
    }

    Reply attachCover(const std::string& token, const std::string& jpeg) const {
        // The stream is taken from the first listed video's default stream.
        const std::string stream = list().at(0).at("default_stream").at("token");
        return send({"POST",
                     url(emulator_.apiBase(),
                         "/videos/" + token + "/streams/" + stream + "/imageattach?")
                             + sessionParam(),
                     jpeg, "image/jpeg"});
    }

private:
    static std::string url(const std::string& base, const std::string& rest) {
        return base + "/v1/applications/" + kApp + rest;
    }

    std::string sessionParam() const {
        // The key and token are followed by &, so the pair can end a query or follow another form
        // field.
        return ServiceEmulator::sessionKeyFor(kApp) + "=" + session_ + "&";
    }

    // form must be empty or end in & so that the session key stays a separate field. For example,
    // title=x& gets the key=token& pair appended.
    Reply post(const std::string& target, const std::string& form = "") const {
        return send({"POST", target, form + sessionParam()});
    }

    const ServiceEmulator& emulator_;
    std::string session_;
};

// As pelmar-service runs it: one port for every address, a data folder of the user's.
ServiceEmulator::Options serviceOn(const std::filesystem::path& folder) {
    return ServiceEmulator::Options{.dataDir = folder, .onePort = true};
}

TEST(ServiceEmulatorRestartTest, ARestartOnTheSameFolderListsAndServesWhatWasStored) {
    // This test runs without the fixture, so it brackets its libcurl use with the global init and
    // cleanup itself.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TempDir given;
    const std::filesystem::path folder = given.path() / "data";
    const std::string firstMovie = randomBytes(200 * 1024);
    // Built from most of the first movie's bytes, so a file overwritten in place, or mixed up
    // between the two videos, would show.
    const std::string secondMovie = firstMovie.substr(1000) + "another take";
    std::string first;
    {
        // The first emulator stops at the end of this scope, releasing the folder before the
        // second one starts on it.
        ServiceEmulator before(serviceOn(folder));
        before.start();
        first = RestartClient(before).uploadVideo("before", firstMovie);
    }

    ServiceEmulator after(serviceOn(folder));
    after.start();
    RestartClient client(after);
    const std::string second = client.uploadVideo("after", secondMovie);
    // Counters come back from the records, so the new video does not reuse the first video's
    // token.
    EXPECT_NE(second, first);

    const Json videos = client.list();
    ASSERT_EQ(videos.size(), 2u) << videos.dump();
    // Videos are listed in creation order, and the first keeps its title and READY state from
    // before the restart.
    EXPECT_EQ(videos[0]["token"], first);
    EXPECT_EQ(videos[0]["title"], "before");
    EXPECT_EQ(videos[0]["state_string"], "READY");
    EXPECT_EQ(videos[1]["token"], second);
    EXPECT_NE(videos[0]["default_stream"]["token"], videos[1]["default_stream"]["token"]);
    const Reply firstFile = client.download(first);
    const Reply secondFile = client.download(second);
    EXPECT_EQ(firstFile.status, 200);
    EXPECT_TRUE(firstFile.body == firstMovie) << "the first upload was overwritten or lost";
    EXPECT_EQ(secondFile.status, 200);
    EXPECT_TRUE(secondFile.body == secondMovie);
    curl_global_cleanup();
}

// Sets the process's umask while it lives.
class Umask {
public:
    // umask returns the previous mask, which is restored when the guard goes.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}

    ~Umask() { ::umask(previous_); }

    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    const mode_t previous_;
};

// Under the usual umask (022) as under one that takes the owner's rights (0277), what the
// service keeps is its user's only: the folders it makes 0700 (those above the data folder
// included), the files it writes 0600.
TEST(ServiceEmulatorRestartTest, WhatItKeepsIsItsUsersOnlyWhateverTheUmask) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // 022 is the usual mask, while 0277 also strips the owner's write and search rights. Modes
    // must therefore be set explicitly rather than left to open and mkdir.
    for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        TempDir given;
        const std::filesystem::path made = given.path() / "made";
        {
            const Umask umask(mask);
            ServiceEmulator service(serviceOn(made / "data"));
            service.start();
            RestartClient client(service);
            const std::string token = client.uploadVideo("kept", randomBytes(1024));
            EXPECT_EQ(client.attachCover(token, "\xff\xd8 cover").status, 200);
        }
        size_t files = 0;
        const auto modeOf = [](const std::filesystem::path& path) {
            return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
        };
        // made did not exist before start(), so the service created it too, and it must also be
        // 0700.
        EXPECT_EQ(modeOf(made), std::filesystem::perms::owner_all);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(made)) {
            SCOPED_TRACE(entry.path().string());
            if (entry.is_directory()) {
                EXPECT_EQ(modeOf(entry.path()), std::filesystem::perms::owner_all);
            } else {
                ++files;
                EXPECT_EQ(modeOf(entry.path()),
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            }
        }
        // Exactly three files remain: the records, the movie and the cover.
        EXPECT_EQ(files, 3u) << "records, movie and cover";
    }
    curl_global_cleanup();
}

// Records that are broken, or missing beside stored files, make start() throw an error naming the
// folder, and every file is left untouched.
TEST(ServiceEmulatorRestartTest, AFolderWhoseRecordsCannotBeReadIsRefusedAndLeftAsItIs) {
    const struct {
        const char* name;
        const char* records;  // nullptr: no records file
    } cases[] = {
            {"not JSON", "{\"format\": 1, \"resour"},
            {"not an object", "[]"},
            {"a stream without its state",
             R"({"format":1,"counters":{"serials":1,"videos":1,"audios":0,"images":0,)"
             R"("streams":1,"uploads":1},"resources":[{"kind":"video","app":"a","token":)"
             R"("vid-1","title":"","description":"","created":0,"serial":1,"cover":"",)"
             R"("streams":[{"token":"str-1"}]}],"slots":[]})"},
            // Counts are whole and fit 64 bits: a fraction would be cut, a larger one wrapped.
            {"a count with a fraction",
             R"({"format":1,"counters":{"serials":1.5,"videos":0,"audios":0,"images":0,)"
             R"("streams":0,"uploads":0},"resources":[],"slots":[]})"},
            {"a count over 64 bits",
             R"({"format":1,"counters":{"serials":0,"videos":0,"audios":0,"images":0,)"
             R"("streams":0,"uploads":55555555555555555555555},"resources":[],"slots":[]})"},
            {"stored files without records", nullptr},
    };

    // Each case plants a stored file, and records unless the case gives null, then checks that
    // start() refuses and touches neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::filesystem::path stored = folder.path() / "files" / "str-1.bin";
        std::filesystem::create_directories(stored.parent_path());
        std::ofstream(stored, std::ios::binary) << "the first upload";
        const std::filesystem::path records = folder.path() / "records.json";
        if (c.records) {
            std::ofstream(records, std::ios::binary) << c.records;
        }

        ServiceEmulator emulator(serviceOn(folder.path()));
        try {
            emulator.start();
            ADD_FAILURE() << "the folder was taken";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(folder.path().string()));
            EXPECT_THAT(error.what(), ::testing::HasSubstr("left as it is"));
        }
        // The stored file and the records must be byte for byte as planted.
        EXPECT_EQ(readFile(stored), "the first upload");
        if (c.records) {
            EXPECT_EQ(readFile(records), c.records);
        } else {
            EXPECT_FALSE(std::filesystem::exists(records));
        }
    }
}

// A second emulator on a folder that is in use is refused at start().
TEST(ServiceEmulatorRestartTest, ASecondServiceOnTheSameFolderIsRefusedWhileTheFirstRuns) {
    TempDir given;
    const std::filesystem::path folder = given.path() / "data";
    {
        ServiceEmulator first(serviceOn(folder));
        first.start();
        // Made while first still runs and holds the folder.
        ServiceEmulator second(serviceOn(folder));
        try {
            second.start();
            ADD_FAILURE() << "two services share the folder";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(folder.string()));
            EXPECT_THAT(error.what(), ::testing::HasSubstr("in use by another service"));
        }
    }
    // Both earlier emulators are gone, so the folder is free again.
    ServiceEmulator third(serviceOn(folder));
    EXPECT_NO_THROW(third.start()) << "the folder is free once the first service has gone";
}

}  // namespace
}  // namespace pelmar::test
