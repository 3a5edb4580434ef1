/*
 * Checks the list of sites kept in sites.json inside a data folder: reading it, finding one
 * repository, and saving a record by rewriting the file. Most tests put raw text in the file, call
 * the load, find or save functions on the folder, and then look at the loaded records or at the
 * file's bytes. Reading is all or nothing, while a save goes ahead even over a file that cannot be
 * read, after setting a copy aside. The later tests run saves at the same time from processes and
 * threads, where a read and rewrite that overlapped another would drop records.
 */
#include "sites/site_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty data folder of its own. The process id and the test's name are both in
// the folder's name, so tests running side by side do not touch each other's files.
class SiteRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("kelvo-sites-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, since process ids are
        // used again.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    void write_file(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the next call reads it. Opening it this way also drops what the file held before.
        std::ofstream(folder / "sites.json", std::ios::binary) << text;
    }
    std::string read_file() const {
        std::ifstream in(folder / "sites.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The copies of unreadable files kept beside: name and contents.
    std::map<std::string, std::string> broken_files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("sites.json.broken-")) {
                std::ifstream in(entry.path(), std::ios::binary);
                found[name] = {std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
            }
        }
        return found;
    }
    // Sets "cloud", because a record without it would be saved but left out of what load_sites
    // returns.
    static Site record(std::string repo) {
        Site site;
        site.repo = std::move(repo);
        site.project = "proj";
        site.cloud = true;
        return site;
    }

    fs::path folder;
};

struct ReadCase {
    const char* name;
    std::string text;
    std::size_t records;  // 0 also for "refused"
};

// Every record here has "cloud" true, so a count of 0 means the file was refused.
TEST_F(SiteRecordsTest, ReadingIsStrict) {
    // A count of 1 where 0 is expected would mean that part of a bad file was used. In "one bad
    // element discards all" the first record is good, but the second has an array for "failed", so
    // neither is returned. A repeated key refuses the file only when it is one of the record's own
    // keys; inside an unknown value it is skipped.
    const std::vector<ReadCase> cases{
        {"empty array with white space", " \t\r\n[]\n ", 0},
        {"object at the top", "{}", 0},
        {"empty file", "", 0},
        {"one record", R"([{"repo":"a/b","cloud":true}])", 1},
        {"text after the array", R"([{"repo":"a/b","cloud":true}] x)", 0},
        {"second array after the first", R"([{"repo":"a/b","cloud":true}][])", 0},
        {"byte-order mark", "\xEF\xBB\xBF[{\"repo\":\"a/b\",\"cloud\":true}]", 0},
        {"invalid UTF-8 outside strings", "[{\"repo\":\"a/b\",\"cloud\":true}] \xff", 0},
        {"no repo", R"([{"project":"x","cloud":true}])", 0},
        {"repo a number", R"([{"repo":1,"cloud":true}])", 0},
        {"repo null", R"([{"repo":null,"cloud":true}])", 0},
        {"password a number", R"([{"repo":"a/b","password":5,"cloud":true}])", 0},
        {"cloud null", R"([{"repo":"a/b","cloud":null}])", 0},
        {"manual a string", R"([{"repo":"a/b","manual":"yes","cloud":true}])", 0},
        {"repeated key", R"([{"repo":"a/b","project":"x","project":"y","cloud":true}])", 0},
        {"repeated repo", R"([{"repo":"a/b","repo":"a/b","cloud":true}])", 0},
        {"repeated cloud", R"([{"repo":"a/b","cloud":true,"cloud":true}])", 0},
        {"element a number", R"([1])", 0},
        {"element an array", R"([["a/b",null,null,null,null,null,true,false]])", 0},
        {"one bad element discards all",
         R"([{"repo":"a/b","cloud":true},{"repo":"c/d","failed":[],"cloud":true}])", 0},
        {"extra keys skipped whatever they hold",
         R"([{"repo":"a/b","extra":{"repo":1,"x":[1,{"y":null}]},"more":[[]],"n":1.5,"t":true,)"
         R"("cloud":true}])",
         1},
        {"repeated key inside an unknown value is not ours to judge",
         R"([{"repo":"a/b","x":{"k":1,"k":2},"cloud":true}])", 1},
        {"two records", R"([{"repo":"a/b","cloud":true},{"repo":"c/d","cloud":true}])", 2},
    };
    for (const auto& c : cases) {
        write_file(c.text);
        EXPECT_EQ(load_sites(folder).size(), c.records) << c.name;
    }
}

