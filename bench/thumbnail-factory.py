# Times GNOME's thumbnail factory (gnome-desktop through python3-gi) making thumbnails with
# whatever thumbnailer XDG_DATA_DIRS names for SVG files: a fresh thumbnailer process per file,
# in the factory's bubblewrap sandbox, as a file manager has it done. Prints one line per file:
# milliseconds (the median of the repeats) and whether a thumbnail came back.
#   thumbnail-factory.py normal|large REPEATS FILE...
import statistics, sys, time
import gi
gi.require_version('GnomeDesktop', '3.0')
from gi.repository import Gio, GnomeDesktop

size = {'normal': GnomeDesktop.DesktopThumbnailSize.NORMAL,
        'large': GnomeDesktop.DesktopThumbnailSize.LARGE}[sys.argv[1]]
repeats = int(sys.argv[2])
factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
for path in sys.argv[3:]:
    uri = Gio.File.new_for_path(path).get_uri()
    mime = 'image/svg+xml-compressed' if path.endswith('.svgz') else 'image/svg+xml'
    times, made = [], False
    for _ in range(repeats):
        start = time.perf_counter()
        try:
            made = factory.generate_thumbnail(uri, mime) is not None
        except Exception:
            made = False
        times.append((time.perf_counter() - start) * 1000)
    print(f'{statistics.median(times):.1f}\t{int(made)}\t{path}', flush=True)
