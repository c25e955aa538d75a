"""Shared set-up of the Python module's tests: the module from the build tree (PYTHONPATH, set
by ctest), the programs beside it, and a salt of the test's own."""

import os
import subprocess

import pytest

TEST_SALT = "pytest-salt-of-the-module"


@pytest.fixture(autouse=True)
def test_salt(monkeypatch):
    """Every test masks under a salt of its own unless it unsets this one."""
    monkeypatch.setenv("VANTORELL_MASK_SALT", TEST_SALT)
    return TEST_SALT


@pytest.fixture
def batch():
    """Runs vantorell-batch with arguments; returns the finished process (stdout and stderr as
    text). Its path comes from VANTORELL_BATCH_EXECUTABLE."""
    executable = os.environ.get("VANTORELL_BATCH_EXECUTABLE")
    if not executable:
        pytest.skip("VANTORELL_BATCH_EXECUTABLE is not set (ctest sets it)")

    def run(*args, env=None):
        done = subprocess.run([executable, *args], capture_output=True, text=True,
                              env=env if env is not None else os.environ.copy())
        assert done.returncode == 0, done.stderr
        return done

    return run
