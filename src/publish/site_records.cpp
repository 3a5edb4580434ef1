/*
 * Keeps the site records in one JSON file and converts them to and from Site values. Reading is
 * all or nothing: the text must pass a UTF-8 check and then the SAX handler SitesReader, and a
 * single refused value yields an empty list. Saving reads the whole list, swaps in one record and
 * writes everything back through replace_file, under a mutex that spans all three steps. Lookups
 * read the file afresh, so no list stays in memory between calls.
 */
#include "publish/site_records.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "service/site_password.h"
#include "support/files.h"
#include "support/os_error.h"
#include "support/text.h"

namespace kelvo {

namespace {

constexpr const char* file_name = "sites.json";
constexpr std::string_view write_failed = "write-failed";

// Reads the array of records and refuses everything else: a top level that is not an array,
// an element that is not an object, a missing or mistyped field, a key repeated within one
// record. nlohmann's DOM parser keeps the last of repeated keys silently, hence the SAX form.
class SitesReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<Site> sites;
    // Set at the closing bracket of the outer array; load_sites discards the collected sites
    // unless it is true.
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
        // Inside a passed-over value only the depth is tracked: for {"x": [1]} under an unknown
        // key it goes 1, 2, 1, 0, and at 0 the record's own keys count again.
        if (m_skip_depth > 0) {
            ++m_skip_depth;
            return true;
        }
        if (m_level == Level::array) {
            m_level = Level::record;
            // Keys that are absent keep these defaults, so a record holding just "repo" is
            // accepted with cloud false; end_object insists on repo alone.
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
        if (m_skip_depth > 0) {
            ++m_skip_depth;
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
        // insert gives false for a name already seen in this record, which refuses the repeat. It
        // copies the name, so the move below has to come after it.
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
        // Must list the same names that scalar handles and to_json writes: for a key left out
        // here, an object or array value would be skipped instead of refused.
        static const std::set<std::string> names{"repo",   "project", "address", "password",
                                                 "commit", "failed",  "cloud",   "manual"};
        return names.contains(key);
    }

    // Takes each plain value once its handler has put any content needed into m_bool or m_string.
    // Returning false stops the parser and so rejects the whole file.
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
                // null means the same as an absent key, and is what to_json writes for an empty
                // field.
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
        // An unknown key with a plain value is accepted but not kept, so the next save writes the
        // record without it.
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

// ordered_json keeps the order of insertion, where plain json would sort the keys.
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

// A temporary file beside the target, renamed over it: a crash leaves the old file or the
// new one, never half of one.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
    // In the target's own folder, because rename is atomic only within one file system. mkstemp
    // writes the chosen name into pattern, which rename and unlink use below, and creates the file
    // readable and writable by its owner only.
    std::string pattern = (target.parent_path() / ".sites.json.XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return fail(write_failed, os_error_text(errno));
    }
    auto written = write_all(fd, text, write_failed);
    // Flushed before the rename, or a power loss could leave the new name on a file whose content
    // never reached the disk.
    if (written && ::fsync(fd) != 0) {
        written = fail(write_failed, os_error_text(errno));
    }
    // Closed on failure as well, but an error here is reported only when no earlier one is held,
    // so the first cause survives.
    if (::close(fd) != 0 && written) {
        written = fail(write_failed, os_error_text(errno));
    }
    if (written && ::rename(pattern.c_str(), target.c_str()) != 0) {
        written = fail(write_failed, os_error_text(errno));
    }
    if (!written) {
        ::unlink(pattern.c_str());
    }
    return written;
}

std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::vector<Site> load_sites(const std::filesystem::path& app_folder) {
    auto read = read_file(app_folder / file_name, "unreadable");
    if (!read) {
        return {};
    }
    const std::string& text = *read;
    // The length is explicit, so a NUL byte inside the text fails the check instead of ending it
    // early.
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr)) {
        return {};
    }
    // A byte-order mark is not JSON white space, though nlohmann would pass over it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return {};
    }
    SitesReader reader;
    // The last argument is strict mode: anything but white space after the closing bracket makes
    // the parse fail.
    const bool parsed =
        nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed || !reader.finished) {
        return {};
    }
    return std::move(reader.sites);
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
    // Held from the load to the rename. Otherwise two threads could start from the same list, and
    // the later rename would drop the other's record.
    std::lock_guard lock(save_mutex());
    auto sites = load_sites(app_folder);
    // Removes duplicates too: with records A/x, b/y and a/X, saving a/x leaves b/y and then a/x.
    std::erase_if(sites, [&](const Site& stored) {
        return equals_ignoring_ascii_case(stored.repo, site.repo);
    });
    sites.push_back(site);

    // A folder that cannot be made shows in the write that follows.
    std::error_code ignored;
    std::filesystem::create_directories(app_folder, ignored);

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& stored : sites) {
        list.push_back(to_json(stored));
    }
    // With the replace handler, invalid UTF-8 in a field becomes U+FFFD instead of throwing, which
    // also lets the file pass the UTF-8 check when it is loaded again.
    return replace_file(app_folder / file_name,
                        list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string site_to_json(const Site& site) {
    return to_json(site).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The argument is an optional string, so this calls the overload for a bare password and not
// itself.
std::string keep_or_make_password(const std::optional<Site>& stored) {
    return keep_or_make_password(stored ? stored->password : std::nullopt);
}

}  // namespace kelvo
