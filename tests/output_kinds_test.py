# SPDX-License-Identifier: MIT
"""Every host writes its outputs as the program does. One table: the kinds
of file there may already be at an output's name (none, a file of another
owner with its own mode, a symbolic link, a second hard link, a link to a
FIFO, a device, a link to a device, a folder) against the hosts (the batch
command, scrnconv.pillow.save, GIMP's save), with the scrnconv program as
the oracle: for each kind, the host's folder afterwards is the program's,
entry for entry (kind, mode, owner, link, shared names, bytes, and what a
FIFO's reader got), and the host succeeds where the program does.

Run with pytest. SCRNCONV_PROGRAM is the program; the Python hosts run
where the scrnconv package imports; GIMP's where SCRNCONV_DESKTOP_PREFIX
names a prefix that the desktop build was installed under. Owners and
devices need root: those kinds are left out for other users.
"""
import hashlib
import os
import pathlib
import shutil
import stat
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
TESTCARD = ROOT / "examples" / "testcard.qz1"
PROGRAM = pathlib.Path(os.environ.get("SCRNCONV_PROGRAM", ROOT / "build" / "scrnconv"))
DESKTOP_PREFIX = os.environ.get("SCRNCONV_DESKTOP_PREFIX")
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
OLD = b"the old bytes\n"
OTHER_OWNER = 65534


# ---- The kinds of output -------------------------------------------------

def nothing(out):
    pass


def file_of_another_owner(out):
    out.write_bytes(OLD)
    os.chmod(out, 0o600)
    if AS_ROOT:
        os.chown(out, OTHER_OWNER, OTHER_OWNER)


def link_to_a_file(out):
    (out.parent / "target").write_bytes(OLD)
    os.chmod(out.parent / "target", 0o640)
    out.symlink_to("target")


def second_hard_link(out):
    out.write_bytes(OLD)
    os.link(out, out.parent / "other name")


def link_to_a_fifo(out):
    os.mkfifo(out.parent / "fifo")
    out.symlink_to("fifo")


