#!/usr/bin/python3
# The plain tree walk the app-state benchmark measures against: for each line read, walks
# the named app with pyatspi, reading what one reading of ours reads of every object,
# and answers with the number of objects visited.
import sys

import pyatspi


def read(node):
    node.getRoleName()
    node.name
    node.description
    node.getState().getStates()
    try:
        action = node.queryAction()
        for i in range(action.nActions):
            action.getName(i)
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        text.getText(0, min(text.characterCount, 4096))
    except NotImplementedError:
        pass
    try:
        node.queryValue().currentValue
    except NotImplementedError:
        pass


def walk(node, depth, seen):
    if seen[0] >= 3000:
        return
    seen[0] += 1
    read(node)
    if depth >= 40 or node.getRoleName() == "scroll bar":
        return
    for child in node:
        if child is not None:
            walk(child, depth + 1, seen)


def main():
    name = sys.argv[1]
    for _ in sys.stdin:
        seen = [0]
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and name in (app.name or ""):
                for window in app:
                    walk(window, 0, seen)
                break
        print(seen[0], flush=True)


main()
