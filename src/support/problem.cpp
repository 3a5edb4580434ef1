/*
 * Builds a Problem's JSON object, which the text form then prints compactly on one line.
 */
#include "support/problem.h"

namespace kelvo {

nlohmann::ordered_json problem_to_json(const Problem& problem) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["code"] = problem.code;
    // The explicit wrap gives both branches one type, so nullptr becomes JSON null.
    json["detail"] = problem.detail ? nlohmann::ordered_json(*problem.detail) : nullptr;
    return json;
}

std::string to_string(const Problem& problem) {
    // dump throws if a string is not valid UTF-8.
    return problem_to_json(problem).dump();
}

}  // namespace kelvo
