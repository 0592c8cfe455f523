#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kel_build
ctest --test-dir "$BUILD" --output-on-failure --parallel "$JOBS"
