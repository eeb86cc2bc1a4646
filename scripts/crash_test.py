#!/usr/bin/python3
"""Crash test of the key-value store from outside the process.

Runs the built quorin on bundles written here, with SIGKILL at random
moments, and checks what a restarted host reads back:

  kill       a writer keeps setMany / mergeMany / removeMany / clearAll calls
             of random keys in flight and prints each acknowledgement as it
             arrives; it is killed at a random moment; a reader run prints
             the whole store. Every key must hold a value that the calls
             allow: the state after the last acknowledged call, or after one
             of the calls still in flight then (applied in order). The
             container is kept from trial to trial, so each trial also starts
             from the leftovers of the last kill.
  clear      a store of many keys (short values and value files) is killed
             during clearAll: it comes back whole or empty.
  two-hosts  a second host started on the container of a running one must
             exit with status 2, naming the running one's process id, and
             the first one's acknowledged writes must all be there.

Prints one summary line per scenario and exits 1 when any check failed.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUNDLE_ID = "com.quorin.crashtest"
KEYS = 48               # key pool of the kill scenario
INLINE_LIMIT = 1024     # longest value the manifest holds inline (UTF-16 units)
LONG_VALUE = 1500       # bytes: above INLINE_LIMIT
START_TIMEOUT = 30.0    # seconds for a host to print its first line
READ_TIMEOUT = 60.0     # seconds for a reader run

WRITER_JS = r"""
var OPS = %(ops)s;
var IN_FLIGHT = %(in_flight)d;
Host.registerComponent('Quorin', function () {
  var store = Host.modules.KeyValueStore;
  var next = 0;
  function issue() {
    if (next >= OPS.length) return;
    var id = next++;
    var op = OPS[id];
    var done = function (errors) {
      console.log('ack ' + id + ' ' + JSON.stringify(errors === undefined ? null : errors));
      if (id === OPS.length - 1) console.log('done');
      issue();
    };
    if (op.t === 'set') store.setMany(op.entries, done);
    else if (op.t === 'merge') store.mergeMany(op.entries, done);
    else if (op.t === 'remove') store.removeMany(op.keys, done);
    else store.clearAll(done);
  }
  console.log('started');
  for (var i = 0; i < IN_FLIGHT; ++i) issue();
});
"""

READER_JS = r"""
Host.registerComponent('Quorin', function () {
  var store = Host.modules.KeyValueStore;
  store.listKeys(function (error, keys) {
    if (error) { console.log('state ' + JSON.stringify({error: error})); return; }
    store.getMany(keys, function (errors, pairs) {
      console.log('state ' + JSON.stringify({errors: errors, pairs: pairs}));
    });
  });
});
"""

CLEAR_JS = r"""
Host.registerComponent('Quorin', function () {
  var store = Host.modules.KeyValueStore;
  console.log('clearing');
  store.clearAll(function (error) { console.log('cleared ' + JSON.stringify(error)); });
});
"""


class Host:
    """One quorin process with its stdout lines collected as they come."""

    def __init__(self, quorin, app, container, events=None):
        args = [quorin, "--main-bundle", app, "--container", container, "--vendor-id", "none"]
        if events is not None:
            args += ["--events", events]
        env = dict(os.environ)
        # No session bus: the container lock alone decides who runs.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quorin-crash-test"
        env.pop("DISPLAY", None)
        self.lines = []
        self.cond = threading.Condition()
        self.closed = False
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.err = b""
        threading.Thread(target=self._read_out, daemon=True).start()
        self.err_thread = threading.Thread(target=self._read_err, daemon=True)
        self.err_thread.start()

    def _read_out(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def _read_err(self):
        self.err = self.proc.stderr.read()

    def wait_line(self, prefix, timeout):
        """True once a line starting with `prefix` has been printed."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if any(line.startswith(prefix) for line in self.lines):
                    return True
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    return False
                self.cond.wait(left)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.finish()

    def finish(self, timeout=READ_TIMEOUT):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        with self.cond:
            while not self.closed:
                self.cond.wait(1)
        self.err_thread.join(5)
        return status

    def stderr(self):
        return self.err.decode("utf-8", "replace")


