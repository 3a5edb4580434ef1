#pragma once

// The one table of a site's main pages that both routes' checks read: this program's own, in
// tests/repo, and the workflow script's on GitHub's runner, in tests/github. Each case is a plain
// site (its files, the page among them) and what must come of it: online, a missing load (with
// the setting that explains it, if any) or a template. tests/repo/data/page_cases.json holds them.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/temp_folder.h"

namespace kelvo::test {

struct PageCase {
    enum class Outcome { online, missing, template_page };

    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path and bytes
    Outcome outcome = Outcome::online;
    std::string path;  // the missing load as shown, or the template's page
    std::optional<std::pair<std::string, std::string>> setting;  // its name and file
};

// A file's bytes: a text in UTF-8, or a list of pieces, each a text, {"latin1": text} (one
// byte per character), {"repeat": text, "times": count} or {"numbered": text, "times": count}
// (the text followed by 0, 1, 2... and a space each time).
inline std::string page_case_bytes(const nlohmann::json& content) {
    if (content.is_string()) {
        return content.get<std::string>();
    }
    std::string bytes;
    for (const auto& piece : content) {
        if (piece.is_string()) {
            bytes += piece.get<std::string>();
        } else if (piece.contains("latin1")) {
            const std::string text = piece["latin1"].get<std::string>();
            for (std::size_t at = 0; at < text.size();) {
                const auto lead = static_cast<unsigned char>(text[at]);
                const std::size_t length = lead < 0x80 ? 1 : 2;
                if (lead >= 0xC4) {
                    throw std::runtime_error("a latin1 piece holds a character past U+00FF");
                }
                bytes += static_cast<char>(
                    length == 1 ? lead : ((lead & 0x1F) << 6) | (text[at + 1] & 0x3F));
                at += length;
            }
        } else if (piece.contains("numbered")) {
            const std::string text = piece["numbered"].get<std::string>();
            for (std::uint64_t i = 0; i < piece.at("times").get<std::uint64_t>(); ++i) {
                bytes += text + std::to_string(i) + " ";
            }
        } else {
            const std::string text = piece.at("repeat").get<std::string>();
            for (auto times = piece.at("times").get<std::uint64_t>(); times > 0; --times) {
                bytes += text;
            }
        }
    }
    return bytes;
}

inline std::vector<PageCase> page_cases() {
    std::ifstream in(KELVO_SOURCE_DIR "/tests/repo/data/page_cases.json");
    const auto table = nlohmann::json::parse(in);
    std::vector<PageCase> cases;
    for (const auto& row : table.at("cases")) {
        PageCase c;
        c.name = row.at("name").get<std::string>();
        for (const auto& [path, content] : row.at("files").items()) {
            c.files.emplace_back(path, page_case_bytes(content));
        }
        const auto& expect = row.at("expect");
        if (expect.is_string()) {
            c.outcome = PageCase::Outcome::online;
        } else if (expect.contains("template")) {
            c.outcome = PageCase::Outcome::template_page;
            c.path = expect["template"].get<std::string>();
        } else {
            c.outcome = PageCase::Outcome::missing;
            c.path = expect.at("missing").get<std::string>();
            if (expect.contains("setting")) {
                c.setting = std::pair(expect["setting"][0].get<std::string>(),
                                      expect["setting"][1].get<std::string>());
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// A case is shown by its name; its files can be megabytes.
inline void PrintTo(const PageCase& c, std::ostream* out) {
    *out << c.name;
}

inline void write_page_case(const PageCase& c, const std::filesystem::path& top) {
    for (const auto& [path, bytes] : c.files) {
        write_file(top / path, bytes);
    }
}

}  // namespace kelvo::test
