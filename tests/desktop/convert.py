# glyphora-host convert over a folder of good, broken and hostile files, and its size, colour and
# format options on one file.
#   convert.py HOST DATA STAGE
import gzip, os, shutil, subprocess, sys
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf

host, data, stage = sys.argv[1:4]
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)

def run(*args):
    return subprocess.run([host, 'convert', *args], capture_output=True, text=True, timeout=120)

def pixel(pixbuf, x, y):
    at = y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels()
    return tuple(pixbuf.get_pixels()[at:at + pixbuf.get_n_channels()])

def close(a, b):
    return len(a) == len(b) and all(abs(p - q) <= 2 for p, q in zip(a, b))

# The batch: one folder with a subfolder, and a file given by itself.
tree = f'{stage}/in'
os.makedirs(f'{tree}/sub')
for name in ['two-tone.svg', 'broken.svg', 'no-size.svg', 'fan-out.svg']:
    shutil.copy(f'{data}/{name}', f'{tree}/{name}')
shutil.copy(f'{data}/icon.svg', f'{tree}/sub/icon.svg')
with open(f'{data}/two-tone.svg', 'rb') as src, gzip.open(f'{tree}/sub/packed.svgz', 'wb') as dst:
    dst.write(src.read())
open(f'{tree}/notes.txt', 'w').write('not a picture, not looked at\n')
out = f'{stage}/out'
r = run(tree, f'{data}/text.svg', '-o', out, '--width', '100', '-j', '3')
print(r.stdout, r.stderr, sep='')
check(r.returncode == 1, f'exit status {r.returncode} with failed files, expected 1')

# output, size
made = {'two-tone.png': (100, 50), 'sub/icon.png': (100, 100), 'sub/packed.png': (100, 50), 'text.png': (100, 33)}
for name, size in made.items():
    path = f'{out}/{name}'
    if not os.path.exists(path):
        failures.append(f'{name} was not made')
        continue
    p = GdkPixbuf.Pixbuf.new_from_file(path)
    check((p.get_width(), p.get_height()) == size and p.get_has_alpha(),
          f'{name}: {p.get_width()} x {p.get_height()}, alpha {p.get_has_alpha()}; expected {size} with alpha')
found = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
check(found == sorted(made), f'outputs {found}, expected {sorted(made)}')

# Each bad file in the summary with its reason; the progress has a line for every file.
summary = r.stdout
for name, reason in [('broken.svg', 'cannot be opened'), ('no-size.svg', 'no size'), ('fan-out.svg', 'time limit')]:
    line = next((l for l in summary.splitlines() if l.strip().startswith(f'{tree}/{name}:')), None)
    check(line is not None and reason in line, f'summary line for {name}: {line!r}, expected the reason "{reason}"')
check('converted 4 of 7 files' in summary and '3 failed' in summary, 'summary totals')
check(sum(1 for l in r.stderr.splitlines() if l.startswith('[')) == 7, 'one progress line per file')

# The options on one file: size, background, format.
# arguments, file, size, pixels at (x, y) as RGB(A)
cases = [
    ([], 'a.png', (400, 200), {(100, 100): (255, 0, 0, 255), (300, 100): (0, 0, 255, 128)}),
    (['--size', '50x50'], 'a.png', (50, 25), {}),
    (['-h', '30'], 'a.png', (60, 30), {}),
    (['--zoom', '0.5'], 'a.png', (200, 100), {}),
    (['-z', '3'], 'a.png', (1200, 600), {(1000, 300): (0, 0, 255, 128)}),
    (['-b', '#00ff00'], 'a.png', (400, 200), {(100, 100): (255, 0, 0), (300, 100): (0, 127, 128)}),
    (['-f', 'bmp', '-w', '40'], 'a.bmp', (40, 20), {(10, 10): (255, 0, 0), (30, 10): (127, 127, 255)}),
    # CSS colour forms; a translucent one lies under the picture's own transparency.
    (['--background=hsl(120 100% 25%)'], 'a.png', (400, 200), {(300, 100): (0, 64, 128)}),
    (['-b', 'rgba(0, 255, 0, 0.5)'], 'a.png', (400, 200), {(100, 100): (255, 0, 0, 255), (300, 100): (0, 85, 170, 192)}),
    (['-b', 'transparent'], 'a.png', (400, 200), {(300, 100): (0, 0, 255, 128)}),
]
shutil.copy(f'{data}/two-tone.svg', f'{stage}/a.svg')
for args, name, size, pixels in cases:
    target = f'{stage}/one-{len(failures)}-{"_".join(args) or "plain"}'
    r = run(f'{stage}/a.svg', '-o', target, *args)
    check(r.returncode == 0, f'{args}: exit status {r.returncode}: {r.stdout}{r.stderr}')
    if r.returncode != 0:
        continue
    p = GdkPixbuf.Pixbuf.new_from_file(f'{target}/{name}')
    check((p.get_width(), p.get_height()) == size, f'{args}: {p.get_width()} x {p.get_height()}, expected {size}')
    for (x, y), color in pixels.items():
        check(close(pixel(p, x, y), color), f'{args}: pixel ({x}, {y}) is {pixel(p, x, y)}, expected {color}')

# Usage mistakes are told apart from failed files.
for args in [['-o', stage], [f'{stage}/a.svg'], [f'{stage}/a.svg', '-o', stage, '--transparent', '-f', 'bmp'],
             [f'{stage}/a.svg', '-o', stage, '-b', 'no-such-colour'],
             [f'{stage}/a.svg', '-o', stage, '-b', '#0008', '-f', 'bmp'], [f'{stage}/a.svg', '-o', stage, '-z', 'inf']]:
    r = run(*args)
    check(r.returncode == 2, f'{args}: exit status {r.returncode}, expected 2 (usage)')

for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
