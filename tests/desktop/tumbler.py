# Asks tumbler (the thumbnail service of Xfce and other desktops, over D-Bus) for thumbnails of
# the fixtures and checks what it reports and caches.
#   tumbler.py DATA STAGE
import hashlib, os, shutil, sys
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, Gio, GLib

data, stage = sys.argv[1], sys.argv[2]
# A name the URI has to escape.
shutil.copy(f'{data}/two-tone.svg', f'{stage}/two tone 100% é.svg')
# file, expected thumbnail size (None: an error)
cases = [(f'{data}/two-tone.svg', (128, 64)), (f'{stage}/two tone 100% é.svg', (128, 64)),
         (f'{data}/icon.svg', (128, 128)), (f'{data}/broken.svg', None), (f'{data}/fan-out.svg', None)]
uris = [Gio.File.new_for_path(path).get_uri() for path, _ in cases]

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
proxy = Gio.DBusProxy.new_sync(bus, 0, None, 'org.freedesktop.thumbnails.Thumbnailer1',
                               '/org/freedesktop/thumbnails/Thumbnailer1', 'org.freedesktop.thumbnails.Thumbnailer1')
loop = GLib.MainLoop()
ready, errors, finished = set(), {}, []

def on_signal(_proxy, _sender, name, params):
    if name == 'Ready':
        ready.update(params.unpack()[1])
    elif name == 'Error':
        for uri in params.unpack()[1]:
            errors[uri] = params.unpack()[3]
    elif name == 'Finished':
        finished.append(True)
        loop.quit()

proxy.connect('g-signal', on_signal)
proxy.call_sync('Queue', GLib.Variant('(asasssu)', (uris, ['image/svg+xml'] * len(uris), 'normal', 'foreground', 0)),
                0, -1, None)
GLib.timeout_add_seconds(120, loop.quit)
loop.run()

failures = [] if finished else ['tumbler did not finish the request']
for (path, want), uri in zip(cases, uris):
    name = os.path.basename(path)
    cached = os.path.join(os.environ['XDG_CACHE_HOME'], 'thumbnails', 'normal', hashlib.md5(uri.encode()).hexdigest() + '.png')
    if want is None:
        print(f'{name}: {"error: " + errors[uri] if uri in errors else "no error"}')
        if uri not in errors or os.path.exists(cached):
            failures.append(f'{name}: expected an error and no thumbnail')
        continue
    if uri not in ready or not os.path.exists(cached):
        failures.append(f'{name}: no thumbnail ({errors.get(uri, "no error either")})')
        continue
    thumb = GdkPixbuf.Pixbuf.new_from_file(cached)
    print(f'{name}: {thumb.get_width()} x {thumb.get_height()}, alpha {thumb.get_has_alpha()}')
    if (thumb.get_width(), thumb.get_height()) != want or not thumb.get_has_alpha():
        failures.append(f'{name}: {thumb.get_width()} x {thumb.get_height()}, expected {want} with alpha')

for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
