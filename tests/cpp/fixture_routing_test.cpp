// Which plugins compact the slices of every real fixture on the road compress takes, against the committed table
// tests/fixture_routing.txt: one line per fixture, "<path under tests/fixtures>: <plugins>", the plugins that
// produced its slices in name order, "-" last for slices no plugin took. A plugin that no real input reaches, or
// a fixture that changes hands, shows here. When routing changes on purpose, scripts/routing_table rewrites the
// table (this test with MOSSGLINT_WRITE_ROUTING_TABLE set to the path to write).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"

namespace {

namespace fs = std::filesystem;
using namespace mossglint::core;

const fs::path FIXTURES = fs::path(MOSSGLINT_TEST_FIXTURES);
const fs::path TABLE = FIXTURES.parent_path() / "fixture_routing.txt";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The producers the call's metrics counted (the chosen plugin of each slice; chained plugins work under its name).
std::string routing_of(const std::string& text) {
  compression_pipeline::CompressionPipeline pipeline(compression_pipeline::PipelineConfig{},
                                                     mossglint::cli::app::get_plugins(),
                                                     metrics::MetricsCollector(metrics::MetricsConfig{}));
  const auto result = pipeline.compress_str_json(text);
  if (std::holds_alternative<compression_pipeline::PipelineError>(result)) return "compress failed";
  std::set<std::string> names;
  bool passed_through = false;
  for (const auto& [name, stats] : pipeline.metrics().plugin_stats()) {
    if (stats.compress_calls == 0) continue;
    if (name == metrics::PASSTHROUGH_KEY)
      passed_through = true;
    else
      names.insert(name);
  }
  std::string line;
  for (const std::string& name : names) line.append(line.empty() ? "" : ", ").append(name);
  if (passed_through) line.append(line.empty() ? "-" : ", -");
  return line;
}

// Every file under tests/fixtures, by its path there ("/"-separated), with its routing.
std::map<std::string, std::string> current_routing() {
  std::map<std::string, std::string> table;
  for (const auto& entry : fs::recursive_directory_iterator(FIXTURES)) {
    if (!entry.is_regular_file()) continue;
    table[entry.path().lexically_relative(FIXTURES).generic_string()] = routing_of(read_file(entry.path()));
  }
  return table;
}

std::string as_text(const std::map<std::string, std::string>& table) {
  std::string out =
      "# The plugins that compact each fixture's slices, by name (\"-\": slices no plugin took).\n"
      "# Checked by the C++ test FixtureRouting; written by scripts/routing_table.\n";
  for (const auto& [path, plugins] : table) out.append(path).append(": ").append(plugins).push_back('\n');
  return out;
}

std::map<std::string, std::string> parse(const std::string& text) {
  std::map<std::string, std::string> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.rfind(": ");
    if (line.empty() || line.front() == '#' || colon == std::string::npos) continue;
    table[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return table;
}

TEST(FixtureRouting, EveryFixtureGoesToThePluginsInTheTable) {
  const std::map<std::string, std::string> now = current_routing();
  ASSERT_FALSE(now.empty()) << "no fixtures under " << FIXTURES;
  if (const char* out = std::getenv("MOSSGLINT_WRITE_ROUTING_TABLE")) {
    std::ofstream(out, std::ios::binary) << as_text(now);
    GTEST_SKIP() << "wrote " << out;
  }
  ASSERT_TRUE(fs::is_regular_file(TABLE)) << TABLE << " is missing: run scripts/routing_table";
  const std::map<std::string, std::string> table = parse(read_file(TABLE));
  std::string diff;
  for (const auto& [path, plugins] : now) {
    auto it = table.find(path);
    if (it == table.end())
      diff += "+ " + path + ": " + plugins + "   (not in the table)\n";
    else if (it->second != plugins)
      diff += "  " + path + ": table says \"" + it->second + "\", now \"" + plugins + "\"\n";
  }
  for (const auto& [path, plugins] : table)
    if (!now.contains(path)) diff += "- " + path + ": " + plugins + "   (no such fixture)\n";
  if (!diff.empty())
    ADD_FAILURE() << "routing of the fixtures differs from " << TABLE << ":\n"
                  << diff << "if the change is meant, rewrite the table with scripts/routing_table";
}

}  // namespace
