// An iterator and the sentinel that ends it, as a range-for takes them: what std::ranges::subrange gives, which
// clang 14 cannot instantiate with the ranges of libstdc++ 12.
#pragma once

namespace vek {

template <class Iterator, class Sentinel>
struct TRange {
    Iterator first;
    Sentinel last;

    Iterator begin() const { return first; }
    Sentinel end() const { return last; }
};

}  // namespace vek
