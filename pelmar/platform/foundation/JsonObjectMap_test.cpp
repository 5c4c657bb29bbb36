#include "pelmar/platform/foundation/JsonObjectMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar/platform/foundation/Json.h"
#include "pelmar/platform/foundation/testing/StdHashCollisions.h"

namespace pelmar {
namespace {

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// Objects below and above the size at which keys are indexed behave alike: members keep insertion
// order, a repeated key keeps its first place and takes the last value, erasing closes the gap
// and every key is still found afterwards.
TEST(JsonObjectMapTest, KeepsInsertionOrderAndFindsEveryKeyAtAnySize) {
    for (const size_t size :
         {size_t{3}, JsonObjectMap<std::string, int>::kLinearSearchLimit + 1, size_t{2000}}) {
        SCOPED_TRACE(size);
        std::string text = "{";
        std::vector<std::string> expected;
        // Keys in descending order, so insertion order differs from sorted order.
        for (size_t i = size; i-- > 0;) {
            expected.push_back("k" + std::to_string(i));
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        }
        text += "\"k0\":-1}";  // a repeated key: its first place, the last value

        Json parsed = Json::parse(text);

        EXPECT_EQ(keysOf(parsed), expected);
        EXPECT_EQ(parsed.size(), size);
        EXPECT_EQ(parsed["k0"], -1);
        for (size_t i = 1; i < size; ++i) {
            ASSERT_EQ(parsed.at("k" + std::to_string(i)), static_cast<int>(i));
        }
        EXPECT_FALSE(parsed.contains("k" + std::to_string(size)));
        EXPECT_EQ(parsed.find("absent"), parsed.end());

        const std::string middle = "k" + std::to_string(size / 2);
        EXPECT_EQ(parsed.erase(middle), 1u);
        expected.erase(std::find(expected.begin(), expected.end(), middle));
        EXPECT_EQ(keysOf(parsed), expected);
        EXPECT_FALSE(parsed.contains(middle));
        for (const auto& key : expected) {
            ASSERT_TRUE(parsed.contains(key)) << key;
        }

        // A copy is independent and finds its keys; new keys go last.
        Json copy = parsed;
        copy["new"] = true;
        parsed["other"] = false;
        EXPECT_EQ(copy.items().begin().key(), expected.front());
        EXPECT_EQ(std::prev(copy.end()).key(), "new");
        EXPECT_TRUE(copy.contains("new"));
        EXPECT_FALSE(copy.contains("other"));
        EXPECT_FALSE(parsed.contains("new"));
        EXPECT_EQ(copy.dump(), Json::parse(copy.dump()).dump());
    }
}

// A key that counts how often two keys are compared: the index compares keys only when their
// hashes match, so the count shows how many keys shared a hash.
struct CountedKey {
    std::string text;
    static inline size_t comparisons = 0;

    operator std::string_view() const { return text; }

    friend bool operator==(const CountedKey& a, const CountedKey& b) {
        ++comparisons;
        return a.text == b.text;
    }
};

// Keys a sender crafted to share the standard library's unkeyed hash do not share the index's:
// filling and searching an object with them compares about one key per search, not all of them.
TEST(JsonObjectMapTest, KeysCraftedToShareTheUnkeyedHashDoNotCollide) {
    const auto keys = test::keysSharingOneStdHash(2000, /*ascii=*/false);
    const size_t shared = std::hash<std::string_view>{}(keys.front());
    for (const auto& key : keys) {
        ASSERT_EQ(std::hash<std::string_view>{}(key), shared);
    }
    JsonObjectMap<CountedKey, int> object;
    CountedKey::comparisons = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(object.emplace(CountedKey{keys[i]}, static_cast<int>(i)).second);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(object.at(CountedKey{keys[i]}), static_cast<int>(i));
    }
    // Linear search below the index's threshold, then one comparison per successful search.
    EXPECT_LT(CountedKey::comparisons, 2 * keys.size());
}

TEST(JsonObjectMapTest, ComparesAndPrintsInInsertionOrder) {
    const Json first = {{"b", 1}, {"a", 2}};
    const Json second = {{"a", 2}, {"b", 1}};

    EXPECT_EQ(first.dump(), R"({"b":1,"a":2})");
    EXPECT_EQ(first, Json::parse(R"({"b":1,"a":2})"));
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace pelmar
