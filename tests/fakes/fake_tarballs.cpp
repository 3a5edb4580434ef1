/*
 * Serves stored archives in two steps on the fake server and builds such archives from real
 * folders. The first route checks the bearer header and redirects; the second looks up the bytes
 * by a key of owner, name and branch, which add must have stored under the same spelling. An
 * unknown repository is therefore still redirected and gets its 404 from the second route. The map
 * is shared between the test and the server's handlers, so both sides take the mutex.
 */
#include "fakes/fake_tarballs.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvo::test {

namespace {

// The server hands the route decoded parts; the redirect must encode them again.
std::string encoded(const std::string& part) {
    std::string out;
    for (const char c : part) {
        // A bare '#' or '?' would end the path early. '/' passes through, so branch "fix/a#1"
        // becomes "fix/a%231" and still matches the second route.
        if (c == '#' || c == '?' || c == '%' || c == ' ') {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += '%';
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[static_cast<unsigned char>(c) & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

FakeTarballs::FakeTarballs(FakeServer& server) : m_server(server) {
    server.routes().Get(
        R"(/repos/([^/]+)/([^/]+)/tarball/(.+))",
        [](const httplib::Request& request, httplib::Response& response) {
            // Searching from position 0 only makes this a prefix test; a missing header reads as
            // empty and gets 401.
            if (request.get_header_value("Authorization").rfind("Bearer ", 0) != 0) {
                response.status = 401;
                response.set_content(R"({"message":"Requires authentication"})",
                                     "application/json");
                return;
            }
            response.set_redirect("/codeload/" + encoded(request.matches[1].str()) + "/" +
                                  encoded(request.matches[2].str()) + "/tar.gz/" +
                                  encoded(request.matches[3].str()));
        });
    server.routes().Get(
        R"(/codeload/([^/]+)/([^/]+)/tar.gz/(.+))",
        [this](const httplib::Request& request, httplib::Response& response) {
            const auto key = request.matches[1].str() + "/" + request.matches[2].str() + "/" +
                             request.matches[3].str();
            std::lock_guard lock(m_mutex);
            auto found = m_archives.find(key);
            if (found == m_archives.end()) {
                response.status = 404;
                response.set_content(R"({"message":"Not Found"})", "application/json");
                return;
            }
            response.set_content(found->second, "application/x-gzip");
        });
}

FakeTarballs::~FakeTarballs() {
    // Runs before the members are destroyed, so the server must outlive this object.
    m_server.stop();
}

void FakeTarballs::add(const std::string& owner, const std::string& name, const std::string& branch,
                       std::string bytes) {
    std::lock_guard lock(m_mutex);
    // Adding the same key again replaces the earlier bytes.
    m_archives[owner + "/" + name + "/" + branch] = std::move(bytes);
}

std::string FakeTarballs::make_tar_gz(const std::filesystem::path& folder, const std::string& top) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvo-tarball-XXXXXX").string();
    // mkstemp fills in the X's in place and creates the file, which tar then overwrites.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("no temporary file for the archive");
    }
    ::close(fd);
    std::string command = "/usr/bin/tar -czf '" + pattern + "' -C '" + folder.string() + "'";
    if (!top.empty()) {
        // Archiving "." names members "./index.html"; with top "repo-main" that becomes
        // "repo-main/index.html".
        command += " --transform 's,^\\./," + top + "/,' .";
    } else {
        // Naming each entry keeps "./" out of the member names.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            command += " '" + entry.path().filename().string() + "'";
        }
    }
    if (std::system(command.c_str()) != 0) {
        ::unlink(pattern.c_str());
        throw std::runtime_error("tar failed: " + command);
    }
    std::ifstream in(pattern, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(pattern.c_str());
    return bytes;
}

}  // namespace kelvo::test
