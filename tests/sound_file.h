// A sound file read back whole, as the tests and benches read what the
// programs write: every frame as float, channels interleaved.
#pragma once

#include <filesystem>
#include <vector>

struct sound {
    std::vector<float> frames; // interleaved
    int samplerate = 0;
    int channels = 0; // 0: the file could not be opened
};

sound read_sound(const std::filesystem::path& p);
