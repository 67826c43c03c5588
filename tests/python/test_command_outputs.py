"""Where one command's output ends and the next one's starts, on both roads (the text alone, and repeated past 1 MiB
so the parallel road cuts it into chunks): a listing followed by another command of its list, a traced
listing after a heredoc, and listings run through package runners. Every value is fake."""

import unittest

import mossglint
from fixture_files import read

# A compressible last output, so the result is never the input as a whole.
LAST = "$ ./gradlew test\n" + read("java_stack", "deep.txt")

SECRETS = {"API_TOKEN": "tok_fake_Q9wE4rT7yU2iO5pA", "DB_PASSWORD": "fakepw_Zq81mXv3Lk",
           "SECRET_KEY": "sk_fake_H3jK6lM9nB2vC5xZ"}
LISTING = ["API_TOKEN=" + SECRETS["API_TOKEN"], "DB_PASSWORD=" + SECRETS["DB_PASSWORD"], "HOME=/home/dev",
           "LANG=C.UTF-8", "SECRET_KEY=" + SECRETS["SECRET_KEY"]]
PROMPTS = ["$ ", "dev@box:~/app$ ", "bash-5.2# ", "(venv) dev@box:~/app$ "]


def roads(text):
    """The text given back alone and on the parallel road."""
    text = text + "\n" + LAST
    whole = text * (1100000 // len(text) + 1)
    return [("alone", mossglint.decompress(mossglint.compress(text))),
            ("parallel", mossglint.decompress(mossglint.compress(whole)))]


class CommandOutputsTest(unittest.TestCase):
    def check(self, text, kept, secrets=tuple(SECRETS.values())):
        for road, back in roads(text):
            lines = set(back.split("\n"))
            with self.subTest(road=road, text=text[:300]):
                back = back.split("\n$ ./gradlew test\n")[0]
                for secret in secrets:
                    self.assertNotIn(secret, back)
                for line in kept:
                    self.assertIn(line, lines)

    def test_listing_then_a_build_of_the_same_list(self):
        # The build's lines come back as written, the listing's values masked.
        gcc = ["src/main.c:12:5: error: 'frobnicate' undeclared (first use in this function)",
               "src/util.c:40:10: error: expected ';' before 'return'",
               "src/util.c:52:1: error: control reaches end of non-void function [-Werror=return-type]"]
        cargo = ["thread 'tests::parses_header' panicked at src/lib.rs:10:5:",
                 "assertion `left == right` failed", "  left: 1", " right: 2",
                 "note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace"]
        go = ["--- FAIL: TestParse (0.00s)", "panic: runtime error: index out of range [3] with length 3 [recovered]",
              "FAIL\texample.com/demo\t0.004s"]
        cases = [
            ("env | grep -E 'PASSWORD|TOKEN|^LANG=' | sort -r && make -j6 2>&1 | grep error | head -8",
             ["LANG=C.UTF-8", "DB_PASSWORD=" + SECRETS["DB_PASSWORD"], "API_TOKEN=" + SECRETS["API_TOKEN"]], gcc),
            ("printenv SECRET_KEY && cargo test 2>&1 | tail -5", [SECRETS["SECRET_KEY"]], cargo),
            ("env | grep -E 'SECRET|TOKEN'; go test ./... 2>&1 | grep -E 'FAIL|panic'",
             ["SECRET_KEY=" + SECRETS["SECRET_KEY"], "API_TOKEN=" + SECRETS["API_TOKEN"]], go),
            ("env | sort && echo && make 2>&1 | grep error", LISTING + [""], gcc),
        ]
        for prompt in PROMPTS:
            for command, listing, build in cases:
                self.check(prompt + command + "\n" + "\n".join(listing + build) + "\n", build)

    def test_listing_in_a_loop_stays_masked(self):
        # A loop's control words print nothing: the listing's lines are all that follow.
        for prompt in PROMPTS:
            text = prompt + "while true; do\n> env | sort\n> break\n> done\n" + "\n".join(LISTING) + "\n"
            self.check(text, ["HOME=/home/dev", "LANG=C.UTF-8"])

    def test_traced_listing_after_a_heredoc(self):
        heredocs = [["cat > scripts/check.sh <<'EOF'", "env | sort", "EOF"],
                    ["cat > a.sh <<'EOF'", "> echo hi", "> EOF"],
                    ["cat > scripts/check.sh <<'EOF'", "> env | grep -v '^_' | sort", "> EOF"]]
        for prompt in PROMPTS:
            for heredoc in heredocs:
                body = [prompt + heredoc[0]] + heredoc[1:]
                for traced in ["+ env\n+ sort", "+ sort\n+ env", "+ grep -v '^_'\n+ env"]:
                    text = ("\n".join(body) + "\n" + prompt + "bash -x scripts/check.sh\n" + traced + "\n" +
                            "\n".join(LISTING) + "\n")
                    self.check(text, ["HOME=/home/dev", "LANG=C.UTF-8"])

    def test_listing_through_a_package_runner(self):
        runners = ["npx --yes -c 'env | grep -iE \"token|key|pass\"'", "npx -c 'env | sort'", "npx --call 'printenv'",
                   "npm exec -c 'env'", "npm x -c 'env | sort'", "pnpm exec env", "yarn exec env",
                   "poetry run env", "uv run env", "uv run --with requests printenv", "pipenv run printenv"]
        for prompt in PROMPTS:
            for runner in runners:
                self.check(prompt + runner + "\n" + "\n".join(LISTING) + "\n", ["LANG=C.UTF-8"])


if __name__ == "__main__":
    unittest.main()
