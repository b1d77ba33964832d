#!/usr/bin/python3
"""Parses a metrics exposition (standard input) with the Prometheus client's
text-format parser and prints one line per family, "# family TYPE", then one
per sample, "name{label=value,...} value" with the labels sorted (no braces
without labels); exits 1 when the
text does not parse."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as error:  # the parser raises ValueError and others
        print("unparsable: %s" % error)
        return 1
    for family in families:
        print("# %s %s" % (family.name, family.type))
        for sample in family.samples:
            labels = ",".join("%s=%s" % (k, v) for k, v in sorted(sample.labels.items()))
            print("%s%s %g" % (sample.name, "{%s}" % labels if labels else "", sample.value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
