#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "plugins/yaml_plugin/document.h"
#include "plugins/yaml_plugin/types.h"
#include "core/utils/text.h"

#include "test_engines.h"

namespace yp = mossglint::plugins::yaml_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

using Compressed = test_engines::Outcome;

Compressed compress(std::string_view text, yp::YamlConfig config = {}) {
  return test_engines::compress_outcome(yp::YamlPlugin(config), text, "yaml");
}

// An entry whose alignment the rewrite closes up, so that short documents come out shorter.
const std::string NOTE = "generated_by:                                              the release job\n";
const std::string NOTE_OUT = "generated_by: the release job\n";

std::string items(size_t n) {
  std::string s = "list:\n";
  for (size_t i = 0; i < n; ++i) s += "  - item number " + std::to_string(i) + "\n";
  return s;
}

TEST(YamlPluginDetect, FourYamlLinesAndOneDocument) {
  struct Case {
    std::string_view name;
    std::string text;
    bool matched;
  };
  const Case cases[] = {
      {"three lines", "a: 1\nb: 2\nc: 3\n", false},
      {"four lines", "a: 1\nb: 2\nc: 3\nd: 4\n", true},
      {"list items", "- a\n- b:\n  - c\n- d\n", true},
      // "- c" reads as text folded into "b": the line would be lost.
      {"item folded into the one before", "- a\n- b\n  - c\n- d\n", false},
      {"does not read", "a: 1\nb: 2\nc: 3\nd: [4, 5\n", false},
      {"bad indentation", "a: 1\nb: 2\n  c: 3\nd: 4\n", false},
      {"two documents", "a: 1\nb: 2\n---\nc: 3\nd: 4\n", false},
      {"prose lines", [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "some words here\n";
         return s + "a: 1\nb: 2\nc: 3\nd: 4\n";
       }(), false},
      {"repeated key", "ERROR: a\nERROR: b\nc: 3\nd: 4\n", false},
      // Keys the rewrite would write the same (a quoted and a plain string; string keys lose their tags; an
      // empty key and "~" are both written "~"). Found by fuzzing: two tagged empty keys.
      {"plain and quoted key", "a: 1\n'a': 2\nc: 3\nd: 4\n", false},
      {"tagged empty keys", "!t.infr :\n!st.infr :\nc: 3\nd: 4\n", false},
      {"empty key and tilde", "? \n: 1\n~: 2\nc: 3\nd: 4\n", false},
      {"number keys as written", "1: a\n01: b\n'1': c\nd: 4\ne: 5\n", true},
      {"repeated header", "Host: x\nSet-Cookie: a=1\nSet-Cookie: b=2\nAccept: y\n", false},
      {"log lines that read as one string", [] {
         std::string s;
         for (int i = 0; i < 8; ++i) s += "2024-01-15T10:30:4" + std::to_string(i) + ".12Z worker " + std::to_string(i) + " started\n";
         return s;
       }(), false},
  };
  yp::YamlPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.name;
    if (c.matched) {
      EXPECT_EQ(d.confidence, 0.85f) << c.name;
    }
  }
}

