# What the host programs leave behind and what they say: whole files or none (links replaced,
# interrupted writes, two runs into one folder), inputs that are not regular files,
# unreadable folders, the reason of each failed open, the size rounding rule, and nothing left in
# the temporary folder.
#   safety.py HOST THUMBNAILER DATA STAGE
import gzip, os, shutil, signal, stat, subprocess, sys, time
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf

host, thumbnailer, data, stage = sys.argv[1:5]
failures = []
tmp = f'{stage}/tmp'
os.makedirs(tmp)
env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp)

def check(ok, what):
    if not ok:
        failures.append(what)

def litter(after):
    left = os.listdir(tmp)
    check(not left, f'after {after}: left in TMPDIR: {left}')
    for name in left:
        shutil.rmtree(f'{tmp}/{name}', ignore_errors=True)

def partial_files(folder):
    return [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.endswith('.part')]

def run(program, *args, environment=None, **kw):
    # The timeout only stops a hang from holding up the suite; nothing is asserted on time.
    try:
        r = subprocess.run([program, *args], capture_output=True, text=True, timeout=60, env=environment or env, **kw)
    except subprocess.TimeoutExpired:
        failures.append(f'{args}: still running after a minute (hangs?)')
        r = subprocess.CompletedProcess(args, -1, '', '')
    litter(' '.join(args))
    return r

def size_of(path):
    try:
        p = GdkPixbuf.Pixbuf.new_from_file(path)
        return (p.get_width(), p.get_height())
    except Exception as e:
        return f'unreadable: {e}'

def svg(path, width, height, extra=''):
    with open(path, 'w') as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" {extra}>'
                '<rect width="100%" height="100%" fill="#3060c0"/></svg>\n')

# --- One rounding rule for every size: the side not given is the picture's own scaled by the
# same factor, to the nearest pixel, halves up.
svg(f'{stage}/small.svg', 3, 7)
for args, size in [(['-w', '2'], (2, 5)), (['-w', '10'], (10, 23)), (['-w', '3000'], (3000, 7000)),
                   (['-h', '10'], (4, 10)), (['-h', '3'], (1, 3)), (['-z', '1.5'], (5, 11)),
                   (['--size', '10x10'], (4, 10)), (['--size', '100x7'], (3, 7)), ([], (3, 7))]:
    out = f'{stage}/round-{"_".join(args) or "own"}'
    r = run(host, 'convert', f'{stage}/small.svg', '-o', out, '-b', 'white', *args)
    check(r.returncode == 0, f'{args}: exit {r.returncode}: {r.stdout}{r.stderr}')
    check(size_of(f'{out}/small.png') == size, f'{args}: {size_of(f"{out}/small.png")}, expected {size}')

# --- The reason of every failed file, told apart.
bad = f'{stage}/bad'
os.makedirs(bad)
open(f'{bad}/empty.svg', 'wb').close()
png = open(f'{stage}/round-own/small.png', 'rb').read()
open(f'{bad}/picture.svg', 'wb').write(png)
open(f'{bad}/photo.svg', 'wb').write(b'\xff\xd8\xff\xe0\0\x10JFIF\0' + bytes(64))
open(f'{bad}/text.svgz', 'wb').write(gzip.compress(b'hello, not a drawing\n'))
open(f'{bad}/packed-png.svgz', 'wb').write(gzip.compress(png))
open(f'{bad}/unclosed.svg', 'w').write('<svg xmlns="http://www.w3.org/2000/svg">\n  <rect width="1" height="1">\n</svg>\n')
open(f'{bad}/page.svg', 'w').write('<?xml version="1.0"?>\n<html><body/></html>\n')
with open(f'{bad}/huge.svg', 'wb') as f:  # sparse: never read, only its size looked at
    f.truncate(70 << 20)
