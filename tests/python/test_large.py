"""Large inputs: every function at about 1 and 3 MB, where what a call reads, builds and writes
grows past any buffer it starts with, gives the result its input was made to give: as the first
large call of a fresh process, after other large calls (so that it takes and grows the blocks
they pooled), and from several threads at once. Each input is written in the form the module
writes, or built from parts whose result is known, so the expected result never comes from the
module itself at that size. make test also runs this file under Debian 12's kernel, whose mremap
refuses what newer kernels allow (tools/guest/run.sh)."""
import functools
import json
import os
import pickle
import subprocess
import sys
import threading
from pathlib import Path

import msgpack
import pytest

import vorlan

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import gen_trees  # noqa: E402
import threads as bench_threads  # noqa: E402

JSON = "application/json"
MSGPACK = "application/msgpack"
MB = 1_000_000
SIZES = [1 * MB, 3 * MB]
THREADS = 4


def js(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# A row as the module writes a tree: node fields in their order, props and slots by name.
ROW = ('{"tag":"ui-row","key":"r%(i)d","props":{"index":{"Int":%(i)d},"label":{"Str":"%(label)s"},'
       '"ratio":{"Float":%(i)d.25},"style":{"Map":{"color":{"Str":"red"},"width":{"Int":%(width)d}}},'
       '"tags":{"List":[{"Str":"t%(i)d"},{"Bool":true},"Null"]}},'
       '"slots":{"cells":[{"tag":"ui-cell","key":"c0","events":{"click":%(action)s},'
       '"event_options":{"click":{"once":false,"passive":true}},'
       '"bindings":{"value":{"field":"row%(i)d","mode":"two-way","event":"input"}}}]}}')


def row(i, label="old"):
    action = gen_trees.HANDLERS[i % len(gen_trees.HANDLERS)](i)
    return ROW % {"i": i, "label": label, "width": -1 - i, "action": js(action)}


def table(rows):
    return '{"tag":"ui-table","key":"rows","slots":{"rows":[' + ",".join(rows) + "]}}"


def row_count(size):
    return size // len(row(0))


def changed(i):
    return i % 7 == 0


def set_label_patch(count):
    return js({"ops": [{"SetProp": {"path": [{"slot": "rows", "index": i}], "name": "label", "value": {"Str": "new"}}}
                       for i in range(count) if changed(i)]})


def edited_rows(count):
    """The rows with some labels changed, some removed, some added, and neighbours swapped here and there."""
    rows = [row(i, "new" if changed(i) else "old") for i in range(count) if i % 50 != 3]
    for k in range(0, len(rows) - 1, 300):
        rows[k], rows[k + 1] = rows[k + 1], rows[k]
    for k in range(len(rows), 0, -100):
        rows.insert(k, row(count + k))
    return rows


def exprs(size):
    """Expressions of every shape the handlers carry, and literals of nested values, about size bytes in all."""
    out, total, i = [], 0, 0
    while total < size:
        handler = gen_trees.HANDLERS[i % 3](i)
        inner = handler.get("value") or handler.get("detail") or handler.get("url")
        value = {"a": [i, 1.5, "s\u00e9"], "b": {"c": None, "d": i % 2 == 0}}
        for part in (js(inner), js({"expr": "lit", "value": value})):
            out.append(part)
            total += len(part) + 1
        i += 1
    return '{"expr":"arr","of":[' + ",".join(out) + "]}"


DECLARATION = ('{"kind":"class","name":"Element%(i)d","description":"Element number %(i)d.","customElement":true,'
               '"tagName":"x-element-%(i)d","attributes":[{"name":"variant",'
               '"type":{"text":"\'v0\' | \'v1\' | undefined"},"default":"\'v0\'"},'
               '{"name":"size","type":{"text":"number"},"default":"3"}],'
               '"members":[{"kind":"field","name":"items","type":{"text":"string[]"}},{"kind":"method","name":"m"}],'
               '"events":[{"name":"change"}],"slots":[{"name":""},{"name":"icon"}]}')
SCHEMA = ('{"tag_name":"x-element-%(i)d","class_name":"XElement%(i)d","summary":"Element number %(i)d.",'
          '"props":[{"name":"variant","ty":{"Optional":{"Enum":["v0","v1"]}},"default":"v0"},'
          '{"name":"size","ty":"Number","default":"3"}],"fields":[{"name":"items","ty":"Any","type_text":"string[]"}],'
          '"events":["change"],"slots":["","icon"]}')


def frame(header, payload):
    return len(header).to_bytes(4, "big") + header + len(payload).to_bytes(4, "big") + payload


def snapshot_header(codec):
    return ('{"codec":"%s","model_type":"Model","target":0,"rev":1,"kind":"Snapshot"}' % codec).encode()


def by_name(text):
    """The JSON value of text with every object's members in name order, as frames carry a payload."""
    return json.loads(text, object_pairs_hook=lambda pairs: dict(sorted(pairs)))


def decoded(tree):
    return '{"kind":"snapshot","model_type":"Model","payload":' + js(by_name(tree)) + ',"rev":1}'


# Each builder takes a size and returns (function, arguments, expected result, and, where the
# result itself is not known, the check that turns it into one that is).
def diff_case(size):
    count = row_count(size)
    old, new = table(row(i) for i in range(count)), table(edited_rows(count))
    return "diff", (old, new), new, lambda patch: vorlan.apply(old, patch)


def apply_case(size):
    count = row_count(size)
    old = table(row(i) for i in range(count))
    new = table(row(i, "new" if changed(i) else "old") for i in range(count))
    return "apply", (old, set_label_patch(count)), new, None


def parse_cem_case(size):
    count = size // len(DECLARATION % {"i": 0})
    manifest = '{"modules":[{"declarations":[' + ",".join(DECLARATION % {"i": i} for i in range(count)) + "]}]}"
    return "parse_cem", (manifest,), "[" + ",".join(SCHEMA % {"i": i} for i in range(count)) + "]", None


def normalize_action_case(size):
    action = bench_threads.seq_action(size)
    return "normalize_action", (action,), action, None


def normalize_expr_case(size):
    expr = exprs(size)
    return "normalize_expr", (expr,), expr, None


def normalize_binding_case(size):
    binding = '{"compute":' + exprs(size) + ',"mode":"one-way"}'
    return "normalize_binding", (binding,), binding, None


def tree_of(size):
    return table(row(i) for i in range(row_count(size)))


def encode_json_case(size):
    tree = tree_of(size)
    return "encode_frame", (tree, "Model", "snapshot", 1, JSON), frame(snapshot_header(JSON), tree.encode()), None


def encode_msgpack_case(size):
    tree = tree_of(size)
    expected = frame(snapshot_header(MSGPACK), msgpack.packb(by_name(tree)))
    return "encode_frame", (tree, "Model", "snapshot", 1, MSGPACK), expected, None


def decode_json_case(size):
    tree = tree_of(size)
    return "decode_frame", (frame(snapshot_header(JSON), tree.encode()),), decoded(tree), None


def decode_msgpack_case(size):
    tree = tree_of(size)
    return "decode_frame", (frame(snapshot_header(MSGPACK), msgpack.packb(by_name(tree))),), decoded(tree), None


# Shapes that grow one buffer far past the others: the result, the reader's scratch for a string
# with escapes, and the stack of a skipped value nested 300,000 deep.
LIT = '{"expr":"lit","value":"' + "x" * 100 + '"}'
REPRODUCERS = {
    "normalize_expr of 3,000 literals": lambda: (
        "normalize_expr", ('{"expr":"arr","of":[' + ",".join([LIT] * 3000) + "]}",), None, None),
    "normalize_action with an escaped 300 KB handler": lambda: (
        "normalize_action", ('{"kind":"js","handler":"' + "a\\n" * 150000 + '"}',), None, None),
    "parse_cem skipping a value nested 300,000 deep": lambda: (
        "parse_cem", ('{"readme":"x","schemaVersion":' + "[" * 300000 + "]" * 300000 + ',"modules":[]}',), "[]", None),
}

BUILDERS = {
    "diff": diff_case, "apply": apply_case, "parse_cem": parse_cem_case,
    "normalize_action": normalize_action_case, "normalize_expr": normalize_expr_case,
    "normalize_binding": normalize_binding_case, "encode_frame json": encode_json_case,
    "encode_frame msgpack": encode_msgpack_case, "decode_frame json": decode_json_case,
    "decode_frame msgpack": decode_msgpack_case,
}
# Row name: (builder, size).
ROWS = {f"{name} {size // MB} MB": (name, size) for size in SIZES for name in BUILDERS}
ROWS.update((name, (name, None)) for name in REPRODUCERS)
CASES = list(ROWS)


@functools.cache
def case(builder, size):
    """(function, arguments, expected result, check); an expected result of None is the only
    argument unchanged."""
    fn, args, expected, check = REPRODUCERS[builder]() if size is None else BUILDERS[builder](size)
    return fn, args, args[0] if expected is None else expected, check


def call(builder, size):
    fn, args, _, _ = case(builder, size)
    return getattr(vorlan, fn)(*args)


def assert_gives(row, result):
    _, _, expected, check = case(*ROWS[row])
    got = check(result) if check else result
    if got != expected:
        at = next((k for k, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        raise AssertionError("%s: %d long, expected %d; first difference at %d: %r, expected %r" % (
            row, len(got), len(expected), at, got[max(0, at - 40):at + 40], expected[max(0, at - 40):at + 40]))


# argv = module dir, file of (function, arguments), file for the result.
FRESH_CHILD = r"""
import pickle, sys
sys.path.insert(0, sys.argv[1])
import vorlan
with open(sys.argv[2], "rb") as f:
    fn, args = pickle.load(f)
result = getattr(vorlan, fn)(*args)
with open(sys.argv[3], "wb") as f:
    pickle.dump(result, f)
"""


def alone(row, tmp_path):
    fn, args, _, _ = case(*ROWS[row])
    call_file, result_file = tmp_path / "call.pickle", tmp_path / "result.pickle"
    with open(call_file, "wb") as f:
        pickle.dump((fn, args), f)
    proc = subprocess.run([sys.executable, "-c", FRESH_CHILD, os.path.dirname(vorlan.__file__),
                           str(call_file), str(result_file)], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, "%s in a fresh process: %s" % (row, proc.stderr[-3000:])
    with open(result_file, "rb") as f:
        return [pickle.load(f)]


def after_other_calls(row, tmp_path):
    # Blocks pooled by another function, and by this one on a third of the input, which this
    # call takes and grows.
    builder, size = ROWS[row]
    call(*ROWS[CASES[CASES.index(row) - 1]])
    if size:
        call(builder, size // 3)
    return [call(builder, size)]


def from_threads(row, tmp_path):
    start = threading.Barrier(THREADS)
    results = [None] * THREADS

    def work(k):
        start.wait()
        try:
            results[k] = call(*ROWS[row])
        except BaseException as e:
            results[k] = e

    pool = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    for r in results:
        if isinstance(r, BaseException):
            raise r
    return results


WAYS = {"alone in a fresh process": alone, "after other calls": after_other_calls,
        f"from {THREADS} threads": from_threads}


@pytest.mark.parametrize("way", list(WAYS))
@pytest.mark.parametrize("row", CASES)
def test_large_input_gives_its_known_result(row, way, tmp_path):
    for result in WAYS[way](row, tmp_path):
        assert_gives(row, result)
