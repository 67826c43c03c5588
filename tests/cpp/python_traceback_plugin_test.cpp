#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "core/plugin_config_loader/types.h"
#include "core/utils/regex.h"
#include "plugins/python_traceback_plugin/types.h"
#include "test_engines.h"

namespace pt = mossglint::plugins::python_traceback_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_engine::DictionaryEngine;
using mossglint::core::utils::Regex;

namespace {

const std::string HEADER = "Traceback (most recent call last):\n";

std::string frame(int line, const std::string& fn = "run", const std::string& file = "/srv/application/main.py") {
  return "  File \"" + file + "\", line " + std::to_string(line) + ", in " + fn + "\n    step_" +
         std::to_string(line) + "()\n";
}

std::string traceback(const std::string& exception_line, int frames = 2) {
  std::string s = HEADER;
  for (int i = 1; i <= frames; ++i) s += frame(i);
  return s + exception_line + "\n";
}

std::string fixture(const std::string& name) { return test_engines::read_fixture("python_traceback", name); }

std::string round_trip(const std::string& text, std::string* compressed = nullptr) {
  DictionaryEngine engine;
  std::string out = pt::compact_python_traceback(text, engine);
  if (compressed) *compressed = out;
  return pt::restore_python_markers(out, engine.manager->snapshot());
}

}  // namespace

TEST(PythonTracebackPlugin, Detection) {
  pt::PythonTracebackPlugin plugin;
  for (const char* yes : {"Traceback (most recent call last):\n", "x  File \"a.py\", line 3, in f\n"}) {
    auto d = plugin.detect(test_engines::slice_of(yes));
    EXPECT_TRUE(d.matched) << yes;
    EXPECT_EQ(d.confidence, 0.9f);
  }
  for (const char* no : {"", "Traceback (most recent call first)\n", "main.py line 3\n"})
    EXPECT_FALSE(plugin.detect(test_engines::slice_of(no)).matched) << no;
}

TEST(PythonTracebackPlugin, MarkersRoundTrip) {
  const std::string in = traceback("ValueError: bad input", 3);
  std::string compressed;
  EXPECT_EQ(round_trip(in, &compressed), in);
  EXPECT_TRUE(compressed.starts_with("$PY|TB\n$PY|FL|1|run|$P")) << compressed;
  EXPECT_NE(compressed.find("/main.py\n    step_1()\n"), std::string::npos) << compressed;
  EXPECT_TRUE(compressed.ends_with("$PY|EX|ValueError|bad input\n")) << compressed;
}

TEST(PythonTracebackPlugin, ExceptionTypes) {
  DictionaryEngine none{nullptr};
  DictionaryEngine engine;
  const std::string django = "django.core.exceptions.ImproperlyConfigured";
  const std::string pk = engine.add_package(django);
  struct Case {
    std::string type;
    const DictionaryEngine* dictionary;
    std::string marked;
  };
  const Case cases[] = {
      {"KeyError", &engine, "KeyError"},
      {"mypkg.ConfigError", &engine, "mypkg.ConfigError"},
      {django, &engine, pk},
      {django, &none, django},
      {"Oops", &engine, "Oops"},  // under five bytes: no token
  };
  for (const auto& c : cases) {
    std::string out = pt::compact_python_traceback(traceback(c.type + ": m", 3), *c.dictionary);
    EXPECT_TRUE(out.ends_with("$PY|EX|" + c.marked + "|m\n")) << c.type << "\n" << out;
  }
  EXPECT_EQ(pt::extract_exception_type("  mypkg.ConfigError : x"), "mypkg.ConfigError");
  EXPECT_FALSE(pt::extract_exception_type("Note: x"));
  EXPECT_FALSE(pt::extract_exception_type("ValueError"));
  // Mend: words that end in a name counted as an exception (Django logs "Internal Server Error: /boom/").
  EXPECT_FALSE(pt::extract_exception_type("Internal Server Error: /boom/"));
  EXPECT_FALSE(pt::extract_exception_type("E   AssertionError: x"));
  EXPECT_EQ(pt::extract_exception_type("  | ValueError: bad item"), "ValueError");
  EXPECT_EQ(pt::bare_exception_name("KeyboardInterrupt  "), "KeyboardInterrupt");
  EXPECT_FALSE(pt::bare_exception_name("    AssertionError"));  // a source line, not the exception line
  EXPECT_FALSE(pt::bare_exception_name("Build Error"));
  // Identifiers are Unicode: a name beyond ASCII is read as an ASCII one is.
  EXPECT_EQ(pt::extract_exception_type("ÉtatError: x"), "ÉtatError");
  EXPECT_EQ(pt::exception_fields("store.记录错误: disk full")->type, "store.记录错误");
  EXPECT_EQ(pt::exception_fields("app.शुल्कत्रुटि: x")->type, "app.शुल्कत्रुटि");  // vowel signs are marks
  EXPECT_FALSE(pt::exception_fields("store.记录—错误: x"));  // a dash is no identifier character
}

