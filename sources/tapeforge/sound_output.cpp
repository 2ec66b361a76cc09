/*
 * Maps the raw format words, matched exactly, to format_cas or format_blk. Any other word, and any
 * call to open_sound_output, goes to fail with a message; closing, titling and silence do nothing.
 */
#include "sound_output.h"

#include "diagnostics.h"
#include "output.h"

int getformatarg(std::string_view word)
{
    if (word == "cas" || word == "bin" || word == "binary")
        return format_cas;
    if (word == "blk" || word == "block" || word == "blocks")
        return format_blk;
    fail("%s: sound output is not available yet\n", _progname);
}

void open_sound_output(sound_stream&, const char*, const std::string&, SF_INFO&)
{
    fail("%s: sound output is not available yet\n", _progname);
}

void close_sound_output(sound_stream&, const std::string&) {}
void set_title(sound_stream&, const cas_block_info&) {}
void insert_silence(sound_stream&, const SF_INFO&, unsigned) {}
