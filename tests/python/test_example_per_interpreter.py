# Every interpreter, and every start of Python in one process, makes its own Example: what one
# interpreter stores on the type, or caches about it, goes with that interpreter. Each case runs
# in a child process under every CPython 3.11+ found, since the faults end the process.
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import BUILD_DIR
from test_interpreters import other_interpreters

PYTHONS = [sys.executable, *other_interpreters()]

# A child's exit status for "this Python lacks what the case needs".
SKIP = 77

# The child: a sub-interpreter that shares the main interpreter's lock, with an object allocator of
# its own or the main one's, runs CODE and is destroyed; the main interpreter's Example stays as it was.
SUBINTERPRETER = """
import sys
import vorlan

def in_subinterpreter(code, allocator):
    if allocator == "own" and sys.version_info >= (3, 13):
        import _interpreters
        config = _interpreters.new_config("isolated")
        config.gil = "shared"
        interp = _interpreters.create(config)
        failure = _interpreters.exec(interp, code)
        _interpreters.destroy(interp)
        return failure is None
    try:
        import _testcapi
    except ImportError:
        print("no _testcapi")
        sys.exit(SKIP)
    if allocator == "shared":
        return _testcapi.run_in_subinterp(code) == 0
    if sys.version_info < (3, 12):
        print("no allocator per interpreter before 3.12")
        sys.exit(SKIP)
    return _testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=False, allow_fork=False, allow_exec=False, allow_threads=True,
        allow_daemon_threads=False, check_multi_interp_extensions=True, gil=1) == 0  # 1: shared

before = dict(vorlan.Example.__dict__)
assert in_subinterpreter(CODE, ALLOCATOR)
after = dict(vorlan.Example.__dict__)
changed = sorted(name for name in before.keys() | after.keys() if before.get(name) is not after.get(name))
assert not changed, changed
assert repr(vorlan.Example("x")) == "Example<x>", repr(vorlan.Example("x"))
# Writing to the type crashed while it held what a destroyed sub-interpreter had put there.
vorlan.Example.__repr__ = None
"""

# Also: a second module object in the same sub-interpreter gets the same type.
PATCH_REPR = """
import sys, vorlan
vorlan.Example.__repr__ = lambda self: 'x' + str(id(self))
del sys.modules['vorlan']
import vorlan as again
assert again.Example is vorlan.Example
assert repr(again.Example('a')).startswith('x')
"""

# allocator of the sub-interpreter, what it runs
SUBINTERPRETER_CASES = [
    pytest.param("own", "import vorlan; vorlan.Example.__annotations__", id="own allocator reads an attribute"),
    pytest.param("own", PATCH_REPR, id="own allocator patches __repr__"),
    pytest.param("shared", PATCH_REPR, id="shared allocator patches __repr__"),
]


def run(args, timeout=120):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(BUILD_DIR)
    out = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if out.returncode == SKIP:
        pytest.skip(out.stdout.strip())
    return out


@pytest.mark.parametrize("allocator,code", SUBINTERPRETER_CASES)
@pytest.mark.parametrize("python", PYTHONS)
def test_a_subinterpreter_leaves_the_main_example_alone(python, allocator, code):
    script = f"CODE = {code!r}\nALLOCATOR = {allocator!r}\nSKIP = {SKIP}\n{SUBINTERPRETER}"
    out = run([python, "-c", script])
    assert out.returncode == 0, f"exit {out.returncode}\n{out.stderr}"


# What each run of the host checks, having made and used an Example.
RESTART_CASES = [
    pytest.param("""
        assert not hasattr(vorlan.Example, "origin"), "an attribute set in an earlier run is still there"
        vorlan.Example.origin = "set in an earlier run"
        """, id="an attribute set on Example"),
    # The method cache is keyed by a type's version tag, which a restarted runtime hands out again.
    pytest.param("""
        vorlan.Example.__init__
        class Unrelated:
            def __init__(self):
                self.initialised = True
        hasattr(Unrelated, "initialised")  # gives the class its tag before __init__ is looked up
        assert hasattr(Unrelated(), "initialised"), "an unrelated class's __init__ did not run"
        """, id="an unrelated class's __init__"),
]

HOST = Path(__file__).parent / "fixtures" / "restart_host.c"


@pytest.fixture(scope="module")
def restart_hosts(tmp_path_factory):
    """Builds the host once per Python, against that Python's embedding flags."""
    built = {}

    def build(python):
        if python not in built:
            built[python] = compile_host(python, tmp_path_factory.mktemp("host"))
        return built[python]
    return build


def compile_host(python, directory):
    config = Path(python + "-config")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not config.exists() or not compiler:
        pytest.skip(f"no {config.name} or C compiler to embed {python}")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    flags = subprocess.run([str(config), "--cflags", "--ldflags", "--embed"], env=env, capture_output=True,
                           text=True, check=True).stdout.split()
    host = directory / "restart_host"
    # -rdynamic lets the module find the interpreter's symbols in a host linked with a static libpython.
    out = subprocess.run([compiler, str(HOST), "-o", str(host), "-rdynamic", *flags], env=env,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return host


@pytest.mark.parametrize("check", RESTART_CASES)
@pytest.mark.parametrize("python", PYTHONS)
def test_a_restarted_python_makes_a_new_example(python, check, restart_hosts):
    code = "import vorlan\nassert repr(vorlan.Example('x')) == 'Example<x>'\n" + textwrap.dedent(check)
    out = run([str(restart_hosts(python)), "2", code])
    assert out.returncode == 0, f"exit {out.returncode}\n{out.stderr}"
