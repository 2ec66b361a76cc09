// Runs the built encoder with an argument vector.
#pragma once

#include "run_program.h"

#include <string>
#include <vector>

inline const std::string tarnwik_bin = TARNWIK_BIN;

inline run_result run_tarnwik(std::vector<std::string> args, const run_options& opt = {})
{
    args.insert(args.begin(), tarnwik_bin);
    return run_program(args, opt);
}
