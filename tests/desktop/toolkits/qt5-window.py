"""A Qt 5 window for the toolkit trial: a label, a line edit, a button, a spin
box and a password line edit (see README.md). Prints each change of its
controls on standard output (never the password), so that a trial can tell
what an action really did. Ends on SIGTERM."""
import signal
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import (QApplication, QFormLayout, QLabel, QLineEdit, QPushButton, QSpinBox, QWidget)

APP_ID = sys.argv[1] if len(sys.argv) > 1 else "org.vantora.QtTrial"
# WM_CLASS comes from argv[0] and the application name.
app = QApplication([APP_ID])
app.setApplicationName(APP_ID)
signal.signal(signal.SIGTERM, lambda *_: app.quit())

window = QWidget()
window.setWindowTitle("Qt Trial")
form = QFormLayout(window)  # each row's label becomes the field's buddy: LABELLED_BY
greeting = QLabel("Greeting: hello")
form.addRow(greeting)
name = QLineEdit("Ada")
form.addRow("Name", name)
amount = QSpinBox()
amount.setRange(0, 100)
amount.setValue(5)
form.addRow("Amount", amount)
secret = QLineEdit("Tr0ub4dor&3")
secret.setEchoMode(QLineEdit.Password)
form.addRow("Password", secret)
name.textChanged.connect(lambda text: print("name", text, flush=True))
amount.valueChanged.connect(lambda value: print("amount", value, flush=True))
secret.textChanged.connect(lambda _text: print("password changed", flush=True))
presses = [0]


def greet():
    presses[0] += 1
    greeting.setText(f"Greeting: pressed {presses[0]}")
    print("greeting", greeting.text(), flush=True)


button = QPushButton("Greet")
button.clicked.connect(greet)
form.addRow(button)
window.show()
# Python sees SIGTERM only when the interpreter runs now and then.
tick = QTimer()
tick.timeout.connect(lambda: None)
tick.start(200)
sys.exit(app.exec_())
