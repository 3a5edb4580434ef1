#include "repo/secret_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::write_file;

std::string run(std::size_t count, char c = 'a') {
    return std::string(count, c);
}

// Both searches must find exactly the same secrets.
class SecretInText : public ::testing::TestWithParam<SecretSearch> {};

INSTANTIATE_TEST_SUITE_P(Searches, SecretInText,
                         ::testing::Values(SecretSearch::fastest, SecretSearch::plain),
                         [](const auto& info) {
                             return info.param == SecretSearch::fastest ? "fastest" : "plain";
                         });

TEST_P(SecretInText, Rules) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string_view> label;
    } cases[] = {
        {"private key marker", "-----BEGIN RSA PRIVATE KEY-----\nMII", "a private key"},
        {"marker needs five dashes", "PRIVATE KEY----", std::nullopt},
        {"marker is case-sensitive", "private key-----", std::nullopt},
        {"anthropic", "sk-ant-" + run(20), "an Anthropic key"},
        {"anthropic too short", "sk-ant-" + run(19), std::nullopt},
        {"openai", "key=sk-proj-" + run(20, 'Z'), "an OpenAI key"},
        {"github classic", "\"ghp_" + run(30, '9') + "\"", "a GitHub token"},
        {"github classic too short", "ghp_" + run(29), std::nullopt},
        {"github fine-grained", "github_pat_" + run(30, '_'), "a GitHub token"},
        {"slack bot", "\nxoxb-" + run(20, '-'), "a Slack token"},
        {"slack user", " xoxp-" + run(20), "a Slack token"},
        {"aws", "AKIA" + run(16, 'Q'), "an AWS key"},
        {"aws too short", "AKIA" + run(15, 'Q'), std::nullopt},
        {"github oauth", "token: gho_" + run(36, 'R'), "a GitHub token"},
        {"github user-to-server", "ghu_" + run(30, '5'), "a GitHub token"},
        {"github server-to-server", "'ghs_" + run(30) + "'", "a GitHub token"},
        {"github refresh", "=ghr_" + run(30, 'Z'), "a GitHub token"},
        {"github oauth too short", "gho_" + run(29), std::nullopt},
        {"other gh letters", "ghx_" + run(30) + " gha_" + run(30), std::nullopt},
        {"aws temporary", "aws_access_key_id = ASIA" + run(16, '7'), "an AWS key"},
        {"aws temporary too short", "ASIA" + run(15, '7'), std::nullopt},
        {"aws temporary of letters and digits", "key: ASIA" + run(8, 'Q') + run(8, '2') + ".",
         "an AWS key"},
        {"aws temporary too long", "ASIA" + run(17, '7'), std::nullopt},
        {"aws temporary with a lower-case letter", "ASIA" + run(15, 'Q') + "q", std::nullopt},
        {"aws temporary followed by a dash", "ASIA" + run(16, 'Q') + "-2", std::nullopt},
        {"aws temporary followed by an underscore", "ASIA" + run(16, 'Q') + "_", std::nullopt},
        {"a region name that starts with asia", "region = ASIA_PACIFIC_SINGAPORE", std::nullopt},
        {"a region name with dashes", "ASIA-PACIFIC-SOUTHEAST-2", std::nullopt},
        {"a word that starts with asia", "ASIAN_MARKETS_INDEX_2024", std::nullopt},
        {"aws key ids keep the longer token rule", "AKIA_PACIFIC_SINGAPORE", "an AWS key"},
        {"aws key ids keep lower-case runs", "AKIA" + run(16, 'q'), "an AWS key"},
        {"pgp private key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQ", "a private key"},
        {"pgp public key block", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQ", std::nullopt},
        {"pgp marker cut short", "PRIVATE KEY BLOCK----", std::nullopt},
        {"openssh private key", "-----BEGIN OPENSSH PRIVATE KEY-----", "a private key"},
        {"aws documentation example", "AKIAIOSFODNN7EXAMPLE", std::nullopt},
        {"aws example in a config", "aws_access_key_id=\"AKIAIOSFODNN7EXAMPLE\"\n", std::nullopt},
        {"aws temporary example", "ASIAIOSFODNN7EXAMPLE", std::nullopt},
        {"a longer key ending like the example", "AKIAIOSFODNN7EXAMPLE1", "an AWS key"},
        {"a key after the example", "AKIAIOSFODNN7EXAMPLE AKIA" + run(16, 'Q'), "an AWS key"},
        {"the example ending elsewhere", "AKIAIOSFODNNEXAMPLE7", "an AWS key"},
        {"after a letter", "xghp_" + run(30), std::nullopt},
        {"after a digit", "1ghp_" + run(30), std::nullopt},
        {"after a dash", "-ghp_" + run(30), std::nullopt},
        {"after an underscore", "_ghp_" + run(30), std::nullopt},
        {"after a quote", "'ghp_" + run(30), "a GitHub token"},
        {"after an equals sign", "=ghp_" + run(30), "a GitHub token"},
        {"after a non-ASCII letter", "\xC3\xA9ghp_" + run(30), "a GitHub token"},
        {"run stops at a dot", "ghp_" + run(20) + "." + run(20), std::nullopt},
        {"run stops at a non-ASCII letter", "ghp_" + run(20) + "\xC3\xA9" + run(20), std::nullopt},
        {"a later occurrence counts", "xghp_" + run(40) + " ghp_" + run(30), "a GitHub token"},
        {"private key wins over an earlier token", "ghp_" + run(30) + "\nPRIVATE KEY-----",
         "a private key"},
        {"first rule wins wherever it stands", "AKIA" + run(16, 'B') + " sk-ant-" + run(20),
         "an Anthropic key"},
        {"openai before aws though later", "AKIA" + run(16, 'B') + " sk-proj-" + run(20),
         "an OpenAI key"},
        {"slack bot before slack user", "xoxp-" + run(20) + " xoxb-" + run(20), "a Slack token"},
        {"nothing", "just some text with sk- and gh and xo and AK", std::nullopt},
        {"prefix at the very end", "ghp_", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secret_in_text(c.text, GetParam()), c.label) << c.name;
    }
}

