"""The build backend of the tarnel package (PEP 517, and PEP 660 for an
editable install).

CMake builds the extension and the shared library from the source tree that
holds this folder, installs its component "python" (the package with a copy
of the library beside the extension) into a staging folder, and the wheel is
zipped from there. The build folder is kept, one per interpreter, under
build-python/ at the top of the source tree, so a second install only
builds what changed; the setting build-dir (pip's --config-settings
build-dir=PATH) names another.

An editable install puts the build folder's package on sys.path: its Python
files are links to python/src/tarnel/, so an edit of them shows at once; a
change of the C++ needs `pip install -e` again (or a build of that folder).

Wheels and sdists are the same bytes from the same sources: their entries
are in a fixed order with fixed modes and a fixed time, SOURCE_DATE_EPOCH's
when it is set.
"""

import base64
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIR = os.path.dirname(PACKAGE_DIR)
NAME = "tarnel"
SUMMARY = "Routines over Visual Basic source lines, with whole-file calls (libtarnel)"
CLASSIFIERS = [
    "Intended Audience :: Developers",
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3 :: Only",
    "Programming Language :: Python :: Implementation :: CPython",
    "Topic :: Software Development :: Libraries",
    "Topic :: Text Processing",
    "Typing :: Typed",
]
# The time of every entry of a wheel or an sdist when SOURCE_DATE_EPOCH is
# not set: the earliest a zip file holds.
FIXED_TIME = 315532800  # 1980-01-01 00:00:00 UTC
# What the source tree holds that is no source: build folders and dist/ at
# its top, caches anywhere.
NOT_SOURCES_AT_TOP = re.compile(r"^(build|build-.*|dist|\.git)$")
CACHES = ("__pycache__", ".pytest_cache", ".mypy_cache")