# Small, but over the limit once inflated (by the engine, which says so).
open(f'{bad}/bomb.svgz', 'wb').write(gzip.compress(b'<svg xmlns="http://www.w3.org/2000/svg">' + b' ' * (65 << 20), 1))
shutil.copy(f'{data}/fan-out.svg', f'{bad}/slow.svg')
svg(f'{bad}/relative.svg', '100%', 7, 'viewBox="0 0 3 7"')
os.mkfifo(f'{stage}/pipe.svg')
os.mkfifo(f'{bad}/pipe-inside.svg')
os.symlink(f'{bad}/no-such-file.svg', f'{bad}/dangling.svg')
expected = {
    'empty.svg': 'the file is empty',
    'picture.svg': 'not SVG: a PNG image',
    'photo.svg': 'not SVG: a JPEG image',
    'text.svgz': 'gzip-compressed, holding something that is not SVG',
    'packed-png.svgz': 'gzip-compressed, holding a PNG image',
    'unclosed.svg': "not well-formed XML: expected 'rect' tag, not 'svg' (line 3, column 1)",
    'page.svg': 'not SVG: its root element is <html>, not <svg>',
    'huge.svg': '70.0 MiB, over the plug-in\'s 64 MiB limit for a document',
    'bomb.svgz': "over the plug-in's 64 MiB limit for a document once decompressed",
    'slow.svg': "took longer than the engine's time limit (1 s)",
    'pipe-inside.svg': 'not a regular file: a FIFO',
    'dangling.svg': 'No such file or directory',
    'relative.svg': 'cannot be drawn at 3000 x 7000: the plug-in draws this picture at most',
}
r = run(host, 'convert', bad, f'{stage}/pipe.svg', '-o', f'{stage}/bad-out', '-w', '3000', '-j', '4',
        environment=dict(env, GLYPHORA_ENGINE_TIMEOUT_MS='1000'))
check(r.returncode == 1, f'failing files: exit {r.returncode}')
for name, reason in list(expected.items()) + [('pipe.svg', 'not a regular file: a FIFO')]:
    line = next((l for l in r.stdout.splitlines() if l.strip().startswith(f'{stage}/{"" if name == "pipe.svg" else "bad/"}{name}:')), None)
    check(line is not None and reason in line, f'{name}: {line!r}, expected "{reason}"')
check(not os.path.exists(f'{stage}/bad-out') or not os.listdir(f'{stage}/bad-out'), 'a failed file left an output')

# Sizes that cannot be drawn as asked: refused on the command line when no picture could be
# drawn so (exit 2), else they fail the file (the 3 x 7 picture past 16384 high); nothing of
# another size is written either way.
for args, status, said in [(['-z', 'inf'], 2, ''), (['-z', '1e300'], 2, ''), (['-w', '20000'], 2, ''),
                           (['--size', '16385x16385'], 2, ''), (['-z', '3000'], 1, "over the plug-in's bitmap limits"),
                           (['-w', '8000'], 1, "over the plug-in's bitmap limits")]:
    out = f'{stage}/over-{"_".join(args)}'
    r = run(host, 'convert', f'{stage}/small.svg', '-o', out, *args)
    check(r.returncode == status and said in r.stdout, f'{args}: exit {r.returncode}: {r.stdout}')
    check(not os.path.exists(f'{out}/small.png'), f'{args}: a picture of another size was written')

# --- Special files fail at once in every program, never wait in open(2).
for program, args in [(host, ['decode', f'{stage}/pipe.svg', '-o', f'{stage}/p.png']),
                      (host, ['info', f'{stage}/pipe.svg']),
                      (thumbnailer, ['-s', '64', f'{stage}/pipe.svg', f'{stage}/p.png']),
                      (host, ['decode', '/dev/zero', '-o', f'{stage}/p.png']),
                      (host, ['decode', stage, '-o', f'{stage}/p.png'])]:
    r = run(program, *args)
    check(r.returncode == 1 and 'not a regular file' in r.stderr, f'{args}: exit {r.returncode}: {r.stderr}')
check(not os.path.exists(f'{stage}/p.png'), 'a special file made an output')

