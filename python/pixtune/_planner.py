# SPDX-License-Identifier: MIT
"""The tool's own batch decisions, asked of the tool itself.

The batch command and the distributed batch parse, check and plan a batch,
make its output directory, take stop signals and explain a failed file's
message exactly as the tool does, because the tool does it: each function
here runs `pixtune --host-records VERB WORD...` (cli/host_records.h) and
reads its answer, NUL-terminated fields, into the values the package works
with. The tool is _tool.tool_path()'s, the one the package carries.
"""

import os
import subprocess

from . import _tool


class ToolMissing(ImportError):
    """No pixtune tool for the package to ask, or one that is not of the
    package's version."""


def _tool_path():
    tool = _tool.tool_path()
    if tool is None:
        raise ToolMissing("pixtune: the batch needs the pixtune tool, which is not in %s" % _tool.where_looked())
    return tool


def _records(verb, *words, given=None):
    """The tool's fields for verb and words (str or bytes), as bytes; given:
    names for its standard input, each ended by a NUL byte."""
    command = [_tool_path(), "--host-records", verb] + [os.fsencode(word) for word in words]
    done = subprocess.run(command, input=b"".join(os.fsencode(name) + b"\0" for name in given or ()),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    from . import __version__
    fields = _Fields(done.stdout.split(b"\0")[:-1])
    if fields.peek() != b"version" or fields.take("version") != __version__.encode():
        said = done.stdout.split(b"\n")[0].split(b"\0")
        said = said[2] if said[:1] == [b"version"] and len(said) > 2 else said[0]
        raise ToolMissing("pixtune: the pixtune tool %s, which says '%s', is not pixtune %s"
                          % (command[0], said.decode(errors="replace"), __version__))
    if done.returncode != 0:
        raise RuntimeError("pixtune: %s --host-records %s failed (exit %d): %s"
                           % (command[0], verb, done.returncode, done.stderr.decode(errors="replace").strip()))
    return fields


class _Fields:
    """The tool's fields, read in order."""

    def __init__(self, fields):
        self._fields = fields
        self._at = 0

    def more(self):
        return self._at < len(self._fields)

    def peek(self):
        return self._fields[self._at] if self.more() else None

    def take(self, key=None):
        """The next value: after key (which must come next) when given."""
        if key is not None:
            found = self._fields[self._at] if self.more() else None
            if found != key.encode():
                raise RuntimeError("pixtune: the tool's answer has %r where %r belongs" % (found, key))
            self._at += 1
        value = self._fields[self._at]
        self._at += 1
        return value


_KINDS = {b"int": int, b"float": float, b"ints": lambda text: [int(v) for v in text.split(b",")] if text else []}


def _steps(fields):
    steps = []
    while fields.peek() == b"step":
        name = fields.take("step").decode()
        args = []
        while fields.peek() in _KINDS:
            kind = fields.take()
            args.append(_KINDS[kind](fields.take()))
        steps.append((name, tuple(args)))
    return steps


def _jobs(fields):
    jobs = []
    while fields.peek() == b"job":
        fields.take()
        given = fields.take()
        jobs.append((given, fields.take()))
    return jobs


def _quality(word):
    """The tool's quality word as the package's functions take it: 1..100,
    or "keep"."""
    return "keep" if word == b"keep" else int(word)


def _options(fields):
    def given(value, convert):
        return convert(value) if value else None

    def flag(key):
        return fields.take(key) == b"1"

    return {
        "out_dir": fields.take("out_dir"),
        "format": given(fields.take("format"), bytes.decode),
        "workers": given(fields.take("workers"), int),
        "scheduler": given(fields.take("scheduler"), bytes),
        "max_memory": given(fields.take("max_memory"), int),
        "timeout": given(fields.take("timeout"), float),
        "overwrite": flag("overwrite"),
        "strip": flag("strip"),
        "auto_orient": flag("auto_orient"),
        "quality": _quality(fields.take("quality")),
        "compact": flag("compact"),
        "quiet": flag("quiet"),
        "verbose": flag("verbose"),
    }


def plan_command(words):
    """The words after "python3 -m pixtune batch" (bytes), parsed, checked
    and planned by the tool: (exit code, messages, name, chain, steps,
    options, jobs). Refused, the code is 2 and messages holds the tool's
    lines, its usage lines naming the module's command, the rest None;
    else messages is empty, steps are as pixtune._native takes them,
    options a dict, jobs [(input, output)] as bytes."""
    fields = _records("plan-command", *words)
    code = int(fields.take("code"))
    messages = fields.take("messages")
    if code != 0:
        return code, messages, None, False, None, None, None
    name = fields.take("name").decode()
    chain = fields.take("chain") == b"1"
    steps = _steps(fields)
    return code, messages, name, chain, steps, _options(fields), _jobs(fields)


def plan(inputs, out_dir, format, overwrite):
    """The tool's plan of inputs into out_dir (bytes; format "" keeps each
    input's): (jobs, refusals, usage error), names as bytes; the plan stands
    when both are empty."""
    fields = _records("plan", format, "1" if overwrite else "0", out_dir, given=inputs)
    jobs = _jobs(fields)
    refusals = []
    while fields.peek() == b"refusal":
        refusals.append(fields.take("refusal"))
    return jobs, refusals, fields.take("usage_error")


def parse_option_words(name, words):
    """Option words of the tool's batch mode (str), parsed by the tool for
    the task of that name: (messages, options); refused, messages holds the
    tool's lines and options is None."""
    fields = _records("parse-options", name, *words)
    messages = fields.take("messages")
    return messages, (_options(fields) if fields.more() else None)


def _word(value):
    if isinstance(value, (list, tuple)):
        return ",".join(str(v) for v in value)
    return repr(value) if isinstance(value, float) else str(value)


def planned_run_words(steps, chain, options):
    """The tool's words for a chunk of a plan run by the tool itself (its
    --planned form), from steps as pixtune._native takes them and options
    as plan_command gives them."""
    def flag(key):
        return "1" if options[key] else "0"

    words = ["1" if chain else "0", options["out_dir"], options["format"] or "", flag("overwrite"), flag("strip"),
             flag("auto_orient"), str(options["quality"]), flag("compact"),
             "" if options["max_memory"] is None else str(options["max_memory"]),
             "" if options["timeout"] is None else repr(float(options["timeout"]))]
    for name, args in steps:
        words += [name, str(len(args))] + [_word(a) for a in args]
    fields = _records("planned-words", *words)
    out = []
    while fields.more():
        out.append(fields.take("word"))
    return out


def make_out_dir(out_dir):
    """The tool's mkdir -p of the output directory: b"" when it is there,
    else the tool's line."""
    return _records("make-out-dir", out_dir).take("line")


def progress_line(done, failed, total, elapsed_ms):
    """The tool's progress line of a batch (str) after elapsed_ms
    milliseconds, done files of total of which failed have failed."""
    return _records("progress-line", str(done), str(failed), str(total), str(int(elapsed_ms))).take("line").decode()


def system_reason(message, in_path, out_path, after):
    """(errno, message): the errno the tool gives as the reason of a failed
    file call's message (bytes; "cannot read IN", "cannot write OUT"), from
    errno as the call left it (0 for none), and the message as the tool
    prints it, with that reason. Without a tool to ask: errno as the call
    left it, and the message as it is."""
    try:
        fields = _records("system-reason", message, in_path, out_path, str(after))
    except ToolMissing:
        return after, message
    number = int(fields.take("errno"))
    return number, fields.take("message")


_stop_signals = None


def __getattr__(name):
    # stop_signals: the signals the tool's batch takes as stops, asked once.
    global _stop_signals
    if name != "stop_signals":
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    if _stop_signals is None:
        fields = _records("stop-signals")
        signals = []
        while fields.more():
            signals.append(int(fields.take("signal")))
        _stop_signals = tuple(signals)
    return _stop_signals