TEST(YamlPluginCompress, WalkCutsAndResolves) {
  const std::string s101(101, 'x');
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"typed scalars and quoted strings", NOTE + "a: 1.50\nb: \"1.50\"\nc: yes\nd: true\ne: ~\nf: 'true'\ng: 007\n",
       "$YAML|\n" + NOTE_OUT + "a: 1.50\nb: \"1.50\"\nc: yes\nd: true\ne: ~\nf: 'true'\ng: 007\n"},
      {"51 items", NOTE + items(51), "$YAML|\n" + NOTE_OUT + "list:\n" + [] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "  - item number " + std::to_string(i) + "\n";
         return s + "  - ... 1 more elements truncated ...\n";
       }()},
      // A key written twice becomes a token; one written once stays in clear (its token would only lengthen
      // the result), as does one whose second use the walk cuts.
      {"long key once and string", "name: x\ndescription_of_service: y\nlong: " + s101 + "\nn: 42\n",
       "$YAML|\nname: x\ndescription_of_service: y\nlong: $P1\nn: 42\n"},
      {"long key twice", NOTE + "a:\n  description_of_service: y\nb:\n  description_of_service: z\nc: 1\n",
       "$YAML|\n" + NOTE_OUT + "a:\n  $M1: y\nb:\n  $M1: z\nc: 1\n"},
      {"second use cut", NOTE + "description_of_service: 2\n" + items(50) + "  - description_of_service: 1\n",
       "$YAML|\n" + NOTE_OUT + "description_of_service: 2\nlist:\n" + [] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "  - item number " + std::to_string(i) + "\n";
         return s + "  - ... 1 more elements truncated ...\n";
       }()},
      {"tagged value stays whole", NOTE + "a: !Ref " + std::string(200, 'r') + "\nb: 1\nc: 2\nd: 3\n",
       "$YAML|\n" + NOTE_OUT + "a: !Ref " + std::string(200, 'r') + "\nb: 1\nc: 2\nd: 3\n"},
      {"rewrite not shorter", "a: 1\nb: 2\nc: 3\nd: 4\n", "a: 1\nb: 2\nc: 3\nd: 4\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compress(c.in).out, c.out) << c.name;

  // 1,000 items keep 50 and count the rest; 50 stay without a note.
  EXPECT_NE(compress(items(1000)).out.find("- ... 950 more elements truncated ..."), std::string::npos);
  EXPECT_EQ(compress(items(50)).out.find("truncated"), std::string::npos);

  // Mappings 25 deep: level 21 becomes the note.
  std::string deep;
  for (int i = 0; i < 25; ++i) deep += std::string(2 * i, ' ') + "k" + std::to_string(i) + ":\n";
  deep += std::string(50, ' ') + "leaf: " + std::string(300, 'v') + "\n";
  const std::string out = compress(deep).out;
  EXPECT_NE(out.find("k20: ...depth limit..."), std::string::npos) << out;
  EXPECT_EQ(out.find("k21"), std::string::npos);
}

// The document a text holds, aliases expanded: kinds and scalar texts in document order.
std::string tree_of(const yp::YamlDocument& doc, const yp::YamlNode& alias_or_node) {
  const yp::YamlNode& n = doc.resolve(alias_or_node);
  if (n.kind == yp::YamlNode::Kind::Scalar) return "'" + std::string(doc.text(n)) + "'";
  std::string s = n.kind == yp::YamlNode::Kind::Mapping ? "{" : "[";
  for (uint32_t c = n.first; c != yp::YamlNode::NONE; c = doc.nodes[c].next) s += tree_of(doc, doc.nodes[c]) + ",";
  return s + (n.kind == yp::YamlNode::Kind::Mapping ? "}" : "]");
}

std::string tree_of(std::string_view text) {
  const auto doc = yp::read_document(text);
  return doc ? tree_of(*doc, doc->root()) : "unreadable";
}

// Comments stay where they stood among the nodes: alone on their line as written, or after the node they
// followed on its line (one blank before them); the rewrite still closes up alignment. What a cut drops takes
// the comments among its items along (one before its first item stays); a comment that could only be kept as
// written keeps the document as written.
TEST(YamlPluginCompress, CommentsStay) {
  const std::string cut_items = [] {
    std::string s = "list:\n";
    for (int i = 0; i < 52; ++i) s += "  - item " + std::to_string(i) + (i == 51 ? "  # the last one\n" : "\n");
    return s;
  }();
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"whole-line and trailing",
       NOTE + "# head\nkey: |   # header\n  text\n# after the block\nlist: [a,   # in a flow\n  b]  # tail\n"
              "empty:\n  # between\nnext:       1    # last\n",
       "$YAML|\n" + NOTE_OUT + "# head\nkey: |   # header\n  text\n# after the block\nlist:\n  - a # in a flow\n"
       "  - b # tail\nempty:\n  # between\nnext: 1 # last\n"},
      {"before the directives and on the key over its value",
       "# file\n%YAML 1.1\n---\nserver:       # the front\n  # port first\n  port:      8080\n  host:      web\n",
       "$YAML|\n# file\n%YAML 1.1\n---\nserver: # the front\n  # port first\n  port: 8080\n  host: web\n"},
      {"a cut takes the comments of what it drops",
       NOTE + "# before\n" + cut_items.substr(0, cut_items.find("  - item 50")) + "  # about 50\n" +
           cut_items.substr(cut_items.find("  - item 50")) + "# after\nother: 1\n",
       "$YAML|\n" + NOTE_OUT + "# before\n" + [] {
         std::string s = "list:\n";
         for (int i = 0; i < 50; ++i) s += "  - item " + std::to_string(i) + "\n";
         return s + "  # about 50\n  - ... 2 more elements truncated ...\n";
       }() + "# after\nother: 1\n"},
      {"an indentation indicator's header comment stays only as written",
       "a: |2  # two in\n    x\nb:       1\nc:       2\nd:       3\n",
       "a: |2  # two in\n    x\nb:       1\nc:       2\nd:       3\n"},
  };
  for (const Case& c : cases) {
    const Compressed run = compress(c.in);
    EXPECT_EQ(run.out, c.out) << c.name;
    const std::string back = yp::YamlPlugin().decompress(run.out, run.dictionary);
    if (c.out.starts_with("$YAML|")) EXPECT_EQ(tree_of(back), tree_of(c.out.substr(7))) << c.name;
  }
  // Nothing is cut: the same document, comments and all.
  const std::string doc = test_engines::read_fixture("yaml", "playbook.yml");
  const Compressed run = compress(doc);
  ASSERT_TRUE(run.out.starts_with("$YAML|\n")) << run.out;
  const std::string back = yp::YamlPlugin().decompress(run.out, run.dictionary);
  EXPECT_EQ(tree_of(back), tree_of(doc));
  for (std::string_view line : mossglint::core::utils::split_char(doc, '\n'))
    if (const size_t hash = line.find('#'); hash != std::string_view::npos && (hash == 0 || line[hash - 1] == ' '))
      EXPECT_NE(back.find(line.substr(hash)), std::string::npos) << line;
}

