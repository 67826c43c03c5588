#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "plugins/shell_session_plugin/masking.h"
#include "plugins/shell_session_plugin/parser.h"
#include "plugins/shell_session_plugin/types.h"

#include "test_engines.h"

namespace ss = mossglint::plugins::shell_session_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace dm = mossglint::core::dictionary_manager;
using mossglint::core::text_slicer::Slice;
using ss::CommandType;
using ss::parser::compress_shell_session_blocks;
using Blocks = std::vector<std::string>;

namespace {

using test_engines::slice_of;

std::string repeat_line(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

TEST(ShellSessionParser, CommandTypes) {
  struct Case {
    const char* command;
    CommandType type;
  } cases[] = {
      {"FOO=1 BAR=2 ls -la", CommandType::Listing},
      {"LS", CommandType::Listing},
      {"  dir /w  ", CommandType::Listing},
      {"Get-Process", CommandType::ProcessList},
      {"FOO=1", CommandType::Other},
      {"sudo ls", CommandType::Other},
      {"-x=1 ls", CommandType::Other},  // an option, not an assignment
      {"export A=b", CommandType::Environment},
      {"env", CommandType::Environment},
      {"robocopy a b /E", CommandType::Robocopy},
      {"wget http://x", CommandType::Download},
      {"tar -xvf a.tar", CommandType::Archive},
      {"unzip a.zip", CommandType::Archive},
      {"du -sh .", CommandType::DiskUsage},
      {"xcopy a b", CommandType::Xcopy},
      {"tree", CommandType::Tree},
      {"top", CommandType::Top},
      {"find . -name x", CommandType::Find},
      {"", CommandType::Other},
      {"ls\u00e9", CommandType::Other},
      {"UNZ\u0130P a.zip", CommandType::Archive},  // a capital beyond ASCII that lowers to an ASCII letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(ss::parser::parse_command_type(c.command)), static_cast<int>(c.type)) << c.command;
}

// The marks are found where they stand at the text's edges too, and a byte of one alone is no mark.
TEST(ShellSessionParser, PromptMarks) {
  const std::pair<std::string_view, bool> cases[] = {
      {"~$", true},         {"x $ ls", true},   {"#", false},       {"a # b", true},  {"a >", false},
      {"> quote", true},    {"$", false},       {"$x", false},      {"C:\\", true},   {":\\ C\\", false},
      {"PS C:", true},      {"PS", false},      {"a\n~$b", true},  {"P S ", false},  {"", false},
  };
  for (const auto& [text, marked] : cases) EXPECT_EQ(ss::parser::has_prompt_mark(text), marked) << text;
}

TEST(ShellSessionParser, BlocksAndPrompts) {
  struct Case {
    const char* name;
    std::string text;
    Blocks blocks;
  } cases[] = {
      {"empty text", "", {}},
      {"no prompt keeps everything in one block", "hello\n   spaced   out\n  $ ls\n> quote\n# comment\n",
       {"hello\n   spaced   out\n  $ ls\n> quote\n# comment\n"}},
      {"every strict prompt form opens a block", "hello\n$ ls\n[dev@box app]$ make\n\xe2\x9d\xaf ls\n",
       {"hello\n", "$ ls\n", "[dev@box app]$ make\n", "\xe2\x9d\xaf ls\n"}},
      {"preamble, then one block per command",
       "Last login: today\nuser@host:~/src$ make\nok\nPS C:\\work> dir\nC:\\work>echo hi\nhi",
       {"Last login: today\n", "user@host:~/src$ make\nok\n", "PS C:\\work> dir\n", "C:\\work>echo hi\nhi"}},
      // bash -x writes a blank after its "+" marks: a diff's "+added" line is output.
      {"trace lines are prompts", "+ make all\nbuilt\n+added\n++ ls\n", {"+ make all\nbuilt\n+added\n", "++ ls\n"}},
      {"a command's continuation and heredoc lines are its own",
       "$ cat > a.md <<'EOF'\n$ make\nEOF\n$ env \\\n  | sort\nAUTH=x\n",
       {"$ cat > a.md <<'EOF'\n$ make\nEOF\n", "$ env \\\n  | sort\nAUTH=[REDACTED]\n"}},
      {"three empty prompts fold into the previous block",
       "user@host:~$ echo hi\nhi\nuser@host:~$\nuser@host:~$\nuser@host:~$\nuser@host:~$ ls\nx\n",
       {"user@host:~$ echo hi\nhi\nuser@host:~$ [3 empty prompts skipped]\n", "user@host:~$ ls\nx\n"}},
      {"a single empty prompt is written back with a line feed", "user@host:~$ ls\nx\nuser@host:~$",
       {"user@host:~$ ls\nx\nuser@host:~$\n"}},
      {"empty prompts at the end", "user@host:~$ ls\nuser@host:~$ \nuser@host:~$",
       {"user@host:~$ ls\nuser@host:~$ [2 empty prompts skipped]\n"}},
      {"only empty prompts", "a@b:~$\na@b:~$\n", {"a@b:~$ [2 empty prompts skipped]\n"}},
      {"CRLF becomes LF", "user@host:~$ echo\r\nx\r\ny", {"user@host:~$ echo\nx\ny"}},
      {"escape sequences do not hide a prompt", "\x1b[32muser@host\x1b[0m:~$ ls -l\n",
       {"\x1b[32muser@host\x1b[0m:~$ ls -l\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_shell_session_blocks(c.text), c.blocks) << c.name;
}

TEST(ShellSessionParser, OutputTreatmentByCommand) {
  const std::string robocopy_line = "  100%   New File   1024   a.txt\n";
  const std::string meter_row = "100  1024  100  1024    0     0   5120      0 --:--:-- --:--:-- --:--:--  5120\n";
  struct Case {
    const char* name;
    std::string text;
    std::string block;
  } cases[] = {
      {"a listing keeps its columns",
       "u@h:~$ ls -l\n-rw-r--r--   1 user  staff   220 Jan  1 10:00 a.txt\n",
       "u@h:~$ ls -l\n-rw-r--r--   1 user  staff   220 Jan  1 10:00 a.txt\n"},
      {"disk usage keeps its columns", "u@h:~$ du -sh *\n4.0K\ta.txt\n12M  \tlib\n",
       "u@h:~$ du -sh *\n4.0K\ta.txt\n12M  \tlib\n"},
      {"process list compacted", "u@h:~$ ps\n  PID TTY          TIME CMD\n",
       "u@h:~$ ps\n PID TTY TIME CMD\n"},
      {"other commands keep their blanks", "u@h:~$ cat f\na    b\n", "u@h:~$ cat f\na    b\n"},
      {"robocopy progress counted before the summary",
       "u@h:~$ robocopy a b\n" + repeat_line(robocopy_line, 500) + "   Files :   500   500\n",
       "u@h:~$ robocopy a b\n  [... skipped 500 file lines ...]\n   Files :   500   500\n"},
      {"download meter rows counted up to the end of the block",
       "u@h:~$ curl -O http://x/f\n  % Total    % Received\n" + meter_row + meter_row,
       "u@h:~$ curl -O http://x/f\n  % Total    % Received\n  [... compressed 2 progress bar updates ...]\n"},
      {"archive entries counted; an indented prefix is kept",
       "u@h:~$ tar -xvf a.tar\nx dir/a\ndir/b\ninflating: a.txt\n  inflating: b.txt\ndone\n",
       "u@h:~$ tar -xvf a.tar\n  [... extracted 3 files ...]\n  inflating: b.txt\ndone\n"},
      {"directory summary dropped outside listings, volume lines everywhere",
       "u@h:~$ make x\n Volume in drive C is OS\n Volume Serial Number is 1\n   3 File(s)   1,024 bytes\nend\n",
       "u@h:~$ make x\nend\n"},
      {"a printed file keeps every line",
       "u@h:~$ cat x\n Volume in drive C is OS\n   3 File(s)   1,024 bytes\nend\n",
       "u@h:~$ cat x\n Volume in drive C is OS\n   3 File(s)   1,024 bytes\nend\n"},
      {"a directory listing keeps its summary", "C:\\w>dir\n Volume in drive C is OS\n   3 File(s)   1,024 bytes\n",
       "C:\\w>dir\n Volume in drive C is OS\n   3 File(s)   1,024 bytes\n"},
  };
  for (const auto& c : cases) {
    Blocks blocks = compress_shell_session_blocks(c.text);
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(blocks[0], c.block) << c.name;
  }

  // Counters are flushed into the block they belong to before the next prompt opens a new one.
  EXPECT_EQ(compress_shell_session_blocks("u@h:~$ curl x\n" + meter_row + "u@h:~$ ls\n"),
            (Blocks{"u@h:~$ curl x\n  [... compressed 1 progress bar updates ...]\n", "u@h:~$ ls\n"}));
}

TEST(ShellSessionParser, SecretMasking) {
  struct Case {
    std::string line;
    std::string written;
  } cases[] = {
      {"API_TOKEN=abcdefghijkl", "API_TOKEN=abcd[REDACTED]"},      // 12 characters keep a prefix
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED]"},           // short secrets are masked whole
      {"AUTH_MODE=x", "AUTH_MODE=[REDACTED]"},                     // a one-character value too
      {"SECRET_KEY=abcdefghijk", "SECRET_KEY=[REDACTED]"},         // 11 characters
      {"API_KEY=", ""},                                            // empty value kept
      {"PATH=/usr/local/bin:/usr/bin:/bin:/sbin", "PATH=/usr/local/bin:/usr/bin:/bin:/sbin"},
      {"GREETING=short enough", "GREETING=short enough"},
      // Under an ordinary name only one opaque token is masked, never a long value that is none.
      {"WEBHOOK_ID=Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dF", "WEBHOOK_ID=Xk29[REDACTED]"},
      {"GREETING=" + std::string(40, 'h'), "GREETING=" + std::string(40, 'h')},
      {"JAVA_OPTS=-Xmx2048m -Xms512m -XX:+UseG1GC -Dfile.encoding=UTF-8", ""},
      {"GOFLAGS=-mod=mod -trimpath -buildvcs=false", ""},
      {"DOCKER_HOST=tcp://docker.build.example.com:2376", ""},
      {"MANPATH=/usr/local/share/man:/usr/share/man:/opt/tools/share/man", ""},
      {"LS_COLORS=rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35", ""},
      {"INSTALL_DIR=build/release/x86_64-linux-gnu/lib/pkgconfig", ""},
      {"GIT_COMMIT=3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39", ""},  // a digest: no upper case
      {"LOG4J_CONTEXT_SELECTOR=org.apache.logging.log4j.core.async.AsyncLoggerContextSelector", ""},  // words
      {"RUNNER=GitHub-Actions-Runner-2.316.1-Linux-X64", ""},
      // A URL's password, and only that, under any name.
      {"DATABASE_URL=postgres://app:Wq9tZ2xLm4@db.internal:5432/payments",
       "DATABASE_URL=postgres://app:[REDACTED]@db.internal:5432/payments"},
      {"MIRRORS=https://a:x@m1/p,https://m2/q,https://b:y@m3", "MIRRORS=https://a:[REDACTED]@m1/p,https://m2/q,https://b:[REDACTED]@m3"},
      {"REPO_URL=https://git@github.com/org/repo.git", ""},
      // A password may hold a raw "#" or "?": the user part ends at the last "@" before the path.
      {"DATABASE_URL=postgres://app:Xy7#kq9Lm2@db:5432/app", "DATABASE_URL=postgres://app:[REDACTED]@db:5432/app"},
      {"REDIS_URL=redis://:Qv4?tz8Rw1Lp@cache:6379/0", "REDIS_URL=redis://:[REDACTED]@cache:6379/0"},
      {"AMQP_URL=amqp://svc:Lm3#Pq?9xTa@mq.internal:5672/%2f", "AMQP_URL=amqp://svc:[REDACTED]@mq.internal:5672/%2f"},
      {"DSN=postgres://app:Wq9tZ2@db?sslmode=require&to=a@b", "DSN=postgres://app:[REDACTED]@db?sslmode=require&to=a@b"},
      {"HEALTH_URL=http://localhost:8080/healthz?probe=1#top", ""},
      {"SEARCH_URL=https://search.example.com?q=a:b@c#x", ""},  // a query, not a user part
      {"DOCS_URL=https://docs.example.com#user:x@y", ""},
      {"SERVER_PEM=-----BEGIN PRIVATE KEY-----", "SERVER_PEM=----[REDACTED]"},
      // A password looks like a path at times; a name for a file, directory or socket holds one.
      {"DB_PASSWORD=/Tr0ub4dor&3xQ", "DB_PASSWORD=/Tr0[REDACTED]"},
      {"PGPASSFILE=/home/dev/.pgpass", ""},
      {"SSL_CERT_DIR=/etc/ssl", ""},
      {"SSH_AUTH_SOCK=/tmp/ssh-XXXXk3/agent.812", ""},
      // Ordinary words holding a secret word.
      {"GIT_ASKPASS=/usr/lib/git-core/git-gui--askpass", ""},
      {"GIT_AUTHOR_NAME=Jane Doe", ""},
      {"MAX_PASSES=3", ""},
      {"HTTP_AUTHORIZATION=Bearer abc", "HTTP_AUTHORIZATION=[REDACTED]"},
      // Names with dots and dashes (kubectl exec shows ConfigMap keys so), quotes and declare's flags.
      {"spring.datasource.password=Wq9tZ2xLm4pR", "spring.datasource.password=Wq9t[REDACTED]"},
      {"my-app-secret=9f8e7d6c5b4a3f2e", "my-app-secret=9f8e[REDACTED]"},
      {"API_TOKEN='Zq8xK2mP9vL4nR7tW1yB6cD3'", "API_TOKEN='Zq8x[REDACTED]'"},
      {"DB_PASSWORD=\"\"", ""},
      {"declare -rx API_TOKEN=\"Zq8xK2mP9vL4nR7tW1yB6cD3\"", "declare -rx API_TOKEN=\"Zq8x[REDACTED]\""},
      {"declare -x TLS_KEY=$'-----BEGIN PRIVATE KEY-----\\nMIIB\\n-----END PRIVATE KEY-----'",
       "declare -x TLS_KEY=$'----[REDACTED]'"},
      {"typeset -x AUTH=x", "typeset -x AUTH=[REDACTED]"},
      {"CERT_FILE=/etc/ssl/certs/ca-certificates.crt", "CERT_FILE=/etc/ssl/certs/ca-certificates.crt"},
      {"TOKEN_FILE=/run/secrets/token/value/file", "TOKEN_FILE=/run[REDACTED]"},  // "token" beats the path look
      {"LIBS=C:\\Program Files\\Common\\lib;C:\\x\\y\\z", "LIBS=C:\\Program Files\\Common\\lib;C:\\x\\y\\z"},
      {"TOKEN=\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "TOKEN=[REDACTED]"},  // 7 characters, 14 bytes
      {"TOKEN=" + repeat_line("\u00e9", 12), "TOKEN=\u00e9\u00e9\u00e9\u00e9[REDACTED]"},
      {"\x1b[1mAPI_TOKEN\x1b[0m=abcdefghijkl", "API_TOKEN=abcd[REDACTED]"},
      {"not an assignment", "not an assignment"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"env", "set", "export"}) {
      std::string prompt = std::string("u@h:~$ ") + command + "\n";
      const std::string& written = c.written.empty() ? c.line : c.written;  // "" keeps the line
      Blocks blocks = compress_shell_session_blocks(prompt + c.line + "\n");
      ASSERT_EQ(blocks.size(), 1u) << c.line;
      EXPECT_EQ(blocks[0], prompt + written + "\n") << c.line;
      // The roads mask the same, and masking a masked text changes nothing.
      const std::string masked = ss::masking::mask_secrets(prompt + c.line + "\n").value_or(prompt + c.line + "\n");
      EXPECT_EQ(masked, prompt + written + "\n") << c.line;
      EXPECT_EQ(ss::masking::mask_secrets(masked).value_or(masked), masked) << c.line;
    }
  }
  // Outside environment listings, assignments are ordinary output.
  EXPECT_EQ(compress_shell_session_blocks("u@h:~$ cat .env\nDB_PASSWORD=hunter2\n"),
            Blocks{"u@h:~$ cat .env\nDB_PASSWORD=hunter2\n"});
  EXPECT_EQ(compress_shell_session_blocks("u@h:~$ export CC=gcc && make\nMAX_PASSES=3\nAUTH=x\n"),
            Blocks{"u@h:~$ export CC=gcc && make\nMAX_PASSES=3\nAUTH=x\n"});
  // A key's body line that begins with "+" is no trace prompt; a traced filter keeps the listing open.
  EXPECT_EQ(compress_shell_session_blocks("u@h:~$ env\nTLS_KEY=-----BEGIN PRIVATE KEY-----\n+LQml==\n"
                                          "-----END PRIVATE KEY-----\nHOME=/\n"),
            Blocks{"u@h:~$ env\nTLS_KEY=----[REDACTED]\n[REDACTED]\n[REDACTED]\nHOME=/\n"});
  EXPECT_EQ(compress_shell_session_blocks("+ set\n+ grep API\nAPI_TOKEN=abcdefghijkl\n"),
            (Blocks{"+ set\n", "+ grep API\nAPI_TOKEN=abcd[REDACTED]\n"}));
}

// A process list's columns are padding; its command column is not: the indentation of a tree and the blanks
// inside a command's arguments are what ps printed.
TEST(ShellSessionParser, ProcessListsKeepTheirCommandColumn) {
  const std::string ejh =
      "  PID  PGID   SID TTY          TIME CMD\n"
      "    1     1     1 ?        00:00:00 init\n"
      "    8     8     8 ?        00:00:00   sshd\n"
      "   12    12    12 pts/0    00:00:00     bash\n";
  const std::string ejh_compacted =
      " PID PGID SID TTY TIME CMD\n"
      " 1 1 1 ? 00:00:00 init\n"
      " 8 8 8 ? 00:00:00   sshd\n"
      " 12 12 12 pts/0 00:00:00     bash\n";
  struct Case {
    const char* name;
    std::string text;
    std::string block;
  } cases[] = {
      {"a tree keeps its indentation", "u@h:~$ ps -ejH\n" + ejh, "u@h:~$ ps -ejH\n" + ejh_compacted},
      {"behind a bare $", "$ ps -ejH\n" + ejh, "$ ps -ejH\n" + ejh_compacted},
      {"a forest and the blanks of a command's arguments",
       "u@h:~$ ps -ef --forest\n"
       "UID          PID    PPID  C STIME TTY          TIME CMD\n"
       "root       27677       1  0 04:29 ?        00:00:00 nginx: master process nginx -g 'a  b'\n"
       "www-data   27679   27677  0 04:29 ?        00:00:00  \\_ nginx: worker process\n",
       "u@h:~$ ps -ef --forest\n"
       "UID PID PPID C STIME TTY TIME CMD\n"
       "root 27677 1 0 04:29 ? 00:00:00 nginx: master process nginx -g 'a  b'\n"
       "www-data 27679 27677 0 04:29 ? 00:00:00  \\_ nginx: worker process\n"},
      {"a column of several words: the blanks after the first column's word stay",
       "u@h:~$ ps -o pid,lstart,cmd --forest\n"
       "  PID                  STARTED CMD\n"
       "27363 Tue Dec 15 04:29:20 2026 bash -c sleep 900 & wait\n"
       "27365 Tue Dec 15 04:29:20 2026  \\_ sleep 900\n",
       "u@h:~$ ps -o pid,lstart,cmd --forest\n"
       " PID STARTED CMD\n"
       "27363 Tue Dec 15 04:29:20 2026 bash -c sleep 900 & wait\n"
       "27365 Tue Dec 15 04:29:20 2026  \\_ sleep 900\n"},
      {"rows without their heading stay as written",
       "u@h:~$ ps -ef --forest | grep nginx\n"
       "root       27677       1  0 04:29 ?        00:00:00 nginx: master process nginx\n"
       "www-data   27679   27677  0 04:29 ?        00:00:00  \\_ nginx: worker process\n",
       "u@h:~$ ps -ef --forest | grep nginx\n"
       "root       27677       1  0 04:29 ?        00:00:00 nginx: master process nginx\n"
       "www-data   27679   27677  0 04:29 ?        00:00:00  \\_ nginx: worker process\n"},
  };
  for (const auto& c : cases) {
    Blocks blocks = compress_shell_session_blocks(c.text);
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(blocks[0], c.block) << c.name;
  }
}

TEST(ShellSessionPlugin, ContractAndCompress) {
  ss::ShellSessionPlugin plugin;
  struct DetectCase {
    const char* text;
    bool matched;
  } detect_cases[] = {{"$ ls", true},  {"# root", true},   {"C:\\w>dir", true}, {"PS C:\\>", true},
                      {"u@h:~$", true}, {"plain text", false}, {"", false}};
  for (const auto& c : detect_cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, 0.4f);
  }

  test_engines::Engines e;
  std::string text = "intro\nu@h:~$ ls\na   b\nu@h:~$ env\nAPI_TOKEN=abcdefghijklmnop\n";
  auto r = e.compress(plugin, text);
  ASSERT_EQ(r.tokens.size(), 3u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "intro\n");
  EXPECT_EQ(r.tokens[1].as_text()->str(), "u@h:~$ ls\na   b\n");
  EXPECT_EQ(r.tokens[2].as_text()->str(), "u@h:~$ env\nAPI_TOKEN=abcd[REDACTED]\n");
  EXPECT_FALSE(r.tokens[0].as_text()->is_view());
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("shell_session"));
  EXPECT_FALSE(r.metadata.has_value());

  EXPECT_TRUE(e.compress(plugin, "").tokens.empty());
  EXPECT_EQ(plugin.decompress("u@h:~$ ls\n", e.dictionary.manager->snapshot()), "u@h:~$ ls\n");
}

// What the roads mask before slicing: the lines the block splitter would mask, replaced in place; every other
// byte as it was; nothing at all for text without such a line (it then ranks and compresses as before).
TEST(ShellSessionParser, MaskSecretsInPlace) {
  const std::string env = "dev@box:~/proj$ env\r\nPATH=/usr/bin:/bin\r\nEDITOR=vim\r\nDB_PASSWORD=hunter2\r\n"
                          "API_TOKEN=sk-live-4f9a8b7c6d5e4f3a2b1c\r\ndev@box:~/proj$ ls";
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"env listing", env,
       "dev@box:~/proj$ env\r\nPATH=/usr/bin:/bin\r\nEDITOR=vim\r\nDB_PASSWORD=[REDACTED]\r\n"
       "API_TOKEN=sk-l[REDACTED]\r\ndev@box:~/proj$ ls"},
      {"coloured prompt and line", "\x1B[32mu@h:~$\x1B[0m export\n\x1B[1mAUTH=x\x1B[0m\nLAST=1",
       "\x1B[32mu@h:~$\x1B[0m export\nAUTH=[REDACTED]\nLAST=1"},
      {"a trace alone is a transcript", "+ export\nAUTH=x\n", "+ export\nAUTH=[REDACTED]\n"},
      {"a diff line is no trace prompt", "u@h:~$ ls\n+env\nAUTH=x\n", std::nullopt},
      {"windows set", "C:\\work>set\nSECRET_KEY=abcdefghijklmnop\n", "C:\\work>set\nSECRET_KEY=abcd[REDACTED]\n"},
      {"listing ends at the next command", "u@h:~$ ls\nAPI_TOKEN=sk-live-4f9a8b7c6d5e4f3a2b1c\n", std::nullopt},
      {"listing ends at a blank line", "u@h:~$ env\nA=1\n\nAPI_TOKEN=sk-live-4f9a8b7c6d5e4f3a2b1c\n", std::nullopt},
      {"nothing secret", "u@h:~$ env\nEDITOR=vim\nPATH=/usr/bin\n", std::nullopt},
      {"no prompt", "env\nAPI_TOKEN=sk-live-4f9a8b7c6d5e4f3a2b1c\n", std::nullopt},
      {"empty prompt keeps the listing", "u@h:~$ env\nu@h:~$\nAUTH=x\n", "u@h:~$ env\nu@h:~$\nAUTH=[REDACTED]\n"},
      // Though no line of words after it is printenv's value (a pane's text ending at its prompt, another output
      // after it); a word still may be.
      {"empty prompt: printenv's values are words",
       "u@h:~$ printenv API_TOKEN DB_PASSWORD\nZq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE\nhunter2\nu@h:~$\nupdating to branch\nAUTH=x\n"
       "Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE\n",
       "u@h:~$ printenv API_TOKEN DB_PASSWORD\nZq8x[REDACTED]\n[REDACTED]\nu@h:~$\nupdating to branch\n[REDACTED]\n"
       "Zq8x[REDACTED]\n"},
      // The command word in any case, after assignments, or split by escape sequences, still starts a listing.
      {"upper case", "u@h:~$ ENV\nAUTH=x\n", "u@h:~$ ENV\nAUTH=[REDACTED]\n"},
      {"after assignments", "u@h:~$ LC_ALL=C Export\nAUTH=x\n", "u@h:~$ LC_ALL=C Export\nAUTH=[REDACTED]\n"},
      {"word split by colour", "u@h:~$ e\x1B[1mnv\x1B[0m\nAUTH=x\n", "u@h:~$ e\x1B[1mnv\x1B[0m\nAUTH=[REDACTED]\n"},
      {"ended by a tab", "u@h:~$ set\t\nAUTH=x\n", "u@h:~$ set\t\nAUTH=[REDACTED]\n"},
      {"ended by a no-break space", "u@h:~$ env\u00a0\nAUTH=x\n", "u@h:~$ env\u00a0\nAUTH=[REDACTED]\n"},
      {"trace prompt", "u@h:~$ ./deploy.sh\n+ env\nAUTH=x\n+ ls\nAUTH=x\n",
       "u@h:~$ ./deploy.sh\n+ env\nAUTH=[REDACTED]\n+ ls\nAUTH=x\n"},
      // Inside what a command printed, a trace line is the printed text; any other prompt ends it.
      {"a printed trace", "u@h:~$ ls\n+ env\nAUTH=x\n", std::nullopt},
      {"a printed CI log", "$ cat ci.log\n+ printenv\nAUTH=x\n++ export -p\nAUTH=x\n", std::nullopt},
      {"a loose prompt after a print", "$ cat x\n\n# env\nAUTH=x\n", "$ cat x\n\n# env\nAUTH=[REDACTED]\n"},
      {"a printed trace after a continued print", "$ strings app \\\n  | head\n+ env\nAUTH=x\n", std::nullopt},
      {"a real listing after a print", "$ cat x\n+ env\nA=1\n$ env\nAUTH=x\n", "$ cat x\n+ env\nA=1\n$ env\nAUTH=[REDACTED]\n"},
      {"a traced print ends at the next trace", "+ cat config\na: 1\n+ printenv\nAUTH=x\n",
       "+ cat config\na: 1\n+ printenv\nAUTH=[REDACTED]\n"},
      {"a loose print ends at the next loose prompt", "/ # cat /etc/os-release\nID=alpine\n/ # env\nAUTH=x\n",
       "/ # cat /etc/os-release\nID=alpine\n/ # env\nAUTH=[REDACTED]\n"},
      {"powershell", "PS C:\\Users> Set\nAUTH=x\n", "PS C:\\Users> Set\nAUTH=[REDACTED]\n"},
      {"user name beyond ASCII", "j\u00f6rg@h:~$ env\nAUTH=x\n", "j\u00f6rg@h:~$ env\nAUTH=[REDACTED]\n"},
      {"indented prompt is no prompt", " u@h:~$ env\nAUTH=x\n", std::nullopt},
      {"a longer word is another command", "u@h:~$ reset\nAUTH=x\nu@h:~$ settings\nAUTH=x\n", std::nullopt},
      {"percent progress is no prompt", "fetching 50% env\nAUTH=x\n", std::nullopt},
      {"a version-like word is no prompt", "bash-5.2x env\nAUTH=x\n", std::nullopt},
      {"an open venv prefix is no prompt", "(venv dev@h:~$ env\nAUTH=x\n", std::nullopt},
      {"container exec of another command", "$ docker exec web ls\nAUTH=x\n", std::nullopt},
      // A listing is only the output of a command that prints the environment.
      {"set -e before a build", "u@h:~$ set -e; ./configure\nMAX_PASSES=3\nAUTH=x\n", std::nullopt},
      {"export before a build", "u@h:~$ export X=y && make\nAUTH=x\n", std::nullopt},
      {"set with options", "$ set -o posix\nAUTH=x\n", std::nullopt},
      {"declare with a value", "$ declare -x AUTH=x\nAUTH=x\n", std::nullopt},
      {"env running a build", "$ env CC=gcc make\nAUTH=x\n", std::nullopt},
      {"sudo running a build", "$ sudo -u root make install\nAUTH=x\n", std::nullopt},
      {"a traced build", "+ make\nAUTH=x\n", std::nullopt},
      // The further lines of a masked value: a PEM body (a line of it may begin with "+"), a quoted value,
      // lines that are no assignment after an unquoted one.
      {"PEM value", "$ env\nTLS_KEY=-----BEGIN PRIVATE KEY-----\nMIIBVQIB/x+y\n+LQmlQ==\n-----END PRIVATE KEY-----\nHOME=/\n",
       "$ env\nTLS_KEY=----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\nHOME=/\n"},
      {"quoted PEM value", "$ set\nTLS_KEY='-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----'\nHOME=/\n",
       "$ set\nTLS_KEY='----[REDACTED]\n[REDACTED]\n[REDACTED]'\nHOME=/\n"},
      {"quoted value", "$ set\nDB_PASSWORD='first\nsecond'\nHOME=/\n", "$ set\nDB_PASSWORD='[REDACTED]\n[REDACTED]'\nHOME=/\n"},
      {"unquoted value", "$ env\nSECRET_JSON={\n  \"k\": \"v\"\n}\nHOME=/\n",
       "$ env\nSECRET_JSON=[REDACTED]\n[REDACTED]\n[REDACTED]\nHOME=/\n"},
      {"a double-quoted value ending in an escaped backslash is closed",
       "$ export -p\ndeclare -x DB_PASSWORD=\"Tr0ub4dor\\\\\"\ndeclare -x HOME=\"/\"\n",
       "$ export -p\ndeclare -x DB_PASSWORD=\"[REDACTED]\"\ndeclare -x HOME=\"/\"\n"},
      {"a double quote after one backslash is part of the value",
       "$ export -p\ndeclare -x DB_PASSWORD=\"Tr0ub4dor\\\"\nmore\"\ndeclare -x HOME=\"/\"\n",
       "$ export -p\ndeclare -x DB_PASSWORD=\"[REDACTED]\n[REDACTED]\"\ndeclare -x HOME=\"/\"\n"},
      {"a kept value has no further lines", "$ env\nMOTD=hello\nworld\n", std::nullopt},
      {"the value ends with the listing", "$ env\nAUTH={\n$ ls\nx\n", "$ env\nAUTH=[REDACTED]\n$ ls\nx\n"},
      // Timestamps of CI runners on every line; bash -x traces a pipeline's stages before their output.
      {"CI timestamps",
       "2024-05-14T09:21:03.1242344Z + env\n2024-05-14T09:21:03.1243455Z AUTH=x\n2024-05-14T09:21:03.1Z HOME=/\n",
       "2024-05-14T09:21:03.1242344Z + env\n2024-05-14T09:21:03.1243455Z AUTH=[REDACTED]\n2024-05-14T09:21:03.1Z HOME=/\n"},
      {"GitLab timestamps", "2024-05-14T09:21:03.124344Z 00O $ env\n2024-05-14T09:21:03.124345Z 00O AUTH=x\n",
       "2024-05-14T09:21:03.124344Z 00O $ env\n2024-05-14T09:21:03.124345Z 00O AUTH=[REDACTED]\n"},
      {"traced filter", "+ set -o posix\n+ set\n+ grep -E '^(API|DB_)'\nAUTH=x\n", "+ set -o posix\n+ set\n+ grep -E '^(API|DB_)'\nAUTH=[REDACTED]\n"},
      // Beside another output, export -p's and declare -p's lines open with their declaration: a bare line outside
      // an open quote is the other command's; inside one (dash) it is the value's, masked as an assignment.
      {"bare line after a declaring listing", "$ export -p; cat ci.log\nexport HOME='/'\nCI_JOB_TOKEN=x\n",
       std::nullopt},
      {"bare lines inside a declaring listing's quote",
       "$ cat a; export -p\nexport DOTENV='A=1\nB_TOKEN=x\nC=3\nD_TOKEN=y'\nexport S_PASSWORD='p\nQ=1'\nE_TOKEN=z\n",
       "$ cat a; export -p\nexport DOTENV='A=1\nB_TOKEN=[REDACTED]\nC=3\nD_TOKEN=[REDACTED]\nexport "
       "S_PASSWORD='[REDACTED]\n[REDACTED]'\nE_TOKEN=z\n"},
      // zsh's "typeset -x" and a filter that may rewrite the lines print bare lines: every one may be a value.
      {"zsh's typeset -x", "$ typeset -x; cat ci.log\nAUTH=x\nCI_JOB_TOKEN=x\n",
       "$ typeset -x; cat ci.log\nAUTH=[REDACTED]\nCI_JOB_TOKEN=[REDACTED]\n"},
      {"a rewriting filter", "$ export -p | sed 's/^export //'; cat ci.log\nAUTH=x\n",
       "$ export -p | sed 's/^export //'; cat ci.log\nAUTH=[REDACTED]\n"},
      {"grep may keep a quoted value's further lines", "$ export -p | grep TOKEN; cat ci.log\nB_TOKEN=x\n",
       "$ export -p | grep TOKEN; cat ci.log\nB_TOKEN=[REDACTED]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ss::masking::mask_secrets(c.in), c.out) << c.name;

  // Every prompt a terminal shows before a command, and every command that prints the environment.
  for (const char* prompt : {"u@h:~$ ", "$ ", "# ", "% ", "> ", "~$ ", "~/app$ ", "/srv/app# ", "[dev@box app]$ ",
                             "root@3f2a9c1d:/app# ", "bash-5.2$ ", "sh-5.1# ", "(venv) u@h:~/p$ ", "(base) $ ",
                             "u@h ~ % ", "+ ", "++ ", "2024-05-14T09:21:03.1234567Z + ", "[2024-05-14T09:21:03.123Z] $ ",
                             // git's prompt for bash, fish's with a branch, oh-my-zsh's and starship's themes
                             "u@h:~/p (main)$ ", "(.venv) u@h:~/p (main *)$ ", "u@h:~/p ((v1.2.0))$ ", "u@h ~/p (main)> ",
                             "u@h:~/\xd0\xbf (main|MERGING)# ", "\xe2\x9e\x9c  p git:(main) \xe2\x9c\x97 ",
                             "\xe2\x9e\x9c  p ", "(.venv) \xe2\x9e\x9c  ~ hg:(default) ", "\xe2\x9d\xaf ", "\xe2\x9d\xae "}) {
    for (const char* command : {"env", "printenv", "export", "export -p", "set", "(set -o posix; set)", "declare -p",
                                "declare -px", "typeset -x", "sudo env", "sudo -E env", "sudo -u root -E /usr/bin/env",
                                "env -i 'spring.datasource.password=x' env", "export X=y && env", "set -e; env",
                                "docker exec -it web env", "kubectl exec deploy/web -- printenv",
                                "kubectl exec web -c app -- /usr/bin/env", "docker exec web sh -c 'env | sort'",
                                "podman exec db env | sort", "docker compose exec web env"}) {
      const std::string in = std::string("u@h:~$ cd app\n") + prompt + command + "\nAUTH=x\nPATH=/bin\n";
      const std::string out = std::string("u@h:~$ cd app\n") + prompt + command + "\nAUTH=[REDACTED]\nPATH=/bin\n";
      EXPECT_EQ(ss::masking::mask_secrets(in), out) << prompt << command;
    }
  }
  // Listings in the forms bash's and dash's export print: the quotes stay around the masked value.
  EXPECT_EQ(ss::masking::mask_secrets("$ export -p\ndeclare -x API_TOKEN=\"sk-live-4f9a8b7c6d5e4f3a2b1c\"\n"
                                     "declare -x HOME=\"/root\"\nexport DB_PASSWORD='hunter2'\n"),
            "$ export -p\ndeclare -x API_TOKEN=\"sk-l[REDACTED]\"\ndeclare -x HOME=\"/root\"\n"
            "export DB_PASSWORD='[REDACTED]'\n");
  // Masked the same way as the splitter masks them.
  const auto blocks = ss::parser::compress_shell_session_blocks(env);
  std::string joined;
  for (const auto& b : blocks) joined += b;
  EXPECT_NE(joined.find("DB_PASSWORD=[REDACTED]\nAPI_TOKEN=sk-l[REDACTED]\n"), std::string::npos);
}

// Recorded sessions, once their escape sequences are gone: lines are read as a terminal draws them. A carriage
// return starts the line again (bash's before its prompt and before a command's output, zsh's after its partial-line
// mark, fish's before it draws the command line again) and a backspace takes a character back.
TEST(ShellSessionParser, MasksReadLinesAsATerminalDrawsThem) {
  const std::string mark = "%" + std::string(79, ' ') + "\r \r";  // zsh's partial-line mark
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"bash: the output opens with a carriage return", "\ru@h:~$ env\r\n\rAUTH=x\r\nPATH=/bin\r\n",
       "\ru@h:~$ env\r\n\rAUTH=[REDACTED]\r\nPATH=/bin\r\n"},
      {"zsh: prompt after the partial-line mark", mark + "\ru@h ~ % env\r\r\nAUTH=x\r\n",
       mark + "\ru@h ~ % env\r\r\nAUTH=[REDACTED]\r\n"},
      {"zsh: typed-ahead command drawn again after a backspace",
       mark + "\r\xe2\x9e\x9c  p git:(main) e\bexport -p\r\r\nexport AUTH=x\r\n",
       mark + "\r\xe2\x9e\x9c  p git:(main) e\bexport -p\r\r\nexport AUTH=[REDACTED]\r\n"},
      {"fish: the command drawn again after the prompt",
       "\ru@h ~/p (main)# \renv \r|\r \rsort\renv | sort\r\r\nAUTH=x\r\n",
       "\ru@h ~/p (main)# \renv \r|\r \rsort\renv | sort\r\r\nAUTH=[REDACTED]\r\n"},
      {"fish: another command drawn again", "\ru@h ~/p (main)# \rls \r-la\rls -la\r\nAUTH=x\r\n", std::nullopt},
      {"a value printed without a line end, then the next prompt",
       "u@h:~$ printenv API_TOKEN\nZq8xK2mP9vL4nR7tW1yB6cD3" + mark + "\ru@h:~$ ls\nAUTH=x\n",
       "u@h:~$ printenv API_TOKEN\nZq8x[REDACTED]\r \r\ru@h:~$ ls\nAUTH=x\n"},
      {"a line that shows nothing ends the listing", "u@h:~$ env\nAUTH=x\n" + mark + "\nAUTH=x\n",
       "u@h:~$ env\nAUTH=[REDACTED]\n" + mark + "\nAUTH=x\n"},
      {"a value drawn over is masked whole", "u@h:~$ env\nAUTH=ab\rcd\nX=1\r   \n", "u@h:~$ env\nAUTH=[REDACTED]\nX=1\r   \n"},
      {"no prompt in any part", "u@h:~$ ls\n50%\r100% env\nAUTH=x\n", std::nullopt},
      // The command as it shows: edited, continued, behind a wrapper.
      {"a command edited with backspaces", "bash-5.2# ex\b \bnv\r\nAUTH=x\r\n", "bash-5.2# ex\b \bnv\r\nAUTH=[REDACTED]\r\n"},
      {"a command's continuation line", "u@h:~$ cd x && \\\n  env | sort\nAUTH=x\n", "u@h:~$ cd x && \\\n  env | sort\nAUTH=[REDACTED]\n"},
      {"bash's continuation prompt", "u@h:~$ env \\\r\n\r>   | sort\r\nAUTH=x\r\n", "u@h:~$ env \\\r\n\r>   | sort\r\nAUTH=[REDACTED]\r\n"},
      {"a wrapper's command", "u@h:~$ ssh deploy@web 'printenv AUTH'\nx\n", "u@h:~$ ssh deploy@web 'printenv AUTH'\n[REDACTED]\n"},
      {"zsh's mark without its carriage returns", "#" + std::string(79, ' ') + "u@h proj # env | sort\nAUTH=x\n",
       "#" + std::string(79, ' ') + "u@h proj # env | sort\nAUTH=[REDACTED]\n"},
      // A listing command inside a compound command typed over bash's "> " lines, or after a heredoc's body.
      {"a for loop over bash's continuation prompt", "u@h:~$ for i in 1; do\r\n\r> env | sort\r\n\r> done\r\n\rAUTH=x\r\n",
       "u@h:~$ for i in 1; do\r\n\r> env | sort\r\n\r> done\r\n\rAUTH=[REDACTED]\r\n"},
      {"a heredoc before the listing", "u@h:~$ cat <<'EOF' && env | sort\n> note\n>\n> EOF\nnote\n\n\nAUTH=x\n",
       "u@h:~$ cat <<'EOF' && env | sort\n> note\n>\n> EOF\nnote\n\n\nAUTH=[REDACTED]\n"},
      // Blank lines: a GPG key's after its armour header; sort puts them first.
      {"a blank line inside a key's armour",
       "u@h:~$ env\nK=-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlFgEayECihYJKwYBBAHaRw8BAQdAeqnoCWrZc2Z2Q4eQi6Y50OfcD1lehYc7jhUM\n"
       "=L+MP\n-----END PGP PRIVATE KEY BLOCK-----\nHOME=/\n\nAUTH=x\n",
       "u@h:~$ env\nK=----[REDACTED]\n\n[REDACTED]\n[REDACTED]\n[REDACTED]\nHOME=/\n\nAUTH=x\n"},
      {"sorted: blank lines first, armour and header lines, empty values",
       "u@h:~$ env | sort\n\n\n-----END RSA PRIVATE KEY-----\n=L+MP\nAUTH=x\nDEK-Info: AES-128-CBC,BF868A94\nDISPLAY=\n"
       "K=-----BEGIN RSA PRIVATE KEY-----\nLANGUAGE=\nProc-Type: 4,ENCRYPTED\n",
       "u@h:~$ env | sort\n\n\n[REDACTED]\n[REDACTED]\nAUTH=[REDACTED]\n[REDACTED]\nDISPLAY=\nK=----[REDACTED]\nLANGUAGE=\n"
       "[REDACTED]\n"},
      {"sort -r: a key's short last line above its armour",
       "u@h:~$ env | sort -r\nVjWMLb7xS7c6EnaTcXg2AAAAAnQxAQID\nHOME=/\nDISPLAY=\n-----END OPENSSH PRIVATE KEY-----\n",
       "u@h:~$ env | sort -r\n[REDACTED]\nHOME=/\nDISPLAY=\n[REDACTED]\n"},
      {"npm's header lines sorted among the listing", "u@h:~$ npm run env | sort\n\n\n> demo@1.0.0 env\n> env\nAUTH=x\n",
       "u@h:~$ npm run env | sort\n\n\n> demo@1.0.0 env\n> env\nAUTH=[REDACTED]\n"},
      {"a value printenv prints alone stays, base64 or not", "u@h:~$ printenv BUILD_REF\nAb12Cd34Ef56\n", std::nullopt},
      // A printed file's text: a "$ env" line inside a Markdown fence, or indented.
      {"a fenced listing in a printed Markdown file", "u@h:~$ cat README.md\n```console\n$ env\nAUTH=x\n```\n$ env\nAUTH=y\n",
       "u@h:~$ cat README.md\n```console\n$ env\nAUTH=x\n```\n$ env\nAUTH=[REDACTED]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ss::masking::mask_secrets(c.in), c.out) << c.name;
    // Cut at any line end, the pieces mask as the whole.
    const std::string whole = c.out.value_or(c.in);
    for (size_t cut = c.in.find('\n'); cut != std::string::npos; cut = c.in.find('\n', cut + 1)) {
      std::string open;
      const std::string head = c.in.substr(0, cut + 1), tail = c.in.substr(cut + 1);
      std::string out = ss::masking::mask_secrets(head, &open).value_or(head);
      out += ss::masking::mask_secrets(tail, &open).value_or(tail);
      EXPECT_EQ(out, whole) << c.name << ", cut after " << cut;
    }
  }
  // A pane's width wraps a value (tmux, screen): a row as wide as a pane may be and the next row without "=" are one
  // value. (A text cut between the two rows masks each on its own.)
  EXPECT_EQ(ss::masking::mask_secrets("u@h:~$ env\nDB_URL=postgres://svc_reports_ro_batch_01:FakePw9x7Q\n"
                                      "zLongPassw0rd@db.example:5432/r\nTOKEN_ID=Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dFq8\nRt\nA=1\n"),
            "u@h:~$ env\nDB_URL=postgres://svc_reports_ro_batch_01:[REDACTED]\n@db.example:5432/r\n"
            "TOKEN_ID=Xk29[REDACTED]\n[REDACTED]\nA=1\n");
  EXPECT_EQ(ss::masking::mask_secrets("u@h:~$ env\nMOTD=hello\nZq8x_K2mP9vL4_nR7tW1yB6_cD3fH5jS0aE\n"), std::nullopt);
}

// "printenv NAME" prints the value alone: each line of it is masked as "NAME=line" would be in a listing, on
// both roads; with one name the lines after a masked one are the rest of its value.
TEST(ShellSessionParser, PrintenvValuesAreMaskedByTheirNames) {
  const std::string token = "Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE\n";
  struct Case {
    std::string command, output, written;  // "" keeps the output
  } cases[] = {
      {"printenv DATABASE_URL", "postgres://app:Xy7#kq9Lm2@db:5432/app\n", "postgres://app:[REDACTED]@db:5432/app\n"},
      {"printenv API_TOKEN", token, "Zq8x[REDACTED]\n"},
      {"printenv DB_PASSWORD", "hunter2\n", "[REDACTED]\n"},
      {"printenv WEBHOOK_ID", "Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dF\n", "Xk29[REDACTED]\n"},  // a token under any name
      {"printenv HOME", "/home/dev\n", ""},
      {"printenv PGPASSFILE", "/home/dev/.pgpass\n", ""},
      {"printenv DOCS_URL", "https://docs.example.com/guide?lang=en#setup\n", ""},
      {"printenv TLS_KEY", "-----BEGIN PRIVATE KEY-----\nMIIBVQIB/x+y\n+LQmlQ==\n-----END PRIVATE KEY-----\n",
       "----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n"},
      {"printenv SECRET_JSON", "{\n  \"k\": \"v\",\n  \"n\": 1\n}\n", "[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n"},
      {"printenv GREETING", "API_TOKEN=abcdefghijkl\n", "API_TOKEN=abcd[REDACTED]\n"},  // still a listing line
      // Several names: a line is masked by the first name whose rule masks it (a path under a password's name too).
      {"printenv DB_PASSWORD HOME", "hunter2\n/home/dev\n", "[REDACTED]\n[REDACTED]\n"},
      {"printenv HOME EDITOR", "/home/dev\nvim\n", ""},
      // Run by sudo, env or a container, or piped on.
      {"sudo -E printenv API_TOKEN", token, "Zq8x[REDACTED]\n"},
      {"env -u HOME printenv API_TOKEN", token, "Zq8x[REDACTED]\n"},
      {"docker exec -it web printenv API_TOKEN", token, "Zq8x[REDACTED]\n"},
      {"kubectl exec web -- sh -c 'printenv API_TOKEN'", token, "Zq8x[REDACTED]\n"},
      {"printenv API_TOKEN | base64", "WnE4eEsybVA5dkw0blI3dFcxeUI2Y0QzZkg1alMwYUUK\n", "WnE4[REDACTED]\n"},
      // echo prints its own line after the value.
      {"printenv API_TOKEN; echo done", token + "done\n", "Zq8x[REDACTED]\ndone\n"},
      // No listing: the value is printed by another command.
      {"echo $API_TOKEN", token, ""},
  };
  for (const Case& c : cases) {
    for (const std::string prompt : {"u@h:~$ ", "+ "}) {
      const std::string in = prompt + c.command + "\n" + c.output;
      const std::string out = prompt + c.command + "\n" + (c.written.empty() ? c.output : c.written);
      EXPECT_EQ(ss::masking::mask_secrets(in).value_or(in), out) << c.command;
      EXPECT_EQ(ss::masking::mask_secrets(out).value_or(out), out) << c.command;
      std::string joined;
      for (const auto& b : compress_shell_session_blocks(in + "u@h:~$ ls\n")) joined += b;
      EXPECT_EQ(joined, out + "u@h:~$ ls\n") << c.command;
    }
  }
}

// A listing beside other commands on one command line: its lines are those of a listing's shape, and another
// command's lines are read as written. First in the list it ends at its first line of no listing's shape (a
// declaration without a value, a quoted or bracketed value's further lines, key material are its own); last, after
// other prints, every line of a listing's shape is its own and printenv's values are counted from the output's end;
// printenv's values before every other print are counted from the output's start; between two others (a whole
// listing too), printenv's values are lines of one word, no blank at their ends, not ending in ":".
TEST(ShellSessionParser, ListingsInLists) {
  const std::string token = "Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE";
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIBVQIB/x+y\n+LQmlQ==\n-----END PRIVATE KEY-----\n";
  struct Case {
    std::string command, output, written;
  } cases[] = {
      {"export -p; echo done",
       "declare -x API_TOKEN=\"" + token + "\"\ndeclare -x OLDPWD\ndeclare -x SESSION_ID=\"" + token + "\"\ndone\n",
       "declare -x API_TOKEN=\"Zq8x[REDACTED]\"\ndeclare -x OLDPWD\ndeclare -x SESSION_ID=\"Zq8x[REDACTED]\"\ndone\n"},
      {"declare -p && git status -s",
       "declare -i BASHPID\ndeclare -- BASH_ARGV0\ndeclare -x DB_PASSWORD=\"hunter2\"\n M equate.go\n",
       "declare -i BASHPID\ndeclare -- BASH_ARGV0\ndeclare -x DB_PASSWORD=\"[REDACTED]\"\n M equate.go\n"},
      {"env && chmod 600 x",
       "APP_CONFIG={\n  \"region\": \"eu-west-1\",\n  \"client_secret\": \"fake-Qm8vN2xL\"\n}\nAPI_TOKEN=" + token +
           "\nchmod: cannot access 'x': No such file or directory\n",
       "APP_CONFIG={\n  \"region\": \"eu-west-1\",\n  \"client_secret\": \"fake[REDACTED]\"\n}\nAPI_TOKEN=Zq8x[REDACTED]"
       "\nchmod: cannot access 'x': No such file or directory\n"},
      // A masked last value: the next command's lines are its own.
      {"env | sort && git pull", "API_TOKEN=" + token + "\nUpdating 1a2b3c4..5d6e7f8\nFast-forward\n",
       "API_TOKEN=Zq8x[REDACTED]\nUpdating 1a2b3c4..5d6e7f8\nFast-forward\n"},
      {"git add -v x && printenv DB_PASSWORD HOME", "add 'x'\nhunter2\n/home/dev\n", "add 'x'\n[REDACTED]\n[REDACTED]\n"},
      {"git add -v x && printenv API_TOKEN | base64", "add 'x'\nWnE4eEsybVA5dkw0blI3dFcxeUI2Y0QzZkg1alMwYUUK\n",
       "add 'x'\nWnE4[REDACTED]\n"},
      {"make && printenv TLS_KEY", "make: Nothing to be done for 'all'.\n" + pem,
       "make: Nothing to be done for 'all'.\n----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n"},
      {"make && printenv API_TOKEN && git status", "cc -c a.c\n" + token + "\nOn branch main\n=====\n",
       "cc -c a.c\nZq8x[REDACTED]\nOn branch main\n=====\n"},
      // No value is a printed document's fence, between outputs or above a fenced prompt line.
      {"head -n 3 README.md && printenv API_TOKEN && make", "# x\n```console\nmake\n" + token + "\nmake: ok\n",
       "# x\n```console\n[REDACTED]\nZq8x[REDACTED]\nmake: ok\n"},
      {"head -n 3 README.md && printenv API_TOKEN && git status", "# x\n```console\nmake\n" + token + "\nOn branch main\n",
       "# x\n```console\nmake\nZq8x[REDACTED]\nOn branch main\n"},
      {"cat README.md && printenv API_TOKEN", "# x\n```console\n$ go get x\n```\n" + token + "\n",
       "# x\n```console\n$ go get x\n```\nZq8x[REDACTED]\n"},
      // After a print: its trace lines are text, a diff's hunks are text, the listing's lines are masked.
      {"cat ci.log && env", "+ printenv\nCI_TOKEN=" + token + "\n+ echo done\n\ndone\nAPI_TOKEN=" + token + "\n",
       "+ printenv\nCI_TOKEN=" + token + "\n+ echo done\n\ndone\nAPI_TOKEN=Zq8x[REDACTED]\n"},
      {"git show HEAD && env", "commit 1a2b\n\n    Fix\n\n@@ -1,2 +1,2 @@\n+ env\n \nAPI_TOKEN=" + token + "\n",
       "commit 1a2b\n\n    Fix\n\n@@ -1,2 +1,2 @@\n+ env\n \nAPI_TOKEN=Zq8x[REDACTED]\n"},
      {"cat settings.py && env", "import os\n\nDEBUG = True\n# comment\nAPI_TOKEN=" + token + "\n",
       "import os\n\nDEBUG = True\n# comment\nAPI_TOKEN=Zq8x[REDACTED]\n"},
      {"cat buffer.h && cat ci.log", "int x;\n\n+ printenv\nCI_TOKEN=" + token + "\n", ""},
      // First and last, around another command's lines, a whole listing's, or an edit's (it prints only errors).
      {"printenv DB_PASSWORD HOME && git status -sb || printenv API_TOKEN",
       "hunter2\n/home/dev\n## main\n M equate.go\n" + token + "\n",
       "[REDACTED]\n[REDACTED]\n## main\n M equate.go\nZq8x[REDACTED]\n"},
      {"printenv API_TOKEN && go test ./... && env | sort", token + "\nFAIL\nok\nAPI_TOKEN=" + token + "\n",
       "Zq8x[REDACTED]\nFAIL\nok\nAPI_TOKEN=Zq8x[REDACTED]\n"},
      {"printenv TLS_KEY API_TOKEN; make", pem + token + "\nFAIL\n",
       "----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\nZq8x[REDACTED]\nFAIL\n"},
      {"env || cargo build; printenv API_TOKEN", "HOME=/home/dev\n   Compiling x v0.1.0\nerror[E0425]: no\n" + token + "\n",
       "HOME=/home/dev\n   Compiling x v0.1.0\nerror[E0425]: no\nZq8x[REDACTED]\n"},
      {"cat deploy.sh | tee out.txt; printenv API_TOKEN | tee out.txt; rm -f x", "#!/bin/bash\nset -e\n" + token + "\n",
       "#!/bin/bash\nset -e\nZq8x[REDACTED]\n"},
      // Between others: an indented line, a location with a blank after it, a heading, a Markdown link are theirs.
      {"git status; printenv API_TOKEN; rg -n x", "On branch main\n\tnotes.txt\n" + token + "\nREADME.md:3:set x up\n",
       "On branch main\n\tnotes.txt\nZq8x[REDACTED]\nREADME.md:3:set x up\n"},
      {"git status -s && printenv API_TOKEN | tee out.txt; env -0", " M equate.go\n" + token + "\nHOME=/h\n",
       " M equate.go\nZq8x[REDACTED]\nHOME=/h\n"},
      {"pytest -q; printenv API_TOKEN; gcc -c x.c", "Traceback:\ntests/t.py:13: \n" + token + "\nx.c:1:1: error: y\n",
       "Traceback:\ntests/t.py:13: \nZq8x[REDACTED]\nx.c:1:1: error: y\n"},
      {"cat README.md && printenv API_TOKEN && make", "[SECURITY.md](SECURITY.md) for how.\n" + token + "\n",
       "[SECURITY.md](SECURITY.md) for how.\nZq8x[REDACTED]\n"},
      // Between others whose lines say where the values stand. After outputs of lines with blanks only (go vet, git
      // status, a diff's lines outside its counted hunks), the values open at the first line that may be one; before
      // such outputs only, they end at the last line that may end one; before counted prints only, within those
      // counts of the end (at most: a print of fewer lines leaves more room).
      {"go vet ./... && printenv TLS_KEY && go test ./...",
       "# x/feed\nfeed.go:17:9: bad\n" + pem + "\n--- FAIL: TestPeak (0.00s)\nFAIL\nFAIL\tx\t0.01s\n",
       "# x/feed\nfeed.go:17:9: bad\n----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n\n--- FAIL: TestPeak (0.00s)\nFAIL"
       "\nFAIL\tx\t0.01s\n"},
      {"git status -s; printenv API_TOKEN HOME && make", " M x.go\n" + token + "\n/home/dev\nok\n",
       " M x.go\nZq8x[REDACTED]\n[REDACTED]\nok\n"},
      {"git diff | tee out.txt; printenv API_TOKEN; cat deploy.sh",
       "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n" + token + "\n#!/bin/bash\nhost=${1:-staging}\n",
       "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\nZq8x[REDACTED]\n#!/bin/bash\nhost=${1:-staging}\n"},
      {"git diff; printenv API_TOKEN; cat deploy.sh",
       "diff --cc x\n--- a/x\n+++ b/x\n@@@ -1,1 -1,1 +1,2 @@@\n++new\n+ old\n" + token + "\n#!/bin/bash\n",
       "diff --cc x\n--- a/x\n+++ b/x\n@@@ -1,1 -1,1 +1,2 @@@\n++new\n+ old\nZq8x[REDACTED]\n#!/bin/bash\n"},
      {"git diff; printenv API_TOKEN; cat deploy.sh", "@@ -1 +1 @@\n-a\n+b\n+c\n" + token + "\n#!/bin/bash\n",
       "@@ -1 +1 @@\n-a\n+b\n[REDACTED]\nZq8x[REDACTED]\n#!/bin/bash\n"},
      {"cat ci.log; printenv API_TOKEN && go build ./...",
       "+ set -e\nCI_JOB_ID=4312\nstatus\n" + token + "\n# x\n./x.go:70:18: undefined: Max[T]\n",
       "+ set -e\nCI_JOB_ID=4312\nstatus\nZq8x[REDACTED]\n# x\n./x.go:70:18: undefined: Max[T]\n"},
      {"cat notes.txt; printenv DB_PASSWORD && git status", "alpha\nhunter2\n", "alpha\n[REDACTED]\n"},
      {"cat README.md && printenv TLS_KEY && tail -n 2 app.log", "```go\nw.Push(r)\n```\n" + pem + "\nINFO a\nWARN b\n",
       "```go\nw.Push(r)\n```\n----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n\nINFO a\nWARN b\n"},
      {"cat notes.txt && printenv API_TOKEN && tail -n 3 words.txt", "alpha\n" + token + "\nbeta\ngamma\n",
       "[REDACTED]\nZq8x[REDACTED]\n[REDACTED]\n[REDACTED]\n"},
      {"cat notes.txt && printenv API_TOKEN && tail -n 1 a.log && go build", "alpha\n" + token + "\nINFO a\nbeta\n",
       "[REDACTED]\nZq8x[REDACTED]\nINFO a\n[REDACTED]\n"},
      // Numbered search hits: before the values, the first line that may be one and no hit opens them (a hit of one
      // word may be one); after them, the values end above the run of lines such a search may end the output with.
      {"git grep -n token -- '*.md' && printenv DB_PASSWORD HOME | tee out.txt; tail -n 80 README.md",
       "SECURITY.md:15:Never commit a token.\nREADME.md:16:w.Push(x)\nhunter2\n/home/dev\n# equate\nw.Push(r)\n",
       "SECURITY.md:15:Never commit a token.\nREAD[REDACTED]\n[REDACTED]\n[REDACTED]\n# equate\nw.Push(r)\n"},
      {"cat ci.log && printenv DATABASE_URL; git grep -n token -- '*.md'",
       "CI_JOB_TOKEN=fake-glcbt-64_Rk2vX9mQ4pL7tW1yB6cD3\npostgres://app:Wq9tZ2xLm4@db:5432/feed\nSECURITY.md:15:a token\n",
       "CI_JOB_TOKEN=fake-glcbt-64_Rk2vX9mQ4pL7tW1yB6cD3\npostgres://app:[REDACTED]@db:5432/feed\nSECURITY.md:15:a token\n"},
      {"cat notes.txt && printenv API_TOKEN; grep -rn x docs", "alpha\ntok:12:en\ndocs/a.md:3:x y\n",
       "[REDACTED]\n[REDACTED]\ndocs/a.md:3:x y\n"},
  };
  for (const Case& c : cases) {
    for (const std::string prompt : {"u@h:~$ ", "$ ", "% "}) {
      const std::string in = prompt + c.command + "\n" + c.output + prompt + "ls\n";
      const std::string out =
          prompt + c.command + "\n" + (c.written.empty() ? c.output : c.written) + prompt + "ls\n";
      EXPECT_EQ(ss::masking::mask_secrets(in).value_or(in), out) << prompt << c.command;
      EXPECT_EQ(ss::masking::mask_secrets(out).value_or(out), out) << prompt << c.command;
    }
  }
}

// Where printenv's values end an output: counted back from its last line that is not blank, a PEM block, a JSON value
// and base64's wrapped rows each one value.
TEST(ShellSessionParser, ValuesFromTheOutputsEnd) {
  const std::string row(76, 'A');
  struct Case {
    std::vector<std::string_view> lines;
    size_t names;
    size_t first;
  } cases[] = {
      {{"add 'x'", "hunter2", "/home/dev"}, 2, 1},
      {{"add 'x'", "hunter2", ""}, 1, 1},
      {{"x", "-----BEGIN PRIVATE KEY-----", "MIIB", "-----END PRIVATE KEY-----"}, 1, 1},
      {{"x", "{", "  \"a\": [1,", "    2]", "}"}, 1, 1},
      {{"x", row, row, "QQ=="}, 1, 1},
      {{"only"}, 3, 0},
      {{}, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ss::masking::values_from_end(std::vector<std::string_view>(c.lines), c.names), c.first) << c.first;
}

// A text cut at any line ends masks, piece after piece, as it masks whole: what a piece leaves open (a listing,
// a masked multi-line value, a printed trace log) goes on in the next, and a blank line leaves nothing else open.
// A text nothing follows is masked without a carry (the parallel road's last chunk, and the sequential road): the
// quick exits a carry skips only skip work, on every fixture and on texts of no "=" where printenv's name is written
// in another case (it runs so where file names ignore case).
TEST(ShellSessionParser, MaskingWithoutACarryMasksAlike) {
  const auto alike = [](const std::string& text, const std::string& name) {
    std::string open;
    EXPECT_EQ(ss::masking::mask_secrets(text), ss::masking::mask_secrets(text, &open)) << name;
  };
  size_t texts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(MOSSGLINT_TEST_FIXTURES)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    alike(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, entry.path().string());
    ++texts;
  }
  EXPECT_GT(texts, 500u);
  for (const std::string command : {"PRINTENV DB_PASSWORD", "Printenv DB_PASSWORD", "sudo PrintEnv DB_PASSWORD"}) {
    const std::string text = "u@h:~$ " + command + "\nXy7kq9Lm2-hunter\n";
    alike(text, command);
    EXPECT_EQ(ss::masking::mask_secrets(text), "u@h:~$ " + command + "\nXy7k[REDACTED]\n") << command;
  }
}

TEST(ShellSessionParser, MaskingGoesOnAcrossCuts) {
  // Each text ends after a blank line, and is given with the values masked in it. Traces inside a print are its
  // text, whatever lines (traces, a command's continuation, drawn lines) stand between the print's prompt and a cut;
  // a printed trace log (a trace line read inside the print) holds past its blank lines up to the next prompt of
  // another form, a print of no trace ends at a blank line.
  const std::string ci_log =
      "+ set -e\n+ echo 'Preparing job in /builds/demo/app'\nPreparing job in /builds/demo/app\n+ echo\n\n"
      "+ printenv\n+ grep -E '^CI_'\n+ sort\nCI_JOB_TOKEN=x\nCI_PROJECT_DIR=/builds/demo/app\n+ echo\n\n"
      "+ echo 'Build step'\nBuild step\n";
  struct Text {
    std::string text;
    std::vector<std::string> masked;
    bool open_at_end = false;  // a printed trace log goes on past it
  };
  const std::vector<Text> texts = {
      {"u@h:~$ env\nHOME=/\nTLS_KEY=-----BEGIN PRIVATE KEY-----\n+LQmlQ==\nMIIB\n-----END PRIVATE KEY-----\n"
       "API_TOKEN=Zq8xK2mP9vL4nR7tW1yB6cD3\nSECRET_JSON={\n  \"k\": \"v\"\n}\nEDITOR=vim\n"
       "u@h:~$ set\nDB_PASSWORD='first\nsecond'\nHOME=/\n"
       "u@h:~$ printenv DB_PASSWORD\nhunter2\nmore\n"
       "u@h:~$ ls\nAUTH=x\n\n"
       "+ set\n+ grep API\nAPI_TOKEN=abcdefghijkl\n"
       "u@h:~$ cat ci.log\n+ echo x\nx\n+ printenv\nAUTH=x\n"
       "u@h:~$ env\nAUTH=x\n\nAUTH=x\n",
       {}},  // "AUTH=x" is kept in all but one of its listings
      {"u@h:~$ cat ci.log\n+ echo 'x\n+ foo(bar)\nx\n+ printenv\nAUTH=x\n+ env\nAUTH=y\n\n+ env\nAUTH=z\n\n", {}, true},
      {"+ cat notes\n+ env\nAUTH=x\n\n", {"AUTH=x"}},
      {"u@h:~$ cat log\n\x1b[1m+ env\x1b[0m\nAUTH=x\n\x1b[0m\n+ env\nAUTH=y\n\n", {}, true},
      {"u@h:~$ cat log\r\n+ x\r\n\r\n+ env\r\nAUTH=x\r\n\r\n", {}, true},
      {"2024-05-14T09:21:03.1Z u@h:~$ cat x\n2024-05-14T09:21:03.2Z + env\nAUTH=x\n2024-05-14T09:21:03.3Z \n+ env\n"
       "AUTH=y\n\n",
       {},
       true},
      // A printed file of no trace ends at its blank line when a command that may trace follows it: the trace runs.
      {"u@h:~$ cat notes; ./run.sh\nhello\n\n+ env\nAUTH=y\n\n", {"AUTH=y"}},
      // A list of prints only: its "+ " lines are printed wherever they stand.
      {"u@h:~$ cat notes && cat ci.log\nhello\n\n+ env\nAUTH=y\n\n", {}, true},
      // A bash -x log printed by cat, less or sed, then a live traced listing behind the next prompt.
      {"u@h:~$ cat ci.log\n" + ci_log + "u@h:~$ bash -x live.sh\n+ env\nAUTH=y\n\n", {"AUTH=y"}},
      {"$ LESS=-FRX less ci.log\n" + ci_log + "\n$ bash -x live.sh\n+ env\nAUTH=y\n\n", {"AUTH=y"}},
      {"# sed -n 1,40p ci.log\r\n" + ci_log + "# bash -x live.sh\r\n+ env\r\nAUTH=y\r\n\r\n", {"AUTH=y"}},
      // Behind a bare prompt a printed file's fenced "$ env" runs a listing that ends at the fence; the file goes on.
      {"$ head -n 30 docs/*.md\n```console\n$ env\nAUTH=x\n```\nAUTH=y\n```console\n$ env | sort\nAUTH=z\n```\nAUTH=w\n"
       "\n",
       {"AUTH=x", "AUTH=z"},
       true},
      {"% head -n 30 docs/*.md\r\n```sh\r\n% printenv\r\nAUTH=x\r\n```\r\nAUTH=y\r\n\r\n", {"AUTH=x"}, true},
  };
  for (const auto& [text, masked, open_at_end] : texts) {
    const std::string whole = ss::masking::mask_secrets(text).value_or(text);
    for (const std::string value : {"AUTH=x", "AUTH=y", "AUTH=z", "AUTH=w", "CI_JOB_TOKEN=x"}) {
      if (text.find(value) == std::string::npos) continue;
      const bool masks = std::find(masked.begin(), masked.end(), value) != masked.end();
      EXPECT_EQ(whole.find(value + "\n") == std::string::npos && whole.find(value + "\r") == std::string::npos, masks)
          << text << value;
    }
    std::vector<size_t> ends{0};
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') ends.push_back(i + 1);
    for (size_t a : ends) {
      for (size_t b : ends) {
        if (b < a) continue;
        std::string open, out;
        for (auto [from, to] : {std::pair{size_t{0}, a}, {a, b}, {b, text.size()}}) {
          const std::string piece = text.substr(from, to - from);
          out += ss::masking::mask_secrets(piece, &open).value_or(piece);
        }
        ASSERT_EQ(out, whole) << text << "cut at " << a << " and " << b;
        EXPECT_EQ(open.empty(), !open_at_end) << text;
      }
    }
  }
  // A print whose command's continuation line ends the text is open after it.
  std::string open;
  ss::masking::mask_secrets("u@h:~$ cat \\\n  ci.log\n", &open);
  EXPECT_EQ(ss::masking::mask_secrets("+ printenv\nAUTH=x\n", &open), std::nullopt);
  open.clear();
  ss::masking::mask_secrets("u@h:~$ env\nHOME=/\n", &open);
  EXPECT_NE(open, "");
  EXPECT_EQ(ss::masking::mask_secrets("AUTH=x\n", &open), "AUTH=[REDACTED]\n");
  ss::masking::mask_secrets("\n", &open);
  EXPECT_EQ(open, "");
}

TEST(ShellSessionParser, TracesBeforeATracedListingAreReadOnce) {
  // A patch's added lines read as traces ("+  step"), then one that runs a listing: whether a print holds it is read
  // from the lines before, each once and a trace's command only where a line's reading depends on it (work counted,
  // not time). Inside a print the same traces are its text.
  const auto patch = [](size_t lines) {
    std::string text = "diff --git a/ci/run.sh b/ci/run.sh\n@@ -1,3 +1,900 @@\n";
    for (size_t i = 0; i < lines; ++i) {
      text += "+  step_" + std::to_string(i) + " --flag 'x'\n";
      if (i % 7 == 0) text += " context\n-removed\n\n";
    }
    return text;
  };
  const std::string listing = "+ set\nAPI_TOKEN=Zq8xK2mP9vL4nR7tW1yB6cD3\n";
  const std::string masked = "+ set\nAPI_TOKEN=Zq8x[REDACTED]\n";
  for (const size_t lines : {size_t{10}, size_t{3000}}) {
    const std::string body = patch(lines);
    const size_t before = ss::masking::print_tracker_lines_read();
    EXPECT_EQ(ss::masking::mask_secrets(body + listing), body + masked) << lines;
    EXPECT_LT(ss::masking::print_tracker_lines_read() - before, 10u) << lines;
    // Printed, the traces and the listing are the file's text.
    EXPECT_EQ(ss::masking::mask_secrets("u@h:~$ cat ci.log\n" + body + listing), std::nullopt) << lines;
    // Cut anywhere, the text masks as it did whole.
    const std::string text = body + listing;
    for (const size_t cut : {text.find("\n+  step_3 ") + 1, text.find("\n+ set") + 1, text.rfind("\nAPI_") + 1}) {
      std::string open;
      std::string out = ss::masking::mask_secrets(text.substr(0, cut), &open).value_or(text.substr(0, cut));
      out += ss::masking::mask_secrets(text.substr(cut), &open).value_or(text.substr(cut));
      EXPECT_EQ(out, body + masked) << lines << " cut at " << cut;
    }
  }
}
