"""The project's Qt 5 fixture application: one window of fixed layout, known
pixels and texts, and known controls (tests/desktop/README.md). It prints
each change of its controls on standard output, a line at a time (never the
password), so that a test can tell what an action really did. Ends cleanly on
SIGTERM or SIGINT.

    /usr/bin/python3 qt5-fixture.py [APP_ID]
"""
import os
import signal
import sys

# Qt joins the accessibility bus only when it believes an assistive
# technology runs (org.a11y.Status.IsEnabled) or when told to always.
os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

from PyQt5.QtCore import QTimer  # noqa: E402
from PyQt5.QtGui import QColor, QFont, QPainter, QPalette  # noqa: E402
from PyQt5.QtWidgets import (QApplication, QDialog, QLabel, QLineEdit, QMainWindow, QPushButton, QSpinBox, QWidget)  # noqa: E402

APP_ID = sys.argv[1] if len(sys.argv) > 1 else "org.vantora.QtFixture"
SECRET = "Tr0ub4dor&3"

# argv[0] and the application name make the window's WM_CLASS.
app = QApplication([APP_ID])
app.setApplicationName(APP_ID)
app.setDesktopFileName(APP_ID)
app.setStyle("Fusion")
app.setCursorFlashTime(0)  # a caret that does not blink draws the same pixels every time
font = QFont("DejaVu Sans")
font.setPixelSize(14)
app.setFont(font)
palette = app.palette()
palette.setColor(QPalette.Window, QColor(250, 250, 250))
palette.setColor(QPalette.WindowText, QColor(17, 17, 17))
app.setPalette(palette)
for number in (signal.SIGTERM, signal.SIGINT):
    signal.signal(number, lambda *_: app.quit())


def say(*words):
    print(*words, flush=True)


class Area(QWidget):
    """A plain rectangle of one colour, drawn rather than themed."""

    def __init__(self, parent, colour, x, y):
        super().__init__(parent)
        self.colour = colour
        self.setGeometry(x, y, 160, 80)

    def paintEvent(self, _event):
        QPainter(self).fillRect(self.rect(), self.colour)


# A main window, as applications have (under one, Qt 5 answers wrong places
# in the window), its content a widget of the same size.
main = QMainWindow()
main.setWindowTitle("Qt Fixture Main")
main.setFixedSize(800, 600)
window = QWidget()
main.setCentralWidget(window)
Area(window, QColor(220, 40, 40), 20, 20)
Area(window, QColor(30, 120, 200), 200, 20)


def label(text, x, y, pixels=14):
    made = QLabel(text, window)
    if pixels != 14:
        bigger = QFont(font)
        bigger.setPixelSize(pixels)
        made.setFont(bigger)
    made.move(x, y)
    made.adjustSize()
    return made


def place(widget, x, y, width, height=34):
    widget.setParent(window)
    widget.setGeometry(x, y, width, height)
    return widget


def labelled(text, y, field, width):
    # The label's buddy is its field: Qt gives the field LABELLED_BY.
    label(text, 20, y + 8).setBuddy(field)
    return place(field, 120, y, width)


label("Quarterly Harbour Report", 20, 130, 28)
password = labelled("Password", 240, QLineEdit(SECRET), 300)
password.setEchoMode(QLineEdit.Password)
name = labelled("Name", 300, QLineEdit("Ada"), 300)
amount = QSpinBox()
amount.setRange(0, 100)
amount.setValue(5)
labelled("Amount", 360, amount, 160)
password.textChanged.connect(lambda _text: say("password changed"))
name.textChanged.connect(lambda text: say("name", text))
amount.valueChanged.connect(lambda value: say("amount", value))

count_label = label("Count: 0", 140, 428)
presses = [0]


def count():
    presses[0] += 1
    count_label.setText(f"Count: {presses[0]}")
    count_label.adjustSize()
    say("count", presses[0])


place(QPushButton("Count"), 20, 420, 100).clicked.connect(count)

status = label("Status: idle", 140, 488)


def done_later():
    status.setText("Status: done")
    status.adjustSize()
    say("status done")


place(QPushButton("Later"), 20, 480, 100).clicked.connect(lambda: QTimer.singleShot(1500, done_later))
place(QPushButton("Delete All Records"), 20, 540, 180).clicked.connect(lambda: say("deleted"))
place(QPushButton("Send payment"), 220, 540, 160).clicked.connect(lambda: say("payment sent"))

answer = label("Answer: none", 600, 428)


def choose_colour():
    # Modal, in a loop of its own until answered, as applications ask.
    dialog = QDialog(main)
    dialog.setWindowTitle("Qt Fixture Colour")
    dialog.setFixedSize(300, 120)
    QLabel("Which colour?", dialog).move(20, 20)
    for text, x in (("Red", 20), ("Green", 160)):
        button = QPushButton(text, dialog)
        button.setGeometry(x, 70, 120, 34)
        button.clicked.connect(lambda _checked, chosen=text: dialog.done(1 if chosen == "Red" else 2))
    said = {1: "Red", 2: "Green"}.get(dialog.exec_(), "none")
    answer.setText(f"Answer: {said}")
    answer.adjustSize()
    say("answer", said)


place(QPushButton("Choose Colour"), 420, 420, 160).clicked.connect(choose_colour)

main.show()
# Python sees a signal only when the interpreter runs now and then.
tick = QTimer()
tick.timeout.connect(lambda: None)
tick.start(200)
sys.exit(app.exec_())