TEST_F(SiteRecordsTest, FieldsReadWithTheirDefaults) {
    // "address" is null while "commit", "failed" and "manual" are absent. Null and absent optional
    // fields both read as no value, and an absent "manual" reads as false.
    write_file(
        R"([{"repo":"Me/Site","project":"site","address":null,"password":"p","cloud":true}])");
    auto sites = load_sites(folder);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].repo, "Me/Site");
    EXPECT_EQ(sites[0].project, "site");
    EXPECT_FALSE(sites[0].address);
    EXPECT_EQ(sites[0].password, "p");
    EXPECT_FALSE(sites[0].commit);
    EXPECT_TRUE(sites[0].cloud);
    EXPECT_FALSE(sites[0].manual);

    write_file(R"([{"repo":"a/b","manual":true,"failed":"x","cloud":true}])");
    sites = load_sites(folder);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_TRUE(sites[0].manual);
    EXPECT_EQ(sites[0].failed, "x");
}

// A record without "cloud", or with false, is no reader's: it is not loaded or found, but a save
// of another repository keeps it in the file as it read it, with "cloud" false.
TEST_F(SiteRecordsTest, RecordsWithoutCloudAreLeftOutOfReadingButKept) {
    write_file(R"([{"repo":"a/b","project":"none"},{"repo":"c/d","cloud":false},)"
               R"({"repo":"A/B","project":"kept","cloud":true}])");
    const std::vector<Site> expected{Site{.repo = "A/B",
                                          .project = "kept",
                                          .address = std::nullopt,
                                          .password = std::nullopt,
                                          .commit = std::nullopt,
                                          .failed = std::nullopt,
                                          .cloud = true,
                                          .manual = false}};
    EXPECT_EQ(load_sites(folder), expected);
    // The first record, "a/b", matches the name exactly but has no "cloud", so the search passes
    // over it and gives "A/B", which matches without regard to case.
    EXPECT_EQ(find_site(folder, "a/b"), expected[0]);
    EXPECT_FALSE(find_site(folder, "c/d"));

    ASSERT_TRUE(save_site(folder, record("e/f")));
    // A missing or false "cloud" does not make the file unreadable, so no copy is set aside.
    EXPECT_TRUE(broken_files().empty());
    std::vector<std::pair<std::string, bool>> in_file;
    // Parsed directly, because load_sites would leave out the very records being checked.
    for (const auto& stored : nlohmann::json::parse(read_file())) {
        in_file.emplace_back(stored["repo"].get<std::string>(), stored["cloud"].get<bool>());
    }
    EXPECT_EQ(in_file, (std::vector<std::pair<std::string, bool>>{
                           {"a/b", false}, {"c/d", false}, {"A/B", true}, {"e/f", true}}));
}

TEST_F(SiteRecordsTest, MissingFileAndFirstSave) {
    const auto nested = folder / "deeper" / "data";
    EXPECT_TRUE(load_sites(nested).empty());
    EXPECT_FALSE(find_site(nested, "a/b"));
    // Neither "deeper" nor "data" exists yet: the save has to make the whole path.
    ASSERT_TRUE(save_site(nested, record("a/b")));
    ASSERT_EQ(load_sites(nested).size(), 1u);
    // The name is matched without regard to case, but the record comes back with the spelling it
    // was saved with.
    EXPECT_EQ(find_site(nested, "A/B")->repo, "a/b");
}

