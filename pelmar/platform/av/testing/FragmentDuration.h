#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pelmar::av::test {

// Writes to `to` the fragmented movie `from` (as ffmpeg writes it, "-movflags empty_moov") with a
// fragment duration of `seconds` in its movie box: the box after "mvex" (ffmpeg's "udta") becomes
// a "mehd" inside "mvex" and padding, so no offset in the file moves. The movie's time scale is
// ffmpeg's 1000. False when `from` has no "udta" of 24 bytes or more right after its "mvex", or
// `to` could not be written.
// Threads: thread-safe (for distinct files).
inline bool withFragmentDuration(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 int seconds) {
    std::string bytes;
    {
        std::ifstream in(from, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto big = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
        }
        return value;
    };
    const auto put = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
        }
    };
    const size_t found = bytes.find("mvex");
    if (found == std::string::npos || found < 4) {
        return false;
    }
    const size_t mvex = found - 4;
    const size_t after = mvex + big(mvex);
    if (after + 24 > bytes.size()) {
        return false;
    }
    const uint32_t spare = big(after);
    if (bytes.compare(after + 4, 4, "udta") != 0 || spare < 24) {
        return false;
    }
    put(mvex, big(mvex) + spare);
    put(after, 16);
    bytes.replace(after + 4, 4, "mehd");
    put(after + 8, 0);
    put(after + 12, static_cast<uint32_t>(seconds) * 1000);
    put(after + 16, spare - 16);
    bytes.replace(after + 20, 4, "free");
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace pelmar::av::test
