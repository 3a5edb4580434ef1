#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "fakes/fake_server.h"

namespace kelvo::test {

// GitHub's repository archives on a FakeServer: GET /repos/OWNER/NAME/tarball/BRANCH answers a
// redirect to /codeload/OWNER/NAME/tar.gz/BRANCH, which serves the bytes, as GitHub does.
// Requests without a bearer token get 401; unknown repositories 404.
class FakeTarballs {
public:
    explicit FakeTarballs(FakeServer& server);
    // Stops the server: its routes point into this object.
    ~FakeTarballs();
    FakeTarballs(const FakeTarballs&) = delete;
    FakeTarballs& operator=(const FakeTarballs&) = delete;

    void add(const std::string& owner, const std::string& name, const std::string& branch,
             std::string bytes);

    // A real .tar.gz of `folder`'s contents, its members under `top` ("" for none).
    static std::string make_tar_gz(const std::filesystem::path& folder, const std::string& top);

private:
    FakeServer& m_server;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_archives;  // "owner/name/branch" -> bytes
};

}  // namespace kelvo::test
