"""Secrets in shell transcripts never leave compress in the clear, whichever plugin takes the paragraph."""

import json
import unittest

import mossglint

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


def masked(text):
    return text.replace(TOKEN, "sk-l[REDACTED]").replace("DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED]")


class TranscriptSecretsTest(unittest.TestCase):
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
                out = mossglint.compress(text)
                self.assertNotIn(TOKEN, out)
                self.assertNotIn("hunter2", out)
                back = mossglint.decompress(out)
                self.assertIn("DB_PASSWORD=[REDACTED]", back)
                self.assertIn("EDITOR=vim", back)
                self.assertIn("PATH=/usr/bin:/bin", back)
                # Paths are tokenised exactly as in the text whose secrets were masked beforehand.
                self.assertEqual(json.loads(out)["dictionary"], json.loads(mossglint.compress(masked(text)))["dictionary"])

    def test_listings_after_any_prompt_or_container_exec_are_masked(self):
        # What bash, zsh and container shells show before a command, and the commands that print the environment
        # (docker's and kubectl's exec run env in the container; bash's export prints "declare -x" lines).
        listing = "HOME=/root\nAPI_TOKEN=" + TOKEN + "\nDB_PASSWORD=hunter2\nHOSTNAME=web-1\n"
        declared = 'declare -x API_TOKEN="' + TOKEN + '"\ndeclare -x DB_PASSWORD="hunter2"\ndeclare -x HOME="/root"\n'
        filler = "".join("INFO request %d served from /srv/app/handler%d\n" % (i, i % 13) for i in range(24000))
        for prompt in ("$ ", "# ", "root@3f2a9c1d:/app# ", "bash-5.2$ ", "(venv) $ ", "(venv) dev@box:~/proj$ ",
                       "dev@box ~ % ", "% "):
            for command, output in (("env", listing), ("printenv", listing), ("export", declared),
                                    ("docker exec -it web env", listing), ("kubectl exec deploy/web -- env", listing)):
                text = prompt + command + "\n" + output
                for name, whole in (("alone", text), ("inside 2 MB", filler + "\n" + text + "\n" + filler)):
                    with self.subTest(prompt=prompt, command=command, road=name):
                        out = mossglint.compress(whole)
                        self.assertNotIn(TOKEN, out)
                        self.assertNotIn("hunter2", out)
                        back = mossglint.decompress(out)
                        self.assertIn("HOME=", back)
                        self.assertIn("[REDACTED]", back)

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
