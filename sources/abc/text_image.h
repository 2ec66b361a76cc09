// A text image back to host text: the inverse of the encoder's text layout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A record that carries text: an ETX with only zeros after it, and no zero
// byte before it. The closing record (six zeros, ETX, zeros) is one too.
bool is_text_record(std::span<const std::uint8_t> record);

// Every record carries text and the last one is the closing record.
bool is_text_image(std::span<const std::uint8_t> image);

// The text of a text image: the bytes before each ETX, CR turned into LF,
// the closing record dropped.
std::vector<std::uint8_t> text_from_image(std::span<const std::uint8_t> image);
