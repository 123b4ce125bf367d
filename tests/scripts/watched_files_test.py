#!/usr/bin/env python3
"""The files a configured tree watches (CMake's CONFIGURE_DEPENDS searches, as the build checks
them before each step): the front end's own, none of its installed packages. A search that reached
into node_modules re-ran CMake again and again while npm installed beside a build.

    watched_files_test.py BUILD_DIR"""
import pathlib
import re
import sys
import unittest

BUILD = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "build-test")
FRONTEND = (pathlib.Path(__file__).resolve().parents[2] / "frontend").as_posix()


def watched(build: pathlib.Path) -> list:
    """Every file the tree's searches found when it was configured."""
    text = (build / "CMakeFiles" / "VerifyGlobs.cmake").read_text(encoding="utf-8")
    found = []
    for block in re.findall(r"set\(OLD_GLOB\n(.*?)\n  \)", text, re.S):
        found += re.findall(r'^  "(.*)"$', block, re.M)
    return found


class WatchedFiles(unittest.TestCase):
    def test_the_front_end_watches_its_own_files_only(self):
        files = watched(BUILD)
        packages = [f for f in files if "/node_modules/" in f]
        self.assertEqual(packages[:3], [], f"{len(packages)} files of installed packages are watched")
        for own in ("src/main.tsx", "tsconfig.json"):
            self.assertTrue(f"{FRONTEND}/{own}" in files, f"frontend/{own} is not watched")


if __name__ == "__main__":
    unittest.main()