// A long string becomes a token where it stands: plain, or inside its quotes (its bytes as written, escapes
// included), so the token always expands into the same document.
TEST(YamlPluginCompress, TokensExpandIntoTheSameDocument) {
  const std::string tail(110, 'z');
  const std::string values[] = {"\"a: " + tail + "\"", "\"# " + tail + "\"", "'- " + tail + "'",
                                "\"" + tail + " #x\"", "\"" + tail + "\\nline break\"", "\"' quoted " + tail + "\"",
                                "'@" + tail + " it''s'", "\"C:\\\\" + tail + "\\\\x.log\"", "pipeline ran " + tail};
  for (const std::string& value : values) {
    const std::string doc = "one: 1\ntwo: 2\nthree: 3\nlong: " + value + "\nlong_key_name: \"x: y\"\n";
    Compressed run = compress(doc);
    EXPECT_NE(run.out.find("long: " + value.substr(0, value.front() == 'p' ? 0 : 1) + "$P"), std::string::npos)
        << run.out;
    EXPECT_EQ(yp::YamlPlugin().decompress(run.out, run.dictionary), doc) << value;
  }
}

TEST(YamlPluginCompress, AliasBombRefusedQuickly) {
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? "," : "") + "*" + prev;
    bomb += "]\n";
    prev = std::string(1, c);
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  yp::YamlPlugin plugin;
  EXPECT_FALSE(plugin.detect(slice_of(bomb)).matched);
  EXPECT_EQ(compress(bomb).out, bomb);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // kilobytes
  // A small alias use still reads.
  EXPECT_TRUE(plugin.detect(slice_of("base: &b {x: 1}\none: *b\ntwo: *b\nthree: 3\n")).matched);
}

TEST(YamlPluginCompress, HostileInputsComeBackUnchanged) {
  const std::string deep_flow = "a: 1\nb: 2\nc: 3\nd: " + std::string(100000, '[') + "\n";
  const std::string huge = "a: 1\nb: 2\nc: 3\nd: " + std::string(yp::MAX_DETECT_BYTES, 'x') + "\n";
  // Found by fuzzing: the parser library never returned on this (a NUL inside a flow sequence).
  const std::string nul = std::string("{\"levee\":\"a\"},{\"id\":2n,\"name\":\"b\0p],\"nested\":{\"deep\":{\"x\":[1,2,{"
                                      "\"y\":null}]}}}\nkey: value\nlist:\n  - one\n  - two\n\n",
                                      112);
  for (const std::string* text : {&deep_flow, &huge, &nul}) {
    EXPECT_FALSE(yp::yaml_detection(*text).matched);
    EXPECT_EQ(compress(*text).out, *text);
  }
}

