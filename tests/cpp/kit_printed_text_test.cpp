/*
 * Tests the kit's guess of whether a text is what a command printed (a listing, search hits, shown
 * file contents) rather than a tool's own report. reads_as_printed_text judges whole texts,
 * behind_print_command judges slices, and first_command_line is asked about texts one after
 * another. A final test checks that reading a huge input stays bounded.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text_slicer/types.h"
#include "core/terminal/session.h"
#include "plugins/kit/printed_text.h"

namespace kit = mossglint::plugins::kit;

TEST(KitPrintedText, ListingsHitsAndCodeAgainstToolReports) {
  struct Case {
    const char* name;
    std::string text;
    bool printed;
  };
  // Diagnostics with path:line prefixes, test ids, CI logs and status reports count as not
  // printed, although they share path shapes or words like "error" with the printed cases; a
  // single line and empty text are not printed either.
  const Case cases[] = {
      {"behind a print command", "\n$ cat notes.txt\nprotoc is installed\n", true},
      {"ls -l rows", "total 8\ndrwxr-xr-x 2 root root 4096 Jan  1 10:00 protobuf-compiler\n"
                     "-rw-r--r--. 1 root root  220 Jan  1 10:00 error.log\n", true},
      {"ls -R headings and names", "./lib:\ncli.js\nnpm.js\n\n./lib/utils:\nci-info.js\n", true},
      {"one path a line", "/usr/lib/node_modules/npm/lib/cli.js\n/usr/lib/node_modules/npm/lib/npm.js\n"
                          "/usr/lib/node_modules/npm/lib/utils/circleci.js\n", true},
      {"grep -rn hits and context", "lib/ci.js:12:  if (process.env.CIRCLECI) {\nlib/ci.js-13-    return true\n--\n"
                                    "lib/env.js:4:const env = process.env\n", true},
      {"grep -n on one file", "12:# protoc\n40:  helm upgrade --install x\n", true},
      {"cat -n", "     1\t#!/bin/bash\n     2\t# pulumi up\n     3\tset -e\n", true},
      {"tree", ".\n\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 a.js\n\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 b.js\n", true},
      {"du", "4\t./lib/a.js\n12K\t./lib\n", true},
      {"a shell script", "#!/bin/bash\nset -euo pipefail\nSTACK=orders-api\n# helm upgrade\nbuild() {\n"
                         "  docker build .\n}\nbuild || { echo \"error: build failed\" >&2; exit 1; }\n"
                         "docker push x\necho done\n", true},
      {"PHP", "    LogLevel::ALERT => 1,\n    LogLevel::ERROR => 3,\n    LogLevel::NOTICE => 5,\n", true},
      {"HTML", "<p>Spawns a shell and runs a command; the child\nprocess exited with code 1 when\n"
               "the command failed.</p>\n<pre><code>exec('ls');</code></pre>\n<h4>Options</h4>\n", true},
      {"gcc diagnostics", "src/a.c:12:5: error: x undeclared\nsrc/b.c:3: error: y\nsrc/c.c:9:1: warning: z\n",
       false},
      {"protoc diagnostics", "a/m.proto:3:1: warning: Import x is unused.\nb.proto: File not found.\n"
                             "a/n.proto:10:3: \"Money\" is not defined.\n", false},
      {"pytest ids", "tests/test_a.py::test_x PASSED\ntests/test_a.py::test_y FAILED\n", false},
      {"a CI log", "Running with gitlab-runner 16.4.0\nsection_start:1700000000:build\n$ make\n"
                   "make: *** [all] Error 2\nERROR: Job failed: exit code 2\n", false},
      {"helm status", "Release \"web\" has been upgraded. Happy Helming!\nNAME: web\nLAST DEPLOYED: Mon Jan  1\n"
                      "NAMESPACE: default\nSTATUS: deployed\n", false},
      {"one line", "src/a.js\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::reads_as_printed_text(c.text), c.printed) << c.name;
}

TEST(KitPrintedText, SliceBehindPrintCommand) {
  mossglint::core::text_slicer::Slice s;
  s.text = "drwxr-xr-x 2 root root 4096 Jan  1 10:00 x\n";
  // A bare listing with printed unset is not enough: the slice must carry the flag or open with a
  // print command.
  EXPECT_FALSE(kit::behind_print_command(s));
  s.printed = true;  // a later paragraph of the command's output
  EXPECT_TRUE(kit::behind_print_command(s));
  s.text = "$ make\nmake: *** [all] Error 2\n";  // a transcript's block opened by another command
  // The slice's own command line outweighs the printed flag when that command is not one that
  // prints.
  EXPECT_FALSE(kit::behind_print_command(s));
  s.printed = false;
  s.text = "$ head -3 a.yml\n# keep\nkey: 1\n";
  // Here the flag is unset, yet the opening head command alone makes the slice count.
  EXPECT_TRUE(kit::behind_print_command(s));
}

// Each text is asked right after the one before it, whose first line it may open with: the answer kept for that
// line serves only a text whose first line it is.
TEST(KitPrintedText, FirstCommandLineAfterATextOpeningAlike) {
  struct Case {
    const char* text;
    bool prints;
  };
  // "$ lsof -i" follows a text opening with "$ ls", so an answer kept for "$ ls" must not serve
  // it; leading blank lines are passed over, and empty or blank texts print nothing.
  const Case cases[] = {
      {"$ ls", true},       {"$ ls\nREADME.md\n", true}, {"$ lsof -i\n", false}, {"$ lsof -i", false},
      {"\n\n$ ls\n", true}, {"$ ls", true},              {" \n", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::first_command_line(c.text).kind.prints, c.prints) << c.text;
}

// Only the first lines are read, so a huge slice costs no more than a small one.
TEST(KitPrintedText, ReadsABoundedSample) {
  // A 64 MiB text with no line break and a text with an 8 MiB second line are each read 100 times,
  // so reading whole texts would make this test slow; the third call's answer is not checked, it
  // only has to return.
  std::string huge(64u << 20, 'x');
  std::string one_line = "#include <x>\n" + std::string(8u << 20, 'y');
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(kit::reads_as_printed_text(huge));
    EXPECT_FALSE(mossglint::core::terminal::read_command_line(huge).kind.prints);
    kit::reads_as_printed_text(one_line);
  }
}
