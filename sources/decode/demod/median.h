// The median every stage takes: the middle value of a copy, the upper of
// the two middle ones for an even count, 0 for none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarnwik::decode {

template <typename T>
double median(std::vector<T> v)
{
    if (v.empty())
        return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return static_cast<double>(*mid);
}

} // namespace tarnwik::decode