TEST_F(SiteRecordsTest, SavedFileHasTheExactPrettyForm) {
    Site first = record("me/one");
    first.address = "https://one.example";
    first.password = "amber-fern-ruby-42";
    // The values go by position: repo, project, address, password, commit, failed, cloud, manual.
    Site second{"me/two", std::nullopt, std::nullopt, std::nullopt, "abc123", "kept", true, true};
    // The two bytes of the accented letter must reach the file unchanged, while the quotes and the
    // backslash are escaped.
    second.project = "caf\xC3\xA9 \"q\"\\";
    ASSERT_TRUE(save_site(folder, first));
    ASSERT_TRUE(save_site(folder, second));
    // Fields without a value are written as null rather than left out, and no newline follows the
    // closing bracket.
    EXPECT_EQ(read_file(),
              "[\n"
              "  {\n"
              "    \"repo\": \"me/one\",\n"
              "    \"project\": \"proj\",\n"
              "    \"address\": \"https://one.example\",\n"
              "    \"password\": \"amber-fern-ruby-42\",\n"
              "    \"commit\": null,\n"
              "    \"failed\": null,\n"
              "    \"cloud\": true,\n"
              "    \"manual\": false\n"
              "  },\n"
              "  {\n"
              "    \"repo\": \"me/two\",\n"
              "    \"project\": \"caf\xC3\xA9 \\\"q\\\"\\\\\",\n"
              "    \"address\": null,\n"
              "    \"password\": null,\n"
              "    \"commit\": \"abc123\",\n"
              "    \"failed\": \"kept\",\n"
              "    \"cloud\": true,\n"
              "    \"manual\": true\n"
              "  }\n"
              "]");
    EXPECT_EQ(load_sites(folder), (std::vector<Site>{first, second}));
    // Only the file itself: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SiteRecordsTest, SaveReplacesEveryCaseInsensitiveMatchAndMovesToTheEnd) {
    write_file(R"([{"repo":"Me/Site","project":"a"},{"repo":"other/repo","extra":1,"cloud":true},)"
               R"({"repo":"me/SITE"}])");
    Site saved = record("ME/site");
    // "Me/Site" and "me/SITE" both match "ME/site" and are removed, "other/repo" moves up to first
    // place, and the new record goes last.
    ASSERT_TRUE(save_site(folder, saved));
    auto sites = load_sites(folder);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].repo, "other/repo");
    EXPECT_EQ(sites[1], saved);
    // The "extra" key belonged to "other/repo", which was not the record being saved. The whole
    // file is written anew from the known fields, so unknown keys of the other records go too.
    EXPECT_EQ(read_file().find("extra"), std::string::npos);
}

// Only ASCII letters are compared without case. The bytes C3 B6 and C3 96 stay different, yet "X"
// in the search below still finds "x".
TEST_F(SiteRecordsTest, NonAsciiCaseMakesDifferentRepositories) {
    ASSERT_TRUE(save_site(folder, record("\xC3\xB6/x")));  // ö
    ASSERT_TRUE(save_site(folder, record("\xC3\x96/x")));  // Ö
    EXPECT_EQ(load_sites(folder).size(), 2u);
    EXPECT_EQ(find_site(folder, "\xC3\x96/X")->repo, "\xC3\x96/x");
}

TEST_F(SiteRecordsTest, FindGivesTheFirstMatch) {
    write_file(R"([{"repo":"a/b","project":"first","cloud":true},)"
               R"({"repo":"A/B","project":"second","cloud":true}])");
    EXPECT_EQ(find_site(folder, "a/B")->project, "first");
    // The whole name has to match: "a/b" is only the beginning of "a/bc".
    EXPECT_FALSE(find_site(folder, "a/bc"));
}

// The number in the second record makes the whole file unreadable, so "a/b" is not carried over
// either and only the new record is in the list.
TEST_F(SiteRecordsTest, MalformedFileIsReplacedBySave) {
    write_file(R"([{"repo":"a/b"},{"repo":2}])");
    ASSERT_TRUE(save_site(folder, record("c/d")));
    auto sites = load_sites(folder);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].repo, "c/d");
}

struct BrokenCase {
    const char* name;
    std::string text;
};

// A file that reads as no records still holds other sites' passwords: the save that replaces
// it keeps it beside, byte for byte, under a name of its own each time.
TEST_F(SiteRecordsTest, AFileThatCannotBeReadIsKeptBesideBeforeASaveReplacesIt) {
    // Ends after a comma with the array still open. Cases add a last record to it, and used alone
    // it is the file cut short.
    const std::string others =
        R"([{"repo":"me/shop","password":"amber-fern-ruby-42","cloud":true},)";
    const BrokenCase cases[] = {
        {"one record of a wrong type", others + R"({"repo":"me/blog","cloud":"yes"}])"},
        {"cut short", others},
        {"not UTF-8", others + "{\"repo\":\"me/\xff\"}]"},
        {"empty", ""},
    };
    // Names of the copies found in earlier rounds. Each round must add exactly one new name, so a
    // copy that overwrote an older one would leave the count too low.
    std::set<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.text);
        ASSERT_TRUE(save_site(folder, record("c/d")));
        // Nothing from the unreadable file is merged into the new one, not even its well-formed
        // first record.
        EXPECT_EQ(load_sites(folder), std::vector<Site>{record("c/d")});
        const auto kept = broken_files();
        ASSERT_EQ(kept.size(), seen.size() + 1);
        for (const auto& [name, text] : kept) {
            if (!seen.contains(name)) {
                EXPECT_EQ(text, c.text);
                // The stamp goes down to whole seconds, and these saves follow each other quickly.
                // The optional number at the end allows for copies whose stamps are equal.
                EXPECT_TRUE(std::regex_match(
                    name, std::regex(R"(sites\.json\.broken-\d{8}T\d{6}Z(-\d+)?)")))
                    << name;
                seen.insert(name);
            }
        }
    }
    // A file that reads, and a missing one, are replaced without a copy.
    ASSERT_TRUE(save_site(folder, record("e/f")));
    // Makes the next save start with no file at all, which leaves nothing to copy.
    fs::remove(folder / "sites.json");
    ASSERT_TRUE(save_site(folder, record("g/h")));
    EXPECT_EQ(broken_files().size(), seen.size());
}

