#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/plugin_config_loader/safe_file.h"

namespace fs = std::filesystem;
using namespace mossglint::core::plugin_config_loader;

namespace {

// A scratch directory removed when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mg_cfg_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

}  // namespace

TEST(SafeConfigFile, ReadsRegularFilesOnly) {
  TempDir dir;
  fs::path ok = dir.write("a_route.json", "{\"name\":\"x\"}");
  EXPECT_EQ(read_config_file(ok), std::optional<std::string>("{\"name\":\"x\"}"));
  EXPECT_EQ(read_config_file(dir.write("empty_route.json", "")), std::optional<std::string>(""));

  fs::create_symlink(ok, dir.path() / "link_route.json");
  EXPECT_TRUE(read_config_file(dir.path() / "link_route.json").has_value());

  fs::create_directory(dir.path() / "dir_route.json");
  EXPECT_FALSE(read_config_file(dir.path() / "dir_route.json"));
  EXPECT_FALSE(read_config_file(dir.path() / "missing_route.json"));
}

TEST(SafeConfigFile, SizeCap) {
  TempDir dir;
  fs::path p = dir.write("big_route.json", std::string(100, ' '));
  EXPECT_TRUE(read_config_file(p, 100).has_value());
  EXPECT_FALSE(read_config_file(p, 99).has_value());
}

TEST(SafeConfigFile, DevicesAndFifosArePassedOverAtOnce) {
  TempDir dir;
  fs::create_symlink("/dev/zero", dir.path() / "zero_route.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo_route.json").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_config_file(dir.path() / "zero_route.json"));
  EXPECT_FALSE(read_config_file(dir.path() / "fifo_route.json"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
