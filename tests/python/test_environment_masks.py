"""Environment listings with multi-line values, generated: every listing form (env, printenv, export -p,
declare -p, set), sorted or not, behind several prompts and wrappers, holding PEM keys and certificates, an
OpenSSH key, a JSON document with a private key, kubeconfig data and a password among plain values. No planted
secret comes back, and every plain value comes back as written. sort scatters a value's lines anywhere: its
"-----END" line to the top, its base64 lines among the names."""

import base64
import random
import re
import unittest

import mossglint
from fixture_files import read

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


if __name__ == "__main__":
    unittest.main()
