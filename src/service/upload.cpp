#include "service/upload.h"

#include <fmt/format.h>

#include "service/site_names.h"
#include "service/site_setup.h"

namespace kelvo {

namespace {

// The digests the check answer lists as missing, within the answer: the strings of its
// "missing" list. A service that leaves the list out lacks nothing, and an element that is not a
// digest names no file to send.
std::vector<std::string_view> missing_digests(const nlohmann::json& answer) {
    std::vector<std::string_view> digests;
    if (!answer.is_object()) {
        return digests;
    }
    const auto missing = answer.find("missing");
    if (missing == answer.end() || !missing->is_array()) {
        return digests;
    }
    digests.reserve(missing->size());
    for (const auto& element : *missing) {
        if (element.is_string()) {
            digests.push_back(element.get_ref<const std::string&>());
        }
    }
    return digests;
}

}  // namespace

Result<std::pair<std::string, std::string>> upload_site(
    const ServiceClient& client, const std::filesystem::path& site_folder,
    const std::optional<std::string>& stored_name, std::string_view slug,
    const std::optional<std::string>& password, const WalkOptions& walk) {
    const auto site = KELVO_TRY(walk_site_files(site_folder, walk));
    auto manifest = manifest_json(site.files());

    std::optional<std::string> site_name;
    nlohmann::json check_answer;
    for (const auto& candidate : candidate_site_names(stored_name, slug)) {
        auto answer = map_service_response(
            client.client,
            service_json_text_request(client, "POST",
                                      KELVO_TRY(site_request_path(candidate, "check")), manifest));
        if (answer) {
            site_name = candidate;
            check_answer = std::move(*answer);
            break;
        }
        if (answer.error().code == "name-taken" && !stored_name) {
            continue;
        }
        return std::unexpected(std::move(answer.error()));
    }
    if (!site_name) {
        return fail("name-taken", slug);
    }

    for (const auto& digest : missing_digests(check_answer)) {
        const auto file = site.find(digest);
        if (!file) {
            continue;
        }
        // Sent from the file as it is read: a large file is never held in memory.
        auto sent = map_service_response(
            client.client, service_file_request(client, "PUT", KELVO_TRY(blob_path(digest)),
                                                site.location(*file)));
        if (!sent) {
            return std::unexpected(std::move(sent.error()));
        }
    }

    // The manifest with "password" after "files", as sorted keys place it.
    std::string body = std::move(manifest);
    body.pop_back();
    body += R"(,"password":)";
    body += (password ? nlohmann::json(*password) : nlohmann::json(nullptr))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    body += '}';
    auto published = map_service_response(
        client.client,
        service_json_text_request(
            client, "POST", KELVO_TRY(site_request_path(*site_name, "publish")), std::move(body)));
    if (!published) {
        return std::unexpected(std::move(published.error()));
    }
    return std::pair{*site_name, KELVO_TRY(site_address(*published, "publish"))};
}

}  // namespace kelvo