class Folder:
    """A temporary app folder (Info.json and main.jsbundle) and a container."""

    def __init__(self, root, name, bundle_id=BUNDLE_ID):
        self.app = os.path.join(root, name + ".app")
        os.makedirs(self.app, exist_ok=True)
        with open(os.path.join(self.app, "Info.json"), "w") as f:
            json.dump({"bundleIdentifier": bundle_id}, f)

    def write_script(self, text):
        path = os.path.join(self.app, "main.jsbundle")
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)


def read_store(quorin, folder, container, empty_events):
    """The store as a restarted host reads it: {key: value text}."""
    folder.write_script(READER_JS)
    host = Host(quorin, folder.app, container, events=empty_events)
    status = host.finish()
    states = [line for line in host.lines if line.startswith("state ")]
    if status != 0 or len(states) != 1:
        raise RuntimeError("reader run failed (status %s): %s\n%s" % (status, host.lines, host.stderr()[-2000:]))
    reply = json.loads(states[0][len("state "):])
    if reply.get("error") or reply.get("errors"):
        raise RuntimeError("reader run got errors: %s" % states[0][:2000])
    return {key: value for key, value in reply["pairs"]}


# -- the model of the calls ------------------------------------------------

def random_value(rng, call, field):
    body = {"f%d" % field: "c%d" % call}
    if rng.random() < 0.25:
        body["pad"] = "x" * LONG_VALUE  # long enough for a value file of its own
    return body


def make_ops(rng, count, prefix=""):
    ops = []
    for call in range(count):
        roll = rng.random()
        keys = rng.sample(range(KEYS), rng.randint(1, 4))
        names = ["%sk%d" % (prefix, k) for k in keys]
        if roll < 0.45:
            ops.append({"t": "set", "entries": [[n, json.dumps(random_value(rng, call, rng.randint(0, 2)))] for n in names]})
        elif roll < 0.80:
            ops.append({"t": "merge", "entries": [[n, json.dumps(random_value(rng, call, rng.randint(0, 2)))] for n in names]})
        elif roll < 0.985:
            ops.append({"t": "remove", "keys": names})
        else:
            ops.append({"t": "clear"})
    return ops


def deep_merge(old, new):
    out = dict(old)
    for key, value in new.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = deep_merge(out[key], value)
        else:
            out[key] = value
    return out


def apply(state, op):
    """The state (key: parsed object) after `op`; values the calls wrote are objects."""
    state = dict(state)
    if op["t"] == "set":
        for key, text in op["entries"]:
            state[key] = json.loads(text)
    elif op["t"] == "merge":
        for key, text in op["entries"]:
            old = state.get(key)
            state[key] = deep_merge(old, json.loads(text)) if isinstance(old, dict) else json.loads(text)
    elif op["t"] == "remove":
        for key in op["keys"]:
            state.pop(key, None)
    else:
        state = {}
    return state


def parse_acks(lines):
    acks = {}
    for line in lines:
        if line.startswith("ack "):
            _, call, errors = line.split(" ", 2)
            acks[int(call)] = json.loads(errors)
    return acks


class Tally:
    def __init__(self):
        self.trials = self.acked = self.checked = self.lost = self.corrupt = self.torn = 0
        # Stores found with a call in flight partly applied (its file values
        # only): allowed, counted to show the case is exercised.
        self.partial = 0
        self.failures = []

    def fail(self, text):
        self.failures.append(text)


def clear_of_no_directory(op, errors, before):
    """True for the store's answer to a clear when it has no directory.

    A clear deletes the store's directory; when there is none (a clear
    right after another, or before anything was written since the start)
    the store answers "Failed to delete storage directory." with the
    system's no-such-file error, as it is defined to. The store was empty
    before such a call.
    """
    if op["t"] != "clear" or before:
        return False
    message = errors.get("message", "") if isinstance(errors, dict) else ""
    return message.startswith("Failed to delete storage directory.") and "Code=4 " in message