// The line ending a traceback names its exception by its place, whatever script or suffix the class has: a class
// the script itself defines is written without its module. Mend: only qualified names beyond ASCII and names ending
// in Error, Exception or Warning were counted ("1 exceptions: 1 ValueError" for a script's own "ОшибкаЗаписи").
TEST(PythonTracebackPlugin, ExceptionLineNamesItsClassByItsPlace) {
  struct Case {
    std::string tail;     // the lines after the first traceback's header
    std::string counted;  // the name counted for them, or empty
  };
  const std::string frames = frame(1) + frame(2);
  const Case cases[] = {
      {frames + "store.RecordError: disk full\n", "store.RecordError"},
      {frames + "store.ОшибкаЗаписи: disk full\n", "store.ОшибкаЗаписи"},
      {frames + "store.レコードエラー: disk full\n", "store.レコードエラー"},
      {frames + "store.记录错误: disk full\n", "store.记录错误"},
      {frames + "ОшибкаЗаписи: значение не является числом: 'zwölf-'\n", "ОшибкаЗаписи"},
      {frames + "レコードエラー: 値が数値ではありません: 'zwölf-'\n", "レコードエラー"},
      {frames + "记录错误: 值不是数字: 'zwölf-'\n", "记录错误"},
      {frames + "RecordFault: disk full\n", "RecordFault"},
      {frames + "ОшибкаЗаписи\n", "ОшибкаЗаписи"},  // raised without a message
      {frames + "2024-05-01 10:00:03,201 ERROR worker-2: lost\nОшибкаЗаписи: x\n", "ОшибкаЗаписи"},
      // A class starts with a letter that is not lower case; a line a frame follows was printed into the traceback.
      {frames + "store.ошибка: disk full\n", ""},
      {frames + "store._Private: disk full\n", ""},
      {frames + "ошибка: disk full\n", ""},
      {frame(1) + "Шаг: 2\n" + frame(2), ""},
      {"Шаг: 2\n", ""},  // no frame yet
  };
  for (const auto& c : cases) {
    const std::string in = HEADER + c.tail + traceback("ValueError: x");
    // Equal counts are listed by name, byte by byte.
    const std::string pair =
        c.counted < "ValueError" ? "1 " + c.counted + ", 1 ValueError" : "1 ValueError, 1 " + c.counted;
    const std::string summary = c.counted.empty() ? "[SUMMARY] 1 exceptions: 1 ValueError\n"
                                                  : "[SUMMARY] 2 exceptions: " + pair + "\n";
    const std::string out = pt::dedupe_similar_exceptions(in);
    EXPECT_TRUE(out.ends_with(summary)) << c.tail << "\n" << out;
  }
}

