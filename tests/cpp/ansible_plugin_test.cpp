/*
 * Tests the Ansible plugin: detection cues, compact_ansible's folding of playbook output, and the
 * compressor on real runs. compact_ansible keeps play banners and keeps failure reports in order
 * ahead of the per-task lines. It collects host statuses into one line per task name and joins
 * recap rows into one RECAP line. fixture reads from the ansible fixture set, and run returns only
 * compress_outcome's output text.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/ansible_plugin/types.h"

#include "test_engines.h"

namespace an = mossglint::plugins::ansible_plugin;
using test_engines::slice_of;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("ansible", name); }

// run builds a fresh plugin on each call.
std::string run(std::string_view text) { return test_engines::compress_outcome(an::AnsiblePlugin(), text, "ansible").out; }

}  // namespace

TEST(AnsibleDetect, Cues) {
  an::AnsiblePlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  // Banners and an ansible-playbook command match; a make error line with asterisks and brackets
  // does not. Every case expects ANSIBLE_CONFIDENCE.
  const Case cases[] = {
      {"", false},
      {"PLAY [web] ****\n", true},
      {"TASK [deploy] ***\n", true},
      {"PLAY RECAP ***\n", true},
      {"$ ansible-playbook site.yml\n", true},
      {"make: *** [all] Error 1\n", false},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, an::ANSIBLE_CONFIDENCE);
  }
}

TEST(AnsibleCompact, Runs) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // Rules the expectations show: loop items gather per host in brackets. Statuses sort by name
  // while hosts keep arrival order, repeats included (ok:a,a). A fatal line keeps its following
  // lines, spaces collapsed, up to a blank line, and a task whose only status is fatal, or that
  // has none, leaves no line. Statuses before any task are dropped, and a task name seen again in
  // a later play merges under the first. Handlers become TASK [HANDLER name], and recap rows join
  // with " | ".
  const Case cases[] = {
      {"banners only", "PLAY [web] ****\nTASK [a] ***\n", "PLAY [web] ****\nTASK [a] ***\n"},
      {"loop items fold", "PLAY [w]\nTASK [deploy]\nok: [web1] => (item=nginx)\nok: [web1] => (item=redis)\n",
       "PLAY [w]\nTASK [deploy] ok:web1[nginx,redis]"},
      {"statuses sorted, hosts in order", "PLAY [w]\nTASK [t]\nchanged: [b]\nok: [a]\nchanged: [c]\nok: [a]\n",
       "PLAY [w]\nTASK [t] changed:b,c ok:a,a"},
      {"failure and following lines",
       "PLAY [w]\nTASK [t]\nfatal: [web1]: FAILED! => {...}\n  more   text\n\nTASK [u]\nnext line\n",
       "PLAY [w]\nfatal: [web1]: FAILED! => {...}\nmore text"},
      // A failure report stays whole, with what follows it; the task line still lists the host.
      {"failed status", "PLAY [w]\nTASK [T]\nfailed: [web1] => {\"msg\": \"boom\"}\n...ignoring\n",
       "PLAY [w]\nfailed: [web1] => {\"msg\": \"boom\"}\n...ignoring\nTASK [T] failed:web1"},
      {"unreachable detail", "PLAY [w]\nTASK [T]\nunreachable: [db1] => {\"msg\": \"ssh timeout\"}\n",
       "PLAY [w]\nTASK [T] unreachable:db1 detail:msg=ssh timeout"},
      // A loop item's failure names the item before the arrow; the item joins the host's label.
      {"failed loop items",
       "PLAY [w]\nTASK [Install]\nok: [web1] => (item=curl)\n"
       "failed: [web1] (item=redis) => {\"item\": \"redis\", \"msg\": \"No package matching 'redis' found\"}\n"
       "failed: [web2] (item=redis) => {\"item\": \"redis\", \"msg\": \"No package matching 'redis' found\"}\n"
       "changed: [web2] (item=curl)\n",
       "PLAY [w]\n"
       "failed: [web1] (item=redis) => {\"item\": \"redis\", \"msg\": \"No package matching 'redis' found\"}\n"
       "failed: [web2] (item=redis) => {\"item\": \"redis\", \"msg\": \"No package matching 'redis' found\"}\n"
       "TASK [Install] changed:web2[curl] failed:web1[redis],web2[redis] ok:web1[curl]"},
      {"status before any task", "PLAY [w]\nok: [a]\nTASK [x]\nok: [b]\n", "PLAY [w]\nTASK [x] ok:b"},
      {"same task in two plays", "PLAY [a]\nTASK [t]\nok: [h1]\nPLAY [b]\nTASK [t]\nok: [h2]\n",
       "PLAY [a]\nTASK [t] ok:h1,h2"},
      {"handler", "PLAY [a]\nRUNNING HANDLER [restart]\nchanged: [h1]\n", "PLAY [a]\nTASK [HANDLER restart] changed:h1"},
      {"recap", "PLAY RECAP ***\nweb1 : ok=3 changed=1 unreachable=0 failed=0\nweb2  :  ok=1   changed=0\n",
       "PLAY RECAP ***\nRECAP: web1 ok=3 changed=1 unreachable=0 failed=0 | web2 ok=1 changed=0"},
      {"syntax error", "ERROR! Syntax Error while loading YAML.\n  did not   find expected key\n\nThe error "
       "appears to be in '/x/site.yml': line 5, column 3, but may\n",
       "ERROR! Syntax Error while loading YAML.\nERROR! YAML syntax: did not find expected key @/x/site.yml:5:3"},
      {"syntax error without reason", "ERROR! Syntax Error while loading YAML.\nThe offending line\n",
       "ERROR! Syntax Error while loading YAML.\nERROR! YAML syntax: unknown syntax problem"},
  };
  // In the syntax-error cases, the reason and the file, line and column become one ERROR! line;
  // without a reason, an unknown problem is reported.
  for (const Case& c : cases) EXPECT_EQ(an::compact_ansible(c.in), c.out) << c.name;
}

// A second run after a recap: its play clears recap mode, and error lines inside a recap block are kept.
TEST(AnsibleCompact, SecondRunAfterRecapKeepsFailures) {
  // The second PLAY banner equals the first and is not repeated. The tasks of both runs merge into
  // one TASK [t] line, the second run's fatal for web1 adds nothing to it, and both recaps join.
  const std::string in =
      "PLAY [web] ***\nTASK [t]\nok: [web1]\nPLAY RECAP ***\nweb1 : ok=1 failed=0\n"
      "fatal: connection lost\n"
      "PLAY [web] ***\nTASK [t]\nfatal: [web1]: FAILED! => {\"msg\": \"boom\"}\nchanged: [web2]\n"
      "PLAY RECAP ***\nweb1 : ok=0 failed=1\n";
  EXPECT_EQ(an::compact_ansible(in),
            "PLAY [web] ***\nfatal: connection lost\nfatal: [web1]: FAILED! => {\"msg\": \"boom\"}\n"
            "TASK [t] changed:web2 ok:web1\nRECAP: web1 ok=1 failed=0 | web1 ok=0 failed=1");
}

// Size rule worked through: for "PLAY RECAP\nh : ok=1\n", which is 20 bytes, the compacted "PLAY
// RECAP\nRECAP: h ok=1" would be 24 bytes, so run gives the slice back.
TEST(AnsibleCompress, RealRunAndSizeRule) {
  const std::string in = fixture("failed_task.txt");
  ASSERT_FALSE(in.empty());
  // The fixture's banners leave no line, the fatal report with its JSON comes first, and each task
  // keeps one status line.
  EXPECT_EQ(run(in),
            "$ ansible-playbook -i localhost, play.yml\n"
            "fatal: [localhost]: FAILED! => {\"changed\": true, \"cmd\": [\"cat\", \"/nonexistent/app.conf\"], "
            "\"delta\": \"0:00:00.051302\", \"end\": \"2026-12-12 22:42:57.841071\", \"msg\": \"non-zero return "
            "code\", \"rc\": 1, \"start\": \"2026-12-12 22:42:57.789769\", \"stderr\": \"cat: /nonexistent/app.conf: "
            "No such file or directory\", \"stderr_lines\": [\"cat: /nonexistent/app.conf: No such file or "
            "directory\"], \"stdout\": \"\", \"stdout_lines\": []}\n"
            "TASK [Install packages] ok:localhost[nginx,redis]\n"
            "TASK [Touch a file] changed:localhost\n"
            "TASK [Skipped step] skipping:localhost\n"
            "RECAP: localhost ok=2 changed=1 unreachable=0 failed=1 skipped=1 rescued=0 ignored=0");
  // A status line with an error word stays whole, in its place.
  EXPECT_EQ(run("PLAY [w] *************************\nTASK [t] *************************\n"
                "ok: [a] => kernel panic seen in logs\n"),
            "PLAY [w] *************************\nok: [a] => kernel panic seen in logs\nTASK [t] ok:a");
  // Longer than the slice: the slice itself; banners alone: the slice without its escapes.
  EXPECT_EQ(run("PLAY RECAP\nh : ok=1\n"), "PLAY RECAP\nh : ok=1\n");
  EXPECT_EQ(run("\x1b[1mPLAY [w]\x1b[0m\nTASK [a]\n"), "PLAY [w]\nTASK [a]\n");
}

// ansible-playbook 2.14 (Debian 12) with connection local: a package loop with two missing packages and a
// command loop with a failing item, both ignored, then a changed task.
TEST(AnsibleCompact, RealLoopFailures) {
  // Each failed item's report stays whole, and the item failures of one task come before its
  // single "...ignoring". The task lines list failed and ok items per host in arrival order.
  EXPECT_EQ(an::compact_ansible(fixture("loop_failures.txt")),
            "PLAY [Prepare web hosts] *******************************************************\n"
            "failed: [web1] (item=redis-server-nonexistent) => {\"ansible_loop_var\": \"item\", \"changed\": false, "
            "\"item\": \"redis-server-nonexistent\", \"msg\": \"No package matching 'redis-server-nonexistent' is "
            "available\"}\n"
            "failed: [web1] (item=nginx-nonexistent) => {\"ansible_loop_var\": \"item\", \"changed\": false, \"item\": "
            "\"nginx-nonexistent\", \"msg\": \"No package matching 'nginx-nonexistent' is available\"}\n"
            "...ignoring\n"
            "failed: [web1] (item=9090) => {\"ansible_loop_var\": \"item\", \"changed\": false, \"cmd\": [\"test\", "
            "\"9090\", \"-lt\", \"9000\"], \"delta\": \"0:00:00.174300\", \"end\": \"2026-12-13 14:17:33.900480\", "
            "\"item\": 9090, \"msg\": \"non-zero return code\", \"rc\": 1, \"start\": \"2026-12-13 14:17:33.726180\", "
            "\"stderr\": \"\", \"stderr_lines\": [], \"stdout\": \"\", \"stdout_lines\": []}\n"
            "...ignoring\n"
            "TASK [Install packages] failed:web1[redis-server-nonexistent,nginx-nonexistent] ok:web1[curl]\n"
            "TASK [Check service ports] failed:web1[9090] ok:web1[8080]\n"
            "TASK [Write marker] changed:web1\n"
            "RECAP: web1 ok=3 changed=1 unreachable=0 failed=0 skipped=0 rescued=0 ignored=2");
}