TEST_F(SiteRecordsTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
    // These have exactly six characters after ".sites.json.", the form of a temporary name. In the
    // next list "keep" has four and "AbC1234" has seven, so a save must leave those files alone.
    for (const char* name : {".sites.json.AbC123", ".sites.json.zzzzzz"}) {
        std::ofstream(folder / name) << R"([{"repo":"a/b","password":"secret"}])";
    }
    for (const char* name : {".sites.json.keep", ".sites.json.AbC1234", "notes.txt"}) {
        std::ofstream(folder / name) << "not ours";
    }
    ASSERT_TRUE(save_site(folder, record("c/d")));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{".sites.json.keep", ".sites.json.AbC1234", "notes.txt",
                                            "sites.json"}));
}

// Two running copies of the application, each a process of its own, saving at the same time.
TEST_F(SiteRecordsTest, SavesOfTwoProcessesAtOnceLoseNothing) {
    constexpr int each = 200;
    // Both processes are started before either is waited for, so that their saves overlap.
    std::vector<Child> savers;
    for (const char* prefix : {"first", "second"}) {
        auto saver = Child::spawn(Command{.program = KELVO_SITE_SAVER,
                                          .args = {folder.string(), prefix, std::to_string(each)}},
                                  StdinMode::null_device);
        ASSERT_TRUE(saver) << to_string(saver.error());
        savers.push_back(std::move(*saver));
    }
    for (auto& saver : savers) {
        // Standard error is read before the wait, since a child blocked on a full pipe could not
        // exit. The text is kept to explain a failure.
        const std::string errors = read_to_string(saver.take_stderr().get()).value_or("");
        EXPECT_EQ(wait_with_deadline(saver, 120, 0), WaitOutcome::success) << errors;
    }
    const auto sites = load_sites(folder);
    // Two savers with 200 saves each must leave 400 records. The set below then shows that all 400
    // names differ, so a repeated record cannot hide a lost one.
    EXPECT_EQ(sites.size(), 2u * each);
    std::set<std::string> repos;
    for (const auto& site : sites) {
        repos.insert(site.repo);
    }
    EXPECT_EQ(repos.size(), 2u * each);
}

TEST_F(SiteRecordsTest, AFileThatCannotBeWrittenIsReported) {
    // A file stands where a parent of the data folder should be, so nothing can be made there.
    write_file(R"([{"repo":"a/b"}])");
    // The path runs through sites.json, a regular file, so making a folder below it fails with
    // ENOTDIR, which is error 20 on Linux.
    const auto blocked = folder / "sites.json" / "data";
    auto saved = save_site(blocked, record("c/d"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), make_problem("write-failed", "Not a directory (os error 20)"));
    // The failed save must not change the file that stood in its way.
    EXPECT_EQ(read_file(), R"([{"repo":"a/b"}])");
}

TEST_F(SiteRecordsTest, OverlappingSavesLoseNothing) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // are running.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                EXPECT_TRUE(save_site(
                    folder, record("owner/repo-" + std::to_string(t) + "-" + std::to_string(i))));
            }
        });
    }
    // Destroying a jthread joins it, so every save is over before the list is read. Eight threads
    // with ten different names each give 80 records, and an overwritten save would leave fewer.
    threads.clear();
    EXPECT_EQ(load_sites(folder).size(), 80u);
}

TEST_F(SiteRecordsTest, CompactJsonInFieldOrder) {
    // The keys must come out in the order of the fields. The library's default object type would
    // sort them by name and put "address" first.
    Site site{"a/b", "p", std::nullopt, "pw", std::nullopt, std::nullopt, true, false};
    EXPECT_EQ(
        to_json(site).dump(),
        R"({"repo":"a/b","project":"p","address":null,"password":"pw","commit":null,"failed":null,)"
        R"("cloud":true,"manual":false})");
}

}  // namespace
}  // namespace kelvo
