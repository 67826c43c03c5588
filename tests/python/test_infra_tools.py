"""Infrastructure tool output (protoc, Ansible, kubectl and docker, Terraform, Pulumi, CloudFormation, Helm)
through compress and decompress: every error line survives and each summary line carries the run's counts."""

import hashlib
import json
import unittest

import mossglint
from fixture_files import read

ERROR_WORDS = ("error", "fatal", "failed", "panic")


def output_text(result):
    return "".join(token["Text"] for token in json.loads(result)["tokens"] if "Text" in token)


class InfraCase(unittest.TestCase):
    def assert_errors_survive(self, text, lines=None):
        """Each error line of `text` (or each of `lines`) is still there, whole, after decompress."""
        back = mossglint.decompress(mossglint.compress(text))
        wanted = lines if lines is not None else [
            l.strip() for l in text.splitlines() if any(w in l.lower() for w in ERROR_WORDS)]
        self.assertTrue(wanted)
        for line in wanted:
            self.assertIn(line, back)
        return back


class Protoc(InfraCase):
    def test_real_run_keeps_errors_and_counts(self):
        # protoc 3.21 on nine files with an unused import and one file with three errors.
        text = read("protobuf", "many_warnings.txt")
        result = mossglint.compress(text)
        out = output_text(result)
        self.assertIn("PROTOC: 3 errors, 9 warnings", out)
        self.assertLess(len(out), len(text))
        back = mossglint.decompress(result)
        for message in ('"Address" is not defined.', '"strin" is not defined.',
                        'Field number 2 has already been used in "api.User" by field "home".'):
            self.assertIn(message, back)

    def test_missing_code_generator(self):
        self.assert_errors_survive(read("protobuf", "missing_plugin.txt"))


class Ansible(InfraCase):
    def test_real_failing_play(self):
        # ansible-playbook against localhost with a task that fails.
        text = read("ansible", "failed_task.txt")
        result = mossglint.compress(text)
        out = output_text(result)
        self.assertIn("RECAP: localhost ok=2 changed=1 unreachable=0 failed=1 skipped=1", out)
        self.assertIn("TASK [Install packages] ok:localhost[nginx,redis]", out)
        self.assertLess(len(out), len(text))
        self.assert_errors_survive(text, [l for l in text.splitlines() if l.startswith("fatal: ")])

    def test_failed_loop_items_keep_item_and_reason(self):
        # ansible-playbook 2.14, connection local: an apt loop with two missing packages and a command loop with
        # a failing item, both ignored.
        text = read("ansible", "loop_failures.txt")
        back = self.assert_errors_survive(text, [l for l in text.splitlines() if l.startswith("failed: ")])
        self.assertIn("No package matching 'redis-server-nonexistent' is available", back)
        self.assertIn('"cmd": ["test", "9090", "-lt", "9000"]', back)
        self.assertEqual(back.count("...ignoring"), 2)
        # Tasks printed without blank lines between them fold into one line each.
        folded = output_text(mossglint.compress(text.replace("\n\n", "\n")))
        self.assertIn("TASK [Install packages] failed:web1[redis-server-nonexistent,nginx-nonexistent] ok:web1[curl]",
                      folded)
        self.assertIn("failed: [web1] (item=9090) => {", folded)

    def test_second_run_after_recap_keeps_its_failure(self):
        text = read("ansible", "failed_task.txt")
        text = text.replace("failed=1", "failed=0").replace("fatal: [localhost]", "ok: [localhost]", 1) + text
        out = output_text(mossglint.compress(text))
        self.assertIn("fatal: [localhost]: FAILED!", out)


