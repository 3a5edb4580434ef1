#include "sites/site_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

constexpr const char* file_name = "sites.json";
// mkstemp's template for the file a save writes before renaming it over sites.json.
constexpr std::string_view temp_prefix = ".sites.json.";
constexpr std::string_view write_failed = "write-failed";
// How long a save waits for another process's save to end.
constexpr auto lock_wait = std::chrono::seconds(10);

// Reads the array of records and refuses everything else: a top level that is not an array,
// an element that is not an object, a missing or mistyped field, a key repeated within one
// record. nlohmann's DOM parser keeps the last of repeated keys silently, hence the SAX form.
class SitesReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<Site> sites;
    bool finished = false;

    bool null() override { return scalar(Value::null); }
    bool boolean(bool value) override {
        m_bool = value;
        return scalar(Value::boolean);
    }
    bool number_integer(number_integer_t) override { return scalar(Value::other); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Value::other); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
    bool string(string_t& value) override {
        m_string = std::move(value);
        return scalar(Value::string);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (enter_skipped()) {
            return true;
        }
        if (m_level == Level::array) {
            m_level = Level::record;
            m_site = Site{};
            m_seen.clear();
            m_has_repo = false;
            return true;
        }
        return start_skipped();
    }
    bool end_object() override {
        if (m_skip_depth > 0) {
            return end_skipped();
        }
        if (m_level != Level::record || !m_has_repo) {
            return false;
        }
        sites.push_back(std::move(m_site));
        m_level = Level::array;
        return true;
    }
    bool start_array(std::size_t) override {
        if (enter_skipped()) {
            return true;
        }
        if (m_level == Level::top) {
            m_level = Level::array;
            return true;
        }
        return start_skipped();
    }
    bool end_array() override {
        if (m_skip_depth > 0) {
            return end_skipped();
        }
        if (m_level != Level::array) {
            return false;
        }
        m_level = Level::done;
        finished = true;
        return true;
    }
    bool key(string_t& name) override {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_level != Level::record || !m_seen.insert(name).second) {
            return false;
        }
        m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Level { top, array, record, done };
    enum class Value { null, boolean, string, other };

    // An unknown key's value that is itself an object or array is passed over whole.
    bool enter_skipped() {
        if (m_skip_depth == 0) {
            return false;
        }
        ++m_skip_depth;
        return true;
    }
    bool start_skipped() {
        if (m_level != Level::record || known(m_key)) {
            return false;
        }
        m_skip_depth = 1;
        return true;
    }
    bool end_skipped() {
        --m_skip_depth;
        return true;
    }
    static bool known(const std::string& key) {
        static const std::set<std::string> names{"repo",   "project", "address", "password",
                                                 "commit", "failed",  "cloud",   "manual"};
        return names.contains(key);
    }

    bool scalar(Value kind) {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_level != Level::record) {
            return false;
        }
        if (m_key == "repo") {
            if (kind != Value::string) {
                return false;
            }
            m_site.repo = std::move(m_string);
            m_has_repo = true;
            return true;
        }
        if (auto* field = optional_field(m_key)) {
            if (kind == Value::null) {
                field->reset();
                return true;
            }
            if (kind != Value::string) {
                return false;
            }
            *field = std::move(m_string);
            return true;
        }
        if (m_key == "cloud" || m_key == "manual") {
            if (kind != Value::boolean) {
                return false;
            }
            (m_key == "cloud" ? m_site.cloud : m_site.manual) = m_bool;
            return true;
        }
        return true;
    }
    std::optional<std::string>* optional_field(const std::string& key) {
        if (key == "project")
            return &m_site.project;
        if (key == "address")
            return &m_site.address;
        if (key == "password")
            return &m_site.password;
        if (key == "commit")
            return &m_site.commit;
        if (key == "failed")
            return &m_site.failed;
        return nullptr;
    }

    Level m_level = Level::top;
    int m_skip_depth = 0;
    Site m_site;
    bool m_has_repo = false;
    std::set<std::string> m_seen;
    std::string m_key;
    std::string m_string;
    bool m_bool = false;
};

// A temporary file beside the target, renamed over it: a crash leaves the old file or the
// new one, never half of one.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
    std::string pattern = (target.parent_path() / temp_prefix).string() + "XXXXXX";
    UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) {
        return fail(write_failed, os_error_text(errno));
    }
    auto written = write_all(fd.get(), text, write_failed);
    if (written && ::fsync(fd.get()) != 0) {
        written = fail(write_failed, os_error_text(errno));
    }
    if (const int error = fd.close(); error != 0 && written) {
        written = fail(write_failed, os_error_text(error));
    }
    if (written && ::rename(pattern.c_str(), target.c_str()) != 0) {
        written = fail(write_failed, os_error_text(errno));
    }
    if (!written) {
        ::unlink(pattern.c_str());
    }
    return written;
}