TEST_P(SecretInText, EveryPositionAndEveryRule) {
    const std::pair<std::string, std::string_view> tokens[] = {
        {"sk-ant-" + run(20), "an Anthropic key"}, {"sk-proj-" + run(20), "an OpenAI key"},
        {"ghp_" + run(30), "a GitHub token"},      {"github_pat_" + run(30), "a GitHub token"},
        {"xoxb-" + run(20), "a Slack token"},      {"xoxp-" + run(20), "a Slack token"},
        {"AKIA" + run(16, 'Z'), "an AWS key"},     {"gho_" + run(30), "a GitHub token"},
        {"ghu_" + run(30), "a GitHub token"},      {"ghs_" + run(30), "a GitHub token"},
        {"ghr_" + run(30), "a GitHub token"},      {"ASIA" + run(16, 'Z'), "an AWS key"},
    };
    for (const auto& [token, label] : tokens) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            const std::string padding(offset, ' ');
            const auto search = GetParam();
            EXPECT_EQ(secret_in_text(padding + token, search), label) << token << " at " << offset;
            EXPECT_EQ(secret_in_text(padding + token + "\n" + run(offset, 'x'), search), label)
                << token << " at " << offset;
            EXPECT_EQ(secret_in_text(run(offset + 1, 'q') + token, search), std::nullopt)
                << token << " at " << offset;
            EXPECT_EQ(secret_in_text(padding + token.substr(0, token.size() - 1) + ".", search),
                      std::nullopt)
                << token << " at " << offset;
        }
    }
}

