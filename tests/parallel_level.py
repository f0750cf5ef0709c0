"""How many jobs the builds that tests run of their own may use: CMAKE_BUILD_PARALLEL_LEVEL when
it is set (what `cmake --build` itself would take), else CTEST_PARALLEL_LEVEL (what
tools/run-tests.sh sets from its -j, and what ctest itself takes when no -j is given), else the
number of cores."""

import os


def build_jobs():
    for variable in ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL"):
        value = os.environ.get(variable, "").strip()
        if value.isdigit() and int(value) > 0:
            return int(value)
    return os.cpu_count() or 2

