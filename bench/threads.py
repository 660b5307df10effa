"""Resident memory that idle threads keep after one call each, against Python alone.

    python3 bench/threads.py --module-dir build-bench [--threads 16] [--filter SUBSTRING]

For each call at about 1 and 10 MB of input, a fresh child process starts the threads; each
makes one call, drops the result and waits. The child's RSS growth over its RSS before the
threads started, read while they wait, is set against that of another child in which each
thread builds and drops a str (bytes for encode_frame) as long as that call's result: "Python
alone". The target is at most TARGET_MB more. The inputs derive from gen_trees.pair (seed 7),
written once into a temporary directory; bench/README.md describes them.
"""
import argparse
import json
import os
import platform
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import child  # noqa: E402
from report import print_table  # noqa: E402

SIZES = [("1 MB", 1_000_000), ("10 MB", 10_000_000)]
THREADS = 16
# Most that the threads may keep beyond what Python alone keeps for the same results, MB.
TARGET_MB = 24
JSON = "application/json"
MSGPACK = "application/msgpack"
COMPACT = (",", ":")
# Freed before the threads start: a mapped block just under 32 MiB, the highest glibc (64-bit)
# raises its mmap threshold to, as it does for any long-running process once it frees one.
RAISE_THRESHOLD = (32 << 20) - (64 << 10)


def file(name):
    """An argument that stands for the input file's text (its bytes for a .bin)."""
    return {"file": name}


# (row, function, arguments)
CALLS = [
    ("diff", "diff", [file("old.json"), file("new.json")]),
    ("apply", "apply", [file("old.json"), file("patch.json")]),
    ("encode_frame json", "encode_frame", [file("new.json"), "Model", "snapshot", 1, JSON]),
    ("encode_frame msgpack", "encode_frame", [file("new.json"), "Model", "snapshot", 1, MSGPACK]),
    ("decode_frame json", "decode_frame", [file("frame_json.bin")]),
    ("decode_frame msgpack", "decode_frame", [file("frame_msgpack.bin")]),
    ("normalize_expr", "normalize_expr", [file("expr.json")]),
    ("normalize_action", "normalize_action", [file("action.json")]),
    ("normalize_binding", "normalize_binding", [file("binding.json")]),
    ("parse_cem", "parse_cem", [file("manifest.json")]),
]
# Their result does not depend on any input: one row each.
SCHEMAS = [(name, name, []) for name in ("action_schema", "expr_schema", "binding_schema")]
# Calls refused with a message that quotes the input, as long as the tree: Python alone
# builds a str as long as the message.
FAILURES = [
    ("diff, string for an Int", "diff", [file("bad_int.json"), file("new.json")]),
    ("apply, long slot name", "apply", ['{"tag":"a"}', file("bad_slot.json")]),
    ("decode_frame, long codec", "decode_frame", [file("frame_bad_codec.bin")]),
    ("normalize_expr, long name", "normalize_expr", [file("bad_name.json")]),
]
ALL = {row: (name, args) for row, name, args in CALLS + SCHEMAS + FAILURES}


# --- inputs --------------------------------------------------------------------------------

def js(value):
    return json.dumps(value, separators=COMPACT)


def seq_action(length):
    """A seq of the small handlers the trees carry, about `length` long."""
    import gen_trees
    parts, total, i = [], 0, 0
    while total < length:
        parts.append(js(gen_trees.HANDLERS[i % len(gen_trees.HANDLERS)](i)))
        total += len(parts[-1]) + 1
        i += 1
    return '{"kind":"seq","actions":[' + ",".join(parts) + "]}"


def declaration(rng, i):
    variants = " | ".join(f"'v{k}'" for k in range(rng.randint(2, 5)))
    return {
        "kind": "class", "name": f"Element{i}", "description": f"Element number {i}.",
        "customElement": True, "tagName": f"x-element-{i}",
        "attributes": [{"name": "variant", "type": {"text": variants + " | undefined"}, "default": "'v0'"},
                       {"name": "size", "type": {"text": "number"}, "default": "3"},
                       {"name": "disabled", "type": {"text": "boolean"}},
                       {"name": "label", "type": {"text": "string"}}],
        "members": [{"kind": "field", "name": "count", "type": {"text": "number"}, "default": "0"},
                    {"kind": "field", "name": "items", "type": {"text": "string[]"}},
                    {"kind": "field", "name": "open", "type": {"text": "boolean"}, "default": "false"}],
        "events": [{"name": "change"}, {"name": "x-open"}],
        "slots": [{"name": ""}, {"name": "icon"}],
    }


