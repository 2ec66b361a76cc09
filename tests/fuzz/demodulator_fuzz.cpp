// libFuzzer target: arbitrary samples through the demodulator and on into
// files. Byte 0 picks the sample rate; the rest are 16-bit little-endian
// samples, as a headerless recording holds them.
#include "decode/assemble/assembler.h"
#include "decode/release/listing.h"
#include "decode/demod/demodulator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace tarnwik::decode;

namespace {

// The rates people record at, and two odd ones the demodulator must bear.
constexpr int rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 3000, 16000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int samplerate = rates[data[0] % (sizeof rates / sizeof rates[0])];
    std::vector<float> signal((size - 1) / 2);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const auto v = static_cast<std::int16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
        signal[i] = static_cast<float>(v) / 32768.0f;
    }
    recording rec{"fuzz", demodulate(signal, samplerate), true};
    for (const tape_block& tb : rec.blocks)
        if (!(tb.seconds >= 0) || !(tb.baudrate >= 0))
            __builtin_trap();
    const std::vector<recording> recs{rec};
    for (const recovered_file& f : assemble(recs).files)
        (void)listing_line(describe(f, 1), {});
    return 0;
}
