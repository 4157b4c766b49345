"""Shows that the setup tests catch real faults: each one is run against
the stand-in made to misbehave in one way (E2E_FIXTURE_FAULT) and must fail,
for the reason that fault gives."""

import unittest

import test_setup
from e2ecase import WineTestCase, exe_from_env

# (setup test, fault, text the failure report must contain)
FAULTS = [
    ("test_korean_start_shows_main_window", "no-db-label", "'DB 엔진'"),
    ("test_korean_start_shows_main_window", "engine-unselected", "-1 != 0"),
    ("test_korean_start_shows_main_window", "van-12", "12 != 13"),
    ("test_korean_start_shows_main_window", "van-selected", "has a selection"),
    ("test_korean_start_shows_main_window", "close-ignored", "still open"),
    ("test_english_windows_is_refused", "english-text", "KOREAN Version"),
    ("test_uninstall_question_answered_no", "uninstall-extra-box", "other windows"),
    ("test_pos_locked_to_kcp_is_refused", "kcp-ignored", "no message box"),
]


class Faulty(test_setup.SetupStartTest):
    # A fault shows quickly on the stand-in; no need to wait long for it.
    wait_timeout = 4
    exit_timeout = 3


class SetupTestsCatchFaults(WineTestCase):

    def test_each_fault_fails_its_test(self):
        exe_from_env("E2E_FIXTURE_EXE")
        for name, fault, reason in FAULTS:
            with self.subTest(fault=fault):
                test = Faulty(name)
                test.program_env = {"E2E_FIXTURE_FAULT": fault}
                result = unittest.TestResult()
                test.run(result)
                self.assertFalse(result.wasSuccessful(),
                                 "%s passed although the stand-in had fault %s"
                                 % (name, fault))
                report = "\n".join(text for _, text in
                                   result.failures + result.errors)
                self.assertIn(reason, report)


def load_tests(loader, tests, pattern):
    # Faulty is only a tool of the check above, not a suite of its own.
    return loader.loadTestsFromTestCase(SetupTestsCatchFaults)


if __name__ == "__main__":
    unittest.main()