// A sample of every rule of the table, made from the rule itself, so a rule added to the table
// is tried here too: both searches must find it at every place in a text (the vector search's
// lanes and its tail included), and neither a shorter run, a longer one where the rule takes an
// exact count, nor one glued to a token character before it.
TEST(SecretRules, AGeneratedSampleOfEveryRuleIsFoundByBothSearches) {
    ASSERT_FALSE(secret_rules().empty());
    for (const auto& rule : secret_rules()) {
        const std::string_view characters = rule.form == TokenRun::at_least ? "aZ9-_q" : "Q7ZA02";
        std::string token(rule.prefix);
        for (std::size_t i = 0; i < rule.run; ++i) {
            token += characters[i % characters.size()];
        }
        const std::string longer = token + (rule.form == TokenRun::at_least ? "a" : "Q");
        for (const auto search : {SecretSearch::fastest, SecretSearch::plain}) {
            const char* name = search == SecretSearch::fastest ? "fastest" : "plain";
            for (std::size_t offset = 0; offset < 40; ++offset) {
                SCOPED_TRACE(std::string(name) + ": " + token + " at " + std::to_string(offset));
                const std::string before(offset, ' ');
                EXPECT_EQ(secret_in_text(before + token, search), rule.label);
                EXPECT_EQ(secret_in_text(before + token + "\n" + run(40 - offset, '.'), search),
                          rule.label);
                EXPECT_EQ(secret_in_text(before + token.substr(0, token.size() - 1), search),
                          std::nullopt);
                EXPECT_EQ(secret_in_text(before + "x" + token + " ", search), std::nullopt);
                EXPECT_EQ(secret_in_text(before + longer, search), rule.form == TokenRun::at_least
                                                                       ? std::optional(rule.label)
                                                                       : std::nullopt);
            }
        }
    }
}

// Texts made of the rules' pieces, near misses and the characters around them, where the two
// searches could part: overlapping prefixes, a prefix that ends the text, runs cut short.
TEST(SecretSearches, AgreeOnMixedTexts) {
    const std::vector<std::string> pieces{"sk-ant-",
                                          "sk-proj-",
                                          "ghp_",
                                          "github_pat_",
                                          "xoxb-",
                                          "xoxp-",
                                          "AKIA",
                                          "AKIAKIA",
                                          "gho_",
                                          "ghs_",
                                          "ASIA",
                                          "AKIAIOSFODNN7EXAMPLE",
                                          "IOSFODNN7EXAMPLE",
                                          "EXAMPLE",
                                          "PRIVATE KEY-----",
                                          "PRIVATE KEY----",
                                          "PRIVATE KEY BLOCK-----",
                                          "PRIVATE KEY BLOCK",
                                          "sk-",
                                          "gh",
                                          "xo",
                                          "AK",
                                          "ask",
                                          "task",
                                          "-",
                                          "_",
                                          "a",
                                          "Z",
                                          "9",
                                          " ",
                                          "\n",
                                          ".",
                                          "=",
                                          "'",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          run(10),
                                          run(16, 'B'),
                                          run(20, '7'),
                                          run(30, 'q')};
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    std::size_t found = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            text += pieces[pick(random)];
        }
        const auto plain = secret_in_text(text, SecretSearch::plain);
        ASSERT_EQ(secret_in_text(text, SecretSearch::fastest), plain) << text;
        found += plain.has_value();
    }
    // The mix finds some secrets and misses others.
    EXPECT_GT(found, 1000u);
    EXPECT_LT(found, 19000u);
}

class SecretScanTest : public ::testing::Test {
protected:
    std::vector<std::string> scan(ScanOptions options = {}) {
        std::vector<std::string> findings;
        EXPECT_TRUE(scan_secrets(dir.path(), dir.path(), findings, options));
        return findings;
    }
    test::TempFolder dir;
};

TEST_F(SecretScanTest, EnvironmentFiles) {
    write_file(dir / ".env", "");
    write_file(dir / "a/.ENV", "");
    write_file(dir / "b/.env.local", "");
    write_file(dir / "c/.Env.Production", "");
    write_file(dir / "d/.env.example", "A=1");
    write_file(dir / "e/.env.examples", "");
    write_file(dir / "f/.environment", "");
    write_file(dir / "g/.env/inside.txt", "ghp_" + run(30));  // a folder named .env is scanned
    fs::create_directories(dir / "h");
    fs::create_symlink("/nonexistent", dir / "h/.env.sample");
    // direnv's file, beside the .env names.
    write_file(dir / "i/.envrc", "export KEY=1");
    write_file(dir / "j/.EnvRC", "");
    write_file(dir / "k/.envrc.local", "");
    write_file(dir / "l/.envrc.example", "export KEY=");
    write_file(dir / "m/.envrcx", "");
    auto findings = scan();
    std::sort(findings.begin(), findings.end());
    EXPECT_EQ(findings, (std::vector<std::string>{
                            ".env: a .env file", "a/.ENV: a .env file", "b/.env.local: a .env file",
                            "c/.Env.Production: a .env file", "e/.env.examples: a .env file",
                            "g/.env/inside.txt: a GitHub token", "h/.env.sample: a .env file",
                            "i/.envrc: a .env file", "j/.EnvRC: a .env file",
                            "k/.envrc.local: a .env file"}));
}

