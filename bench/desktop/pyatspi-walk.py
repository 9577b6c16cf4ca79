"""pyatspi-walk.py PID ROUNDS MAX_NODES: walks the shown accessibility tree of
the application with this pid node by node, reading what an inspection
reports (role, name, description, states, interfaces, extents, and the
labels of unnamed entries), breadth first up to MAX_NODES nodes. Prints
"NODES MEDIAN_MS"."""
import collections
import statistics
import sys
import time

import pyatspi

pid, rounds, limit = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
ENTRIES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON}


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    sys.exit("pyatspi-walk: the application is not on the bus")


def walk(app):
    count = 0
    queue = collections.deque([app])
    while queue and count < limit:
        node = queue.popleft()
        count += 1
        role = node.getRole()
        name = node.name
        node.description
        states = node.getState()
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


app = application()
times = []
nodes = 0
for _ in range(rounds):
    started = time.monotonic()
    nodes = walk(app)
    times.append((time.monotonic() - started) * 1000)
print(nodes, round(statistics.median(times), 2))
