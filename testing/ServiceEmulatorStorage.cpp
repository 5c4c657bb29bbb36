// The storage host: multipart uploads checked against the fields handed out and stored on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/MultipartStreamParser.h"
#include "testing/ServiceEmulator.h"
#include "testing/Sha256.h"
#include "testing/internal/HttpExchange.h"
#include "testing/internal/ServiceEmulatorImpl.h"

namespace pelmar::test {

using internal::Answer;
using internal::BodyRead;
using internal::readBody;
using internal::Route;

namespace {

// 1 MiB. Writes are collected up to this size before they go to disk, and a single chunk at least
// this large skips the buffer.
constexpr size_t kFileBufferBytes = 1 << 20;

// The file part of an upload on its way to disk, removed unless kept.
class IncomingFile {
public:
    // O_EXCL makes the open fail if anything already exists at the path. fd_ is then negative, so
    // every write and finish returns false and the upload fails.
    explicit IncomingFile(std::filesystem::path path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            ::fchmod(fd_, 0600);  // the owner's only, whatever the umask
        }
        buffer_.reserve(kFileBufferBytes);
    }

    // The descriptor is still open only if finish() was not reached, because finish() sets fd_ to
    // -1 so that it is never closed twice. Removal errors are ignored because a destructor cannot
    // report them.
    ~IncomingFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Flushes the buffer first when the new bytes would push it past its size. Example: with 900
    // KiB buffered, 200 KiB flushes the 900 KiB and is then buffered, while 2 MiB flushes and is
    // then written straight through. Returns false on any write failure.
    bool write(std::string_view bytes) {
        if (fd_ < 0) {
            return false;
        }
        if (buffer_.size() + bytes.size() > kFileBufferBytes && !flush()) {
            return false;
        }
        if (bytes.size() >= kFileBufferBytes) {
            return writeAll(bytes);
        }
        buffer_.append(bytes);
        return true;
    }

    // Writes what is buffered and waits until the file's bytes are on the disk (before any
    // record names it).
    bool finish() {
        // The && chain skips fsync when flushing failed. close is still attempted, and fd_ becomes
        // -1 whatever happened, so the destructor does not close it again.
        const bool flushed = flush() && fd_ >= 0 && ::fsync(fd_) == 0;
        const bool closed = fd_ >= 0 && ::close(fd_) == 0;
        fd_ = -1;
        return flushed && closed;
    }

