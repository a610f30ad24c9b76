# Shared start of the bench scripts: checks for ffmpeg and sets CLI to the
# binary to time, building clipweave-cli in Release into build-bench/ unless
# CLIPWEAVE_CLI names one. Expects ROOT and BUILD to be set.

command -v ffmpeg >/dev/null || { echo "ffmpeg is not on PATH" >&2; exit 1; }

if [[ -n "${CLIPWEAVE_CLI:-}" ]]; then
  CLI="$CLIPWEAVE_CLI"
else
  echo "== building clipweave-cli (Release) in $BUILD" >&2
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPWEAVE_TESTS=OFF >/dev/null
  ninja -C "$BUILD" clipweave-cli >&2
  CLI="$BUILD/clipweave-cli"
fi
