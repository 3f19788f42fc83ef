// Small string formatter: "{}" placeholders filled left to right with the
// stream form of each argument. g++ 12 ships no <format>.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace quv {

namespace detail {

template <class T>
void format_one(std::ostringstream& os, const T& v) {
    if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, signed char>) {
        os << static_cast<int>(v);
    } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, unsigned char>) {
        os << static_cast<unsigned>(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        os << (v ? "true" : "false");
    } else {
        os << v;
    }
}

inline void format_rest(std::ostringstream& os, std::string_view fmt) { os << fmt; }

template <class T, class... Rest>
void format_rest(std::ostringstream& os, std::string_view fmt, const T& v, const Rest&... rest) {
    auto pos = fmt.find("{}");
    if (pos == std::string_view::npos) {
        os << fmt;
        return;
    }
    os << fmt.substr(0, pos);
    format_one(os, v);
    format_rest(os, fmt.substr(pos + 2), rest...);
}

}  // namespace detail

// format("Too many dimensions: {} (max={})", 9, 8)
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    std::ostringstream os;
    detail::format_rest(os, fmt, args...);
    return os.str();
}

// "[2, 3, 4]" for any range of printable numbers.
template <class Range>
std::string format_list(const Range& r) {
    std::ostringstream os;
    os << '[';
    bool first = true;
    for (const auto& v : r) {
        if (!first) os << ", ";
        first = false;
        detail::format_one(os, v);
    }
    os << ']';
    return os.str();
}

}  // namespace quv
