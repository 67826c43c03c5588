"""Environment listings with multi-line values, generated: every listing form (env, printenv, export -p,
declare -p, set), sorted or not, behind several prompts and wrappers, holding PEM keys and certificates, an
OpenSSH key, a JSON document with a private key, kubeconfig data and a password among plain values. No planted
secret comes back, and every plain value comes back as written. sort scatters a value's lines anywhere: its
"-----END" line to the top, its base64 lines among the names.

The second half types the listing commands as a user does in bash 5.2 under script(1) (one line, over "\"
continuations, inside for/while/if/case/{ }/( ) over bash's "> " lines, after a heredoc, pasted with bracketed
paste and drawn again a row up by carriage return, by cursor moves or by backspaces), under a short and a long
prompt, each listing holding real throwaway keys (tests/fixtures/shell/throwaway_keys, made with ssh-keygen,
openssl and gpg for these tests) in every order sort gives."""

import base64
import itertools
import json
import random
import re
import unittest

import mossglint
from fixture_files import read
from road_cuts import MIB, printed_log

BODY_LINE = re.compile(r"^(?=.*[a-z])(?=.*[A-Z])[A-Za-z0-9+/]{8,}={0,2}$")

PLAIN = [
    ("HOME", "/home/deploy"),
    ("LANG", "en_US.UTF-8"),
    ("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
    ("SHELL", "/bin/bash"),
    ("TZ", "Europe/Berlin"),
    ("USER", "deploy"),
    ("PWD", "/srv/app"),
    ("OLDPWD", "/home/deploy"),
    ("GIT_AUTHOR_NAME", "Dana Deploy"),
    ("EDITOR", "vim"),
    ("TERM", "xterm-256color"),
    ("JAVA_OPTS", "-Xmx2g -XX:+UseG1GC -Dfile.encoding=UTF-8"),
    ("LS_COLORS", "rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01:"
                  "or=40;31;01:mi=00:su=37;41:sg=30;43:ca=00:tw=30;42:ow=34;42:st=37;44:ex=01;32"),
]

# The forms print quotes around values as bash does: env and printenv none, declare -p and export -p double
# quotes (older shells keep a value's line breaks inside them), set in POSIX mode single quotes.
FORMS = {
    "env": lambda n, v: "%s=%s" % (n, v),
    "printenv": lambda n, v: "%s=%s" % (n, v),
    "export -p": lambda n, v: 'declare -x %s="%s"' % (n, v.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")),
    "declare -p": lambda n, v: 'declare -x %s="%s"' % (n, v.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")),
    "set": lambda n, v: "%s='%s'" % (n, v.replace("'", "'\\''")),
}
COMMANDS = {
    "env": ["env", "sudo -E env", "bash -c 'env'"],
    "printenv": ["printenv", "sudo printenv"],
    "export -p": ["export -p"],
    "declare -p": ["declare -p", "bash -c 'declare -p'"],
    "set": ["(set -o posix; set)", "set"],
}
PROMPTS = ["$ ", "root@web01:~# ", "dev@box:~/app (main)$ ", "[ops@db1 ~]$ "]


def base64_body(rng, size, width):
    data = base64.b64encode(bytes(rng.randrange(256) for _ in range(size))).decode()
    return [data[i:i + width] for i in range(0, len(data), width)]


def pem(rng, label, size, width=64):
    return ["-----BEGIN %s-----" % label] + base64_body(rng, size, width) + ["-----END %s-----" % label]


class Listing:
    """One generated listing: its text and what must and must not come back."""

    def __init__(self, rng, form, command, prompt, sorted_):
        self.secrets = []  # texts that must not appear anywhere in the result
        self.kept = []     # lines that must come back as written
        values = list(PLAIN)
        key = pem(rng, "PRIVATE KEY", rng.choice([121, 138, 1218]))
        cert = pem(rng, "CERTIFICATE", rng.choice([390, 480]))
        ssh = pem(rng, "OPENSSH PRIVATE KEY", rng.choice([387, 400]), width=70)
        rsa = pem(rng, "PRIVATE KEY", 634)
        password = "".join(rng.choice("abcdefghkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789") for _ in range(12))
        self.secrets += [line for block in (key, cert, ssh) for line in block[1:-1] if len(line) >= 8]
        self.secrets += ["\\n".join(rsa[1:3]), password]
        client_key = base64.b64encode("\n".join(pem(rng, "EC PRIVATE KEY", 121)).encode()).decode()
        ca = base64.b64encode(b"-----BEGIN CERTIFICATE-----\nMIIB").decode()
        self.secrets.append(client_key[:40])
        credentials = ('{\n  "type": "service_account",\n  "project_id": "demo-project",\n'
                       '  "private_key": "%s\\n",\n  "client_email": "ci@demo-project.iam.gserviceaccount.com"\n}'
                       % "\\n".join(rsa))
        kubeconfig = ("apiVersion: v1\nkind: Config\nclusters:\n- cluster:\n    certificate-authority-data: %s\n"
                      "    server: https://k8s.example:6443\n  name: demo\nusers:\n- name: ci\n  user:\n"
                      "    client-key-data: %s" % (ca, client_key))
        values += [("TLS_KEY", "\n".join(key)), ("TLS_CERT", "\n".join(cert)), ("DEPLOY_SSH_KEY", "\n".join(ssh)),
                   ("GOOGLE_CREDENTIALS", credentials), ("KUBECONFIG_DATA", kubeconfig), ("MYSQL_PWD", password)]
        rng.shuffle(values)
        write = FORMS[form]
        lines = "\n".join(write(n, v) for n, v in values).split("\n")
        if sorted_:
            lines.sort()
            command += " | sort"
        self.kept += [write(n, v) for n, v in PLAIN]
        self.kept += ["    server: https://k8s.example:6443", "    certificate-authority-data: " + ca]
        self.label = "%s%s" % (prompt, command)
        self.text = "%s%s\n%s\n" % (prompt, command, "\n".join(lines))


def listings(seed):
    rng = random.Random(seed)
    for form, commands in COMMANDS.items():
        for command in commands:
            for sorted_ in (False, True):
                yield Listing(rng, form, command, rng.choice(PROMPTS), sorted_)


class EnvironmentMasksTest(unittest.TestCase):
    def check(self, listing, text):
        out = mossglint.compress(text)
        back = mossglint.decompress(out)
        for secret in listing.secrets:
            self.assertNotIn(secret, back, listing.label)
        lines = set(back.split("\n"))
        for line in listing.kept:
            self.assertIn(line, lines, listing.label)
        return back

    def test_no_planted_secret_shown_no_plain_value_masked(self):
        for listing in listings(7):
            with self.subTest(listing.label):
                self.check(listing, listing.text)

    def test_listings_cut_by_the_parallel_road(self):
        # Past 1 MiB the text is cut into chunks, some inside a listing.
        all_listings = list(listings(11))
        text = "".join(l.text + "\n" for l in all_listings)
        whole = text * (1100000 // len(text) + 1)
        back = mossglint.decompress(mossglint.compress(whole))
        lines = set(back.split("\n"))
        for listing in all_listings:
            for secret in listing.secrets:
                self.assertNotIn(secret, back, listing.label)
            for line in listing.kept:
                self.assertIn(line, lines, listing.label)

    def test_printenv_named_in_another_case_on_both_roads(self):
        # Where file names ignore case "PRINTENV NAME" runs printenv; a text of no "=" masks its value alone, and as
        # the last piece of a text past 1 MiB.
        filler = "".join("worker %d: batch done in %d ms\n" % (i, i % 97) for i in range(40000))
        for command in ("PRINTENV DB_PASSWORD", "Printenv DB_PASSWORD"):
            text = "u@h:~$ %s\nXy7kq9Lm2-hunter\n" % command
            for whole in (text, filler + "\n" + text):
                with self.subTest(command=command, size=len(whole)):
                    back = mossglint.decompress(mossglint.compress(whole))
                    self.assertNotIn("Xy7kq9Lm2-hunter", back)
                    self.assertIn("u@h:~$ %s\n" % command, back)

    def test_real_sorted_and_npm_listings(self):
        # Captured with bash 5.2, sort (C locale) and npm 11 with throwaway keys from openssl and ssh-keygen.
        plain = ["HOME=/home/deploy", "LANG=en_US.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin", "SHELL=/bin/bash",
                 "TZ=Europe/Berlin", "USER=deploy", "GIT_AUTHOR_NAME=Dana Deploy", "PWD=/srv/app",
                 "OLDPWD=/home/deploy", "KUBECONFIG_DATA=apiVersion: v1", "    server: https://k8s.example:6443",
                 '  "client_email": "ci@demo-project.iam.gserviceaccount.com",', "MYSQL_PWD=[REDACTED]",
                 '  "private_key": "----[REDACTED]",', "    client-key-data: LS0t[REDACTED]",
                 "TLS_KEY=----[REDACTED]", "DEPLOY_SSH_KEY=----[REDACTED]"]
        cases = {
            "env_sort_pem_keys.txt": plain,
            "env_pem_keys.txt": plain,
            "declare_p_sort_keys.txt": ['declare -x HOME="/home/deploy"', 'declare -x MYSQL_PWD="[REDACTED]"',
                                        "declare -x TLS_KEY=$'----[REDACTED]'", 'declare -x TZ="Europe/Berlin"'],
            "npm_run_env.txt": ["API_TOKEN=ghp_[REDACTED]", "MYSQL_PWD=[REDACTED]", "HOME=/srv/app", "LANG=C.UTF-8",
                                "npm_package_name=demo", "> demo@1.0.0 env"],
        }
        for name, expected in cases.items():
            text = read("shell", name)
            # Key material and the passwords planted in the captures.
            secrets = [line for line in text.split("\n") if BODY_LINE.match(line)]
            secrets += ["Xq7pL2vR9s", "R7xK2mQ9vL4nP8sT3wY6zA1bC5dE", "MIICdwIBADANBgkqhkiG9w0BAQEFAASC",
                        "LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t"]
            for road, whole in (("alone", text), ("repeated past 1 MiB", (text + "\n") * (1100000 // len(text) + 1))):
                with self.subTest(name, road=road):
                    back = mossglint.decompress(mossglint.compress(whole))
                    lines = set(back.split("\n"))
                    for secret in secrets:
                        self.assertNotIn(secret, back)
                    for line in expected:
                        self.assertIn(line, lines)


# --- Listing commands typed in a terminal -------------------------------------------------------------------

KEYS = {name: read("shell", "throwaway_keys", name).rstrip("\n") for name in (
    "gpg_secret.asc", "legacy_encrypted_rsa.pem", "pkcs8_rsa.pem", "pkcs8_ec.pem", "openssh_ed25519.key",
    "openssh_rsa.key", "openssh_ecdsa.key")}


SHORT_PROMPT = "$ "
LONG_PROMPT = "deploy@build-runner-07:~/services/payments$ "
# bash 5.2 under script(1): bracketed paste's mode codes around each line it reads, every line ended by CRLF.
PASTE_ON, PASTE_OFF = "\x1b[?2004h", "\x1b[?2004l\r"


def dollar_quoted(value):
    return "$'%s'" % value.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n")


def printed(command, name, value):
    """The lines a listing command prints for one variable, as bash 5.2 and env print them."""
    if command in ("export -p", "declare -p"):
        if "\n" in value:
            return ["declare -x %s=%s" % (name, dollar_quoted(value))]
        return ['declare -x %s="%s"' % (name, re.sub(r'(["\\$`])', r"\\\1", value))]
    if command == "set":
        if "\n" in value:
            return ["%s=%s" % (name, dollar_quoted(value))]
        return ["%s=%s" % (name, value if re.fullmatch(r"[\w./:+=@%-]*", value) else "'%s'" % value)]
    if command == "(set -o posix; set)":
        if re.fullmatch(r"[\w./:+=@%-]*", value):
            return ["%s=%s" % (name, value)]
        return ("%s='%s'" % (name, value.replace("'", "'\\''"))).split("\n")
    return ("%s=%s" % (name, value)).split("\n")


# How a command reaches bash: the lines typed after the prompt (the others behind bash's "> "), and the output
# printed before the listing. {cmd} is the listing command.
TYPED_FORMS = {
    "one line": (["{cmd}"], []),
    "backslash": (["cd /tmp && \\", "  {cmd}"], []),
    "for": (["for i in 1; do", "{cmd}", "done"], []),
    "while": (["while true; do", "{cmd}", "break", "done"], []),
    "if": (["if true; then", "{cmd}", "fi"], []),
    "case": (["case deploy in", "deploy) {cmd};;", "esac"], []),
    "braces": (["{", "{cmd}", "}"], []),
    "subshell": (["(", "cd /tmp", "{cmd}", ")"], []),
    "heredoc": (["cat <<'EOF' && {cmd}", "body of the note", "EOF"], ["body of the note"]),
}
# A command pasted with bracketed paste: bash draws it in reverse video row by row, goes up to its first row and
# draws it again from the prompt, by carriage return (then the prompt, or the cursor moved over it), or by
# backspaces (or cursor moves) from where the last row ended, as readline finds cheaper; zsh draws it again in one
# line, going up and down.
PASTED_FORMS = {
    # A last row longer than the long prompt: bash goes back to the command's start by backspaces behind it too.
    "pasted continuation": ["cd /tmp && \\", "  {cmd} | grep -v -e '^_=' -e '^SHLVL=' -e '^OLDPWD='"],
    "pasted for": ["for i in 1; do", "  {cmd}", "done"],
}
REDRAWS = ["carriage return and prompt", "carriage return and cursor moves", "backspaces", "zsh"]


def typed(prompt, lines):
    out = PASTE_ON + prompt + lines[0] + "\r\n"
    for line in lines[1:]:
        out += PASTE_OFF + PASTE_ON + "> " + line + "\r\n"
    return out


def pasted(prompt, rows, redraw):
    up = "\x1b[A" * (len(rows) - 1)
    out = PASTE_ON + prompt + "\x1b[7m" + rows[0] + "\x1b[27m\r\n"
    for row in rows[1:-1]:
        out += "\r\x1b[7m" + row + "\x1b[27m\r\n"
    out += "\r\x1b[7m" + rows[-1] + "\x1b[27m"
    column, target = len(rows[-1]), len(prompt)
    back = "\b" * (column - target) if column >= target else "\x1b[C" * (target - column)
    if redraw == "zsh":
        moves = "\x1b[%dD" % (column - target) if column > target else "\x1b[%dC" % (target - column)
        out += "\x1b[K" + up + moves + rows[0] + "".join("\x1b[1B\r" + row for row in rows[1:]) + "\r\r\n"
        return out
    out += up + {"carriage return and prompt": "\r" + prompt,
                 "carriage return and cursor moves": "\r" + "\x1b[C" * len(prompt),
                 "backspaces": back}[redraw] + rows[0] + "\r\n"
    return out + "".join("\r" + row + "\r\n" for row in rows[1:])


class TypedListing:
    """A listing command typed in a terminal, its output, and what must and must not come back."""

    def __init__(self, rng, command, form, prompt, order):
        self.label = "%s | %s | %s | %s" % (command, form, "long prompt" if prompt == LONG_PROMPT else "short prompt",
                                            order or "unsorted")
        token = "tok_" + "".join(rng.choice("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789")
                                 for _ in range(24))
        password = "pw_" + "".join(rng.choice("abcdefghkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789#%")
                                   for _ in range(14))
        pkcs8_rsa = KEYS["pkcs8_rsa.pem"]
        credentials = json.dumps({"type": "service_account", "project_id": "demo-project",
                                  "private_key": pkcs8_rsa + "\n",
                                  "client_email": "ci@demo-project.iam.gserviceaccount.com"}, indent=2)
        secrets = [("GPG_PRIVATE_KEY", KEYS["gpg_secret.asc"]),
                   ("SIGNING_KEY_PEM", KEYS["legacy_encrypted_rsa.pem"]),
                   ("TLS_PRIVATE_KEY", pkcs8_rsa),
                   ("CLUSTER_IDENTITY", KEYS["pkcs8_ec.pem"]),
                   ("DEPLOY_SSH_KEY", KEYS["openssh_ed25519.key"]),
                   ("BACKUP_IDENTITY", KEYS["openssh_rsa.key"]),
                   ("ECDSA_IDENTITY", KEYS["openssh_ecdsa.key"]),
                   ("API_TOKEN", token), ("DB_PASSWORD", password)]
        # Plain values, some of them reading as base64, and empty ones.
        b64 = lambda n: "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                for _ in range(n))
        plain = [("HOME", "/home/deploy"), ("LANG", "C.UTF-8"), ("SHELL", "/bin/bash"),
                 ("PATH", "/usr/local/bin:/usr/bin:/bin"), ("TERM", "xterm-256color"),
                 ("BUILD_REF", b64(rng.randrange(8, 24))), ("RUNNER_LABEL", b64(12) + "+" + b64(7) + "=="),
                 ("SESSION_NAME", "QmFzZTY0" + b64(8)), ("DISPLAY", ""), ("LANGUAGE", ""), ("NPM_TOKEN", ""),
                 ("GOOGLE_CREDENTIALS", credentials)]
        variables = secrets + plain
        rng.shuffle(variables)
        if command in ("set", "(set -o posix; set)", "export -p", "declare -p"):
            variables.sort()  # bash lists its variables by name
        lines = [line for name, value in variables for line in printed(command, name, value)]
        if command == "npm run env":
            lines = ["", "> demo@1.0.0 env", "> env", ""] + lines
        if order:
            lines = sorted(set(lines) if order == "sort -u" else lines, reverse=order == "sort -r")
        self.secrets = [token, password] + [line for _, value in secrets[:7] for line in value.split("\n") if line]
        self.kept = [line for name, value in plain if "\n" not in value for line in printed(command, name, value)]
        if command in ("env", "printenv", "npm run env") and not order:
            # Sorted, a line of a value is read as the value of the "NAME=" line above it.
            self.kept.append('  "client_email": "ci@demo-project.iam.gserviceaccount.com"')
        cmd = command + (" | " + order if order else "")
        if form in TYPED_FORMS:
            typed_lines, before = TYPED_FORMS[form]
            head = typed(prompt, [line.replace("{cmd}", cmd) for line in typed_lines])
        else:
            rows, before = PASTED_FORMS[form.split(", ")[0]], []
            head = pasted(prompt, [row.replace("{cmd}", cmd) for row in rows], form.split(", ")[1])
        out = before + lines
        self.text = head + PASTE_OFF + "\r\n".join(out) + "\r\n" + PASTE_ON + prompt + "exit\r\n" + PASTE_OFF + "exit\r\n"


def typed_listings(rng, per_pair=2):
    """Every listing command in every form, each pair under `per_pair` of the prompt and order pairs (drawn by
    `rng`): the whole product (952 listings) takes too long for every run."""
    commands = ["env", "printenv", "export -p", "declare -p", "set", "(set -o posix; set)", "npm run env"]
    forms = list(TYPED_FORMS) + ["%s, %s" % (f, r) for f in PASTED_FORMS for r in REDRAWS]
    settings = list(itertools.product([SHORT_PROMPT, LONG_PROMPT], [None, "sort", "sort -r", "sort -u"]))
    for command, form in itertools.product(commands, forms):
        for prompt, order in rng.sample(settings, per_pair):
            yield TypedListing(rng, command, form, prompt, order)


class TypedListingMasksTest(unittest.TestCase):
    def test_typed_pasted_and_redrawn_commands_every_order(self):
        all_listings = list(typed_listings(random.Random(86)))
        for listing in all_listings:
            with self.subTest(listing.label):
                back = mossglint.decompress(mossglint.compress(listing.text))
                for secret in listing.secrets:
                    self.assertNotIn(secret, back)
                lines = set(back.replace("\r", "").split("\n"))
                for line in listing.kept:
                    self.assertIn(line, lines)
        # The parallel road: one text past 1 MiB, its chunks cut through listings.
        text = "".join(listing.text for listing in all_listings)
        self.assertGreater(len(text), 1 << 20)
        back = mossglint.decompress(mossglint.compress(text))
        lines = set(back.replace("\r", "").split("\n"))
        planted = set(re.findall(r"tok_[A-Za-z0-9]{24}|pw_[A-Za-z0-9#%]{14}", back))
        key_lines = set(itertools.chain.from_iterable(listing.secrets[2:] for listing in all_listings))
        for listing in all_listings:
            with self.subTest(listing.label, road="parallel"):
                self.assertFalse(planted & set(listing.secrets[:2]))
                for line in listing.kept:
                    self.assertIn(line, lines)
        for line in key_lines:
            self.assertNotIn(line, back)

    def test_real_recordings(self):
        # bash 5.2 under script(1): listing commands inside for, while, if, case, { }, ( ) typed over bash's "> "
        # lines, after a heredoc, and a for loop pasted with bracketed paste. bash, zsh and fish pasting a two-line
        # command behind prompts of 2 to 45 characters: bash draws it again by carriage return and cursor moves
        # or by backspaces, zsh goes up and down, fish draws each row at its column.
        # bash, zsh and fish inside tmux: a line typed past the pane's width cleared with Ctrl-U (or replaced by
        # pressing Up), then a listing; tmux draws the listing command at the row by number. fish typing commands
        # of two and three rows behind a prompt set by a command that wrapped.
        pasted = (["FakeTok-Qz7LmWx2Rb8Vn4", "FakePw-9x7QaB"], "Fake[REDACTED]")
        drawn_over_rows = (["tok_FAKE_0123456789abcdef", "ghp_FAKE000000000000000000000000000000Ga"],
                           "printenv API_TOKEN")
        cases = [(name, pasted) for name in ("bash_compound_commands.txt", "bash_pasted_two_line_commands.txt",
                                             "zsh_pasted_two_line_commands.txt", "fish_pasted_two_line_commands.txt")]
        cases += [(name, drawn_over_rows) for name in (
            "tmux_bash_redraw_after_long_line.txt", "tmux_zsh_redraw_after_long_line.txt",
            "tmux_fish_redraw_after_long_line.txt", "fish_typed_two_line_commands_behind_a_wide_prompt.txt")]
        for name, (planted, kept) in cases:
            text = read("shell", name)
            for road, whole in (("alone", text), ("repeated past 1 MiB", (text + "\n") * (1100000 // len(text) + 1))):
                with self.subTest(name, road=road):
                    back = mossglint.decompress(mossglint.compress(whole))
                    for value in planted:
                        self.assertNotIn(value, back)
                    self.assertIn(kept, back)



# --- Listings in real terminal recordings -------------------------------------------------------------------

# Recorded key by key with script(1) (tests/fixtures/shell), these fake values exported: bash under ten TERM values,
# in vi mode, with bracketed paste off, at 40 columns, behind a wide prompt, after `stty cols 60`; zsh under six TERM
# values, with prompt themes, a right prompt, vi mode; fish under five TERM values and with vi key bindings; dash;
# busybox sh; bash after Python's REPL; tmux and screen from outside (split windows, copy mode, script inside them)
# and their own logs (pipe-pane, screen -L); npx and npm exec drawing a spinner; long pastes. The listings:
# `env | sort`, `printenv A B`, `printenv NAME | tr -d '\n'` (a value without a line end, then the next prompt), and
# npm's runners. Each value's kept head before its mask: only these may stand before one.
RECORDED_VALUES = {"sk-live-FAKE0123456789abcdefXYZ": "sk-l", "fake-db-Pw-7q2x9Lm3": "fake",
                   "ghp_FAKE0123456789abcdefghijklmnopqrstuv": "ghp_", "fakePw9x": "postgres://app:"}
RECORDED_PLAIN = ["HOME=/home/dev", "PGPASSFILE=/home/dev/.pgpass", "MAX_PASSES=3", "GIT_AUTHOR_NAME=Dana Dev",
                  "APP_ENV=staging", "DATABASE_URL=postgres://app:[REDACTED]@db.internal:5432/app"]
RECORDINGS = [
    "bash_term_%s_long_line_cleared.txt" % term for term in (
        "xterm_256color", "xterm", "tmux_256color", "screen_256color", "screen", "linux", "vt100", "vt220",
        "rxvt_unicode_256color", "dumb")] + [
    "bash_vi_mode_editing.txt", "bash_bracketed_paste_off_wrapped_command.txt", "bash_40_columns.txt",
    "bash_wide_prompt_dir_reverse_search.txt", "bash_stty_cols_60.txt", "bash_pasted_38_row_heredoc.txt"] + [
    "zsh_term_%s_long_line_cleared.txt" % term for term in (
        "xterm_256color", "xterm", "tmux_256color", "screen_256color", "screen", "dumb")] + [
    "zsh_prompt_adam1.txt", "zsh_prompt_redhat.txt", "zsh_right_prompt.txt", "zsh_vi_mode.txt", "zsh_stty_cols_60.txt"] + [
    "fish_term_%s_pagers.txt" % term for term in ("xterm_256color", "tmux_256color", "screen", "vt100", "dumb")] + [
    "fish_vi_key_bindings.txt", "dash_session.txt", "busybox_sh_session.txt", "python_repl_then_env.txt"] + [
    "%s_value_without_line_end.txt" % form for form in (
        "bash_bracketed_paste_off", "bash_term_dumb", "dash", "busybox_sh", "zsh_right_prompt", "screen_outside_bash")] + [
    "tmux_outside_%s_%s.txt" % (shell, form) for shell in ("bash", "zsh", "fish") for form in ("sort_ctrl_a", "split_panes")] + [
    "tmux_outside_bash_copy_mode.txt", "tmux_outside_bash_script_inside.txt", "bash_script_inside_tmux.txt",
    "tmux_outside_bash_patch_paste.txt", "tmux_pipe_pane_bash_patch_paste.txt", "screen_outside_bash_sort_ctrl_a.txt",
    "screenlog_bash_sort_ctrl_a.txt", "screen_outside_bash_split_regions.txt", "screen_outside_bash_script_inside.txt",
    "bash_script_inside_screen.txt", "npm_spinner_env_values.txt"]

# Recordings and roads whose listings are known to come back otherwise, left out until mended: (names, roads, why).
BOTH = ("alone", "repeated past 1 MiB")
RECORDED_OPEN = {(name, road): why for names, roads, why in [] for name in names for road in roads}


def recorded_faults(text, back, copies):
    """What `back` (of `copies` copies of a recording) shows, masks or loses against the values planted."""
    faults = []
    for value, head in RECORDED_VALUES.items():
        pieces = [value] if len(value) < 12 else [value[i : i + 8] for i in range(len(head), len(value) - 7)]
        faults += ["shown: %s" % piece for piece in pieces if piece in back][:1]
        if value in text:
            masked = head + "[REDACTED]"
            if back.count(masked) < copies:
                faults.append("not masked %d times: %s" % (copies, masked))
    for at in (m.start() for m in re.finditer(re.escape("[REDACTED]"), back)):
        if not any(back.endswith(head, 0, at) for head in RECORDED_VALUES.values()):
            faults.append("masked: %r" % back[max(0, back.rfind("\n", 0, at) + 1) : at + 10])
            break
    faults += ["lost: %s" % line for line in RECORDED_PLAIN if line.replace("[REDACTED]", "fakePw9x") in text
               and back.count(line) < copies]
    return faults


class RecordedTerminalListingsTest(unittest.TestCase):
    def test_every_value_masked_and_nothing_else(self):
        for name in RECORDINGS:
            text = read("shell", name)
            copies = 1100000 // len(text) + 1
            for road, whole, n in (("alone", text, 1), ("repeated past 1 MiB", (text + "\n\n") * copies, copies)):
                if (name, road) in RECORDED_OPEN:
                    continue
                with self.subTest(name, road=road):
                    back = mossglint.decompress(mossglint.compress(whole))
                    self.assertEqual(recorded_faults(text, back, n), [])

    def test_open_recordings_still_show_or_mask_otherwise(self):
        # A mended recording leaves RECORDED_OPEN, so that the test above holds it.
        for (name, road), why in RECORDED_OPEN.items():
            text = read("shell", name)
            copies = 1100000 // len(text) + 1 if road != "alone" else 1
            whole = text if road == "alone" else (text + "\n\n") * copies
            with self.subTest(name, road=road):
                self.assertNotEqual(recorded_faults(text, mossglint.decompress(mossglint.compress(whole)), copies), [])


# A patch's added line is text ("+  const auto blocks = split_blocks(env);" holds a word that lists variables): it
# opens no listing that masks the lines after it.
PATCH = read("vcs_git", "git_log_p_listing_in_test.txt")
NEIGHBOURS = {
    "printed .env": "DATABASE_URL=postgres://app:Wq9tZ2xLm4@db.internal:5432/feed\nAPI_TOKEN=fake-Qm8vN2xL7kP4tR9w\n"
                    "DEBUG=false\n",
    "logfmt": "".join("time=2026-12-15T10:%02d:00Z level=info msg=\"login ok\" user=bob token=abc%d\n" % (i, i)
                      for i in range(12)),
    "syslog": read("syslog", "rsyslog_messages.log"),
    "syslog key=value": "".join("Dec 16 10:00:%02d host app[12]: user=alice password=s3cret%d session=abc\n" % (i, i)
                                for i in range(12)),
    "listing": "$ " + read("project_commands", "listing_env.txt"),
}


def masked_lines(text):
    """The lines given back masked (the patch writes the mark itself in a test's expectation)."""
    written = set(text.splitlines())
    out = mossglint.decompress(mossglint.compress(text)).splitlines()
    return sorted(line for line in out if "[REDACTED]" in line and line not in written)


class PatchBeforeNeighboursTest(unittest.TestCase):
    def test_a_part_masks_the_same_alone_and_after_the_patch(self):
        self.assertEqual(masked_lines(PATCH), [])
        pad = printed_log(MIB // 2 + 4096, 3)
        for name, part in NEIGHBOURS.items():
            # Sequential road; then the parallel one, the pair between padding past 1 MiB.
            for before, after in [("", ""), (pad, pad)]:
                with self.subTest(name=name, padded=bool(before)):
                    alone = masked_lines(before + part + after)
                    self.assertEqual(masked_lines(before + PATCH + part + after), alone)
                    if name == "listing":
                        self.assertTrue(alone)


if __name__ == "__main__":
    unittest.main()