def manifest(length):
    """A manifest of many custom elements, about `length` long."""
    rng = random.Random(7)
    parts, total = [], 0
    while total < length:
        parts.append(js(declaration(rng, len(parts))))
        total += len(parts[-1]) + 1
    return '{"modules":[{"declarations":[' + ",".join(parts) + "]}]}"


def frame(header, payload):
    return len(header).to_bytes(4, "big") + header + len(payload).to_bytes(4, "big") + payload


def resolve(arg, directory):
    if not isinstance(arg, dict):
        return arg
    with open(os.path.join(directory, arg["file"]), "rb") as f:
        data = f.read()
    return data if arg["file"].endswith(".bin") else data.decode()


def result_shape(out):
    """[kind, length, widest code point] of a result: what Python alone builds in its place."""
    if isinstance(out, bytes):
        return ["bytes", len(out), 0]
    return ["str", len(out), 0x7f if out.isascii() else ord(max(out))]


def _write_inputs(directory, size):
    """Runs in a child: writes every input at about `size` bytes, calls each row once on them
    and prints each row's result shape."""
    import gen_trees
    import vorlan
    old, new = gen_trees.pair(size)
    texts = {
        "old.json": old, "new.json": new, "patch.json": vorlan.diff(old, new),
        "expr.json": '{"expr":"lit","value":' + new + "}",
        "binding.json": '{"mode":"one-way","compute":{"expr":"lit","value":' + new + "}}",
        "action.json": seq_action(len(new)),
        "manifest.json": manifest(len(new)),
        "frame_json.bin": vorlan.encode_frame(new, "Model", "snapshot", 1, JSON),
        "frame_msgpack.bin": vorlan.encode_frame(new, "Model", "snapshot", 1, MSGPACK),
        "bad_int.json": '{"tag":"a","props":{"p":{"Int":"' + "x" * len(new) + '"}}}',
        "bad_slot.json": '{"ops":[{"InsertChild":{"path":[],"slot":"' + "x" * len(new) +
                         '","index":1,"node":{"tag":"b"}}}]}',
        "frame_bad_codec.bin": frame(js({"codec": "x" * len(new), "model_type": "M", "target": 0, "rev": 1,
                                         "kind": "Snapshot"}).encode(), b"{}"),
        "bad_name.json": '{"expr":"' + "x" * len(new) + '"}',
    }
    for name, data in texts.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
    del old, new, texts
    shapes = {}
    refused = {row for row, _, _ in FAILURES}
    for row, (name, args) in ALL.items():
        try:
            out = getattr(vorlan, name)(*[resolve(a, directory) for a in args])
        except ValueError as e:
            if row not in refused:
                sys.exit(f"{row}: its input is refused: {e}")
            out = str(e)
        else:
            if row in refused:
                sys.exit(f"{row}: its input is not refused")
        shapes[row] = result_shape(out)
    print(json.dumps(shapes))


