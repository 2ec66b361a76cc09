// Every channel of a recording is a take of the tape, and so is their mix
// while the channels carry one signal: each is demodulated on its own, and
// the blocks they find at one place are copies of one block, of which the
// best is kept. A dead, humming or noisy channel costs nothing of what the
// other one carries, nor do two channels that disagree in time. Two
// channels that agree closely are read through their mix alone.
#pragma once

#include "decode/demod/demodulator.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwik::decode {

// Takes whose signal has been the same frame for frame share one
// demodulator, until their signals part.
struct take_group {
    std::vector<std::size_t> takes; // takes[0] is read, the rest are the same; none once ended
    bool started = false;           // a take starts where its signal first sounds
    demodulator demod;
    std::vector<tape_block> found;  // not yet merged with the other groups' copies
};

struct take_set {
    int samplerate = 0;
    std::size_t channels = 0;
    std::size_t takes = 0;         // one a channel, and the mix where there are several
    std::vector<take_group> groups;
    std::vector<double> agreement; // of each channel with the first, for the mix's polarity
    // The mix is a take while some channel's signal follows the first's: by
    // their correlation over the last few seconds. Noise or hum in one
    // channel then costs one take, not two.
    bool mixing = true;
    std::vector<double> cross, power; // decaying sums: each channel against the first, and alone
    // Two channels that carry one signal, each with little noise of its own,
    // are read through their mix alone, which is then better than either.
    // The last seconds of both are kept, so that when they part, each is
    // read again from before the block under way.
    bool mix_alone = false;
    double apart = 0;              // decaying sum, over a tenth of a second: the second channel less the first
    std::vector<float> past;       // the channels' signals, a ring of stretches
    std::size_t slots = 1;         // stretches the ring holds
    std::size_t slot = 0;          // where the present stretch goes
    std::size_t filled = 0;        // stretches before it that the ring holds
    double handed_until = -1;      // where the last block handed on ended, in seconds
    std::vector<float> waiting;    // frames short of a whole stretch, interleaved
    std::vector<float> mixed;      // the mix over one stretch
    std::vector<float> gains;      // of each channel in the mix, for this stretch
    std::uint64_t frames = 0;      // frames handed on
};

take_set start_takes(int samplerate, int channels);

// Takes the next frames, interleaved; appends the blocks that no take can
// add a copy to any more, in order of time.
void feed_frames(take_set& t, std::span<const float> frames, std::vector<tape_block>& out);

// The recording has ended: appends the last blocks.
void finish_takes(take_set& t, std::vector<tape_block>& out);

} // namespace tarnwik::decode
