/*
 * Collects the string literals that a JavaScript or TypeScript source gives one key, without
 * parsing the language. Tokens walks the text once, dropping white space and comments and handing
 * out names, strings and single characters; key_string_values pulls from it, waits for the key
 * followed by ":" and then gathers strings until that value ends. Malformed source is no error: an
 * unclosed comment or template literal runs to the end of the text, and whatever was gathered by
 * then is returned.
 */
#include "repo/config_values.h"

#include <algorithm>
#include <optional>

namespace kelvo {

namespace {

// A default-made token is the end of the source. other_text is a template literal with a
// substitution: it keeps its place in the stream, but counts neither as a key nor as a value.
struct Token {
    enum class Kind { name, text, other_text, mark, end };
    Kind kind = Kind::end;
    // A name's letters, a string's value, or the one character of a mark.
    std::string text;
};

bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool continues_name(char c) {
    return starts_name(c) || (c >= '0' && c <= '9');
}

// Reads a source a token at a time; enough of JavaScript to tell keys, strings and brackets
// apart from comments.
class Tokens {
public:
    explicit Tokens(std::string_view source) : m_source(source) {}

    // Comments are tested before the fallback, or their slashes would come out as marks and their
    // words as names. At the end of the source every further call gives an end token again.
    Token next() {
        while (m_at < m_source.size()) {
            const char c = m_source[m_at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (m_source.compare(m_at, 2, "//") == 0) {
                const auto end = m_source.find('\n', m_at);
                m_at = end == std::string_view::npos ? m_source.size() : end + 1;
            } else if (m_source.compare(m_at, 2, "/*") == 0) {
                const auto end = m_source.find("*/", m_at + 2);
                m_at = end == std::string_view::npos ? m_source.size() : end + 2;
            } else if (c == '"' || c == '\'') {
                return Token{Token::Kind::text, quoted(c)};
            } else if (c == '`') {
                return template_literal();
            } else if (starts_name(c)) {
                const std::size_t start = m_at;
                while (m_at < m_source.size() && continues_name(m_source[m_at])) {
                    ++m_at;
                }
                return Token{Token::Kind::name, std::string(m_source.substr(start, m_at - start))};
            } else {
                // Digits and the bytes of non-ASCII letters come here too: 12 gives two marks.
                ++m_at;
                return Token{Token::Kind::mark, std::string(1, c)};
            }
        }
        return Token{};
    }

private:
    // A string to its closing quote or its line's end; an escaped character stands for itself.
    std::string quoted(char quote) {
        std::string value;
        ++m_at;
        while (m_at < m_source.size() && m_source[m_at] != quote && m_source[m_at] != '\n') {
            if (m_source[m_at] == '\\' && m_at + 1 < m_source.size()) {
                ++m_at;
            }
            value += m_source[m_at++];
        }
        // Steps over the closing quote or the line feed; when the source ended first, m_at stays
        // at its size.
        m_at = std::min(m_at + 1, m_source.size());
        return value;
    }

    Token template_literal() {
        std::string value;
        bool substituted = false;
        ++m_at;
        while (m_at < m_source.size() && m_source[m_at] != '`') {
            // Taking both characters at once keeps an escaped backtick from ending the literal and
            // an escaped "$" from opening a substitution.
            if (m_source[m_at] == '\\' && m_at + 1 < m_source.size()) {
                value += m_source[m_at + 1];
                m_at += 2;
            } else if (m_source.compare(m_at, 2, "${") == 0) {
                substituted = true;
                std::size_t depth = 0;
                // m_at stands on the "$", so the "{" after it raises depth to 1 before a "}" can
                // lower it. In "${f({a: 1})}" depth goes 1, 2, 1, 0 and the scan stops past the
                // last brace. Backticks in between are passed over, so a nested template does not
                // end the outer one.
                for (; m_at < m_source.size(); ++m_at) {
                    depth += m_source[m_at] == '{';
                    if (m_source[m_at] == '}' && --depth == 0) {
                        ++m_at;
                        break;
                    }
                }
            } else {
                value += m_source[m_at++];
            }
        }
        m_at = std::min(m_at + 1, m_source.size());
        return Token{substituted ? Token::Kind::other_text : Token::Kind::text, std::move(value)};
    }

    std::string_view m_source;
    std::size_t m_at = 0;
};

// The kind is checked first because a string's value can also be "," or "{". A mark is one
// character long, so finding it in `marks` means it is one of them.
bool is_mark(const Token& token, std::string_view marks) {
    return token.kind == Token::Kind::mark && marks.find(token.text) != std::string_view::npos;
}

}  // namespace

// With key "base", "{base: dev ? '/' : '/app/', out: 'x'}" gives "/" and "/app/": names and other
// marks are skipped, and the "," at depth 0 ends the value.
std::vector<std::string> key_string_values(std::string_view source, std::string_view key) {
    std::vector<std::string> values;
    Tokens tokens(source);
    std::optional<Token> held;
    const auto take = [&] {
        if (held) {
            Token token = std::move(*held);
            held.reset();
            return token;
        }
        return tokens.next();
    };
    for (Token token = take(); token.kind != Token::Kind::end; token = take()) {
        const bool is_key = (token.kind == Token::Kind::name || token.kind == Token::Kind::text) &&
                            token.text == key;
        if (!is_key) {
            continue;
        }
        Token after = take();
        if (!is_mark(after, ":")) {
            // The token after a key without ":" may itself be the key, so it is put back for the
            // next take() rather than lost.
            held = std::move(after);
            continue;
        }
        std::size_t depth = 0;
        // Strings at any depth within the value are gathered, those written as keys included. A
        // nested use of the same key is consumed here, so its strings are not gathered twice.
        for (Token part = take(); part.kind != Token::Kind::end; part = take()) {
            if (is_mark(part, "([{")) {
                ++depth;
            } else if (is_mark(part, ")]}")) {
                // A closing bracket at depth 0 belongs to the object around the key, so it ends a
                // last setting that has no "," after it.
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (depth == 0 && is_mark(part, ",;")) {
                break;
            } else if (part.kind == Token::Kind::text) {
                values.push_back(std::move(part.text));
            }
        }
    }
    return values;
}

}  // namespace kelvo
