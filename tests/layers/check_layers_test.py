#!/usr/bin/env python3
"""scripts/check-layers over small trees written for each case: what it lets through, what it
stops, and that a circle of service areas is reported with the includes that close it."""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# name, {file: text}, expected exit code, texts the report must hold
CASES = [
    ("an area includes its own headers and a lower layer",
     {"src/service/session/a.cpp": '#include "service/session/a.hpp"\n#include "tty/x.hpp"\n',
      "src/service/session/a.hpp": ""},
     0, ["no service areas include each other in a circle"]),
    ("a chain of areas with no way back",
     {"src/service/sync/a.cpp": '#include "service/cloud/b.hpp"\n',
      "src/service/cloud/b.cpp": '#include "service/db/c.hpp"\n',
      "src/service/sync/c.cpp": '#include "service/db/c.hpp"\n'},
     0, []),
    ("two areas that include each other",
     {"src/service/session/ssh.cpp": '#include "service/terminal/lookups.hpp"\n',
      "src/service/terminal/lookups.cpp": '\n#include "service/session/ssh.hpp"\n'},
     1, ["service areas include each other in a circle: session -> terminal -> session",
         "src/service/session/ssh.cpp:1: service/terminal/lookups.hpp",
         "src/service/terminal/lookups.cpp:2: service/session/ssh.hpp"]),
    ("a circle through three areas, beside a step that leaves it",
     {"src/service/cloud/a.cpp": '#include "service/forward/b.hpp"\n#include "service/db/h.hpp"\n',
      "src/service/forward/b.cpp": '#include "service/sync/c.hpp"\n',
      "src/service/sync/c.cpp": '#include "service/cloud/a.hpp"\n'},
     1, ["cloud -> forward -> sync -> cloud",
         "src/service/cloud/a.cpp:1: service/forward/b.hpp",
         "src/service/forward/b.cpp:1: service/sync/c.hpp",
         "src/service/sync/c.cpp:1: service/cloud/a.hpp"]),
    ("an include up a layer still fails on its own",
     {"src/service/session/a.cpp": '#include "plugin/dispatcher.hpp"\n'},
     1, ["src/service/session/a.cpp:1: service includes plugin/dispatcher.hpp (plugin is not below service)"]),
]


def main() -> int:
    failures = 0
    for name, files, code, texts in CASES:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = pathlib.Path(root, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        missing = [text for text in texts if text not in run.stdout]
        if run.returncode != code or missing:
            failures += 1
            print(f"FAIL {name}: exit {run.returncode} (wanted {code}), missing {missing}\n{run.stdout}{run.stderr}")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
