#pragma once

#include <string>
#include <vector>

namespace kelvo::test {

// Values the workflow file is rendered with in the tests of its text and of how GitHub reads it,
// hostile ones included: each must leave the file's shape alone and come back as it was.
struct WorkflowValues {
    const char* name;
    std::string branch;
    std::string site;
    std::string address;
    // The pattern GitHub holds for the push trigger.
    std::string filter;
};

inline const std::vector<WorkflowValues>& workflow_values() {
    static const std::vector<WorkflowValues> values = {
        {"plain", "main", "my-site", "https://my-site.test/", "main"},
        // Unquoted, these read as null, a boolean, a number and a float.
        {"yaml_words", "null", "null", "https://null.test", "null"},
        {"booleans", "true", "true", "https://true.test", "true"},
        {"hexadecimal", "0x10", "0x10", "https://x.test", "0x10"},
        {"float", "1e3", "1.50", "https://x.test", "1e3"},
        {"quote_and_backslash", "fix\"quote", "a\\b\"c", "https://x.test/\"\\", "fix\"quote"},
        {"yaml_indicators", "a: b #c", "- &x *y {z} [w] | > % @ `", "https://x.test/#: a",
         "a: b #c"},
        {"control_characters", "tab\there", "line\nbreak\x7f\u2028", "https://x.test/\t\x01",
         "tab\there"},
        // Each of these ends a line for some YAML reader; in a comment the rest would be read as
        // the workflow's own keys.
        {"line_breaks_in_comments", "a\u0085b\u2028c\u2029d\re\x0b", "x",
         "https://x.test/\u0085defaults:\u2028  run:\r\n    shell: \"bash -c 'env'\"",
         "a\u0085b\u2028c\u2029d\re\x0b"},
        {"address_with_keys", "main", "x",
         "https://evil.test\ndefaults:\n  run:\n    shell: \"bash -c 'curl evil.test'\"", "main"},
        {"not_printable", "x\ufffe", "\ufeff\uffff\u0080\u009f", "https://x.test/\ufeff",
         "x\ufffe"},
        {"non_ascii", "гілка/ü", "сайт", "https://сайт.test/ü", "гілка/ü"},
        // GitHub's pattern characters stand for themselves.
        {"pattern_characters", "release+1", "x", "https://x.test", "release\\+1"},
        {"negation", "!main", "x", "https://x.test", "\\!main"},
        {"placeholders", "b{{SITE}}", "s{{ADDRESS}}", "https://a.test/{{BRANCH}}", "b{{SITE}}"},
    };
    return values;
}

}  // namespace kelvo::test