# --- A name that is a link: the link is replaced by the picture, its target never written.
victim = f'{stage}/victim.txt'
open(victim, 'w').write('precious\n')
links = f'{stage}/links'
os.makedirs(links)
shutil.copy(f'{data}/two-tone.svg', f'{stage}/two-tone.svg')
for name, program, args in [('two-tone.png', host, ['convert', f'{stage}/two-tone.svg', '-o', links]),
                            ('decoded.png', host, ['decode', f'{stage}/two-tone.svg', '-o', f'{links}/decoded.png']),
                            ('decoded.bmp', host, ['decode', f'{stage}/two-tone.svg', '-o', f'{links}/decoded.bmp']),
                            ('thumb.png', thumbnailer, ['-s', '64', f'{stage}/two-tone.svg', f'{links}/thumb.png'])]:
    os.symlink(victim, f'{links}/{name}')
    r = run(program, *args)
    check(r.returncode == 0, f'{name}: exit {r.returncode}: {r.stdout}{r.stderr}')
    check(not os.path.islink(f'{links}/{name}') and os.path.isfile(f'{links}/{name}'), f'{name}: still a link')
    check(open(victim, 'rb').read() == b'precious\n', f'{name}: the link\'s target was written')
    open(victim, 'w').write('precious\n')
check(size_of(f'{links}/thumb.png') == (64, 32), f'thumbnail {size_of(f"{links}/thumb.png")}')

# A file manager that made the output file reads it back through its own descriptor (tumbler
# does): the thumbnail is in that file. One with another name is not written in place.
made = f'{links}/made.png'
with open(made, 'w+b') as held:
    r = run(thumbnailer, '-s', '64', f'{stage}/two-tone.svg', made)
    check(r.returncode == 0, f'made output: exit {r.returncode}: {r.stderr}')
    held.seek(0)
    check(held.read(8) == b'\x89PNG\r\n\x1a\n', 'the thumbnail is not in the file its caller made and holds')
os.link(victim, f'{links}/linked.png')
r = run(thumbnailer, '-s', '64', f'{stage}/two-tone.svg', f'{links}/linked.png')
check(r.returncode == 0 and open(victim, 'rb').read() == b'precious\n', 'a hard-linked output was written in place')

# A name as long as a folder takes (255 bytes) is written too.
long_name = 'n' * 251 + '.png'
r = run(host, 'decode', f'{stage}/two-tone.svg', '-o', f'{links}/{long_name}', '--mode', '0', '--size', '40x40')
check(r.returncode == 0 and size_of(f'{links}/{long_name}') == (80, 40), f'long name: {r.stderr}')

# A new picture's mode is a new file's under the umask.
mode = stat.S_IMODE(os.stat(f'{links}/two-tone.png').st_mode)
umask = os.umask(0); os.umask(umask)
check(mode == 0o666 & ~umask, f'mode {oct(mode)}, expected {oct(0o666 & ~umask)}')

# A write that cannot be finished (the name is a folder) leaves no partial file.
os.makedirs(f'{stage}/blocked/two-tone.png/inside')
r = run(host, 'convert', f'{stage}/two-tone.svg', '-o', f'{stage}/blocked')
check(r.returncode == 1 and 'cannot write' in r.stdout, f'unfinished write: exit {r.returncode}: {r.stdout}')
check(not partial_files(f'{stage}/blocked') and os.path.isdir(f'{stage}/blocked/two-tone.png/inside'),
      f'unfinished write: left {partial_files(f"{stage}/blocked")}')

# --- Two runs into one folder at once: each leaves only whole files.
many = f'{stage}/many'
os.makedirs(many)
for i in range(8):
    shutil.copy(f'{data}/two-tone.svg', f'{many}/f{i}.svg')
