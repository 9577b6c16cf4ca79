"""pyatspi-walk.py: for each line "PID MAX_NODES" on standard input, walks the
shown accessibility tree of the application with this pid node by node,
breadth first up to MAX_NODES nodes, reading what inspect_ui reports: role,
name, description, states, interfaces (the actions follow from them), extents,
and the LABELLED_BY labels of unnamed entries. Answers "NODES MILLISECONDS"
per line. One process for every walk, as a client would keep its connection."""
import collections
import sys
import time

import pyatspi

ENTRIES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON,
           pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER}
applications = {}


def application(pid):
    if pid not in applications:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                applications[pid] = app
                break
        else:
            return None
    return applications[pid]


def walk(app, limit):
    count = 0
    queue = collections.deque([app])
    while queue and count < limit:
        node = queue.popleft()
        count += 1
        role = node.getRole()
        name = node.name
        node.description
        node.getState()
        node.get_interfaces()
        if node is not app:
            node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if role in ENTRIES and not name:
            for relation in node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    relation.getTarget(0).name
        for child in node:
            if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
                queue.append(child)
    return count


for line in sys.stdin:
    pid, limit = map(int, line.split())
    app = application(pid)
    if app is None:
        print("0 -1", flush=True)
        continue
    started = time.monotonic()
    nodes = walk(app, limit)
    print(nodes, round((time.monotonic() - started) * 1000, 3), flush=True)
