/*
 * Serves a small Node.js release over a FakeServer, so an installer can be tested without the real
 * download. The constructor packs links to this machine's node and npm into one archive, hashes it
 * and registers two routes, one for the checksum list and one for the archive. Downloads are
 * counted from the requests the server has recorded.
 */
#include "fakes/fake_node_channel.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"
#include "support/text.h"

namespace kelvo::test {

namespace fs = std::filesystem;

namespace {

// channel() returns this same path without the last slash, so the two must change together.
constexpr const char* prefix = "/dist/latest-v22.x/";

// Takes the first executable match along PATH, as a shell does, and resolves links so that the
// archive points at the real file.
fs::path machine_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, end)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return fs::canonical(candidate);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    throw std::runtime_error(name + " is not on PATH (scripts/test installs it)");
}

}  // namespace

FakeNodeChannel::FakeNodeChannel(FakeServer& server) : m_server(server) {
    TempFolder source;
    const auto bin = source / release / "bin";
    fs::create_directories(bin);
    fs::create_symlink(machine_program("node"), bin / "node");
    fs::create_symlink(machine_program("npm"), bin / "npm");
    // The temporary folder goes when the constructor ends, so the bytes are kept in memory and
    // shared with the route.
    const auto archive =
        std::make_shared<const std::string>(FakeTarballs::make_tar_gz(source.path(), ""));
    const std::string archive_name = std::string(release) + ".tar.gz";
    // Two spaces between digest and name, as sha256sum writes them.
    const std::string sums = sha256_hex(*archive) + "  " + archive_name + "\n";
    server.routes().Get(std::string(prefix) + "SHASUMS256.txt",
                        [sums](const httplib::Request&, httplib::Response& response) {
                            response.set_content(sums, "text/plain");
                        });
    server.routes().Get(std::string(prefix) + archive_name,
                        [archive](const httplib::Request&, httplib::Response& response) {
                            response.set_content(*archive, "application/gzip");
                        });
}

std::string FakeNodeChannel::channel(const FakeServer& server) const {
    return server.url() + "/dist/latest-v22.x";
}

int FakeNodeChannel::archive_downloads() const {
    int count = 0;
    for (const auto& request : m_server.requests()) {
        count += request.path.ends_with(".tar.gz");
    }
    return count;
}

}  // namespace kelvo::test