// Texts that made the former reader grow its memory until allocation failed (a quoted or flow scalar and a comma
// on the first line, as a line cut from JSON or a Python list, then YAML-looking lines), an anchor holding an
// alias to itself (it overflowed the stack) and nesting past the reader's bound: refused at once.
TEST(YamlPluginRead, BoundedOnTextsThatAreNotOneDocument) {
  const std::string cases[] = {
      "\"x\",\n---\na: 1\nb: 2\nc:\n",
      "'x',\n---\na: 1\nb: 2\nc:\n",
      "[1, 2],\n---\na: 1\nb: 2\nc: 3\nd: 4\n",
      "{\"a\": 1},\n---\na: 1\nb: 2\nc: 3\nd: 4\n",
      "\"x\",\na: 1\nb: 2\nc: 3\nd: 4\n",
      "\"x\", \"y\",\n---\nk: v\nl: w\nm: x\nn: y\n",
      "\"x\",\n...\na: 1\nb: 2\nc: 3\nd: 4\n",
      "a: &x [1, *x]\nb: 2\nc: 3\nd: 4\n",
      "a: &x {k: *x}\nb: 2\nc: 3\nd: 4\n",
      "a: *nowhere\nb: 2\nc: 3\nd: 4\n",
      "a: " + std::string(5000, '[') + std::string(5000, ']') + "\nb: 2\nc: 3\nd: 4\n",
      // Flow collections past MAX_FLOW_NESTING, on one line and over many: the parser library's work per token
      // grows with their depth.
      "a: " + std::string(500, '[') + std::string(500, ']') + "\nb: 2\nc: 3\nd: 4\n",
      [] {
        std::string s = "a: 1\nb: 2\nc: 3\nd: ";
        for (int i = 0; i < 900; ++i) s += "{k: [\n";
        return s;
      }(),
      // One scalar of 100 KB and aliases of it: what they stand for is charged by its bytes.
      [] {
        std::string s = "base: &x " + std::string(100000, 'v') + "\n";
        for (int i = 0; i < 1900; ++i) s += "k" + std::to_string(i) + ": *x\n";
        return s;
      }(),
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const std::string& text : cases) {
    EXPECT_FALSE(yp::yaml_detection(text).matched) << text.substr(0, 40);
    EXPECT_EQ(compress(text).out, text);
    EXPECT_EQ(yp::normalize_yaml(text), text);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // kilobytes
  // Nesting within the bounds still reads; the walk cuts it at the depth limit. Aliases may stand for a few times
  // the document's bytes.
  const std::string nested = "a: " + std::string(yp::MAX_FLOW_NESTING, '[') + "x" +
                             std::string(yp::MAX_FLOW_NESTING, ']') + "\nb: 2\nc: 3\nd: 4\n";
  EXPECT_TRUE(yp::yaml_detection(nested).matched);
  std::string block = "a: 1\nb: 2\nc: 3\nd:\n";
  for (int i = 0; i < 400; ++i) block += std::string(2 * i + 2, ' ') + "k:\n";
  EXPECT_TRUE(yp::read_document(block));
  std::string shared = "base: &x " + std::string(10000, 'v') + "\n";
  for (int i = 0; i < 6; ++i) shared += "k" + std::to_string(i) + ": *x\n";
  EXPECT_TRUE(yp::yaml_detection(shared).matched);
}

// The document detect read is taken by compress only for the same bytes: a buffer detect saw and then filled
// with another document of the same length is read afresh.
TEST(YamlPluginCompress, DocumentKeptFromDetectOnlyForTheSameText) {
  const std::string first = NOTE + "a: 1\nb: 2\nc: 3\n";
  const std::string second = NOTE + "x: 7\ny: 8\nz: 9\n";
  ASSERT_EQ(first.size(), second.size());
  const std::string expect_first = compress(first).out, expect_second = compress(second).out;
  ASSERT_NE(expect_first, expect_second);
  std::string buffer = first;
  ASSERT_TRUE(yp::yaml_detection(buffer).matched);
  buffer.replace(0, buffer.size(), second);
  EXPECT_EQ(compress(buffer).out, expect_second);
  // Detected in one buffer, compressed from a copy elsewhere: the same output.
  ASSERT_TRUE(yp::yaml_detection(first).matched);
  const std::string copy = first;
  EXPECT_EQ(compress(copy).out, expect_first);
}

// A scalar is written back with the text it was written with; its type only decides quoting and tokens.
TEST(YamlPluginCompress, ScalarsKeepTheirText) {
  const std::string lines[] = {"python-version: 3.10", "mode: 0755", "zip: 02134", "image-tag: 1234567e1",
                               "id: 123456789012345678901234567890", "enabled: True", "archive: null",
                               "offset: +12", "mask: 0x1F", "ratio: .5", "limit: -.Inf", "3.10: a key",
                               "0755: another key", "quoted: \"3.10\"", "single: '0755'", "empty: ~"};
  std::string doc = NOTE;
  for (const std::string& l : lines) doc += l + "\n";
  doc += "blank:\n";
  const Compressed run = compress(doc);
  ASSERT_TRUE(run.out.starts_with("$YAML|\n")) << run.out;
  const std::string restored = "\n" + yp::YamlPlugin().decompress(run.out, run.dictionary);
  for (const std::string& l : lines) EXPECT_NE(restored.find("\n" + l + "\n"), std::string::npos) << l << "\n" << restored;
  EXPECT_NE(restored.find("\nblank:\n"), std::string::npos) << restored;
}

// Real YAML files still compact where that is shorter, and their values come back as they were written.
TEST(YamlPluginCompress, RealFilesKeepTheirValues) {
  struct Case {
    std::string file;
    std::vector<std::string> lines;
    bool rewritten = true;
  };
  const Case cases[] = {
      // Its comment stays, and its flow lists written as blocks would be longer: it stays as written (so does
      // the next).
      {"python_workflow.yml",
       {"        python-version: [3.8, 3.9, 3.10, 3.11, 3.12]", "            python-version: 3.10",
        "        timeout-minutes: 20"},
       false},
      {"k8s_deployment.yml",
       {"            defaultMode: 0755", "    app.kubernetes.io/version: 2.4.10",
        "    deployment.kubernetes.io/revision: 0017", "              cpu: 0.25",
        "          image: registry.example.com/payments/billing-api:1234567e1",
        "              value: \"123456789012345678901234567890\""}},
      {"helm_values.yml",
       {"  tag: 1234567e1", "    zip: 02134", "  ledgerAccountId: 123456789012345678901234567890",
        "  invoiceRetentionDays: 0365", "  taxRate: 6.250", "  enabled: True", "  archiveBucket: null",
        "  mode: 0755"},
       false},  // its comment was all the rewrite saved
  };
  for (const Case& c : cases) {
    const std::string text = test_engines::read_fixture("yaml", c.file);
    EXPECT_TRUE(yp::yaml_detection(text).matched) << c.file;
    const Compressed run = compress(text);
    EXPECT_EQ(run.out.starts_with("$YAML|\n"), c.rewritten) << c.file;
    EXPECT_LE(run.out.size(), text.size()) << c.file;
    const std::string restored = yp::YamlPlugin().decompress(run.out, run.dictionary);
    for (const std::string& l : c.lines) EXPECT_NE(restored.find(l + "\n"), std::string::npos) << c.file << ": " << l;
  }
}

// Text that reads as YAML without being written as YAML is left to other plugins.
TEST(YamlPluginDetect, ProseListsAndPlanBlocksAreNotDocuments) {
  struct Case {
    std::string_view name;
    std::string text;
    bool matched;
  };
  const Case cases[] = {
      {"release notes", "# Release 2.4.1\n- fixed a race in the upload scheduler\n- added retries to the registry client\n"
                        "- dropped the deprecated --legacy flag\n- documented the cache settings\n", false},
      {"plan block", "  # aws_instance.web[2] will be destroyed\n  - resource \"aws_instance\" \"web\" {\n"
                     "      - ami                          = \"ami-0c55b159cbfafe1f0\" -> null\n"
                     "      - instance_type                = \"t3.micro\" -> null\n"
                     "      - tags                         = {\n          - \"Name\" = \"web-2\"\n        } -> null\n"
                     "    }\n", false},
      {"notes under a key", "notes:\n  - fixed a race in the scheduler\n  - added retries\n  - dropped a flag\n"
                            "  - documented the cache\n", true},
      {"versions", "- 1.0.0\n- 1.1.0\n- 2.0.0\n- 2.1.0\n", true},
      {"steps", "- name: build it\n  run: make all\n- name: test it\n  run: make check\n", true},
      // A scalar wrapped over lines would be written on one: the document stays as written.
      {"wrapped description", "description: runs the whole\n  test suite twice\nname: x\nkind: y\nmode: z\n", false},
      // Hunks of a real `git diff`, cut from their headers at a blank context line.
      {"removed function", "-def read(*parts):\n-    with open(os.path.join(HERE, *parts)) as f:\n"
                           "-        return f.read()\n-\n-\n def output_text(result):\n"
                           "     return \"\".join(token[\"Text\"] for token in json.loads(result)[\"tokens\"])\n", false},
      {"changed workflow", "       - uses: actions/checkout@v4\n-      - run: make test\n+      - run: make check\n"
                           "         env:\n-          CC: gcc\n+          CC: clang\n+          CFLAGS: -O2\n", false},
      {"negative numbers and documents", "---\n- -1\n- -2.5\n- x\n- y\n", true},
      // A docstring's list (Python's socketserver): items continued on lines indented past the item's text.
      {"docstring list", "- client address verification before further looking at the request\n"
                         "        (This is actually a hook for any processing that needs to look\n"
                         "         at the request before anything else, e.g. logging)\n"
                         "- how to handle multiple requests:\n        - synchronous (one request at a time)\n"
                         "        - forking (each request is handled by a new process)\n", false},
      {"continuation at the scalar's column", "notes:\n  - a long note that the writer\n    wrapped here\n  - b\n  - c\n",
       false},
      // gnucobol's compiler configuration: values aligned with tabs.
      {"tab-aligned values", "# Value: int\ntab-width:\t\t\t8\ntext-column:\t\t\t72\nword-length:\t\t\t30\n"
                             "literal-length:\t\t\t160\n", false},
      {"tab inside a value", "a: x\tb\nc: 1\nd: 2\ne: 3\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yp::yaml_detection(c.text).matched, c.matched) << c.name;
    if (!c.matched) EXPECT_EQ(compress(c.text).out, c.text) << c.name;
  }
}

// The block writer's layout, through normalize (read and written back, no walk).
TEST(YamlPluginWriter, Layout) {
  const std::string key(1030, 'k');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a: [x, y]\nb: {c: d}\n", "a:\n  - x\n  - y\nb:\n  c: d"},
      {"- [x, y]\n- {k: v, l: w}\n", "-\n  - x\n  - y\n- k: v\n  l: w"},
      {"a: []\nb: {}\nc: [[]]\nd: [{}]\n", "a:\n  []\nb:\n  {}\nc:\n  -\n    []\nd:\n  - {}"},
      {"? [a, b]\n: v\n? {k: v}\n: [z]\n", "? - a\n  - b\n: v\n? k: v\n: - z"},
      {"? !t [a, b]\n: v\n", "? !t\n  - a\n  - b\n: v"},
      {"a: !Ref {x: 1}\nb: !!str 3\nc: !<tag:x,2024:t> v\nd: !t []\n",
       "a: !Ref\n  x: 1\nb: !!str 3\nc: !<tag:x,2024:t> v\nd: !t\n  []"},
      // Quoted scalars on one line keep their bytes as written; others are written again, double-quoted where
      // they need escapes; "---" or "..." plain would end the document.
      {"a: \"x: y\"\nb: \"\\x7f\"\nc: \"\\u2028\"\nd: \"\\t\"\ne: \"caf\\u00e9\"\n\"--- x\": 1\n\"...\": 2\n",
       "a: \"x: y\"\nb: \"\\x7f\"\nc: \"\\u2028\"\nd: \"\\t\"\ne: \"caf\\u00e9\"\n\"--- x\": 1\n\"...\": 2"},
      {"text: |\n  two\n  lines\nn: 1\n{--- x: 1}: 2\n", "text: |\n  two\n  lines\nn: 1\n? --- x: 1\n: 2"},
      // A scalar folded from several lines, quoted or plain, would lose its line breaks: the text stays as written.
      {"n: 1\nq: 'one\n  two'\n", "n: 1\nq: 'one\n  two'\n"},
      {"r: 'one\n\n  two'\ns: 1\n", "r: 'one\n\n  two'\ns: 1\n"},
      {"s: \"a\\\n  b\"\n", "s: \"a\\\n  b\"\n"},
      {"d: //\n  [FUZZY_DUP] base=x\n", "d: //\n  [FUZZY_DUP] base=x\n"},
      // Decompress reads every line: what escapes and tags would spell of a token, a plugin's marker or a pipeline
      // tag stays escaped; a plain key never opens a line with a marker.
      {"a: \"\\u0024M1\"\n$SYS|a|b: 1\ne: !%24M1 x\nf: !$PL y\n$HOME: $PLATFORM\n",
       "a: \"\\u0024M1\"\n\"\\x24SYS|a|b\": 1\ne: !%24M1 x\nf: !%24PL y\n$HOME: $PLATFORM"},
      // A value or a mapping on its own line below its key or "-" keeps that line (a Debian copyright file's
      // "Copyright:" over its holders, YAML 1.2's "-" over each player), in its column where that fits.
      {"Files: lib.c\nCopyright:\n 2020 Ann\nLicense: MIT\n", "Files: lib.c\nCopyright:\n 2020 Ann\nLicense: MIT"},
      {"-\n  name: Mark McGwire\n  hr:   65\n-\n  name: Sammy Sosa\n", "-\n  name: Mark McGwire\n  hr: 65\n-\n  name: Sammy Sosa"},
      {"- a\n-\n  b\n- [c]\n", "- a\n-\n  b\n-\n  - c"},
      // Block scalars as written where their lines stay further in than their parent; an indentation indicator
      // counts from the parent's column, so such a block is written again.
      {"a: &s >-  # folded\n     one\n     two\nb:\n  c: *s\nd: |2\n    x\n", "a: &s >-  # folded\n     one\n     two\nb:\n  c: >-  # folded\n     one\n     two\nd: \"  x\\n\""},
      {"a: &s |\n  x\nb:\n  c:\n    d: *s\n", "a: &s |\n  x\nb:\n  c:\n    d: \"x\\n\""},
      // A document cut from a larger one at a blank line keeps its columns (a continuation of what it follows),
      // anchors stay for what names them later, an empty value stays empty.
      {"    steps:\n        - run: x\n          with:\n              k: &v 1\n    env:\n", "    steps:\n        - run: x\n          with:\n              k: &v 1\n    env:"},
      {"a:\n- x\n-   k: 1\n    l: 2\n- - y\n", "a:\n- x\n-   k: 1\n    l: 2\n-\n  - y"},
      // Properties before a block collection: its entries, not its anchor or tag, give the column; an alias
      // writes its node again further in where the anchored column would not fit.
      // Found by fuzzing (each normalized twice the same): a tagged empty value, a complex key's "?" giving the
      // column, a tagged root sequence whose first item stands below its "-", a block scalar before a comment.
      {"a: !t\nb: &b {[k, l]}\n", "a: !t\nb: &b\n  ? - k\n    - l\n  :"},
      {" !t\n   - -\n", "   !t\n   -\n     -"},
      {"k: |\n  a\n# end", "k: |\n  a\n# end"},  // the comment after the block keeps its last line break
      // An alias writes a block again where an indented comment followed it: the comment starts its line.
      {"a: &x |\n  text\nb: *x\n    # deep\nc: 1\n", "a: &x |\n  text\nb: |\n  text\n# deep\nc: 1"},
      {"uu:\n  -\n   -k:\n", "uu:\n  -\n   -k:"},  // below its "-", a mapping one column in stays there
      {"? |\n  #\n", "\"#\\n\":"},  // a block scalar key is written again (an empty one too)
      {"? |\nk:\n", "\"\":\nk:"},
      {" !R:-?\na: 0\n", "!R:-?\na: 0"},  // a tag's last "?" is no key indicator
      {"k: |\n  a\n  b\xC2\x85...\n", "k: \"a\\nb\\n\"\n..."},  // NEL ends a line to the parser, not to decompress
      {"a: &m\n    k: 1\nb: !t\n    - x\n    -   y\nc:\n  d:\n      e: *m\n",
       "a: &m\n    k: 1\nb: !t\n    - x\n    - y\nc:\n  d:\n      e:\n        k: 1"},
      // A tag's "%25" reads as "%" and is written "%25" again (found by fuzzing: "%ed" read back as a byte).
      {"a: !Yg%25ed x\nb: !<tag:x,2024:%C3%A9> y\nc: !M%23%21a_1 z\n",
       "a: !Yg%25ed x\nb: !<tag:x,2024:%C3%A9> y\nc: !M%23%21a_1 z"},
      {"? " + key + "\n: v\nk: 1\n", "? " + key + "\n: v\nk: 1"},  // a simple key holds 1024 characters at most
      // As written: escapes and a tag count (found by fuzzing: a quoted key of 700 escapes written on one line).
      {"? \"" + [] { std::string t; for (int i = 0; i < 600; ++i) t += "\\t"; return t; }() + "\"\n: v\n",
       "? \"" + [] { std::string t; for (int i = 0; i < 600; ++i) t += "\\t"; return t; }() + "\"\n: v"},
      {"? !t " + key.substr(0, 1022) + "\n: v\n", "? !t " + key.substr(0, 1022) + "\n: v"},
      {"!t " + key.substr(0, 1021) + ": v\n", "!t " + key.substr(0, 1021) + ": v"},
  };
  for (const Case& c : cases) EXPECT_EQ(yp::normalize_yaml(c.in), c.out) << c.in.substr(0, 60);
}

TEST(YamlPluginDecompress, HeaderBlocksOnly) {
  de::DictionaryEngine engine;
  const std::string key = engine.manager->get_or_add_macro("description_of_service");
  const de::Dictionary dict = engine.manager->snapshot();
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$YAML|\n" + key + ": x\n", "description_of_service: x\n"},
      {"before\n$YAML|\n" + key + ": x\n\nafter " + key + "\n", "before\ndescription_of_service: x\n\nafter " + key + "\n"},
      {key + ": x\n", key + ": x\n"},
      {"x $YAML|\n" + key, "x $YAML|\n" + key},
      {"$YAML|\n$M999: x", "$M999: x"},
      // The header goes with its own line end: CRLF, or a lone CR (then one offered line holds many).
      {"$YAML|\r\n" + key + ": x\r\n\r\nafter " + key + "\r\n", "description_of_service: x\r\n\r\nafter " + key + "\r\n"},
      {"before\r$YAML|\r" + key + ": x\r\rafter " + key + "\r", "before\rdescription_of_service: x\r\rafter " + key + "\r"},
      {"$YAML|\r" + key + ": x\r\n" + key + ": y", "description_of_service: x\r\ndescription_of_service: y"},
      // Two slices of one long document, with no blank line between: the second header opens the next block.
      {"$YAML|\n" + key + ": x\n$YAML|\n" + key + ": y\n", "description_of_service: x\ndescription_of_service: y\n"},
  };
  yp::YamlPlugin plugin;
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.in;
  EXPECT_FALSE(plugin.decompress_needed("no header"));
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(1)),
            std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.normalize("a:   1\nb: [x,  y]\n"), "a: 1\nb:\n  - x\n  - y");
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
}

}  // namespace

