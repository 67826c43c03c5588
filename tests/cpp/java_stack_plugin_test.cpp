#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "plugins/java_stack_plugin/types.h"
#include "test_engines.h"

namespace js = mossglint::plugins::java_stack_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_engine::DictionaryEngine;

namespace {

const std::string HEADER = "Exception in thread \"main\" java.lang.IllegalStateException: boom\n";

std::string frames(const std::string& method, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "\tat com.example.app.Service." + method + "(Service.java:" + std::to_string(i) + ")\n";
  return s;
}

std::string fixture(const std::string& name) { return test_engines::read_fixture("java_stack", name); }

// compress then decompress through one call's dictionary.
std::string round_trip(const std::string& text, std::string* compressed = nullptr) {
  DictionaryEngine engine;
  std::string out = js::compact_java_stack(text, engine, nullptr);
  if (compressed) *compressed = out;
  return js::restore_java_markers(out, engine.manager->snapshot());
}

}  // namespace

TEST(JavaStackPlugin, Detection) {
  struct Case {
    const char* text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"at com.x.Y.m(Y.java:1)\n", true, 0.9f},
      {"\tat Foo.kt(Foo.kt:3)\n", true, 0.9f},
      {"Exception in thread \"main\" java.lang.Error\n\tat Main.main(Main.java:5)\n", true, 0.9f},
      {"Caused by: java.io.IOException: x\n", true, 0.95f},
      {"Exception in thread \"t\" oops\n", true, 0.95f},
      {"look at this.java file\n", false, 0.0f},
      {"", false, 0.0f},
  };
  js::JavaStackPlugin plugin;
  for (const auto& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

TEST(JavaStackPlugin, MarkersRoundTripByteForByte) {
  const std::string in = HEADER + frames("run", 1, 5) + "Caused by: java.io.IOException: disk full\n" +
                         frames("write", 4, 7) + "\t... 2 more\n";
  std::string compressed;
  EXPECT_EQ(round_trip(in, &compressed), in + "[SUMMARY] 2 exceptions: 1 IOException, 1 IllegalStateException\n");
  EXPECT_NE(compressed.find("$JEX|Exception in thread \"main\" |$PK"), std::string::npos) << compressed;
  EXPECT_NE(compressed.find(".IllegalStateException|: boom\n"), std::string::npos) << compressed;
  EXPECT_NE(compressed.find("$JST|$PK"), std::string::npos) << compressed;
  EXPECT_NE(compressed.find("|Service.run|(Service.java:1)\n"), std::string::npos) << compressed;
  EXPECT_NE(compressed.find("$JCB|$PK"), std::string::npos) << compressed;
}

TEST(JavaStackPlugin, MarkerShapes) {
  DictionaryEngine none{nullptr};
  struct Case {
    const char* name;
    std::string line;
    std::string marked;
  };
  const Case cases[] = {
      {"header", HEADER.substr(0, HEADER.size() - 1), "$JEX|Exception in thread \"main\" |java.lang.IllegalStateException|: boom"},
      {"class not qualifying is one token", "Exception in thread \"t\" java.lang.Foo",
       "$JEX|Exception in thread \"t\" |java.lang.Foo|"},
      {"non-java header unchanged", "Exception in thread \"t\" com.acme.BadThing: x",
       "Exception in thread \"t\" com.acme.BadThing: x"},
      {"frame", "\tat com.x.Y.m(Y.java:1)", "$JST|com.x|Y.m|(Y.java:1)"},
      // Mend: every frame came back with one tab, so a suppressed block's frames read as the trace's own.
      {"frame of a suppressed block keeps its tabs", "\t\tat com.x.Y.m(Y.java:1)", "$JST|\t\tcom.x|Y.m|(Y.java:1)"},
      {"frame indented by blanks keeps them", "  at com.x.Y.m(Y.java:1)", "$JST|  com.x|Y.m|(Y.java:1)"},
      {"frame without indent unchanged", "at com.x.Y.m(Y.java:1)", "at com.x.Y.m(Y.java:1)"},
      {"blank after at unchanged", "\tat  com.x.Y.m(Y.java:1)", "\tat  com.x.Y.m(Y.java:1)"},
      {"frame with one dot unchanged", "\tat Main.main(Main.java:5)", "\tat Main.main(Main.java:5)"},
      {"frame without parenthesis unchanged", "\tat com.x.Y.m", "\tat com.x.Y.m"},
      {"cause", "Caused by: java.io.IOException: x", "$JCB|java.io.IOException|: x"},
      {"cause of a suppressed exception kept", "\tCaused by: java.io.IOException: x",
       "\tCaused by: java.io.IOException: x"},
      {"cause without message", "Caused by: java.lang.Foo$Bar", "$JCB|java.lang.Foo$Bar|"},
      {"prefix holding a bar kept verbatim", "10:00 | main | Exception in thread \"m\" java.lang.Error: x",
       "10:00 | main | Exception in thread \"m\" java.lang.Error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(js::java_marker(c.line, none).value_or(c.line), c.marked) << c.name;
}

TEST(JavaStackPlugin, ClassNameEncoding) {
  DictionaryEngine engine;
  std::string lang = engine.add_package("java.lang");
  EXPECT_EQ(js::encode_exception_class_name("java.lang.IllegalStateException", engine), lang + ".IllegalStateException");
  EXPECT_EQ(js::encode_exception_class_name("java.lang.Error", engine), lang + ".Error");
  EXPECT_EQ(js::encode_exception_class_name("java.lang.Foo", engine), engine.add_package("java.lang.Foo"));
  EXPECT_EQ(js::encode_exception_class_name(".BadError", engine), "BadError");
  EXPECT_EQ(js::encode_exception_class_name("Oops", engine), "Oops");  // under five bytes: no token
}

TEST(JavaStackPlugin, DuplicateTraces) {
  const std::string trace = HEADER + frames("run", 1, 2) + "\n";
  const std::string out = js::dedupe_same_stack(trace + trace + trace + "done\n");
  // Mend: the blank line closing a block was dropped (with lone "\r" line ends, its "\r" with it).
  EXPECT_EQ(out, trace + "[DUPLICATE] Same exception occurred 3 times (first shown)\n\ndone\n");
  // Mend: the census counted the one header the fold left, not the three the input holds.
  EXPECT_EQ(round_trip(trace + trace + trace + "done\n"),
            out + "[SUMMARY] 3 exceptions: 3 IllegalStateException\n");
}

// Mend: a block used to be written only when the next header arrived, after the lines that followed it.
TEST(JavaStackPlugin, OutputKeepsInputOrder) {
  const std::string a = HEADER + frames("a", 1, 1);
  const std::string b = "Exception in thread \"w\" java.io.IOException: x\n" + frames("b", 1, 1);
  EXPECT_EQ(js::dedupe_same_stack(a + "\nbetween\n" + b + "\nafter\n"), a + "\nbetween\n" + b + "\nafter\n");
}

TEST(JavaStackPlugin, DeepStacks) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string cause = "Caused by: java.io.IOException: x\n";
  const Case cases[] = {
      {"25 frames", HEADER + frames("run", 1, 25),
       HEADER + frames("run", 1, 20) + "[STACK] 25 frames (first 20 shown, 5 omitted)\n"},
      {"20 frames untouched", HEADER + frames("run", 1, 20), HEADER + frames("run", 1, 20)},
      {"cause frames never cut", HEADER + frames("run", 1, 2) + cause + frames("io", 1, 30),
       HEADER + frames("run", 1, 2) + cause + frames("io", 1, 30)},
      // Mend: N used to count the frames of the whole text (here 22 + 30 + 23), not of this trace.
      {"each trace counts its own frames",
       HEADER + frames("run", 1, 22) + cause + frames("io", 1, 30) + HEADER + frames("run", 1, 23),
       HEADER + frames("run", 1, 20) + "[STACK] 22 frames (first 20 shown, 2 omitted)\n" + cause +
           frames("io", 1, 30) + HEADER + frames("run", 1, 20) + "[STACK] 23 frames (first 20 shown, 3 omitted)\n"},
      {"frames without header untouched", frames("run", 1, 30), frames("run", 1, 30)},
      // Mend: a caught trace printed after an uncaught one took the frames of the traces after it into its note.
      {"caught traces count their own frames",
       HEADER + frames("run", 1, 2) + "java.lang.IllegalStateException: deep\n" + frames("deep", 1, 25) +
           "java.lang.NullPointerException\n" + frames("name", 1, 2),
       HEADER + frames("run", 1, 2) + "java.lang.IllegalStateException: deep\n" + frames("deep", 1, 20) +
           "[STACK] 25 frames (first 20 shown, 5 omitted)\njava.lang.NullPointerException\n" + frames("name", 1, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(js::truncate_deep_stack(c.in), c.out) << c.name;
  // A real run: an uncaught worker exception, then three caught ones printed with printStackTrace.
  const std::string run = fixture("caught_after_uncaught.txt");
  const std::string back = round_trip(run);
  EXPECT_NE(back.find("[STACK] 27 frames (first 20 shown, 7 omitted)\njava.lang.NullPointerException"),
            std::string::npos) << back;
  for (const char* frame : {"Handlers.name(Handlers.java:9)", "Handlers.main(Handlers.java:24)",
                            "Handlers.add(Handlers.java:12)", "Handlers.main(Handlers.java:29)"})
    EXPECT_NE(back.find(frame), std::string::npos) << frame;
}

TEST(JavaStackPlugin, SuppressedBlocks) {
  auto block = [](int i) {
    return "\tSuppressed: java.lang.IllegalStateException: close " + std::to_string(i) + "\n" +
           "\t\tat com.example.app.Res.close(Res.java:" + std::to_string(i) + ")\n\t\t... 1 more\n";
  };
  const std::string top = HEADER + frames("run", 1, 1);
  const std::string kept1 = block(1);
  auto folded = [](int i) {
    return "\tSuppressed: java.lang.IllegalStateException: close " + std::to_string(i) + "\n\t\t... 1 more\n";
  };
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"one block kept whole", top + block(1), top + block(1)},
      // Mend: the note said 2 whatever the number; headers of folded blocks keep their messages.
      {"three blocks", top + block(1) + block(2) + block(3),
       top + kept1 + "[SUPPRESSED] 2 exceptions (details omitted)\n" + folded(2) + folded(3)},
      {"two blocks", top + block(1) + block(2),
       top + kept1 + "[SUPPRESSED] 1 exceptions (details omitted)\n" + folded(2)},
      // Mend: the blank line ending a folded block was dropped.
      {"blank line after a folded block stays", top + block(1) + block(2) + "\nnext\n",
       top + kept1 + "[SUPPRESSED] 1 exceptions (details omitted)\n" + folded(2) + "\nnext\n"},
      // Mend: the count never reset, so a later trace lost its first block.
      {"counted per trace", top + block(1) + block(2) + top + block(3),
       top + kept1 + "[SUPPRESSED] 1 exceptions (details omitted)\n" + folded(2) + top + block(3)},
      {"cause after the blocks keeps its frames",
       top + block(1) + block(2) + "Caused by: java.io.IOException: x\n" + frames("io", 1, 2),
       top + kept1 + "[SUPPRESSED] 1 exceptions (details omitted)\n" + folded(2) +
           "Caused by: java.io.IOException: x\n" + frames("io", 1, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(js::compress_suppressed_exceptions(c.in), c.out) << c.name;
}

// Mend: only "Exception in thread" headers naming a "java." class were counted, so a trace that logged one
// exception, with causes and suppressed ones, and then died of another read "1 exceptions".
TEST(JavaStackPlugin, ExceptionCensus) {
  struct Case {
    const char* name;
    std::string in;
    std::string summary;
  };
  const std::string frame = "\tat com.example.app.Service.run(Service.java:1)\n";
  const Case cases[] = {
      {"headers of any package, causes",
       HEADER + "Exception in thread \"a\" java.io.IOException: x\n" + HEADER +
           "Exception in thread \"b\" java.io.EOFException\n" + "Caused by: java.io.IOException: y\n" +
           "Exception in thread \"c\" com.acme.Oops: z\n",
       "[SUMMARY] 6 exceptions: 2 IOException, 2 IllegalStateException, 1 EOFException, 1 Oops\n"},
      {"logged throwable, suppressed and nested causes",
       "SEVERE: import failed\njava.io.IOException: bad line\n" + frame +
           "\tSuppressed: java.lang.IllegalStateException: closed\n\t" + frame +
           "\t\tCaused by: java.lang.ArithmeticException\n\t" + frame + "Caused by: com.acme.Oops$BadInput: x\n" +
           frame,
       "[SUMMARY] 4 exceptions: 1 ArithmeticException, 1 IOException, 1 IllegalStateException, 1 Oops$BadInput\n"},
      {"thread name holding a quote and a blank", "Exception in thread \"pool \" 1\" java.lang.Error: x\n" + frame,
       "[SUMMARY] 1 exceptions: 1 Error\n"},
      {"default package", "Exception in thread \"main\" BadStateException\n" + frame,
       "[SUMMARY] 1 exceptions: 1 BadStateException\n"},
      // Text that is no printed throwable is not counted.
      {"not throwables",
       "Exception in thread \"t\" oops\nCaused by: something went wrong\ncom.acme.Oops happened\n" + frame +
           "    com.acme.Oops: indented\n" + frame + "Caused by: v1.2: version\ncom.acme.Oops: no frame follows\n",
       ""},
      {"nothing", "plain\n", ""},
      // A JUnit 4 console report's failures, causes included, are the runner's: its count line states them. Past
      // the blank line that ends the last one, and in a numbered list that is no failure heading, throwables count.
      {"JUnit failures",
       "There were 2 failures:\n1) parses(com.acme.LedgerTest)\njava.lang.IllegalArgumentException: bad\n" + frame +
           "Caused by: java.lang.NumberFormatException: x\n" + frame + "\t... 34 more\n" +
           "2) com.acme.LedgerTest\norg.junit.ComparisonFailure: expected:<[a]> but was:<[b]>\n" + frame + "\n" +
           "FAILURES!!!\nTests run: 4,  Failures: 2\njava.io.IOException: after the report\n" + frame +
           "1) step one\njava.io.EOFException: listed\n" + frame,
       "[SUMMARY] 2 exceptions: 1 EOFException, 1 IOException\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(js::extract_exception_summary(c.in), c.in + c.summary) << c.name;
}

TEST(JavaStackPlugin, DecompressMarkers) {
  DictionaryEngine engine;
  std::string pk = engine.add_package("java.lang");
  std::string app = engine.add_package("com.example.app");
  Dictionary dict = engine.manager->snapshot();
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"header", "$JEX|Exception in thread \"main\" |" + pk + ".IllegalStateException|: boom\n",
       "Exception in thread \"main\" java.lang.IllegalStateException: boom\n"},
      {"frame, CRLF kept", "$JST|" + app + "|Svc.run|(Svc.java:3)\r\n", "\tat com.example.app.Svc.run(Svc.java:3)\r\n"},
      {"frame with its own indent", "$JST|\t\t" + app + "|Svc.run|(Svc.java:3)\n$JST|    " + app + "|Svc.go|(Svc.java:4)\n",
       "\t\tat com.example.app.Svc.run(Svc.java:3)\n    at com.example.app.Svc.go(Svc.java:4)\n"},
      // Mend: markers that a lone "\r" ended were left in the text after the first one.
      {"lone carriage returns end lines",
       "$JCB|" + pk + ".Error|: x\r$JST|" + app + "|Svc.run|(Svc.java:3)\rplain\r$JST|\t\t" + app + "|Svc.go|(Svc.java:4)\r",
       "Caused by: java.lang.Error: x\r\tat com.example.app.Svc.run(Svc.java:3)\rplain\r\t\tat com.example.app.Svc.go(Svc.java:4)\r"},
      {"cause, no final line feed added", "$JCB|" + pk + ".Error|: x", "Caused by: java.lang.Error: x"},
      // Mend: the message was cut at its first "|".
      {"message holding a bar", "$JEX|p |" + pk + ".IllegalStateException|: a|b\n",
       "p java.lang.IllegalStateException: a|b\n"},
      {"too few fields left as it is", "$JEX|only|two\n$JST|x|y\n$JCB|z\n", "$JEX|only|two\n$JST|x|y\n$JCB|z\n"},
      {"other lines untouched", "plain\r\n\n  $JEX| not at start\n", "plain\r\n\n  $JEX| not at start\n"},
  };
  js::JavaStackPlugin plugin;
  for (const auto& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.name;
  EXPECT_FALSE(plugin.decompress_needed("plain text with $P1 and |bars|"));
  EXPECT_TRUE(plugin.decompress_needed("x\n$JST|a|b|c\n"));
}

TEST(JavaStackPlugin, RealTracesKeepEveryExceptionLine) {
  for (const char* name : {"nested.txt", "suppressed.txt", "mixed.txt", "deep.txt"}) {
    const std::string in = fixture(name);
    ASSERT_FALSE(in.empty()) << name;
    std::string compressed;
    const std::string back = round_trip(in, &compressed);
    EXPECT_LE(compressed.size(), in.size()) << name;
    std::istringstream lines(in);
    for (std::string line; std::getline(lines, line);) {
      bool exception_line = line.find("Exception") != std::string::npos || line.find("Error") != std::string::npos;
      if (exception_line) {
        EXPECT_NE(back.find(line), std::string::npos) << name << ": " << line;
      }
    }
  }
  EXPECT_NE(round_trip(fixture("deep.txt")).find("[STACK] 1024 frames (first 20 shown, 1004 omitted)\n"),
            std::string::npos);
}

// The markers give back exactly the lines the folding passes keep, each with its indent: a suppressed block's
// frames, and the frames of a suppressed exception's own suppressed block, stay nested.
TEST(JavaStackPlugin, MarkersGiveBackWhatTheFoldsKeep) {
  // (nested.txt is too short for its markers to pay for the census: it comes back as written.)
  for (const char* name :
       {"try_with_resources.txt", "suppressed.txt", "mixed.txt", "deep.txt", "logged_then_died.txt"}) {
    const std::string in = fixture(name);
    ASSERT_FALSE(in.empty()) << name;
    // The census counts the input, before the folds.
    const std::string census = js::extract_exception_summary(in).substr(in.size());
    const std::string folded =
        js::compress_suppressed_exceptions(js::truncate_deep_stack(js::dedupe_same_stack(in))) + census;
    std::string compressed;
    EXPECT_EQ(round_trip(in, &compressed), folded) << name;
    EXPECT_EQ(compressed.find("\tat "), std::string::npos) << name;  // every frame became a marker
  }
  const std::string back = round_trip(fixture("try_with_resources.txt"));
  EXPECT_NE(back.find("\n\t\tat com.example.shop.Checkout$Connection.close(Checkout.java:27)\n"), std::string::npos);
  EXPECT_NE(back.find("\n\t\tat com.example.shop.Checkout$Connection.flush(Checkout.java:31)\n"), std::string::npos);
}

// A lone "\r" ends a line for the markers as "\n" does: each line between them gets its own marker, and every
// "\r" comes back where it was.
TEST(JavaStackPlugin, LoneCarriageReturnsEndMarkerLines) {
  const std::string summary = "[SUMMARY] 3 exceptions: 2 IOException, 1 IllegalStateException\n";
  const std::string lf = HEADER + frames("run", 1, 6) + "Caused by: java.io.IOException: disk full\n" +
                         "\tSuppressed: java.io.IOException: close\n\t\tat com.example.app.Res.close(Res.java:9)\n";
  std::string cr = lf;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string mixed = lf;  // (CRLF becomes "\n" here: the pipeline gives each line its own end back)
  mixed.replace(mixed.find('\n'), 1, "\r");
  mixed.replace(mixed.find("\n\tSuppressed"), 1, "\r");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"line feeds", lf, lf + summary},
      {"lone carriage returns only", cr, cr + "\n" + summary},
      {"mixed", mixed, mixed + summary},
  };
  for (const Case& c : cases) {
    std::string compressed;
    EXPECT_EQ(round_trip(c.in, &compressed), c.out) << c.name;
    EXPECT_EQ(compressed.find("at com."), std::string::npos) << c.name << ": " << compressed;
    EXPECT_EQ(std::count(compressed.begin(), compressed.end(), '\r'), std::count(c.in.begin(), c.in.end(), '\r'))
        << c.name;
  }
}

// A program that logs an exception (with a cause and a suppressed one) and then dies of another, as the JVM
// prints it, its lines ended by lone "\r"s: the folds and the census see each piece as a line, and the census
// counts all five exceptions. Mend: a deep trace whose lines a lone "\r" ended was never cut.
TEST(JavaStackPlugin, RealTraceWithLoneCarriageReturns) {
  const std::string lf = fixture("logged_then_died.txt");
  ASSERT_FALSE(lf.empty());
  const std::string summary =
      "[SUMMARY] 5 exceptions: 2 NumberFormatException, 1 IOException, 1 IllegalArgumentException, "
      "1 IllegalStateException\n";
  std::string cr = lf;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string compressed;
  EXPECT_EQ(round_trip(lf, &compressed), lf + summary);
  EXPECT_EQ(round_trip(cr, &compressed), cr + "\n" + summary);
  EXPECT_EQ(compressed.find("\tat "), std::string::npos) << compressed;
  EXPECT_EQ(std::count(compressed.begin(), compressed.end(), '\r'), std::count(cr.begin(), cr.end(), '\r'));

  std::string deep = fixture("deep.txt");
  std::replace(deep.begin(), deep.end(), '\n', '\r');
  EXPECT_NE(round_trip(deep).find("[STACK] 1024 frames (first 20 shown, 1004 omitted)\n"), std::string::npos);
}

TEST(JavaStackPlugin, PluginResultAndConfig) {
  test_engines::Engines e;
  js::JavaStackPlugin plugin;
  const std::string in = HEADER + frames("run", 1, 3);
  auto r = e.compress(plugin, in);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.plugin_name, "java_stack");
  EXPECT_FALSE(r.metadata);
  EXPECT_EQ(plugin.decompress(std::string(r.tokens[0].as_text()->str()), e.dictionary.manager->snapshot()), in);

  const std::string tiny = "Exception in thread \"t\" oops\n";  // nothing to shorten: the slice comes back
  auto same = e.compress(plugin, tiny);
  EXPECT_EQ(same.tokens[0].as_text()->str(), tiny);

  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(js::JavaStackConfig{true})));
  EXPECT_TRUE(plugin.config().enabled);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)), "Invalid config type");
  EXPECT_TRUE(plugin.config().enabled);
}

TEST(JavaStackPlugin, TimestampsConvertedBeforeMarkers) {
  test_engines::Engines e;
  js::JavaStackPlugin plugin;
  const std::string in = "[2024-05-01T10:00:00Z] " + HEADER + "[2024-05-01T10:00:01Z] done with the job\n" +
                         frames("run", 1, 3);
  std::string out(e.compress_with_context(plugin, in).tokens[0].as_text()->str());
  EXPECT_TRUE(out.starts_with("$JEX|[T+0ms] Exception in thread \"main\" |")) << out;
  EXPECT_NE(out.find("\n[T+1000ms] done with the job\n"), std::string::npos) << out;
}
