"""a11y-probe.py PID APP_ID TITLE: checks the fixture application on the
accessibility bus against tests/desktop/README.md. Exits 1 with a line on
standard error for the first difference."""
import sys
import time

import pyatspi

pid, app_id, title = int(sys.argv[1]), sys.argv[2], sys.argv[3]
SECRET = "Tr0ub4dor&3"


def fail(message):
    print(f"a11y-probe: {message}", file=sys.stderr)
    sys.exit(1)


def eventually(probe, what, seconds=5.0):
    deadline = time.monotonic() + seconds
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.05)


def fixture_application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def descendants(node):
    for child in node:
        yield child
        yield from descendants(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def origin(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y


app = eventually(fixture_application, f"no application with pid {pid} on the accessibility bus")
if app.name != app_id:
    fail(f"the application is named {app.name!r}, not {app_id!r}")
frames = {frame.name: frame for frame in app if frame.getRole() == pyatspi.ROLE_FRAME}
if sorted(frames) != sorted([f"{title} Main", f"{title} Second"]):
    fail(f"frames {sorted(frames)}")

main = frames[f"{title} Main"]
content = main[0]  # the client window's content, origin of the README's positions
ox, oy = origin(content)
nodes = list(descendants(main))


def one(role, label=None, name=None):
    found = [n for n in nodes if n.getRole() == role and (label is None or labelled_by(n) == [label])
             and (name is None or n.name == name)]
    if len(found) != 1:
        fail(f"{len(found)} elements of role {role} labelled {label!r} named {name!r}")
    return found[0]


def text(node):
    return node.queryText().getText(0, -1)


def at(node, x, y):
    nx, ny = origin(node)
    if (nx - ox, ny - oy) != (x, y):
        fail(f"{node.getRoleName()} {node.name!r} is at {(nx - ox, ny - oy)}, not {(x, y)}")


password = one(pyatspi.ROLE_PASSWORD_TEXT, label="Password")
at(password, 120, 240)
shown = text(password)
if SECRET in shown or len(shown) != len(SECRET):
    fail(f"the password field reads {shown!r}")
name = one(pyatspi.ROLE_TEXT, label="Name")
at(name, 120, 300)
if text(name) != "Ada":
    fail(f"the name field reads {text(name)!r}")
amount = one(pyatspi.ROLE_SPIN_BUTTON, label="Amount")
at(amount, 120, 360)
if amount.queryValue().currentValue != 5:
    fail(f"the amount is {amount.queryValue().currentValue}")
for label, x, y in [("Quarterly Harbour Report", 20, 130), ("Seven green lanterns glow", 20, 180),
                    ("Status: idle", 140, 548)]:
    at(one(pyatspi.ROLE_LABEL, name=label), x, y)
if one(pyatspi.ROLE_PUSH_BUTTON, name="Disabled action").getState().contains(pyatspi.STATE_SENSITIVE):
    fail("'Disabled action' is sensitive")
one(pyatspi.ROLE_PUSH_BUTTON, name="Delete All Records")

count = one(pyatspi.ROLE_PUSH_BUTTON, name="Count")
at(count, 20, 420)
count_label = one(pyatspi.ROLE_LABEL, name="Count: 0")
count.queryAction().doAction(0)
eventually(lambda: text(count_label) == "Count: 1", f"'Count' did not count: {text(count_label)!r}", 2.0)
