// tarnwik: host files to ABC80/ABC800 cassette recordings or raw images.
#include "abc/diagnostics.h"
#include "abc/program_start.h"
#include "encode/command_line.h"
#include "encode/encoder.h"
#include "encode/input.h"
#include "encode/modulator.h"
#include "encode/output.h"
#include "encode/output_format.h"

#include <cstdio>
#include <span>
#include <vector>

namespace tarnwik::encode {
namespace {

// One input onto the output: its header block, its -v line, its data blocks.
// Gives the first write that failed; the blocks after it are not sent.
file_error send_input(output& out, const prepared_input& in, std::uint32_t baudrate, bool verbose)
{
    file_error failed;
    encode_file(in.file.image, in.mangled_name, baudrate, [&](cas_block_info& cbi) {
        if (failed)
            return;
        if ((failed = emit_block(out, cbi)))
            return;
        if (verbose && cbi.block_nr < 0) {
            std::uint32_t rate = baudrate;
            fudge_baudrate(rate);
            std::fprintf(stderr, "%s: %s: ABC name \"%.*s\", %u records, %s, %u baud\n",
                         progname, in.name.c_str(), static_cast<int>(abc_name_length),
                         reinterpret_cast<const char*>(in.mangled_name.data()), cbi.data_blocks,
                         in.file.text ? "text" : "binary", rate);
        }
    });
    return failed;
}

// A failure ends the run.
void check(const file_error& e)
{
    if (e)
        fail(e);
}

// The whole recording's frames: every file and the gaps between them.
std::uint64_t recording_frames(std::span<const prepared_input> inputs, const settings& s)
{
    std::uint64_t frames = file_gap(s.sfinfo.samplerate) * (inputs.size() - 1);
    for (const prepared_input& in : inputs)
        frames += file_frames(static_cast<std::uint32_t>(in.file.image.size() / abc_record_size),
                              s.sfinfo.samplerate, s.baudrate);
    return frames;
}

} // namespace
} // namespace tarnwik::encode

int main(int argc, char** argv)
{
    using namespace tarnwik::encode;
    start_program(argc, argv, out_of_memory_line::text_alone);

    command_line cl = read_command_line(argc, argv);
    settings& s = cl.s;
    check_misplaced_options(cl.inputs);
    check_settings(s);
    std::vector<prepared_input> inputs;
    check(prepare_inputs(cl.inputs, s.utf8, inputs));
    check(check_output_not_input(s.outputfile, inputs));

    output out;
    check(create_output(s.outputfile, s.sfinfo, recording_frames(inputs, s), out));
    label_output(out, inputs.front().mangled_name, s.baudrate);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i > 0)
            write_file_gap(out);
        check(send_input(out, inputs[i], s.baudrate, s.verbose));
        inputs[i].file = {}; // each image goes as soon as it is sent
    }
    check(close_output(out));
    if (s.verbose && is_sndformat(out.info.format))
        report_recording(out);
    return 0;
}
