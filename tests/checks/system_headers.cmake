# The link targets that bring each system library's headers: a file may include them only when
# its own target links one of these targets. An entry is a header, or a folder of headers ending
# in "/", then "=", then the targets, separated by ",". A library the tree starts to use gets an
# entry here, or the check names its first include.
set(system_headers
    "brotli/decode.h=PkgConfig::BROTLIDEC"
    "brotli/encode.h=PkgConfig::BROTLIENC"
    "curl/=kelvo_curl_headers"
    "fmt/=fmt::fmt"
    # GTK's headers include GLib's and GdkPixbuf's, and so do WebKit's.
    "gio/=PkgConfig::GLIB,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT,PkgConfig::PIXBUF"
    "glib.h=PkgConfig::GLIB,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT,PkgConfig::PIXBUF"
    "glib-unix.h=PkgConfig::GLIB,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT"
    "glib/=PkgConfig::GLIB,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT,PkgConfig::PIXBUF"
    "gobject/=PkgConfig::GLIB,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT,PkgConfig::PIXBUF"
    "gdk-pixbuf/=PkgConfig::PIXBUF,PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT"
    "gdk/=PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT"
    "X11/=PkgConfig::BENCH_X11"
    "gtk/=PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT"
    "webkit2/=PkgConfig::WEBKIT,PkgConfig::BENCH_WEBKIT"
    "gtest/=GTest::gtest,GTest::gtest_main,GTest::gmock,GTest::gmock_main"
    "gmock/=GTest::gmock,GTest::gmock_main"
    "EGL/=PkgConfig::EGL"
    "hs.h=PkgConfig::HYPERSCAN"
    "hs/=PkgConfig::HYPERSCAN"
    "httplib.h=PkgConfig::HTTPLIB"
    "nlohmann/=nlohmann_json::nlohmann_json"
    "openssl/=OpenSSL::Crypto,OpenSSL::SSL"
    "yaml-cpp/=yaml-cpp,yaml-cpp::yaml-cpp")

# Folders of the C library's and the kernel's headers, which every file may include.
set(c_library_folders arpa bits linux netinet sys)