def check_run(initial, ops, acks, in_flight, found, tally, label):
    """Checks `found` (key: text) against the states `ops` allow after `acks`.

    Calls run in order, so every call up to the last acknowledged one has
    run; of those still in flight, any prefix may have reached the disk.
    """
    last = max(acks) if acks else -1
    missing = [call for call in range(last + 1) if call not in acks]
    if missing:
        tally.fail("%s: calls %s were never acknowledged although a later one was" % (label, missing[:5]))
    # States after each prefix: 0..last+1 calls applied (last+1 is the
    # acknowledged state), up to every call that may have been issued.
    states = [initial]
    for op in ops[: min(len(ops), last + 1 + in_flight)]:
        states.append(apply(states[-1], op))
    errored = [call for call, errors in acks.items()
               if errors and not clear_of_no_directory(ops[call], errors, states[call])]
    if errored:
        tally.fail("%s: calls acknowledged with errors: %s" % (label, [(c, acks[c]) for c in errored[:3]]))
    allowed_from = last + 1
    parsed = parse_values(found)
    keys = set(parsed)
    for state in states:
        keys |= set(state)
    for key in sorted(keys):
        tally.checked += 1
        value = parsed.get(key)
        if any(state.get(key) == value for state in states[allowed_from:]):
            continue
        if any(state.get(key) == value for state in states[:allowed_from]):
            tally.lost += 1
            tally.fail("%s: %s is %s, a state older than the acknowledged one (%s)"
                       % (label, key, short(value), short(states[allowed_from].get(key))))
        else:
            tally.corrupt += 1
            tally.fail("%s: %s is %s, which no call wrote" % (label, key, short(value)))
    # The whole store is the state of one prefix (the last manifest on disk),
    # except that a call after it may already have replaced the files of
    # long values: a key whose value the prefix keeps in a file may hold the
    # long value a later call in flight wrote (files are named after their
    # keys and replaced as the call runs; the manifest comes at its end).
    if any(state == parsed for state in states[allowed_from:]):
        return
    if any(matches_with_files_ahead(states, prefix, parsed, keys) for prefix in range(allowed_from, len(states))):
        tally.partial += 1
        return
    tally.torn += 1
    tally.fail("%s: the store matches no prefix of the calls from the acknowledged one on" % label)


def is_long(value):
    """True for a value the store keeps in a file of its own."""
    return value is not None and len(json.dumps(value)) > INLINE_LIMIT


def matches_with_files_ahead(states, prefix, parsed, keys):
    """True when `parsed` is states[prefix] with some file values replaced by
    the long values that later calls wrote to those keys."""
    base = states[prefix]
    for key in keys:
        value = parsed.get(key)
        if base.get(key) == value:
            continue
        if not (is_long(base.get(key)) and is_long(value)):
            return False
        if not any(state.get(key) == value for state in states[prefix + 1:]):
            return False
    return True


def parse_values(found):
    """{key: parsed object}; a value that is no JSON text (or none at all for
    a listed key) stays as a marker that equals no state."""
    parsed = {}
    for key, text in found.items():
        try:
            parsed[key] = json.loads(text)
        except (TypeError, ValueError):
            parsed[key] = ["not JSON text", text]
    return parsed


def short(value):
    text = json.dumps(value) if not isinstance(value, str) else value
    return text if len(text) < 80 else text[:77] + "..."


# -- scenarios --------------------------------------------------------------

def scenario_kill(args, root, rng, tally):
    folder = Folder(root, "Writer")
    container = os.path.join(root, "container-kill")
    empty = os.path.join(root, "empty.jsonl")
    open(empty, "w").close()
    state = {}
    for trial in range(args.trials):
        in_flight = rng.choice([1, 2, 4, 8, 16, 32, 64])
        ops = make_ops(rng, 4000)
        folder.write_script(WRITER_JS % {"ops": json.dumps(ops), "in_flight": in_flight})
        host = Host(args.quorin, folder.app, container)
        if not host.wait_line("started", START_TIMEOUT):
            host.kill()
            tally.fail("kill trial %d: the writer did not start: %s" % (trial, host.stderr()[-2000:]))
            continue
        time.sleep(rng.uniform(0.0, args.max_kill_delay))
        host.kill()
        acks = parse_acks(host.lines)
        found = read_store(args.quorin, folder, container, empty)
        tally.trials += 1
        tally.acked += len(acks)
        check_run(state, ops, acks, in_flight, found, tally, "kill trial %d" % trial)
        state = parse_values(found)