// A bare class name ends its traceback in every pass: the lines after it are the log's, not the traceback's.
// Mend: they stayed in it, so a deep traceback's fold dropped an indented log line as an omitted frame's source,
// and the marker pass rewrote a "name: text" log line as an exception marker.
TEST(PythonTracebackPlugin, BareClassNameEndsItsTraceback) {
  const std::string after = "    retry 2 of 3 scheduled\njobs: 4 left\n";
  std::string deep = HEADER;
  for (int i = 1; i <= 20; ++i) deep += frame(i);
  deep += "ОшибкаЗаписи\n" + after;
  const std::string folded = pt::truncate_deep_stack(deep);
  EXPECT_TRUE(folded.ends_with("[STACK] 20 frames (first 15 shown, 5 omitted)\nОшибкаЗаписи\n" + after)) << folded;

  const std::string shallow = traceback("ОшибкаЗаписи") + after;
  std::string compressed;
  EXPECT_EQ(round_trip(shallow, &compressed), shallow);
  EXPECT_TRUE(compressed.ends_with("\nОшибкаЗаписи\n" + after)) << compressed;
}

// python3 runs of one ledger import script (tests/fixtures/python_traceback/ledger_import_*.txt) with its identifiers
// in English, Russian, Japanese and Chinese: the script's own class, raised three times, is counted alike in all.
TEST(PythonTracebackPlugin, ScriptClassesInAnyLanguage) {
  for (const auto& [file, name] : {std::pair{"ledger_import_en.txt", "RecordError"},
                                   std::pair{"ledger_import_ru.txt", "ОшибкаЗаписи"},
                                   std::pair{"ledger_import_ja.txt", "レコードエラー"},
                                   std::pair{"ledger_import_zh.txt", "记录错误"}}) {
    const std::string in = fixture(file);
    ASSERT_FALSE(in.empty()) << file;
    std::string compressed;
    const std::string back = round_trip(in, &compressed);
    EXPECT_TRUE(back.ends_with("[SUMMARY] 5 exceptions: 3 " + std::string(name) + ", 2 ValueError\n")) << back;
    // The second is raised through the first's frames; the third from the script's top level is another failure.
    const std::string note = "[DUPLICATE] Similar " + std::string(name) + " #";
    EXPECT_NE(back.find(note + "2: "), std::string::npos) << file << "\n" << back;
    EXPECT_EQ(back.find(note + "3: "), std::string::npos) << file << "\n" << back;
    EXPECT_NE(back.find(", line 36, in <module>\n"), std::string::npos) << file << "\n" << back;
    // Every exception line comes back, as written or in its note.
    std::istringstream lines(in);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(name) || line.starts_with("ValueError"))
        EXPECT_NE(back.find(line + "\n"), std::string::npos) << file << ": " << line;
  }
}

// Mend: a logger's prefix before a header or frame used to be dropped with the line.
TEST(PythonTracebackPlugin, MarkersOnlyForWholeLines) {
  const std::string in = "2024-05-01 ERROR app: Traceback (most recent call last):\n" + frame(1) + frame(2) +
                         "  |   File \"/srv/app/x.py\", line 9, in g\n" + "ValueError: x\n";
  std::string compressed;
  EXPECT_EQ(round_trip(in, &compressed), in);
  EXPECT_TRUE(compressed.starts_with("2024-05-01 ERROR app: Traceback (most recent call last):\n$PY|FL|1|run|"))
      << compressed;
  EXPECT_NE(compressed.find("\n  |   File \"/srv/app/x.py\", line 9, in g\n"), std::string::npos) << compressed;
}

// A traceback in a docstring (a doctest) or in reST is indented: header and frames come back with their indent.
TEST(PythonTracebackPlugin, IndentedTracebacksKeepTheirIndent) {
  const std::string cases[] = {
      "    >>> read_stringnl(io.BytesIO(b\"\\n\"))\n    Traceback (most recent call last):\n    ...\n"
      "    ValueError: no string quotes around b''\n",
      "  Traceback (most recent call last):\n" "      File \"/srv/app/a.py\", line 3, in f\n        g()\n"
      "    KeyError: 'x'\n",
      "Traceback (most recent call last):  \n" + frame(1) + "ValueError: x\n",
  };
  for (const std::string& in : cases) EXPECT_EQ(round_trip(in), in) << in;
}