class KubernetesAndDocker(InfraCase):
    def test_pod_names_and_ids_come_back(self):
        text = "".join(
            f"pod/default/web-6b7f9c8d4f-x2x{i}k container 0123456789a{i} Error: CrashLoopBackOff\n" for i in range(10))
        # Each pod is named three times, so its token pays for its legend.
        text = "$ kubectl rollout status deployment/web\n" + text * 3 + "error: deployment \"web\" exceeded its progress deadline\n"
        result = mossglint.compress(text)
        self.assertNotIn("web-6b7f9c8d4f-x2x3k", output_text(result))
        self.assertEqual(mossglint.decompress(result), text)

    def test_only_names_and_ids_named_twice_become_tokens(self):
        # A rollout of thirty pods, each listed once with its container id, and one restarted pod named again:
        # only that pod and its id get tokens (a token for a text seen once would only lengthen the result, as every
        # token did here before and the whole output fell back to the input). The namespace is named twice too, but
        # two uses of a 9-byte name save less than its entry costs: it is written out.
        ids = [hashlib.sha256(str(i).encode()).hexdigest() for i in range(30)]
        text = ("$ kubectl rollout status deployment/web -n shop\n"
                "Waiting for deployment \"web\" rollout to finish: 2 of 30 updated replicas are available...\n" +
                "".join(f"shop-east/web-6b7f9c8d4f-a{i:04d} containerd://{ids[i]} CrashLoopBackOff\n"
                        for i in range(30)) +
                f"shop-east/web-6b7f9c8d4f-a0003 restarted: containerd://{ids[3]}\n"
                "error: deployment \"web\" exceeded its progress deadline\n")
        result = json.loads(mossglint.compress(text))
        dictionary = result["dictionary"]
        self.assertEqual(sorted(dictionary["paths"].values()), sorted(["web-6b7f9c8d4f-a0003", ids[3]]))
        self.assertEqual(dictionary["packages"], {})
        self.assertLess(result["metadata"]["compressed_size"], len(text))
        self.assertIn(f"shop-east/web-6b7f9c8d4f-a0029 containerd://{ids[29]} CrashLoopBackOff\n",
                      output_text(json.dumps(result)))
        self.assertEqual(mossglint.decompress(json.dumps(result)), text)

    def test_container_log_of_json_lines_keeps_its_errors(self):
        text = "".join(f'{{"level":"info","message":"request {i} served"}}\n' for i in range(500))
        text += '{"level":"error","message":"database connection refused"}\n'
        self.assert_errors_survive(text, ['{"level":"error","message":"database connection refused"}'])


class Terraform(InfraCase):
    def test_plan_keeps_counts_replacements_and_errors(self):
        # Slices are paragraphs here: each keeps its facts in its own form.
        text = read("terraform", "plan_with_error.txt")
        result = mossglint.compress(text)
        self.assertLessEqual(len(output_text(result)), len(text))
        back = mossglint.decompress(result)
        for address in ("aws_instance.web", "aws_s3_bucket.logs", "aws_security_group.web"):
            self.assertIn(address, back)
        self.assertIn("Plan: 2 to add, 1 to change, 1 to destroy.", back)
        self.assert_errors_survive(text)

    def test_plan_in_one_block_gets_its_summary_line(self):
        # (without the "-/+" lines, which another plugin claims the whole text for)
        text = "".join(line for line in read("terraform", "plan_with_error.txt").splitlines(True)
                       if line.strip() and not line.startswith("-/+"))
        out = output_text(mossglint.compress(text))
        self.assertIn("PLAN: +2 ~1 -1", out)
        self.assertIn("computed: 5 attrs", out)
        back = self.assert_errors_survive(text)
        self.assertIn("R aws_security_group.web", back)