def _version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        match = re.search(r"project\(\s*tarnel\s+VERSION\s+([0-9.]+)", cmake_lists.read())
    if not match:
        raise RuntimeError("no project(tarnel VERSION ...) in CMakeLists.txt")
    return match.group(1)


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    abi = interpreter + getattr(sys, "abiflags", "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (interpreter, abi, platform)


def _dist_info(version):
    return "%s-%s.dist-info" % (NAME, version)


def _description():
    """The README's opening and its section on the Python package."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    sections = re.split(r"(?m)^(?=## )", text)
    python = [section for section in sections[1:] if section.startswith("## The Python package")]
    return (sections[0].rstrip() + "\n\n" + "".join(python)).rstrip() + "\n"


def _metadata(version):
    headers = [
        ("Metadata-Version", "2.1"),
        ("Name", NAME),
        ("Version", version),
        ("Summary", SUMMARY),
        ("License", "MIT"),
        ("Requires-Python", ">=3.8"),
    ]
    headers += [("Classifier", classifier) for classifier in CLASSIFIERS]
    headers.append(("Description-Content-Type", "text/markdown; charset=UTF-8"))
    return "".join("%s: %s\n" % header for header in headers) + "\n" + _description()


def _wheel_file(tag):
    return "Wheel-Version: 1.0\nGenerator: tarnel_build\nRoot-Is-Purelib: false\nTag: %s\n" % tag


def _run(command):
    print("+ " + " ".join(command), flush=True)
    subprocess.run(command, check=True)


def _build_folder(config_settings):
    chosen = (config_settings or {}).get("build-dir")
    if chosen:
        return os.path.abspath(chosen)
    # One build folder per interpreter: the extension is built for it.
    key = hashlib.sha256(os.path.realpath(sys.executable).encode()).hexdigest()[:12]
    return os.path.join(SOURCE_DIR, "build-python", key)


def _build(config_settings):
    """Configures and builds the extension; the build folder."""
    build = _build_folder(config_settings)
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    _run(["cmake", "-S", SOURCE_DIR, "-B", build] + generator + [
        "-DCMAKE_BUILD_TYPE=Release",
        "-DPython_EXECUTABLE=" + sys.executable,
        "-DTARNEL_BUILD_PYTHON=ON",
        "-DTARNEL_BUILD_CLI=ON",
        "-DTARNEL_BUILD_TESTS=OFF",
        "-DTARNEL_BUILD_BENCHMARKS=OFF",
        "-DTARNEL_BUILD_EXAMPLES=OFF",
        "-DTARNEL_BUILD_DOCS=OFF",
        # Warnings stay warnings for a build on someone else's compiler.
        "-DTARNEL_WERROR=OFF",
    ])
    # CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs.
    jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else [str(os.cpu_count() or 1)]
    _run(["cmake", "--build", build, "--target", "tarnel_python", "--parallel"] + jobs)
    return build


def _build_and_stage(staging, config_settings):
    build = _build(config_settings)
    _run(["cmake", "--install", build, "--component", "python", "--prefix", staging])


def _entry_time():
    """The time of every entry, as a Unix time: SOURCE_DATE_EPOCH's, not
    before 1980 (a zip file holds no earlier time), or FIXED_TIME."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    return max(int(given), FIXED_TIME) if given else FIXED_TIME


def _file_mode(mode):
    return 0o755 if mode & 0o111 else 0o644


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


class _Wheel:
    """A wheel being written: each entry with the fixed time and a line of
    RECORD; the dist-info last."""

    def __init__(self, path, version, tag):
        self._zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self._version = version
        self._tag = tag
        self._records = []
        self._date_time = time.gmtime(_entry_time())[:6]

    def add(self, archived, data, mode=0o644):
        info = zipfile.ZipInfo(archived, date_time=self._date_time)
        info.external_attr = (_file_mode(mode) | 0o100000) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, whatever the machine
        self._zip.writestr(info, data)
        self._records.append(_record_line(archived, data))

    def close(self):
        dist_info = _dist_info(self._version)
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as licence:
            licence_text = licence.read()
        for name, text in (("METADATA", _metadata(self._version)), ("WHEEL", _wheel_file(self._tag)),
                           ("LICENSE", licence_text)):
            self.add("%s/%s" % (dist_info, name), text.encode("utf-8"))
        self._records.append("%s/RECORD,," % dist_info)
        info = zipfile.ZipInfo("%s/RECORD" % dist_info, date_time=self._date_time)
        info.external_attr = (0o644 | 0o100000) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        self._zip.writestr(info, "\n".join(self._records) + "\n")
        self._zip.close()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    wheel_name = "%s-%s-%s.whl" % (NAME, version, tag)
    with tempfile.TemporaryDirectory() as staging:
        _build_and_stage(staging, config_settings)
        files = []
        for folder, _, names in os.walk(os.path.join(staging, NAME)):
            for name in names:
                full = os.path.join(folder, name)
                files.append((os.path.relpath(full, staging).replace(os.sep, "/"), full))
        wheel = _Wheel(os.path.join(wheel_directory, wheel_name), version, tag)
        for archived, full in sorted(files):
            with open(full, "rb") as source:
                wheel.add(archived, source.read(), os.stat(full).st_mode)
        wheel.close()
    return wheel_name


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that holds a .pth file naming the build folder's package."""
    version = _version()
    tag = _tag()
    wheel_name = "%s-%s-%s.whl" % (NAME, version, tag)
    build = _build(config_settings)
    wheel = _Wheel(os.path.join(wheel_directory, wheel_name), version, tag)
    wheel.add("__editable__.%s-%s.pth" % (NAME, version), (os.path.join(build, "python") + "\n").encode())
    wheel.close()
    return wheel_name


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    dist_info = os.path.join(metadata_directory, _dist_info(version))
    os.makedirs(dist_info, exist_ok=True)
    with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as metadata:
        metadata.write(_metadata(version))
    with open(os.path.join(dist_info, "WHEEL"), "w", encoding="utf-8") as wheel:
        wheel.write(_wheel_file(_tag()))
    return _dist_info(version)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


# The sdist holds the whole source tree, which the build needs, with this
# pyproject.toml at its top so that pip builds a wheel from it.
SDIST_PYPROJECT = """[build-system]
requires = []
build-backend = "tarnel_build"
backend-path = ["python/build_backend"]
"""


def _sources():
    """The source tree's files, relative to it: those git tracks or would
    track when it is a git checkout, else every file but build folders and
    caches (an unpacked sdist)."""
    names = None
    if os.path.exists(os.path.join(SOURCE_DIR, ".git")):
        try:
            listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z", "--cached", "--others",
                                     "--exclude-standard"], check=True, stdout=subprocess.PIPE).stdout
            names = [name for name in listed.decode("utf-8", "surrogateescape").split("\0") if name]
        except (OSError, subprocess.CalledProcessError):
            pass
    if names is None:
        names = []
        for folder, folders, files in os.walk(SOURCE_DIR):
            relative = os.path.relpath(folder, SOURCE_DIR).replace(os.sep, "/")
            folders[:] = [name for name in folders if name not in CACHES
                          and not (relative == "." and NOT_SOURCES_AT_TOP.match(name))]
            names += [name if relative == "." else relative + "/" + name for name in files]
    return sorted(name for name in set(names) if name not in ("PKG-INFO", "pyproject.toml")
                  and not set(name.split("/")) & set(CACHES) and os.path.isfile(os.path.join(SOURCE_DIR, name)))


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    root = "%s-%s" % (NAME, version)
    sdist_name = root + ".tar.gz"
    stamp = _entry_time()

    def entry(name, size, mode):
        info = tarfile.TarInfo("%s/%s" % (root, name))
        info.size = size
        info.mode = _file_mode(mode)
        info.mtime = stamp
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    with open(os.path.join(sdist_directory, sdist_name), "wb") as out:
        # No file name and the fixed time in the gzip header either.
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=stamp) as compressed:
            with tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as archive:
                made = (("PKG-INFO", _metadata(version).encode("utf-8")),
                        ("pyproject.toml", SDIST_PYPROJECT.encode("utf-8")))
                for name, data in made:
                    archive.addfile(entry(name, len(data), 0o644), io.BytesIO(data))
                for name in _sources():
                    full = os.path.join(SOURCE_DIR, name)
                    with open(full, "rb") as source:
                        data = source.read()
                    archive.addfile(entry(name, len(data), os.stat(full).st_mode), io.BytesIO(data))
    return sdist_name
