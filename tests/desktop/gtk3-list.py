#!/usr/bin/python3
# A GTK 3 window with a list (a tree view): its rows are on the accessibility
# bus as children of the list, but the toolkit's bulk cache leaves them out
# (the list manages its descendants). App id org.vantora.ListFixture.
import gi

gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk  # noqa: E402


def build(app):
    window = Gtk.ApplicationWindow(application=app, title='List Fixture')
    store = Gtk.ListStore(str)
    for row in ('Alpha row', 'Beta row', 'Gamma row'):
        store.append([row])
    view = Gtk.TreeView(model=store)
    view.append_column(Gtk.TreeViewColumn('Item', Gtk.CellRendererText(), text=0))
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.add(Gtk.Label(label='Above the list'))
    box.add(view)
    window.add(box)
    window.set_default_size(300, 200)
    window.show_all()


app = Gtk.Application(application_id='org.vantora.ListFixture', flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect('activate', build)
app.run(None)
