// Turns every file of the page folder into a C++ source holding the Brotli-compressed bytes,
// the script digests the content security policy admits, and the PageFiles table.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

// Loads the regular files under the folder, compresses each, sorts them by path and builds the
// whole source text in memory. The target is opened only after that, so a missing folder or a
// failed compression leaves an earlier output untouched. The plain bytes stay beside the
// compressed ones because the script digests are taken over the plain text. A file's index in the
// sorted list names its array and ties it to its table row.
struct File {
    std::string path;
    std::string plain;
    std::string compressed;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& plain, std::string& out) {
    // Brotli answers 0 when the bound does not fit size_t; the plain size plus some slack then
    // serves as the capacity.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) {
        size = plain.size() + 1024;
    }
    out.resize(size);
    // size goes in as the capacity of out and comes back as the length written, which the second
    // resize trims to.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

std::string script_digest(const std::string& plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
    // Base64 turns the 32 digest bytes into 44 characters, and EVP_EncodeBlock adds a terminating
    // zero: 45 of the 64 bytes.
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// A C++ string literal that survives any byte of a file name.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            // An octal escape ends after three digits, so a newline followed by 7 becomes \0127
            // and still reads as two characters; a hex escape would swallow the 7. Escaping the
            // question mark keeps trigraphs from forming.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGE_FOLDER OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::fprintf(stderr, "page folder %s does not exist\n", folder.c_str());
        return 1;
    }
    std::vector<File> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) {
            continue;
        }
        File file;
        // For the folder web, web/js/a.js becomes /js/a.js, with forward slashes on every
        // platform.
        file.path = "/" + fs::relative(item.path(), folder).generic_string();
        file.plain = read_file(item.path());
        if (!compress(file.plain, file.compressed)) {
            std::fprintf(stderr, "cannot compress %s\n", item.path().c_str());
            return 1;
        }
        files.push_back(std::move(file));
    }
    // Directory iteration has no fixed order; sorting keeps the array numbers and the output the
    // same from build to build.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });

    std::ostringstream out;
    out << "// Generated from the page folder at build time.\n"
        << "#include \"app/page_files.h\"\n\nnamespace kelvo {\nnamespace {\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path.size() << " bytes of path, " << files[i].plain.size()
            << " plain bytes\nconstexpr std::uint8_t file_" << i << "[] = {";
        const auto& bytes = files[i].compressed;
        for (size_t j = 0; j < bytes.size(); ++j) {
            // Going through unsigned char prints byte 0xff as 255; a signed char would widen to a
            // huge number that does not fit uint8_t.
            out << (j % 20 == 0 ? "\n    " : "")
                << static_cast<unsigned>(static_cast<unsigned char>(bytes[j])) << ",";
        }
        out << "\n};\n";
    }
    out << "\nconstexpr PageFileEntry entries[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "    {" << literal(files[i].path) << ", {file_" << i << ", sizeof file_" << i
            << "}},\n";
    }
    // C++ has no zero-length arrays, so an empty table gets one placeholder row; the spans written
    // at the end use the real counts and leave it out.
    if (files.empty()) {
        out << "    {\"\", {}},\n";
    }
    out << "};\n\nconstexpr std::string_view script_digests[] = {\n";
    size_t scripts = 0;
    for (const auto& file : files) {
        if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) {
            out << "    " << literal(script_digest(file.plain)) << ",\n";
            ++scripts;
        }
    }
    if (scripts == 0) {
        out << "    \"\",\n";
    }
    // The pages carry no inline scripts: the policy would refuse them.
    out << "};\n\nconstexpr PageScriptDigests page_digests[] = {\n";
    size_t pages = 0;
    for (const auto& file : files) {
        if (file.path.ends_with(".html")) {
            out << "    {" << literal(file.path) << ", {}},\n";
            ++pages;
        }
    }
    if (pages == 0) {
        out << "    {\"\", {}},\n";
    }
    out << "};\n\n}  // namespace\n\nPageFiles embedded_page_files() {\n"
        << "    return PageFiles(std::span(entries, " << files.size()
        << "), std::span(script_digests, " << scripts << "), std::span(page_digests, " << pages
        << "));\n}\n\n}  // namespace kelvo\n";

    const std::string text = out.str();
    const fs::path target = argv[2];
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    return file.good() ? 0 : 1;
}
