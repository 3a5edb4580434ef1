// Peak memory of the transfers that must not hold their bodies: a verified download and a blob
// upload of one large file (1 GiB unless told otherwise) through a local server, and a failing
// child that writes as much. Each runs in a process of its own, whose peak resident size is
// printed beside that of a reference process that only made its HTTP client.
//
//   kelvo_bench_transfer [--megabytes M] [--folder PATH]

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "local_server.h"
#include "service/service_client.h"
#include "service/upload.h"
#include "support/download.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/text.h"

// main writes the file, runs BenchServer in its own process and has peak_of start this same
// executable once for each measurement, with --child and a mode that child() carries out and turns
// into an exit code. The digest that make_file answers is both what the download is verified
// against and what the server lists as missing. The kernel's figure for the ended child comes back
// to peak_of, so neither the server's nor the file writer's memory is in it. The reference has to
// run first, because report subtracts its peak from each of the others.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = 1 << 20;

// The server of one transfer at a time: GET /file streams the file, the check answers that its
// content is missing, a blob is read and dropped, and the publish answers an address.
class BenchServer {
public:
    BenchServer(fs::path file, std::string sha) : m_file(std::move(file)), m_sha(std::move(sha)) {}

    std::string url() const { return m_server.url(); }
    std::uint64_t received() const { return m_received; }

private:
    // The space in "GET /file " ends the path, so a longer path such as /file2 is not taken for
    // it. The blob prefix stays open because the digest follows it.
    void answer(int fd, const kelvo::bench::Request& request) {
        if (request.line.starts_with("GET /file ")) {
            stream_file(fd);
        } else if (request.line.starts_with("POST /api/sites/bench/check ")) {
            // Doubled braces are fmt's way to write one: with the digest ab the body is
            // {"missing":["ab"]}.
            kelvo::bench::reply_json(fd, fmt::format(R"({{"missing":["{}"]}})", m_sha));
        } else if (request.line.starts_with("PUT /api/blobs/")) {
            // This is assigned, not added, so it holds the length of the latest blob, which is
            // enough for a site of one file.
            m_received = request.length;
            kelvo::bench::reply_json(fd, "{}");
        } else if (request.line.starts_with("POST /api/sites/bench/publish ")) {
            kelvo::bench::reply_json(fd, fmt::format(R"({{"url":"{}/site/"}})", url()));
        } else {
            kelvo::bench::reply_not_found(fd);
        }
    }

    void stream_file(int fd) const {
        std::ifstream in(m_file, std::ios::binary);
        const auto size = fs::file_size(m_file);
        if (!kelvo::bench::send_all(
                fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream"
                                "\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                                size))) {
            return;
        }
        std::vector<char> buffer(mebibyte);
        // The last block may be short: read then fails, but gcount still tells how many bytes
        // arrived and they are sent. A file of 3 MiB gives three full reads and a fourth of 0
        // bytes, which ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               in.gcount() > 0) {
            if (!kelvo::bench::send_all(
                    fd, std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())))) {
                return;
            }
        }
    }

    fs::path m_file;
    std::string m_sha;
    // Atomic because the server's thread writes it while main's thread reads it.
    std::atomic<std::uint64_t> m_received{0};
    // Last: it answers from its own thread until it is gone.
    kelvo::bench::LocalServer m_server{
        [this](int fd, kelvo::bench::Request& request) { answer(fd, request); }, 4096};
};

