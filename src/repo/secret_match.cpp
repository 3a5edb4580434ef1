#include "repo/secret_match.h"

#include <hs.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace kelvo {

namespace {

// The ends of the marker lines of PEM and OpenSSH private keys, and of PGP's private key block;
// both begin with the same words.
constexpr std::array<std::string_view, 2> private_key_markers{"PRIVATE KEY-----",
                                                              "PRIVATE KEY BLOCK-----"};
constexpr std::string_view private_key_words = "PRIVATE KEY";
constexpr std::string_view private_key_label = "a private key";
static_assert(std::ranges::all_of(private_key_markers, [](std::string_view marker) {
    return marker.starts_with(private_key_words);
}));

// AWS's documentation writes its example key IDs (AKIAIOSFODNN7EXAMPLE) with this ending; a real
// key ID is random.
constexpr std::string_view aws_example_ending = "EXAMPLE";

// Tried in this order; the first that matches anywhere in a file wins. Both searches take what
// they look for from this table alone.
constexpr auto token_rules = std::to_array<SecretRule>({
    {"sk-ant-", 20, TokenRun::at_least, "an Anthropic key"},
    {"sk-proj-", 20, TokenRun::at_least, "an OpenAI key"},
    {"ghp_", 30, TokenRun::at_least, "a GitHub token"},
    // OAuth (the app's own sign-in makes these), user-to-server, server-to-server and refresh.
    {"gho_", 30, TokenRun::at_least, "a GitHub token"},
    {"ghu_", 30, TokenRun::at_least, "a GitHub token"},
    {"ghs_", 30, TokenRun::at_least, "a GitHub token"},
    {"ghr_", 30, TokenRun::at_least, "a GitHub token"},
    {"github_pat_", 30, TokenRun::at_least, "a GitHub token"},
    {"xoxb-", 20, TokenRun::at_least, "a Slack token"},
    {"xoxp-", 20, TokenRun::at_least, "a Slack token"},
    {"AKIA", 16, TokenRun::at_least, "an AWS key", aws_example_ending},
    // Temporary keys from AWS's security token service. "ASIA" is also a word, which names such
    // as ASIA_PACIFIC_SINGAPORE begin with, so only the key ID's own form counts.
    {"ASIA", 16, TokenRun::exact_upper_case, "an AWS key", aws_example_ending},
});

// The plain search finds rules by their prefixes' first two bytes; a shorter prefix could hide.
static_assert(std::ranges::all_of(token_rules,
                                  [](const SecretRule& rule) { return rule.prefix.size() >= 2; }));
// A rule's number is a bit of a mask below.
static_assert(token_rules.size() <= 32);

bool is_token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_upper_case_or_digit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the rule's prefix at `at` counts: not glued to a token character before it, followed
// by the run its form asks for, and not a documentation example.
bool counts_at(std::string_view text, std::size_t at, const SecretRule& rule) {
    if (text.compare(at, rule.prefix.size(), rule.prefix) != 0) {
        return false;
    }
    if (at > 0 && is_token_char(static_cast<unsigned char>(text[at - 1]))) {
        return false;
    }
    const auto in_run = rule.form == TokenRun::at_least ? is_token_char : is_upper_case_or_digit;
    const std::size_t start = at + rule.prefix.size();
    std::size_t run = 0;
    for (std::size_t i = start; i < text.size() && run < rule.run; ++i, ++run) {
        if (!in_run(static_cast<unsigned char>(text[i]))) {
            break;
        }
    }
    if (run < rule.run) {
        return false;
    }
    const std::size_t end = start + run;
    const bool longer = end < text.size() && is_token_char(static_cast<unsigned char>(text[end]));
    if (longer && rule.form == TokenRun::exact_upper_case) {
        return false;
    }
    return rule.example_ending.empty() || longer ||
           !text.substr(start, run).ends_with(rule.example_ending);
}

// Whether a private key's marker stands anywhere in the text.
bool has_private_key_marker(std::string_view text) {
    for (std::size_t at = text.find(private_key_words); at != std::string_view::npos;
         at = text.find(private_key_words, at + 1)) {
        const auto rest = text.substr(at);
        if (std::ranges::any_of(private_key_markers, [&](std::string_view marker) {
                return rest.starts_with(marker);
            })) {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> label_of(std::size_t best) {
    if (best == token_rules.size()) {
        return std::nullopt;
    }
    return token_rules[best].label;
}

// The plain search.

// For each byte, the rules whose prefix starts with it, as a mask of their numbers.
constexpr std::array<std::uint32_t, 256> rules_by_first_byte = [] {
    std::array<std::uint32_t, 256> masks{};
    for (std::size_t r = 0; r < token_rules.size(); ++r) {
        masks[static_cast<unsigned char>(token_rules[r].prefix[0])] |= std::uint32_t{1} << r;
    }
    return masks;
}();

// The different first two bytes of the rules' prefixes, where a rule may start.
struct Anchor {
    unsigned char first;
    unsigned char second;
};

struct Anchors {
    std::array<Anchor, token_rules.size()> list{};
    std::size_t count = 0;
};

constexpr Anchors anchors = [] {
    Anchors found;
    for (const auto& rule : token_rules) {
        const Anchor anchor{static_cast<unsigned char>(rule.prefix[0]),
                            static_cast<unsigned char>(rule.prefix[1])};
        if (std::ranges::none_of(
                found.list.begin(), found.list.begin() + found.count, [&](const Anchor& other) {
                    return other.first == anchor.first && other.second == anchor.second;
                })) {
            found.list[found.count++] = anchor;
        }
    }
    return found;
}();

// Sixteen bytes at a time through the compiler's portable vector types: a lane is set where a
// rule's first two bytes start.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <std::size_t... I>
auto anchor_lanes(const Bytes16& a, const Bytes16& b, std::index_sequence<I...>) {
    return (((a == anchors.list[I].first) & (b == anchors.list[I].second)) | ...);
}

Bytes16 anchor_lanes(const unsigned char* p) {
    const Bytes16 a = load16(p);
    const Bytes16 b = load16(p + 1);
    const auto lanes = anchor_lanes(a, b, std::make_index_sequence<anchors.count>());
    return reinterpret_cast<const Bytes16&>(lanes);
}

std::optional<std::string_view> plain_search(std::string_view text) {
    if (has_private_key_marker(text)) {
        return private_key_label;
    }
    std::size_t best = token_rules.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // Tries the rules that start at `at` and are better than the best so far.
    auto try_at = [&](std::size_t at) {
        if (at > 0 && is_token_char(data[at - 1])) {
            return;
        }
        // The rules that start with this byte and come before the best so far, in order.
        const auto before_best = static_cast<std::uint32_t>((std::uint64_t{1} << best) - 1);
        for (std::uint32_t mask = rules_by_first_byte[data[at]] & before_best; mask != 0;
             mask &= mask - 1) {
            const auto r = static_cast<std::size_t>(__builtin_ctz(mask));
            if (counts_at(text, at, token_rules[r])) {
                best = r;
                return;
            }
        }
    };
    std::size_t i = 0;
    for (; i + 17 <= text.size() && best > 0; i += 16) {
        const Bytes16 lanes = anchor_lanes(data + i);
        std::uint64_t halves[2];
        std::memcpy(halves, &lanes, sizeof halves);
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::uint64_t bits = halves[half]; bits != 0;) {
                const std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
                try_at(i + 8 * half + lane);
                bits &= ~(std::uint64_t{0xff} << (8 * lane));
            }
        }
    }
    for (; i + 1 < text.size() && best > 0; ++i) {
        try_at(i);
    }
    return label_of(best);
}

// The many-pattern search: Hyperscan reports every occurrence of the rules' prefixes and the
// private-key markers in one pass, and only the prefixes are checked against their rule.

// Pattern ids: the token rules by their index, the private-key markers after them.
constexpr unsigned private_key_id = token_rules.size();
constexpr std::size_t pattern_count = token_rules.size() + private_key_markers.size();

struct DatabaseFree {
    void operator()(hs_database_t* database) const { hs_free_database(database); }
};

// Compiled once for the process; null where Hyperscan cannot run on this processor.
hs_database_t* prefix_database() {
    static const std::unique_ptr<hs_database_t, DatabaseFree> database = [] {
        std::unique_ptr<hs_database_t, DatabaseFree> compiled;
        if (hs_valid_platform() != HS_SUCCESS) {
            return compiled;
        }
        std::array<const char*, pattern_count> patterns{};
        std::array<std::size_t, pattern_count> lengths{};
        std::array<unsigned, pattern_count> flags{};
        std::array<unsigned, pattern_count> ids{};
        for (unsigned i = 0; i < pattern_count; ++i) {
            const std::string_view literal = i < private_key_id
                                                 ? token_rules[i].prefix
                                                 : private_key_markers[i - private_key_id];
            patterns[i] = literal.data();
            lengths[i] = literal.size();
            ids[i] = i;
        }
        hs_database_t* database = nullptr;
        hs_compile_error_t* error = nullptr;
        if (hs_compile_lit_multi(patterns.data(), flags.data(), ids.data(), lengths.data(),
                                 static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr,
                                 &database, &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            return compiled;
        }
        compiled.reset(database);
        return compiled;
    }();
    return database.get();
}

// Each thread's working memory for the database.
class Scratch {
public:
    ~Scratch() { hs_free_scratch(m_scratch); }
    hs_scratch_t* get(const hs_database_t* database) {
        if (m_scratch == nullptr && hs_alloc_scratch(database, &m_scratch) != HS_SUCCESS) {
            m_scratch = nullptr;
        }
        return m_scratch;
    }

private:
    hs_scratch_t* m_scratch = nullptr;
};

struct MatchState {
    std::string_view text;
    std::size_t best = token_rules.size();
    bool private_key = false;
};

int on_prefix(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
    auto& state = *static_cast<MatchState*>(context);
    if (id >= private_key_id) {
        state.private_key = true;
        return 1;  // nothing beats it: stop
    }
    const auto& rule = token_rules[id];
    if (id < state.best && counts_at(state.text, to - rule.prefix.size(), rule)) {
        state.best = id;
    }
    return 0;
}

}  // namespace

std::span<const SecretRule> secret_rules() {
    return token_rules;
}

std::optional<std::string_view> secret_in_text(std::string_view text, SecretSearch search) {
    const hs_database_t* database = search == SecretSearch::fastest ? prefix_database() : nullptr;
    thread_local Scratch scratch;
    hs_scratch_t* memory = database != nullptr ? scratch.get(database) : nullptr;
    if (memory == nullptr || text.size() > std::numeric_limits<unsigned>::max()) {
        return plain_search(text);
    }
    MatchState state{.text = text};
    const hs_error_t scanned = hs_scan(database, text.data(), static_cast<unsigned>(text.size()), 0,
                                       memory, on_prefix, &state);
    if (scanned != HS_SUCCESS && scanned != HS_SCAN_TERMINATED) {
        return plain_search(text);
    }
    if (state.private_key) {
        return private_key_label;
    }
    return label_of(state.best);
}

}  // namespace kelvo
