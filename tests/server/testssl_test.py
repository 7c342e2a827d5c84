#!/usr/bin/env python3
"""testssl, the scanner operators point at TLS servers, against the server's listener: the
protocols and ciphers it offers, its cipher order, renegotiation and the known vulnerabilities,
read from testssl's JSON findings; the server still serving a signed-in request after the scan
and ending cleanly.

usage: testssl_test.py <bin folder> <testssl program>   (Debian's python3 and testssl.sh)
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_peer import SignedInServer  # noqa: E402

BIN_DIR = sys.argv.pop(1)
TESTSSL = sys.argv.pop(1)
# Protocols, cipher categories, the server's preferences and the vulnerabilities (renegotiation
# among them): some 20 s on two idle cores, three minutes beside a build. The certificate and HTTP
# header checks tell nothing about a test CA on loopback, and the forward secrecy one repeats the
# cipher categories' answer at twice the cost.
CHECKS = ["--protocols", "--std", "--server-preference", "--vulnerable"]
SCANNER_NOTES = {"engine_problem"}
EXPECTED = {
    # (finding id, what it must say)
    "SSLv2": "not offered",
    "SSLv3": "not offered",
    "TLS1": "not offered",
    "TLS1_1": "not offered",
    "TLS1_2": "offered",
    "TLS1_3": "offered with final",
    "cipherlist_NULL": "not offered",
    "cipherlist_aNULL": "not offered",
    "cipherlist_EXPORT": "not offered",
    "cipherlist_LOW": "not offered",
    "cipherlist_3DES_IDEA": "not offered",
    "cipherlist_AVERAGE": "not offered",
    "cipherlist_STRONG": "offered",
    "RC4": "not vulnerable",
    "secure_renego": "supported",
    "secure_client_renego": "not vulnerable",
}
VULNERABILITIES = ["heartbleed", "CCS", "ticketbleed", "ROBOT", "CRIME_TLS", "BREACH", "POODLE_SSL",
                   "fallback_SCSV", "SWEET32", "FREAK", "DROWN", "LOGJAM", "BEAST", "LUCKY13", "RC4"]


class Testssl(unittest.TestCase):
    def test_the_tls_listener_passes_testssl_and_outlives_it(self):
        server = SignedInServer(BIN_DIR)
        self.addCleanup(server.close)
        with tempfile.TemporaryDirectory() as folder:
            findings_file = os.path.join(folder, "findings.json")
            scan = subprocess.run([TESTSSL, "--quiet", "--color", "0", "--warnings", "batch", "--nodns", "none",
                                   "--jsonfile", findings_file, *CHECKS, f"127.0.0.1:{server.process.port}"],
                                  cwd=folder, capture_output=True, text=True, timeout=400)
            print(scan.stdout)
            self.assertEqual(scan.returncode, 0, scan.stderr)
            with open(findings_file) as findings_json:
                findings = json.load(findings_json)

        by_id = {finding["id"]: finding for finding in findings}
        for finding_id, expected in EXPECTED.items():
            with self.subTest(finding_id):
                self.assertIn(finding_id, by_id, "testssl reported it")
                self.assertEqual(by_id[finding_id]["finding"].strip(), expected)
        for finding_id in VULNERABILITIES:
            with self.subTest(finding_id):
                self.assertIn(finding_id, by_id, "testssl reported it")
                self.assertNotIn("vulnerable", by_id[finding_id]["finding"].lower().replace("not vulnerable", ""))
        # Nothing at all worse than "OK" or "INFO", and no check that could not run. A note on the
        # scanner's own OpenSSL (whether it has engines, which only GOST ciphers need) says
        # nothing of the server.
        self.assertEqual([f"{finding['id']} ({finding['severity']}): {finding['finding']}" for finding in findings
                          if finding["severity"] not in ("OK", "INFO") and finding["id"] not in SCANNER_NOTES], [])

        self.assertIs(server.serves_a_signed_in_request(), True)
        self.assertEqual(server.ends_cleanly(), (0, []))


if __name__ == "__main__":
    unittest.main(verbosity=2)
