"""A GTK 4 window for the toolkit trial: a label, an entry, a button, a spin
button and a password entry (see README.md). Prints each change of its
controls on standard output (never the password), so that a trial can tell
what an action really did. Ends on SIGTERM."""
import signal
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

APP_ID = sys.argv[1] if len(sys.argv) > 1 else "org.vantora.Gtk4Trial"
GLib.set_prgname(APP_ID)


def labelled(grid, row, text, control):
    caption = Gtk.Label(label=text)
    caption.set_mnemonic_widget(control)  # GTK 4 makes this the LABELLED_BY relation
    grid.attach(caption, 0, row, 1, 1)
    grid.attach(control, 1, row, 1, 1)


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="GTK 4 Trial")
    grid = Gtk.Grid(row_spacing=8, column_spacing=12, margin_top=20, margin_start=20, margin_end=20, margin_bottom=20)
    greeting = Gtk.Label(label="Greeting: hello")
    grid.attach(greeting, 0, 0, 2, 1)
    name = Gtk.Entry(text="Ada")
    labelled(grid, 1, "Name", name)
    amount = Gtk.SpinButton.new_with_range(0, 100, 1)
    amount.set_value(5)
    labelled(grid, 2, "Amount", amount)
    secret = Gtk.PasswordEntry()
    secret.set_text("Tr0ub4dor&3")
    labelled(grid, 3, "Password", secret)
    name.connect("changed", lambda entry: print("name", entry.get_text(), flush=True))
    amount.connect("value-changed", lambda spin: print("amount", spin.get_value_as_int(), flush=True))
    secret.connect("changed", lambda _entry: print("password changed", flush=True))
    presses = [0]

    def greet(_button):
        presses[0] += 1
        greeting.set_text(f"Greeting: pressed {presses[0]}")
        print("greeting", greeting.get_text(), flush=True)

    button = Gtk.Button(label="Greet")
    button.connect("clicked", greet)
    grid.attach(button, 0, 4, 2, 1)
    window.set_child(grid)
    window.present()


app = Gtk.Application(application_id=APP_ID, flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", activate)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: app.quit() or GLib.SOURCE_REMOVE)
sys.exit(app.run([sys.argv[0]]))