    void keep() { kept_ = true; }

private:
    // The buffer is emptied even when the write fails, so a failure is not retried with the same
    // bytes.
    bool flush() {
        const bool ok = writeAll(buffer_);
        buffer_.clear();
        return ok;
    }

    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            // A write interrupted by a signal is retried, and a partial write moves past what was
            // written. A zero return counts as failure so the loop cannot spin forever.
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return true;
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::string buffer_;
    bool kept_ = false;
};

// Form fields arrive as text; a non-string value handed out is expected as its compact JSON text.
std::string fieldText(const Json& value) {
    // A string value gives its text without quotes, the number 12 gives 12 and true gives true,
    // matching how a form sends them back.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// True only when received holds exactly the expected names, each once, with equal text. Equal
// sizes plus each expected name found once leave no room for extra or repeated names. An empty
// object matches only an empty list, and a value that is not an object matches nothing.
bool fieldsMatch(const Json& expected, const FieldList& received) {
    if (!expected.is_object() || expected.size() != received.size()) {
        return false;
    }
    for (const auto& item : expected.items()) {
        const std::string& name = item.key();
        const auto count = std::count_if(received.begin(), received.end(),
                                         [&](const auto& field) { return field.first == name; });
        const std::string* got = findField(received, name);
        if (count != 1 || !got || *got != fieldText(item.value())) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The body is streamed through the multipart parser, while the file part is hashed and written to
// a private incoming file. Only after every check passes is that file synced and handed to
// storeUpload. The multipart summary is logged on entry whatever the outcome, and cut tells the
// caller whether the connection was cut.
Answer ServiceEmulator::Impl::receiveUpload(const Route& route,
                                            const httplib::Request& request,
                                            const httplib::ContentReader& reader,
                                            LoggedRequest& entry,
                                            std::optional<uint64_t> cutAfter,
                                            bool& cut) {
    // Reads and discards the rest of the body before answering with refusal, so the client sees
    // the answer rather than a reset.
    const auto drain = [&](Answer refusal) {
        const BodyRead read = readBody(request, reader, entry, cutAfter, nullptr);
        cut = read.cut;
        return refusal;
    };
    // A chunked body without a length is drained before the 411. With neither header there is no
    // body to read.
    if (!request.has_header("Content-Length")) {
        if (request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
            return drain(Answer::failure(411, "Content-Length required"));
        }
        return Answer::failure(411, "Content-Length required");
    }
    const std::string declared = request.get_header_value("Content-Length");
    // At most 19 digits keeps the value under 2^64 (the largest is 9999999999999999999), so
    // std::stoull neither overflows nor meets a non-digit. The cap is checked before any body byte
    // is read.
    if (declared.empty() || declared.size() > 19
        || !std::all_of(declared.begin(), declared.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
        return Answer::failure(400, "malformed Content-Length");
    }
    if (std::stoull(declared) > kMaxUploadBytes) {
        return Answer::failure(413, "upload larger than the emulator accepts");
    }
    const auto boundary = MultipartStreamParser::boundaryFromContentType(
            request.get_header_value("Content-Type"));
    if (!boundary) {
        return drain(Answer::failure(400, "expected multipart/form-data with a boundary"));
    }
    // An upload id the state does not know is refused, after draining the body.
    const auto target = data->state().uploadTarget(route.uploadId);
    if (!target) {
        return drain(Answer::failure(404, "unknown upload " + route.uploadId));
    }

    IncomingFile file(data->incomingFile(route.uploadId));
    Sha256 sha;
    MultipartSummary summary;
    bool sawFile = false;
    // The first callback sees each part's headers and returns a non-empty message to stop the
    // parse, because a file part must be both the last part and the only one. The second callback
    // receives the file part's bytes, adds them to the size and hash, and writes them out; a false
    // return from it reports a failed write.
    MultipartStreamParser parser(
            *boundary,
            [&](const MultipartPart& part, size_t) -> std::string {
                if (sawFile) {
                    return part.fileName ? "more than one file part" : "field after the file part";
                }
                if (part.fileName) {
                    sawFile = true;
                    summary.hasFile = true;
                    summary.fileFieldName = part.name;
                    summary.fileName = *part.fileName;
                    summary.fileContentType = part.contentType;
                    summary.fileHeaders = part.headers;
                }
                return {};
            },
            [&](std::string_view bytes) {
                summary.fileSize += bytes.size();
                sha.update(bytes);
                return file.write(bytes);
            });
    // A malformed body is still read to its end, so the client gets the answer, not a reset.
    const BodyRead read = readBody(request, reader, entry, cutAfter, [&](std::string_view bytes) {
        parser.feed(bytes);
        return true;
    });
    cut = read.cut;
    // parser.finish() runs only when the whole body arrived.
    const bool parsed = read.complete && parser.finish();
    // Non-file parts are gathered after parsing, in body order, as the fields to compare.
    for (const auto& part : parser.parts()) {
        if (!part.fileName) {
            summary.fields.emplace_back(part.name, part.value);
        }
    }
    summary.fileSha256 = sha.finishHex();
    entry.multipart = summary;
    // The checks run in this order: cut connection, short body, parse error (500 only for a failed
    // store), missing file, then fields. Each refusal leaves the file unkept, so the destructor
    // removes it.
    if (cut) {
        return Answer::failure(400, "connection cut");
    }
    if (!read.complete) {
        return Answer::failure(400, "body ended before Content-Length bytes arrived");
    }
    if (!parsed) {
        return Answer::failure(parser.error() == "could not store the file part" ? 500 : 400,
                               parser.error());
    }
    if (!summary.hasFile) {
        return Answer::failure(400, "no file part");
    }
    if (!fieldsMatch(target->fields, summary.fields)) {
        return Answer::failure(403, "form fields differ from the ones handed out for this upload");
    }
    // The file's bytes reach the disk before storeUpload writes any record that names the file.
    if (!file.finish()) {
        return Answer::failure(500, "could not store the file part");
    }
    StoredUpload record;
    record.uploadId = target->id;
    record.kind = target->kind;
    record.appToken = target->app;
    record.token = target->token;
    record.streamToken = target->stream;
    record.fields = summary.fields;
    record.fileName = summary.fileName;
    record.contentType = summary.fileContentType;
    record.size = summary.fileSize;
    record.sha256 = summary.fileSha256;
    // keep() comes after storeUpload, so if storeUpload throws, the destructor still removes the
    // file.
    Answer answer = data->state().storeUpload(*target, std::move(record), file.path());
    file.keep();
    return answer;
}

// Replaces the fields handed out for later uploads. It needs the state made by start() and refuses
// a value that is not a JSON object.
void ServiceEmulator::setUploadFields(Json fields) {
    if (!fields.is_object()) {
        throw std::invalid_argument("upload fields must be a JSON object");
    }
    if (!impl_->data) {
        throw std::logic_error("ServiceEmulator: setUploadFields() before start()");
    }
    impl_->data->state().setUploadFields(std::move(fields));
}

}  // namespace pelmar::test
