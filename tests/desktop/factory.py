# Asks GNOME's thumbnail factory for thumbnails of the fixtures and checks what comes back.
#   factory.py DATA STAGE
# The factory runs whatever thumbnailer XDG_DATA_DIRS names for the MIME type, in its sandbox.
import gzip, shutil, sys
import gi
gi.require_version('GnomeDesktop', '3.0')
from gi.repository import Gio, GnomeDesktop

data, stage = sys.argv[1], sys.argv[2]
shutil.copy(f'{data}/two-tone.svg', f'{stage}/two-tone.svg')
with open(f'{data}/two-tone.svg', 'rb') as src, gzip.open(f'{stage}/two-tone.svgz', 'wb') as dst:
    dst.write(src.read())

SVG, SVGZ = 'image/svg+xml', 'image/svg+xml-compressed'
NORMAL, LARGE = GnomeDesktop.DesktopThumbnailSize.NORMAL, GnomeDesktop.DesktopThumbnailSize.LARGE
RED, GREEN, HALF_BLUE, CLEAR = (255, 0, 0, 255), (0, 160, 0, 255), (0, 0, 255, 128), (0, 0, 0, 0)

# file, MIME type, factory size, expected size (None: a failure), pixels expected at (x, y)
cases = [
    (f'{data}/two-tone.svg', SVG, NORMAL, (128, 64), {(32, 32): RED, (96, 32): HALF_BLUE}),
    (f'{data}/two-tone.svg', SVG, LARGE, (256, 128), {(64, 64): RED, (192, 64): HALF_BLUE}),
    (f'{stage}/two-tone.svgz', SVGZ, NORMAL, (128, 64), {(32, 32): RED, (96, 32): HALF_BLUE}),
    # A small picture grows to the thumbnail's size, not beyond.
    (f'{data}/icon.svg', SVG, NORMAL, (128, 128), {(64, 64): GREEN, (2, 2): CLEAR}),
    (f'{data}/text.svg', SVG, NORMAL, (128, 43), {}),
    (f'{data}/fan-out.svg', SVG, NORMAL, None, {}),
    (f'{data}/broken.svg', SVG, NORMAL, None, {}),
]

factories = {size: GnomeDesktop.DesktopThumbnailFactory.new(size) for size in (NORMAL, LARGE)}
failures = []

def pixel(pixbuf, x, y):
    at = y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels()
    return tuple(pixbuf.get_pixels()[at:at + 4])

def close(a, b):
    return all(abs(p - q) <= 2 for p, q in zip(a, b))

for path, mime, size, want, pixels in cases:
    name = f'{path.rsplit("/", 1)[1]} at {size.value_nick}'
    uri = Gio.File.new_for_path(path).get_uri()
    factory = factories[size]
    if not factory.can_thumbnail(uri, mime, 0):
        failures.append(f'{name}: the factory knows no thumbnailer for {mime}')
        continue
    try:
        thumb = factory.generate_thumbnail(uri, mime)
    except Exception as e:
        thumb, error = None, e
    if want is None:
        print(f'{name}: failed as it should ({error})' if thumb is None else f'{name}: made a thumbnail')
        if thumb is not None:
            failures.append(f'{name}: a thumbnail of a file that cannot be drawn')
        continue
    if thumb is None:
        failures.append(f'{name}: no thumbnail: {error}')
        continue
    got = (thumb.get_width(), thumb.get_height())
    print(f'{name}: {got[0]} x {got[1]}, alpha {thumb.get_has_alpha()}')
    if got != want or not thumb.get_has_alpha():
        failures.append(f'{name}: {got} with alpha {thumb.get_has_alpha()}, expected {want} with alpha')
        continue
    for (x, y), color in pixels.items():
        if not close(pixel(thumb, x, y), color):
            failures.append(f'{name}: pixel ({x}, {y}) is {pixel(thumb, x, y)}, expected {color}')
    if not pixels:
        # Text: the sandbox shows no /etc/fonts, and the text must still be drawn.
        inked = sum(1 for x in range(got[0]) for y in range(got[1]) if pixel(thumb, x, y)[3] > 0)
        if inked < 100:
            failures.append(f'{name}: only {inked} pixels drawn: no font found?')
    if path.endswith('icon.svg') and not failures:
        thumb.savev(f'{stage}/probe.png', 'png', [], [])

# The probe thumbnailer succeeds only inside the factory's sandbox.
probe = f'{stage}/probe.png'
try:
    factories[NORMAL].generate_thumbnail(Gio.File.new_for_path(probe).get_uri(), 'image/png')
    print('sandbox probe: ran inside bubblewrap')
except Exception as e:
    failures.append(f'the probe thumbnailer did not run in a sandbox: {e}')

for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
