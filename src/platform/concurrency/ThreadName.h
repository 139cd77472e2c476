#pragma once
// Names the calling thread as tools (top -H, perf, /proc/<pid>/task/*/comm) show it. The system
// keeps at most 15 characters; a longer name is cut to them.

#include <string_view>

namespace tavrin::concurrency {

void nameCurrentThread(std::string_view name) noexcept;

}  // namespace tavrin::concurrency