TEST_F(SecretScanTest, DeepFileGivesItsRelativePath) {
    write_file(dir / "one/two/config.js", "const t = 'github_pat_" + run(40, 'x') + "';");
    EXPECT_EQ(scan(), std::vector<std::string>{"one/two/config.js: a GitHub token"});
}

TEST_F(SecretScanTest, NodeModulesSkippedGitScanned) {
    write_file(dir / "node_modules/pkg/key.pem", "PRIVATE KEY-----");
    write_file(dir / "sub/Node_Modules/key.pem", "PRIVATE KEY-----");
    write_file(dir / ".git/hooks/x", "AKIA" + run(16, 'A'));
    EXPECT_EQ(scan(), std::vector<std::string>{".git/hooks/x: an AWS key"});
}

TEST_F(SecretScanTest, SizeLimitIsFiveMiB) {
    const std::string token = " ghp_" + run(30);
    write_file(dir / "at-limit.txt", run(max_scanned_file - token.size()) + token);
    write_file(dir / "over-limit.txt", run(max_scanned_file - token.size() + 1) + token);
    EXPECT_EQ(scan(), std::vector<std::string>{"at-limit.txt: a GitHub token"});
}

TEST_F(SecretScanTest, InvalidUtf8AndLinksAreNotRead) {
    write_file(dir / "binary.dat", "\xff\xfe PRIVATE KEY-----");
    write_file(dir / "real/key.txt", "PRIVATE KEY-----");
    fs::create_symlink(dir / "real/key.txt", dir / "link.txt");
    fs::create_directory_symlink(dir / "real", dir / "linked-folder");
    EXPECT_EQ(scan(), std::vector<std::string>{"real/key.txt: a private key"});
}

TEST_F(SecretScanTest, OneFindingPerFileAndOrderIndependentOfThreads) {
    for (int i = 0; i < 60; ++i) {
        write_file(dir / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)),
                   i % 3 == 0 ? "PRIVATE KEY----- ghp_" + run(30) : "plain");
    }
    const auto one = scan({.threads = 1});
    EXPECT_EQ(one.size(), 20u);
    EXPECT_EQ(scan({.threads = 8}), one);
    for (const auto& finding : one) {
        EXPECT_TRUE(finding.ends_with(": a private key")) << finding;
    }
}

// A large folder's files are read in pieces on many threads; the findings still come in the
// walk's order: a folder's entries as the system lists them, a sub-folder's findings where the
// sub-folder stands.
TEST_F(SecretScanTest, FindingsFollowTheListingAcrossPiecesAndThreads) {
    for (int i = 0; i < 300; ++i) {
        write_file(dir / ("f" + std::to_string(i)), i % 3 == 0 ? "ghp_" + run(30) : "plain");
    }
    for (int i = 0; i < 4; ++i) {
        write_file(dir / ("sub" + std::to_string(i)) / "k.txt", "AKIA" + run(16, 'Q'));
    }
    std::vector<std::string> expected;
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& folder,
                                                                        const std::string& shown) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string path = shown + entry.path().filename().string();
            if (entry.is_directory()) {
                walk(entry.path(), path + "/");
                continue;
            }
            std::ifstream in(entry.path());
            std::string text;
            std::getline(in, text);
            if (text.starts_with("ghp_")) {
                expected.push_back(path + ": a GitHub token");
            } else if (text.starts_with("AKIA")) {
                expected.push_back(path + ": an AWS key");
            }
        }
    };
    walk(dir.path(), "");
    ASSERT_EQ(expected.size(), 104u);
    EXPECT_EQ(scan({.threads = 1}), expected);
    EXPECT_EQ(scan({.threads = 8}), expected);
}