shared = f'{stage}/shared'
runs = [subprocess.Popen([host, 'convert', many, '-o', shared, '-w', '800', '-j', '2'], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
for p in runs:
    out, err = p.communicate(timeout=120)
    check(p.returncode == 0 and 'converted 8 of 8' in out, f'concurrent run: exit {p.returncode}: {out}{err}')
litter('two runs at once')
for i in range(8):
    check(size_of(f'{shared}/f{i}.png') == (800, 400), f'concurrent f{i}.png: {size_of(f"{shared}/f{i}.png")}')
check(not partial_files(shared), f'two runs left {partial_files(shared)}')

# --- A folder that cannot be read is a failure with its reason; the walk goes on past it. Root
# reads every folder, so as root the run is made as nobody.
tree = f'{stage}/tree'
os.makedirs(f'{tree}/locked')
os.makedirs(f'{tree}/open')
shutil.copy(f'{data}/two-tone.svg', f'{tree}/open/a.svg')
shutil.copy(f'{data}/two-tone.svg', f'{tree}/locked/b.svg')
os.chmod(f'{tree}/locked', 0)
as_other = {}
if os.geteuid() == 0:
    as_other = dict(user=65534, group=65534, extra_groups=[])
    for folder in [stage, tmp]:
        os.chmod(folder, 0o777)
probe = subprocess.run(['/bin/ls', f'{tree}/locked'], capture_output=True, **as_other)
if probe.returncode == 0:
    print('SKIPPED the unreadable folder: this user reads a folder of mode 000 (capabilities?)')
else:
    r = run(host, 'convert', tree, '-o', f'{stage}/tree-out', **as_other)
    line = next((l for l in r.stdout.splitlines() if l.strip().startswith(f'{tree}/locked:')), None)
    check(r.returncode == 1, f'unreadable folder: exit {r.returncode}: {r.stdout}{r.stderr}')
    check(line is not None and 'cannot read the folder: Permission denied' in line, f'unreadable folder: {line!r}')
    check(os.path.exists(f'{stage}/tree-out/open/a.png'), 'the readable folder was not converted')
os.chmod(f'{tree}/locked', 0o755)

# --- Interrupted while a large picture is being written: SIGINT to the whole group (as a
# terminal's Ctrl-C) and SIGTERM to convert alone, SIGTERM to decode. The group is stopped once a
# temporary is seen, so the signal surely lands during the write (a run that finished first is
# made again); each temporary is removed, the earlier pictures stay or are replaced whole, and the
# status is the shell's 128 + signal.
def interrupted(argv, out, sig, whole_group):
    for _ in range(5):
        p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
        caught = False
        while p.poll() is None and not caught:
            if partial_files(out):
                os.killpg(p.pid, signal.SIGSTOP)
                caught = bool(partial_files(out))  # still being written, now frozen
                if caught:
                    os.killpg(p.pid, sig) if whole_group else os.kill(p.pid, sig)
                os.killpg(p.pid, signal.SIGCONT)
            else:
                time.sleep(0.001)  # polling for the condition, not waiting for time to pass
        stdout, stderr = p.communicate(timeout=120)
        litter(f'{sig.name} to {argv[1]}')
        if caught:
            return p.returncode, stdout, stderr
    failures.append(f'{argv}: no write was seen in flight')
    return None, '', ''

big = f'{stage}/big'
os.makedirs(big)
for i in range(4):
    svg(f'{big}/b{i}.svg', 100, 100)
earlier = open(f'{stage}/round-own/small.png', 'rb').read()
for sig, whole_group, status in [(signal.SIGINT, True, 130), (signal.SIGTERM, False, 143)]:
    out = f'{stage}/big-out-{sig.name}'
    os.makedirs(out)
    for i in range(4):
        open(f'{out}/b{i}.png', 'wb').write(earlier)
    code, stdout, stderr = interrupted([host, 'convert', big, '-o', out, '-w', '4000', '-b', 'white', '-j', '1'],
                                       out, sig, whole_group)
    if code is not None:
        check(code == status, f'convert, {sig.name}: exit {code}, expected {status}: {stdout}{stderr}')
        check(f'interrupted by {sig.name}' in stdout and 'not converted: the run was interrupted' in stdout,
              f'convert, {sig.name}: summary {stdout!r}')
    check(not partial_files(out), f'convert, {sig.name}: left {partial_files(out)}')
    for i in range(4):
        path = f'{out}/b{i}.png'
        check(open(path, 'rb').read() == earlier or size_of(path) == (4000, 4000),
              f'convert, {sig.name}: b{i}.png is {size_of(path)}')

# decode draws a 2 : 1 picture into its 4000 x 2000 box.
svg(f'{stage}/wide.svg', 400, 200)
out = f'{stage}/decode-out'
os.makedirs(out)
open(f'{out}/wide.png', 'wb').write(earlier)
code, stdout, stderr = interrupted([host, 'decode', f'{stage}/wide.svg', '-o', f'{out}/wide.png'], out,
                                   signal.SIGTERM, False)
check(code in (None, 143), f'decode, SIGTERM: exit {code}, expected 143: {stdout}{stderr}')
check(not partial_files(out) and open(f'{out}/wide.png', 'rb').read() == earlier,
      f'decode, SIGTERM: left {os.listdir(out)}, the earlier picture changed')

litter('the end')
for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
