"""Verdicts of python3-jsonschema's Draft202012Validator for the differential test.

usage: differential_oracle.py CASES VERDICTS
Reads CASES, {"schemas": {kind: schema}, "cases": [{"kind": k, "document": d}]},
and writes to VERDICTS one JSON array of booleans (true = valid), one per case,
or the JSON text "skip" when jsonschema is not installed.
"""
import json
import sys

try:
    from jsonschema import Draft202012Validator
except ImportError:
    Draft202012Validator = None


def main():
    if Draft202012Validator is None:
        with open(sys.argv[2], "w", encoding="utf-8") as out:
            json.dump("skip", out)
        return
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    validators = {kind: Draft202012Validator(schema) for kind, schema in data["schemas"].items()}
    verdicts = [validators[c["kind"]].is_valid(c["document"]) for c in data["cases"]]
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(verdicts, out)


main()