def fill_ops(count, prefix):
    ops = []
    for start in range(0, count, 500):
        entries = []
        for i in range(start, min(count, start + 500)):
            body = {"n": i}
            if i % 4 == 0:
                body["pad"] = "y" * LONG_VALUE
            entries.append(["%s%d" % (prefix, i), json.dumps(body)])
        ops.append({"t": "set", "entries": entries})
    return ops


def run_to_end(args, folder, container, script, last_line, timeout=120.0):
    folder.write_script(script)
    host = Host(args.quorin, folder.app, container)
    ok = host.wait_line(last_line, timeout)
    host.kill()
    if not ok:
        raise RuntimeError("run did not print %r: %s\n%s" % (last_line, host.lines[-3:], host.stderr()[-2000:]))
    return host


def scenario_clear(args, root, rng, tally):
    folder = Folder(root, "Clear")
    empty = os.path.join(root, "empty.jsonl")
    open(empty, "w").close()
    keys = args.clear_keys
    ops = fill_ops(keys, "c")
    writer = WRITER_JS % {"ops": json.dumps(ops), "in_flight": 1}
    expected = {}
    for op in ops:
        expected = apply(expected, op)
    # How long an uninterrupted clearAll takes, to kill within it.
    container = os.path.join(root, "container-clear")
    run_to_end(args, folder, container, writer, "done")
    folder.write_script(CLEAR_JS)
    host = Host(args.quorin, folder.app, container)
    if not host.wait_line("clearing", START_TIMEOUT):
        raise RuntimeError("clear run did not start: %s" % host.stderr()[-2000:])
    began = time.monotonic()
    host.wait_line("cleared", 120)
    duration = time.monotonic() - began
    host.kill()
    whole = empty_count = 0
    for trial in range(args.clear_trials):
        shutil.rmtree(container, ignore_errors=True)
        run_to_end(args, folder, container, writer, "done")
        folder.write_script(CLEAR_JS)
        host = Host(args.quorin, folder.app, container)
        if not host.wait_line("clearing", START_TIMEOUT):
            host.kill()
            tally.fail("clear trial %d: did not start" % trial)
            continue
        time.sleep(rng.uniform(0.0, duration * 1.2))
        host.kill()
        acked = any(line.startswith("cleared null") for line in host.lines)
        found = read_store(args.quorin, folder, container, empty)
        tally.trials += 1
        tally.checked += keys
        parsed = parse_values(found)
        if parsed == {}:
            empty_count += 1
        elif parsed == expected and not acked:
            whole += 1
        else:
            kept = sum(1 for key in expected if parsed.get(key) == expected[key])
            tally.fail("clear trial %d: %d of %d keys left (acknowledged: %s)" % (trial, kept, keys, acked))
            if acked:
                tally.lost += len(parsed)
            else:
                tally.corrupt += 1
    print("clear: %d trials killed during a clearAll of %d keys taking %.0f ms: %d came back whole, %d empty"
          % (args.clear_trials, keys, duration * 1000, whole, empty_count))


