#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_reorderer/log_reorderer.h"

using namespace mossglint::core::log_reorderer;
using Lines = std::vector<std::string>;

namespace {

ReorderSettings on() {
  ReorderSettings s;
  s.reorder_logs = true;
  return s;
}

// Feeds all lines; returns what process_line emitted along the way, then what flush returned.
std::pair<Lines, Lines> run(LogReorderer& r, const Lines& in) {
  Lines early;
  for (const std::string& l : in)
    for (std::string& o : r.process_line(l)) early.push_back(std::move(o));
  return {early, r.flush()};
}

}  // namespace

TEST(LogReorderer, OffPassesLinesStraightThrough) {
  LogReorderer r;
  EXPECT_EQ(r.process_line("anything"), Lines{"anything"});
  EXPECT_TRUE(r.flush().empty());
}

TEST(LogReorderer, MakeJobsAreRegroupedAndSorted) {
  LogReorderer r(on());
  auto [early, flushed] = run(r, {"make[2]: Entering directory y", "make[1]: Entering directory x", "make[1]: done"});
  EXPECT_TRUE(early.empty());
  EXPECT_EQ(flushed, (Lines{"make[1]: Entering directory x", "make[1]: done", "make[2]: Entering directory y"}));

  ReorderSettings unsorted = on();
  unsorted.sort_groups = false;
  LogReorderer u(unsorted);
  auto [e2, f2] = run(u, {"make[2]: a", "make[1]: b", "make[2]: c"});
  EXPECT_EQ(f2, (Lines{"make[2]: a", "make[2]: c", "make[1]: b"}));
}

TEST(LogReorderer, GroupKeys) {
  struct Case {
    const char* line;
    const char* key;
  };
  const Case cases[] = {
      {"gcc -c foo.c -o build/foo.o", "build_target:build/foo.o|foo.c"},
      {"clang main.cpp", "build_target:main.cpp"},
      {"cl.exe x.cpp /Fobuild\\x.obj", "build_target:build\\x.obj|x.cpp"},
      {"cl.exe /Fobuild\\x.obj x.cpp", "build_target:build\\x.obj|/Fobuild\\x.obj"},
      {"ar rcs libx.a a.o b.o", "build_target:libx.a|a.o"},
      {"gcc -obuild/foo.o foo.c", "build_target:build/foo.o|-obuild/foo.o"},
      {"link.exe /OUT:app.exe main.obj", "build_target:app.exe|main.obj"},
      {"jar cvf app.jar Main.class", "build_target:app.jar"},
      {"CC Main.KT", "build_target:Main.KT"},
      // KELVIN SIGN lower-cases to "k": the linker spelled with it is still a build tool.
      {"LIN\xE2\x84\xAA.EXE /OUT:a.exe", "build_target:a.exe"},
      {"CompileSwift normal arm64 (in target 'AppCore' from project 'App')", "xcode_task:AppCore"},
      {"[webpack] compiled", "bracket_tag:webpack"},
      {"+ npm_install", "shell_trace:npm_install"},
      {"make[3]: Leaving directory", "make_id:3"},
      {"01-02 10:11:12.345  4242  4243 I tag: hi", "android_log:4242"},
      // A build-tool word without files falls through to the rules.
      {"[cc] gcc --version", "bracket_tag:cc"},
      {"hello world", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(group_key(c.line), c.key) << c.line;
}

TEST(LogReorderer, KeylessAndContinuationLines) {
  LogReorderer r(on());
  auto [early, flushed] = run(r, {"make[2]: x", "make[1]: start", "    at frame 1", "| detail", "^ here",
                                  "hello", "make[2]: y"});
  EXPECT_EQ(flushed, (Lines{"make[1]: start", "    at frame 1", "| detail", "^ here", "hello", "make[2]: x",
                            "make[2]: y"}));

  ReorderSettings to_default = on();
  to_default.keep_current_group = false;
  LogReorderer d(to_default);
  auto [e2, f2] = run(d, {"make[1]: start", "hello", "  | still make"});
  // "default" sorts before "make_id:1".
  EXPECT_EQ(f2, (Lines{"hello", "  | still make", "make[1]: start"}));
}

TEST(LogReorderer, BufferLimitReleasesOldestOtherGroup) {
  ReorderSettings s = on();
  s.buffer_limit = 2;
  LogReorderer r(s);
  EXPECT_TRUE(r.process_line("[a] 1").empty());
  EXPECT_TRUE(r.process_line("[b] 1").empty());
  EXPECT_EQ(r.process_line("[c] 1"), Lines{"[a] 1"});
  // The current group is never released early: it goes to the back of the queue.
  EXPECT_EQ(r.process_line("[c] 2"), Lines{"[b] 1"});
  EXPECT_EQ(r.flush(), (Lines{"[c] 1", "[c] 2"}));
  // After flush the reorderer starts afresh.
  EXPECT_TRUE(r.process_line("[a] again").empty());
  EXPECT_EQ(r.flush(), Lines{"[a] again"});
}

TEST(LogReorderer, LongLinesKeyInLinearTime) {
  // A long blank run after an Xcode-like task word, with an unclosed target quote, used to take seconds.
  const std::string blanks(200000, ' ');
  struct Case {
    std::string line;
    const char* key;
  };
  const Case cases[] = {
      {"CompileC" + blanks + "x (in target 'unclosed", ""},
      {"CompileC" + blanks + "x (in target 'App')", "xcode_task:App"},
      {"CompileC\t\t" + blanks + "(in target 'A' (in target 'B')", "xcode_task:B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_key(c.line), c.key) << c.line.substr(0, 12);
  }
}
