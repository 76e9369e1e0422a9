#!/usr/bin/env python3
"""What the dependency manager must make of one dependency.yaml, from PyYAML.

usage: dependency_oracle.py FILE SINGLE_SERVICE_NAMES(comma-separated)

Prints tab-separated lines: "load CODE", then per application with kept
resources "app NAME RES..." (sorted), "resmgr NAME" per resource manager,
and one "rely APP RES 0|1" line for every application and resource seen (plus an
unknown application and resource, and the log-out resource). Scalars are
taken as their text; an item that is not a scalar reads as the empty name.
Repeated keys add up, so the mapping pairs are walked as composed.
"""
import os
import sys

import yaml

LOGOUT = "dp:/res/logmgr/logout"


def text(node):
    return node.value if isinstance(node, yaml.ScalarNode) else ""


def main():
    path, singles = sys.argv[1], set(filter(None, sys.argv[2].split(",")))
    if not os.path.exists(path):
        print("load\t-2")
        apps, resmgrs = {}, set()
    else:
        with open(path, "rb") as f:
            data = f.read()
        yaml.safe_load(data)  # the fixture is valid YAML
        root = yaml.compose(data, Loader=yaml.SafeLoader)
        apps, resmgrs = {}, set()
        if root is None:
            print("load\t-2")
        elif not isinstance(root, yaml.MappingNode):
            print("load\t-22")
        else:
            print("load\t0")
            for key, value in root.value:
                if text(key) == "APP" and isinstance(value, yaml.MappingNode):
                    for app, seq in value.value:
                        items = seq.value if isinstance(seq, yaml.SequenceNode) else []
                        for item in items:
                            res = text(item)
                            if not res.startswith("sea:") or res in singles:
                                apps.setdefault(text(app), set()).add(res)
                elif text(key) == "RESMGR" and isinstance(value, yaml.SequenceNode):
                    resmgrs.update(text(item) for item in value.value)
    for app in sorted(apps):
        print("\t".join(["app", app] + sorted(apps[app])))
    for name in sorted(resmgrs):
        print("resmgr\t" + name)
    names = set(apps) | resmgrs | {"nobody"}
    resources = set().union(*apps.values()) | {LOGOUT, "dp:/res/unlisted"}
    for app in sorted(names):
        for res in sorted(resources):
            rely = app in resmgrs or res == LOGOUT or res in apps.get(app, ())
            print("rely\t%s\t%s\t%d" % (app, res, rely))


if __name__ == "__main__":
    main()