def write_inputs(module_dir, directory, size):
    """Writes the inputs in a child, so the generator's objects die with it; returns each row's
    result shape."""
    code = "import sys; sys.path[:0] = [%r, %r]; import threads; threads._write_inputs(%r, %d)"
    res = subprocess.run([sys.executable, "-c", code % (HERE, module_dir, directory, size)],
                         capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit(f"writing the {size:,} B inputs failed: {res.stderr.strip()}")
    return json.loads(res.stdout)


def input_bytes(directory, row):
    return sum(os.path.getsize(os.path.join(directory, a["file"])) for a in ALL[row][1] if isinstance(a, dict))


# --- measuring -----------------------------------------------------------------------------

# argv = module dir, then one JSON object: call, args (files as absolute paths), result (its
# shape), threads, threshold, sides. Each side starts its threads, which stay alive until every side
# is measured, so that a later side gets heaps of its own. Prints {side: RSS growth in kB}.
CHILD = child.IMPORT + r"""
import json, threading

def load(arg):
    if not isinstance(arg, dict):
        return arg
    with open(arg["file"], "rb") as f:
        data = f.read()
    return data if arg["file"].endswith(".bin") else data.decode()

job = json.loads(sys.argv[2])
args = [load(a) for a in job["args"]]
fn = getattr(vorlan, job["call"])
kind, length, widest = job["result"]
unit = b"x" if kind == "bytes" else chr(widest)

def work(side):
    # The result, or the message, is dropped at once; repetition writes every byte, as the
    # module's result has.
    if side == "module":
        try:
            fn(*args)
        except ValueError:
            pass
    else:
        unit * length

vorlan.diff('{"tag":"a"}', '{"tag":"b"}')
# Its mapped block, freed, raises glibc's mmap threshold to the top: blocks below it then come
# from each thread's heap and stay there once freed, results and the module's own alike. A
# threshold left where reading the input put it hides some of those by chance.
bytes(job["threshold"])

growth, pools = {}, []
leave = threading.Event()
for side in job["sides"]:
    done = threading.Barrier(job["threads"] + 1)
    def body(side=side, done=done):
        work(side)
        done.wait()
        leave.wait()
    before = rss_kb()
    pool = [threading.Thread(target=body) for _ in range(job["threads"])]
    for t in pool:
        t.start()
    done.wait()
    growth[side] = rss_kb() - before
    pools.append(pool)
leave.set()
for pool in pools:
    for t in pool:
        t.join()
print(json.dumps(growth))
"""


def measure(module_dir, directory, row, shape, sides, threads=THREADS):
    """{side: RSS growth in kB} of one child that measures the sides ("module", "alone") in turn."""
    name, args = ALL[row]
    job = {"call": name, "result": shape, "threads": threads, "sides": list(sides),
           "threshold": RAISE_THRESHOLD,
           "args": [{"file": os.path.join(directory, a["file"])} if isinstance(a, dict) else a for a in args]}
    res = subprocess.run([sys.executable, "-c", CHILD, module_dir, json.dumps(job)], capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit(f"{row}: the child failed: {res.stderr.strip()}")
    return json.loads(res.stdout)


def mb(kb):
    return kb / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--module-dir", required=True, help="directory holding vorlan.abi3.so")
    ap.add_argument("--threads", type=int, default=THREADS)
    ap.add_argument("--filter", default="", help="measure only the rows whose name holds this text")
    args = ap.parse_args()
    module_dir = os.path.abspath(args.module_dir)
    started = time.perf_counter()
    load_before = os.getloadavg()[0]
    table, missed = [], []
    with tempfile.TemporaryDirectory(prefix="vorlan-threads-") as tmp:
        for label, size in SIZES:
            directory = os.path.join(tmp, str(size))
            os.mkdir(directory)
            print(f"writing the {label} inputs ...", file=sys.stderr, flush=True)
            shapes = write_inputs(module_dir, directory, size)
            rows = [(r, label) for r, _, _ in CALLS + FAILURES]
            if size == SIZES[-1][1]:
                rows += [(r, "-") for r, _, _ in SCHEMAS]
            for row, shown in rows:
                if args.filter not in row:
                    continue
                print(f"  {row} ({shown}) ...", file=sys.stderr, flush=True)
                grown = {side: measure(module_dir, directory, row, shapes[row], [side], args.threads)[side]
                         for side in ("module", "alone")}
                excess = mb(grown["module"] - grown["alone"])
                met = excess <= TARGET_MB
                if not met:
                    missed.append(f"{row} ({shown})")
                inputs = input_bytes(directory, row)
                table.append([row, shown, f"{inputs / 1e6:.2f}" if inputs else "-", f"{shapes[row][1] / 1e6:.2f}",
                              f"{mb(grown['module']):.1f}", f"{mb(grown['alone']):.1f}", f"{excess:.1f}",
                              f"<= {TARGET_MB}", "met" if met else "MISSED"])
            if table and table[-1] is not None:
                table.append(None)
    while table and table[-1] is None:
        table.pop()
    if not table:
        sys.exit(f"no row matches {args.filter!r}")

    glibc = " ".join(platform.libc_ver())
    print(f"vorlan idle threads: module {os.path.join(module_dir, 'vorlan.abi3.so')}")
    print(f"Python {sys.version.split()[0]} ({sys.executable}); {glibc}; nproc {len(os.sched_getaffinity(0))}; "
          f"load average before / after: {load_before:.1f} / {os.getloadavg()[0]:.1f}")
    print(f"Each figure from a fresh process in which {args.threads} threads make one call each, drop the result "
          f"and wait: module = its RSS growth while they wait;")
    print("Python alone = the same with each thread building and dropping a str (bytes for encode_frame) as long "
          "as the result; excess = module - Python alone.")
    print("Memory in MB of 2^20 bytes; input and result in 10^6 bytes (the result in characters for a str).")
    print()
    print_table(["call", "size", "input MB", "result MB", "module MB", "Python alone MB", "excess MB", "target", ""],
                table, {2, 3, 4, 5, 6})
    print()
    print(f"rows: {sum(r is not None for r in table) - len(missed)} met, {len(missed)} missed")
    for row in missed:
        print(f"  missed: {row}")
    print(f"threads.py took {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
