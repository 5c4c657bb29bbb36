#pragma once

#include "pelmar/live/AMFString.h"

// AMFProtocolWord: an AMF0 string the client itself chooses as one of the protocol's words (the
// publishing type "record", the connect object's "type" and "flashVer"): on the wire a plain
// AMF0 string; in printed lines shown whole whatever the stream key (AMFShownText).
// Ownership, threads and errors: as AMFString.

namespace pelmar::live::internal {

class AMFProtocolWord final : public AMFString {
public:
    using AMFString::AMFString;
};

}  // namespace pelmar::live::internal
