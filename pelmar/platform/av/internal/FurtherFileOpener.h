#pragma once

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

// FurtherFileOpener: the open hook (AVFormatContext::io_open / io_close2) of a remote movie's
// demuxer, for the further URLs it names.
// Every further URL a remote movie names (an HLS variant playlist, segment, init section or key,
// a DASH segment, an image of a sequence) passes OpenState::admitUrl() and is fetched by
// FurtherFetch as the item's byte fetch fetches the movie, with the demuxer's stop check; its
// redirects are checked as the movie's (an AES-128 segment's too, which is deciphered as it is
// read, once through before the demuxer gets it so that a wrong key fails it). On an item's road, a
// file another open of the item fetched is read again from its SegmentStore, and the store hears of
// the fetches that wait and of one that failed, so that the item waits or fails rather than the
// demuxer passing over the file. A playlist is held within its budget and the open's bounds (its
// live reloads too, for as long as the demuxer lives); a concat file list is refused. For an open
// that is to begin later (OpenState::startAt), a whole media playlist is served from the segment
// holding that time, so that the segments before it are never fetched.
// Ownership: each reader it opens is closed by close(). Threads: the demuxer's.
// Errors: an AVERROR code; the Error that explains it goes to the open's OpenState and the
//     item's SegmentStore (a playlist past a bound as well, so that the item fails naming it).
struct FurtherFileOpener {
    static int open(AVFormatContext* format,
                    AVIOContext** io,
                    const char* url,
                    int flags,
                    AVDictionary** options);

    // Closes what open() or libavformat opened (HeldPlaylists::close).
    static int close(AVFormatContext* format, AVIOContext* io);
};

}  // namespace pelmar::av::internal
