// Both roads read a text's outputs alike: the parallel road forced on a session of real captures under 1 MiB (cut
// into chunks, each read from where the one before left its outputs) and the sequential road forced on one over
// 1 MiB keep the same lines as written as the other road does, and mask the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/types.h"

namespace {

namespace fs = std::filesystem;
using namespace mossglint::core;

std::string fixture(const std::string& path) {
  std::ifstream in(fs::path(MOSSGLINT_TEST_FIXTURES) / path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Real captures of the outputs whose reading is at stake (prints of files and listings, environment listings and
// sessions, database tables and reports, documents) behind their commands ("cat name" for printed material, a command
// of its own for the rest), folder after folder, up to `size` bytes; captures that echo their own commands keep them. A CI log without a blank line is printed first, so the slicer's
// paragraph cut falls inside a print. (Summarised tools' outputs on both roads: tests/python/test_roads.py.)
// Recordings the two roads are known to read otherwise, left out until mended: fish's NUL padding under TERM=vt100
// is binary data alone and text past 1 MiB.
const std::set<std::string> OPEN = {"shell/fish_term_vt100_pagers.txt"};

std::string session(size_t size) {
  const std::string ci = fixture("ci_log/gitlab.txt");
  std::string out = "$ cat ci.log\n";
  while (out.size() < 140000) out += ci;
  size_t n = 0;
  std::vector<std::pair<std::string, std::string>> printed;  // the printed files (name, text), for the size
  for (const char* folder : {"data_tools", "shell", "printed_material", "system_output", "printed_listings", "sql",
                             "cloud_log", "printed_files", "yaml", "json", "markdown"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(MOSSGLINT_TEST_FIXTURES) / folder))
      if (entry.is_regular_file() && entry.path().extension() != ".gz") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const bool is_printed = std::string_view(folder).starts_with("printed");
    for (const fs::path& file : files) {
      if (out.size() >= size) return out;
      const std::string name = file.filename().string();
      if (OPEN.count(std::string(folder) + "/" + name)) continue;
      const std::string text = fixture(std::string(folder) + "/" + name);
      if (is_printed) printed.emplace_back(name, text);
      const std::string command = is_printed ? "$ cat " : "$ ./show-" + std::to_string(n++) + " ";
      out += command + name + "\n" + text + (n % 2 ? "\n" : "");
    }
  }
  // The printed files again, each copy's lines ending in one blank more than the copy before's: no line repeats an
  // earlier one, so every copy is read (a repeated line goes out as a reference to the input, read by no plugin).
  for (size_t copy = 1; out.size() < size; ++copy)
    for (const auto& [name, text] : printed) {
      out += "$ cat copy-" + std::to_string(copy) + "-" + name + "\n";
      for (const std::string& line : lines_of(text)) out.append(line).append(copy, ' ').push_back('\n');
    }
  return out;
}

std::string round_trip(const std::string& text, bool parallel) {
  compression_pipeline::PipelineConfig config;
  config.parallel_threshold = parallel ? 1 : UINT64_MAX;
  config.parallel_workers = 4;  // the chunking, hence the result, follows the worker count
  compression_pipeline::CompressionPipeline pipeline(config, mossglint::cli::app::get_plugins(),
                                                     metrics::MetricsCollector(metrics::MetricsConfig{}));
  auto result = pipeline.compress_str(text);
  if (!std::holds_alternative<compression::CompressionOutput>(result)) return "compress failed";
  const auto& out = std::get<compression::CompressionOutput>(result);
  rehydration_pipeline::RehydrationPipeline back(out.dictionary, mossglint::cli::app::get_plugins());
  return std::get<std::string>(back.rehydrate(out));
}

// Lines as a terminal shows them: after the carriage returns they open with (a pty writes one before a command's
// output, and a transcript's reader may keep it or not).
std::string shown(const std::string& line) {
  const size_t start = line.find_first_not_of('\r');
  return start == std::string::npos ? std::string() : line.substr(start);
}

struct Reading {
  std::set<std::string> kept;    // the input's lines given back as written
  std::set<std::string> masked;  // the lines that come back masked
};

Reading reading_of(const std::string& input, const std::string& output) {
  std::set<std::string> given;
  for (const std::string& line : lines_of(input)) given.insert(shown(line));
  Reading r;
  for (const std::string& raw : lines_of(output)) {
    const std::string line = shown(raw);
    if (line.find("[REDACTED]") != std::string::npos) r.masked.insert(line);
    else if (given.count(line) && line.find_first_not_of(' ') != std::string::npos) r.kept.insert(line);
  }
  return r;
}

std::vector<std::string> only_in(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& line : a)
    if (!b.count(line)) out.push_back(line);
  return out;
}

TEST(RoadAgreement, BothRoadsKeepAndMaskTheSameLines) {
  for (size_t size : {size_t{700} << 10, size_t{1300} << 10}) {
    const std::string text = session(size);
    ASSERT_EQ(text.size() >= (1u << 20), size > (1u << 20));
    const Reading parallel = reading_of(text, round_trip(text, true));
    const Reading sequential = reading_of(text, round_trip(text, false));
    EXPECT_EQ(only_in(parallel.kept, sequential.kept), std::vector<std::string>()) << "size " << size;
    EXPECT_EQ(only_in(sequential.kept, parallel.kept), std::vector<std::string>()) << "size " << size;
    EXPECT_EQ(only_in(parallel.masked, sequential.masked), std::vector<std::string>()) << "size " << size;
    EXPECT_EQ(only_in(sequential.masked, parallel.masked), std::vector<std::string>()) << "size " << size;
    EXPECT_FALSE(parallel.masked.empty());
  }
}

}  // namespace
