/*
 * Checks that read_json turns an answer nested 100,000 arrays deep into a decoding problem and
 * still parses one nested three deep.
 */
#include "github/github_api.h"

#include <gtest/gtest.h>

#include <string>

#include "result_printer.h"

namespace kelvo::test {
namespace {

TEST(ReadJson, AnAnswerNestedTooDeepIsADecodingError) {
    HttpResponse response;
    response.status = 200;
    // The brackets balance, so it is the depth that gets this refused.
    response.body = "{\"message\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_EQ(read_json(response),
              Result<nlohmann::json>(fail("network", "error decoding response body")));
    response.body = R"({"message":[[["ok"]]]})";
    EXPECT_EQ(read_json(response), Result<nlohmann::json>(nlohmann::json::parse(response.body)));
}

}  // namespace
}  // namespace kelvo::test
