"""Secrets in shell transcripts never leave compress in the clear, whichever plugin takes the paragraph."""

import json
import unittest

import mossglint
from fixture_files import read

TOKEN = "sk-live-4f9a8b7c6d5e4f3a2b1c"
TRANSCRIPT = (
    "dev@box:~/proj$ env\n"
    "HOME=/home/dev/projects/payments-service\n"
    "PATH=/usr/bin:/bin\n"
    "EDITOR=vim\n"
    "API_TOKEN=" + TOKEN + "\n"
    "DB_PASSWORD=hunter2\n"
    "dev@box:~/proj$ ls /home/dev/projects/payments-service/src/handlers\n"
    "main.py  util.py\n"
)
DIFF = (
    "dev@box:~/proj$ git diff\n"
    "diff --git a/src/app/main.py b/src/app/main.py\n"
    "--- a/src/app/main.py\n+++ b/src/app/main.py\n@@ -1 +1 @@\n-x = 1\n+x = 2\n"
)


# Planted in the environment of the recorded sessions (tests/fixtures/shell/*_session.txt); all fake.
PLANTED = ["AKIAQ3EGTX7VMPL4WZ2K", "Vt4pK9xR2mQ7wLz8nB3cY6hJ1dF5sG0aE9uT2iOq", "ghp_R7kL2mQ9xV4pZ8nB3cW6hJ1dF5sT0aYeU2iO",
           "npm_Hq3Zt8Lw2Xk9Pm4Rv7Bn1Cy6Ds5Fg0JaEuQi", "xoxb-482915736024-591837264051-Qw7Er9Ty2Ui4Op6As8Df0Gh", "Pg#7vLq2!xZ9"]


def masked(text):
    return text.replace(TOKEN, "sk-l[REDACTED]").replace("DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED]")


