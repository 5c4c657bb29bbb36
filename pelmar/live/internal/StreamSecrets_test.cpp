/*
 * Checks, case by case, what AMFShownText prints of received and sent AMF values when
 * StreamSecrets::Shown is its masking function. Secrets must be masked wherever they stand and in
 * every spelling the class accepts, while the status words and protocol words a value carries stay
 * whole. The helpers build AMF objects and the printed form of a publish status. The table pairs a
 * key, a query, a value and its origin with the exact text expected.
 */
#include "pelmar/live/internal/StreamSecrets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/live/AMF0.h"
#include "pelmar/live/internal/AMFProtocolWord.h"
#include "pelmar/live/internal/AMFShownText.h"

namespace pelmar::live::internal {
namespace {

using Members = std::vector<std::pair<std::string, std::shared_ptr<AMFValue>>>;

// Members are added in the listed order, but the expected texts list them sorted by name, so the
// order here never reaches the output: Status adds level, code, description, and StatusText prints
// code, description, level.
std::shared_ptr<AMFValue> Object(const Members& members) {
    auto object = std::make_shared<AMFObject>();
    for (const auto& [name, value] : members) {
        object->AddValue(name, value);
    }
    return object;
}

std::shared_ptr<AMFValue> Text(std::string text) {
    return AMFValue::String(std::move(text));
}

// A server's status with `description`, its code "NetStream.Publish.Start".
std::shared_ptr<AMFValue> Status(std::string description) {
    // Only the description is open to masking here: code and level are the status's own words and
    // must come out whole even when they contain the key or a query value.
    return Object({{"level", Text("status")},
                   {"code", Text("NetStream.Publish.Start")},
                   {"description", Text(std::move(description))}});
}

// The expected print of Status(description) has one member per line, each with its type, and only
// the description varies between cases.
std::string StatusText(const std::string& description) {
    return "OBJECT: {\ncode STRING: NetStream.Publish.Start\ndescription STRING: " + description
           + "\nlevel STRING: status\n}";
}

// What printed lines and error texts show of the strings a client sends and hears, for a stream
// key and an address's query: the protocol's words whole, every occurrence of a secret masked.
TEST(StreamSecretsTest, MasksEverySecretInSuppliedStringsAndKeepsTheProtocolsWordsWhole) {
    // Each case gives a key and a query for StreamSecrets, a value, whether it was received or
    // sent, and the exact text expected.
    const struct {
        const char* name;
        std::string key;
        std::string query;
        std::shared_ptr<AMFValue> value;
        AMFOrigin origin;
        // Worked example from the key 50%: in 50%2525 the longest match is 50%25 (its % written as
        // %25), which leaves 25 shown; in 5%30% the 0 is written as %30. With the key 1, the text
        // 31 shows as 3***, because a secret is masked even when other characters touch it.
        std::string shown;
    } cases[] = {
            {"key Publish leaves the status code whole", "Publish", "",
             Status("Publish live_Publish ok"), AMFOrigin::Received, StatusText("*** live_*** ok")},
            {"key NetStream leaves the status code whole", "NetStream", "",
             Status("NetStream.Publish.Start"), AMFOrigin::Received,
             StatusText("***.Publish.Start")},
            {"query value Start leaves the status code whole", "cam", "?v=Start",
             Status("Start publishing"), AMFOrigin::Received, StatusText("*** publishing")},
            {"query value in a status's level", "cam", "?v=Start",
             Object({{"level", Text("version Start ok")}}), AMFOrigin::Received,
             "OBJECT: {\nlevel STRING: version Start ok\n}"},
            {"key in a description, as sent and encoded", "Key+Abc123", "",
             Text("Stream live_Key+Abc123 is already publishing; Key%2bAbc123"),
             AMFOrigin::Received, "STRING: Stream live_*** is already publishing; ***"},
            {"key with a suffix", "Key+Abc123", "", Text("Key+Abc123_v2"), AMFOrigin::Received,
             "STRING: ***_v2"},
            {"key in upper-case escapes and letters escaped", "Key+Abc123", "",
             Text("Key%2BAbc123/%4bey%2B%41bc123"), AMFOrigin::Received, "STRING: ***/***"},
            {"key as a member name", "Key+Abc123", "",
             Object({{"Key+Abc123", Text("x")}, {"live_Key+Abc123_v2", AMFValue::Number(1)}}),
             AMFOrigin::Received, "OBJECT: {\n*** STRING: x\nlive_***_v2 NUMBER: 1.000000\n}"},
            {"key in a nested value, code and level there too", "Key+Abc123", "",
             Object({{"data", Object({{"code", Text("Key+Abc123")},
                                      {"list",
                                       [] {
                                           // An array holding a member named level, two levels
                                           // down. Its *** in the expected text, like the nested
                                           // code's, shows that code and level stay whole only at
                                           // the status's top level.
                                           auto array = AMFValue::Array();
                                           static_cast<AMFObject&>(*array).AddValue(
                                                   "level", Text("for Key+Abc123"));
                                           return array;
                                       }()}})}}),
             AMFOrigin::Received,
             "OBJECT: {\ndata OBJECT: {\ncode STRING: ***\nlist ARRAY: {\nlevel STRING: for "
             "***\n}\n}\n}"},
            {"query token inside a word", "cam", "?token=QSECRET", Text("xQSECRETx, token"),
             AMFOrigin::Received, "STRING: x***x, token"},
            {"query value as the address holds it and decoded", "cam", "?t=a%2Fb",
             Text("a%2Fb a%2fb a/b"), AMFOrigin::Received, "STRING: *** *** ***"},
            {"a one-digit key, every occurrence", "1", "", Text("stream 1; 31 are free"),
             AMFOrigin::Received, "STRING: stream ***; 3*** are free"},
            {"a key holding a percent sign", "50%", "", Text("50% 50%25 50%2525 5%30%"),
             AMFOrigin::Received, "STRING: *** *** ***25 ***"},
            {"controls escaped after masking", "Key+Abc123", "",
             Text("Key+Abc123\x1B[31m\xE2\x80\xAE"
                  "txt"),
             AMFOrigin::Received, "STRING: ***\\x1B[31m\\xE2\\x80\\xAEtxt"},
            {"a status's words escaped", "cam", "",
             Object({{"code", Text("Net\x1B[2J")}, {"level", Text("er\xE2\x80\xAEror")}}),
             AMFOrigin::Received,
             "OBJECT: {\ncode STRING: Net\\x1B[2J\nlevel STRING: er\\xE2\\x80\\xAEror\n}"},
            {"sent: the client's words and member names whole", "record", "?type=app",
             Object({{"app", Text("live?type=app")},
                     {"type", std::make_shared<AMFProtocolWord>("nonprivate")},
                     {"tcUrl", Text("rtmp://h/live?type=app")}}),
             AMFOrigin::Sent,
             "OBJECT: {\napp STRING: live?type=***\ntcUrl STRING: rtmp://h/live?type=***\ntype "
             "STRING: nonprivate\n}"},
            {"sent: the stream name masked, the publishing type whole", "record", "",
             Text("record"), AMFOrigin::Sent, "STRING: ***"},
            {"sent: a protocol word", "record", "", std::make_shared<AMFProtocolWord>("record"),
             AMFOrigin::Sent, "STRING: record"},
    };

    // Each case gets a fresh StreamSecrets, and its Shown is handed to AMFShownText as the masking
    // function. The case's origin decides which strings reach that function and which stay as
    // written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamSecrets secrets(c.key, c.query);
        EXPECT_EQ(AMFShownText(
                          c.value, [&](std::string_view text) { return secrets.Shown(text); },
                          c.origin),
                  c.shown);
    }
}

}  // namespace
}  // namespace pelmar::live::internal
