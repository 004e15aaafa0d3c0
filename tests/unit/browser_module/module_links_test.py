#!/usr/bin/env python3
"""Checks the client program against the browser module it carries.

The client must not need WebKit when it starts, and each of the program's own functions the
module calls must be exported by the client, or opening the module fails at run time."""
import subprocess
import sys


def symbols(path, *flags):
    out = subprocess.run(["nm", "-D", *flags, path], check=True, capture_output=True, text=True)
    return {line.split()[-1] for line in out.stdout.splitlines() if line.strip()}


def main():
    client, module = sys.argv[1], sys.argv[2]
    needed = subprocess.run(["readelf", "-d", client], check=True, capture_output=True,
                            text=True).stdout
    failures = []
    if "webkit" in needed.lower() or "javascriptcore" in needed.lower():
        failures.append("the client itself needs WebKit")
    # The program's own functions are those of its namespaces; the libraries' are found by
    # the dynamic loader.
    wanted = {s for s in symbols(module, "--undefined-only") if s.startswith("_ZN8platform")}
    if not wanted:
        failures.append("the module takes nothing from the client: is it the browser module?")
    missing = sorted(wanted - symbols(client, "--defined-only"))
    failures += [f"the client does not export {name}" for name in missing]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