namespace {

// A text the quick test rules out as a collection never reads as one: generated texts from the pieces that
// decide where a YAML document's first node ends (keys, indicators, comments, line breaks of every kind).
TEST(YamlPluginDetect, PlainScalarOpeningAgreesWithTheReader) {
  const std::vector<std::string> parts = {
      "a", "b1", "-", "--", "-x", " ", "  ", "\t", ":", ": ", ":x", ":\t", "#", " #", "\n", "\r", "\r\n",
      "\xC2\x85", "\xE2\x80\xA8", "'", "\"", "[", "]", "{", "}", ",", "?", "&a", "*a", "!t", "|", ">", "%",
      "---", "...", "<a x=\"1\">", "$", "(", ";", "=", "\\", "~", "/", "+", "^", "_", ".", "key: v\n",
      "- item\n", "\xEF\xBB\xBF", std::string(1, '\0')};
  std::mt19937 rng(20261216);
  size_t ruled_out = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    for (int k = 1 + static_cast<int>(rng() % 14); k > 0; --k) text += parts[rng() % parts.size()];
    if (!yp::opens_with_plain_scalar(text)) continue;
    ++ruled_out;
    const auto doc = yp::read_document(text);
    EXPECT_TRUE(!doc || doc->root().kind == yp::YamlNode::Kind::Scalar) << testing::PrintToString(text);
  }
  EXPECT_GT(ruled_out, 1000u);
}

}  // namespace