class PulumiAndCloudFormation(InfraCase):
    def test_pulumi_update_counts_operations(self):
        text = ("Previewing update (dev):\n + pulumi:pulumi:Stack proj-dev create\n + aws:s3:Bucket logs create\n"
                " ~ aws:s3:Bucket data update\n - aws:s3:Bucket old delete\n"
                "    error: creating S3 Bucket (logs): BucketAlreadyExists: already exists\n"
                "Resources:\n    + 2 to create\n    ~ 1 to update\n    - 1 to delete\n    4 changes\n")
        result = mossglint.compress(text)
        self.assertIn("OPS: +2 ~1 -1", output_text(result))
        back = self.assert_errors_survive(text)
        self.assertIn("A aws:s3:Bucket logs", back)

    def test_pulumi_rows_under_tree_glyphs_are_counted(self):
        # `pulumi up` (hand-written: Pulumi is not packaged for Debian): 3 creates, 1 update, 1 delete under the stack.
        result = mossglint.compress(read("pulumi", "up_tree.txt"))
        out = output_text(result)
        self.assertIn("OPS: +3 ~1 -1\n", out)
        back = mossglint.decompress(result)
        for line in ("A aws:s3:Bucket assets-bucket", "M aws:lambda:Function api-handler", "D aws:sqs:Queue legacy-jobs",
                     "    + 3 created", "    5 changes. 4 unchanged"):
            self.assertIn(line, back)

    def test_pulumi_failed_rows_stay(self):
        text = read("pulumi", "up_failed.txt")
        back = self.assert_errors_survive(text, [
            "+ \u2514\u2500 aws:s3:Bucket assets-bucket **creating failed** 1 error",
            "~ pulumi:pulumi:Stack shop-infra-prod **failed** 1 error", "error: update failed"])
        self.assertIn("OPS: +2 ~1 -0", back)

    def test_pulumi_preview_diff_keeps_its_operations(self):
        back = mossglint.decompress(mossglint.compress(read("pulumi", "preview_diff.txt")))
        self.assertIn("$ pulumi preview --diff\nPreviewing update (dev)\n", back)
        for line in ("OPS: +1 ~1 -1", "A aws:s3/bucket:Bucket assets-bucket", "M aws:lambda/function:Function api-handler",
                     "  ~ timeout: 3 => 10", "D aws:sqs/queue:Queue legacy-jobs", "+ 1 to create", "3 changes. 4 unchanged"):
            self.assertIn(line + "\n", back)

    def test_cloudformation_events_are_counted(self):
        text = "$ aws cloudformation describe-stack-events --stack-name app --output text\n" + "".join(
            f"STACKEVENTS  2024-01-0{i % 9 + 1}T10:00:00Z  CREATE_COMPLETE  AWS::S3::Bucket  Bucket{i}\n"
            for i in range(20)) + (
            "STACKEVENTS  2024-01-01T10:00:00Z  CREATE_FAILED  AWS::IAM::Role  Role  Resource creation cancelled\n"
            "STACKEVENTS  2024-01-01T10:00:01Z  ROLLBACK_IN_PROGRESS  AWS::CloudFormation::Stack  app\n")
        result = mossglint.compress(text)
        self.assertIn("CREATE_COMPLETE=20", output_text(result))
        self.assertIn("CREATE_FAILED=1", output_text(result))
        self.assert_errors_survive(text, [
            "STACKEVENTS 2024-01-01T10:00:00Z CREATE_FAILED AWS::IAM::Role Role Resource creation cancelled"])


class Helm(InfraCase):
    def test_failed_upgrade_keeps_header_and_error(self):
        text = ("$ helm upgrade --install web ./chart\n"
                "Release \"web\" does not exist. Installing it now.\n"
                "Error: INSTALLATION FAILED: rendered manifests contain a resource that already exists\n")
        self.assert_errors_survive(text)
        text = ("$ helm install web ./chart\nNAME: web\nLAST DEPLOYED: Mon Jun  3 10:00:00 2024\nNAMESPACE: default\n"
                "STATUS: deployed\nREVISION: 1\nNOTES:\n" + "".join(f"  line {i} of the release notes\n" for i in range(20)))
        out = output_text(mossglint.compress(text))
        self.assertIn("NAME: web | LAST DEPLOYED: Mon Jun 3 10:00:00 2024 | NAMESPACE: default | STATUS: deployed"
                      " | REVISION: 1", out)


if __name__ == "__main__":
    unittest.main()
