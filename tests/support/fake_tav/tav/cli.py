"""Stand-in for the ontology agent CLI (tavelkin) in tests: a package checkout that the
desktop program starts with python3 exactly as it starts the real tool.

The script comes from the JSON file named by BM_FAKE_TAV_SCRIPT: a list of steps, each
one object:
  {"line": TEXT}       write TEXT and a line end to standard output
  {"event": OBJECT}    write OBJECT as one JSON line
  {"stderr": TEXT}     write TEXT and a line end to standard error
  {"sleep": MS}        wait MS milliseconds
  {"exit": CODE}       end with CODE (the end of the script ends with 0)
  {"case": WORDS}      the steps up to the next "case" run only when the "--llm" value
                       starts with WORDS ("*" matches any); the first match runs
With BM_FAKE_TAV_RECORD naming a file, every run appends one JSON line there with its
arguments, the environment variables named by BM_FAKE_TAV_ENV (comma-separated; null when
unset) and the content of the file named by TAV_TURN_MISSIONS_FILE (null when missing).
"""
import json
import os
import sys
import time


def record():
    path = os.environ.get("BM_FAKE_TAV_RECORD")
    if not path:
        return
    names = [n for n in os.environ.get("BM_FAKE_TAV_ENV", "").split(",") if n]
    missions = os.environ.get("TAV_TURN_MISSIONS_FILE")
    content = None
    if missions and os.path.isfile(missions):
        with open(missions, encoding="utf-8") as f:
            content = f.read()
    entry = {
        "argv": sys.argv[1:],
        "env": {n: os.environ.get(n) for n in names},
        "missions": content,
        "cwd": os.getcwd(),
    }
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def steps_for(script, llm):
    chosen, current, matched = [], None, False
    sections = []
    for step in script:
        if "case" in step:
            current = (step["case"], [])
            sections.append(current)
        elif current is None:
            chosen.append(step)
        else:
            current[1].append(step)
    for words, body in sections:
        if words == "*" or llm.startswith(words):
            return chosen + body
    return chosen


def main():
    args = sys.argv[1:]
    record()
    llm = args[args.index("--llm") + 1] if "--llm" in args else ""
    path = os.environ.get("BM_FAKE_TAV_SCRIPT")
    script = []
    if path:
        with open(path, encoding="utf-8") as f:
            script = json.load(f)
    for step in steps_for(script, llm):
        if "line" in step:
            sys.stdout.write(step["line"] + "\n")
            sys.stdout.flush()
        elif "event" in step:
            sys.stdout.write(json.dumps(step["event"]) + "\n")
            sys.stdout.flush()
        elif "stderr" in step:
            sys.stderr.write(step["stderr"] + "\n")
            sys.stderr.flush()
        elif "sleep" in step:
            time.sleep(step["sleep"] / 1000.0)
        elif "exit" in step:
            return step["exit"]
    return 0