// Writes `megabytes` MiB of pseudo-random bytes and answers their SHA-256.
std::string make_file(const fs::path& path, std::size_t megabytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The fixed seed makes the bytes, and so the digest, the same in every run of one size.
    std::mt19937_64 random(7);
    // 1048576 / 8 = 131072 words, filled anew for each MiB, so the memory used here does not grow
    // with the file.
    std::vector<std::uint64_t> block(mebibyte / sizeof(std::uint64_t));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (std::size_t i = 0; i < megabytes; ++i) {
        for (auto& word : block) {
            word = random();
        }
        out.write(reinterpret_cast<const char*>(block.data()), mebibyte);
        // The digest is taken from the block just written, which spares reading the file back.
        EVP_DigestUpdate(context.get(), block.data(), mebibyte);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    kelvo::append_lower_hex(hex, std::span(digest, length));
    return hex;
}

// Runs this program again with `args`; answers its peak resident size in MiB, or none when it
// failed.
std::optional<double> peak_of(const std::vector<std::string>& args) {
    std::vector<std::string> strings{"/proc/self/exe"};
    strings.insert(strings.end(), args.begin(), args.end());
    // The pointers lead into `strings`, which must not grow or change from here until the spawn;
    // the null pushed last ends the list as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the one set below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    self[length] = '\0';
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest of all children waited for so far, and a later, smaller one could not be told apart.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The child's side: one transfer, exit 0 when it went as it should.
int child(const std::vector<std::string>& args) {
    // The mode comes first and its operands follow by position, so each branch must read them in
    // the order in which main passes them to peak_of.
    const std::string& mode = args[0];
    if (mode == "reference") {
        return kelvo::HttpClient::create(60) ? 0 : 1;
    }
    if (mode == "download") {
        auto done = kelvo::download_verified(args[1] + "/file", args[2], args[3]);
        if (!done) {
            std::fprintf(stderr, "download: %s\n", kelvo::to_string(done.error()).c_str());
        }
        return done ? 0 : 1;
    }
    if (mode == "upload") {
        kelvo::Settings settings;
        settings.service_base = args[1];
        auto client = kelvo::service_client(settings, "bench-token");
        if (!client) {
            return 1;
        }
        auto uploaded = kelvo::upload_site(*client, args[2], std::nullopt, "bench", std::nullopt);
        if (!uploaded) {
            std::fprintf(stderr, "upload: %s\n", kelvo::to_string(uploaded.error()).c_str());
        }
        return uploaded ? 0 : 1;
    }
    if (mode == "output") {
        // tr turns the zero bytes into printable x, the bare echo ends that single long line, and
        // the cause goes to stderr last. For 2 MiB the script starts with head -c 2097152.
        const auto script =
            fmt::format("head -c {} /dev/zero | tr '\\0' x; echo; echo the cause >&2; exit 1",
                        std::stoull(args[1]) * mebibyte);
        auto run = kelvo::run_checked(kelvo::Command{.program = "/bin/sh", .args = {"-c", script}},
                                      600, "build-failed", kelvo::KeptOutput::tail);
        // The child fails on purpose; its detail must end with its last words.
        return !run && run.error().detail.value_or("").ends_with("the cause") ? 0 : 1;
    }
    // An unknown mode; peak_of treats any exit code but 0 as a failure.
    return 2;
}

void report(const char* name, std::optional<double> peak, double reference, double megabytes) {
    if (!peak) {
        std::printf("%-36s failed\n", name);
        return;
    }
    // With a reference of 10 MiB, a peak of 14 MiB and a file of 1024 MiB this prints +4.0 MiB and
    // 0.39%. A figure that hardly moves with the file's size shows that the body was not held.
    const double above = *peak - reference;
    std::printf("%-36s peak %7.1f MiB, %+7.1f MiB over the reference, %6.2f%% of the %.0f MiB\n",
                name, *peak, above, 100.0 * above / megabytes, megabytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Tested before the options are read, so a child neither parses them nor writes a file of its
    // own.
    if (!args.empty() && args[0] == "--child") {
        return child(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::size_t megabytes = 1024;
    fs::path folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option without its value fails this test and ends in the usage message.
        if (args[i] == "--megabytes" && i + 1 < args.size()) {
            megabytes = std::stoul(args[++i]);
        } else if (args[i] == "--folder" && i + 1 < args.size()) {
            folder = args[++i];
        } else {
            std::fprintf(stderr, "usage: kelvo_bench_transfer [--megabytes M] [--folder PATH]\n");
            return 2;
        }
    }
    if (folder.empty()) {
        folder = fs::temp_directory_path() / fmt::format("kelvo-bench-transfer-{}", ::getpid());
    }
    // The upload walks this subfolder, so it must hold big.bin alone. The download's result goes
    // beside it, into the parent folder, or it would be a second file to upload.
    const fs::path site = folder / "site";
    const fs::path file = site / "big.bin";
    std::printf("writing %zu MiB to %s\n", megabytes, file.c_str());
    const std::string sha = make_file(file, megabytes);

    int failures = 0;
    {
        // The block ends the server's life before the folder it streams from is removed.
        BenchServer server(file, sha);
        const auto reference = peak_of({"--child", "reference"});
        if (!reference) {
            std::fprintf(stderr, "the reference process failed\n");
            fs::remove_all(folder);
            return 1;
        }
        std::printf("reference: a process that made its HTTP client, peak %.1f MiB\n", *reference);
        const double size = static_cast<double>(megabytes);

        const auto download = peak_of(
            {"--child", "download", server.url(), sha, (folder / "downloaded.bin").string()});
        report("download_verified", download, *reference, size);
        const auto upload = peak_of({"--child", "upload", server.url(), site.string()});
        report("upload_site (one blob)", upload, *reference, size);
        // For 1024 MiB this expects 1073741824 bytes. A difference is only printed; it does not
        // change the exit code.
        if (upload && server.received() != megabytes * mebibyte) {
            std::printf("  the server received %llu bytes, not the whole file\n",
                        static_cast<unsigned long long>(server.received()));
        }
        const auto output = peak_of({"--child", "output", std::to_string(megabytes)});
        report("run_checked, failing chatty child", output, *reference, size);
        // Negating an optional gives 1 when it is empty, so this sum is the number of failed
        // transfers.
        failures = !download + !upload + !output;
    }
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
