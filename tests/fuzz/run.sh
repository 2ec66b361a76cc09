#!/bin/sh
# Builds the libFuzzer targets with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer on), makes a seed corpus with the encoder, and
# runs each target. A crash leaves its input in the build folder and fails
# the run: copy it into tests/fuzz/regressions/<target>_fuzz/, where ctest
# replays it in every build (decode_<target>_fuzz_regressions) and this
# script seeds with it.
#   tests/fuzz/run.sh [build-dir]          as CI runs it: a fixed seed and a
#                                          fixed number of inputs a target, so
#                                          every run tries the same inputs
#   tests/fuzz/run.sh build-dir SECONDS    by hand: SECONDS a target, seeded
#                                          at random, to look further
# FUZZ_SEED sets the seed of either kind of run, FUZZ_RUNS the inputs of a
# CI run, FUZZ_JOBS the build's parallel jobs.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$src/build-fuzz"}
jobs=${FUZZ_JOBS:-4}
seconds=${2:-}
if [ -n "$seconds" ]; then
    seed=${FUZZ_SEED:-0} # 0: libFuzzer picks one
else
    seed=${FUZZ_SEED:-2026}
fi

# libFuzzer's runtime comes apart from clang on Debian (libclang-rt-dev, only
# recommended): say so plainly rather than fail deep in the build.
mkdir -p "$build"
probe="$build/probe-fuzzer"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" 2>"$probe.log"; then
    echo "$0: clang++ cannot build a libFuzzer program (install clang and libclang-rt-dev):" >&2
    cat "$probe.log" >&2
    exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWIK_TESTS=OFF -DTARNWIK_FUZZ=ON "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j "$jobs" --target tarnwik image_fuzz demodulator_fuzz >/dev/null

# Seeds: what the encoder makes, whole and damaged.
work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work/files" "$work/image" "$work/demodulator"
cd "$work/files"
printf '10 PRINT "HELLO"\n20 GOTO 10\n' > prog.bas
printf 'A\0\003\200' > data.bin
: > empty.txt
head -c 600 /dev/zero | tr '\0' 'x' > long.txt
tarnwik="$build/tarnwik"
"$tarnwik" -C -o "$work/image/tape.cas" prog.bas data.bin empty.txt
"$tarnwik" -C -F -o "$work/image/fast.cas" long.txt
"$tarnwik" -B -o "$work/image/tape.blk" prog.bas data.bin
cat "$work/image/tape.cas" "$work/image/tape.cas" > "$work/image/twice.cas"
# Sound headers for the reader (cut to max_len by the fuzzer).
"$tarnwik" -s 8000 -o "$work/image/tape.wav" empty.txt
"$tarnwik" -f au -s 8000 -o "$work/image/tape.au" empty.txt
# One byte of a data block flipped: its checksum fails.
cp "$work/image/tape.cas" "$work/image/damaged.cas"
printf '\001' | dd of="$work/image/damaged.cas" bs=1 seek=480 conv=notrunc 2>/dev/null
# Byte 0 picks the rate from the target's table: 1 is 11025 Hz, 2 is
# 22050 Hz, 6 is 3000 Hz (a small input holding a whole file).
for sample in "11025 -F 001" "22050 -F 002" "3000 -S 006"; do
    set -- $sample
    "$tarnwik" -f raw -s "$1" "$2" -o "$work/pcm" prog.bas
    { printf "\\$3"; cat "$work/pcm"; } > "$work/demodulator/prog-$1"
done
rm -f "$work/pcm"

cd "$build"
status=0
for target in image demodulator; do
    # Inputs a CI run tries: some half a minute's worth of each target.
    case $target in
        image) max_len=8192 runs=20000 ;;
        demodulator) max_len=262144 runs=600 ;;
    esac
    if [ -n "$seconds" ]; then
        bound="-max_total_time=$seconds"
    else
        bound="-runs=${FUZZ_RUNS:-$runs}"
    fi
    mkdir -p "$work/corpus-$target"
    echo "fuzzing $target: $bound -seed=$seed"
    if ! "./${target}_fuzz" "$bound" -seed="$seed" -max_len="$max_len" -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
        "$work/corpus-$target" "$work/$target" "$src/tests/fuzz/regressions/${target}_fuzz" \
        >"$work/$target.log" 2>&1; then
        echo "$target: crash, see $work/$target.log and $build/crash-$target-*" >&2
        tail -40 "$work/$target.log" >&2
        status=1
    else
        grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$target.log" || true
    fi
done
exit $status