TEST(PythonTracebackPlugin, DeepStack) {
  std::string in = HEADER;
  for (int i = 1; i <= 20; ++i) in += frame(i);
  in += "RecursionError: too deep\n";
  std::string expected = HEADER;
  for (int i = 1; i <= 15; ++i) expected += frame(i);
  // Mend: the omitted frames' source lines used to stay behind without their frame lines.
  expected += "[STACK] 20 frames (first 15 shown, 5 omitted)\n";
  expected += "RecursionError: too deep\n";
  EXPECT_EQ(pt::truncate_deep_stack(in), expected);

  // Mend: N used to count every "  File " line of the text, not this traceback's frames.
  std::string stray;
  for (int i = 1; i <= 4; ++i) stray += frame(100 + i);
  EXPECT_EQ(pt::truncate_deep_stack(stray + in), stray + expected);
}

// Mend: a line another process printed between the frames ended the traceback, so the note counted only the
// frames before it ("17 frames") and the frames after it stayed; it now stays where it was and the note counts
// the whole traceback.
TEST(PythonTracebackPlugin, DeepStackWithLinePrintedBetweenFrames) {
  const std::string log = "2024-05-01 10:00:03,201 ERROR worker-2: database connection lost\n";
  const std::string note = "[STACK] 20 frames (first 15 shown, 5 omitted)\n";
  struct Case {
    const char* name;
    int after;  // the log line follows this frame
    std::string expected_tail;  // after the first 15 frames (and the log line when it stands among them)
  };
  const Case cases[] = {
      {"among the omitted frames", 17, note + log},
      {"among the shown frames", 3, note},
      {"after the last frame", 20, note + log},
  };
  for (const Case& c : cases) {
    std::string in = HEADER, expected = HEADER;
    for (int i = 1; i <= 20; ++i) {
      in += frame(i);
      if (i <= 15) expected += frame(i);
      if (i == c.after) in += log;
      if (i == c.after && i <= 15) expected += log;
    }
    in += "RecursionError: too deep\n";
    expected += c.expected_tail + "RecursionError: too deep\n";
    EXPECT_EQ(pt::truncate_deep_stack(in), expected) << c.name;
  }

  // Real output of a 20-frame KeyError with a worker's line printed after the 17th frame.
  const std::string real = fixture("deep_interleaved.txt");
  const std::string back = round_trip(real);
  EXPECT_NE(back.find("\n[STACK] 20 frames (first 15 shown, 5 omitted)\n"
                      "2024-05-01 10:00:03,201 ERROR worker-2: database connection lost\nKeyError: 18\n"),
            std::string::npos)
      << back;
  EXPECT_EQ(back.find("step_1(n + 1)"), std::string::npos) << back;  // an omitted frame's source line
}

