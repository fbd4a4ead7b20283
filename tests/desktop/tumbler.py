# Asks tumbler (the thumbnail service of Xfce and other desktops, over D-Bus) for thumbnails of
# the fixtures and checks what it reports and caches.
#   tumbler.py DATA STAGE CONFIGURATION THUMBNAILER
# CONFIGURATION is tumbler.sh's: with every plug-in loaded ("default"), each thumbnail must be the
# very pixels THUMBNAILER makes of the file, so none came from another plug-in (tumbler's own for
# GdkPixbuf's images never draws a 16-pixel icon at 128: it only scales down).
import hashlib, os, shutil, subprocess, sys
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, Gio, GLib

data, stage, configuration, thumbnailer = sys.argv[1:5]
# A name the URI has to escape.
shutil.copy(f'{data}/two-tone.svg', f'{stage}/two tone 100% é.svg')
# file, expected thumbnail size (None: an error), configurations it is asked in
cases = [(f'{data}/two-tone.svg', (128, 64), {'default', 'desktop-only'}),
         (f'{stage}/two tone 100% é.svg', (128, 64), {'desktop-only'}),
         (f'{data}/icon.svg', (128, 128), {'default', 'desktop-only'}),
         (f'{data}/broken.svg', None, {'default', 'desktop-only'}),
         # Ours gives up at the engine's time limit; with every plug-in loaded tumbler would go on
         # to its own, which takes its time over it.
         (f'{data}/fan-out.svg', None, {'desktop-only'})]
cases = [(path, want) for path, want, configurations in cases if configuration in configurations]
uris = [Gio.File.new_for_path(path).get_uri() for path, _ in cases]

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
name = 'org.freedesktop.thumbnails.Thumbnailer1'
loop = GLib.MainLoop()
timed_out = []

def give_up():
    timed_out.append(True)
    loop.quit()
    return False

# tumblerd was started beside this program: wait for its name on the bus.
watch = Gio.bus_watch_name_on_connection(bus, name, Gio.BusNameWatcherFlags.NONE,
                                         lambda *_: loop.quit(), None)
timer = GLib.timeout_add_seconds(60, give_up)
loop.run()
Gio.bus_unwatch_name(watch)
if timed_out:
    print(f'FAILED: tumblerd did not take {name} on the bus')
    sys.exit(1)
GLib.source_remove(timer)

proxy = Gio.DBusProxy.new_sync(bus, 0, None, name, '/org/freedesktop/thumbnails/Thumbnailer1', name)
ready, errors, finished = set(), {}, []

def on_signal(_proxy, _sender, signal, params):
    if signal == 'Ready':
        ready.update(params.unpack()[1])
    elif signal == 'Error':
        for uri in params.unpack()[1]:
            errors[uri] = params.unpack()[3]
    elif signal == 'Finished':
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
        continue
    if configuration == 'default':
        own = os.path.join(stage, 'own.png')
        subprocess.run([thumbnailer, '-s', '128', uri, own], check=True)
        if GdkPixbuf.Pixbuf.new_from_file(own).get_pixels() != thumb.get_pixels():
            failures.append(f'{name}: the thumbnail is not the one {os.path.basename(thumbnailer)} makes')

for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