TEST_F(SecretScanTest, FolderOutsideTheRootGivesFullPaths) {
    test::TempFolder other;
    write_file(other / "k.txt", "xoxb-" + run(20));
    std::vector<std::string> findings;
    ASSERT_TRUE(scan_secrets(dir.path(), other.path(), findings));
    EXPECT_EQ(findings, std::vector<std::string>{(other / "k.txt").string() + ": a Slack token"});

    // A sub-folder of the root keeps its place in the relative path.
    write_file(dir / "sub/k.txt", "xoxb-" + run(20));
    findings.clear();
    ASSERT_TRUE(scan_secrets(dir.path(), dir / "sub", findings));
    EXPECT_EQ(findings, std::vector<std::string>{"sub/k.txt: a Slack token"});
}

TEST_F(SecretScanTest, FolderThatIsALinkIsNotEntered) {
    test::TempFolder outside;
    write_file(outside / "k.txt", "xoxb-" + run(20));
    fs::create_directory_symlink(outside.path(), dir / "top");
    std::vector<std::string> findings;
    auto scanned = scan_secrets(dir / "top", dir / "top", findings);
    EXPECT_FALSE(scanned);
    EXPECT_TRUE(findings.empty());
}

TEST_F(SecretScanTest, FolderThatCannotBeListedIsAnError) {
    std::vector<std::string> findings;
    auto scanned = scan_secrets(dir.path(), dir / "absent", findings);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(),
              make_problem("write-failed", "absent: No such file or directory (os error 2)"));
    EXPECT_TRUE(findings.empty());
}

// Folders made and removed one level at a time, as their whole path is longer than the system
// takes in one call.
class DeepTree {
public:
    DeepTree(const fs::path& root, int levels, const std::string& name) : m_root(root) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels; ++i) {
            EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            m_names.push_back(name);
        }
        m_bottom = fd;
    }
    ~DeepTree() {
        int fd = m_bottom;
        for (auto level = m_names.size(); level-- > 0;) {
            for (const char* file : {".env", "token.txt"}) {
                ::unlinkat(fd, file, 0);
            }
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = parent;
            ::unlinkat(fd, m_names[level].c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    void put(const char* file, const std::string& bytes) const {
        const int fd = ::openat(m_bottom, file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

private:
    fs::path m_root;
    std::vector<std::string> m_names;
    int m_bottom = -1;
};

TEST_F(SecretScanTest, FileWhosePathIsTooLongIsAnError) {
    const std::string name(200, 'd');
    DeepTree tree(dir.path(), PATH_MAX / 200 + 1, name);
    tree.put("token.txt", "ghp_" + run(30));
    std::vector<std::string> findings;
    auto scanned = scan_secrets(dir.path(), dir.path(), findings);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().code, "write-failed");
    EXPECT_TRUE(scanned.error().detail->starts_with(name + "/" + name + "/"))
        << *scanned.error().detail;
    EXPECT_TRUE(scanned.error().detail->ends_with(": File name too long (os error 36)"))
        << *scanned.error().detail;
}

// With descriptors scarce, a folder that cannot be opened must not hide what lies below it.
TEST_F(SecretScanTest, RunningOutOfDescriptorsIsAnError) {
    DeepTree tree(dir.path(), 120, "d");
    tree.put(".env", "KEY=1");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit scarce = old;
    scarce.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);
    // The walk holds few descriptors at once; all but one are taken, so it opens the scanned
    // folder and then runs out.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    std::vector<std::string> findings;
    // One thread: starting others with no descriptor free trips the sanitizers' own checks,
    // which need a pipe.
    auto scanned = scan_secrets(dir.path(), dir.path(), findings, {.threads = 1});
    for (const int fd : taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(scanned) << testing::PrintToString(findings);
    EXPECT_EQ(scanned.error().code, "write-failed");
    EXPECT_TRUE(scanned.error().detail->ends_with(": Too many open files (os error 24)"))
        << *scanned.error().detail;
}

}  // namespace
}  // namespace kelvo