TEST(PythonTracebackPlugin, ChainedExceptions) {
  const std::string during = "During handling of the above exception, another exception occurred:\n";
  struct Case {
    int lines;
    std::string note;
  };
  // Mend: the note said 2 however many lines it stood for.
  const Case cases[] = {{2, "[CHAINED] 1 exceptions (see details below)\n"},
                        {3, "[CHAINED] 2 exceptions (see details below)\n"},
                        {4, "[CHAINED] 3 exceptions (see details below)\n"}};
  for (const auto& c : cases) {
    std::string in = HEADER, expected = HEADER;
    for (int i = 0; i < c.lines; ++i) {
      in += during + "x" + std::to_string(i) + "\n";
      expected += (i == 0 ? during : i == 1 ? c.note : "") + "x" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(pt::compress_chained_exceptions(in), expected) << c.lines;
  }
}

TEST(PythonTracebackPlugin, SimilarExceptions) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string v1 = traceback("ValueError: one"), v2 = traceback("ValueError: two");
  const Case cases[] = {
      {"second of a type becomes a note", v1 + v2,
       v1 + "[DUPLICATE] Similar ValueError #2: ValueError: two\n[SUMMARY] 2 exceptions: 2 ValueError\n"},
      // Mend: a traceback was written only when the next header arrived, after the lines that followed it.
      {"input order kept", v1 + "after one\n" + traceback("KeyError: k") + "after two\n",
       v1 + "after one\n" + traceback("KeyError: k") + "after two\n" +
           "[SUMMARY] 2 exceptions: 1 KeyError, 1 ValueError\n"},
      // Mend: a bare name never typed its traceback, which swallowed the lines up to the next header and was
      // then dropped.
      {"bare exception name ends a traceback", traceback("AssertionError") + "log line\n" + v1 + v2 +
           traceback("KeyboardInterrupt"),
       traceback("AssertionError") + "log line\n" + v1 + "[DUPLICATE] Similar ValueError #2: ValueError: two\n" +
           traceback("KeyboardInterrupt") +
           "[SUMMARY] 4 exceptions: 2 ValueError, 1 AssertionError, 1 KeyboardInterrupt\n"},
      {"traceback without exception line kept", HEADER + frame(1) + v1,
       HEADER + frame(1) + v1 + "[SUMMARY] 1 exceptions: 1 ValueError\n"},
      // Mend: the note stood for every line up to the exception line, also lines that are not the traceback's.
      {"line printed into a repeated traceback kept",
       v1 + HEADER + frame(1) + "ERROR [worker-2] job 10 failed\n" + frame(2) + "ValueError: two\n",
       v1 + "ERROR [worker-2] job 10 failed\n[DUPLICATE] Similar ValueError #2: ValueError: two\n"
            "[SUMMARY] 2 exceptions: 2 ValueError\n"},
      // Mend: a member's type was named with the group's border ("| ValueError").
      {"exception group's own exception line kept",
       "  + Exception Group Traceback (most recent call last):\n  |   File \"g.py\", line 3, in f\n"
       "  |     raise ExceptionGroup(\"bad\", errors)\n  | ExceptionGroup: bad 'pear' (1 sub-exception)\n"
       "  +-+---------------- 1 ----------------\n    | ValueError: pear\n    +------------\n"
       "  + Exception Group Traceback (most recent call last):\n  |   File \"g.py\", line 3, in f\n"
       "  |     raise ExceptionGroup(\"bad\", errors)\n  | ExceptionGroup: bad 'plum' (1 sub-exception)\n"
       "  +-+---------------- 1 ----------------\n    | ValueError: plum\n    +------------\n",
       "  + Exception Group Traceback (most recent call last):\n  |   File \"g.py\", line 3, in f\n"
       "  |     raise ExceptionGroup(\"bad\", errors)\n  | ExceptionGroup: bad 'pear' (1 sub-exception)\n"
       "  +-+---------------- 1 ----------------\n    | ValueError: pear\n    +------------\n"
       "  | ExceptionGroup: bad 'plum' (1 sub-exception)\n"
       "[DUPLICATE] Similar ValueError #2:     | ValueError: plum\n    +------------\n"
       "[SUMMARY] 2 exceptions: 2 ValueError\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::dedupe_similar_exceptions(c.in), c.out) << c.name;
}

TEST(PythonTracebackPlugin, DecompressMarkers) {
  DictionaryEngine engine;
  std::string dir = engine.add_path_layered("/srv/application/main.py");
  std::string pk = engine.add_package("django.core.exceptions.ImproperlyConfigured");
  Dictionary dict = engine.manager->snapshot();
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"header", "$PY|TB\n", HEADER},
      {"frame, CRLF kept", "$PY|FL|12|run|" + dir + "\r\n", "  File \"/srv/application/main.py\", line 12, in run\r\n"},
      {"exception token, no final line feed added", "$PY|EX|" + pk + "|not set",
       "django.core.exceptions.ImproperlyConfigured: not set"},
      // Mend: a message or file holding "|" was cut at it.
      {"bar in the last field", "$PY|EX|ValueError|a|b\n$PY|FL|1|f|/x|y.py\n",
       "ValueError: a|b\n  File \"/x|y.py\", line 1, in f\n"},
      // Mend: lines with too few fields were deleted.
      {"too few fields left as they are", "$PY|FL|1|f\n$PY|EX|ValueError\n", "$PY|FL|1|f\n$PY|EX|ValueError\n"},
      {"header marker with more text left", "$PY|TB extra\n", "$PY|TB extra\n"},
      {"other lines untouched", "plain\r\n\n", "plain\r\n\n"},
      // Mend: markers that a lone "\r" ended stayed in the text.
      {"lone carriage returns end lines", "$PY|TB\r$PY|FL|12|run|" + dir + "\r    step()\r$PY|EX|ValueError|x\r\n",
       HEADER.substr(0, HEADER.size() - 1) +
           "\r  File \"/srv/application/main.py\", line 12, in run\r    step()\rValueError: x\r\n"},
  };
  pt::PythonTracebackPlugin plugin;
  for (const auto& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.name;
  EXPECT_FALSE(plugin.decompress_needed("no markers | here $P1"));
  EXPECT_TRUE(plugin.decompress_needed("x\n$PY|TB\n"));
}

TEST(PythonTracebackPlugin, ScannersAgreeWithPatterns) {
  static const Regex FRAME_RE(R"re(^  File "([^"]+)", line (\d+), in (.+))re");
  // Exception types are Python identifiers, so Unicode letters and digits: the regex wrapper's \w.
  static const Regex EXCEPTION_RE(R"(^([\w.]+): (.*)$)");
  const std::string pieces[] = {"  File \"", "\"", ", line ", ", in ", "1", "42", "a", ".", "_", ": ", ":", " ",
                                "x/y.py", "é", "|", "Error", "Ошибка", "记录", "\xE2\x80\x94"};
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::string s = i % 2 ? "  File \"" : "";
    for (int n = rng() % 8; n > 0; --n) s += pieces[rng() % std::size(pieces)];
    auto want = FRAME_RE.captures(s);
    auto got = pt::frame_fields(s);
    ASSERT_EQ(want.has_value(), got.has_value()) << s;
    if (want) {
      EXPECT_EQ(want->str(1), got->file) << s;
      EXPECT_EQ(want->str(2), got->line) << s;
      EXPECT_EQ(want->str(3), got->function) << s;
    }
    auto want_ex = EXCEPTION_RE.captures(s);
    auto got_ex = pt::exception_fields(s);
    ASSERT_EQ(want_ex.has_value(), got_ex.has_value()) << s;
    if (want_ex) {
      EXPECT_EQ(want_ex->str(1), got_ex->type) << s;
      EXPECT_EQ(want_ex->str(2), got_ex->message) << s;
    }
  }
}

TEST(PythonTracebackPlugin, RealTracebacks) {
  for (const char* name : {"chained.txt", "group.txt", "recursion.txt", "worker.txt", "group_logged.txt",
                           "workers_interleaved.txt", "deep_interleaved.txt"}) {
    const std::string in = fixture(name);
    ASSERT_FALSE(in.empty()) << name;
    std::string compressed;
    const std::string back = round_trip(in, &compressed);
    EXPECT_LE(compressed.size(), in.size()) << name;
    std::istringstream lines(in);
    for (std::string line; std::getline(lines, line);) {
      bool exception_line = pt::extract_exception_type(line) || pt::bare_exception_name(line);
      if (exception_line) {
        EXPECT_NE(back.find(line + "\n"), std::string::npos) << name << ": " << line;
      }
    }
  }
  EXPECT_NE(round_trip(fixture("recursion.txt")).find("[STACK] 60 frames (first 15 shown, 45 omitted)\n"),
            std::string::npos);
  // Repeated tracebacks fold, but not the lines inside them that are not theirs: a group's exception line, a
  // line another worker printed.
  for (const auto& [name, kept] : {std::pair{"group_logged.txt", "  | ExceptionGroup: invalid item 'pear' (1 sub-exception)\n"},
                                   std::pair{"workers_interleaved.txt",
                                             "2024-05-01 10:00:02,456 ERROR [ForkPoolWorker-2] job 10 failed: upstream "
                                             "timeout after 30s\n[DUPLICATE] Similar ValueError #2: "}}) {
    const std::string back = round_trip(fixture(name));
    EXPECT_NE(back.find("[DUPLICATE]"), std::string::npos) << name << "\n" << back;
    EXPECT_NE(back.find(kept), std::string::npos) << name << "\n" << back;
  }
}

// A chained traceback (raise ... from, then another exception while handling it) as Python prints it, its
// lines ended by lone "\r"s, all or some: each piece is a line to the folds, the census and the markers, and
// every "\r" stands where it stood. Mend: pieces joined by a lone "\r" read as one line, so markers stayed in
// the rebuilt text and the census read "2 exceptions: 1 ConfigError, 1 KeyError" (types glued to the
// lines before them, the last exception line not seen).
TEST(PythonTracebackPlugin, LoneCarriageReturnsEndLines) {
  const std::string lf = fixture("config_chain.txt");
  ASSERT_FALSE(lf.empty());
  const std::string summary = "[SUMMARY] 3 exceptions: 1 ConfigError, 1 KeyError, 1 RuntimeError\n";
  std::string cr = lf;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string mixed;  // every other line ended by a lone "\r"
  size_t n = 0;
  for (char c : lf) mixed += c == '\n' && n++ % 2 == 1 ? '\r' : c;
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"line feeds", lf, lf + summary},
      {"lone carriage returns only", cr, cr + "\n" + summary},  // (the pipeline gives the last line its end back)
      {"mixed", mixed, mixed + (mixed.ends_with('\r') ? "\n" : "") + summary},
  };
  for (const Case& c : cases) {
    std::string compressed;
    EXPECT_EQ(round_trip(c.in, &compressed), c.out) << c.name;
    EXPECT_EQ(compressed.find("File \""), std::string::npos) << c.name << ": " << compressed;  // every frame marked
    EXPECT_EQ(compressed.find("Traceback"), std::string::npos) << c.name;
    EXPECT_EQ(std::count(compressed.begin(), compressed.end(), '\r'), std::count(c.in.begin(), c.in.end(), '\r'))
        << c.name;
  }
  // A deep traceback folds its frames the same whatever ends its lines.
  const std::string deep = fixture("recursion.txt");
  std::string deep_cr = deep;
  std::replace(deep_cr.begin(), deep_cr.end(), '\n', '\r');
  auto as_cr = [](std::string s) {  // every line end a lone "\r" (notes end in "\n")
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i] == '\n' ? '\r' : s[i];
    return out;
  };
  const std::string back_lf = round_trip(deep);
  EXPECT_NE(back_lf.find("[STACK] 60 frames"), std::string::npos);
  EXPECT_EQ(as_cr(round_trip(deep_cr)), as_cr(back_lf));
}

TEST(PythonTracebackPlugin, PluginResultAndConfig) {
  test_engines::Engines e;
  pt::PythonTracebackPlugin plugin;
  const std::string in = traceback("ValueError: bad", 3);
  auto r = e.compress(plugin, in);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.plugin_name, "python_traceback");
  EXPECT_EQ(plugin.decompress(std::string(r.tokens[0].as_text()->str()), e.dictionary.manager->snapshot()), in);
  EXPECT_EQ(e.compress(plugin, "").tokens[0].as_text()->str(), "");
  const std::string short_one = "Traceback (most recent call last):";
  EXPECT_EQ(e.compress(plugin, short_one).tokens[0].as_text()->str(), "$PY|TB\n");
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(1)), "Invalid config");
}