def device(out):
    os.mknod(out, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # what /dev/null is


def link_to_a_device(out):
    device(out.parent / "null")
    out.symlink_to("null")


def folder(out):
    out.mkdir()
    (out / "inside").write_bytes(OLD)


KINDS = {
    "nothing": nothing,
    "a file of another owner": file_of_another_owner,
    "a link to a file": link_to_a_file,
    "a second hard link": second_hard_link,
    "a link to a FIFO": link_to_a_fifo,
    "a device": device,
    "a link to a device": link_to_a_device,
    "a folder": folder,
}
NEED_ROOT = {"a device", "a link to a device"}


class Place:
    """A folder holding one kind of output at `name`, with the read end of
    any FIFO in it held open (so that a writer's open doesn't wait; a
    picture fits in the pipe's buffer)."""

    def __init__(self, base, kind, name):
        self.folder = base / kind.replace(" ", "-")
        self.folder.mkdir(parents=True)
        self.out = self.folder / name
        KINDS[kind](self.out)
        self._readers = {}
        for entry in self.folder.iterdir():
            if stat.S_ISFIFO(entry.lstat().st_mode):
                self._readers[entry.name] = os.open(entry, os.O_RDONLY | os.O_NONBLOCK)

    def _drained(self, name):
        descriptor = self._readers.pop(name, None)
        if descriptor is None:
            return b""
        parts = []
        try:
            while True:
                try:
                    part = os.read(descriptor, 65536)
                except BlockingIOError:
                    break
                if not part:
                    break
                parts.append(part)
        finally:
            os.close(descriptor)
        return b"".join(parts)

    def snapshot(self):
        """Each entry as it is now: what a user would see changed."""
        entries = {}
        inodes = {}
        for entry in sorted(self.folder.iterdir()):
            status = entry.lstat()
            mode = status.st_mode
            seen = {"mode": oct(stat.S_IMODE(mode)), "owner": (status.st_uid, status.st_gid)}
            if stat.S_ISLNK(mode):
                seen = {"link to": os.readlink(entry)}
            elif stat.S_ISREG(mode):
                seen["file"] = hashlib.sha256(entry.read_bytes()).hexdigest()[:16]
                seen["same file as"] = inodes.setdefault(status.st_ino, entry.name)
            elif stat.S_ISFIFO(mode):
                seen["fifo got"] = hashlib.sha256(self._drained(entry.name)).hexdigest()[:16]
            elif stat.S_ISCHR(mode):
                seen["device"] = (os.major(status.st_rdev), os.minor(status.st_rdev))
            elif stat.S_ISDIR(mode):
                seen["folder of"] = sorted(child.name for child in entry.iterdir())
            entries[entry.name] = seen
        return entries


# ---- The hosts -----------------------------------------------------------

def _python_hosts_missing():
    try:
        import scrnconv.pillow  # noqa: F401
    except ImportError as error:
        return f"the scrnconv package doesn't import here: {error}"
    return None


def _gimp_missing():
    if not DESKTOP_PREFIX:
        return "SCRNCONV_DESKTOP_PREFIX names no installed desktop build"
    if shutil.which("gimp-console-2.10") is None:
        return "no gimp-console-2.10"
    return None


def batch_unpack(places, inputs):
    for place in places:
        done = subprocess.run([sys.executable, "-m", "scrnconv", "unpack", "-o", str(place.folder),
                               str(inputs / "card.qz1")], capture_output=True, text=True)
        place.succeeded = done.returncode == 0
        assert "Traceback" not in done.stderr, done.stderr


def batch_pack(places, inputs):
    for place in places:
        done = subprocess.run([sys.executable, "-m", "scrnconv", "pack", "-o", str(place.folder),
                               str(inputs / "card.qz1.bmp")], capture_output=True, text=True)
        place.succeeded = done.returncode == 0
        assert "Traceback" not in done.stderr, done.stderr


def pillow_save(places, inputs):
    from PIL import Image

    import scrnconv.pillow

    with Image.open(inputs / "card.qz1.bmp") as image:
        image.load()
        for place in places:
            try:
                scrnconv.pillow.save(image, place.out)
                place.succeeded = True
            except OSError:
                place.succeeded = False


def gimp_save(places, inputs):
    """One GIMP for every place: its profile is the test's own, its plug-ins
    the system's and the one installed under the prefix."""
    profile = inputs / "gimp-profile"
    for name in ("gradients", "brushes", "patterns", "palettes", "fonts", "dynamics", "tool-presets"):
        (profile / name).mkdir(parents=True, exist_ok=True)
    system_plugins = subprocess.run(["pkg-config", "--variable=gimplibdir", "gimp-2.0"], capture_output=True,
                                    text=True, check=True).stdout.strip() + "/plug-ins"
    # GIMP runs a plug-in from a folder of its own name, in a folder of
    # plug-ins; found by the file, wherever the configuration put it.
    plugin = next(path for path in pathlib.Path(DESKTOP_PREFIX).rglob("file-scrnconv") if path.is_file())
    ours = plugin.parent.parent
    (profile / "gimprc").write_text(f'(plug-in-path "{system_plugins}:{ours}")\n')
    card = inputs / "card.qz1.bmp"
    saves = []
    for index, place in enumerate(places):
        mark = inputs / f"gimp-saved-{index}"
        # The mark is written only when the save succeeded: an error ends
        # the catch's body.
        # By GIMP's own choice of the saving plug-in for the name, as a user
        # saves: it fills the save procedure's options with their defaults.
        saves.append(f'(catch #f (gimp-file-save RUN-NONINTERACTIVE image drawable "{place.out}" "{place.out}") '
                     f'(close-output-port (open-output-file "{mark}")))')
    # One command: each -b is evaluated on its own.
    command = (f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{card}" "{card}"))) '
               f'(drawable (car (gimp-image-get-active-drawable image)))) {" ".join(saves)} (gimp-image-delete image))')
    words = ["gimp-console-2.10", "-i", "-b", command, "-b", "(gimp-quit 0)"]
    environment = dict(os.environ, GIMP2_DIRECTORY=str(profile))
    log = subprocess.run(words, capture_output=True, text=True, env=environment, timeout=240)
    for index, place in enumerate(places):
        place.succeeded = (inputs / f"gimp-saved-{index}").exists()
    return log


# name: (what it does, the program's option for the same, the output's
# name, the run, why it can't run here)
HOSTS = {
    "batch unpack": ("-b", "card.qz1.bmp", batch_unpack, _python_hosts_missing),
    "batch pack": ("-f", "card.qz1", batch_pack, _python_hosts_missing),
    "pillow.save": ("-f", "card.qz1", pillow_save, _python_hosts_missing),
    "GIMP save": ("-f", "card.qz1", gimp_save, _gimp_missing),
}


def program_writes(option, source, out):
    done = subprocess.run([str(PROGRAM), option, str(source), str(out)], capture_output=True, text=True)
    return done.returncode == 0


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    if not PROGRAM.is_file():
        pytest.exit(f"the scrnconv program is the oracle: build it, or set SCRNCONV_PROGRAM (no {PROGRAM})")
    folder = tmp_path_factory.mktemp("inputs")
    shutil.copy(TESTCARD, folder / "card.qz1")
    assert program_writes("-b", folder / "card.qz1", folder / "card.qz1.bmp")
    return folder


def kinds_here():
    return [kind for kind in KINDS if AS_ROOT or kind not in NEED_ROOT]


@pytest.fixture(scope="module")
def outcomes(inputs, tmp_path_factory):
    """For each host that can run here: {kind: (succeeded, snapshot)}, the
    program's for the same kinds beside it."""
    results = {}
    for host, (option, name, run, missing) in HOSTS.items():
        why_not = missing()
        if why_not:
            results[host] = why_not
            continue
        base = tmp_path_factory.mktemp(host.replace(" ", "-"))
        source = inputs / ("card.qz1" if option == "-b" else "card.qz1.bmp")
        expected = {}
        for kind in kinds_here():
            place = Place(base / "program", kind, name)
            succeeded = program_writes(option, source, place.out)
            expected[kind] = (succeeded, place.snapshot())
        places = [Place(base / "host", kind, name) for kind in kinds_here()]
        run(places, inputs)
        got = {kind: (place.succeeded, place.snapshot()) for kind, place in zip(kinds_here(), places)}
        results[host] = (expected, got)
    return results


@pytest.mark.parametrize("host", HOSTS)
@pytest.mark.parametrize("kind", KINDS)
def test_each_host_leaves_each_kind_of_output_as_the_program_does(outcomes, host, kind):
    if kind not in kinds_here():
        pytest.skip("needs root (owners, mknod)")
    if isinstance(outcomes[host], str):
        pytest.skip(outcomes[host])
    expected, got = outcomes[host]
    assert got[kind] == expected[kind]


# The oracle itself keeps what the table holds the hosts to.
def test_the_program_keeps_each_kind(inputs, tmp_path):
    kept = {}
    for kind in kinds_here():
        before = Place(tmp_path / "before", kind, "out.bmp").snapshot()
        place = Place(tmp_path / "after", kind, "out.bmp")
        succeeded = program_writes("-b", inputs / "card.qz1", place.out)
        after = place.snapshot()
        kept[kind] = succeeded
        for name, seen in before.items():
            if kind == "a folder":
                assert after[name] == seen
                continue
            for key in ("mode", "owner", "link to", "device"):
                assert after[name].get(key) == seen.get(key), (kind, name, key)
            if "file" in seen:
                assert after[name]["file"] != seen["file"], (kind, name, "still the old bytes")
                assert after[name]["same file as"] == seen["same file as"], (kind, name)
    assert kept == {kind: kind != "a folder" for kind in kinds_here()}