class TranscriptSecretsTest(unittest.TestCase):
    def assert_masked(self, text, *kept):
        """Compresses a text holding TOKEN and the password hunter2: neither leaves, the kept lines come back."""
        out = mossglint.compress(text)
        self.assertNotIn(TOKEN, out)
        self.assertNotIn("hunter2", out)
        back = mossglint.decompress(out)
        for line in ("DB_PASSWORD=[REDACTED]",) + kept:
            self.assertIn(line, back)
        return out

    def test_secrets_are_masked_on_both_roads(self):
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        cases = {
            "transcript": TRANSCRIPT,
            "with a git diff": TRANSCRIPT + DIFF,
            "inside 2 MB": filler + "\n" + TRANSCRIPT + "\n" + filler,
            "repeated over 1 MiB": (TRANSCRIPT + "\n") * 8000,
        }
        for name, text in cases.items():
            with self.subTest(name):
                out = self.assert_masked(text, "EDITOR=vim", "PATH=/usr/bin:/bin")
                # Paths are tokenised exactly as in the text whose secrets were masked beforehand.
                self.assertEqual(json.loads(out)["dictionary"], json.loads(mossglint.compress(masked(text)))["dictionary"])

    def test_listings_after_any_prompt_or_container_exec_are_masked(self):
        # What bash, zsh and container shells show before a command, and the commands that print the environment
        # (docker's and kubectl's exec run env in the container; bash's export prints "declare -x" lines).
        listing = "HOME=/root\nAPI_TOKEN=" + TOKEN + "\nDB_PASSWORD=hunter2\nHOSTNAME=web-1\n"
        declared = 'declare -x API_TOKEN="' + TOKEN + '"\ndeclare -x DB_PASSWORD="hunter2"\ndeclare -x HOME="/root"\n'
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        readonly = declared.replace("declare -x API_TOKEN", "declare -rx API_TOKEN")
        posix = "HOME=/root\nAPI_TOKEN='" + TOKEN + "'\nDB_PASSWORD=hunter2\n"
        for prompt in ("$ ", "# ", "root@3f2a9c1d:/app# ", "bash-5.2$ ", "(venv) $ ", "(venv) dev@box:~/proj$ ",
                       "dev@box ~ % ", "% ", "~$ ", "> ", "[dev@box app]$ ", "+ "):
            for command, output in (("env", listing), ("printenv", listing), ("export", declared),
                                    ("export -p", readonly), ("(set -o posix; set)", posix), ("sudo env", listing),
                                    ("docker exec -it web env", listing), ("kubectl exec deploy/web -- env", listing),
                                    ("kubectl exec web -- /usr/bin/env", listing)):
                text = prompt + command + "\n" + output
                for name, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler)):
                    with self.subTest(prompt=prompt, command=command, road=name):
                        out = mossglint.compress(whole)
                        self.assertNotIn(TOKEN, out)
                        self.assertNotIn("hunter2", out)
                        back = mossglint.decompress(out)
                        self.assertIn("HOME=", back)
                        self.assertIn("[REDACTED]", back)

    def test_real_listings_hide_every_secret(self):
        # Captured from bash 5.2, env and sudo with fake secrets: env, export -p (a readonly "declare -rx"),
        # (set -o posix; set), sudo -E env, names with dots and dashes, a multi-line PEM value, and a bash -x CI
        # script whose lines carry the runner's timestamps. Alone, inside 2 MB, and repeated past 1 MiB, so that
        # parallel chunks cut listings.
        # (The dotted names were set on env's command line, which shows them: only its listing is checked.)
        secrets = ["Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE", "Tr0ub4dor", "Wq9tZ2xLm4@", "Xk29sLq8Pz7vMw3nB5cR1tY6uH4gJ0dF",
                   "Lk/2xQ=r8", "MIIBVQIBADAN", "Yx2eqzDV", "2zpAswIDAQAB", "=Wq9tZ2xLm4pR\n", "=9f8e7d6c5b4a3f2e\n",
                   "Xy7#kq9Lm2", "Qv4?tz8Rw1Lp", "Lm3#Pq?9xTa"]
        shown = {
            "env_listings.txt": ["API_TOKEN=Zq8x[REDACTED]", 'declare -rx API_TOKEN="Zq8x[REDACTED]"',
                                 "DB_PASSWORD='/Tr0[REDACTED]'", "TLS_KEY=----[REDACTED]\n[REDACTED]\n",
                                 "postgres://app:[REDACTED]@db.internal:5432/payments"],
            "env_dotted_names.txt": ["spring.datasource.password=Wq9t[REDACTED]", "my-app-secret=9f8e[REDACTED]",
                                     "spring.datasource.username=app"],
            "sudo_env.txt": ["SUDO_GID=0\nAPI_TOKEN=Zq8x[REDACTED]\nDB_PASSWORD=/Tr0[REDACTED]"],
            "ci_trace_timestamps.txt": ["2024-05-14T09:21:04.1249010Z API_TOKEN=Zq8x[REDACTED]",
                                        "2024-05-14T09:21:06.1276785Z DB_PASSWORD='/Tr0[REDACTED]'"],
            # Passwords holding "#" or "?" in env, printenv, export -p and docker exec listings.
            "url_password_marks.txt": ["DATABASE_URL=postgres://app:[REDACTED]@db:5432/app",
                                       'declare -x DATABASE_URL="postgres://app:[REDACTED]@db:5432/app"',
                                       "REDIS_URL=redis://:[REDACTED]@cache:6379/0",
                                       "AMQP_URL=amqp://svc:[REDACTED]@mq.internal:5672/%2f",
                                       "HEALTH_URL=http://localhost:8080/healthz?probe=1#top",
                                       "DOCS_URL=https://docs.example.com/guide?lang=en#setup",
                                       "HOSTNAME=3f2a9c1d8e7b\nPATH=/usr/local/sbin:"],
            # printenv NAME, also run by kubectl exec and traced by bash -x: the value masked by its name's rule.
            "printenv_names.txt": ["printenv DATABASE_URL\npostgres://app:[REDACTED]@db:5432/app\n",
                                   "printenv API_TOKEN\nZq8x[REDACTED]\n", "printenv HOME\n/home/dev\n",
                                   "printenv DOCS_URL\nhttps://docs.example.com/guide?lang=en#setup\n",
                                   "printenv PGPASSFILE\n/home/dev/.pgpass\n",
                                   "printenv TLS_KEY\n----[REDACTED]\n[REDACTED]\n[REDACTED]\n[REDACTED]\n",
                                   "printenv SESSION_SECRET\np9+L[REDACTED]\n",
                                   "+ printenv API_TOKEN\nZq8x[REDACTED]\n+ printenv USER\ndev\n"],
        }
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        for name, expected in shown.items():
            text = read("shell", name)
            for road, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler),
                                ("repeated past 1 MiB", (text + "\n") * (1100000 // len(text)))):
                with self.subTest(name, road=road):
                    out = mossglint.compress(whole)
                    for secret in secrets:
                        self.assertNotIn(json.dumps(secret)[1:-1], out)
                    back = mossglint.decompress(out)
                    for secret in secrets:
                        self.assertNotIn(secret, back)
                    for line in expected:
                        self.assertIn(line, back)

    def test_recorded_sessions_hide_every_planted_secret(self):
        # script captures of interactive shells with fake secrets in the environment. bash 5.2 with Debian's
        # default prompt (a window title first; bracketed paste puts a carriage return before each command's
        # output) and with git's prompt after a venv (OSC 2 ended by ESC "\", OSC 7 and 133, tput sgr0, keypad
        # mode); zsh with oh-my-zsh's arrow theme and with a two-line prompt ending in a chevron (its partial-line
        # mark before each prompt, keypad codes around each command, the typed-ahead command drawn again after a
        # backspace, a value printed without a line end); fish, which draws the command line again. Alone, inside
        # 2 MB and repeated past 1 MiB, so that parallel chunks cut the listings.
        both = ["AWS_SECRET_ACCESS_KEY=Vt4p[REDACTED]", "GITHUB_TOKEN=ghp_[REDACTED]"]
        sessions = {
            "bash_debian_prompt_session.txt": both + [
                "DB_PASSWORD=Pg#7[REDACTED]", "AWS_ACCESS_KEY_ID=AKIA[REDACTED]", "PATH=/usr/bin:/bin",
                "DATABASE_URL=postgres://app:[REDACTED]@db.internal:5432/orders",
                'declare -x SLACK_BOT_TOKEN="xoxb[REDACTED]"', "\nghp_[REDACTED]\n", "LS_COLORS=rs=0:di=01;34:ln=01;36:"],
            "bash_git_prompt_session.txt": both + [
                "(.venv) root@vm:/tmp/h65a_cap/proj (main)# env | sort", "NPM_TOKEN=npm_[REDACTED]",
                'declare -x DB_PASSWORD="Pg#7[REDACTED]"', "\nVt4p[REDACTED]\n", "/usr/bin:/bin"],
            "zsh_arrow_theme_session.txt": both + [
                "SLACK_BOT_TOKEN=xoxb[REDACTED]", "export NPM_TOKEN=npm_[REDACTED]", "\nghp_[REDACTED]\n",
                "/usr/bin:/bin"],
            "zsh_two_line_prompt_session.txt": both + ["DB_PASSWORD=Pg#7[REDACTED]", "\nVt4p[REDACTED]",
                                                       "\nxoxb[REDACTED]\n"],
            "fish_session.txt": both + ["DATABASE_URL=postgres://app:[REDACTED]@db.internal:5432/orders",
                                        "\nnpm_[REDACTED]\n", "/usr/bin:/bin"],
        }
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        for name, expected in sessions.items():
            text = read("shell", name)
            for road, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler),
                                ("repeated past 1 MiB", (text + "\n") * (1100000 // len(text) + 1))):
                with self.subTest(name, road=road):
                    out = mossglint.compress(whole)
                    back = mossglint.decompress(out)
                    for secret in PLANTED:
                        self.assertNotIn(json.dumps(secret)[1:-1], out)
                        self.assertNotIn(secret, back)
                    self.assertNotIn("\x1b", back)
                    back = back.replace("\r", "")
                    self.assertEqual([line for line in expected if line not in back], [])

    def test_prompts_of_shells_and_themes_open_listings(self):
        # What common shells and prompt themes draw before a command, as recorded (escape sequences included).
        zsh_mark = "\x1b[1m\x1b[7m%\x1b[27m\x1b[1m\x1b[0m" + " " * 79 + "\r \r"
        prompts = {
            "bash after bracketed paste": "\x1b[?2004l\r\x1b[?2004hdev@box:~$ ",
            "Debian's title": "\x1b]0;dev@box: ~\x07\x1b[01;32mdev@box\x1b[00m:\x1b[01;34m~\x1b[00m$ ",
            "title ended by ESC \\, directory, marks": "\x1b]2;dev@box: ~\x1b\\\x1b]7;file://box/home/dev\x1b\\"
                                                       "\x1b]133;A\x07dev@box\x1b(B\x1b[m:~$ \x1b]133;B\x07",
            "keypad mode": "\x1b[?1h\x1b=dev@box:~$ ",
            "git prompt": "dev@box:~/proj (main)$ ",
            "git prompt after a venv": "(.venv) dev@box:~/proj (main *)$ ",
            "oh-my-zsh": zsh_mark + "\x1b[01;32m\u279c  \x1b[36mproj\x1b[00m \x1b[01;34mgit:(\x1b[31mmain\x1b[34m) "
                                    "\x1b[33m\u2717\x1b[00m \x1b[K\x1b[?1h\x1b=\x1b[?2004h",
            "starship": "\x1b[1;36mproj\x1b[0m on \x1b[1;35m\ue0a0 main\x1b[0m \n\x1b[1;32m\u276f\x1b[0m ",
            "fish with a branch": "dev@box ~/proj (main)> ",
        }
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        listing = "HOME=/home/dev\r\nAPI_TOKEN=" + TOKEN + "\r\nDB_PASSWORD=hunter2\r\n"
        for name, prompt in prompts.items():
            for command in ("env", "env | sort", "export -p", "declare -p"):
                # zsh ends each command line with its keypad and paste modes, bash opens the output with them.
                text = "dev@box:~$ ls\r\n" + prompt + command + "\x1b[?1l\x1b>\x1b[?2004l\r\r\n\x1b[?2004l\r" + listing
                for road, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler)):
                    with self.subTest(name, command=command, road=road):
                        self.assert_masked(whole, "HOME=/home/dev")

    def test_listing_longer_than_a_chunk_is_masked_as_a_whole(self):
        # kubectl exec web -- env in a cluster with many services: seven variables a service, a secret every few
        # services, 150 KiB to 3 MiB of listing inside a text that takes the parallel road, whose chunks cut it
        # far past its command and, at the longest, more than once. The text compresses, so the chunks' result is
        # the one given back.
        filler = "".join("INFO request served from /srv/app/handler%d in %d ms\n" % (i % 13, i % 7) for i in range(24000))
        for services in (400, 1200, 8000):
            lines = ["dev@box:~$ kubectl exec web -- env", "HOSTNAME=web-7d4b9c6f5-x2x9k"]
            secrets = []
            for s in range(services):
                name, addr = "SVC%d" % s, "10.96.%d.%d" % (s // 250, s % 250)
                lines += ["%s_SERVICE_HOST=%s" % (name, addr), "%s_SERVICE_PORT=8080" % name,
                          "%s_PORT=tcp://%s:8080" % (name, addr), "%s_PORT_8080_TCP=tcp://%s:8080" % (name, addr),
                          "%s_PORT_8080_TCP_PROTO=tcp" % name, "%s_PORT_8080_TCP_PORT=8080" % name,
                          "%s_PORT_8080_TCP_ADDR=%s" % (name, addr)]
                if s % (services // 60) == 0 and len(secrets) < 60:
                    secret = "Zq8x%07dK2mP9vL4nR7tW1yB6c" % s
                    secrets.append(secret)
                    lines.append("%s_API_TOKEN=%s" % (name, secret))
            listing = "\n".join(lines) + "\n"
            text = filler + "\n" + listing + "\n" + filler
            with self.subTest(listing_kib=len(listing) // 1024):
                self.assertEqual(len(secrets), 60)
                out = mossglint.compress(text)
                self.assertEqual([s for s in secrets if s in out], [])
                back = mossglint.decompress(out)
                self.assertEqual(back.count("_API_TOKEN=Zq8x[REDACTED]\n"), 60)
                self.assertIn("SVC%d_PORT_8080_TCP_ADDR=10.96." % (services - 1), back)

    def test_a_printed_trace_is_the_files_text(self):
        # bash 5.2 `bash -x` of a deploy step (a fake token): run, its trace prints the value and it is masked;
        # printed with cat, the log is a file's text and comes back as written, also past a parallel cut in it.
        token = "fake-zWyQnmWFwGcMLdtLCXdQiHpTCw22"
        log = "+ echo deploying\ndeploying\n+ printenv API_TOKEN\n%s\n+ true\n" % token
        filler = "".join("2024-05-14 09:21:%02d deploy step %d done\n" % (i % 60, i) for i in range(30000))
        live = "live-Qw7Er9Ty2Ui4Op6As8Df0GhJk3Lz5Xc"
        ran = {"traced run": log, "a script run": "$ ./deploy.sh\n" + log,
               "a real prompt after the print": "$ cat deploy.log\n" + log.replace(token, live) +
               "$ printenv API_TOKEN\n%s\n" % token}
        for name, text in ran.items():
            with self.subTest(name):
                self.assertNotIn(token, mossglint.compress(text))
        for name, text in {"printed": "$ cat deploy.log\n" + log, "printed, past 1 MiB": "$ cat deploy.log\n" + filler + log,
                           "printed with tail": "dev@box:~/ci$ tail -n 5 deploy.log\n" + log}.items():
            with self.subTest(name):
                self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)

    def test_a_printed_trace_log_holds_past_its_blank_lines(self):
        # Real bash -x logs (tests/fixtures/shell/*_x_log_blank_lines.txt, fake values) in which "+ echo" printed an
        # empty line before "+ printenv" or "+ env" and its values: printed, each is a file's text to the next prompt
        # of another form and comes back as written; the live bash -x run after it lists the environment, masked.
        # Alone, and all of them repeated past 1 MiB, where the parallel road's cuts fall inside and around the logs.
        token = "CI_JOB_TOKEN=glcbt-64_FAKEq7Lm2Xv9Rt4Kp8Wz3Nc6"
        live_token = "CI_JOB_TOKEN=glcb[REDACTED]"
        logs = {name: read("shell", name + "_log_blank_lines.txt") for name in ("bash_x", "set_x")}
        live = "+ echo 'checking the environment'\nchecking the environment\n+ env\n+ sort\n" + token + "\nHOME=/root\n"
        texts = {}
        for shell in ("bash", "zsh", "fish", "dash"):
            # cat, less -FRX and sed -n print the logs, then bash -x live.sh runs; three prints, one live listing.
            texts[shell + " recording"] = (read("shell", shell + "_printed_trace_logs.txt"), 3, 1, "")
        for prompt in ("$ ", "dev@box:~/ci$ ", "bash-5.2# ", "(venv) dev@box:~/ci$ "):
            for command in ("cat ci.log", "less ci.log", "LESS=-FRX less ci.log", "sed -n '1,40p' ci.log"):
                for name, log in logs.items():
                    printed = prompt + command + "\n" + log
                    ran = printed + prompt + "bash -x live.sh\n" + live
                    texts[prompt + command + " " + name] = (ran, 1, 1, printed)
                    texts[prompt + command + " " + name + ", last"] = (printed, 1, 0, printed)
        for name, (text, prints, listings, printed) in texts.items():
            with self.subTest(name):
                back = mossglint.decompress(mossglint.compress(text))
                self.assertEqual((back.count(token), back.count(live_token)), (prints, listings))
                self.assertTrue(back.startswith(printed))
        joined = "".join(text for text, _, _, _ in texts.values())
        copies = 1100000 // len(joined) + 1
        back = mossglint.decompress(mossglint.compress(joined * copies))
        self.assertEqual((back.count(token), back.count(live_token)),
                         (copies * sum(t[1] for t in texts.values()), copies * sum(t[2] for t in texts.values())))

    def test_values_that_are_no_secret_stay(self):
        # Option strings, paths and path lists, colour tables, URLs without a password, digests and names that
        # merely hold "pass" or "auth" in a listing; assignments printed by a build run after "set -e;" or
        # "export X=y &&", which is no listing. Quotes around a masked value stay.
        listing = read("shell", "env_listings.txt")
        build = read("shell", "make_after_set.txt")
        trace = read("shell", "ci_trace_timestamps.txt")
        kept = {
            listing: ["JAVA_OPTS=-Xmx2048m -Xms512m -XX:+UseG1GC -Dfile.encoding=UTF-8",
                      'CFLAGS="-O2 -g -Wall -Wextra -fstack-protector-strong"',
                      "GOFLAGS='-mod=mod -trimpath -buildvcs=false'",
                      "DOCKER_HOST=tcp://docker.build.example.com:2376",
                      "MANPATH=/usr/local/share/man:/usr/share/man:/opt/tools/share/man",
                      "LS_COLORS='rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01:",
                      "GIT_COMMIT=3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39", "GIT_AUTHOR_NAME='Jane Doe'",
                      "GIT_ASKPASS=/usr/lib/git-core/git-gui--askpass", "SESSION_SECRET='p9+L[REDACTED]'"],
            build: ["CFLAGS=-O2 -g -Wall -Wextra -pedantic -std=c11 -fPIC", "MAX_PASSES=3\n",
                    "SHADER_CACHE_KEYS=enabled", "BUILD_ID=Zx81mQ4rT7wK2pL9vN3cB6hJ0dF5sG1a",
                    "PASS_PIPELINE=inline,dce,licm,gvn,sroa,instcombine,simplifycfg"],
            trace: ["03.1240122Z MAX_PASSES=3", "JAVA_OPTS=-Xmx2048m -Xms512m -XX:+UseG1GC -Dfile.encoding=UTF-8"],
            "$ set\nAPI_TOKEN='Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE'\n": ["API_TOKEN='Zq8x[REDACTED]'\n"],
        }
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        for text, lines in kept.items():
            for road, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler)):
                with self.subTest(text[:40], road=road):
                    back = mossglint.decompress(mossglint.compress(whole))
                    for line in lines:
                        self.assertIn(line, back)
        self.assertEqual(mossglint.decompress(mossglint.compress(build)), build)

    def test_paths_are_still_tokenised(self):
        # The project path comes back in later commands, so its token pays for its legend.
        more = "".join("dev@box:~/proj$ ls /home/dev/projects/payments-service/src/handlers\nmain.py  util.py\n" for _ in range(3))
        out = json.loads(mossglint.compress(TRANSCRIPT + more))
        self.assertTrue(out["dictionary"]["paths"])

    def test_transcripts_without_secrets_are_unchanged(self):
        text = TRANSCRIPT.replace("API_TOKEN=" + TOKEN + "\n", "").replace("DB_PASSWORD=hunter2\n", "")
        self.assertEqual(mossglint.decompress(mossglint.compress(text)), text)


if __name__ == "__main__":
    unittest.main()
