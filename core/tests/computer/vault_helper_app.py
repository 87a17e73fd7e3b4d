# A GTK window that calls itself "Vault Helper" on the accessibility bus; the test starts
# it under an executable named keepassxc, so only /proc tells what it is.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("Vault Helper")
GLib.set_application_name("Vault Helper")
window = Gtk.Window(title="Vault Helper")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
box.pack_start(Gtk.Label(label="entry: bank"), False, False, 0)
entry = Gtk.Entry()
entry.set_text("hunter2-the-password")
box.pack_start(entry, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
