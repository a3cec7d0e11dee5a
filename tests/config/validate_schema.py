#!/usr/bin/python3
# The configuration schema against the files: every example and every clean-* fixture validates,
# and every error-* and warning-* fixture (what the checker reports) does not.
# usage: validate_schema.py SCHEMA EXAMPLES_FOLDER FIXTURES_FOLDER
import json
import pathlib
import sys

import jsonschema


def instance(path):
    # utf-8-sig takes the byte-order mark off; a file that is not JSON is no valid instance.
    try:
        return json.loads(path.read_text(encoding="utf-8-sig")), None
    except ValueError as error:
        return None, error


def main():
    schema_path, examples, fixtures = (pathlib.Path(a) for a in sys.argv[1:4])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    expect_valid = sorted(examples.glob("*.kvt")) + sorted(fixtures.glob("clean-*.kvt"))
    expect_invalid = sorted(fixtures.glob("error-*.kvt")) + sorted(fixtures.glob("warning-*.kvt"))
    if not expect_valid or not expect_invalid:
        print("no files found", file=sys.stderr)
        return 1
    failures = 0
    for path in expect_valid:
        value, error = instance(path)
        problems = [error] if error else list(validator.iter_errors(value))
        for problem in problems:
            print(f"{path.name}: should validate: {getattr(problem, 'message', problem)}")
            failures += 1
    for path in expect_invalid:
        value, error = instance(path)
        if not error and validator.is_valid(value):
            print(f"{path.name}: should not validate")
            failures += 1
    print(f"{len(expect_valid)} valid, {len(expect_invalid)} invalid, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
