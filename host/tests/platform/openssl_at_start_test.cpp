// What every start does with the cryptographic library: the random names and tokens, the single-instance name and
// the sync client leave OpenSSL uninitialised (its set-up writes some 2 MiB of the host's pages), and the instance
// name is the SHA-256 every earlier version used, so a copy of one finds a copy of the other.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/crypto.hpp"
#include "platform/single_instance.hpp"
#include "reader_api/reader_api_client.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

constexpr const char* FRESH_PROCESS = "BRELM_TEST_OPENSSL_FRESH";

// The resident KiB of this process's mappings of libcrypto: its pages enter only as the library touches them.
long libcrypto_resident_kib() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_crypto = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                        line.find('-') < line.find(' ');
    if (header) {
      in_crypto = line.find("/libcrypto.so") != std::string::npos;
    } else if (in_crypto && line.rfind("Rss:", 0) == 0) {
      kib += std::stol(line.substr(4));
    }
  }
  return kib;
}

TEST(openssl_at_start, the_start_up_calls_leave_it_uninitialised) {
  if (!g_getenv(FRESH_PROCESS)) {
    // The check needs a process where nothing has used OpenSSL yet: this binary again, with this test alone.
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_NE(self, nullptr);
    const std::string filter = "--gtest_filter=openssl_at_start.the_start_up_calls_leave_it_uninitialised";
    gchar* argv[] = {self, const_cast<gchar*>(filter.c_str()), nullptr};
    gchar** env = g_environ_setenv(g_get_environ(), FRESH_PROCESS, "1", TRUE);
    gchar* output = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &output,
                                  nullptr, &status, &error);
    EXPECT_TRUE(ran) << (error ? error->message : "");
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (output ? output : "");
    g_clear_error(&error);
    g_free(output);
    g_strfreev(env);
    g_free(self);
    return;
  }
  test::TempDir dir;
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(4096).size(), 4096u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
  new_uuid_v4();
  auto instance = SingleInstance::acquire(dir / "Brelm-Reader");
  ASSERT_EQ(instance->role(), SingleInstance::Role::Primary);
  ASSERT_TRUE(build_reader_api_client("https://reader.example/"));
  const long before = libcrypto_resident_kib();
  sha256_hex("the first digest sets OpenSSL up");
  // Its set-up touches some 2 MiB of the library; a start that had already set it up adds next to nothing here.
  EXPECT_GT(libcrypto_resident_kib() - before, 512) << "resident before the first digest: " << before << " KiB";
}

TEST(openssl_at_start, the_instance_name_is_the_data_roots_sha256) {
  test::TempDir dir;
  const auto root = dir / "Brelm-Reader";
  auto first = SingleInstance::acquire(root);
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  first->listen([] {});
  // Named as every earlier version names it: the first 32 hexadecimal digits of the absolute root's SHA-256.
  const std::string name =
      "brelm-reader-" + sha256_hex(std::filesystem::absolute(root).string()).substr(0, 32);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len), 0) << std::strerror(errno);
  ::close(fd);
}

}  // namespace
}  // namespace brelm
