"""The build backend of the tarnel package.

CMake builds the extension and the shared library from the source tree that
holds this folder, installs its component "python" (the package with a copy
of the library beside the extension) into a staging folder, and the wheel is
zipped from there. The build folder is kept, one per interpreter, under
build-python/ at the top of the source tree, so a second install only
builds what changed.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIR = os.path.dirname(PACKAGE_DIR)
NAME = "tarnel"
SUMMARY = "Routines over Visual Basic source lines, with whole-file calls (libtarnel)"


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


def _metadata(version):
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\n"
        "Version: %s\n"
        "Summary: %s\n"
        "License: MIT\n"
        "Requires-Python: >=3.8\n" % (NAME, version, SUMMARY)
    )


def _wheel_file(tag):
    return "Wheel-Version: 1.0\nGenerator: tarnel_build\nRoot-Is-Purelib: false\nTag: %s\n" % tag


def _run(command):
    print("+ " + " ".join(command), flush=True)
    subprocess.run(command, check=True)


def _build_and_stage(staging):
    # One build folder per interpreter: the extension is built for it.
    key = hashlib.sha256(os.path.realpath(sys.executable).encode()).hexdigest()[:12]
    build = os.path.join(SOURCE_DIR, "build-python", key)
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
    _run(["cmake", "--build", build, "--target", "tarnel_python", "--parallel", str(os.cpu_count() or 1)])
    _run(["cmake", "--install", build, "--component", "python", "--prefix", staging])


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    dist_info = _dist_info(version)
    wheel_name = "%s-%s-%s.whl" % (NAME, version, tag)
    with tempfile.TemporaryDirectory() as staging:
        _build_and_stage(staging)
        files = []
        for folder, _, names in os.walk(os.path.join(staging, NAME)):
            for name in sorted(names):
                full = os.path.join(folder, name)
                files.append((os.path.relpath(full, staging).replace(os.sep, "/"), full))
        records = []
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
            for archived, full in sorted(files):
                with open(full, "rb") as source:
                    data = source.read()
                info = zipfile.ZipInfo(archived, date_time=(2000, 1, 1, 0, 0, 0))
                info.external_attr = (os.stat(full).st_mode & 0o777 | 0o100000) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
                records.append(_record_line(archived, data))
            with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as licence:
                licence_text = licence.read()
            for name, text in (("METADATA", _metadata(version)), ("WHEEL", _wheel_file(tag)), ("LICENSE", licence_text)):
                archived = "%s/%s" % (dist_info, name)
                wheel.writestr(archived, text)
                records.append(_record_line(archived, text.encode()))
            records.append("%s/RECORD,," % dist_info)
            wheel.writestr("%s/RECORD" % dist_info, "\n".join(records) + "\n")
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


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError("the tarnel package builds from the source tree (pip install ./python), not from an sdist")
