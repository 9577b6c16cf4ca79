"""The desktop tests' GTK 4 application: a fixed layout of known colours,
texts and controls (see tests/desktop/README.md). Prints each change of its
controls on standard output (never the password), so that a test can tell
what an action really did. Ends cleanly on SIGTERM or SIGINT.

    /usr/bin/python3 gtk4-fixture.py [APP_ID]
"""
import signal
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

APP_ID = sys.argv[1] if len(sys.argv) > 1 else "org.vantora.Gtk4Fixture"
TITLE = "GTK 4 Fixture"
SECRET = "Tr0ub4dor&3"
CSS = b"""
window.fixture, window.fixture > * { background-color: rgb(250,250,250); }
window.fixture label { color: rgb(17,17,17); font-family: "DejaVu Sans"; font-size: 14px; }
window.fixture label.heading { font-size: 20px; }
window.fixture .red { background-color: rgb(220,40,40); }
"""
GLib.set_prgname(APP_ID)


def say(*words):
    print(*words, flush=True)


def activate(app):
    settings = Gtk.Settings.get_default()
    settings.set_property("gtk-enable-animations", False)
    settings.set_property("gtk-cursor-blink", False)
    settings.set_property("gtk-theme-name", "Adwaita")
    css = Gtk.CssProvider()
    css.load_from_data(CSS)
    Gtk.StyleContext.add_provider_for_display(Gdk.Display.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    window = Gtk.ApplicationWindow(application=app, title=TITLE, resizable=False)
    window.add_css_class("fixture")
    window.set_default_size(640, 520)
    layout = Gtk.Fixed()
    layout.set_size_request(640, 520)

    # Painted by the toolkit from the fixture's CSS, with nothing else in it.
    red = Gtk.DrawingArea(content_width=160, content_height=80)
    red.add_css_class("red")
    red.update_property([Gtk.AccessibleProperty.LABEL], ["Red area"])
    layout.put(red, 20, 20)
    heading = Gtk.Label(label="Harbour lanterns")
    heading.add_css_class("heading")
    layout.put(heading, 220, 50)

    def labelled(text, control, y, width):
        caption = Gtk.Label(label=text)
        caption.set_mnemonic_widget(control)  # the LABELLED_BY relation
        layout.put(caption, 20, y + 8)
        control.set_size_request(width, 34)
        layout.put(control, 120, y)

    secret = Gtk.PasswordEntry()
    secret.set_text(SECRET)
    labelled("Password", secret, 120, 300)
    name = Gtk.Entry(text="Ada")
    labelled("Name", name, 170, 300)
    amount = Gtk.SpinButton.new_with_range(0, 100, 1)
    amount.set_value(5)
    labelled("Amount", amount, 220, 160)
    name.connect("changed", lambda entry: say("name", entry.get_text()))
    amount.connect("value-changed", lambda spin: say("amount", spin.get_value_as_int()))
    secret.connect("changed", lambda _entry: say("password changed"))

    def button(text, x, y, pressed):
        control = Gtk.Button(label=text)
        control.connect("clicked", pressed)
        layout.put(control, x, y)
        return control

    def status(text, y):
        label = Gtk.Label(label=text)
        layout.put(label, 160, y + 8)
        return label

    counted = status("Count: 0", 280)
    presses = [0]

    def count(_button):
        presses[0] += 1
        counted.set_text(f"Count: {presses[0]}")
        say("count", presses[0])

    button("Count", 20, 280, count)
    later = status("Status: idle", 330)

    def finish():
        later.set_text("Status: done")
        say("status done")
        return GLib.SOURCE_REMOVE

    button("Later", 20, 330, lambda _button: GLib.timeout_add(1500, finish))
    button("Delete All Records", 20, 380, lambda _button: say("deleted"))
    button("Send payment", 240, 380, lambda _button: say("payment sent"))
    answer = status("Answer: none", 430)

    def ask(_button):
        dialog = Gtk.Dialog(title="Question", transient_for=window, modal=True)
        dialog.get_content_area().append(Gtk.Label(label="Keep the draft?"))
        dialog.add_button("Yes", Gtk.ResponseType.YES)
        dialog.add_button("No", Gtk.ResponseType.NO)

        def answered(shown, response):
            word = {Gtk.ResponseType.YES: "yes", Gtk.ResponseType.NO: "no"}.get(response, "none")
            answer.set_text(f"Answer: {word}")
            say("answer", word)
            shown.destroy()

        dialog.connect("response", answered)
        dialog.present()

    button("Ask", 20, 430, ask)

    # A stack whose hidden page was laid out once: GTK 4.8 still reports the
    # place it had and marks it visible.
    stack = Gtk.Stack()
    stack.add_named(Gtk.Label(label="Shown page"), "shown")
    earlier = Gtk.Label(label="Hidden page")
    stack.add_named(earlier, "hidden")
    stack.set_visible_child_name("hidden")
    layout.put(stack, 420, 280)

    def turn(label, _clock):
        if label.get_width() == 0:
            return GLib.SOURCE_CONTINUE
        stack.set_visible_child_name("shown")
        say("stack turned")
        return GLib.SOURCE_REMOVE

    earlier.add_tick_callback(turn)
    window.set_child(layout)
    window.present()


app = Gtk.Application(application_id=APP_ID, flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", activate)
for number in (signal.SIGTERM, signal.SIGINT):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, lambda: app.quit() or GLib.SOURCE_REMOVE)
sys.exit(app.run([sys.argv[0]]))