// A save killed before its rename leaves its temporary file, with every password in it. Run
// under the lock, when no save of ours is between mkstemp and rename, so every such file is a
// leftover.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() == temp_prefix.size() + 6 && name.starts_with(temp_prefix) &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(temp_prefix.size()), name.end(),
                        [](unsigned char c) { return std::isalnum(c) != 0; })) {
            ::unlink(entry->path().c_str());
        }
    }
}

// Keeps a file that could not be read beside it as "sites.json.broken-<UTC time>" before a save
// replaces it: its other records, passwords included, can still be recovered by hand.
Result<void> keep_broken(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".broken-" + stamp;
    for (int attempt = 1;; ++attempt) {
        const std::string kept = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::link(file.c_str(), kept.c_str()) == 0) {
            return {};
        }
        if (errno != EEXIST) {
            return fail(write_failed, os_error_text(errno));
        }
    }
}

std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

// An advisory lock on the data folder for one load-change-write, so that saves of two running
// copies of the application follow each other instead of each writing the list it read. The
// folder is locked rather than a file of its own: it is never replaced and adds nothing to it.
class FolderLock {
public:
    static Result<FolderLock> take(const std::filesystem::path& folder) {
        FolderLock lock(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        const int fd = lock.m_fd.get();
        if (fd < 0) {
            return fail(write_failed, os_error_text(errno));
        }
        const auto give_up = std::chrono::steady_clock::now() + lock_wait;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return fail(write_failed, os_error_text(errno));
            }
            if (std::chrono::steady_clock::now() >= give_up ||
                !sleep_unless_stopped(std::chrono::milliseconds(10))) {
                return fail(write_failed, "sites.json is kept locked by another process");
            }
        }
        return lock;
    }

private:
    explicit FolderLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;  // its close releases the lock
};

enum class FileState { missing, read, unreadable };

struct SitesFile {
    FileState state = FileState::missing;
    std::vector<Site> sites;
};

SitesFile read_sites(const std::filesystem::path& app_folder) {
    const auto path = app_folder / file_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return {};
    }
    SitesFile file{.state = FileState::unreadable, .sites = {}};
    auto read = read_file(path, "unreadable");
    if (!read) {
        return file;
    }
    const std::string& text = *read;
    if (!is_valid_utf8(text)) {
        return file;
    }
    // A byte-order mark is not JSON white space, though nlohmann would pass over it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return file;
    }
    SitesReader reader;
    const bool parsed =
        nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed || !reader.finished) {
        return file;
    }
    return SitesFile{.state = FileState::read, .sites = std::move(reader.sites)};
}

}  // namespace

std::vector<Site> load_sites(const std::filesystem::path& app_folder) {
    auto sites = read_sites(app_folder).sites;
    std::erase_if(sites, [](const Site& site) { return !site.cloud; });
    return sites;
}

std::optional<Site> find_site(const std::filesystem::path& app_folder, std::string_view key) {
    for (auto& site : load_sites(app_folder)) {
        if (equals_ignoring_ascii_case(site.repo, key)) {
            return std::move(site);
        }
    }
    return std::nullopt;
}

Result<void> save_site(const std::filesystem::path& app_folder, const Site& site) {
    std::lock_guard lock(save_mutex());
    // A folder that cannot be made shows in the lock or the write that follow.
    std::error_code ignored;
    std::filesystem::create_directories(app_folder, ignored);
    const FolderLock folder_lock = KELVO_TRY(FolderLock::take(app_folder));
    remove_stale_temporaries(app_folder);

    auto [state, sites] = read_sites(app_folder);
    if (state == FileState::unreadable) {
        KELVO_TRY(keep_broken(app_folder / file_name));
    }
    std::erase_if(sites, [&](const Site& stored) {
        return equals_ignoring_ascii_case(stored.repo, site.repo);
    });
    sites.push_back(site);

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& stored : sites) {
        list.push_back(to_json(stored));
    }
    return replace_file(app_folder / file_name,
                        list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::ordered_json to_json(const Site& site) {
    auto optional = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["repo"] = site.repo;
    object["project"] = optional(site.project);
    object["address"] = optional(site.address);
    object["password"] = optional(site.password);
    object["commit"] = optional(site.commit);
    object["failed"] = optional(site.failed);
    object["cloud"] = site.cloud;
    object["manual"] = site.manual;
    return object;
}

}  // namespace kelvo