def scenario_two_hosts(args, root, rng, tally):
    folder_a = Folder(root, "HostA")
    folder_b = Folder(root, "HostB")
    container = os.path.join(root, "container-two")
    empty = os.path.join(root, "empty.jsonl")
    open(empty, "w").close()
    ops_a = make_ops(rng, 300, prefix="a")
    ops_b = make_ops(rng, 300, prefix="b")
    ops_a = [op for op in ops_a if op["t"] != "clear"]
    ops_b = [op for op in ops_b if op["t"] != "clear"]
    folder_a.write_script(WRITER_JS % {"ops": json.dumps(ops_a), "in_flight": 4})
    folder_b.write_script(WRITER_JS % {"ops": json.dumps(ops_b), "in_flight": 4})
    first = Host(args.quorin, folder_a.app, container)
    if not first.wait_line("started", START_TIMEOUT):
        first.kill()
        raise RuntimeError("first host did not start: %s" % first.stderr()[-2000:])
    second = Host(args.quorin, folder_b.app, container)
    try:
        status = second.proc.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    first.wait_line("done", 60)
    second.wait_line("done", 5)
    first.kill()
    second.kill()
    tally.trials += 1
    acks_a = parse_acks(first.lines)
    acks_b = parse_acks(second.lines)
    tally.acked += len(acks_a) + len(acks_b)
    found = read_store(args.quorin, folder_a, container, empty)
    check_run({}, ops_a, acks_a, 4, {k: v for k, v in found.items() if k.startswith("a")}, tally, "first host")
    expected_message = "is in use by process %d" % first.proc.pid
    if status == 2 and expected_message in second.stderr():
        print("two-hosts: the second host exited 2, as expected (the container is taken): %s"
              % second.stderr().strip().splitlines()[-1])
        if acks_b:
            tally.fail("second host: acknowledged %d calls although refused" % len(acks_b))
        return
    # No lock: both ran. Count what the second host lost of what it was told.
    before = tally.lost
    check_run({}, ops_b, acks_b, 4, {k: v for k, v in found.items() if k.startswith("b")}, tally, "second host")
    tally.fail("two-hosts: the second host was not refused (status %s, stderr %r); "
               "%d of its %d acknowledged calls' values lost, %d of the first host's"
               % (status, second.stderr()[-300:], tally.lost - before, len(acks_b), before))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quorin", default=os.path.join(here, "..", "build", "Quorin.app", "quorin"),
                        help="the quorin executable (default: build/Quorin.app/quorin)")
    parser.add_argument("--trials", type=int, default=10, help="kill trials (default 10)")
    parser.add_argument("--clear-trials", type=int, default=3, help="trials killed during clearAll (default 3)")
    parser.add_argument("--clear-keys", type=int, default=4000, help="keys cleared by clearAll (default 4000)")
    parser.add_argument("--max-kill-delay", type=float, default=1.5, help="seconds after the start (default 1.5)")
    parser.add_argument("--scenarios", default="kill,clear,two-hosts")
    parser.add_argument("--known-faults", default="",
                        help="scenarios expected to fail for a fault not fixed yet: reported, not failed")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    root = tempfile.mkdtemp(prefix="quorin-crash-")
    scenarios = {"kill": scenario_kill, "clear": scenario_clear, "two-hosts": scenario_two_hosts}
    failed = False
    known_faults = set(filter(None, args.known_faults.split(",")))
    print("crash test: seed %d, %s" % (seed, args.quorin))
    try:
        for name in args.scenarios.split(","):
            tally = Tally()
            started = time.monotonic()
            try:
                scenarios[name](args, root, rng, tally)
            except RuntimeError as error:
                tally.fail(str(error))
            print("%s (%.0f s): %d trials, %d acknowledged calls, %d values checked, %d lost, %d corrupt, %d torn"
                  " (%d with a call in flight partly applied through its value files)"
                  % (name, time.monotonic() - started, tally.trials, tally.acked, tally.checked, tally.lost,
                     tally.corrupt, tally.torn, tally.partial))
            # The scenario's own verdict first, then the first findings.
            for failure in sorted(tally.failures, key=lambda text: not text.startswith(name))[:12]:
                print("  FAIL " + failure)
            if name in known_faults:
                # A fault not fixed yet: reported, not failed; once it is
                # fixed, the scenario must leave the list.
                if tally.failures:
                    print("  known fault, still present (listed in --known-faults)")
                else:
                    print("  FAIL %s passes: remove it from --known-faults" % name)
                    failed = True
            else:
                failed = failed or bool(tally.failures)
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
